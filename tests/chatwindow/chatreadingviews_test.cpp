// The chat window's reading views: typeset formulas and widget views inside a message, offscreen.
#include "Pellix_Mac/chatwindow/macchattoolbar.h"
#include "chatviews/chatcodeblock.h"
#include "chatviews/chatmarkdownmessage.h"
#include "chatwindow/chatscreenfixture.h"
#include "chatwindow/chatscreenwindow.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "mathviews/mathviews.h"
#include "widgets/views/widgetblock.h"

#include "guisupport/inlinescreen.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chatviews;
using namespace pellix::chatwindow::test;
using pellix::chatwindow::MacChatView;
using pellix::test::runUntil;
using namespace std::chrono_literals;

namespace {

const char *kReply = R"(## Periods and $T \propto a^{3/2}$

Kepler's [third law](https://planets.example/kepler) ties the period to the orbit, $T^2 = \frac{4\pi^2}{GM} a^3$, so a wider orbit is slower.

$$\int_0^{\infty} e^{-x^2}\,dx = \frac{\sqrt{\pi}}{2}$$

<widget type="chart">{"kind":"bar","title":"Orbital periods","labels":["Mercury","Venus","Earth","Mars"],"series":[{"name":"Days","values":[88,225,365,687]}],"yLabel":"Days"}</widget>

- and the identity of Euler: $e^{i\pi}+1=0$
)";

// A reply still streaming: its widget block is not closed yet.
const char *kStreaming = R"(And the moons of Jupiter, by size:

<widget type="chart">{"kind":"pie","labels":["Ganymede","Callisto")";

// And one whose display formula is still being written.
const char *kPendingFormula = R"(Its energy in orbit:

$$E = -\frac{GMm}{2a} + \frac{1}{2})";

const char *kStreamingEnd = R"J(,"Io","Europa"],"series":[{"name":"Radius (km)","values":[2634,2410,1822,1561]}]}</widget>)J";

const char *kScreen = R"(
import QtQuick
import Pel
import Pellix.ChatViews
import Pellix.ChatWindow
Rectangle {
    property alias chartsOn: readingViews.widgetsEnabled
    width: 560
    height: column.implicitHeight + 32
    color: PelColor.surfaceCanvas
    ChatReadingViews { id: readingViews }
    Column {
        id: column
        x: 16; y: 16
        width: parent.width - 32
        spacing: 16
        Repeater {
            model: replies
            ChatMarkdownMessageView { required property var modelData; width: column.width; message: modelData; views: readingViews }
        }
    }
}
)";

QVariant messages(std::initializer_list<QObject *> list) {
    QVariantList out;
    for (QObject *m : list) out << QVariant::fromValue(m);
    return out;
}

// The rich texts that carry inline formula images, in item order.
QStringList inlineFormulaMarkups(QQuickItem *root) {
    QStringList out;
    const QString text = root->property("text").toString();
    if (root->inherits("QQuickText") && text.contains(QLatin1String("image://pellixmath/"))) out << text;
    for (auto *child : root->childItems()) out << inlineFormulaMarkups(child);
    return out;
}

QQuickItem *textStartingWith(QQuickItem *root, const QString &start) {
    if (root->inherits("QQuickText") && root->property("text").toString().startsWith(start)) return root;
    for (auto *child : root->childItems())
        if (auto *found = textStartingWith(child, start)) return found;
    return nullptr;
}

// The colour of the most opaque pixel of the formula image the markup names.
QColor formulaInk(mathviews::MathImageStore &images, const QString &markup) {
    const auto match = QRegularExpression(QStringLiteral("image://pellixmath/([0-9a-f]+)")).match(markup);
    const QImage image = images.image(match.captured(1));
    QColor ink(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); c.alpha() > ink.alpha()) ink = c;
    return ink;
}

QImage grab(QQuickItem *item) {
    auto result = item->grabToImage();
    if (!result) return {};
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
    EXPECT_TRUE(runUntil([&] { return ready; }, 5s));
    return result->image();
}

void saveShot(const QImage &image, const QString &name) { EXPECT_TRUE(image.save(shotPath(name))); }

}  // namespace

namespace {
// A light theme, the formula presenter drawing in it, and a view whose engine has both.
class ChatReadingViews : public ::testing::Test {
protected:
    ChatReadingViews() {
        theme.setReduceMotionSetting(QStringLiteral("on"));
        theme.setColorSchemeSetting(QStringLiteral("light"));
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
        mathviews::installMathImageProvider(*view.engine(), formulas.images());
    }
    design::PelTheme theme{nullptr, nullptr};
    const mathviews::ThemedMathFormulaPresenter formulas{theme, std::make_shared<mathviews::MathImageStore>()};
    ChatMarkdownBlockCache cache;
    QQuickView view;
};
}  // namespace

