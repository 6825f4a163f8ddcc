/*
 * Tests the drawn side of the widgets: layout arithmetic, the block object that turns raw markup
 * into a card or a text fallback, the QML gallery in light and dark, and image and CSV export. The
 * plain tests call functions or a WidgetBlock without a window. The fixture tests load Gallery.qml
 * into a QQuickView, find items by objectName, and read their properties and pixels. Grabs and
 * image exports finish later from the event loop, so these tests wait until a callback or signal
 * sets a flag. Parse results are cached for all blocks together, so tests that count parses depend
 * on what ran before unless they reset the cache.
 */
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "support/testsupport.h"
#include "widgets/views/widgetblock.h"
#include "widgets/views/widgetchart.h"
#include "widgets/views/widgetchartlayout.h"
#include "widgets/views/widgetexport.h"
#include "widgets/widgetparser.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// A plugin linked in statically is registered only if something refers to it by name; without
// these two macros the engine could not resolve imports of the modules.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_WidgetsPlugin)

using namespace pellix;
using namespace pellix::widgets;
using K = WidgetSpec::Kind;
namespace L = WidgetChartLayout;

namespace {

// Builds a category spec directly, so a test can use sizes that the validator refuses, such as no
// series at all. Each label is one letter repeated labelLength times, running from a to z and then
// from a again. The content is always Categories, whatever kind is passed, which lets a test set
// kind and content against each other.
WidgetSpec bars(int categories, int series, int labelLength = 1, K kind = K::bar) {
    WidgetSpec s;
    s.kind = kind;
    WidgetSpec::Categories c;
    for (int i = 0; i < categories; ++i) c.labels << QString(labelLength, QChar(u'a' + i % 26));
    for (int j = 0; j < series; ++j) c.series.push_back({QStringLiteral("S%1").arg(j), std::vector<std::optional<double>>(size_t(categories), 1.0)});
    s.content = c;
    return s;
}

// Wraps a JSON body in the widget tag. Both strings go in through one arg call, so a %1 inside the
// JSON is not taken for a marker of the outer text: block("chart", ...L%1...) keeps it, and the
// caller can fill it afterwards with .arg(i).
QString block(const char *type, const QString &json) {
    return QStringLiteral("<widget type=\"%1\">%2</widget>").arg(QString::fromLatin1(type), json);
}

// Items made by repeaters and loaders are found through the item tree.
template <class T>
T *child(QQuickItem *root, const QString &name = {}) {
    // A null root gives null, so one lookup can be passed straight into another, as in
    // child<WidgetChart>(find("pie")).
    if (!root) return nullptr;
    for (QQuickItem *item : root->childItems()) {
        // The search is depth first: a child is tested before its own subtree, and that subtree
        // before the next sibling. Without a name the first item of type T in that order wins. The
        // root itself is not tested.
        if (auto *t = qobject_cast<T *>(item); t && (name.isEmpty() || item->objectName() == name)) return t;
        if (T *found = child<T>(item, name)) return found;
    }
    return nullptr;
}

}  // namespace

