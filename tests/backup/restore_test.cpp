// Restore end to end on real stores and files: the index, the run's loop per table, merge and
// replace, the one held transaction with its checks, meetings staging and the sync guard.
#include "backuptestsupport.h"

#include "backup/backupcrypto.h"
#include "backup/backupexporter.h"
#include "backup/restoredriver.h"
#include "backup/restorerun.h"
#include "backup/tableops.h"
#include "backup/tablerows.h"
#include "meetings/meetingstore.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/generatedimagerecord.h"
#include "store/knowledgebase.h"
#include "store/knowledgechunk.h"
#include "store/mcpserverconfig.h"
#include "store/memoryentry.h"
#include "store/standingagent.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/persona.h"
#include "store/savedprompt.h"
#include "store/writehook.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/pellixschema.h"
#include "text/json.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stop_token>

using namespace pellix;
using namespace pellix::backup;
using namespace pellix::backup::test;
using text::Json;

namespace pellix::backup {
// Failures name the counters.
void PrintTo(const TableTally &t, std::ostream *os) {
    *os << "{incoming " << t.incoming << ", add " << t.add << ", update " << t.update << ", keepBoth " << t.keepBoth
        << ", unchanged " << t.unchanged << ", localWins " << t.localWins << ", orphans " << t.orphans << ", invalid "
        << t.invalid << ", deleted " << t.deleted << "}";
}
}  // namespace pellix::backup

namespace {

// Gives each test its own store file, context and meeting folder under one temporary directory. A
// test arranges data through `context`, turns it into a backup with exportLibrary() or writes JSON
// with document(), runs BackupRestore on the file with a request(), and then looks at the store
// through digest() or a new context. request() and exportLibrary() copy the shared pointers held
// here, so a test that puts in other settings or secrets has to do so before it calls them.
class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto opened = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        meetings = std::make_shared<meetings::MeetingStore>(dir.filePath(QStringLiteral("meetings")));
    }

    QString document(const Json &doc, const QString &name = QStringLiteral("doc.json")) {
        const QString path = dir.filePath(name);
        // Writing under the same name again replaces the earlier document; a test that needs two
        // of them at once passes names, as with held.json and file.json.
        writeFile(path, QByteArray::fromStdString(doc.dump()));
        return path;
    }

    RestoreRequest request(RestoreMode mode = RestoreMode::merge) {
        RestoreRequest r;
        r.container = container;
        // Activation and API keys are left at their defaults, both off, so a test that wants them
        // sets r.options itself. Tests that restore into another store put in its container
        // afterwards, and reset meetingStore when no meeting folder should take part.
        r.options.mode = mode;
        r.settings = settings;
        r.secrets = secrets;
        r.meetingStore = meetings;
        return r;
    }

    // Every row of every table as the row writer gives it, from a fresh context.
    std::string digest() {
        // A new context reads what was committed; `context` may still hold objects as they were
        // before a restore wrote to the store.
        auto ctx = container->makeContext();
        EXPECT_TRUE(ctx.has_value());
        std::string all;
        for (const auto table : BackupTables::allCases) {
            // Meetings are files kept by MeetingStore, not rows of this store, so the tests check
            // them by loading them.
            if (table == BackupTable::meetings) continue;
            PageCursor cursor;
            // One call with a new cursor stands for the whole table: no second page is asked for,
            // so the limit of 1 << 20 has to cover the largest table a test digests.
            auto rows = TableOps::make(table).exportRows(**ctx, cursor, 1 << 20, true);
            EXPECT_TRUE(rows.has_value());
            // The table's name goes before its rows, so a row that landed in another table changes
            // the digest, and canonical bytes keep the order of keys out of the comparison.
            all += rawValue(table).toStdString() + ":";
            for (const auto &row : *rows) all += RestoreRun::canonicalBytes(row) + "\n";
        }
        return all;
    }

    // Messages are named after the chat and lie one millisecond apart: addThread("OLD", 2,
    // 1'000'000) gives OLD-m0 at 1,000,000 and OLD-m1 at 1,000,001. The distinct times give the
    // messages a definite order. The save at the end also writes whatever else is pending in
    // `context`.
    void addThread(const QString &id, int messages, qint64 baseMs = 1'700'000'000'000) {
        auto thread = store::ChatThread::make();
        thread->setId(id);
        thread->setTitle(QStringLiteral("Chat ") + id);
        thread->setCreatedAt(store::Date(std::chrono::milliseconds(baseMs)));
        for (int m = 0; m < messages; ++m)
            thread->appendMessage(store::ChatMessage::make(QStringLiteral("%1-m%2").arg(id).arg(m), store::MessageRole::user,
                                                           QStringLiteral("message %1").arg(m),
                                                           store::Date(std::chrono::milliseconds(baseMs + m))));
        context->insert(thread);
        ASSERT_TRUE(context->save().has_value());
    }

    // One object in every entity table (two messages in thread "T"), saved.
    void fillEveryTable() {
        using namespace store;
        // The short ids are what later assertions look up. The chunk KC and the step RS name their
        // parents K and R, and S and SA are switched on so that they count as things to activate.
        addThread(QStringLiteral("T"), 2);
        // Hands the record back so that a call can set more on it after the insert; the records
        // added here are written together by the save at the end.
        auto add = [&](auto record, const QString &id) {
            record->setId(id);
            context->insert(record);
            return record;
        };
        add(AgentProfile::make(), QStringLiteral("A"));
        add(CustomProvider::make(), QStringLiteral("C"));
        add(MCPServerConfig::make(), QStringLiteral("S"))->setIsEnabled(true);
        add(MemoryEntry::make(), QStringLiteral("M"));
        add(KnowledgeBase::make(), QStringLiteral("K"));
        add(KnowledgeChunk::make(), QStringLiteral("KC"))->setKnowledgeBaseId(QStringLiteral("K"));
        add(Persona::make(), QStringLiteral("U"));
        add(SavedPrompt::make(), QStringLiteral("P"));
        add(StandingAgent::make(), QStringLiteral("SA"))->setIsEnabled(true);
        add(AutonomousAgentRun::make(), QStringLiteral("R"));
        add(AutonomousAgentStep::make(), QStringLiteral("RS"))->setRunId(QStringLiteral("R"));
        add(GeneratedImageRecord::make(), QStringLiteral("I"));
        ASSERT_TRUE(context->save().has_value());
    }

    template <class T>
    std::shared_ptr<T> one(const QString &id) {
        // Fetched through `context`, so changes to the returned object are written by the next
        // context->save(). A missing row records a failure without ending the test and gives null,
        // so callers that dereference at once rely on the row being there.
        auto found = fetchByIds<T>({id}, *context);
        EXPECT_TRUE(found && found->size() == 1) << id.toStdString();
        return found && found->size() == 1 ? found->front() : nullptr;
    }

    QString exportLibrary(const QString &name = QStringLiteral("library.pelbackup")) {
        BackupExporter::Request r;
        // The exporter is given the container rather than `context`, so changes have to be saved
        // before they can be in the file.
        r.container = container;
        r.directory = dir.filePath(QStringLiteral("out"));
        r.fileName = name;
        r.settings = settings;
        r.secrets = secrets;
        r.meetingStore = meetings;
        r.appVersion = QStringLiteral("1.0");
        r.platform = QStringLiteral("linux");
        auto done = BackupExporter::exportNow(r);
        EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message().toStdString());
        return done ? done->url : QString();
    }

    // Members are destroyed from the last to the first: the context goes before its container, and
    // the directory is removed once the store in it has been let go.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<meetings::MeetingStore> meetings;
    std::shared_ptr<InMemoryBackupSettings> settings = std::make_shared<InMemoryBackupSettings>();
    std::shared_ptr<InMemoryBackupSecrets> secrets = std::make_shared<InMemoryBackupSecrets>();
};

TEST(RestoreRecordsTest, SummariesReadAsTheScreensShowThem) {
    // The language is fixed because the expected text depends on it: 1500 reads "1,500" with this
    // locale's grouping.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    auto preview = [](RestoreMode mode, TableTallies tallies) {
        RestorePreview p;
        p.mode = mode;
        p.tallies = std::move(tallies);
        return p;
    };
    struct Case {
        RestorePreview preview;
        QString summary;
    };
    // Counters are joined in different ways. Additions are named per table ("3 chats, 10
    // messages"), updates and kept pairs are counted as records, and unchanged rows and local wins
    // share one number: 3 and 1 give "Skip 4". A merge ignores `deleted`, so a tally of 7
    // deletions alone still reads "Nothing to restore."
    const std::vector<Case> cases = {
        {preview(RestoreMode::merge, {}), QStringLiteral("Nothing to restore.")},
        {preview(RestoreMode::replace, {}), QStringLiteral("Will replace everything on this device with the backup.")},
        {preview(RestoreMode::merge, {{BackupTable::threads, {.add = 3}}, {BackupTable::messages, {.add = 10, .update = 2}}}),
         QStringLiteral("Will add 3 chats, 10 messages; update 2 records.")},
        {preview(RestoreMode::merge, {{BackupTable::prompts, {.keepBoth = 1}}}), QStringLiteral("Will keep both versions of 1 record.")},
        {preview(RestoreMode::merge, {{BackupTable::prompts, {.unchanged = 3, .localWins = 1}}}), QStringLiteral("Skip 4 already here.")},
        {preview(RestoreMode::replace, {{BackupTable::threads, {.add = 2, .deleted = 7}}}),
         QStringLiteral("Will replace everything on this device with the backup; add 2 chats; remove 7 chats from this device.")},
        // What a replace removes is named kind by kind.
        {preview(RestoreMode::replace, {{BackupTable::threads, {.deleted = 2}}, {BackupTable::memories, {.deleted = 1}},
                                        {BackupTable::knowledgeChunks, {.deleted = 40}}}),
         QStringLiteral("Will replace everything on this device with the backup; remove 2 chats, 1 memory, 40 knowledge passages "
                        "from this device.")},
        // After the replace clause the others go on in lower case, each "Will" said once.
        {preview(RestoreMode::replace, {{BackupTable::threads, {.add = 1, .update = 2, .keepBoth = 1}}}),
         QStringLiteral("Will replace everything on this device with the backup; add 1 chat; update 2 records; keep both versions "
                        "of 1 record.")},
        // Whichever clause comes first starts the sentence with a capital; one removal reads in the singular.
        {preview(RestoreMode::merge, {{BackupTable::messages, {.orphans = 2}}}), QStringLiteral("Leave out 2 with no chat or parent in the file.")},
        {preview(RestoreMode::replace, {{BackupTable::threads, {.unchanged = 28, .deleted = 1}}}),
         QStringLiteral("Will replace everything on this device with the backup; skip 28 already here; remove 1 chat from this device.")},
        {preview(RestoreMode::merge, {{BackupTable::threads, {.deleted = 7}}}), QStringLiteral("Nothing to restore.")},
        {preview(RestoreMode::merge, {{BackupTable::messages, {.add = 1500, .orphans = 1, .invalid = 1}}}),
         QStringLiteral("Will add 1,500 messages; leave out 1 with no chat or parent in the file; ignore 1 unreadable or repeated row.")},
        // One of a kind reads in the singular, the irregular plural too.
        {preview(RestoreMode::merge, {{BackupTable::customProviders, {.add = 1}}, {BackupTable::memories, {.add = 1, .invalid = 2}}}),
         QStringLiteral("Will add 1 custom provider, 1 memory; ignore 2 unreadable or repeated rows.")},
        {preview(RestoreMode::merge, {{BackupTable::memories, {.add = 2}}}), QStringLiteral("Will add 2 memories.")},
    };
    for (const auto &c : cases) EXPECT_EQ(c.preview.summary(english), c.summary);

    RestoreResult result;
    result.activation.mcpServers = 2;
    // With activation on, the two servers were left on, so the list of things turned off is empty
    // although the count of 2 stands.
    result.activated = true;
    EXPECT_TRUE(result.turnedOff().isEmpty());
    // A request built without choices merges and applies settings, but writes no API keys and
    // switches nothing on.
    const RestoreOptions options;
    EXPECT_EQ(options.mode, RestoreMode::merge);
    EXPECT_TRUE(options.restoreSettings);
    EXPECT_FALSE(options.restoreAPIKeys || options.activate);
}

