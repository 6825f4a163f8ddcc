/*
 * Exercises the per-table operations behind a backup against real stores in temporary folders:
 * counting, paging, deleting and fetching by id, the meeting rows, and whole exports of migrated
 * stores. TableOpsTest opens a fresh store for each test, and its tests insert records and save
 * before they ask TableOps for rows. The meeting tests go through a separate MeetingStore, which
 * TableOps must be handed. Two tests compare rows with what lies outside the row code: one with
 * the columns SQLite reports for the file, the other with the exported document.
 */
#include "backuptestsupport.h"
#include "rowtables.h"

#include "../storehistory/historyfixture.h"
#include "backup/backupexporter.h"
#include "backup/meetingrows.h"
#include "backup/tableops.h"
#include "meetings/meetingstore.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/pellixschema.h"
#include "text/json.h"
#include "text/textutil.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

namespace pellix::backup {
namespace {

using namespace store;
using text::Json;

// The order of the members matters: they are destroyed from last to first, so the context and the
// container are gone before the temporary folder with the store file is removed.
class TableOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("default.store"));
        // The file does not exist yet, so opening it creates the store with the current schema.
        // Each test gets its own folder and therefore its own empty store.
        auto opened = ModelContainer::open(path);
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        context = std::move(*container->makeContext());
    }
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<ModelContext> context;
};

TEST_F(TableOpsTest, PageSizesOfTheFifteenTables) {
    for (BackupTable table : BackupTables::allCases) {
        // The three named tables have their own sizes and the others share 250, so a newly added
        // table is expected to use 250 unless it is named here.
        const int expected = table == BackupTable::messages ? 300 : table == BackupTable::images ? 20 : table == BackupTable::meetings ? 4 : 250;
        EXPECT_EQ(TableOps::make(table).pageSize, expected) << rawValue(table).toStdString();
        EXPECT_EQ(TableOps::make(table).table, table);
    }
}

// Message pages in the page order (creation, then "a2" before "a10"), each starting at the last
// key, the cursor moving on by the page size. A message without a thread (a usage row, the month's
// spend) is no message of the table: the count leaves it out, no page holds it, and a replace's
// removal keeps it.
TEST_F(TableOpsTest, MessagePagesFollowThePageOrderAndSkipThreadlessMessages) {
    // The 25 messages share one creation time, so their order rests on the id alone. Plain text
    // order would put "a10" before "a2".
    auto thread = ChatThread::make();
    thread->setId(QStringLiteral("T"));
    const Date when = fromMicroseconds(1'700'000'000'000'000);
    for (int i = 0; i < 25; ++i) {
        auto m = ChatMessage::make(QStringLiteral("a%1").arg(i), MessageRole::user, QStringLiteral("x"), when);
        thread->appendMessage(m);
    }
    context->insert(thread);
    for (int i = 0; i < 5; ++i) {
        // The threadless messages are ten seconds younger and would sort behind the others. The
        // last page has room for them, as it asks for 7 rows when 4 are left, so a missing filter
        // would show there.
        auto orphan = ChatMessage::make(QStringLiteral("o%1").arg(i), MessageRole::user, QStringLiteral("x"),
                                        when + std::chrono::seconds(10));
        context->insert(orphan);
    }
    ASSERT_TRUE(context->save().has_value());
    const auto ops = TableOps::make(BackupTable::messages);
    // Of the 30 stored messages, the 5 without a thread are not counted.
    ASSERT_EQ(*ops.count(*context), 25);
    std::vector<std::string> ids;
    PageCursor cursor;
    std::vector<qint64> offsets;
    while (cursor.offset < 25) {
        // exportRows takes the cursor by reference and moves it, so passing the same object again
        // is what yields the next page.
        auto rows = ops.exportRows(*context, cursor, 7, false);
        ASSERT_TRUE(rows.has_value());
        for (const auto &row : *rows) {
            ids.push_back(row["id"].get<std::string>());
            EXPECT_EQ(row["threadId"], "T");
        }
        offsets.push_back(cursor.offset);
    }
    // The cursor advances by the page size and not by the rows returned: the fourth page holds 4
    // rows and still takes the offset from 21 to 28, which ends the loop.
    EXPECT_EQ(offsets, (std::vector<qint64>{7, 14, 21, 28}));
    std::vector<std::string> expected;
    for (int i = 0; i < 25; ++i) expected.push_back("a" + std::to_string(i));
    EXPECT_EQ(ids, expected);

    // A cursor without a key reads by offset: the same rows.
    PageCursor jump{14, std::nullopt};
    auto rows = ops.exportRows(*context, jump, 7, false);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 7u);
    EXPECT_EQ((*rows)[0]["id"], "a14");

    // The returned number covers the thread's messages only. The deletion is saved before
    // counting, and the later fetch of the whole message table must still find the 5 threadless
    // ones.
    const auto deleted = ops.deleteAll(*context);
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(*deleted, 25);
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(*ops.count(*context), 0);
    const auto left = context->fetch(store::FetchDescriptor<ChatMessage>());
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->size(), 5u);
}