// Walks both sides of the thresholds. Nine categories lay the bars down and eight do not; a label
// of 15 characters does so even with three categories, and one of 14 does not. Lying bars take one
// row per category and series, and the base height is the floor.
TEST(WidgetChartLayout, HeightRuleAndBarDirection) {
    struct Case {
        WidgetSpec spec;
        double base;
        bool horizontal;
        double height;
    };
    // The row height scales with the base, the extra 40 does not: with base 264 a row is 30 × 264
    // / 220 = 36, so nine rows take 324 and the chart 364. Two series double the rows: 7 × 2 = 14
    // rows give 420 + 40 = 460.
    const std::vector<Case> cases{
        {bars(9, 1), 220, true, 310},                   // 30 × 9 + 40
        {bars(9, 3), 220, true, 850},                   // 30 × 27 + 40
        {bars(8, 1, 14), 220, false, 220},              // 8 labels of 14 characters stand upright
        {bars(3, 1, 15), 220, true, 220},               // one label of 15 turns them; 130 < 220
        {bars(6, 1, 15), 220, true, 220},               // 30 × 6 + 40 = 220 exactly
        {bars(7, 2, 15), 220, true, 460},
        {bars(9, 1), 264, true, 264.0 / 220 * 270 + 40},  // a larger text size scales the rows
        {bars(9, 0), 220, true, 310},                   // no series counts as one
        {bars(20, 1, 1, K::line), 220, false, 220},     // only bars lie down
        {bars(20, 1, 20, K::area), 180, false, 180},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.height);
        EXPECT_EQ(L::isHorizontalBars(c.spec), c.horizontal);
        EXPECT_DOUBLE_EQ(L::chartHeight(c.spec, c.base), c.height);
    }
    // Characters, not UTF-16 units or bytes: 14 flags are 28 units and 14 characters.
    WidgetSpec flags = bars(2, 1);
    // One flag is two code points, each a surrogate pair, so this label holds 56 UTF-16 units.
    // Only a count by grapheme cluster gives 14, which still leaves the bars upright.
    std::get<WidgetSpec::Categories>(flags.content).labels[0] = QString::fromUtf8("\U0001F1EC\U0001F1E7").repeated(14);
    EXPECT_FALSE(L::isHorizontalBars(flags));
    EXPECT_DOUBLE_EQ(L::pendingHeight(1.5), 180);
}

// Content picks the chart first and kind comes second; the rest covers where titles come from when
// labels are missing, and the arithmetic of columns and ticks.
TEST(WidgetChartLayout, ChoiceDimensionsAndTitles) {
    const std::vector<std::pair<K, L::Chart>> kinds{{K::bar, L::Chart::bar}, {K::line, L::Chart::line}, {K::area, L::Chart::area},
                                                    {K::pie, L::Chart::sector}, {K::donut, L::Chart::sector}, {K::scatter, L::Chart::area}};
    // bars() makes category content for each of these, so the scatter row shows what happens when
    // the kind does not fit the content: without points to plot it is drawn as an area.
    for (const auto &[kind, chart] : kinds) EXPECT_EQ(L::chartFor(bars(2, 1, 1, kind)), chart);
    WidgetSpec scatter;
    scatter.kind = K::line;  // content decides first
    scatter.content = WidgetSpec::Scatter{};
    EXPECT_EQ(L::chartFor(scatter), L::Chart::scatter);
    EXPECT_EQ(L::scatterXDimension(scatter), "x");
    // Assigning QString() still gives the optional a value, so the fallback to "x" no longer
    // applies; only an unset label uses it.
    scatter.xLabel = QString();
    EXPECT_EQ(L::scatterXDimension(scatter), "");  // an empty label stays empty
    WidgetSpec table;
    // The kind says bar, but a table has nothing to plot, so no chart is chosen.
    table.kind = K::bar;
    table.content = WidgetSpec::TableData{};
    EXPECT_EQ(L::chartFor(table), L::Chart::none);

    // The same spec is changed step by step: without labels the titles are Category and Value,
    // then the unit replaces Value, and then xLabel replaces Category.
    WidgetSpec upright = bars(3, 1);
    EXPECT_EQ(L::categoryDimension(upright), "Category");
    EXPECT_EQ(L::valueDimension(upright), "Value");
    upright.unit = QStringLiteral("USD");
    EXPECT_EQ(L::valueDimension(upright), "USD");
    upright.xLabel = QStringLiteral("Month");
    EXPECT_EQ(L::axisTitles(upright).bottom, "Month");
    EXPECT_EQ(L::axisTitles(upright).leading, "USD");
    // Nine categories are enough to lay the bars down. Each label stays with its own quantity, so
    // Team moves to the leading side along with the categories.
    WidgetSpec lying = bars(9, 1);
    lying.xLabel = QStringLiteral("Team");
    lying.yLabel = QStringLiteral("Hours");
    EXPECT_EQ(L::axisTitles(lying).bottom, "Hours");  // the value title under the chart
    EXPECT_EQ(L::axisTitles(lying).leading, "Team");
    // A pie has no axes, so its bottom title is absent and does not fall back to Category.
    EXPECT_FALSE(L::axisTitles(bars(3, 1, 1, K::pie)).bottom);

    EXPECT_EQ(L::statsColumns(269), 1);  // under 2 × 130 + 10
    EXPECT_EQ(L::statsColumns(270), 2);
    // n columns need 130n + 10(n - 1): four take 550 and fit into 560, five would need 690.
    EXPECT_EQ(L::statsColumns(560), 4);
    // Ticks may run past the data but must not stop short of it; the step between them is left
    // open here.
    const auto t = L::ticks(0, 97);
    EXPECT_EQ(t.front(), 0);
    EXPECT_GE(t.back(), 97);
    const auto flat = L::ticks(5, 5);  // equal ends widen by one each way
    EXPECT_LE(flat.front(), 4);
    EXPECT_GE(flat.back(), 6);
}

