// Every earlier version's store file opened with the plan: it arrives in version 10 with every
// row and value it held, a checked backup beside it, and only the columns later versions added
// new (empty, or a memory's updatedAt from its createdAt).
#include "historyfixture.h"

#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/generatedimagerecord.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "store/standingagent.h"
#include "store/tablelayout.h"
#include "text/searchfold.h"
#include "text/searchtokens.h"

#include <set>

using namespace pellix;
using namespace pellix::storehistory::test;

namespace {

using Columns = std::set<std::pair<QString, QString>>;

const Columns conversationColumns{{"ChatThread", "generationSettingsJSON"},
                                  {"ChatMessage", "variantSetId"},
                                  {"ChatMessage", "variantOrdinal"},
                                  {"ChatMessage", "archivedBranchId"},
                                  {"ChatMessage", "compactionJSON"}};

Columns operator+(Columns a, const Columns &b) {
    a.insert(b.begin(), b.end());
    return a;
}

struct Case {
    int version;
    Columns added;  // columns of existing tables that the migration adds
};

void PrintTo(const Case &c, std::ostream *os) { *os << "version " << c.version; }

const std::vector<Case> cases{
    {1, {}},
    {2,
     conversationColumns +
         Columns{{"GeneratedImageRecord", "imageData"}, {"AgentProfile", "characterId"}, {"MemoryEntry", "updatedAt"}}},
    {3, conversationColumns + Columns{{"AgentProfile", "characterId"}, {"MemoryEntry", "updatedAt"}}},
    {4, conversationColumns + Columns{{"AgentProfile", "characterId"}, {"MemoryEntry", "updatedAt"}}},
    {5, conversationColumns + Columns{{"AgentProfile", "characterId"},
                                      {"MemoryEntry", "updatedAt"},
                                      {"StandingAgent", "lastFailureReason"}}},
    {6, conversationColumns + Columns{{"AgentProfile", "characterId"},
                                      {"MemoryEntry", "updatedAt"},
                                      {"StandingAgent", "lastFailureReason"}}},
    {7, conversationColumns + Columns{{"AgentProfile", "characterId"}, {"StandingAgent", "lastFailureReason"}}},
    {8, conversationColumns + Columns{{"AgentProfile", "characterId"}}},
    {9, conversationColumns},
    {10, {}},
};

}  // namespace

class VersionMigrationTest : public HistoryFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(VersionMigrationTest, OpensInVersionTenWithEveryValueAndABackup) {
    const Case &c = GetParam();
    useVersion(c.version);
    const Rows before = dump(path);
    std::vector<int> stagesRun;
    store::ModelContainer::Options options;
    options.afterMigrationStage = [&](int v) { stagesRun.push_back(v); };
    auto opened = openWithPlan(options);
    ASSERT_TRUE(opened.has_value()) << opened.error().detail.toStdString();
    EXPECT_EQ(userVersion(path), 10);
    std::vector<int> wanted;
    for (int v = c.version; v < 10; ++v) wanted.push_back(v);
    EXPECT_EQ(stagesRun, wanted);

    // Every row keeps its pk and every value; the sequences stay where they were. The folded
    // copies of searched texts and the term statistics of ranked ones are the store's own,
    // filled from the rows.
    std::map<std::pair<QString, QString>, QString> copies;
    for (const auto &shape : store::tableShapes(store::pellixSchemaV10()))
        for (const auto &column : shape.derived)
            copies[{shape.name, column}] = column.endsWith(QLatin1String("Terms")) ? column.chopped(5) : column.chopped(6);
    const Rows after = dump(path);
    Columns added;
    for (const auto &[table, rows] : before) {
        ASSERT_TRUE(after.contains(table)) << table.toStdString();
        ASSERT_EQ(after.at(table).size(), rows.size()) << table.toStdString();
        for (const auto &[pk, row] : rows) {
            ASSERT_TRUE(after.at(table).contains(pk)) << table.toStdString() << " " << pk;
            const Row &now = after.at(table).at(pk);
            for (const auto &[column, value] : row)
                EXPECT_EQ(now.at(column), value) << table.toStdString() << "." << column.toStdString();
            for (const auto &[column, value] : now) {
                if (row.contains(column)) continue;
                if (const auto copy = copies.find({table, column}); copy != copies.end()) {
                    const QVariant &source = now.at(copy->second);
                    if (source.isNull()) EXPECT_TRUE(value.isNull());
                    else if (column.endsWith(QLatin1String("Terms")))
                        EXPECT_EQ(value.toByteArray(), text::termStatistics(source.toString())) << column.toStdString();
                    else EXPECT_EQ(value.toString(), text::foldedForSearch(source.toString())) << column.toStdString();
                    continue;
                }
                added.insert({table, column});
                if (column == QLatin1String("updatedAt"))
                    EXPECT_EQ(value, row.at(QStringLiteral("createdAt")));
                else
                    EXPECT_TRUE(value.isNull()) << table.toStdString() << "." << column.toStdString();
            }
        }
    }
    added.erase({QStringLiteral("sqlite_sequence"), QString()});
    EXPECT_EQ(added, c.added);

    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    for (const auto &shape : store::tableShapes(store::pellixSchemaV10()))
        EXPECT_TRUE(store::sameColumns(store::storedColumns(db, shape.name), shape)) << shape.name.toStdString();
    EXPECT_EQ(
        db.execAndGet("SELECT \"unique\" FROM pragma_index_list('ChatMessage') WHERE name = 'ChatMessage_id'").getInt(),
        0);

