// The memory browser's rules: the filter and its stable sorts, how a card reads (badge, stars,
// similarity), and the screen's QML over its view model (its flows on the root's services are
// in approot_test.cpp).
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/memoryscreens/memorybrowserviewmodel.h"

#include "design/peldesignmodule.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "design/pelsymbols.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <limits>

using namespace pellix;
using namespace pellix::memoryscreens;
using Sort = MemoryBrowserViewModel::Sort;

namespace {

// Builds a bare row for the sort and card tests; updated is in microseconds, and fields not set
// here keep MemoryRow's defaults.
MemoryRow row(const char *id, const char *category, qint64 updated, float importance, qint64 uses) {
    MemoryRow r;
    r.id = QString::fromLatin1(id);
    r.category = QString::fromLatin1(category);
    r.updatedAt = store::fromMicroseconds(updated);
    r.importance = importance;
    r.accessCount = uses;
    return r;
}

// Reduces rows to their ids, so a failed comparison prints the two orders side by side.
QStringList ids(const std::vector<MemoryRow> &rows) {
    QStringList out;
    for (const auto &r : rows) out << r.id;
    return out;
}

TEST(MemoryBrowserRules, TheFilterKeepsTheStoresOrderAndEverySortIsStable) {
    // In the store's order; B and C tie on every key, so they keep that order everywhere.
    const std::vector<MemoryRow> rows{
        row("A", "fact", 100, 0.9f, 0),
        row("B", "chat", 300, 0.5f, 2),
        row("C", "chat", 300, 0.5f, 2),
        row("D", "Fact", 200, std::numeric_limits<float>::quiet_NaN(), 5),
    };
    // A category of nullopt means no filter at all, which differs from a category that matches
    // nothing.
    struct Case {
        const char *name;
        std::optional<QString> category;
        Sort sort;
        QStringList order;
    };
    // Oldest is not newest reversed: with B and C tied at 300, reversing B, C, D, A would give A,
    // D, C, B, while a stable sort keeps B before C. D's importance is not a number, which
    // compares false with everything, so the sort needs an explicit rule to put it last. The
    // exact-case filter on "fact" drops D, whose category is "Fact".
    const std::vector<Case> cases{
        {"newest", std::nullopt, Sort::newest, {"B", "C", "D", "A"}},
        {"oldest", std::nullopt, Sort::oldest, {"A", "D", "B", "C"}},
        {"most important; not a number lowest", std::nullopt, Sort::mostImportant, {"A", "B", "C", "D"}},
        {"most accessed", std::nullopt, Sort::mostAccessed, {"D", "B", "C", "A"}},
        {"a category, exact case", QStringLiteral("fact"), Sort::newest, {"A"}},
        {"a category no memory has", QStringLiteral("summary"), Sort::newest, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(MemoryBrowserViewModel::filtered(rows, c.category, c.sort)), c.order);
    }
}

TEST(MemoryBrowserRules, ACardsBadgeStarsAndSimilarity) {
    // Symbol and color come from categoryStyle, but the label comes from text::capitalisedWords,
    // so an unknown category still gets a readable label.
    struct Badge {
        const char *category;
        const char *symbol, *color, *label;
    };
    // The lookup is case sensitive: "fact" gets its own symbol and color, while "Fact" falls back
    // to the grey circle, though both are labelled "Fact".
    for (const Badge &b : std::vector<Badge>{{"fact", "lightbulb.fill", "systemBlue", "Fact"},
                                             {"discussion", "bubble.left.and.bubble.right.fill", "systemCyan", "Discussion"},
                                             {"Fact", "circle.fill", "textSecondary", "Fact"},
                                             {"note to self", "circle.fill", "textSecondary", "Note To Self"}}) {
        SCOPED_TRACE(b.category);
        EXPECT_EQ(categoryStyle(QString::fromLatin1(b.category)).symbol, QString::fromLatin1(b.symbol));
        EXPECT_EQ(categoryStyle(QString::fromLatin1(b.category)).colorToken, QString::fromLatin1(b.color));
        EXPECT_EQ(text::capitalisedWords(QString::fromLatin1(b.category)), QString::fromLatin1(b.label));
    }
    // Both thresholds are exclusive, so 0.7f is still a warning and 0.4f is already secondary. The
    // comparison has to stay in float: 0.4f widened to double is slightly above 0.4, so testing it
    // against a double 0.4 would give statusWarning.
    EXPECT_EQ(similarityColorToken(0.71f), QStringLiteral("statusSuccess"));
    EXPECT_EQ(similarityColorToken(0.7f), QStringLiteral("statusWarning"));
    EXPECT_EQ(similarityColorToken(0.41f), QStringLiteral("statusWarning"));
    EXPECT_EQ(similarityColorToken(0.4f), QStringLiteral("textSecondary"));
    EXPECT_EQ(similarityText(0.874f), QStringLiteral("87%"));

    // Stars and uses as the cards' model gives them.
    MemoryCardListModel model;
    // Attached before the cards are set, so the tester also watches the change signals setCards
    // sends; in Fatal mode a breach of the model contract aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<MemoryCardListModel::Card> cards;
    // The expected stars fit importance times five with halves going up: 0.5 gives 2.5 and so 3,
    // 0.9 gives 4.5 and so 5. 7.0 is held at five stars, and a value that is not a number shows 3,
    // the same as 0.5, although the sort ranks it lowest.
    for (const float importance : {0.5f, 0.9f, 0.0f, 7.0f, std::numeric_limits<float>::quiet_NaN()})
        cards.push_back({row("X", "fact", 0, importance, 0), std::nullopt});
    // The only card with a similarity, at index 5; the stars loop below stops before it.
    cards.push_back({row("HIT", "fact", 0, 0.5f, 1), 0.874f});
    model.setCards(std::move(cards));
    QList<int> stars;
    for (int i = 0; i < 5; ++i) stars << model.index(i).data(MemoryCardListModel::StarsRole).toInt();
    EXPECT_EQ(stars, (QList<int>{3, 5, 0, 5, 3}));
    // A card without a similarity must say so through its own role, so the QML can tell it from a
    // similarity of zero.
    EXPECT_FALSE(model.index(0).data(MemoryCardListModel::HasSimilarityRole).toBool());
    EXPECT_EQ(model.index(5).data(MemoryCardListModel::SimilarityTextRole).toString(), QStringLiteral("87%"));
    EXPECT_EQ(model.index(5).data(MemoryCardListModel::SimilarityColorRole).toString(), QStringLiteral("statusSuccess"));

    // Every symbol the screen draws is one the icon font has.
    for (const auto &f : MemoryBrowserViewModel::filterRows())
        EXPECT_TRUE(design::PelSymbols::contains(f.icon)) << f.icon.toStdString();
    // These names are listed by hand, so a symbol newly used on the screen has to be added here
    // too.
    for (const char *name : {"circle.fill", "pin.fill", "pin.slash.fill", "star", "star.fill", "eye", "brain.head.profile",
                             "arrow.right.circle.fill", "plus.circle.fill", "tray", "brain"})
        EXPECT_TRUE(design::PelSymbols::contains(QString::fromLatin1(name))) << name;
}

// A name the icon font lacks draws nothing, so every symbol the memory screens' QML names,
// a ternary's both sides too, must be one it has.
TEST(MemoryScreensSymbols, EveryNamedSymbolIsInTheIconFont) {
    // Takes the value after one of these property names, up to a semicolon, a closing brace or the
    // end of the line. A value continued on the next line is therefore not scanned past the break.
    const QRegularExpression line(QStringLiteral(R"re(\b(?:name|systemImage|symbol|icon)\s*:([^;}\n]*))re"));
    // Picks every quoted symbol out of that value, so a ternary such as on ? "pin.fill" : "star"
    // yields both. The quotes must enclose only lower-case letters, digits and single dots, so
    // text with capitals, spaces or hyphens is passed over.
    const QRegularExpression quoted(QStringLiteral(R"re("([a-z0-9]+(?:\.[a-z0-9]+)*)")re"));
    int named = 0;
    for (const char *file : {"AddMemorySheet", "MemoryBrowser", "MemorySettings", "MemoryMap", "KnowledgeBases"}) {
        QFile qml(QStringLiteral(":/qt/qml/Pellix/Memory/qml/%1.qml").arg(QLatin1String(file)));
        // The screens are read from the compiled-in resources, so this also fails when a QML file
        // is renamed or its module is not linked.
        ASSERT_TRUE(qml.open(QIODevice::ReadOnly)) << file;
        const QString source = QString::fromUtf8(qml.readAll());
        for (auto m = line.globalMatch(source); m.hasNext();)
            for (auto q = quoted.globalMatch(m.next().captured(1)); q.hasNext();) {
                const QString symbol = q.next().captured(1);
                ++named;
                EXPECT_TRUE(design::PelSymbols::contains(symbol)) << file << ": " << symbol.toStdString();
            }
    }
    // Without this the test would pass with nothing checked if the patterns stopped matching. It
    // counts uses, not distinct symbols.
    EXPECT_GT(named, 10) << "the screens' symbols were found";
}

// The rows read back from a real store: each row's related count as its decoded list gives it,
// however the list was written, and an unsaved insert seen while the context has changes.
TEST(MemoryBrowserRules, RowsCountTheirRelatedIdsAndSeeUnsavedMemories) {
    // Declared first so that it is destroyed last, after the context and the container that have
    // the store file open.
    QTemporaryDir dir;
    auto container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
    auto context = std::move(*container->makeContext());
    // Counting commas in the stored text would not do: "x,y" is one id but would count as two, and
    // a list holding one empty id must give 1 where an empty list gives 0.
    const std::vector<std::pair<QStringList, int>> lists{
        {{}, 0},
        {{QStringLiteral("a")}, 1},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 3},
        {{QStringLiteral("x,y")}, 1},           // a comma inside an id
        {{QStringLiteral("q\"uote"), QStringLiteral("z")}, 2},  // an escaped quote
        {{QStringLiteral("[\"]")}, 1},          // brackets and a quote inside an id
        {{QString()}, 1},                       // an empty id is still an id
    };
    // Rows are compared with lists by index below, so the read must return M0 to M6 in the order
    // they were inserted.
    for (size_t i = 0; i < lists.size(); ++i) {
        auto e = store::MemoryEntry::make();
        e->setId(QStringLiteral("M%1").arg(i));
        e->setContent(QStringLiteral("memory"));
        e->setRelatedEntryIds(lists[i].first);
        context->insert(e);
    }
    // Saving first makes the next read one of a context with no pending changes; the read after
    // the unsaved insert takes the other case.
    ASSERT_TRUE(context->save().has_value());
    auto rows = readMemoryRows(*context);
    ASSERT_EQ(rows.size(), lists.size());
    for (size_t i = 0; i < lists.size(); ++i)
        EXPECT_EQ(rows[i].relatedCount, lists[i].second) << lists[i].first.join(u'|').toStdString();