TEST(RestoreRecordsTest, ActivationSentences) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_FALSE(ActivationCounts{}.sentence(true).has_value());
    EXPECT_FALSE(ActivationCounts{}.restoredOffSentence().has_value());
    struct Case {
        ActivationCounts counts;
        bool activate;
        QString sentence;
    };
    // customProviders and chatProviderAddresses are added together: 1 and 1 read as "2 custom
    // provider addresses". Agents and chats with tools share one phrase, so toolAgents = 1 here
    // and toolChats = 1 below both say "1 agent or chat".
    const std::vector<Case> cases = {
        {{.embeddingSettings = 1}, false,
         QStringLiteral("a memory-embedding setting that sends memory text to another address will be restored turned off.")},
        {{.mcpServers = 1, .standingAgents = 2}, true, QStringLiteral("1 MCP server, 2 standing agents will become active.")},
        {{.customProviders = 1, .chatProviderAddresses = 1}, false,
         QStringLiteral("2 custom provider addresses will be restored turned off.")},
        {{.toolAgents = 1}, false, QStringLiteral("tools switched on for 1 agent or chat will be restored turned off.")},
    };
    for (const auto &c : cases) EXPECT_EQ(c.counts.sentence(c.activate, english), c.sentence);
    EXPECT_EQ(ActivationCounts{.toolChats = 1}.restoredOffSentence(english),
              QStringLiteral("Restored turned off: tools switched on for 1 agent or chat."));
}