TEST_F(TableOpsTest, FetchByIdsUsesMembership) {
    auto a = ChatThread::make();
    a->setId(QStringLiteral("A"));
    auto b = ChatThread::make();
    b->setId(QStringLiteral("B"));
    context->insert(a);
    context->insert(b);
    ASSERT_TRUE(context->save().has_value());
    // An empty list of ids means no records, not an absent filter that would return the whole
    // table.
    EXPECT_TRUE(fetchByIds<ChatThread>({}, *context)->empty());
    // An id without a record is passed over silently: two ids are asked for and one thread comes
    // back, without an error.
    auto found = fetchByIds<ChatThread>({QStringLiteral("B"), QStringLiteral("Z")}, *context);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front()->id(), QStringLiteral("B"));
}

// Sets the record's optional parts too, so that a field lost on the way through the row makes the
// comparison with the original fail. The creation time has a millisecond part, 123, that rounding
// to seconds would drop.
meetings::MeetingRecord fullMeeting(const QString &id) {
    meetings::MeetingRecord r;
    r.id = id;
    r.title = QStringLiteral("Planning");
    r.createdAt = QDateTime::fromMSecsSinceEpoch(1'735'000'000'123, Qt::UTC);
    r.duration = 61.5;
    r.source = meetings::MeetingRecord::Source::both;
    r.engine = QStringLiteral("pocketsphinx");
    r.locale = QStringLiteral("de");
    r.segments = {{QStringLiteral("s1"), QStringLiteral("hello"), 0.5, 1.25, 2, false}};
    // The map has int keys, one of them negative, while JSON object keys are text, so this covers
    // the conversion in both directions.
    r.speakerNames = {{-1, QStringLiteral("Nobody")}, {12, QStringLiteral("Alice")}};
    meetings::MeetingSummary s;
    s.summary = QStringLiteral("sum");
    s.decisions = {QStringLiteral("d")};
    s.actionItems = {{QStringLiteral("i1"), QStringLiteral("Do"), QStringLiteral("Bob"), QStringLiteral("Friday"), true}};
    s.openQuestions = {QStringLiteral("q")};
    s.rawSummary = QStringLiteral("raw");
    s.providerId = QStringLiteral("openai");
    s.model = QStringLiteral("m");
    s.generatedAt = QDateTime::fromMSecsSinceEpoch(1'735'000'100'000, Qt::UTC);
    r.summary = s;
    r.memoryEntryIds = {QStringLiteral("M1")};
    r.knowledgeBaseId = QStringLiteral("KB");
    r.knowledgeSourceName = QStringLiteral("Meeting notes");
    return r;
}