// parseCount moves when a body is really parsed and not when the cache answers, so comparing it
// before and after a call tells a hit from a miss.
TEST(WidgetBlock, OutcomesComeFromTheCacheAndTheSwitchSkipsIt) {
    // Blocks made in other tests may have left entries and counts behind, and the absolute counts
    // below need a start from zero.
    WidgetBlock::resetCache();
    const QString raw = block("chart", QStringLiteral(R"J({"kind":"bar","labels":["A","B"],"series":[{"name":"S","values":[1,2]}]})J"));
    WidgetBlock a, b;
    a.setRaw(raw);
    b.setRaw(raw);
    EXPECT_EQ(WidgetBlock::parseCount(), 1);  // two blocks, one entry
    EXPECT_TRUE(a.isCard());
    EXPECT_EQ(a.content(), "chart");
    // The body has no title, so the names for sharing are built from the chart kind.
    EXPECT_FALSE(a.hasTitle());
    EXPECT_EQ(a.imageShareTitle(), "Bar chart");
    EXPECT_EQ(a.csvShareTitle(), "Bar chart data");
    EXPECT_EQ(a.menuItems(), (QStringList{"Copy as image", "Save image\u2026", "Copy data (CSV)", "Save data (CSV)\u2026"}));

    WidgetBlock off;
    // Has to come before setRaw, which parses at once when the block is enabled. The body is a new
    // one, so a count still at 1 shows that it was not parsed.
    off.setEnabled(false);
    off.setRaw(block("chart", QStringLiteral(R"J({"kind":"bar","labels":["Q1"],"series":[{"name":"S","values":[7]}]})J")));
    EXPECT_EQ(WidgetBlock::parseCount(), 1);
    EXPECT_FALSE(off.isCard());
    EXPECT_EQ(off.fallbackReason(), "Charts and tables are turned off for this chat, so this block is shown as text.");
    EXPECT_FALSE(off.fallbackHasTable());
    EXPECT_TRUE(off.fallbackText().contains("Q1"));
    // The block keeps its raw text while it is off, so switching it on is enough to get the card.
    off.setEnabled(true);
    EXPECT_TRUE(off.isCard());

    WidgetBlock table;
    table.setRaw(block("table", QStringLiteral(R"J({"kind":"table","columns":["Name","Age"],"rows":[["Ada","36"],["Bob"]]})J")));
    // A table is offered the two data entries alone, without the two image entries that the chart
    // above has.
    EXPECT_EQ(table.menuItems(), (QStringList{"Copy data (CSV)", "Save data (CSV)\u2026"}));
    EXPECT_EQ(table.tableRowLabels().value(0), "Name: Ada, Age: 36");
    table.copyCsv();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), table.csv());

    // 200 other blocks push the first out; it is parsed again, with the same outcome.
    for (int i = 0; i < WidgetBlock::cacheLimit; ++i)
        WidgetBlock::outcome(block("chart", QStringLiteral(R"J({"kind":"bar","labels":["L%1"],"series":[{"name":"S","values":[1]}]})J").arg(i)));
    // Read after the loop, so only the lookup of raw can move it. The direct call to
    // WidgetParser::parse goes around the cache and is not counted, which is why the difference is
    // one and not two.
    const int before = WidgetBlock::parseCount();
    EXPECT_EQ(WidgetBlock::outcome(raw), WidgetParser::parse(raw));
    EXPECT_EQ(WidgetBlock::parseCount(), before + 1);
}

