// Search across the kinds of records of a real store.
#include "knowledgefixture.h"

#include "knowledge/globalsearchservice.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/memoryentry.h"
#include "support/qtprinters.h"
#include "text/searchfold.h"

#include <cstring>

using namespace pellix;
using namespace pellix::knowledge;
using pellix::knowledge::test::KnowledgeFixture;
using Kind = GlobalSearchResult::Kind;

namespace {

// All times share one day and hour, so the minute alone decides the order of records. It must stay
// between 0 and 59 to form a valid time.
store::Date at(int minute) { return store::fromQDateTime(QDateTime(QDate(2026, 1, 1), QTime(10, minute), Qt::UTC)); }

// The helpers put records into the fixture's context, and most leave them unsaved until search()
// saves them all. A test that needs an unsaved record must call the service directly.
struct GlobalSearchTest : KnowledgeFixture {
    std::shared_ptr<store::ChatThread> thread(const QString &id, const QString &title, int minute = 0, bool save = true) {
        auto t = store::ChatThread::make();
        t->setId(id);
        t->setTitle(title);
        t->setCreatedAt(at(minute));
        context->insert(t);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        if (save) EXPECT_TRUE(context->save().has_value());
        return t;
    }
    // Returns the unsaved message so that a test can set further fields before search() saves it.
    // A null owner leaves it without a thread.
    std::shared_ptr<store::ChatMessage> message(const QString &id, const QString &content,
                                                const std::shared_ptr<store::ChatThread> &owner, int minute = 0) {
        auto m = store::ChatMessage::make(id, store::MessageRole::user, content, at(minute));
        if (owner) m->setThread(owner);
        context->insert(m);
        return m;
    }
    void agent(const QString &id, const QString &name, const QString &prompt) {
        auto a = store::AgentProfile::make();
        a->setId(id);
        a->setName(name);
        a->setSystemPrompt(prompt);
        context->insert(a);
    }
    // minute goes into the second of the two dates. The first is the same for every entry, so any
    // order seen among memories comes from the second.
    void memory(const QString &id, const QString &content, int minute, const QStringList &tags = {},
                std::optional<QString> summary = std::nullopt) {
        context->insert(store::MemoryEntry::make(id, content, std::vector<float>{}, std::nullopt, std::nullopt, tags, at(0),
                                                 at(minute), QStringLiteral("local"), QStringLiteral("fact"), 0.5f, false,
                                                 false, QStringList{}, summary));
    }
    std::vector<GlobalSearchResult> search(const QString &query, int limit = 20) {
        // Saving first means the query runs against stored records; a failed save is reported here
        // instead of looking like a missing hit.
        EXPECT_TRUE(context->save().has_value());
        return GlobalSearchService::search(query, *context, limit);
    }
    // The ids carry the kind as a prefix, so a memory and a chunk that are both called "abc" stay
    // distinct.
    static QStringList ids(const std::vector<GlobalSearchResult> &hits) {
        QStringList out;
        for (const auto &h : hits) out.append(h.id());
        return out;
    }
};

TEST(SearchFoldTest, CaseAndDiacriticsFoldAway) {
    EXPECT_TRUE(text::containsFolded(QStringLiteral("Café notes"), QStringLiteral("CAFE")));
    // ß folds to "ss", so folded text can be longer than the original and positions in it do not
    // carry over.
    EXPECT_TRUE(text::containsFolded(QStringLiteral("Die Straße"), QStringLiteral("strasse")));
    EXPECT_TRUE(text::containsFolded(QStringLiteral("ÅNGSTRÖM"), QStringLiteral("angstrom")));
    EXPECT_FALSE(text::containsFolded(QStringLiteral("cafe"), QStringLiteral("tea")));
    // The store's UTF-8 form folds the same as the in-memory one.
    for (const char *sample : {"Café NOTES", "Die Straße", "e\xcc\x81 x \xf0\x9f\x98\x80 ÅNGSTRÖM", "plain"}) {
        // A new string for each sample, since the function appends to what is there. The third
        // sample has an accent as a separate combining mark and a character of four UTF-8 bytes,
        // which is two units in a QString.
        std::string folded;
        text::appendFoldedUtf8(sample, qsizetype(std::strlen(sample)), folded);
        EXPECT_EQ(QString::fromStdString(folded), text::foldedForSearch(QString::fromUtf8(sample))) << sample;
    }
}

TEST_F(GlobalSearchTest, EachKindInItsOrderWithTheStoreBlindToCaseAndAccents) {
    auto cafe = thread(QStringLiteral("T1"), QStringLiteral("Café notes"), 1);
    thread(QStringLiteral("T2"), QStringLiteral("Die Straße"), 2);
    message(QStringLiteral("M1"), QStringLiteral("We met at the cafe on Monday."), cafe, 3);
    agent(QStringLiteral("A1"), QStringLiteral("Cafe Finder"), QStringLiteral("Finds places."));
    memory(QStringLiteral("abc"), QStringLiteral("Likes the café downstairs"), 4);
    addBase(QStringLiteral("KB1"));
    context->insert(store::KnowledgeChunk::make(QStringLiteral("abc"), QStringLiteral("KB1"), QStringLiteral("menu.md"),
                                                QStringLiteral("Cafe menu: tea"), 0, std::vector<float>{},
                                                QStringLiteral("local"), at(5)));
    // Two cases in one record: its base "gone" was never added, and the word is only in the source
    // name, not in the content.
    context->insert(store::KnowledgeChunk::make(QStringLiteral("def"), QStringLiteral("gone"), QStringLiteral("cafe.md"),
                                                QStringLiteral("about nothing"), 0, std::vector<float>{},
                                                QStringLiteral("local"), at(6)));
    // The spaces and the newline around the query must be trimmed, or nothing would match.
    const auto hits = search(QStringLiteral("  CAFE \n"));
    // Kinds come in a fixed order: threads, messages, agents, memories, chunks. The time counts
    // only within a kind, so chunk "def" (minute 6) precedes "abc" (minute 5), although both are
    // newer than the thread at the top.
    EXPECT_EQ(ids(hits), (QStringList{"thread-T1", "message-M1", "agent-A1", "memory-abc", "chunk-def", "chunk-abc"}));
    ASSERT_EQ(hits.size(), 6u);
    EXPECT_EQ(hits[1].threadId, "T1");
    EXPECT_EQ(hits[1].title, "Café notes");
    // A chunk whose base cannot be found is still listed, under a general name.
    EXPECT_EQ(hits[4].knowledgeBaseName, "Knowledge Base");
    EXPECT_EQ(hits[5].knowledgeBaseName, "Base KB1");
    EXPECT_EQ(hits[5].sourceName, "menu.md");
    EXPECT_EQ(ids(search(QStringLiteral("STRASSE"))), QStringList{"thread-T2"});
    // After trimming one letter is left, which is too short to search for, although many records
    // contain an a. The two letters of "Di" below are enough.
    EXPECT_TRUE(search(QStringLiteral(" a \n")).empty());
    EXPECT_EQ(ids(search(QStringLiteral("Di"))), QStringList{"thread-T2"});

    // An unsaved record is tested in memory the same way.
    thread(QStringLiteral("T3"), QStringLiteral("Crème brûlée"), 9, false);
    // Calls the service directly, because the helper would save T3 first and the in-memory path
    // would not be tested.
    EXPECT_EQ(ids(GlobalSearchService::search(QStringLiteral("creme"), *context, 20)), QStringList{"thread-T3"});
}

TEST_F(GlobalSearchTest, MessagesOffTheLiveConversationAreNeverFound) {
    auto t = thread(QStringLiteral("T1"), QStringLiteral("Chat"));
    // This message and the next three have the same text, so only their state decides: one is
    // archived on a branch, one carries compaction data, and one has no thread.
    message(QStringLiteral("live"), QStringLiteral("the needle here"), t, 1);
    message(QStringLiteral("archived"), QStringLiteral("the needle here"), t, 2)->setArchivedBranchId(QStringLiteral("B"));
    message(QStringLiteral("summary"), QStringLiteral("the needle here"), t, 3)->setCompactionJSON(QStringLiteral("{}"));
    message(QStringLiteral("orphan"), QStringLiteral("the needle here"), nullptr, 4);
    // The word with its accent lies past the 90th character: found by the store, not located.
    const QString long120 = QString(95, u'x') + QStringLiteral(" café ") + QString(19, u'y');
    message(QStringLiteral("late"), long120, t, 5);
    EXPECT_EQ(ids(search(QStringLiteral("needle"))), QStringList{"message-live"});
    const auto late = search(QStringLiteral("cafe"));
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].snippet, long120.left(80));
}