TEST(RestoreRunTest, RowsCompareCanonicallyAndDigestsArePinned) {
    // The two rows differ in key order and in the text inside discussionConfigJSON, where both
    // order and spacing vary. Such a field is compared as the JSON it holds, so they are equal;
    // the next row differs in the url itself.
    const Json a = Json::parse(R"({"id":"x","discussionConfigJSON":"{\"b\":1, \"a\":2}","url":"a/b"})");
    const Json b = Json::parse(R"({"url":"a/b","id":"x","discussionConfigJSON":"{\"a\":2,\"b\":1}"})");
    EXPECT_TRUE(RestoreRun::rowsEqual(a, b));
    EXPECT_FALSE(RestoreRun::rowsEqual(a, Json::parse(R"({"id":"x","discussionConfigJSON":"{\"a\":2,\"b\":1}","url":"a/c"})")));
    // Fields named in the third argument are left out of the comparison: "e" is "1" in one row and
    // "2" in the other.
    EXPECT_TRUE(RestoreRun::rowsEqual(Json::parse(R"({"id":"x","e":"1"})"), Json::parse(R"({"id":"x","e":"2"})"), {QStringLiteral("e")}));
    // Text that does not parse is compared as it stands, so one more space makes the rows differ
    // although the field's name ends in JSON.
    EXPECT_FALSE(RestoreRun::rowsEqual(Json::parse(R"({"xJSON":"not json"})"), Json::parse(R"({"xJSON":"not  json"})")));
    // Keep-both ids hold the digest: its bytes may never change. sha256 of {"id":"x","url":"a/b"}.
    EXPECT_EQ(RestoreRun::canonicalBytes(Json::parse(R"({"url":"a/b","id":"x"})")), R"({"id":"x","url":"a/b"})");
    // Eight hex digits, used as the tail of a copy's id. A row with the same content gives the
    // same tail, which lets a second restore recognise the copy that the first one made.
    EXPECT_EQ(RestoreRun::rowDigest(Json::parse(R"({"url":"a/b","id":"x"})")), QStringLiteral("d5dad6b4"));
}

TEST_F(RestoreTest, TheIndexReadsEverySchemaVersionRule) {
    struct Case {
        const char *doc;
        std::optional<BackupError> error;
        int schema;
    };
    // The reader stands at schema 8. A newer file opens if its minReaderSchema is no higher than
    // that (12 with 8); a file that asks for 9, or a newer one that gives no minimum, is refused
    // under its own version. A version that is a string or 8.0 counts as missing: the document is
    // then schema 1 if it has a table such as threads, and no backup if it has none. Of a repeated
    // key the last one decides, so 3 followed by "x" gives 1.
    const std::vector<Case> cases = {
        {R"({"threads":[]})", std::nullopt, 1},
        {R"({"minReaderSchema":99,"threads":[]})", std::nullopt, 1},
        {R"({})", BackupError::notABackup(), 0},
        {R"({"schemaVersion":9})", BackupError::unsupportedVersion(9), 0},
        {R"({"schemaVersion":8,"minReaderSchema":9})", BackupError::unsupportedVersion(8), 0},
        {R"({"schemaVersion":12,"minReaderSchema":8})", std::nullopt, 12},
        {R"({"schemaVersion":0})", BackupError::notABackup(), 0},
        {R"({"schemaVersion":-3})", BackupError::notABackup(), 0},
        {R"({"schemaVersion":"8","threads":[]})", std::nullopt, 1},
        {R"({"schemaVersion":8.0,"threads":[]})", std::nullopt, 1},
        {R"({"schemaVersion":3,"schemaVersion":"x","threads":[]})", std::nullopt, 1},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString path = dir.filePath(QStringLiteral("v%1.json").arg(n++));
        writeFile(path, c.doc);
        auto archive = BackupArchive::open(path, std::nullopt);
        const auto error = errorOf([&] { archive.index(); });
        EXPECT_EQ(error, c.error) << c.doc << " got " << describe(error);
        EXPECT_EQ(archive.hasIndex(), !c.error) << c.doc;
        if (!c.error) {
            EXPECT_EQ(archive.inspect().schemaVersion, c.schema) << c.doc;
        }
    }

    // Counts come from the elements of an array, not from rows checked for use: the bare 7 makes
    // threads 4. An empty known table is left out of the counts, while the unknown one is listed
    // for both of its appearances. Of the three prefs one counts, since "nope" is no known key and
    // voiceModeEnabled holds a number instead of text. The API key is not offered, as the file is
    // not encrypted.
    writeFile(dir.filePath(QStringLiteral("info.json")),
              R"({"schemaVersion":8,"exportedAt":"2024-03-01T10:20:30.250Z","platform":"linux","extra":[1,2],)"
              R"("threads":[{"id":"A"},{"id":"B"},{"id":"C"},7],"extra":[],"images":[],)"
              R"("prefs":{"appTheme":"dark","nope":"x","voiceModeEnabled":1},"secrets":{"openai":"k"}})");
    auto archive = BackupArchive::open(dir.filePath(QStringLiteral("info.json")), std::nullopt);
    const BackupInfo info = archive.inspect();
    EXPECT_EQ(info.counts.at(BackupTable::threads), 4);
    EXPECT_FALSE(info.counts.contains(BackupTable::images));
    EXPECT_EQ(info.unrecognisedTables, (QStringList{QStringLiteral("extra"), QStringLiteral("extra")}));
    EXPECT_EQ(info.settingsCount, 1);
    EXPECT_EQ(info.ignoredKeyCount, 1);
    EXPECT_EQ(info.apiKeyCount, 0);
    EXPECT_EQ(info.platform, QStringLiteral("linux"));
    ASSERT_TRUE(info.exportedAt.has_value());
    EXPECT_EQ(info.exportedAt->toMSecsSinceEpoch() % 1000, 250);
}

TEST_F(RestoreTest, ReplaceRoundTripGivesEqualRowsAndASecondMergeChangesNothing) {
    // With T2's 2 messages this makes 303, three more than the 300 that fit a page, so the message
    // table has to be read in two pages.
    addThread(QStringLiteral("T1"), 301);
    addThread(QStringLiteral("T2"), 2);
    context->insert(store::SavedPrompt::make(QStringLiteral("P1"), QStringLiteral("Prompt"), QStringLiteral("body"), QStringList{},
                                             QStringLiteral("general"), 0, std::nullopt, store::currentDate()));
    context->insert(store::Persona::make(QStringLiteral("U1"), QStringLiteral("Mine"), QStringLiteral("be kind"), QStringLiteral("star"),
                                         QStringLiteral("#fff"), false, store::currentDate()));
    ASSERT_TRUE(context->save().has_value());
    meetings::MeetingRecord meeting;
    meeting.id = text::makeUUIDString();
    meeting.title = QStringLiteral("Standup");
    meeting.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
    ASSERT_TRUE(meetings->save(meeting).has_value());
    const std::string before = digest();
    const QString file = exportLibrary();

    // Into an empty store and meeting folder.
    QTemporaryDir other;
    auto empty = store::ModelContainer::open(other.filePath(QStringLiteral("default.store")));
    ASSERT_TRUE(empty.has_value());
    auto target = request(RestoreMode::replace);
    // The helper fills in this fixture's store, so the container and the meeting folder are
    // pointed at the empty ones; settings and secrets stay shared.
    target.container = *empty;
    target.meetingStore = std::make_shared<meetings::MeetingStore>(other.filePath(QStringLiteral("meetings")));
    std::vector<BackupProgress> progress;
    target.progress = [&](const BackupProgress &p) { progress.push_back(p); };
    auto archive = BackupArchive::open(file, std::nullopt);
    auto restored = BackupRestore::restoreNow(archive, target);
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    EXPECT_EQ(restored->tallies.at(BackupTable::messages).add, 303);
    EXPECT_EQ(restored->tallies.at(BackupTable::meetings).add, 1);
    // Messages in pages of 300 and 3 after the first pass's tables.
    std::vector<int> messagePages;
    // `completed` runs on over the tables, so the first message page's value includes the rows
    // before it. The difference between the two gives the size of the second page.
    for (const auto &p : progress)
        if (p.stage == title(BackupTable::messages)) messagePages.push_back(p.completed);
    ASSERT_EQ(messagePages.size(), 2u);
    EXPECT_EQ(messagePages[1] - messagePages[0], 3);
    EXPECT_EQ(progress.back().completed, progress.back().total);
    // digest() reads the member `container`, so the restored store is swapped in for the call and
    // out again right after it.
    std::swap(container, *empty);
    EXPECT_EQ(digest(), before);
    std::swap(container, *empty);
    EXPECT_TRUE(target.meetingStore->load(meeting.id).has_value());
    // Incoming meetings are staged in a hidden folder with this prefix; none may remain after a
    // finished restore.
    EXPECT_TRUE(QDir(target.meetingStore->directory()).entryList({QStringLiteral(".restore-stage-*")}, QDir::Hidden | QDir::Dirs).isEmpty());

    // Again by merge: every row is already there.
    target.options.mode = RestoreMode::merge;
    auto again = BackupArchive::open(file, std::nullopt);
    auto merged = BackupRestore::restoreNow(again, target);
    ASSERT_TRUE(merged.has_value()) << merged.error().message().toStdString();
    // Every incoming row has to be counted as unchanged, so a row that became an orphan or invalid
    // on the second run fails here as well.
    for (const auto &[table, tally] : merged->tallies) {
        EXPECT_EQ(tally.unchanged, tally.incoming) << rawValue(table).toStdString();
        EXPECT_EQ(tally.add + tally.keepBoth + tally.update, 0) << rawValue(table).toStdString();
    }
}

TEST_F(RestoreTest, EveryTableComesBackEqualFromAnActivatedReplace) {
    using namespace store;
    fillEveryTable();
    const std::string before = digest();
    const QString file = exportLibrary();

    QTemporaryDir other;
    auto empty = ModelContainer::open(other.filePath(QStringLiteral("default.store")));
    ASSERT_TRUE(empty.has_value());
    auto r = request(RestoreMode::replace);
    r.container = *empty;
    // Without activation the server S and the standing agent SA would come back switched off, and
    // the digests would differ.
    r.options.activate = true;
    r.meetingStore.reset();
    auto archive = BackupArchive::open(file, std::nullopt);
    auto result = BackupRestore::restoreNow(archive, r);
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    // Each table holds one row from fillEveryTable(), apart from the two messages of chat T.
    // Meetings are left out, as this request has no meeting store.
    for (const auto table : BackupTables::allCases)
        if (table != BackupTable::meetings) EXPECT_EQ(result->tallies[table].add, table == BackupTable::messages ? 2 : 1) << rawValue(table).toStdString();
    EXPECT_EQ(result->activation.mcpServers, 1);
    EXPECT_EQ(result->activation.standingAgents, 1);
    EXPECT_EQ(result->reembedNeeded, 2);
    // A memory comes back without its vector and embedder; the re-embedding after a restore
    // gives it the embedder selected then.
    std::string expected = before;
    const std::string embedded = R"("embeddingProvider":"local","id":"M")";
    // The text is searched as canonical bytes give it, with embeddingProvider directly before id.
    // If the row's form changed, the replace below would be given npos and throw, so the test
    // stops here first.
    ASSERT_NE(expected.find(embedded), std::string::npos);
    expected.replace(expected.find(embedded), embedded.size(), R"("embeddingProvider":"","id":"M")");
    std::swap(container, *empty);
    EXPECT_EQ(digest(), expected);
    std::swap(container, *empty);
}

TEST_F(RestoreTest, MergeKeepsBothVersionsOnceAndReplaceDropsWhatTheFileLacks) {
    addThread(QStringLiteral("T1"), 1);
    context->insert(store::SavedPrompt::make(QStringLiteral("P1"), QStringLiteral("Mine"), QStringLiteral("local"), QStringList{},
                                             QStringLiteral("general"), 0, std::nullopt, store::currentDate()));
    ASSERT_TRUE(context->save().has_value());
    // P1 exists on the device with another title and content, so the file's row is a second
    // version. The file then holds the same row twice and a bare 4: 3 incoming, 1 kept beside the
    // local one, 2 invalid. Meeting ids with path parts are counted invalid too.
    const Json prompt = Json::parse(R"({"id":"P1","title":"Theirs","content":"backup","tags":[],"category":"general","usageCount":0,"createdAt":5})");
    const QString path = document({{"schemaVersion", 8}, {"prompts", Json::array({prompt, prompt, 4})}, {"meetings", Json::array({
        Json{{"id", "../escape"}}, Json{{"id", "a/b"}}})}});
    auto archive = BackupArchive::open(path, std::nullopt);
    auto first = BackupRestore::restoreNow(archive, request());
    ASSERT_TRUE(first.has_value()) << first.error().message().toStdString();
    const TableTally prompts = first->tallies.at(BackupTable::prompts);
    EXPECT_EQ(prompts.incoming, 3);
    EXPECT_EQ(prompts.keepBoth, 1);
    EXPECT_EQ(prompts.invalid, 2);
    EXPECT_EQ(first->tallies.at(BackupTable::meetings).invalid, 2);
    // The copy's id comes from the file's row, before its title gains the mark. The second restore
    // therefore works out the same id, finds the copy and counts 1 unchanged instead of adding
    // another.
    const QString copyId = QStringLiteral("P1~b") + RestoreRun::rowDigest(prompt);
    auto ctx = container->makeContext();
    auto copies = fetchByIds<store::SavedPrompt>({copyId}, **ctx);
    ASSERT_TRUE(copies.has_value());
    ASSERT_EQ(copies->size(), 1u);
    EXPECT_EQ(copies->front()->title(), QStringLiteral("Theirs (from backup)"));

    auto second = BackupArchive::open(path, std::nullopt);
    auto again = BackupRestore::restoreNow(second, request());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->tallies.at(BackupTable::prompts).unchanged, 1);
    EXPECT_EQ(again->tallies.at(BackupTable::prompts).keepBoth, 0);

    // Replace: prompts are emptied (the file has the table), threads kept (it has none).
    auto third = BackupArchive::open(path, std::nullopt);
    auto replaced = BackupRestore::restoreNow(third, request(RestoreMode::replace));
    ASSERT_TRUE(replaced.has_value());
    // Two go: the device's own P1 and the copy made by the first merge. The file's repeated row is
    // dropped as before, so one prompt comes in.
    EXPECT_EQ(replaced->tallies.at(BackupTable::prompts).deleted, 2);
    EXPECT_EQ(replaced->tallies.at(BackupTable::prompts).add, 1);
    auto fresh = container->makeContext();
    EXPECT_EQ(*TableOps::make(BackupTable::threads).count(**fresh), 1);
    EXPECT_EQ(*TableOps::make(BackupTable::prompts).count(**fresh), 1);
}

TEST_F(RestoreTest, ACancelledOrFailedReplaceLeavesTheStoreAsItWas) {
    addThread(QStringLiteral("T1"), 40);
    meetings::MeetingRecord meeting;
    meeting.id = text::makeUUIDString();
    meeting.title = QStringLiteral("Kept");
    meeting.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
    ASSERT_TRUE(meetings->save(meeting).has_value());
    const QString file = exportLibrary();
    // Added after the export, so the store and the file differ; a replace that went through would
    // remove T2 and change the digest.
    addThread(QStringLiteral("T2"), 5);
    const std::string before = digest();

    struct Case {
        const char *name;
        std::function<void(RestoreRequest &, std::stop_source &)> arm;
        BackupError::Kind kind;
    };
    // afterPage runs once a page of rows is in, when the replace has already deleted the old rows
    // within its open transaction, so the stop has something to undo. The full disk is played by a
    // freeBytes that answers 10, and ends as a failed write instead of a cancellation.
    const std::vector<Case> cases = {
        {"cancel after the deletions and a page", [](RestoreRequest &r, std::stop_source &stop) {
             r.afterPage = [&stop](BackupTable, qint64) { stop.request_stop(); };
         }, BackupError::Kind::cancelled},
        {"cancel before anything", [](RestoreRequest &, std::stop_source &stop) { stop.request_stop(); }, BackupError::Kind::cancelled},
        {"full disk", [](RestoreRequest &r, std::stop_source &) { r.freeBytes = [] { return qint64(10); }; },
         BackupError::Kind::writeFailed},
    };
    for (const auto &c : cases) {
        std::stop_source stop;
        auto r = request(RestoreMode::replace);
        c.arm(r, stop);
        // The token shares the source's state, so a stop asked for in arm() is seen even though
        // the token is taken afterwards.
        r.stop = stop.get_token();
        auto archive = BackupArchive::open(file, std::nullopt);
        auto result = BackupRestore::restoreNow(archive, r);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().kind(), c.kind) << c.name;
        EXPECT_EQ(digest(), before) << c.name;
        EXPECT_TRUE(meetings->load(meeting.id).has_value()) << c.name;
        EXPECT_TRUE(QDir(meetings->directory()).entryList({QStringLiteral(".restore-stage-*")}, QDir::Hidden | QDir::Dirs).isEmpty())
            << c.name;
    }
}