    auto unsaved = store::MemoryEntry::make();
    unsaved->setId(QStringLiteral("pending"));
    unsaved->setRelatedEntryIds({QStringLiteral("a"), QStringLiteral("b")});
    // Deliberately not saved: the second read must add this row after the saved ones, with its two
    // related ids counted.
    context->insert(unsaved);
    rows = readMemoryRows(*context);
    ASSERT_EQ(rows.size(), lists.size() + 1);
    EXPECT_EQ(rows.back().id, QStringLiteral("pending"));
    EXPECT_EQ(rows.back().relatedCount, 2);
}

TEST(MemoryBrowserRules, DatesReadRelativeToNow) {
    // The current time is passed in rather than read from the clock, so the results don't depend
    // on when the test runs.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // One day back is named in words rather than counted as "1 day ago"; three days back is
    // counted.
    EXPECT_EQ(relativeDateText(now.addDays(-1), now, english), QStringLiteral("Yesterday"));
    EXPECT_EQ(relativeDateText(now.addSecs(-5 * 60), now, english), QStringLiteral("5 minutes ago"));
    EXPECT_EQ(relativeDateText(now.addDays(-3), now, english), QStringLiteral("3 days ago"));
    // The wording follows the locale given, not the system's.
    EXPECT_EQ(relativeDateText(now.addDays(-1), now, QLocale(QLocale::French, QLocale::France)), QStringLiteral("Hier"));
}