TEST_F(GlobalSearchTest, AgentsShowTheirNameOrTheirPrompt) {
    agent(QStringLiteral("A1"), QStringLiteral("Travel Planner"), QStringLiteral("You plan trips by train."));
    // The prompt contains "plan" as well, but a match in the name takes precedence. "train" is
    // only in the prompt, so there the prompt is shown.
    EXPECT_EQ(search(QStringLiteral("plan")).at(0).snippet, "Travel Planner");
    EXPECT_EQ(search(QStringLiteral("train")).at(0).snippet, "You plan trips by train.");
}

TEST_F(GlobalSearchTest, MemoriesByTextAndByTagInTimeOrder) {
    memory(QStringLiteral("m1"), QStringLiteral("one garden fact"), 1, {}, QStringLiteral("The summary"));
    memory(QStringLiteral("m2"), QStringLiteral("two garden fact"), 2);
    memory(QStringLiteral("m3"), QStringLiteral("three garden fact"), 3);
    // Matches by its tag alone. Being the newest, it must come first, so tag matches are merged
    // into the time order and not added after the text matches.
    memory(QStringLiteral("tagged"), QStringLiteral("unrelated words"), 9, {QStringLiteral("Gardening")});
    const auto all = search(QStringLiteral("garden"));
    EXPECT_EQ(ids(all), (QStringList{"memory-tagged", "memory-m3", "memory-m2", "memory-m1"}));
    // A memory that has a summary shows it in place of its content, even though the match was in
    // the content.
    EXPECT_EQ(all.back().snippet, "The summary");
    // The limit applies after merging and sorting: of four matches the two newest remain, one
    // found by tag and one by text.
    EXPECT_EQ(ids(search(QStringLiteral("garden"), 2)), (QStringList{"memory-tagged", "memory-m3"}));
}

