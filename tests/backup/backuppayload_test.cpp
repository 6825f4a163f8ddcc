/*
 * Drives BackupPayloadWriter into an in-memory sink and compares the JSON it produces, then checks
 * which stored secrets secretsForBackup picks. The writer tests share one call order: writeHeader
 * first, then beginTable and endTable for the tables in BackupTables::allCases order, then finish
 * with prefs and secrets. The writer enforces that order and a size limit per row by throwing
 * BackupError, and its byte count must match what reached the sink.
 */
#include "backup/backuperrors.h"
#include "backup/backuppayload.h"
#include "backup/backupsecrets.h"

#include <gtest/gtest.h>

namespace pellix::backup {
namespace {

using text::Json;

// The sink is declared before the writer because members are initialised in declaration order and
// the writer's initialiser uses it. Sharing it lets text() read the output while the writer still
// holds it.
struct Written {
    std::shared_ptr<DataByteSink> sink = std::make_shared<DataByteSink>();
    BackupPayloadWriter writer{sink};
    std::string text() const { return sink->data().toStdString(); }
};

// The 890 milliseconds are there to be dropped: exportedAt comes out as 05:06:07Z. The empty
// platform string is written as "macos", and the empty counts map as a zero for each table.
BackupPayloadWriter::Header header() {
    return {QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 890), Qt::UTC), QString(), QStringLiteral("2.1-7"), {}};
}

void writeEmptyTables(BackupPayloadWriter &w) {
    for (BackupTable t : BackupTables::allCases) {
        w.beginTable(t);
        w.endTable();
    }
}

TEST(BackupPayload, anEmptyLibraryIsFifteenZeroCountsAndEmptyArrays) {
    Written w;
    w.writer.writeHeader(header());
    writeEmptyTables(w.writer);
    w.writer.finish({}, {});
    // Counts are sorted by name, while the table arrays keep the order in which they were begun.
    // An empty secrets map leaves out the "secrets" member altogether, whereas empty prefs still
    // give {}.
    const std::string expected =
        R"({"schemaVersion":8,"exportedAt":"2025-03-04T05:06:07Z","platform":"macos","appVersion":"2.1-7",)"
        R"("counts":{"agents":0,"autonomousRuns":0,"autonomousSteps":0,"customProviders":0,"images":0,)"
        R"("knowledgeBases":0,"knowledgeChunks":0,"mcpServers":0,"meetings":0,"memories":0,"messages":0,)"
        R"("personas":0,"prompts":0,"standingAgents":0,"threads":0},)"
        R"("threads":[],"messages":[],"agents":[],"customProviders":[],"mcpServers":[],"memories":[],)"
        R"("knowledgeBases":[],"knowledgeChunks":[],"personas":[],"prompts":[],"standingAgents":[],)"
        R"("autonomousRuns":[],"autonomousSteps":[],"images":[],"meetings":[],"prefs":{}})";
    EXPECT_EQ(w.text(), expected);
    EXPECT_EQ(w.writer.bytesWritten(), qint64(expected.size()));
}