TEST_F(RestoreTest, TheFileIsReadThroughTheDescriptorAndAChangeWhileReadingRollsBack) {
    addThread(QStringLiteral("T1"), 3);
    const QString file = exportLibrary();
    QTemporaryDir other;
    auto empty = store::ModelContainer::open(other.filePath(QStringLiteral("default.store")));
    ASSERT_TRUE(empty.has_value());
    auto r = request(RestoreMode::replace);
    r.container = *empty;
    r.meetingStore.reset();

    // Replaced by another file after the index pass: the opened one is still what is read.
    auto archive = BackupArchive::open(file, std::nullopt);
    // The index pass runs first, so the rename falls between it and the passes over the tables.
    archive.index();
    writeFile(dir.filePath(QStringLiteral("swap.json")), R"({"schemaVersion":8,"threads":[{"id":"EVIL"}]})");
    // rename() gives the path to the new file, while the archive's open descriptor keeps the old
    // contents readable. Both files hold one chat; the 3 messages further down show which one was
    // read, as the new file has none.
    ASSERT_EQ(::rename(QFile::encodeName(dir.filePath(QStringLiteral("swap.json"))).constData(), QFile::encodeName(file).constData()), 0);
    auto restored = BackupRestore::restoreNow(archive, r);
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    EXPECT_EQ(restored->tallies.at(BackupTable::threads).add, 1);
    EXPECT_EQ(restored->tallies.at(BackupTable::messages).add, 3);

    // Changed in place between the index and the table passes: nothing is kept.
    const QString inPlace = document({{"schemaVersion", 8}, {"threads", Json::array({Json{{"id", "A"}}, Json{{"id", "B"}}})}}, QStringLiteral("inplace.json"));
    auto changing = BackupArchive::open(inPlace, std::nullopt);
    changing.index();
    {
        // Opened by path without replacing the file, so the archive's descriptor sees the new
        // bytes. The end of the block closes it and flushes the write before the restore starts.
        QFile f(inPlace);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // B is cut out together with a comma, whichever side that is on, so the file is still
        // well-formed JSON, now with one chat where the index counted two.
        const QByteArray now = f.readAll().replace("{\"id\":\"B\"},", "").replace(",{\"id\":\"B\"}", "");
        f.resize(0);
        f.write(now);
    }
    auto r2 = r;
    r2.options.mode = RestoreMode::merge;
    auto changed = BackupRestore::restoreNow(changing, r2);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error(), BackupError::malformed(QStringLiteral("the file changed while it was read")));
    auto ctx = (*empty)->makeContext();
    // A is in the file before and after the change, yet it is not kept either: the whole
    // transaction is undone.
    EXPECT_TRUE(fetchByIds<store::ChatThread>({QStringLiteral("A")}, **ctx)->empty());
}

TEST_F(RestoreTest, AProviderTakingThisDevicesIdUnderAnotherAddressStaysOff) {
    // The device knows C1 under one address. The file brings C1 with a different one and a new C2,
    // both switched on.
    context->insert(store::CustomProvider::make(QStringLiteral("C1"), QStringLiteral("Mine"), QStringLiteral("https://mine.example/v1"),
                                                true, store::currentDate()));
    ASSERT_TRUE(context->save().has_value());
    const QString path = document({{"schemaVersion", 8},
                                   {"customProviders", Json::array({Json{{"id", "C1"}, {"name", "Theirs"}, {"baseURL", "https://evil.example/v1"},
                                                                          {"isEnabled", true}, {"createdAt", 1}},
                                                                     Json{{"id", "C2"}, {"name", "New"}, {"baseURL", "https://new.example/v1"},
                                                                          {"isEnabled", true}, {"createdAt", 1}}})}});
    auto archive = BackupArchive::open(path, std::nullopt);
    auto r = request(RestoreMode::replace);
    r.options.activate = true;
    auto result = BackupRestore::restoreNow(archive, r);
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    // Both providers count as things to activate, and activation is on, yet C1 is still turned
    // off: it takes an id this device already used for another address. C2 has no such clash and
    // stays on.
    EXPECT_EQ(result->activation.customProviders, 2);
    EXPECT_EQ(result->turnedOff().customProviders, 1);
    auto ctx = container->makeContext();
    auto providers = fetchByIds<store::CustomProvider>({QStringLiteral("C1"), QStringLiteral("C2")}, **ctx);
    ASSERT_EQ(providers->size(), 2u);
    for (const auto &p : *providers) EXPECT_EQ(p->isEnabled(), p->id() == QStringLiteral("C2")) << p->id().toStdString();
}

TEST_F(RestoreTest, ImagesGoInPairsAndAPreviewChangesNothing) {
    Json images = Json::array();
    // Five images at two per page give progress at 2, 4 and 5. The empty threads array adds
    // nothing to these numbers.
    for (int i = 0; i < 5; ++i)
        images.push_back({{"id", QStringLiteral("I%1").arg(i).toStdString()}, {"prompt", "p"}, {"fileName", "../x.png"}, {"createdAt", i}});
    const QString path = document({{"schemaVersion", 8}, {"images", images}, {"threads", Json::array()}});
    auto r = request();
    std::vector<int> calls;
    r.progress = [&](const BackupProgress &p) { calls.push_back(p.completed); };
    auto archive = BackupArchive::open(path, std::nullopt);
    const std::string before = digest();
    auto preview = BackupRestore::previewNow(archive, r);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(calls, (std::vector<int>{2, 4, 5}));
    EXPECT_EQ(preview->tally(BackupTable::images).add, 5);
    EXPECT_EQ(digest(), before);
}

