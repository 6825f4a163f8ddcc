// Every earlier version's store file opened with the plan: it arrives in version 11 with every
// row and value it held, a checked backup beside it, and only the columns later versions added
// new (empty, a memory's updatedAt from its createdAt, or an embedding's norm from the embedding).
#include "historyfixture.h"

#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/generatedimagerecord.h"
#include "store/knowledgechunk.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "store/standingagent.h"
#include "store/tablelayout.h"
#include "text/searchfold.h"
#include "text/searchtokens.h"

#include <cmath>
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

// Every version's memories gain their norms; so do the knowledge chunks of the versions that had them.
const Columns memoryNorms{{"MemoryEntry", "embeddingNorm"}};
const Columns norms = memoryNorms + Columns{{"KnowledgeChunk", "embeddingNorm"}};

const std::vector<Case> cases{
    {1, memoryNorms},
    {2,
     memoryNorms + conversationColumns +
         Columns{{"GeneratedImageRecord", "imageData"}, {"AgentProfile", "characterId"}, {"MemoryEntry", "updatedAt"}}},
    {3, memoryNorms + conversationColumns + Columns{{"AgentProfile", "characterId"}, {"MemoryEntry", "updatedAt"}}},
    {4, memoryNorms + conversationColumns + Columns{{"AgentProfile", "characterId"}, {"MemoryEntry", "updatedAt"}}},
    {5, memoryNorms + conversationColumns + Columns{{"AgentProfile", "characterId"},
                                      {"MemoryEntry", "updatedAt"},
                                      {"StandingAgent", "lastFailureReason"}}},
    {6, norms + conversationColumns + Columns{{"AgentProfile", "characterId"},
                                      {"MemoryEntry", "updatedAt"},
                                      {"StandingAgent", "lastFailureReason"}}},
    {7, norms + conversationColumns + Columns{{"AgentProfile", "characterId"}, {"StandingAgent", "lastFailureReason"}}},
    {8, norms + conversationColumns + Columns{{"AgentProfile", "characterId"}}},
    {9, norms + conversationColumns},
    {10, norms},
};

}  // namespace

class VersionMigrationTest : public HistoryFixture, public ::testing::WithParamInterface<Case> {};

// The norm the store keeps beside a stored embedding blob.
double normOfBlob(const QVariant &blob) {
    return double(store::normOfEmbedding(store::StoreCodec<std::vector<float>>::decode(blob.toByteArray())));
}