// Shows Gallery.qml in a window of its own for each test. load() has to come before find(), which
// searches below the root object. A second load() replaces the whole item tree, so item pointers
// from the first must not be kept.
class WidgetViewsScreen : public ::testing::Test {
protected:
    // Both steps come before any load(), so the theme and the design module are in place when the
    // QML is first evaluated.
    void SetUp() override {
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
    }

    // Draws an item into an image and waits for it. The grab is filled by a later frame, so the
    // event loop has to run until the ready signal, and the shared result must stay alive until
    // its image is read. A default QSize is invalid and stands for the item's own size. An item
    // without a window yields no result, which records a failure and returns a null image.
    QImage grab(QQuickItem *item, QSize size = {}) {
        auto result = size.isValid() ? item->grabToImage(size) : item->grabToImage();
        EXPECT_TRUE(result);
        if (!result) return {};
        bool ready = false;
        QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
        EXPECT_TRUE(test::runUntil([&] { return ready; }));
        return result->image();
    }
    // The first of PELLIX_SHOTS_DIR, PELLIX_DATA_ROOT and the temporary folder that is set wins; a
    // variable that is set but empty counts as set. mkpath also succeeds when the folder is
    // already there.
    static QString shotsFolder() {
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        return folder;
    }
    void save(const QImage &image, const QString &name) { EXPECT_TRUE(image.save(QDir(shotsFolder()).filePath(name))); }
    QQuickItem *find(const QString &name) { return child<QQuickItem>(view.rootObject(), name); }

    void load(const QVariantList &blocks, bool dark) {
        // Initial properties are applied while the root object is created, so they have to be set
        // before the source; bindings then see the blocks and the scheme from the start.
        view.setInitialProperties({{"blocks", blocks}, {"dark", dark}});
        view.setSource(QUrl::fromLocalFile(QStringLiteral(WIDGETVIEWS_QML_DIR "/Gallery.qml")));
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        // The window takes the size of the gallery, so blocks further down also lie inside it and
        // can be drawn and clicked.
        view.resize(int(view.rootObject()->width()), int(view.rootObject()->height()));
        view.show();
        ASSERT_TRUE(test::runUntil([&] { return view.isExposed(); }));
        // Being exposed means that the window is on screen, not that the layout has settled; this
        // lets polishing and further frames run.
        test::spinFor(std::chrono::milliseconds(100));
    }

    // Declared before the view, so it is destroyed after it: the engine and its items go first and
    // never see a dead theme.
    design::PelTheme theme{nullptr, nullptr};
    QQuickView view;
};

// One row of the gallery's model; the tests later look the block up under this name with find().
QVariantMap entry(const char *name, const QString &raw, bool enabled = true) {
    return {{"name", QString::fromLatin1(name)}, {"raw", raw}, {"enabled", enabled}};
}