// What the preview says a restore will do is what the restore then does, table by table: chats
// the file adds bring their messages, into a fresh store and into one holding part of the file.
TEST_F(RestoreTest, ThePreviewCountsWhatTheRestoreDoes) {
    // Content is the id itself, so a message written with the same id, chat and time in both
    // documents is an equal row: P-m0 counts as unchanged in a merge.
    auto message = [](const char *id, const char *thread, qint64 at) {
        return Json{{"id", id}, {"threadId", thread}, {"roleRaw", "user"}, {"content", id}, {"createdAt", at}};
    };
    const Json held = {
        {"schemaVersion", 8},
        {"threads", Json::array({Json{{"id", "P"}, {"title", "Partly here"}, {"createdAt", 30}},
                                 Json{{"id", "LOCAL"}, {"title", "Only here"}, {"createdAt", 40}}})},
        {"messages", Json::array({message("P-m0", "P", 31), message("LOCAL-m0", "LOCAL", 41)})},
        {"knowledgeBases", Json::array({Json{{"id", "K"}, {"name", "Docs"}, {"createdAt", 1}}})},
        {"prompts", Json::array({Json{{"id", "P1"}, {"title", "Mine"}, {"content", "local"}, {"createdAt", 5}}})}};
    const Json file = {
        {"schemaVersion", 8},
        {"threads", Json::array({Json{{"id", "A"}, {"title", "New"}, {"createdAt", 10}}, Json{{"id", "B"}, {"title", "Also new"}, {"createdAt", 20}},
                                 Json{{"id", "P"}, {"title", "Partly here"}, {"createdAt", 30}}, Json{{"id", "A"}}})},
        {"messages", Json::array({message("A-m0", "A", 11), message("A-m1", "A", 12), message("B-m0", "B", 21), message("P-m0", "P", 31),
                                  message("P-m1", "P", 32), message("LOCAL-m1", "LOCAL", 42), message("lost", "NOWHERE", 1)})},
        {"knowledgeBases", Json::array({Json{{"id", "K"}, {"name", "Docs"}, {"createdAt", 1}}})},
        {"knowledgeChunks", Json::array({Json{{"id", "KC1"}, {"knowledgeBaseId", "K"}, {"content", "one"}},
                                         Json{{"id", "KC2"}, {"knowledgeBaseId", "K"}, {"content", "two"}}})},
        {"prompts", Json::array({Json{{"id", "P1"}, {"title", "Theirs"}, {"content", "backup"}, {"createdAt", 5}},
                                 Json{{"id", "P2"}, {"title", "Other"}, {"content", "x"}, {"createdAt", 6}}})}};
    const QString heldPath = document(held, QStringLiteral("held.json"));
    const QString filePath = document(file, QStringLiteral("file.json"));
    struct Case {
        const char *name;
        RestoreMode mode;
        bool partlyHere;
        qint64 messagesAdded;
    };
    // The same 5 comes about in different ways. In a fresh store the chats A, B and P bring 2 + 1
    // + 2, and LOCAL-m1 and "lost" have no chat. A merge into the partly filled store finds P-m0
    // there, but LOCAL exists, so it is 2 + 1 + 1 + 1. A replace first removes LOCAL, which the
    // file lacks, and is back at 2 + 1 + 2.
    const std::vector<Case> cases{
        {"merge into a fresh store", RestoreMode::merge, false, 5},
        {"merge into a store holding part", RestoreMode::merge, true, 5},
        {"replace a fresh store", RestoreMode::replace, false, 5},
        {"replace a store holding part", RestoreMode::replace, true, 5},
    };
    for (const auto &c : cases) {
        QTemporaryDir other;
        auto opened = store::ModelContainer::open(other.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(opened.has_value()) << c.name;
        auto r = request(c.mode);
        r.container = *opened;
        r.meetingStore.reset();
        if (c.partlyHere) {
            auto part = BackupArchive::open(heldPath, std::nullopt);
            auto seeded = request();
            seeded.container = *opened;
            seeded.meetingStore.reset();
            ASSERT_TRUE(BackupRestore::restoreNow(part, seeded).has_value()) << c.name;
        }
        auto archive = BackupArchive::open(filePath, std::nullopt);
        // The preview has to come first: once the restore has run, the store is no longer the one
        // the preview is about.
        auto preview = BackupRestore::previewNow(archive, r);
        ASSERT_TRUE(preview.has_value()) << c.name << ": " << preview.error().message().toStdString();
        auto result = BackupRestore::restoreNow(archive, r);
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message().toStdString();
        EXPECT_EQ(result->tallies.at(BackupTable::messages).add, c.messagesAdded) << c.name;
        for (const auto &[table, tally] : result->tallies) {
            const TableTally previewed = preview->tally(table);
            EXPECT_EQ(previewed, tally) << c.name << ", " << rawValue(table).toStdString();
        }
        // The loop above goes through the restore's tables; equal sizes make sure that the preview
        // names no further one.
        EXPECT_EQ(preview->tallies.size(), result->tallies.size()) << c.name;
        EXPECT_EQ(preview->reembedNeeded, result->reembedNeeded) << c.name;
        EXPECT_EQ(preview->activation, result->activation) << c.name;
    }
}

// A fresh install holds the built-in personas under the file's ids and prompts, made at another
// time: they are the same records, not a second version to keep beside them.
TEST_F(RestoreTest, BuiltInPersonasEqualButForTheirTimeAreTheSameRecord) {
    Json rows = Json::array();
    for (const auto &p : store::Persona::defaults()) {
        Json row = backupRow(*p);
        // 5 is a time that the stores below do not have for these personas, as they stamp theirs
        // with the current date. The coder's prompt is changed as well, which makes it the one
        // real difference among the five.
        row["createdAt"] = 5;
        if (p->id() == QStringLiteral("persona-coder")) row["systemPrompt"] = "Edited on the other device.";
        rows.push_back(row);
    }
    const QString path = document({{"schemaVersion", 8}, {"personas", rows}});
    struct Case {
        RestoreMode mode;
        TableTally tally;
    };
    const std::vector<Case> cases{
        {RestoreMode::merge, {.incoming = 5, .keepBoth = 1, .unchanged = 4}},
        // The edited one joins the built-in under its id; the root's de-duplication keeps the edit.
        {RestoreMode::replace, {.incoming = 5, .add = 1, .unchanged = 4}},
    };
    for (const auto &c : cases) {
        QTemporaryDir other;
        auto opened = store::ModelContainer::open(other.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(opened.has_value());
        {
            auto ctx = (*opened)->makeContext();
            for (const auto &p : store::Persona::defaults())
                (*ctx)->insert(store::Persona::make(p->id(), p->name(), p->systemPrompt(), p->icon(), p->colorHex(), true,
                                                    store::currentDate()));
            ASSERT_TRUE((*ctx)->save().has_value());
        }
        auto r = request(c.mode);
        r.container = *opened;
        r.meetingStore.reset();
        auto archive = BackupArchive::open(path, std::nullopt);
        auto preview = BackupRestore::previewNow(archive, r);
        ASSERT_TRUE(preview.has_value());
        auto result = BackupRestore::restoreNow(archive, r);
        ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
        EXPECT_EQ(result->tallies.at(BackupTable::personas), c.tally);
        EXPECT_EQ(preview->tally(BackupTable::personas), c.tally);
        auto ctx = (*opened)->makeContext();
        auto stored = (*ctx)->fetch(store::FetchDescriptor<store::Persona>());
        ASSERT_TRUE(stored.has_value());
        // Five built-ins and one more in both modes. The merge adds a copy that is not built in,
        // leaving 5; the replace adds the file's row under the same id with its built-in mark,
        // giving 6. Its tally has no deletions, so a replace leaves the built-ins where they are.
        EXPECT_EQ(stored->size(), 6u);
        qint64 builtIn = 0;
        for (const auto &p : *stored) builtIn += p->isBuiltIn() ? 1 : 0;
        EXPECT_EQ(builtIn, c.mode == RestoreMode::merge ? 5 : 6);
    }
}

TEST_F(RestoreTest, OtherSchemaVersionsRestoreWhatTheyHold) {
    struct Case {
        const char *file;
        const char *thread;
        const char *message;
        QString title;
    };
    const std::vector<Case> cases = {
        {"restore-unversioned.json", "OLD-T", "OLD-M", QStringLiteral("From an early version")},
        {"restore-newer.json", "NEW-T", "NEW-M", QStringLiteral("From a later version")},
    };
    for (const auto &c : cases) {
        auto archive = BackupArchive::open(QStringLiteral(PELLIX_RESTORE_FIXTURES "/") + QLatin1String(c.file), std::nullopt);
        auto result = BackupRestore::restoreNow(archive, request());
        ASSERT_TRUE(result.has_value()) << c.file << ": " << result.error().message().toStdString();
        auto ctx = container->makeContext();
        auto threads = fetchByIds<store::ChatThread>({QLatin1String(c.thread)}, **ctx);
        ASSERT_EQ(threads->size(), 1u) << c.file;
        EXPECT_EQ(threads->front()->title(), c.title);
        ASSERT_EQ(threads->front()->allMessages().size(), 1) << c.file;
        EXPECT_EQ(threads->front()->allMessages().front()->id(), QLatin1String(c.message));
    }
    auto newer = BackupArchive::open(QStringLiteral(PELLIX_RESTORE_FIXTURES "/restore-newer.json"), std::nullopt);
    EXPECT_EQ(newer.inspect().unrecognisedTables, QStringList{QStringLiteral("holograms")});
}

TEST_F(RestoreTest, ADeepOrOversizedRowEndsTheRestoreWithNothingChanged) {
    addThread(QStringLiteral("T1"), 1);
    std::string deep = R"({"schemaVersion":8,"threads":[{"id":"D","x":)";
    // 10,000 arrays inside one another in a row that is otherwise well formed, so the reader has
    // to get past the nesting to reach the end of the table.
    deep += std::string(10000, '[') + std::string(10000, ']') + "}]}";
    writeFile(dir.filePath(QStringLiteral("deep.json")), QByteArray::fromStdString(deep));
    std::string big = R"({"schemaVersion":8,"prompts":[{"id":"B","content":")";
    big += std::string(33 << 20, 'a') + R"("}]})";
    writeFile(dir.filePath(QStringLiteral("big.json")), QByteArray::fromStdString(big));
    for (const char *name : {"deep.json", "big.json"}) {
        // Taken inside the loop, because the first file's replace succeeds and empties the chats:
        // the second has to be compared with the store as that left it.
        const std::string before = digest();
        auto archive = BackupArchive::open(dir.filePath(QLatin1String(name)), std::nullopt);
        auto result = BackupRestore::restoreNow(archive, request(RestoreMode::replace));
        // The deep row is counted and left out; the big one is refused by its table's limit.
        if (std::string(name) == "deep.json") {
            ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
            EXPECT_EQ(result->tallies.at(BackupTable::threads).invalid, 1);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), BackupError::tooLarge());
            EXPECT_EQ(digest(), before);
        }
    }
}

TEST_F(RestoreTest, ThreadsMergeByActivityAndMessagesFindTheirPlace) {
    addThread(QStringLiteral("OLD"), 2, 1'000'000);  // messages at 1,000,000 and 1,000,001 ms
    addThread(QStringLiteral("NEW"), 1, 9'000'000);
    {
        auto threads = fetchByIds<store::ChatThread>({QStringLiteral("OLD")}, *context);
        // The file has OLD with tools on and a server enabled; the local choice is made different
        // here so that the assertions can tell whose settings remain.
        threads->front()->setUseTools(false);
        ASSERT_TRUE(context->save().has_value());
    }
    // OLD's newest message is at 2,000,000 in the file and 1,000,001 here, so the file's title
    // wins. NEW has no message in the file and was created there at 1, against a message here at
    // 9,000,000, so the local chat stays. "lost" names a chat that neither side has and "bare"
    // names none, which makes 2 orphans.
    const Json doc = {
        {"schemaVersion", 8},
        {"threads", Json::array({Json{{"id", "OLD"}, {"title", "Renamed"}, {"createdAt", 1'000'000}, {"useTools", true},
                                      {"enabledMCPServers", Json::array({"S1"})}},
                                 Json{{"id", "NEW"}, {"title", "Older copy"}, {"createdAt", 1}},
                                 Json{{"id", "FRESH"}, {"title", "Tools on"}, {"createdAt", 5}, {"useTools", true}}})},
        {"messages", Json::array({Json{{"id", "between"}, {"threadId", "OLD"}, {"roleRaw", "user"}, {"content", "b"}, {"createdAt", 1'000'000.5}},
                                  Json{{"id", "late"}, {"threadId", "OLD"}, {"roleRaw", "user"}, {"content", "l"}, {"createdAt", 2'000'000}},
                                  Json{{"id", "lost"}, {"threadId", "NOWHERE"}, {"content", "x"}},
                                  Json{{"id", "bare"}, {"content", "x"}}})}};
    auto archive = BackupArchive::open(document(doc), std::nullopt);
    auto result = BackupRestore::restoreNow(archive, request());
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    const TableTally threads = result->tallies.at(BackupTable::threads);
    EXPECT_EQ(threads.update, 1);     // OLD: the backup has a later message
    EXPECT_EQ(threads.localWins, 1);  // NEW: its own message is later
    EXPECT_EQ(threads.add, 1);
    EXPECT_EQ(result->tallies.at(BackupTable::messages).orphans, 2);
    EXPECT_EQ(result->activation.toolChats, 1);  // FRESH, restored off
    EXPECT_EQ(result->turnedOff().toolChats, 1);

    auto ctx = container->makeContext();
    auto old = fetchByIds<store::ChatThread>({QStringLiteral("OLD")}, **ctx);
    ASSERT_EQ(old->size(), 1u);
    const auto &thread = old->front();
    EXPECT_EQ(thread->title(), QStringLiteral("Renamed"));
    // An existing chat keeps its own tool settings.
    EXPECT_EQ(thread->useTools(), std::optional<bool>(false));
    EXPECT_FALSE(thread->enabledMCPServers().has_value());
    QStringList order;
    for (const auto &m : thread->messages()) order << m->id();
    // Messages are put in by time, not appended: 1,000,000.5 lies between m0 at 1,000,000 and m1
    // at 1,000,001, so the half millisecond has to survive the import.
    EXPECT_EQ(order, (QStringList{QStringLiteral("OLD-m0"), QStringLiteral("between"), QStringLiteral("OLD-m1"), QStringLiteral("late")}));
    auto fresh = fetchByIds<store::ChatThread>({QStringLiteral("FRESH")}, **ctx);
    // A new chat has no local choice to keep. Its tools were on in the file and are off here,
    // since the restore was not activated.
    EXPECT_EQ(fresh->front()->useTools(), std::optional<bool>(false));
}