TEST_F(ChatReadingViews, FormulasAreTypesetAndWidgetBlocksDrawnInTheThemesAppearance) {
    ChatMarkdownMessage reply(QString::fromUtf8(kReply), false, MarkdownParsing::standard(), &cache, formulas);
    ChatMarkdownMessage streaming(QString::fromUtf8(kStreaming), true, MarkdownParsing::standard(), &cache, formulas);
    ChatMarkdownMessage pendingFormula(QString::fromUtf8(kPendingFormula), true, MarkdownParsing::standard(), &cache,
                                       formulas);

    view.rootContext()->setContextProperty(QStringLiteral("replies"), messages({&reply, &streaming, &pendingFormula}));
    pellix::test::InlineScreen screen(view, kScreen, QUrl(QStringLiteral("qrc:/reading.qml")));
    ASSERT_TRUE(screen.root) << screen.errorString().toStdString();
    auto *item = screen.item();
    ASSERT_TRUE(runUntil([&] {
        return findItem(item, QStringLiteral("widget-pending")) && findItem(item, QStringLiteral("math-pending"));
    }, 10s));
    EXPECT_EQ(findItem(item, QStringLiteral("math-pending"))->property("shown").toString(),
              QStringLiteral("E = -\\frac{GMm}{2a} + \\frac{1}{2}"));

    // The display formula is typeset, the chart is a card, the unfinished blocks placeholders;
    // nothing shows as source any more.
    auto *block = findItem(item, QStringLiteral("math-block"));
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->property("formulaTypeset").toBool());
    EXPECT_EQ(block->property("tex").toString(), QStringLiteral("\\int_0^{\\infty} e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}"));
    EXPECT_GT(block->height(), 30);
    auto *card = findItem(item, QStringLiteral("widget-card"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(findItem(card, QStringLiteral("widget-chart-canvas")));
    EXPECT_GT(card->height(), 200);
    for (const char *source : {"math-source", "math-block-source", "widget-fallback"})
        EXPECT_FALSE(findItem(item, QString::fromLatin1(source))) << source;
    // The heading's formula, the paragraph's and the list item's are images in their text.
    const QStringList lightMarkup = inlineFormulaMarkups(item);
    ASSERT_EQ(lightMarkup.size(), 3);
    for (const QString &markup : lightMarkup) {
        EXPECT_FALSE(markup.contains(QLatin1Char('$'))) << markup.toStdString();
        EXPECT_EQ(formulaInk(*formulas.images(), markup).rgb(), QColor(Qt::black).rgb());
    }
    saveShot(grab(item), QStringLiteral("chat-reading-views-light.png"));

    // In the dark the inline formula is drawn again in white, the display formula follows.
    theme.setColorSchemeSetting(QStringLiteral("dark"));
    ASSERT_TRUE(runUntil([&] { return inlineFormulaMarkups(item) != lightMarkup; }, 2s));
    const QStringList darkMarkup = inlineFormulaMarkups(item);
    ASSERT_EQ(darkMarkup.size(), 3);
    for (const QString &markup : darkMarkup) EXPECT_EQ(formulaInk(*formulas.images(), markup).rgb(), QColor(Qt::white).rgb());
    block = findItem(item, QStringLiteral("math-block"));
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->property("dark").toBool());
    runUntil([] { return false; }, 200ms);
    saveShot(grab(item), QStringLiteral("chat-reading-views-dark.png"));

    // The chat's switch turns the card into the text fallback, and back.
    screen.root->setProperty("chartsOn", false);
    ASSERT_TRUE(runUntil([&] { return findItem(item, QStringLiteral("widget-fallback")) != nullptr; }, 2s));
    EXPECT_FALSE(findItem(item, QStringLiteral("widget-card")));
    EXPECT_EQ(findItem(item, QStringLiteral("widget-fallback-reason"))->property("text").toString(),
              QString::fromLatin1(widgets::WidgetBlock::disabledReason));
    screen.root->setProperty("chartsOn", true);
    EXPECT_TRUE(runUntil([&] { return findItem(item, QStringLiteral("widget-card")) != nullptr; }, 2s));

    // The streamed reply closes its block: the placeholder becomes the card of the finished chart.
    streaming.setContent(QString::fromUtf8(kStreaming) + QString::fromUtf8(kStreamingEnd));
    streaming.setStreaming(false);
    EXPECT_TRUE(runUntil([&] { return !findItem(item, QStringLiteral("widget-pending")); }, 10s));
    int cards = 0;
    std::function<void(QQuickItem *)> count = [&](QQuickItem *at) {
        if (at->objectName() == QLatin1String("widget-card")) ++cards;
        for (auto *child : at->childItems()) count(child);
    };
    count(item);
    EXPECT_EQ(cards, 2);
}