// Every chart kind once, plus a bar chart with nine teams so that its bars lie down. The data also
// carries the edge cases checked later: two series both called North, and nulls in the bar, line
// and pie data.
QVariantList chartBlocks() {
    return {
        entry("bar", block("chart", QStringLiteral(R"J({"kind":"bar","title":"Revenue by quarter","subtitle":"Two regions, EUR thousands","labels":["Q1","Q2","Q3","Q4"],"series":[{"name":"North","values":[120,135,null,160]},{"name":"North","values":[90,80,110,130]}],"xLabel":"Quarter","unit":"kEUR"})J"))),
        entry("hbar", block("chart", QStringLiteral(R"J({"kind":"bar","title":"Hours by team","labels":["Platform","Mobile","Web","Data","Design","Support","Sales","Legal","Finance"],"series":[{"name":"Hours","values":[42,35,28,51,19,33,12,8,22]}],"xLabel":"Team","yLabel":"Hours"})J"))),
        entry("line", block("chart", QStringLiteral(R"J({"kind":"line","title":"Weekly active users","labels":["W1","W2","W3","W4","W5","W6"],"series":[{"name":"iOS","values":[3.2,3.6,4.1,null,4.8,5.2]},{"name":"Android","values":[2.1,2.4,2.2,2.9,3.3,3.1]},{"name":"Web","values":[1.2,1.1,1.5,1.7,1.6,2]}],"yLabel":"Users (M)"})J"))),
        entry("area", block("chart", QStringLiteral(R"J({"kind":"area","title":"Energy mix","labels":["Mon","Tue","Wed","Thu","Fri"],"series":[{"name":"Solar","values":[5,7,6,8,9]},{"name":"Wind","values":[4,3,5,6,4]}],"unit":"GWh"})J"))),
        entry("pie", block("chart", QStringLiteral(R"J({"kind":"pie","title":"Browser share","labels":["Chrome","Safari","Firefox","Edge","Other"],"series":[{"name":"Share","values":[64,19,null,5,9]}]})J"))),
        entry("donut", block("chart", QStringLiteral(R"J({"kind":"donut","title":"Budget split","labels":["Staff","Cloud","Travel","Office"],"series":[{"name":"Budget","values":[55,25,8,12]}]})J"))),
        entry("scatter", block("chart", QStringLiteral(R"J({"kind":"scatter","title":"Height and weight","series":[{"name":"Group A","points":[[150,52],[160,58],[170,66],[180,74]]},{"name":"Group B","points":[[155,60],[165,63],[175,80],[185,88]]}],"xLabel":"Height (cm)","yLabel":"Weight (kg)"})J"))),
    };
}

// A table card, a stats card and three blocks that end as text or a plain table: a pie with a
// negative value, whose data can still be read, JSON that breaks off halfway, and a good chart
// that is switched off.
QVariantList otherBlocks() {
    return {
        entry("table", block("table", QStringLiteral(R"J({"kind":"table","title":"Team","columns":["Name","Role","Started"],"rows":[["Ada Lovelace","Engineer","1843"],["Grace Hopper","Admiral","1943"],["Alan Turing"]]})J"))),
        entry("stats", block("stats", QStringLiteral(R"J({"kind":"stats","title":"This month","stats":[{"label":"Revenue","value":"1.2M","unit":"USD","delta":"+4%"},{"label":"Users","value":"18,400","delta":"-2%"},{"label":"Churn","value":"2.1","unit":"%"},{"label":"NPS","value":"61"}]})J"))),
        entry("fallback-table", block("chart", QStringLiteral(R"J({"kind":"pie","labels":["A","B"],"series":[{"name":"S","values":[-1,2]}]})J"))),
        entry("fallback-text", block("chart", QStringLiteral(R"J({"kind":"bar","labels":)J"))),
        entry("disabled", block("chart", QStringLiteral(R"J({"kind":"bar","labels":["Q1"],"series":[{"name":"S","values":[7]}]})J")), false),
    };
}