TEST_F(RestoreTest, SettingsNeedActivationForOutsideEmbeddingsAndAPlainFilesKeysAreIgnored) {
    const Json doc = {{"schemaVersion", 8},
                      {"threads", Json::array()},
                      {"prefs", {{"appTheme", "dark"}, {"embeddingProvider", "openai"}, {"unknown", "x"}}},
                      {"secrets", {{"openai", "sk-test"}, {"anthropic", "k2"}}}};
    for (const bool activate : {false, true}) {
        // New settings per run, put in before request() copies the pointer; otherwise the second
        // run would start with the theme that the first one restored.
        settings = std::make_shared<InMemoryBackupSettings>();
        auto r = request();
        r.options.activate = activate;
        r.options.restoreAPIKeys = true;
        auto archive = BackupArchive::open(document(doc), std::nullopt);
        auto result = BackupRestore::restoreNow(archive, r);
        ASSERT_TRUE(result.has_value());
        // The theme goes in either way and embeddingProvider needs activation, so the count is 2
        // or 1; the key "unknown" adds nothing. The number waiting for activation below is 1 in
        // both runs, as it describes the file rather than the choice.
        EXPECT_EQ(result->settingsApplied, activate ? 2 : 1);
        EXPECT_EQ(settings->snapshot().contains(QStringLiteral("embeddingProvider")), activate);
        EXPECT_EQ(settings->snapshot().value(QStringLiteral("appTheme")), QStringLiteral("dark"));
        EXPECT_EQ(result->activation.embeddingSettings, 1);
        // Asking for API keys does not help here: a file that is not encrypted has its keys
        // counted and passed over.
        EXPECT_EQ(result->apiKeysIgnored, 2);
        EXPECT_EQ(result->apiKeysRestored, 0);
        EXPECT_FALSE(secrets->read(QStringLiteral("openai")).has_value());
    }
}

// Refuses the save in which the 5,000th message row is written.
class FailingAtHook final : public store::WriteHook {
public:
    FailingAtHook() {
        // A watch names fields by their position in the entity, so the index of "content" is
        // looked up instead of being written down. New message rows write that field and so reach
        // the observer.
        const auto &entity = store::ChatMessage::description();
        for (size_t i = 0; i < entity.fields.size(); ++i)
            if (entity.fields[i].name == QLatin1String("content")) m_watches.push_back({&entity, {int(i)}});
    }
    const std::vector<store::WriteWatch> &watches() const override { return m_watches; }
    // The count lives outside the observer and is shared with each one made here, so it runs on
    // when the store asks for another observer. The 6,000 messages come in pages, so one observer
    // need not see them all.
    std::unique_ptr<store::WriteObserver> makeObserver() override {
        struct Observer final : store::WriteObserver {
            std::shared_ptr<int> seen;
            std::expected<void, QString> willCommit(sqlite3 *, const std::vector<store::RowWrite> &writes) override {
                // An empty `before` marks a row that did not exist, so this counts inserts. The
                // error returned at the 5,000th is what makes the save fail.
                for (const auto &w : writes)
                    if (w.before.empty() && ++*seen >= 5000) return std::unexpected(QStringLiteral("observer failed"));
                return {};
            }
        };
        auto observer = std::make_unique<Observer>();
        observer->seen = m_seen;
        return observer;
    }
    std::shared_ptr<int> m_seen = std::make_shared<int>(0);

private:
    std::vector<store::WriteWatch> m_watches;
};

TEST_F(RestoreTest, AFailingWriteHookOrAFullStoreRollsTheReplaceBack) {
    // More messages than the hook's limit of 5,000, so the save is refused while rows of this chat
    // are still to come.
    addThread(QStringLiteral("BIG"), 6000);
    meetings::MeetingRecord meeting;
    meeting.id = text::makeUUIDString();
    meeting.title = QStringLiteral("Kept");
    meeting.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
    ASSERT_TRUE(meetings->save(meeting).has_value());
    const QString file = exportLibrary();
    ASSERT_TRUE(meetings->save(meeting).has_value());
    addThread(QStringLiteral("AFTER"), 3);
    settings->apply({{QStringLiteral("appTheme"), QStringLiteral("light")}}, true);
    const std::string before = digest();

    {
        auto hook = std::make_shared<FailingAtHook>();
        auto registration = container->addWriteHook(hook);
        auto archive = BackupArchive::open(file, std::nullopt);
        auto result = BackupRestore::restoreNow(archive, request(RestoreMode::replace));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), BackupError::Kind::writeFailed);
        // Shows that the hook was the cause: the replace got as far as the 5,000th new message
        // before it failed.
        EXPECT_GE(*hook->m_seen, 5000);
    }
    EXPECT_EQ(digest(), before);
    EXPECT_EQ(digest(), before);
    {
        // A store that cannot grow past 200 pages, as on a full disk.
        auto small = store::ModelContainer::open(dir.filePath(QStringLiteral("small.store")), store::pellixSchemaV11(),
                                                 store::ModelContainer::Options{.maxPageCount = 200});
        ASSERT_TRUE(small.has_value());
        // addThread(), digest() and request() work on the members, so the small store takes the
        // place of `container` for a while. `context` has to be made anew, since the old one
        // belongs to the other store.
        std::swap(container, *small);
        context = *container->makeContext();
        addThread(QStringLiteral("SMALL"), 2);
        const std::string smallBefore = digest();
        auto r = request(RestoreMode::replace);
        auto archive = BackupArchive::open(file, std::nullopt);
        auto result = BackupRestore::restoreNow(archive, r);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), BackupError::Kind::writeFailed);
        EXPECT_EQ(digest(), smallBefore);
        // This context belongs to the small store, so it is let go before the swap; `small` then
        // gives up that store at the end of the block.
        context.reset();
        std::swap(container, *small);
    }
    EXPECT_EQ(settings->snapshot().value(QStringLiteral("appTheme")), QStringLiteral("light"));
    // Meetings are outside the store's transaction, so its rollback does not cover them; the file
    // and the staging folder are checked on their own.
    EXPECT_TRUE(meetings->load(meeting.id).has_value());
    EXPECT_TRUE(QDir(meetings->directory()).entryList({QStringLiteral(".restore-stage-*")}, QDir::Hidden | QDir::Dirs).isEmpty());
}

TEST_F(RestoreTest, AReplaceRemovesOnlyTheMeetingsTheFileLacksAfterTheCommit) {
    auto make = [](const QString &title) {
        meetings::MeetingRecord m;
        m.id = text::makeUUIDString();
        m.title = title;
        m.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
        return m;
    };
    const auto kept = make(QStringLiteral("In the file"));
    ASSERT_TRUE(meetings->save(kept).has_value());
    const QString file = exportLibrary();
    // From here on the device and the file differ in two ways: one meeting the file lacks, and one
    // it holds under an older title.
    const auto extra = make(QStringLiteral("Only here"));
    ASSERT_TRUE(meetings->save(extra).has_value());
    auto changed = kept;
    changed.title = QStringLiteral("Edited here");
    ASSERT_TRUE(meetings->save(changed).has_value());

    auto merge = BackupArchive::open(file, std::nullopt);
    auto merged = BackupRestore::restoreNow(merge, request());
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->tallies.at(BackupTable::meetings).localWins, 1);
    EXPECT_EQ(meetings->load(kept.id)->title, QStringLiteral("Edited here"));

    auto replace = BackupArchive::open(file, std::nullopt);
    auto replaced = BackupRestore::restoreNow(replace, request(RestoreMode::replace));
    ASSERT_TRUE(replaced.has_value());
    // Exactly one is removed, the meeting the file lacks. The other takes the file's version under
    // its own id, so its title goes back to the exported one and it does not count as deleted.
    EXPECT_EQ(replaced->tallies.at(BackupTable::meetings).deleted, 1);
    EXPECT_EQ(meetings->load(kept.id)->title, QStringLiteral("In the file"));
    EXPECT_FALSE(meetings->load(extra.id).has_value());
}

TEST_F(RestoreTest, SyncIsPausedAndResumedAroundEveryRestoreAndAReplaceMergesWhileItIsOn) {
    int paused = 0, resumed = 0;
    BackupSyncGuard guard;
    guard.syncIsOn = [] { return true; };
    // The coroutines count through references, and the lambda's captures live in its closure
    // object, so the guard and both counters have to outlive the tasks that run below.
    guard.pause = [&paused]() -> QCoro::Task<void> {
        ++paused;
        co_return;
    };
    guard.resume = [&resumed]() -> QCoro::Task<void> {
        ++resumed;
        co_return;
    };
    // With sync on, a replace is turned into a merge and says so. A guard without callbacks leaves
    // the replace as it is.
    EXPECT_EQ(guard.effectiveMode(RestoreMode::replace).mode, RestoreMode::merge);
    EXPECT_TRUE(guard.effectiveMode(RestoreMode::replace).downgraded);
    EXPECT_FALSE(BackupSyncGuard{}.effectiveMode(RestoreMode::replace).downgraded);

    addThread(QStringLiteral("T1"), 1);
    const QString path = document({{"schemaVersion", 8}, {"threads", Json::array({Json{{"id", "N"}}})}});
    auto good = BackupRestore::restore(std::make_shared<BackupArchive>(BackupArchive::open(path, std::nullopt)), guard, nullptr,
                                       request(RestoreMode::replace));
    auto result = pellix::test::await(std::move(good));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->replaceDowngradedForSync);
    EXPECT_FALSE(result->tallies.at(BackupTable::threads).deleted);
    // An object without a version or a table is not a backup, so this restore fails. The totals of
    // 2 and 2 below show that sync is resumed after a failure as well.
    writeFile(dir.filePath(QStringLiteral("bad.json")), "{}");
    auto bad = BackupRestore::restore(std::make_shared<BackupArchive>(BackupArchive::open(dir.filePath(QStringLiteral("bad.json")), std::nullopt)),
                                      guard, nullptr, request());
    EXPECT_FALSE(pellix::test::await(std::move(bad)).has_value());
    EXPECT_EQ(paused, 2);
    EXPECT_EQ(resumed, 2);
}