    if (c.version == 10) {
        EXPECT_FALSE(QFile::exists(backupOf(10)));
    } else {
        ASSERT_TRUE(QFile::exists(backupOf(c.version)));
        EXPECT_EQ(QFile::permissions(backupOf(c.version)) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup),
                  QFile::Permissions());
        EXPECT_EQ(userVersion(backupOf(c.version)), c.version);
        EXPECT_EQ(dump(backupOf(c.version)), before);
    }
}

// The same files read through the store: threads with their ordered messages, and what each
// version held beyond them.
TEST_P(VersionMigrationTest, TheStoreReadsWhatTheVersionHeld) {
    const Case &c = GetParam();
    const int v = c.version;
    useVersion(v);
    auto opened = openWithPlan();
    ASSERT_TRUE(opened.has_value()) << opened.error().detail.toStdString();
    auto context = std::move(*(*opened)->makeContext());

    auto threads = context->fetch(store::FetchDescriptor<store::ChatThread>());
    ASSERT_TRUE(threads.has_value());
    ASSERT_EQ(threads->size(), 2u);
    auto first = (*threads)[0]->id() == QLatin1String("THREAD-1") ? (*threads)[0] : (*threads)[1];
    QStringList order;
    for (const auto &m : first->allMessages()) {
        order << m->id();
        EXPECT_EQ(m->thread(), first);
        EXPECT_EQ(m->archivedBranchId().has_value(), v == 1 || v == 10);
        EXPECT_EQ(m->variantSetId().has_value(), v == 1 || v == 10);
        EXPECT_EQ(m->compactionJSON().has_value(), v == 1 || v == 10);
    }
    EXPECT_EQ(order, (QStringList{"MSG-1", "MSG-2", "MSG-3"}));

    // Version 1 kept no unique `id`: the duplicate survives.
    auto same = context->fetch(store::FetchDescriptor<store::ChatMessage>(
        store::Predicate::equal(QStringLiteral("id"), QStringLiteral("MSG-1"))));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->size(), v == 1 ? 2u : 1u);

    auto images = context->fetch(store::FetchDescriptor<store::GeneratedImageRecord>());
    ASSERT_TRUE(images.has_value());
    ASSERT_EQ(images->size(), 2u);
    EXPECT_EQ((*images)[0]->imageData().has_value(), v != 2) << "only version 2 had no image bytes";

    auto agents = context->fetch(store::FetchDescriptor<store::AgentProfile>());
    ASSERT_TRUE(agents.has_value());
    ASSERT_EQ(agents->size(), 2u);
    EXPECT_EQ((*agents)[0]->characterId().has_value(), v == 1 || v >= 9);

    auto memories = context->fetch(store::FetchDescriptor<store::MemoryEntry>());
    ASSERT_TRUE(memories.has_value());
    ASSERT_EQ(memories->size(), 2u);
    EXPECT_NE((*memories)[0]->createdAt(), (*memories)[1]->createdAt());
    for (const auto &m : *memories) {
        if (v >= 2 && v <= 6)
            EXPECT_EQ(m->updatedAt(), m->createdAt());
        else
            EXPECT_NE(m->updatedAt(), m->createdAt()) << "the stored time is kept";
    }

    auto standing = context->fetch(store::FetchDescriptor<store::StandingAgent>());
    ASSERT_TRUE(standing.has_value());
    ASSERT_EQ(standing->size(), v >= 5 ? 2u : 0u);
    for (const auto &s : *standing) EXPECT_EQ(s->frequencyRaw(), QStringLiteral("hourly"));

    // A new row follows the deleted one's pk: the sequence was kept.
    auto m = store::ChatMessage::make(QStringLiteral("NEW"), store::MessageRole::user, QStringLiteral("after"),
                                      store::currentDate());
    m->setThread(first);
    context->insert(m);
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(m->persistentId(), 6);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionMigrationTest, ::testing::ValuesIn(cases),
                         [](const auto &info) { return "V" + std::to_string(info.param.version); });

// The backup is taken through SQLite: what another connection committed to the log, and no
// checkpoint has moved into the file yet, is in it.
TEST_F(HistoryFixture, TheBackupHoldsWhatIsStillInTheLog) {
    useVersion(3);
    SQLite::Database other(path.toStdString(), SQLite::OPEN_READWRITE);
    other.exec("PRAGMA wal_autocheckpoint=0");
    other.exec("INSERT INTO \"UndescribedNote\" (note) VALUES ('only in the log')");
    auto opened = openWithPlan();
    ASSERT_TRUE(opened.has_value()) << opened.error().detail.toStdString();
    SQLite::Database backup(backupOf(3).toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(backup.execAndGet("SELECT count(*) FROM \"UndescribedNote\" WHERE note = 'only in the log'").getInt(), 1);
}