// Loads the gallery once per scheme and looks each item up again inside the loop, since the reload
// replaces them all.
TEST_F(WidgetViewsScreen, EveryChartKindInLightAndDark) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        load(chartBlocks(), dark);
        for (const char *name : {"bar", "hbar", "line", "area", "pie", "donut", "scatter"}) {
            auto *b = find(QString::fromLatin1(name));
            ASSERT_TRUE(b) << name;
            auto *chart = child<WidgetChart>(b, QStringLiteral("widget-chart-canvas"));
            ASSERT_TRUE(chart) << name;
            // The nine teams in hbar have one series, so its height is 30 × 9 + 40 = 310; the
            // others stay at the base of 220.
            EXPECT_DOUBLE_EQ(chart->height(), std::string_view(name) == "hbar" ? 310 : 220) << name;
            EXPECT_TRUE(child<QQuickItem>(b, QStringLiteral("widget-card"))) << name;
            EXPECT_TRUE(child<QQuickItem>(b, QStringLiteral("widget-options"))) << name;
        }
        // Two series of one name: the legend tells them apart; one series has no legend.
        EXPECT_EQ(child<WidgetChart>(find("bar"))->legendNames(), (QStringList{"North", "North (2)"}));
        EXPECT_TRUE(child<WidgetChart>(find("hbar"))->legendNames().isEmpty());
        // A pie's legend lists its labels and not its one series, and Firefox with its null value
        // is still among the five.
        EXPECT_EQ(child<WidgetChart>(find("pie"))->legendNames().size(), 5);
        const QImage shot = grab(view.rootObject());
        save(shot, QStringLiteral("widgets-charts-%1.png").arg(dark ? "dark" : "light"));
        // The pie leaves Firefox out and Edge keeps the fourth colour (0.8, 0.475, 0.655).
        auto *pie = child<WidgetChart>(find("pie"));
        // The pie is grabbed alone, because other charts in the gallery could supply the same
        // palette colours.
        const QImage pieImage = grab(pie);
        bool fourth = false, third = false;
        for (int y = 0; y < pieImage.height(); y += 2)
            for (int x = 0; x < pieImage.width(); x += 2) {
                const QColor c = pieImage.pixelColor(x, y);
                // In 8-bit channels 0.8 is 204, 0.475 is 121 and 0.655 is 167. A difference below
                // 3 leaves room for rounding, and |= keeps a hit from any of the sampled pixels.
                fourth |= qAbs(c.red() - 204) < 3 && qAbs(c.green() - 121) < 3 && qAbs(c.blue() - 167) < 3;
                // Firefox is third in the list, so this is the colour that its entry keeps
                // although it has no slice.
                third |= qAbs(c.red() - 0) < 3 && qAbs(c.green() - 158) < 3 && qAbs(c.blue() - 115) < 3;
            }
        EXPECT_TRUE(fourth);
        EXPECT_TRUE(third);  // in the legend only
    }
}

TEST_F(WidgetViewsScreen, TableStatsFallbacksAndPendingInLightAndDark) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        load(otherBlocks(), dark);
        EXPECT_TRUE(child<QQuickItem>(find("table"), QStringLiteral("widget-table")));
        // The toggle exists on this card too but is hidden, as the content already is a table.
        EXPECT_FALSE(child<QQuickItem>(find("table"), QStringLiteral("widget-toggle-table"))->isVisible());
        // Four stats stand in three columns, so the number of columns need not match the number of
        // stats.
        EXPECT_EQ(child<QQuickItem>(find("stats"), QStringLiteral("widget-stats"))->property("columns").toInt(), 3);
        auto *tableFallback = find("fallback-table");
        EXPECT_TRUE(child<QQuickItem>(tableFallback, QStringLiteral("widget-fallback")));
        EXPECT_TRUE(child<QQuickItem>(tableFallback, QStringLiteral("widget-fallback-table")));
        // The text item is in the tree for this fallback as well, so its visibility has to be
        // checked and not its presence.
        EXPECT_FALSE(child<QQuickItem>(tableFallback, QStringLiteral("widget-fallback-text"))->isVisible());
        EXPECT_TRUE(child<QQuickItem>(find("fallback-text"), QStringLiteral("widget-fallback-text"))->isVisible());
        EXPECT_EQ(child<QQuickItem>(find("disabled"), QStringLiteral("widget-fallback-reason"))->property("text").toString(),
                  "Charts and tables are turned off for this chat, so this block is shown as text.");
        // This item comes from the gallery itself; otherBlocks() has no entry of that name.
        auto *pending = find("pending");
        EXPECT_EQ(pending->objectName(), "pending");
        EXPECT_GE(pending->height(), 120);
        save(grab(view.rootObject()), QStringLiteral("widgets-other-%1.png").arg(dark ? "dark" : "light"));
    }
}