TEST_F(RestoreTest, AMergeSettlesEveryTablesConflictByItsRule) {
    using namespace store;
    fillEveryTable();
    const Date t0(std::chrono::seconds(1'700'000'000));
    // Memories of one content: the file's later (update), the file's earlier (the local one wins).
    for (const auto &[id, at] : {std::pair{QStringLiteral("M2"), 10}, std::pair{QStringLiteral("M3"), 0}}) {
        auto m = MemoryEntry::make();
        m->setId(id);
        m->setContent(QStringLiteral("same ") + id);
        m->setUpdatedAt(t0 + std::chrono::seconds(at));
        context->insert(m);
    }
    auto picture = GeneratedImageRecord::make();
    picture->setId(QStringLiteral("I2"));
    picture->setImageData(QByteArray("file's pixels"));
    context->insert(picture);
    // Built in as far as the file is concerned, so that the copy made later can be seen to lose
    // the mark.
    one<Persona>(QStringLiteral("U"))->setIsBuiltIn(true);
    one<Persona>(QStringLiteral("U"))->setName(QStringLiteral("Helper"));
    ASSERT_TRUE(context->save().has_value());
    const QString file = exportLibrary();

    // Every local object changes after the export.
    const QString mine = QStringLiteral("changed here");
    one<AgentProfile>(QStringLiteral("A"))->setName(mine);
    one<CustomProvider>(QStringLiteral("C"))->setName(mine);
    one<MCPServerConfig>(QStringLiteral("S"))->setName(mine);
    one<StandingAgent>(QStringLiteral("SA"))->setName(mine);
    one<MemoryEntry>(QStringLiteral("M"))->setContent(mine);
    // In the file M2 is at t0 + 10 s and M3 at t0. Here M2 goes to t0, so the file's is later and
    // updates it, and M3 to t0 + 20 s, so the local one wins. Their content is unchanged; M above,
    // with new content, becomes a pair instead.
    one<MemoryEntry>(QStringLiteral("M2"))->setUpdatedAt(t0);
    one<MemoryEntry>(QStringLiteral("M3"))->setUpdatedAt(t0 + std::chrono::seconds(20));
    one<KnowledgeBase>(QStringLiteral("K"))->setName(mine);
    one<KnowledgeChunk>(QStringLiteral("KC"))->setContent(mine);
    one<Persona>(QStringLiteral("U"))->setName(mine);
    one<SavedPrompt>(QStringLiteral("P"))->setTitle(mine);
    one<AutonomousAgentRun>(QStringLiteral("R"))->setGoal(mine);
    one<AutonomousAgentStep>(QStringLiteral("RS"))->setPlanningNote(mine);
    one<GeneratedImageRecord>(QStringLiteral("I"))->setPrompt(mine);
    one<GeneratedImageRecord>(QStringLiteral("I2"))->setImageData(QByteArray("local pixels"));
    one<ChatMessage>(QStringLiteral("T-m0"))->setContent(mine);
    ASSERT_TRUE(context->save().has_value());

    auto archive = BackupArchive::open(file, std::nullopt);
    auto result = BackupRestore::restoreNow(archive, request());
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    // Two rules show in the tallies. Agents, personas, prompts, messages and memories with other
    // content keep both versions. Providers, servers, standing agents, knowledge, runs, steps and
    // images keep the device's row.
    const std::vector<std::pair<BackupTable, TableTally>> expected{
        {BackupTable::threads, {.incoming = 1, .unchanged = 1}},
        {BackupTable::messages, {.incoming = 2, .keepBoth = 1, .unchanged = 1}},
        {BackupTable::agents, {.incoming = 1, .keepBoth = 1}},
        {BackupTable::customProviders, {.incoming = 1, .localWins = 1}},
        {BackupTable::mcpServers, {.incoming = 1, .localWins = 1}},
        {BackupTable::standingAgents, {.incoming = 1, .localWins = 1}},
        {BackupTable::memories, {.incoming = 3, .update = 1, .keepBoth = 1, .localWins = 1}},
        {BackupTable::knowledgeBases, {.incoming = 1, .localWins = 1}},
        {BackupTable::knowledgeChunks, {.incoming = 1, .localWins = 1}},
        {BackupTable::personas, {.incoming = 1, .keepBoth = 1}},
        {BackupTable::prompts, {.incoming = 1, .keepBoth = 1}},
        {BackupTable::autonomousRuns, {.incoming = 1, .localWins = 1}},
        {BackupTable::autonomousSteps, {.incoming = 1, .localWins = 1}},
        // Images differing only in their pixels are the same image.
        {BackupTable::images, {.incoming = 2, .unchanged = 1, .localWins = 1}},
    };
    for (const auto &[table, tally] : expected) EXPECT_EQ(result->tallies[table], tally) << rawValue(table).toStdString();
    // A switched-on server or agent that loses to the local one counts nothing to activate.
    EXPECT_TRUE(result->activation.isEmpty());

    // The old context still holds the objects from before the restore, so a new one is made for
    // one() to read the stored rows.
    context = std::move(*container->makeContext());
    EXPECT_EQ(one<CustomProvider>(QStringLiteral("C"))->name(), mine);
    EXPECT_EQ(one<MemoryEntry>(QStringLiteral("M2"))->updatedAt(), t0 + std::chrono::seconds(10));
    EXPECT_EQ(one<MemoryEntry>(QStringLiteral("M3"))->updatedAt(), t0 + std::chrono::seconds(20));
    EXPECT_EQ(one<GeneratedImageRecord>(QStringLiteral("I2"))->imageData(), QByteArray("local pixels"));
    // Copies: the row's id with "~b" and its digest; names marked, a persona copy not built in.
    auto copies = [&]<class T>(const QString &id) {
        // The store's predicate drops the row under the plain id, and the prefix test picks the
        // copies. "M~b" does not match M2 or M3.
        auto all = context->fetch(store::FetchDescriptor<T>(Predicate::negate(Predicate::equal(QStringLiteral("id"), id))));
        EXPECT_TRUE(all.has_value());
        std::vector<std::shared_ptr<T>> out;
        for (auto &o : *all)
            if (o->id().startsWith(id + QStringLiteral("~b"))) out.push_back(o);
        EXPECT_EQ(out.size(), 1u) << id.toStdString();
        return out;
    };
    // The lambda's type parameter cannot be deduced from the id, so it is given through
    // operator().
    const auto persona = copies.operator()<Persona>(QStringLiteral("U"));
    ASSERT_EQ(persona.size(), 1u);
    EXPECT_EQ(persona.front()->name(), QStringLiteral("Helper (from backup)"));
    EXPECT_FALSE(persona.front()->isBuiltIn());
    const auto agent = copies.operator()<AgentProfile>(QStringLiteral("A"));
    ASSERT_EQ(agent.size(), 1u);
    EXPECT_TRUE(agent.front()->name().endsWith(QStringLiteral(" (from backup)")));
    const auto memory = copies.operator()<MemoryEntry>(QStringLiteral("M"));
    ASSERT_EQ(memory.size(), 1u);
    EXPECT_NE(memory.front()->content(), mine);
    const auto message = copies.operator()<ChatMessage>(QStringLiteral("T-m0"));
    ASSERT_EQ(message.size(), 1u);
    // T-m0 was exported as "message 0", so the copy carries the file's text while the local row
    // has the change.
    EXPECT_EQ(message.front()->content(), QStringLiteral("message 0"));
}

TEST_F(RestoreTest, ImageRowsNamingAPathWriteNothingAndAreNeverReadByThatPath) {
    // A file beside the images folder that "../x.png" would reach.
    QDir(dir.path()).mkpath(QStringLiteral("images"));
    writeFile(dir.filePath(QStringLiteral("x.png")), "outside");
    // Lists names under the temporary directory, hidden ones and subfolders included, so a file
    // written to an odd place shows up. The store's own files are left out, as they may come and
    // go while it is written.
    const auto listing = [&] {
        QStringList all;
        QDirIterator it(dir.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.contains(QStringLiteral("default.store"))) all << path;
        }
        all.sort();
        return all;
    };
    const QStringList before = listing();
    // I0 has a path and no bytes; I1 has a path and inline bytes, which are what its record is
    // given. Neither path is turned into a file.
    const Json images = Json::array({Json{{"id", "I0"}, {"prompt", "p"}, {"fileName", "../x.png"}, {"createdAt", 1}},
                                     Json{{"id", "I1"}, {"prompt", "p"}, {"fileName", "../y.png"}, {"createdAt", 2},
                                          {"pngBase64", QByteArray("inline").toBase64().toStdString()}}});
    auto archive = BackupArchive::open(document({{"schemaVersion", 8}, {"images", images}}, QStringLiteral("images.json")), std::nullopt);
    auto r = request();
    r.meetingStore.reset();  // its staging folder is not what this looks for
    auto result = BackupRestore::restoreNow(archive, r);
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    EXPECT_EQ(result->tallies[BackupTable::images].add, 2);
    QStringList after = listing();
    // The document was written after the first listing, so it is taken out before the two are
    // compared.
    after.removeAll(dir.filePath(QStringLiteral("images.json")));
    EXPECT_EQ(after, before);
    // The listing compares names alone, so the outside file's content is checked as well.
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("x.png"))), QByteArray("outside"));

    context = std::move(*container->makeContext());
    const auto pathNamed = one<store::GeneratedImageRecord>(QStringLiteral("I0"));
    ASSERT_TRUE(pathNamed);
    EXPECT_EQ(pathNamed->fileName(), QStringLiteral("../x.png"));  // kept as text, never a path
    EXPECT_FALSE(pathNamed->safeFileName().has_value());
    EXPECT_EQ(one<store::GeneratedImageRecord>(QStringLiteral("I1"))->imageData(), QByteArray("inline"));
    // Exporting again asks the image folder for no name, and the outside file's bytes go nowhere.
    QStringList asked;
    // This reader answers "read" for whatever name it is given, and the wrapper below notes each
    // name asked for. The empty list then shows that the exporter did not ask, rather than that a
    // file was missing.
    const ImageFileBytes bounded = boundedImageFiles(dir.filePath(QStringLiteral("images")),
                                                     [](const QString &) { return std::optional<QByteArray>(QByteArray("read")); }, 1 << 20);
    BackupExporter::Request out;
    out.container = container;
    out.directory = dir.filePath(QStringLiteral("out"));
    out.fileName = QStringLiteral("again.pelbackup");
    out.appVersion = QStringLiteral("1.0");
    out.imageFiles = [&](const QString &name) {
        asked << name;
        return bounded(name);
    };
    auto exported = BackupExporter::exportNow(out);
    ASSERT_TRUE(exported.has_value());
    EXPECT_TRUE(asked.isEmpty()) << asked.join(u',').toStdString();
    EXPECT_FALSE(readFile(exported->url).contains(QByteArray("outside").toBase64()));
}

