// The widgets' snapshots read from a real store file through a container of their own, the
// shared store's opening, and what the two widget surfaces show for each state.
#include "widgetstore.h"

#include "widgetdata/widgetappgroup.h"
#include "widgetdata/widgetdataproviders.h"
#include "widgetdata/widgetsurfaces.h"

#include <QFile>

#include <sqlite3.h>

using namespace pellix;
using namespace pellix::widgetdata;
using test::at;
using Digest = WidgetDataProviders::MemoryDigestWidgetData;
using Agent = WidgetDataProviders::StandingAgentWidgetData;

namespace {

// A reader as a widget request makes one: a fresh container on the saved file.
struct Reader {
    // The container is declared before the context, so on destruction the context goes first,
    // while the container it came from is still there.
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    explicit Reader(const QString &path) {
        auto opened = store::ModelContainer::open(path);
        EXPECT_TRUE(opened.has_value());
        container = *opened;
        context = std::move(*container->makeContext());
    }
};

// Changes the file over a separate SQLite connection, behind the store classes, to bring about
// states they would not write themselves. It returns void because ASSERT_EQ leaves the function
// with a plain return, so a failed open runs no SQL.
void execRaw(const QString &path, const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char *error = nullptr;
    // The error pointer stays null on success, and a null char pointer must not be streamed, hence
    // the empty string. sqlite3_free accepts null, so the call after this needs no check.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

}  // namespace

// Each case fills a fresh store, saves it and reads it back through a separate container, then
// compares the whole snapshot. Absent and empty are different results here: an entry without a
// summary gives its content, while an empty summary is kept as an empty string.
TEST(WidgetDataProvidersTest, TheDigestIsTheNewestSummaryEntryWhole) {
    struct Case {
        const char *name;
        std::function<void(test::WidgetStore &)> fill;
        Digest expected;
    };
    // 2002 characters, the last two of them spaces: a trim would shorten the result to 2000, and a
    // length cap below 2002 would show as well.
    const QString longText = QString(2000, QLatin1Char('x')) + QStringLiteral("  ");
    const std::vector<Case> cases = {
        {"none", [](test::WidgetStore &s) { s.digest("chat memory", std::nullopt, 10, "chat"); }, {}},
        {"the latest of several wins",
         [](test::WidgetStore &s) {
             // The insertion order is 10, 30, 20, so the newest entry is neither the first nor the
             // last inserted. Picking by position in the table instead of by date would give
             // "older digest" or "middle digest".
             s.digest("old", QStringLiteral("older digest"), 10);
             s.digest("new", QStringLiteral("newest digest"), 30);
             s.digest("mid", QStringLiteral("middle digest"), 20);
         },
         {QStringLiteral("newest digest"), at(30), false}},
        {"another letter case does not match",
         [](test::WidgetStore &s) { s.digest("cased", QStringLiteral("cased digest"), 10, "Summary"); }, {}},
        {"no summary gives the content",
         [](test::WidgetStore &s) { s.digest("the content", std::nullopt, 10); },
         {QStringLiteral("the content"), at(10), false}},
        {"an empty summary stays empty",
         [](test::WidgetStore &s) { s.digest("the content", QString(), 10); }, {QString(), at(10), false}},
        {"returned whole, untrimmed",
         [&](test::WidgetStore &s) { s.digest("c", longText, 10); }, {longText, at(10), false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::WidgetStore s;
        c.fill(s);
        // The save has to come before the Reader, which opens the file by itself and knows nothing
        // of objects still pending in the writer's context.
        s.save();
        Reader reader(s.path());
        EXPECT_EQ(WidgetDataProviders::fetchMemoryDigestWidgetData(*reader.context, false), c.expected);
    }
}

// The agent is chosen first, by its last run alone, and only then is its target conversation
// looked up. A missing target, a target id that matches no thread and a thread without messages
// end alike: the name and the run time stay, and the message is absent rather than empty.
TEST(WidgetDataProvidersTest, TheAgentSnapshotIsTheLastRunAndItsConversationsNewestLiveMessage) {
    using store::MessageRole;
    struct Case {
        const char *name;
        std::function<void(test::WidgetStore &)> fill;
        Agent expected;
    };
    const std::vector<Case> cases = {
        {"no agent ever ran",
         [](test::WidgetStore &s) {
             // With no last run set an agent is no candidate, so two such agents give the same
             // default snapshot as a store without agents.
             s.agent("Never", std::nullopt);
             s.agent("Nor this", std::nullopt);
         },
         {}},
        {"no target conversation",
         [](test::WidgetStore &s) {
             s.agent("Earlier", 10);
             s.agent("Brief", 20);
         },
         {QStringLiteral("Brief"), at(20), std::nullopt, false}},
        {"the target was deleted",
         [](test::WidgetStore &s) { s.agent("Brief", 20, QStringLiteral("gone")); },
         {QStringLiteral("Brief"), at(20), std::nullopt, false}},
        {"an empty conversation",
         [](test::WidgetStore &s) {
             // The thread exists but holds no message, which separates this case from the one
             // above, where the id leads nowhere.
             s.thread(QStringLiteral("t"));
             s.agent("Brief", 20, QStringLiteral("t"));
         },
         {QStringLiteral("Brief"), at(20), std::nullopt, false}},
        {"a user message newest",
         [](test::WidgetStore &s) {
             auto t = s.thread(QStringLiteral("t"));
             // Messages are not inserted into the context on their own; appending them to a thread
             // that has been inserted is enough for them to be saved with it.
             t->appendMessage(s.message(MessageRole::assistant, "answer", 10));
             // Time decides, not role: the user's message at 11 is taken over the assistant's
             // answer at 10.
             t->appendMessage(s.message(MessageRole::user, "asked later", 11));
             s.agent("Brief", 20, QStringLiteral("t"));
         },
         {QStringLiteral("Brief"), at(20), QStringLiteral("asked later"), false}},
        {"equal times: the later in the conversation",
         [](test::WidgetStore &s) {
             auto t = s.thread(QStringLiteral("t"));
             // Both messages carry time 10, so the date cannot decide between them. The one
             // appended second, "result", must win, which needs the conversation's order as the
             // tie-break.
             t->appendMessage(s.message(MessageRole::user, "goal", 10));
             t->appendMessage(s.message(MessageRole::assistant, "result", 10));
             s.agent("Brief", 20, QStringLiteral("t"));
         },
         {QStringLiteral("Brief"), at(20), QStringLiteral("result"), false}},
        {"a later message on an archived branch is not chosen",
         [](test::WidgetStore &s) {
             auto t = s.thread(QStringLiteral("t"));
             t->appendMessage(s.message(MessageRole::assistant, "live", 10));
             // At time 50 this message would beat the live one at 10. The branch id set on it is
             // what takes it out of the choice, so the filter must apply before the newest is
             // picked.
             auto archived = s.message(MessageRole::assistant, "archived", 50);
             archived->setArchivedBranchId(QStringLiteral("b1"));
             t->appendMessage(archived);
             s.agent("Brief", 20, QStringLiteral("t"));
         },
         {QStringLiteral("Brief"), at(20), QStringLiteral("live"), false}},
        {"the most recent run wins",
         [](test::WidgetStore &s) {
             auto t = s.thread(QStringLiteral("t"));
             t->appendMessage(s.message(MessageRole::assistant, "from t", 10));
             // The later run has no target, while the earlier one has a conversation with a
             // message. The expected snapshot still names "Later" and has no message: the choice
             // does not fall back to an agent with more to show.
             s.agent("Later", 40);
             s.agent("Earlier", 20, QStringLiteral("t"));
         },
         {QStringLiteral("Later"), at(40), std::nullopt, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::WidgetStore s;
        c.fill(s);
        s.save();
        Reader reader(s.path());
        EXPECT_EQ(WidgetDataProviders::fetchStandingAgentWidgetData(*reader.context, false), c.expected);
    }
}

TEST(WidgetDataProvidersTest, LockedGivesTheLockedSnapshotWithoutFetchingAndAFailedFetchGivesNothing) {
    test::WidgetStore s;
    s.digest("secret", QStringLiteral("secret digest"), 10);
    s.agent("Brief", 20);
    s.save();
    // The reader must be opened before the tables are dropped, so that the open itself succeeds
    // and only the fetches fail.
    Reader reader(s.path());
    // From here on every fetch on the reader's context fails: its tables are gone.
    execRaw(s.path(), "DROP TABLE MemoryEntry; DROP TABLE StandingAgent;");
    // The locked answer is complete although its table is gone: only the flag is set, and neither
    // the text nor the date is given.
    EXPECT_EQ(WidgetDataProviders::fetchMemoryDigestWidgetData(*reader.context, true), (Digest{std::nullopt, std::nullopt, true}));
    EXPECT_EQ(WidgetDataProviders::fetchStandingAgentWidgetData(*reader.context, true),
              (Agent{std::nullopt, std::nullopt, std::nullopt, true}));
    // A failed fetch gives the default snapshot, the same value as an empty store, so a caller
    // cannot tell the two apart.
    EXPECT_EQ(WidgetDataProviders::fetchMemoryDigestWidgetData(*reader.context, false), Digest{});
    EXPECT_EQ(WidgetDataProviders::fetchStandingAgentWidgetData(*reader.context, false), Agent{});
}

TEST(WidgetAppGroupTest, MakeContainerOpensTheSharedFoldersStore) {
    test::WidgetStore s;
    s.digest("c", QStringLiteral("saved digest"), 10);
    s.save();
    test::FolderFileManager files(s.dir.path());
    EXPECT_EQ(WidgetAppGroup::containerDirectory(files), s.dir.path());
    const auto container = WidgetAppGroup::makeContainer(files);
    ASSERT_TRUE(container);
    // Canonical paths are compared because a temporary folder may be reached through symbolic
    // links, and two spellings of one file would then differ as plain strings.
    EXPECT_EQ(QFileInfo(container->path()).canonicalFilePath(), QFileInfo(s.path()).canonicalFilePath());
    auto context = container->makeContext();
    ASSERT_TRUE(context.has_value());
    // The outer dereference opens the result of makeContext, the inner one the unique_ptr it
    // holds.
    EXPECT_EQ(WidgetDataProviders::fetchMemoryDigestWidgetData(**context, false).summary, QStringLiteral("saved digest"));
}

// Three ways to get no container: no folder at all, a folder that cannot be created, and a folder
// that exists but holds no store. The null pointer is the same in each.
TEST(WidgetAppGroupTest, NothingWhenTheFolderIsMissingOrCannotBeMade) {
    test::FolderFileManager none(std::nullopt);
    EXPECT_EQ(WidgetAppGroup::containerDirectory(none), std::nullopt);
    EXPECT_EQ(WidgetAppGroup::makeContainer(none), nullptr);
    // A folder under a regular file cannot be made.
    test::WidgetStore s;
    QFile blocker(QDir(s.dir.path()).filePath(QStringLiteral("file")));
    // Opening for writing creates the file on disk. It has to exist, or the path below it could
    // simply be made as a new folder.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    test::FolderFileManager blocked(QDir(blocker.fileName()).filePath(QStringLiteral("shared")));
    EXPECT_EQ(WidgetAppGroup::containerDirectory(blocked), std::nullopt);
    EXPECT_EQ(WidgetAppGroup::makeContainer(blocked), nullptr);
    // A folder without a store: the widgets make none (the application's copy would be hidden).
    QTemporaryDir empty;
    test::FolderFileManager bare(empty.path());
    EXPECT_EQ(WidgetAppGroup::makeContainer(bare), nullptr);
    // Hidden entries are listed too, so a store file or any side file left behind by the attempt
    // would make this fail.
    EXPECT_TRUE(QDir(empty.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

// Unlike a missing store, which gives null, a store with too new a version gives a usable
// container at another path. The widgets then show their empty state, and the digest saved in the
// real file is not read.
TEST(WidgetAppGroupTest, AStoreOfANewerVersionGivesTheFallbackAndTheEmptySnapshot) {
    test::WidgetStore s;
    s.digest("c", QStringLiteral("saved digest"), 10);
    s.save();
    // The context is released before its container, and both before the raw change, so the test's
    // own writer no longer holds the file when the version is altered.
    s.context.reset();
    s.writer.reset();
    execRaw(s.path(), "PRAGMA user_version=99;");
    test::FolderFileManager files(s.dir.path());
    const auto container = WidgetAppGroup::makeContainer(files);
    ASSERT_TRUE(container);
    // QFileInfo gives an empty canonical path for a file that does not exist, so a fallback
    // without a file on disk passes here as well.
    EXPECT_NE(QFileInfo(container->path()).canonicalFilePath(), QFileInfo(s.path()).canonicalFilePath());
    auto context = container->makeContext();
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(WidgetDataProviders::fetchMemoryDigestWidgetData(**context, false), Digest{});
    EXPECT_EQ(WidgetDataProviders::fetchStandingAgentWidgetData(**context, false), Agent{});
}

// Maps each snapshot to its label and body without a store. The order of the checks matters: the
// lock is looked at before the data, so a locked snapshot that still carries a text must not show
// it. The flag in the body is true for a placeholder and false for real content.
TEST(WidgetSurfacesTest, TheContentTablesWithTheLockFirst) {
    using Label = PelWidgetLabel;
    using Body = PelWidgetBody;
    struct DigestCase {
        Digest data;
        Label label;
        Body body;
    };
    // The third and fourth rows differ only in empty against absent: an empty summary gives an
    // empty body that counts as content, an absent one gives the placeholder sentence.
    const std::vector<DigestCase> digests = {
        {{QStringLiteral("held back"), at(1), true},
         {"Memory Digest", "lock.fill"},
         {"Locked. Unlock Pellix to see your digest.", true}},
        {{QStringLiteral("This week"), at(1), false}, {"Memory Digest", "brain"}, {"This week", false}},
        {{QString(), at(1), false}, {"Memory Digest", "brain"}, {QString(), false}},
        {{}, {"Memory Digest", "brain"}, {QStringLiteral("No digest yet — open Pellix to generate one."), true}},
    };
    for (const auto &c : digests) {
        const PelMemoryDigestWidgetContent content(c.data);
        EXPECT_EQ(content.label(), c.label);
        EXPECT_EQ(content.body(), c.body);
    }
    struct AgentCase {
        Agent data;
        Label label;
        Body body;
    };
    // When locked, the label is the general "Standing Agent" and not the agent's name "Brief", so
    // the name is held back along with the message. Unlocked with a name but no message, the label
    // is the name while the body is the same placeholder as with no agent at all.
    const std::vector<AgentCase> agents = {
        {{QStringLiteral("Brief"), at(1), QStringLiteral("held back"), true},
         {"Standing Agent", "lock.fill"},
         {"Locked. Unlock Pellix to see the latest run.", true}},
        {{QStringLiteral("Brief"), at(1), QStringLiteral("Result"), false}, {"Brief", "clock.badge"}, {"Result", false}},
        {{QStringLiteral("Brief"), at(1), QString(), false}, {"Brief", "clock.badge"}, {QString(), false}},
        {{QStringLiteral("Brief"), at(1), std::nullopt, false},
         {"Brief", "clock.badge"},
         {"No Standing Agents configured.", true}},
        {{}, {"Standing Agent", "clock.badge"}, {"No Standing Agents configured.", true}},
    };
    for (const auto &c : agents) {
        const PelStandingAgentWidgetContent content(c.data);
        EXPECT_EQ(content.label(), c.label);
        EXPECT_EQ(content.body(), c.body);
    }
}
