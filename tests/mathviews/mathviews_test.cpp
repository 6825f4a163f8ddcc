/*
 * Follows a formula from its TeX source to what a reader sees, hears and copies. A presenter turns
 * the source into image markup and leaves the drawn bitmap in a store, and an image provider hands
 * it out by the id in that markup, so both must share one store. The plain tests call presenters
 * directly, while the fixture loads a QML layout in a real window, clicks in it and measures the
 * pixels of a grab. Formulas that can't be typeset must come out as their source in each of these
 * ways.
 */
#include "chatviews/richtextmarkup.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "mathviews/mathspeech.h"
#include "mathviews/mathviews.h"
#include "support/testsupport.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QRegularExpression>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Statically linked QML plugins are registered just when something refers to them. Without these
// lines the linker may leave them out, and the QML imports would fail at run time.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_MathViewsPlugin)

using namespace pellix;
using namespace pellix::mathviews;
using markdown::RichAttributes;
using markdown::RichText;

namespace {

// Each pair is a piece of text and whether it is TeX. A formula goes in as one object replacement
// character with its source in the inlineMath attribute, so {"n^2", true} adds one character to
// the text, not three.
RichText withFormulas(std::initializer_list<std::pair<const char *, bool>> parts) {
    RichText text;
    for (const auto &[s, isMath] : parts) {
        RichAttributes a;
        if (isMath) a.inlineMath = QString::fromUtf8(s);
        text.append(isMath ? QStringLiteral("\uFFFC") : QString::fromUtf8(s), a);
    }
    return text;
}

// A pixel size keeps the 17 independent of the screen's DPI, which a point size would not be.
QFont bodyFont() {
    QFont f;
    f.setPixelSize(17);
    return f;
}

TEST(MathViews, PresenterMarksUpTypesetFormulasAndFallsBackToSource) {
    // The typeset count read below is static, so work done by an earlier test would change it.
    MathTypesetter::resetCache();
    const auto images = std::make_shared<MathImageStore>();
    const MathFormulaPresenter presenter(*images, bodyFont(), 17, 1.3, false, 2);
    EXPECT_DOUBLE_EQ(presenter.formulaPointSize(), 17 * 1.3);  // a level-1 heading: 22.1 points
    const QString markup = presenter.inlineMarkup("x^2");
    static const QRegularExpression img(QStringLiteral(R"re(<img src="image://pellixmath/([0-9a-f]+)" width="(\d+)" height="(\d+)")re"));
    const auto m = img.match(markup);
    ASSERT_TRUE(m.hasMatch()) << markup.toStdString();
    const QImage bitmap = MathImageProvider(images).requestImage(m.captured(1), nullptr, {});
    ASSERT_FALSE(bitmap.isNull());
    EXPECT_EQ(bitmap.devicePixelRatio(), 2);  // drawn at the display's scale, shown at its size in points
    // A width of 20 in the markup needs a bitmap 40 pixels wide at scale 2.
    EXPECT_EQ(bitmap.width(), m.captured(2).toInt() * 2);
    EXPECT_EQ(bitmap.height(), m.captured(3).toInt() * 2);
    EXPECT_EQ(MathTypesetter::typesetCount(), 1);
    // Same formula, size, colour and scale: it has to come from the cache, so the count stays at
    // 1.
    presenter.inlineMarkup("x^2");
    EXPECT_EQ(MathTypesetter::typesetCount(), 1);

    // A failure shows its source exactly as in the reply, between dollar signs, monospaced and secondary.
    const QString failed = presenter.inlineMarkup("\\frac{a<b");
    // The < of the source comes back as &lt; because the span is markup itself, where a bare <
    // would open a tag.
    EXPECT_EQ(failed, QStringLiteral("<span style=\"font-family:monospace; color:%1\">$\\frac{a&lt;b$</span>")
                          .arg(secondaryTextColor(false).name()));
    // Too large a size is a failure too.
    const MathFormulaPresenter huge(*images, bodyFont(), 100, 1.3, false, 1);
    // 100 × 1.3 asks for 130 points, where even a formula as plain as x falls back to its source.
    EXPECT_TRUE(huge.inlineMarkup("x").contains("$x$"));
}

TEST(MathViews, ThemedPresenterFollowsTheAppearanceTextSizeAndTheTextAroundAFormula) {
    using chatviews::FormulaText;
    design::PelTheme theme(nullptr, nullptr);
    // Pinned, so that the markups compared below don't depend on the desktop's own appearance.
    theme.setColorSchemeSetting(QStringLiteral("light"));
    const ThemedMathFormulaPresenter presenter(theme, std::make_shared<MathImageStore>());
    // Sizes start from the body's 13 px at the standard text size, times the text's factor.
    const std::pair<FormulaText, double> sizes[] = {
        {FormulaText::body, 13},          {FormulaText::heading1, 16.9},  {FormulaText::heading2, 15.34},
        {FormulaText::heading3, 14.04},   {FormulaText::heading4, 13},    {FormulaText::tableHeader, 12.22},
        {FormulaText::tableCell, 12.22},
    };
    // The factors are 1.3, 1.18, 1.08 and 1 for the headings and 0.94 for tables: 13 × 1.18 =
    // 15.34 and 13 × 0.94 = 12.22.
    for (const auto &[text, size] : sizes) EXPECT_NEAR(presenter.current(text).formulaPointSize(), size, 1e-9) << int(text);
    theme.setTypeSize(QStringLiteral("xxxLarge"));
    EXPECT_DOUBLE_EQ(presenter.current().formulaPointSize(), 18);  // 13 × 1.35, in whole pixels as the text is
    // Rounding comes before the text's factor: 17.55 becomes 18, then 18 × 1.3 = 23.4. Rounding
    // left out would give about 22.8.
    EXPECT_NEAR(presenter.current(FormulaText::heading1).formulaPointSize(), 23.4, 1e-9);

    const QString light = presenter.inlineMarkup(QStringLiteral("x^2"));
    EXPECT_TRUE(light.contains(QStringLiteral("image://pellixmath/")));
    EXPECT_EQ(presenter.inlineMarkupIn(QStringLiteral("x^2"), FormulaText::body), light);
    EXPECT_NE(presenter.inlineMarkupIn(QStringLiteral("x^2"), FormulaText::heading1), light);
    theme.setColorSchemeSetting(QStringLiteral("dark"));
    // Formula and size are as before, so the colour alone has to change the markup. Otherwise text
    // laid out again would go on naming the bitmap drawn for the light appearance.
    EXPECT_NE(presenter.inlineMarkup(QStringLiteral("x^2")), light);
    EXPECT_EQ(presenter.describe(QStringLiteral("x^2")), QStringLiteral("x squared"));
}

TEST(MathViews, SpokenTextReadsFormulasInPlace) {
    MathImageStore images;
    const MathFormulaPresenter presenter(images, bodyFont(), 17, 1, false, 1);
    const RichText text = withFormulas({{"The area is ", false}, {"\\pi r^2", true}, {" exactly.", false}});
    // The spoken form brings a space on each side, besides those already in the text, hence the
    // double spaces. A formula written right against a word is thus still read apart from it.
    EXPECT_EQ(chatviews::spokenForm(text, presenter), "The area is  pi r squared  exactly.");
    EXPECT_EQ(chatviews::spokenForm(RichText("plain"), presenter), "plain");
}

TEST(MathViews, ColoursAndPendingText) {
    EXPECT_EQ(formulaColor(true), QColor(Qt::white));
    EXPECT_EQ(formulaColor(false), QColor(Qt::black));
    EXPECT_DOUBLE_EQ(displayPointSize(17), 18.7);
    // Trimming comes before the cut to the last 300 characters. Were the two spaces and the
    // newline at the end counted, just 297 of the b's would be left.
    const QString partial = QStringLiteral("\n\n  ") + QString(700, u'a') + QString(300, u'b') + QStringLiteral("  \n");
    EXPECT_EQ(pendingText(partial), QString(300, u'b'));
    EXPECT_EQ(pendingText(" x "), "x");
}

// Holds the theme, the image store and the window of a screen test. Members are destroyed in
// reverse order, so the view stays last: its engine goes before the theme and the images that the
// scene uses.
class MathViewsScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // All three steps must precede setSource, as the scene looks up the theme and its images
        // while it loads.
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
        installMathImageProvider(*view.engine(), images);
    }
    // A grab is finished by a later frame, so the event loop runs until the ready signal. If it
    // can't start, the result is a null image, which callers have to check.
    QImage grab(QQuickItem *item) {
        auto result = item->grabToImage();
        EXPECT_TRUE(result);
        if (!result) return {};
        bool ready = false;
        QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
        EXPECT_TRUE(test::runUntil([&] { return ready; }));
        return result->image();
    }
    void save(const QImage &image, const QString &name) {
        const QString folder =
            qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(QDir(folder).filePath(name)));
    }
    // Searches the whole tree below the root by objectName and gives null if nothing matches. It
    // needs a loaded scene, as there is no root object before that.
    QQuickItem *find(const QString &name) { return view.rootObject()->findChild<QQuickItem *>(name); }