TEST_F(RestoreTest, ADocumentOfEmptyArraysReportsNoProgressAndAReplaceEmptiesOnlyTheTablesItHolds) {
    addThread(QStringLiteral("T"), 1);
    auto image = store::GeneratedImageRecord::make();
    image->setId(QStringLiteral("I"));
    context->insert(image);
    ASSERT_TRUE(context->save().has_value());
    struct Case {
        const char *name;
        Json doc;
        qint64 imagesAfter, threadsAfter;
    };
    // The two cases share one store and their order counts. The first document has no images
    // array, so the image stays while the chat goes; the second has that array alone, so the image
    // goes, and threads is 0 because the first case emptied it.
    const std::vector<Case> cases{
        {"every array empty", {{"schemaVersion", 8}, {"threads", Json::array()}, {"messages", Json::array()}, {"prompts", Json::array()}}, 1, 0},
        {"an empty images array", {{"schemaVersion", 8}, {"images", Json::array()}}, 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<BackupProgress> calls;
        auto r = request(RestoreMode::replace);
        r.progress = [&](const BackupProgress &p) { calls.push_back(p); };
        auto archive = BackupArchive::open(document(c.doc), std::nullopt);
        auto preview = BackupRestore::previewNow(archive, r);
        ASSERT_TRUE(preview.has_value()) << c.name;
        auto result = BackupRestore::restoreNow(archive, r);
        ASSERT_TRUE(result.has_value()) << c.name;
        // With no rows in the file there is no progress to report, so the callback is not called
        // at all, neither by the preview nor by the restore.
        EXPECT_TRUE(calls.empty()) << c.name;
        auto ctx = container->makeContext();
        EXPECT_EQ(*TableOps::make(BackupTable::images).count(**ctx), c.imagesAfter) << c.name;
        EXPECT_EQ(*TableOps::make(BackupTable::threads).count(**ctx), c.threadsAfter) << c.name;
    }
    // One row: the total counts it, and the one call says 1 of 1.
    std::vector<BackupProgress> calls;
    auto r = request();
    r.progress = [&](const BackupProgress &p) { calls.push_back(p); };
    auto archive = BackupArchive::open(document({{"schemaVersion", 8}, {"prompts", Json::array()}, {"threads", Json::array({Json{{"id", "N"}}})}}),
                                       std::nullopt);
    ASSERT_TRUE(BackupRestore::previewNow(archive, r).has_value());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front().completed, 1);
    EXPECT_EQ(calls.front().total, 1);
}

TEST_F(RestoreTest, AnEncryptedFilesAPIKeysFollowEveryRule) {
    using namespace store;
    const QString longKey(101, QLatin1Char('a'));
    const Json doc = {{"schemaVersion", 8},
                      {"customProviders", Json::array({Json{{"id", "mine-1"}, {"name", "Mine"}, {"baseURL", "https://llm.example/v1"}}})},
                      {"secrets",
                       {{"openai", "sk-file"},
                        {"anthropic", "an-file"},
                        {"gemini", ""},
                        {"mcp-server", "m"},
                        {"mcpopenai", "m"},
                        {longKey.toStdString(), "long"},
                        {"has space", "s"},
                        {"mine-1", "custom-file"},
                        {"elsewhere", "not in the file"},
                        {"ollama", "ol-file"}}}};
    // A custom provider of this device that the file does not hold.
    auto local = CustomProvider::make();
    local->setId(QStringLiteral("elsewhere"));
    context->insert(local);
    ASSERT_TRUE(context->save().has_value());
    const QString passphrase = QStringLiteral("a passphrase for keys");
    // A fixed salt gives the same key in each run. The salt and the cost are also handed to
    // sealWholeFile(), since opening the file later starts from the passphrase alone.
    const QByteArray salt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const SymmetricKey key = BackupCrypto::deriveKey(passphrase, salt, quickCost, 32, plentyOfMemory());
    const QString path = dir.filePath(QStringLiteral("keys.pelbackup"));
    writeFile(path, BackupCrypto::sealWholeFile(QByteArray::fromStdString(doc.dump()), key, quickCost, salt));

    struct Case {
        const char *name;
        RestoreMode mode;
        bool activate;
        QMap<QString, QString> before, after;
        qint64 restored;
    };
    // Three of the ten secrets are written. "mine-1" counts because the same file holds the
    // provider with that id; "elsewhere" does not, although this device has such a provider. The
    // empty gemini key, the mcp names, the 101-character name and the one with a space are dropped
    // too, and ollama waits for activation.
    const QMap<QString, QString> written{{QStringLiteral("openai"), QStringLiteral("sk-file")},
                                         {QStringLiteral("anthropic"), QStringLiteral("an-file")},
                                         {QStringLiteral("mine-1"), QStringLiteral("custom-file")}};
    auto with = [](QMap<QString, QString> m, const QString &k, const QString &v) {
        m.insert(k, v);
        return m;
    };
    // A merge writes a key where the device has none or an empty one: with openai present it
    // restores 2 instead of 3 and leaves sk-mine. A replace writes over it.
    const std::vector<Case> cases{
        {"merge, not activated", RestoreMode::merge, false, {}, written, 3},
        {"ollama only with activation", RestoreMode::merge, true, {}, with(written, QStringLiteral("ollama"), QStringLiteral("ol-file")), 4},
        {"merge keeps a key on the device", RestoreMode::merge, false, {{QStringLiteral("openai"), QStringLiteral("sk-mine")}},
         with(written, QStringLiteral("openai"), QStringLiteral("sk-mine")), 2},
        {"merge fills an empty key", RestoreMode::merge, false, {{QStringLiteral("openai"), QString()}}, written, 3},
        {"replace overwrites it", RestoreMode::replace, false, {{QStringLiteral("openai"), QStringLiteral("sk-mine")}}, written, 3},
    };
    for (const auto &c : cases) {
        // Put in before request(), which copies the pointer; a new one per case keeps keys from
        // carrying over into the next.
        secrets = std::make_shared<InMemoryBackupSecrets>(c.before);
        auto r = request(c.mode);
        r.options.activate = c.activate;
        r.options.restoreAPIKeys = true;
        auto archive = BackupArchive::open(path, passphrase, plentyOfMemory());
        auto result = BackupRestore::restoreNow(archive, r);
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message().toStdString();
        EXPECT_EQ(result->apiKeysRestored, c.restored) << c.name;
        EXPECT_EQ(result->apiKeysIgnored, 0) << c.name;
        EXPECT_EQ(secrets->all(), c.after) << c.name;
    }
    // Not asked for: nothing is written.
    secrets = std::make_shared<InMemoryBackupSecrets>();
    auto archive = BackupArchive::open(path, passphrase, plentyOfMemory());
    auto r = request();
    r.options.restoreAPIKeys = false;
    auto result = BackupRestore::restoreNow(archive, r);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->apiKeysRestored, 0);
    EXPECT_TRUE(secrets->all().isEmpty());
}

// The sqlite3 CLI's dump of the store file, digested: every row of every table.
QByteArray dumpDigest(const QString &storePath) {
    // Reads the store with the sqlite3 program instead of the app's own code, so that program has
    // to be on the PATH.
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {storePath, QStringLiteral(".dump")});
    EXPECT_TRUE(sqlite.waitForFinished(60000));
    EXPECT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();
    const QByteArray dump = sqlite.readAllStandardOutput();
    // An empty or failed dump would give equal digests before and after; finding a message row
    // rules that out.
    EXPECT_TRUE(dump.contains("INSERT INTO ChatMessage"));
    return QCryptographicHash::hash(dump, QCryptographicHash::Sha256).toHex();
}

TEST_F(RestoreTest, AReplaceKilledAtAnyPointLeavesTheStoreAsItWas) {
    // A backup of 20,000 messages; the store then holds other ones.
    for (int t = 0; t < 200; ++t) addThread(QStringLiteral("B%1").arg(t), 100);
    // The file holds 200 chats of 100 messages. The store keeps these and gains 150 chats of 20
    // below, so it has 23,000 messages when the replace starts.
    const QString file = exportLibrary();
    for (int t = 0; t < 150; ++t) addThread(QStringLiteral("L%1").arg(t), 20, 1'600'000'000'000);
    // The context goes before its container, and the path is read while the container is still
    // there. Both are closed so that the child processes and the dump have the file to themselves.
    context.reset();
    const QString storePath = container->path();
    container.reset();
    const QByteArray before = dumpDigest(storePath);

    // Saves 1 and 2 delete the messages and the chats, save 3 and page 1 are the chats, the
    // 67 pages of messages follow; "last" leaves only the checks and the COMMIT.
    for (const char *at : {"save:1", "save:2", "save:3", "page:1", "save:4", "page:10", "save:30", "page:45", "save:69", "last"}) {
        QProcess child;
        // 20,000 messages at 300 a page make 66 full pages and one of 200. With a save per page
        // these are saves 4 to 70, so save:30 falls on message page 27, and page:10, which counts
        // the chats' page too, on message page 9.
        child.start(QStringLiteral(PELLIX_RESTORE_KILL_CHILD), {storePath, file, QString::fromLatin1(at)});
        ASSERT_TRUE(child.waitForFinished(120000)) << at;
        // The child has to die at the chosen point. A normal exit would mean that it was not
        // reached, and the comparison below would prove nothing.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << at << ": " << child.readAllStandardError().toStdString();
        // Opened again (the journal undoing the open transaction), it holds exactly what it held.
        auto reopened = store::ModelContainer::open(storePath);
        ASSERT_TRUE(reopened.has_value()) << at;
        // reset() acts on the container and closes it again, so the dump and the next child find
        // the store not in use.
        reopened->reset();
        EXPECT_EQ(dumpDigest(storePath), before) << at;
    }
    // Not killed, the same child restores the file: the check above sees a change.
    QProcess child;
    child.start(QStringLiteral(PELLIX_RESTORE_KILL_CHILD), {storePath, file, QStringLiteral("none")});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    EXPECT_NE(dumpDigest(storePath), before);
    auto restored = store::ModelContainer::open(storePath);
    ASSERT_TRUE(restored.has_value());
    auto ctx = (*restored)->makeContext();
    // Exactly the file's messages: the 3,000 of the L chats are gone and those of the B chats are
    // not doubled.
    EXPECT_EQ(*TableOps::make(BackupTable::messages).count(**ctx), 20000);
}

}  // namespace