TEST_P(VersionMigrationTest, OpensInTheLiveVersionWithEveryValueAndABackup) {
    const Case &c = GetParam();
    useVersion(c.version);
    const Rows before = dump(path);
    std::vector<int> stagesRun;
    store::ModelContainer::Options options;
    options.afterMigrationStage = [&](int v) { stagesRun.push_back(v); };
    auto opened = openWithPlan(options);
    ASSERT_TRUE(opened.has_value()) << opened.error().detail.toStdString();
    EXPECT_EQ(userVersion(path), 11);
    std::vector<int> wanted;
    for (int v = c.version; v < 11; ++v) wanted.push_back(v);
    EXPECT_EQ(stagesRun, wanted);

    // Every row keeps its pk and every value; the sequences stay where they were. The folded
    // copies of searched texts and the term statistics of ranked ones are the store's own,
    // filled from the rows.
    std::map<std::pair<QString, QString>, QString> copies;
    for (const auto &shape : store::tableShapes(store::pellixSchemaV11()))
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
                else if (column == QLatin1String("embeddingNorm"))
                    EXPECT_EQ(value.toDouble(), normOfBlob(row.at(QStringLiteral("embedding"))));
                else
                    EXPECT_TRUE(value.isNull()) << table.toStdString() << "." << column.toStdString();
            }
        }
    }
    added.erase({QStringLiteral("sqlite_sequence"), QString()});
    EXPECT_EQ(added, c.added);
    // A ranked text's term statistics sit in the table beside its own, one row for each of its rows.
    for (const auto *entity : store::pellixSchemaV11().entities) {
        const QString beside = store::termsTable(*entity);
        if (beside.isEmpty() || !after.contains(entity->name)) continue;
        ASSERT_TRUE(after.contains(beside)) << beside.toStdString();
        const auto &rows = after.at(entity->name);
        const auto &terms = after.at(beside);
        EXPECT_EQ(terms.size(), rows.size()) << beside.toStdString();
        for (const auto &[pk, row] : rows)
            for (const auto &f : entity->fields) {
                if (!f.termStatistics) continue;
                ASSERT_TRUE(terms.contains(pk)) << beside.toStdString() << " " << pk;
                EXPECT_EQ(terms.at(pk).at(store::termsColumn(f)).toByteArray(),
                          text::termStatistics(row.at(f.name).toString()))
                    << beside.toStdString() << " " << pk;
            }
    }

    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    for (const auto &shape : store::tableShapes(store::pellixSchemaV11()))
        EXPECT_TRUE(store::sameColumns(store::storedColumns(db, shape.name), shape)) << shape.name.toStdString();
    EXPECT_EQ(
        db.execAndGet("SELECT \"unique\" FROM pragma_index_list('ChatMessage') WHERE name = 'ChatMessage_id'").getInt(),
        0);

    ASSERT_TRUE(QFile::exists(backupOf(c.version)));
    EXPECT_EQ(QFile::permissions(backupOf(c.version)) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup),
              QFile::Permissions());
    EXPECT_EQ(userVersion(backupOf(c.version)), c.version);
    EXPECT_EQ(dump(backupOf(c.version)), before);

    // A file of the live version is opened as it is.
    const Rows migrated = dump(path);
    opened->reset();
    auto again = openWithPlan();
    ASSERT_TRUE(again.has_value()) << again.error().detail.toStdString();
    EXPECT_FALSE(QFile::exists(backupOf(11)));
    EXPECT_EQ(dump(path), migrated);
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

    // Each embedding's norm is kept beside it, as a save would have written it.
    for (const auto &m : *memories) EXPECT_EQ(m->embeddingNorm(), store::normOfEmbedding(m->embedding()));
    auto chunks = context->fetch(store::FetchDescriptor<store::KnowledgeChunk>());
    ASSERT_TRUE(chunks.has_value());
    ASSERT_EQ(chunks->size(), v >= 6 ? 2u : 0u);
    for (const auto &k : *chunks) {
        EXPECT_FALSE(k->embedding().empty());
        EXPECT_EQ(k->embeddingNorm(), store::normOfEmbedding(k->embedding()));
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

// A version-10 file as that version's store left it, with the columns it kept of its own accord
// beside the searched and ranked texts: recognised, and its embeddings' norms filled, the zero
// vector's and the unreadable blob's with 0.
TEST_F(HistoryFixture, AVersionTenFileWithItsOwnColumnsGainsTheNorms) {
    useVersion(10);
    for (const char *sql : {"ALTER TABLE \"ChatThread\" ADD COLUMN \"titleFolded\" TEXT",
                            "ALTER TABLE \"ChatMessage\" ADD COLUMN \"contentFolded\" TEXT",
                            "ALTER TABLE \"AgentProfile\" ADD COLUMN \"nameFolded\" TEXT",
                            "ALTER TABLE \"AgentProfile\" ADD COLUMN \"systemPromptFolded\" TEXT",
                            "ALTER TABLE \"KnowledgeChunk\" ADD COLUMN \"sourceNameFolded\" TEXT",
                            "ALTER TABLE \"KnowledgeChunk\" ADD COLUMN \"contentFolded\" TEXT",
                            "ALTER TABLE \"KnowledgeChunk\" ADD COLUMN \"contentTerms\" BLOB",
                            "ALTER TABLE \"MemoryEntry\" ADD COLUMN \"contentFolded\" TEXT",
                            "ALTER TABLE \"MemoryEntry\" ADD COLUMN \"summaryFolded\" TEXT",
                            "UPDATE \"MemoryEntry\" SET embedding = zeroblob(12) WHERE id = 'MEMORYENTRY-1'",
                            "UPDATE \"KnowledgeChunk\" SET embedding = x'0102' WHERE id = 'KNOWLEDGECHUNK-1'"})
        execute(path, sql);
    auto opened = openWithPlan();
    ASSERT_TRUE(opened.has_value()) << opened.error().detail.toStdString();
    EXPECT_EQ(userVersion(path), 11);
    const Rows after = dump(path);
    std::map<QString, double> norms;
    for (const char *table : {"MemoryEntry", "KnowledgeChunk"})
        for (const auto &[pk, row] : after.at(QString::fromLatin1(table)))
            norms[row.at(QStringLiteral("id")).toString()] = row.at(QStringLiteral("embeddingNorm")).toDouble();
    EXPECT_EQ(norms.at(QStringLiteral("MEMORYENTRY-1")), 0.0);
    EXPECT_EQ(norms.at(QStringLiteral("KNOWLEDGECHUNK-1")), 0.0);
    // The fixture's second rows hold (0.5, -1.25, 4).
    EXPECT_NEAR(norms.at(QStringLiteral("MEMORYENTRY-2")), std::sqrt(0.25 + 1.5625 + 16.0), 1e-6);
    EXPECT_NEAR(norms.at(QStringLiteral("KNOWLEDGECHUNK-2")), std::sqrt(0.25 + 1.5625 + 16.0), 1e-6);
}