namespace {

const char *kLinkedReply = R"(## Links and formulas

The [orbit notes](https://notes.example/orbits) and $E = mc^2$ side by side.

$$\frac{d}{dt}\left(\frac{\partial L}{\partial \dot q}\right) = \frac{\partial L}{\partial q}$$

$$\begin{pmatrix} a & b \\ c & d \end{pmatrix}$$

- a listed [source](https://list.example/)

> a quoted [reference](https://quote.example/)

```python
print("first line")
print("second line")
```
)";

void collect(QQuickItem *root, const std::function<bool(QQuickItem *)> &wanted, QList<QQuickItem *> &out) {
    if (wanted(root)) out << root;
    for (auto *child : root->childItems()) collect(child, wanted, out);
}

// The most frequent colour of the shot's pixels over the text's links (their underline is drawn
// in the link colour itself).
QColor linkInk(const QImage &shot, QQuickItem *text) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < int(text->height()); ++y)
        for (int x = 0; x < int(text->width()); ++x) {
            QString link;
            QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, y));
            if (link.isEmpty()) continue;
            const QPoint at = text->mapToScene(QPointF(x, y)).toPoint();
            if (shot.rect().contains(at)) ++counts[shot.pixel(at)];
        }
    QRgb best = 0;
    int most = 0;
    const QRgb background = shot.pixel(text->mapToScene(QPointF(0, 0)).toPoint() - QPoint(1, 0));
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.key() != background && it.value() > most) std::tie(best, most) = std::pair{it.key(), it.value()};
    return QColor(best);
}

// The first and last rows of the shot, within the item's columns, that differ from the item's
// background: where its ink begins and ends.
std::pair<int, int> inkRows(const QImage &shot, const QRectF &area, QRgb background) {
    int first = -1, last = -1;
    for (int y = int(area.top()); y < int(area.bottom()); ++y)
        for (int x = int(area.left()); x < int(area.right()); ++x)
            if (qAbs(qGray(shot.pixel(x, y)) - qGray(background)) > 60) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

}  // namespace

// Rich text draws a bare link in the toolkit's own blue in either appearance; a code block's
// first line stands right under its label.
TEST_F(ChatReadingViews, LinksTakeTheAppearancesLinkColourAndCodeStartsUnderItsLabel) {
    ChatMarkdownMessage reply(QString::fromUtf8(kLinkedReply), false, MarkdownParsing::standard(), &cache, formulas);

    view.rootContext()->setContextProperty(QStringLiteral("replies"), messages({&reply}));
    pellix::test::InlineScreen screen(view, kScreen, QUrl(QStringLiteral("qrc:/links.qml")));
    ASSERT_TRUE(screen.root) << screen.errorString().toStdString();
    auto *item = screen.item();
    QList<QQuickItem *> formulaBlocks;
    ASSERT_TRUE(runUntil([&] {
        formulaBlocks.clear();
        collect(item, [](QQuickItem *i) { return i->objectName() == QLatin1String("math-block"); }, formulaBlocks);
        return formulaBlocks.size() == 2;
    }, 10s));

    for (const char *scheme : {"light", "dark"}) {
        SCOPED_TRACE(scheme);
        theme.setColorSchemeSetting(QString::fromLatin1(scheme));
        pellix::test::spinFor(200ms);
        const QImage shot = grab(item);
        saveShot(shot, QStringLiteral("chat-reply-links-formulas-%1.png").arg(QString::fromLatin1(scheme)));

        QList<QQuickItem *> linked;
        collect(item, [](QQuickItem *i) {
            return i->inherits("QQuickText") && i->property("text").toString().contains(QLatin1String("<a href="));
        }, linked);
        ASSERT_EQ(linked.size(), 3) << "the paragraph's, the list item's and the quote's";
        for (QQuickItem *text : linked)
            EXPECT_EQ(linkInk(shot, text).name().toStdString(), theme.color(QStringLiteral("textLink")).name().toStdString())
                << text->property("text").toString().toStdString();

        // No blank line between the label and the code: that would leave at least a line's
        // height and the space the lines keep between them.
        auto *code = findItem(item, QStringLiteral("code-block"));
        ASSERT_TRUE(code);
        QList<QQuickItem *> label, edit;
        collect(code, [](QQuickItem *i) { return i->property("text").toString() == QLatin1String("PYTHON"); }, label);
        collect(code, [](QQuickItem *i) { return i->inherits("QQuickTextEdit"); }, edit);
        ASSERT_EQ(label.size(), 1);
        ASSERT_EQ(edit.size(), 1);
        const QRgb codeBackground = theme.color(QStringLiteral("codeBg")).rgb();
        const auto labelInk = inkRows(shot, label[0]->mapRectToScene(label[0]->boundingRect()), codeBackground);
        const QRectF codeArea = edit[0]->mapRectToScene(edit[0]->boundingRect());
        const auto codeInk = inkRows(shot, codeArea, codeBackground);
        ASSERT_GE(labelInk.second, 0);
        ASSERT_GE(codeInk.first, 0);
        const double codeLine = QFontMetricsF(edit[0]->property("font").value<QFont>()).height();
        EXPECT_LT(codeInk.first - labelInk.second, 1.5 * codeLine)
            << "label ink ends at " << labelInk.second << ", code ink begins at " << codeInk.first;
    }
    // The copy button's 44 px frame still takes a click at its foot, where it reaches over the code.
    auto *copy = findItem(item, QStringLiteral("code-copy"));
    ASSERT_TRUE(copy);
    QTest::mouseClick(&view, Qt::LeftButton, {}, copy->mapToScene(QPointF(copy->width() / 2, copy->height() - 2)).toPoint());
    EXPECT_TRUE(findItem(item, QStringLiteral("code-block"))->property("block").value<ChatCodeBlock *>()->copied());
}