TEST_F(WidgetViewsScreen, DataTableButtonOpensAndClosesTheTable) {
    load({chartBlocks()[0]}, false);
    auto *toggle = child<QQuickItem>(find("bar"), QStringLiteral("widget-toggle-table"));
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isVisible());
    EXPECT_GE(toggle->height(), 44);
    auto *symbol = child<QQuickItem>(toggle, QStringLiteral("widget-toggle-symbol"));
    EXPECT_EQ(symbol->property("symbolName").toString(), "tablecells");
    EXPECT_EQ(toggle->property("Accessible.name").toString(), QString());  // read through the label below
    // The position is worked out on each click, since opening the table may move things.
    // mapToScene gives window coordinates, which is what mouseClick on a window expects, and 20
    // from the left at half height lies inside the button.
    const auto click = [&] {
        const QPointF centre = toggle->mapToScene(QPointF(20, toggle->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
        test::spinFor(std::chrono::milliseconds(50));
    };
    // A closed table is not just hidden: no such item exists before the first click, so it has to
    // be looked up again after it.
    EXPECT_FALSE(child<QQuickItem>(find("bar"), QStringLiteral("widget-table")));
    click();
    EXPECT_EQ(symbol->property("symbolName").toString(), "chevron.up");
    auto *table = child<QQuickItem>(find("bar"), QStringLiteral("widget-table"));
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->isVisible());
    click();
    EXPECT_EQ(symbol->property("symbolName").toString(), "tablecells");
}