// The browser's QML over the view model, offscreen.
void showBrowser(QQuickView &view, MemoryBrowserViewModel &browser) {
    // The design has to be on the engine before setSource, which loads the QML and resolves its
    // imports.
    design::installDesign(*view.engine());
    // Initial properties apply only when the root object is created, so they too must come before
    // setSource. The view holds a bare pointer, so the caller declares the browser before the view
    // to outlive it.
    view.setInitialProperties({{"screen", QVariant::fromValue<QObject *>(&browser)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(700, 640);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Memory/qml/MemoryBrowser.qml")));
    // A failed ASSERT returns from this helper only, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(view.status(), QQuickView::Ready) << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
    view.show();
}

TEST(MemoryBrowserScreen, AnEmptyStoreShowsTheChipsTheSearchAndTheEmptyState) {
    // Handed over by address, so it is declared before the view and outlives the QML that reads
    // it.
    design::PelTheme theme{nullptr, nullptr};
    design::PelTheme::provide(&theme);
    // Empty services give the browser no store context, and it then shows the same state as a
    // store without memories.
    MemoryBrowserViewModel browser({});
    QQuickView view;
    ASSERT_NO_FATAL_FAILURE(showBrowser(view, browser));
    const auto find = [&](const QString &name) { return test::findItem(view.rootObject(), name); };
    ASSERT_TRUE(find(QStringLiteral("memory-chip-All")));
    EXPECT_TRUE(browser.filters().front().toMap().value(QStringLiteral("selected")).toBool()) << "All";
    EXPECT_EQ(browser.filters().front().toMap().value(QStringLiteral("color")).toString(), QStringLiteral("systemPurple"));
    EXPECT_EQ(find(QStringLiteral("memory-empty-title"))->property("text").toString(), QStringLiteral("No Memories Yet"));
    EXPECT_TRUE(find(QStringLiteral("memory-empty-add"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("memory-search-go"))->isVisible()) << "no query, no button";

    // Raises the chip's signal directly, so the QML handler runs without depending on where the
    // chip is laid out.
    QMetaObject::invokeMethod(find(QStringLiteral("memory-chip-Chat")), "clicked");
    EXPECT_EQ(browser.selectedFilter(), 5);
    EXPECT_EQ(browser.filters()[5].toMap().value(QStringLiteral("color")).toString(), QStringLiteral("systemGray"));
    EXPECT_EQ(find(QStringLiteral("memory-empty-title"))->property("text").toString(), QStringLiteral("No Chat Memories"));
    // The add button belongs to the unfiltered empty state only; with a category chosen the title
    // names it and the button goes.
    EXPECT_FALSE(find(QStringLiteral("memory-empty-add"))->isVisible());
    // The button's visibility depends on the query as typed, not on a trimmed copy.
    browser.setSearchQuery(QStringLiteral("   "));
    EXPECT_TRUE(find(QStringLiteral("memory-search-go"))->isVisible()) << "a query of blanks is searched";
    // The picture is for looking at; no check depends on it.
    const QString folder = qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath());
    view.grabWindow().save(QDir(folder).filePath(QStringLiteral("memory-browser-empty.png")));
}

// A long memory (a table read back as text) stops at three lines with an ellipsis, above its
// stars and age line, light and dark.
TEST(MemoryBrowserScreen, ALongMemoryElidesAtThreeLinesAboveItsStars) {
    QTemporaryDir dir;
    auto container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
    auto context = std::move(*container->makeContext());
    auto e = store::MemoryEntry::make();
    e->setId(QStringLiteral("M1"));
    QString table = QStringLiteral("| City | Days |\n|---|---|\n");
    // Twelve rows after two header lines make fourteen lines of text, well past the three a card
    // shows.
    for (int i = 0; i < 12; ++i) table += QStringLiteral("| Rome | %1 |\n").arg(i + 1);
    e->setContent(table);
    e->setSummary(QStringLiteral("Trip plan"));
    e->setImportance(0.9f);
    context->insert(e);
    ASSERT_TRUE(context->save().has_value());

    design::PelTheme theme{nullptr, nullptr};
    design::PelTheme::provide(&theme);
    MemoryBrowserViewModel::Services services;
    services.context = context.get();
    MemoryBrowserViewModel browser(services);
    // Reads the saved memory into the browser before the QML is loaded over it.
    browser.reload();
    QQuickView view;
    ASSERT_NO_FATAL_FAILURE(showBrowser(view, browser));
    QQuickItem *content = nullptr;
    QQuickItem *meta = nullptr;
    // Cards appear only once the event loop has run, so this waits until both items exist and the
    // text has a height; measuring earlier would compare unlaid geometry.
    ASSERT_TRUE(test::runUntil([&] {
        content = test::findItem(view.rootObject(), QStringLiteral("memory-card-content"));
        meta = test::findItem(view.rootObject(), QStringLiteral("memory-card-meta"));
        return content && meta && content->height() > 0;
    }));
    // PELLIX_SHOTS_DIR is tried first, then PELLIX_DATA_ROOT, then the temporary folder. The
    // folder is created because saving an image does not create it.
    const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    QDir().mkpath(folder);
    for (const char *scheme : {"light", "dark"}) {
        theme.setColorSchemeSetting(QString::fromLatin1(scheme));
        // Gives the bindings and the layout time to take up the new scheme before anything is
        // measured or grabbed.
        test::spinFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(content->property("truncated").toBool());
        EXPECT_EQ(content->property("lineCount").toInt(), 3);
        // Each item's position is relative to its own parent, so both rectangles are mapped to the
        // scene before their edges are compared. Touching edges pass; an overlap fails.
        const QRectF text = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
        const QRectF stars = meta->mapRectToScene(QRectF(0, 0, meta->width(), meta->height()));
        EXPECT_LE(text.bottom(), stars.top()) << "the text runs into the stars line";
        view.grabWindow().save(QDir(folder).filePath(QStringLiteral("memory-browser-long-%1.png").arg(QLatin1String(scheme))));
    }
}

}  // namespace