namespace {
class ChatScreenReadingViews : public ChatScreenFixture {};
}  // namespace

// The screen hands its rows the presenter the root gave it and the chat's switch for charts.
TEST_F(ChatScreenReadingViews, ASavedReplyShowsItsFormulasAndChartUntilTheChatTurnsChartsOff) {
    add(store::MessageRole::user, QStringLiteral("How do the planets' years compare?"), 1);
    add(store::MessageRole::assistant, QString::fromUtf8(kReply), 2);
    ASSERT_TRUE(context->save().has_value());
    design::PelTheme theme(nullptr, nullptr);
    theme.setColorSchemeSetting(QStringLiteral("light"));
    const mathviews::ThemedMathFormulaPresenter formulas(theme, std::make_shared<mathviews::MathImageStore>());
    chatwindow::ChatScreenServices services;
    services.defaults = defaults;
    services.formulas = &formulas;
    MacChatView screen(thread, *context, std::nullopt, makeModel(), services);
    ScreenWindow window(theme, screen, formulas.images());
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *root = window.view.rootObject();

    ASSERT_TRUE(runUntil([&] {
        return findVisible(root, QStringLiteral("math-block")) && findVisible(root, QStringLiteral("widget-card"));
    }));
    EXPECT_TRUE(findVisible(root, QStringLiteral("math-block"))->property("formulaTypeset").toBool());
    const QStringList markups = inlineFormulaMarkups(root);
    ASSERT_EQ(markups.size(), 3);
    EXPECT_EQ(formulaInk(*formulas.images(), markups[1]).rgb(), QColor(Qt::black).rgb());
    pellix::test::spinFor(200ms);
    const QImage shot = window.view.grabWindow();
    EXPECT_TRUE(shot.save(shotPath(QStringLiteral("chat-screen-reading-views.png"))));
    // The list item's formula is drawn, in black, at the end of its line.
    auto *item = textStartingWith(root, QStringLiteral("and the identity of Euler: <img src=\"image://pellixmath/"));
    ASSERT_TRUE(item);
    const QRectF formula = item->mapRectToScene(QRectF(item->implicitWidth() - 60, 0, 56,
                                                       item->height()));
    int ink = 0;
    for (int y = int(formula.top()); y < int(formula.bottom()); ++y)
        for (int x = int(formula.left()); x < int(formula.right()); ++x)
            if (qGray(shot.pixel(x, y)) < 128) ++ink;
    EXPECT_GT(ink, 20);

    // In the dark the reply's link takes the dark link colour, on the screen as in the views.
    theme.setColorSchemeSetting(QStringLiteral("dark"));
    pellix::test::spinFor(300ms);
    const QImage dark = window.view.grabWindow();
    EXPECT_TRUE(dark.save(shotPath(QStringLiteral("chat-screen-reading-views-dark.png"))));
    QList<QQuickItem *> linked;
    collect(root, [](QQuickItem *i) {
        return i->isVisible() && i->inherits("QQuickText") && i->property("text").toString().contains(QLatin1String("<a href="));
    }, linked);
    ASSERT_EQ(linked.size(), 1);
    EXPECT_EQ(linkInk(dark, linked[0]).name().toStdString(), theme.color(QStringLiteral("textLink")).name().toStdString());

    screen.toolbar()->setChartsAllowed(false);
    ASSERT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("widget-fallback")) != nullptr; }));
    EXPECT_FALSE(findVisible(root, QStringLiteral("widget-card")));
    // Read once a reply showed a widget (the screen reads none before).
    EXPECT_TRUE(window.loaded.any(QStringLiteral("WidgetBlockView.qml")));
}
