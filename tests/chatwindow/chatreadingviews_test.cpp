// The chat window's reading views: typeset formulas and widget views inside a message, offscreen.
#include "Pellix_Mac/chatwindow/macchattoolbar.h"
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
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chatviews;
using namespace pellix::chatwindow::test;
using pellix::chatwindow::MacChatView;
using pellix::test::runUntil;
using namespace std::chrono_literals;

namespace {

const char *kReply = R"(## Periods and $T \propto a^{3/2}$

Kepler's third law ties the period to the orbit, $T^2 = \frac{4\pi^2}{GM} a^3$, so a wider orbit is slower.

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
    property alias chartsOn: views.widgetsEnabled
    width: 560
    height: column.implicitHeight + 32
    color: PelColor.surfaceCanvas
    ChatReadingViews { id: views }
    Column {
        id: column
        x: 16; y: 16
        width: parent.width - 32
        spacing: 16
        ChatMarkdownMessageView { width: column.width; message: reply; views: views }
        ChatMarkdownMessageView { width: column.width; message: streamingReply; views: views }
        ChatMarkdownMessageView { width: column.width; message: formulaReply; views: views }
    }
}
)";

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

TEST(ChatReadingViews, FormulasAreTypesetAndWidgetBlocksDrawnInTheThemesAppearance) {
    design::PelTheme theme(nullptr, nullptr);
    theme.setReduceMotionSetting(QStringLiteral("on"));
    theme.setColorSchemeSetting(QStringLiteral("light"));
    design::PelTheme::provide(&theme);
    const mathviews::ThemedMathFormulaPresenter formulas(theme, std::make_shared<mathviews::MathImageStore>());
    ChatMarkdownBlockCache cache;
    ChatMarkdownMessage reply(QString::fromUtf8(kReply), false, MarkdownParsing::standard(), &cache, formulas);
    ChatMarkdownMessage streaming(QString::fromUtf8(kStreaming), true, MarkdownParsing::standard(), &cache, formulas);
    ChatMarkdownMessage pendingFormula(QString::fromUtf8(kPendingFormula), true, MarkdownParsing::standard(), &cache,
                                       formulas);

    QQuickView view;
    design::installDesign(*view.engine());
    mathviews::installMathImageProvider(*view.engine(), formulas.images());
    view.rootContext()->setContextProperty(QStringLiteral("reply"), &reply);
    view.rootContext()->setContextProperty(QStringLiteral("streamingReply"), &streaming);
    view.rootContext()->setContextProperty(QStringLiteral("formulaReply"), &pendingFormula);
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

    screen.toolbar()->setChartsAllowed(false);
    ASSERT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("widget-fallback")) != nullptr; }));
    EXPECT_FALSE(findVisible(root, QStringLiteral("widget-card")));
}