TEST(MeetingRows, ARecordComesBackFromItsRow) {
    const auto full = fullMeeting(QStringLiteral("M-1"));
    const Json row = backupRow(full);
    // The numbers -1 and 12 become the keys "-1" and "12".
    EXPECT_EQ(row["speakerNames"], (Json{{"-1", "Nobody"}, {"12", "Alice"}}));
    // Meeting times are held in milliseconds already, so the row carries the number unchanged.
    EXPECT_EQ(row["createdAt"], 1'735'000'000'123);
    auto back = meetingFromBackupRow(row);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == full);
    // The second case is a record with little more than an id. Absent optionals must leave no key
    // behind, whereas an empty segment list is still written as an empty array.
    meetings::MeetingRecord bare;
    bare.id = QStringLiteral("bare");
    bare.createdAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const Json bareRow = backupRow(bare);
    for (const char *key : {"summary", "knowledgeBaseId", "knowledgeSourceName"}) EXPECT_FALSE(bareRow.contains(key));
    EXPECT_EQ(bareRow["segments"], Json::array());
    back = meetingFromBackupRow(bareRow);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == bare);
}

TEST(MeetingRows, DecodingTakesDefaultsAndRefusesBadIds) {
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    struct IdCase {
        Json id;
        bool accepted;
    };
    // The limit lies between 100 and 101 characters. A slash, a space, an empty text and a number
    // are refused; letters outside ASCII, digits, a hyphen and an underscore are taken.
    const IdCase ids[] = {{std::string(100, 'a'), true}, {std::string(101, 'a'), false}, {"a/b", false}, {"a b", false},
                          {"", false},  {"Zz-09_x", true}, {"\xC3\xA9t\xC3\xA9", true}, {42, false}};
    for (const auto &c : ids) EXPECT_EQ(meetingFromBackupRow(Json{{"id", c.id}}).has_value(), c.accepted) << c.id.dump();

    // The id alone is enough for a record; the other fields fall back to the defaults checked
    // here.
    auto bare = meetingFromBackupRow(Json{{"id", "x"}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title, QStringLiteral("Meeting"));
    EXPECT_EQ(bare->locale, QStringLiteral("en"));
    EXPECT_EQ(bare->source, meetings::MeetingRecord::Source::microphone);
    EXPECT_EQ(bare->createdAt, epoch);
    EXPECT_TRUE(bare->segments.empty() && bare->speakerNames.empty() && !bare->summary);

    struct DateCase {
        Json value;
        std::optional<qint64> ms;
    };
    // A date may come as ISO text or as a number of milliseconds. The fraction of 1500.5 is
    // dropped, while 9e15 is refused as a date, as are a boolean and text that is no date.
    const DateCase dates[] = {{"2024-03-01T10:20:30Z", 1'709'288'430'000}, {9e15, std::nullopt}, {1500.5, 1500},
                              {true, std::nullopt}, {"yesterday", std::nullopt}};
    for (const auto &c : dates) {
        const auto d = backupDate(c.value);
        // Both sides are turned into optional milliseconds, so a refused date compares as an empty
        // value instead of being dereferenced.
        EXPECT_EQ(d ? std::optional<qint64>(d->toMSecsSinceEpoch()) : std::nullopt, c.ms) << c.value.dump();
    }
    // A refused date does not cost the whole record: the creation time falls back to the epoch.
    EXPECT_EQ(meetingFromBackupRow(Json{{"id", "x"}, {"createdAt", 9e15}})->createdAt, epoch);

    // Bad parts are dropped one by one while the rest of the row is kept. Among the speakers, "x"
    // is no number and the value 7 is no text, so both go, and "+2" is read as 2. The segment 5 is
    // no object, so two of three remain. The action item without a title is dropped.
    const Json row = {{"id", "x"},
                      {"speakerNames", {{"0", "Alice"}, {"x", "Bob"}, {"1", 7}, {"+2", "Carol"}}},
                      {"segments", Json::array({Json{{"turn", true}}, 5, Json{{"isFinal", 0}}})},
                      {"summary", {{"actionItems", Json::array({Json{{"id", "k"}}, Json{{"title", "T"}}})}}}};
    auto r = meetingFromBackupRow(row);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->speakerNames, (std::map<int, QString>{{0, QStringLiteral("Alice")}, {2, QStringLiteral("Carol")}}));
    ASSERT_EQ(r->segments.size(), 2u);
    // A boolean is not taken as a number, so turn falls back to 0. The missing isFinal counts as
    // true, and the 0 of the second kept segment is read as false.
    EXPECT_EQ(r->segments[0].turn, 0);
    EXPECT_TRUE(r->segments[0].isFinal);
    EXPECT_FALSE(r->segments[1].isFinal);
    // Neither segment carried an id, so the decoder has to make them up, and they must differ from
    // each other.
    EXPECT_NE(r->segments[0].id, r->segments[1].id);
    ASSERT_TRUE(r->summary);
    ASSERT_EQ(r->summary->actionItems.size(), 1u);
    EXPECT_FALSE(r->summary->actionItems[0].id.isEmpty());
    EXPECT_EQ(r->summary->generatedAt, epoch);
}