    design::PelTheme theme{nullptr, nullptr};
    std::shared_ptr<MathImageStore> images = std::make_shared<MathImageStore>();
    QQuickView view;
};

// Bottom ink row of each run of inked columns in a strip (left to right).
std::vector<int> inkBottoms(const QImage &image, int top, int bottom) {
    // Ink is a pixel darker than mid grey, so this expects dark text on a light ground. Columns
    // whose lowest ink is at rows 40, 42, none and 41 give {42, 41}: the empty column ends the
    // first run.
    std::vector<int> out;
    int current = -1;
    bool inRun = false;
    for (int x = 0; x < image.width(); ++x) {
        int colBottom = -1;
        for (int y = top; y < bottom; ++y)
            if (qGray(image.pixel(x, y)) < 128) colBottom = y;
        if (colBottom >= 0) {
            current = std::max(current, colBottom);
            inRun = true;
        } else if (inRun) {
            out.push_back(current);
            current = -1;
            inRun = false;
        }
    }
    // A run that reaches the right edge has no empty column after it to close it.
    if (inRun) out.push_back(current);
    return out;
}

TEST_F(MathViewsScreen, AReplyWithInlineAndDisplayFormulas) {
    const MathFormulaPresenter presenter(*images, bodyFont(), 17, 1, false, view.effectiveDevicePixelRatio());
    const QString paragraph = chatviews::richTextMarkup(
        withFormulas({{"By Euler, ", false}, {"e^{i\\pi} + 1 = 0", true}, {", and the sum ", false},
                      {"\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}", true}, {" grows like ", false}, {"n^2", true},
                      {"; a broken ", false}, {"\\frac{a", true}, {" shows its source.", false}}),
        presenter);
    // The baseline probe: text x's and a formula x on one line, apart.
    const QString probe = chatviews::richTextMarkup(
        withFormulas({{"x  x  x  ", false}, {"x", true}, {"  x", false}}), presenter);
    // Initial properties are applied as the root object is created, so they have to be set before
    // the source.
    view.setInitialProperties({{"paragraph", paragraph}, {"probe", probe}});
    view.setSource(QUrl::fromLocalFile(QStringLiteral(MATHVIEWS_QML_DIR "/ReplyLayout.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    ASSERT_TRUE(test::runUntil([&] { return view.isExposed(); }));
    test::spinFor(std::chrono::milliseconds(100));

    auto *matrix = find("matrix-block");
    auto *brackets = find("brackets-block");
    auto *broken = find("broken-block");
    auto *pending = find("pending");
    ASSERT_TRUE(matrix && brackets && broken && pending);
    EXPECT_EQ(matrix->property("identifier").toString(), "math-block");
    EXPECT_EQ(broken->property("identifier").toString(), "math-block-source");
    EXPECT_EQ(find("brackets-block")->property("identifier").toString(), "math-block");
    EXPECT_EQ(find("huge-block")->property("identifier").toString(), "math-block-source");
    // The block is typeset at 1.1 times the body size.
    EXPECT_DOUBLE_EQ(matrix->findChild<MathFormulaItem *>()->pointSize(), 17 * 1.1);
    auto *matrixFormula = matrix->findChild<QQuickItem *>();
    ASSERT_TRUE(matrixFormula);
    EXPECT_TRUE(matrix->findChild<MathFormulaItem *>()->spokenForm().startsWith(
        "A equals open parenthesis matrix with 2 rows: row 1: a, b; row 2: c, d."));
    EXPECT_EQ(pending->property("shown").toString().size(), 300);

    // Copy LaTeX leaves exactly the block's source on the clipboard.
    QMetaObject::invokeMethod(brackets, "copyLatex");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), brackets->property("tex").toString());
    // A block's menu is made at its first right click; its entry copies the source as well.
    EXPECT_FALSE(matrix->findChild<QObject *>(QStringLiteral("math-block-menu")));
    QTest::mouseClick(&view, Qt::RightButton, {}, matrix->mapToScene(QPointF(8, matrix->height() / 2)).toPoint());
    QObject *menu = nullptr;
    // The menu doesn't exist until the click is handled, so each round looks it up again, then
    // waits until it is fully open.
    ASSERT_TRUE(test::runUntil([&] {
        menu = matrix->findChild<QObject *>(QStringLiteral("math-block-menu"));
        return menu && menu->property("opened").toBool();
    }));
    QQuickItem *copy = nullptr;
    ASSERT_TRUE(QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, copy), Q_ARG(int, 0)));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->property("text").toString(), QStringLiteral("Copy LaTeX"));
    test::spinFor(std::chrono::milliseconds(100));  // placed
    QTest::mouseClick(&view, Qt::LeftButton, {}, copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2)).toPoint());
    // The clipboard held the other block's source until now, so a match shows that the menu entry
    // did the copying.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), matrix->property("tex").toString());
    // An open menu would be in the picture grabbed next.
    ASSERT_TRUE(test::runUntil([&] { return !menu->property("visible").toBool(); }));

    const QImage shot = grab(view.rootObject());
    ASSERT_FALSE(shot.isNull());
    save(shot, "math-reply-light.png");

    // The formula x's baseline is the text's: their ink ends on the same row.
    auto *probeItem = find("probe");
    ASSERT_TRUE(probeItem);
    const QPointF at = probeItem->mapToScene(QPointF(0, 0));
    const qreal dpr = shot.devicePixelRatio();
    // The grab is in device pixels and the item in points: at ratio 2, an item at y 100 with
    // height 20 covers rows 200 to 239.
    const auto bottoms = inkBottoms(shot, int(at.y() * dpr), int((at.y() + probeItem->height()) * dpr));
    ASSERT_EQ(bottoms.size(), 5u) << "three text x, the formula x, one text x";
    std::printf("[baseline] text x ink ends at rows %d %d %d %d, formula x at %d (image px, dpr %.1f)\n", bottoms[0],
                bottoms[1], bottoms[2], bottoms[4], bottoms[3], dpr);
    // The text on both sides of the formula must agree exactly. The formula is a separate bitmap
    // set into the line, so it may be one row off.
    EXPECT_EQ(bottoms[0], bottoms[4]);
    EXPECT_LE(std::abs(bottoms[3] - bottoms[0]), 1);
}

}  // namespace