TEST(BackupPayload, rowsPrefsAndSecretsHaveSortedKeysAndPlainSlashes) {
    Written w;
    auto h = header();
    h.platform = QStringLiteral("linux");
    // These counts disagree with the rows on purpose: one customProviders against two rows, two
    // meetings against none. The header goes out before any row, so the writer copies the counts
    // it is given.
    h.counts = {{BackupTable::customProviders, 1}, {BackupTable::meetings, 2}};
    w.writer.writeHeader(h);
    for (BackupTable t : BackupTables::allCases) {
        w.writer.beginTable(t);
        if (t == BackupTable::customProviders) {
            w.writer.appendRow(Json::parse(R"({"name":"n","id":"C","baseURL":"http://h/v1"})"));
            w.writer.appendRow(Json::parse(R"({"id":"D"})"));
        }
        w.writer.endTable();
    }
    w.writer.finish({{"memoryAutoStore", "true"}, {"appTheme", "a/b"}}, {{"openai", "sk"}});
    const std::string text = w.text();
    EXPECT_NE(text.find(R"("platform":"linux")"), std::string::npos);
    EXPECT_NE(text.find(R"("customProviders":1,)"), std::string::npos) << "counts are not rows";
    EXPECT_NE(text.find(R"("customProviders":[{"baseURL":"http://h/v1","id":"C","name":"n"},{"id":"D"}])"),
              std::string::npos);
    EXPECT_NE(text.find(R"("meetings":2)"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("prefs":{"appTheme":"a/b","memoryAutoStore":"true"},"secrets":{"openai":"sk"}})"))
        << text;
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    const auto parsed = text::readJson(text);
    ASSERT_TRUE(parsed);
    // 22 members: five header fields (counts included), fifteen tables, prefs and secrets.
    EXPECT_EQ(parsed->size(), 22u);
}

TEST(BackupPayload, aRowPastItsTablesLimitFailsTheWrite) {
    // The smallest limit is the other tables' 32 MiB; a row of exactly that size still goes in.
    const qint64 limit = BackupFormat::maxElementBytes(QStringLiteral("agents"));
    const std::string frame = R"({"id":"A","systemPrompt":""})";
    Json row = Json::parse(frame);
    // The frame is 28 bytes with an empty prompt, so filling the prompt with limit - 28 characters
    // makes the serialized row exactly the limit. One more "x" then takes it one byte over.
    row["systemPrompt"] = std::string(size_t(limit) - frame.size(), 'x');
    Written w;
    w.writer.writeHeader(header());
    w.writer.beginTable(BackupTable::threads);
    w.writer.endTable();
    w.writer.beginTable(BackupTable::messages);
    w.writer.endTable();
    w.writer.beginTable(BackupTable::agents);
    EXPECT_NO_THROW(w.writer.appendRow(row));
    const qint64 before = w.writer.bytesWritten();
    row["systemPrompt"] = row["systemPrompt"].get<std::string>() + "x";
    try {
        w.writer.appendRow(row);
        ADD_FAILURE() << "no error";
    } catch (const BackupError &e) {
        EXPECT_EQ(e.kind(), BackupError::Kind::writeFailed);
        EXPECT_EQ(e.detail(), QStringLiteral("a %1 row is larger than a backup can hold").arg(title(BackupTable::agents)));
    }
    // The refused row must leave the count as it was, so the size is checked before anything is
    // written, the separating comma included.
    EXPECT_EQ(w.writer.bytesWritten(), before);
}

TEST(BackupPayload, tablesOutOfOrderOrMissingAreRefused) {
    Written w;
    w.writer.writeHeader(header());
    // A refused beginTable leaves the writer usable: threads, the table that was due, can still be
    // opened next.
    EXPECT_THROW(w.writer.beginTable(BackupTable::messages), BackupError);
    w.writer.beginTable(BackupTable::threads);
    w.writer.endTable();
    EXPECT_THROW(w.writer.finish({}, {}), BackupError);
}

TEST(BackupPayload, secretsAreTheStoredNonEmptyKeysOfKnownProviders) {
    InMemoryBackupSecrets secrets({{"openai", "sk-o"}, {"gemini", ""}, {"C-1", "sk-c"}, {"stranger", "sk-s"}});
    // "openai" is kept without being listed, "gemini" is dropped because its key is empty, and
    // "stranger" because it is neither listed nor known. "C-1" is listed twice but appears once,
    // and "C-2" has no stored key.
    EXPECT_EQ(secretsForBackup(secrets, {QStringLiteral("C-1"), QStringLiteral("C-1"), QStringLiteral("C-2")}),
              (QMap<QString, QString>{{"openai", "sk-o"}, {"C-1", "sk-c"}}));
    InMemoryBackupSecrets none;
    EXPECT_TRUE(secretsForBackup(none, {}).isEmpty());
}

}  // namespace
}  // namespace pellix::backup