TEST(MeetingOps, PagesOfTheStoredIdsInOrderAndNothingWithoutAStore) {
    QTemporaryDir folder;
    auto meetingsStore = std::make_shared<meetings::MeetingStore>(folder.path());
    std::vector<QString> ids;
    for (int i = 0; i < 10; ++i) {
        ids.push_back(text::makeUUIDString());
        ASSERT_TRUE(meetingsStore->save(fullMeeting(ids.back())).has_value());
    }
    // The ids are random, so the expected order is obtained by sorting them as the pages are
    // expected to be sorted.
    std::sort(ids.begin(), ids.end());
    auto ops = TableOps::make(BackupTable::meetings, meetingsStore);
    QTemporaryDir d;
    auto c = ModelContainer::open(d.filePath(QStringLiteral("s.store")));
    auto ctx = std::move(*(*c)->makeContext());
    EXPECT_EQ(*ops.count(*ctx), 10);
    // With ten meetings and an offset of 8, a page of 4 holds just the last two, ids[8] and
    // ids[9].
    PageCursor cursor{8, std::nullopt};
    auto rows = ops.exportRows(*ctx, cursor, 4, true);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0]["id"], ids[8].toStdString());
    EXPECT_EQ((*rows)[1]["id"], ids[9].toStdString());

    // Without a meeting store the table counts as empty and does not fail, although the container
    // itself is open.
    auto none = TableOps::make(BackupTable::meetings);
    EXPECT_EQ(*none.count(*ctx), 0);
    PageCursor start;
    EXPECT_TRUE(none.exportRows(*ctx, start, 4, true)->empty());
}

// Every column of the store's tables, as the file holds it, is written by its row or named in
// the one list of what backups leave out (with pk and the folded search copies): a column added
// later that is in neither fails here.
TEST_F(TableOpsTest, DriftGuardOverTheFileColumns) {
    sqlite3 *db = nullptr;
    // This is a second, read-only connection beside the open container, so the check sees the
    // tables as the file declares them and not as the entity descriptions do.
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const auto &table : test::rowTables()) {
        SCOPED_TRACE(table.entity.toStdString());
        auto record = table.make();
        // Optionals must be set here: a row leaves out absent ones, and their columns would then
        // look unwritten.
        test::fillEveryProperty(*record, false, true);
        const Json row = table.write(*record);
        const QStringList leftOut = columnsLeftOutOfRows(record->entity());
        sqlite3_stmt *st = nullptr;
        const std::string sql = "PRAGMA table_info(\"" + table.entity.toStdString() + "\")";
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        int columns = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++columns;
            // Field 1 of a table_info row is the column's name. SQLite owns the text only until
            // the next step, so it is copied into a QString at once.
            const QString column = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
            const bool written = row.contains(test::rowKeyOf(table.entity, column).toStdString());
            // The two flags must differ, which catches both mistakes: a column in neither place
            // and a column in both.
            EXPECT_NE(written, leftOut.contains(column))
                << column.toStdString() << (written ? " is written and listed as left out" : " is neither written nor left out");
        }
        // The statement has to be finalized before the database is closed, as sqlite3_close
        // refuses to close a connection with open statements.
        sqlite3_finalize(st);
        EXPECT_GT(columns, 2);
    }
    sqlite3_close(db);
    EXPECT_TRUE(columnsLeftOutOfRows(ChatMessage::description()).contains(QStringLiteral("contentFolded")));
}