TEST_F(WidgetViewsScreen, ImageExportIs1920WideOnItsOwnBackground) {
    load({chartBlocks()[0], chartBlocks()[2]}, false);
    auto *host = find("bar");
    // The block and its host item both come from the loaded scene, so neither pointer may be used
    // after another load().
    auto *bar = host->property("block").value<WidgetBlock *>();
    ASSERT_TRUE(bar);
    for (const bool dark : {false, true}) {
        // The callback writes to these locals by reference from the event loop, so this pass must
        // not end before done is set. An empty optional would mean that no image was made.
        std::optional<QByteArray> png;
        bool done = false;
        WidgetExport::pngData(host, bar, dark, [&](std::optional<QByteArray> r) {
            png = std::move(r);
            done = true;
        });
        ASSERT_TRUE(test::runUntil([&] { return done; }));
        ASSERT_TRUE(png);
        const QImage image = QImage::fromData(*png, "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 1920);
        // At three pixels per unit the chart of 220 alone takes 660 rows; the height is only
        // bounded from below, as the text above the chart depends on the font.
        EXPECT_GT(image.height(), 3 * (220 + 32));
        // Two opposite corners show that the background reaches the edges. The gallery was loaded
        // light, so the dark pass proves that the scheme comes from the argument and not from the
        // window.
        EXPECT_EQ(image.pixelColor(0, 0), dark ? QColor(Qt::black) : QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), dark ? QColor(Qt::black) : QColor(Qt::white));
        QFile out(QDir(shotsFolder()).filePath(QStringLiteral("chart-export-%1.png").arg(dark ? "dark" : "light")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(*png);
    }
    // The export card is gone again, and the reply's own card did not move.
    test::spinFor(std::chrono::milliseconds(50));
    // Searched from the window's content item, which also covers items placed outside the
    // gallery's root.
    EXPECT_FALSE(child<QQuickItem>(view.contentItem(), QStringLiteral("widget-export-card")));

    // Copy as image puts a PNG on the clipboard; save writes the same kind of file.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The clipboard held plain text just before, so a PNG found there must come from this call. It
    // returns before the image is drawn, hence the polling.
    bar->copyImage(host, false);
    ASSERT_TRUE(test::runUntil([] {
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasFormat("image/png");
    }));
    EXPECT_EQ(QImage::fromData(QGuiApplication::clipboard()->mimeData()->data("image/png"), "PNG").width(), 1920);
    QTemporaryDir dir;
    bool saved = false, ok = false;
    // Connected before the save starts, so the signal cannot be missed. The same connection serves
    // the failing save further down.
    QObject::connect(bar, &WidgetBlock::imageSaved, [&](bool r) { saved = true; ok = r; });
    bar->saveImage(host, QUrl::fromLocalFile(dir.filePath("chart.png")), true);
    ASSERT_TRUE(test::runUntil([&] { return saved; }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(QImage(dir.filePath("chart.png")).width(), 1920);
    // The CSV needs no rendering, so success comes back directly as the return value.
    EXPECT_TRUE(bar->saveCsv(QUrl::fromLocalFile(dir.filePath("chart-data.csv"))));
    QFile csv(dir.filePath("chart-data.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll(), bar->csv().toUtf8());

    // Without a window nothing renders: the save reports failure and writes no empty file.
    QQuickItem loose;
    // Without this reset the wait below would end at once on the flag left by the earlier save.
    saved = false;
    bar->saveImage(&loose, QUrl::fromLocalFile(dir.filePath("none.png")), false);
    ASSERT_TRUE(test::runUntil([&] { return saved; }));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(QFile::exists(dir.filePath("none.png")));
    bar->copyImage(&loose, false);  // and the clipboard keeps what it had
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat("image/png"));
}

// Uses the largest bar chart that validation lets through, 60 labels by 6 series, to force the
// export below its usual scale of 3.
TEST_F(WidgetViewsScreen, TallChartsDropTheScaleToStayUnderThePixelCap) {
    QString labels, values, series;
    for (int i = 0; i < 60; ++i) {
        labels += QStringLiteral("%1\"Category %2\"").arg(i ? "," : "").arg(i);
        values += QStringLiteral("%1%2").arg(i ? "," : "").arg(i + 1);
    }
    for (int s = 0; s < 6; ++s) series += QStringLiteral(R"J(%1{"name":"S%2","values":[%3]})J").arg(s ? "," : "").arg(s).arg(values);
    // block() leaves the %1 and %2 of the JSON untouched, so the labels and series can be filled
    // in here.
    load({entry("tall", block("chart", QStringLiteral(R"J({"kind":"bar","labels":[%1],"series":[%2]})J").arg(labels, series)))}, false);
    auto *host = find("tall");
    auto *tall = host->property("block").value<WidgetBlock *>();
    // 60 × 6 = 360 rows of 30 plus 40 make 10840. At scale 3 the chart alone would need 1920 ×
    // 32520 pixels, about 62 million.
    EXPECT_DOUBLE_EQ(child<WidgetChart>(host)->height(), 30 * 360 + 40);
    std::optional<QByteArray> png;
    bool done = false;
    WidgetExport::pngData(host, tall, false, [&](std::optional<QByteArray> r) {
        png = std::move(r);
        done = true;
    });
    ASSERT_TRUE(test::runUntil([&] { return done; }, std::chrono::seconds(60)));
    ASSERT_TRUE(png);
    const QImage image = QImage::fromData(*png, "PNG");
    // The small margin covers the rounding of width and height to whole pixels.
    EXPECT_LE(double(image.width()) * image.height(), WidgetExport::maxPixels * 1.001);
    EXPECT_LT(image.width(), 1920);
    EXPECT_GT(image.height(), 8000);
    EXPECT_DOUBLE_EQ(WidgetExport::scaleFor(QSizeF(640, 300)), 3);
    // 3 is what a card of ordinary size gets; at that scale 640 × 20000 would come to 1920 ×
    // 60000, about 115 million pixels, so the scale has to drop.
    EXPECT_LT(WidgetExport::scaleFor(QSizeF(640, 20000)), 3);
}

TEST(WidgetExport, ImageHelpers) {
    // A width of 0.5 is cut to 0 pixels, so there is nothing to draw on and the image is null.
    EXPECT_TRUE(WidgetExport::renderImage(QSizeF(0.5, 10), [](QPainter &) {}).isNull());
    // Fractions are cut and not rounded: 20.7 gives 20 pixels.
    const QImage image = WidgetExport::renderImage(QSizeF(20.7, 10), [](QPainter &p) { p.fillRect(QRect(0, 0, 10, 5), Qt::red); });
    ASSERT_EQ(image.size(), QSize(20, 10));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red));  // the origin is the top left
    // Pixels that the painter leaves alone stay transparent, so a background has to be painted by
    // the caller.
    EXPECT_EQ(image.pixelColor(0, 9).alpha(), 0);
    const auto png = WidgetExport::pngData(image);
    ASSERT_TRUE(png);
    EXPECT_EQ(QImage::fromData(*png, "PNG").size(), image.size());
    // A null image gives an empty optional and not an empty byte array, so a caller can tell that
    // there is nothing to write.
    EXPECT_FALSE(WidgetExport::pngData(QImage()));
}