TEST(GlobalSearchExcerptTest, WindowsFromTheOriginalText) {
    const QString mid = QString(80, u'a') + QStringLiteral("NEEDLE") + QString(114, u'b');
    struct Case {
        const char *name;
        QString text, query, expected;
    };
    const QString sharp = QString(50, QChar(0x00DF));  // ß folds to two letters; offsets stay the text's own
    // 45 letters of two units each, then x at index 90. Forty whole characters before x take 80
    // units; counting units instead would keep only 20 letters.
    const QString accents = QStringLiteral("e\u0301").repeated(45) + QStringLiteral("x");
    // The window is the match with up to 40 characters on each side, and an ellipsis appears only
    // where text was cut, so exactly 40 before the match gives none. After 50 ß and a space,
    // "needle" starts at index 51; the window starts at 11 and keeps 39 ß and the space. In the
    // last row the match is only the base letter, yet its accent is kept and the 40 following
    // characters are counted after it.
    const std::vector<Case> cases = {
        {"both marks", mid, "needle", QChar(0x2026) + QString(40, u'a') + "NEEDLE" + QString(40, u'b') + QChar(0x2026)},
        {"near the start", QString(40, u'a') + "needle" + QString(60, u'b'), "needle",
         QString(40, u'a') + "needle" + QString(40, u'b') + QChar(0x2026)},
        {"near the end", QString(60, u'a') + "needle" + QString(40, u'b'), "needle",
         QChar(0x2026) + QString(40, u'a') + "needle" + QString(40, u'b')},
        {"short", QStringLiteral("a short text with needle"), "needle", QStringLiteral("a short text with needle")},
        {"not located", QString(100, u'z'), "needle", QString(80, u'z')},
        {"after sharp s", sharp + " needle", "needle", QChar(0x2026) + sharp.right(39) + " needle"},
        {"whole characters", accents, "x", QChar(0x2026) + QStringLiteral("e\u0301").repeated(40) + "x"},
        {"inside a character", accents, "e", QStringLiteral("e\u0301") + QStringLiteral("e\u0301").repeated(40) + QChar(0x2026)},
    };
    for (const auto &c : cases) EXPECT_EQ(GlobalSearchService::excerpt(c.text, c.query), c.expected) << c.name;
}

}  // namespace