class HistoryExportTest : public storehistory::test::HistoryFixture, public ::testing::WithParamInterface<int> {};

// Each earlier version's store, opened through the store and exported, gives in the file the
// rows its records give (which hold every value the fixture wrote), one per record; an image of
// a store without inline bytes comes out with its file's bytes.
TEST_P(HistoryExportTest, theExportHoldsEveryRecordOfTheMigratedFile) {
    useVersion(GetParam());
    auto container = openWithPlan();
    ASSERT_TRUE(container.has_value()) << container.error().detail.toStdString();
    // The dump is taken after opening, so it shows the file in its migrated state.
    const auto file = storehistory::test::dump(path);
    const QString images = dir.filePath(QStringLiteral("GeneratedImages"));
    QDir().mkpath(images);
    bool fileOnlyImage = false;
    // An image file is written for every image record before the export runs, since the reader
    // passed to the request looks the files up by name. The content includes the name, so mixed-up
    // files would show.
    if (file.count(QStringLiteral("GeneratedImageRecord")))
        for (const auto &[pk, columns] : file.at(QStringLiteral("GeneratedImageRecord"))) {
            const QString name = columns.at(QStringLiteral("fileName")).toString();
            test::writeFile(QDir(images).filePath(name), "bytes of " + name.toUtf8());
            // The count comes first because at() throws for a column that the dump does not hold.
            if (!columns.count(QStringLiteral("imageData")) || columns.at(QStringLiteral("imageData")).isNull()) fileOnlyImage = true;
        }
    BackupExporter::Request r;
    r.container = *container;
    r.directory = dir.filePath(QStringLiteral("out"));
    r.fileName = QStringLiteral("b.pelbackup");
    r.imageFiles = boundedImageFiles(images, [&](const QString &name) { return std::optional(test::readFile(QDir(images).filePath(name))); },
                                     1 << 20);
    auto result = BackupExporter::exportNow(r);
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    const Json doc = text::readJson(test::readFile(result->url).toStdString()).value();

    auto context = std::move(*(*container)->makeContext());
    size_t rows = 0;
    for (BackupTable table : BackupTables::allCases) {
        // Meetings are not kept in the container, and no meeting store is passed here.
        if (table == BackupTable::meetings) continue;
        SCOPED_TRACE(rawValue(table).toStdString());
        // The expected rows use the same image reader as the export, so both sides take their
        // bytes from the same files.
        auto ops = TableOps::make(table, {}, {{}, r.imageFiles});
        PageCursor all;
        // The page size of 1'048'576 lets one page take the whole table, whereas the exporter's
        // result is compared as a finished document.
        auto expected = ops.exportRows(*context, all, 1 << 20, true);
        ASSERT_TRUE(expected.has_value());
        const Json &written = doc[rawValue(table).toStdString()];
        ASSERT_EQ(written.size(), expected->size());
        for (size_t i = 0; i < expected->size(); ++i) EXPECT_EQ(written[i], (*expected)[i]);
        rows += written.size();
        EXPECT_EQ(doc["counts"][rawValue(table).toStdString()], *ops.count(*context));
    }
    // Empty tables would match trivially, so a minimum number of rows over all tables is required.
    EXPECT_GE(rows, 6u);
    if (fileOnlyImage) {
        for (const auto &image : doc["images"]) EXPECT_TRUE(image.contains("pngBase64")) << image.dump();
    }
    // Version 2 must contain an image without inline bytes. This keeps the conditional check above
    // from being skipped for every version.
    if (GetParam() == 2) EXPECT_TRUE(fileOnlyImage && !doc["images"].empty());
}

// The end of the range is excluded, so the tests run for versions 1 to 10 and are named v1 to v10.
INSTANTIATE_TEST_SUITE_P(Versions, HistoryExportTest, ::testing::Range(1, 11),
                         [](const auto &info) { return "v" + std::to_string(info.param); });

}  // namespace
}  // namespace pellix::backup
