#include "backup/backuperrors.h"
#include "backup/backupformat.h"
#include "backup/backuplabels.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstring>

using namespace pellix::backup;

TEST(BackupTables, KeysTitlesAndParentsInDocumentOrder) {
    struct Row {
        BackupTable table;
        const char *raw;
        const char *title;
        std::optional<BackupTable> parent;
    };
    const Row rows[] = {
        {BackupTable::threads, "threads", "chats", std::nullopt},
        {BackupTable::messages, "messages", "messages", BackupTable::threads},
        {BackupTable::agents, "agents", "agents", std::nullopt},
        {BackupTable::customProviders, "customProviders", "custom providers", std::nullopt},
        {BackupTable::mcpServers, "mcpServers", "MCP servers", std::nullopt},
        {BackupTable::memories, "memories", "memories", std::nullopt},
        {BackupTable::knowledgeBases, "knowledgeBases", "knowledge bases", std::nullopt},
        {BackupTable::knowledgeChunks, "knowledgeChunks", "knowledge passages", BackupTable::knowledgeBases},
        {BackupTable::personas, "personas", "personas", std::nullopt},
        {BackupTable::prompts, "prompts", "saved prompts", std::nullopt},
        {BackupTable::standingAgents, "standingAgents", "standing agents", std::nullopt},
        {BackupTable::autonomousRuns, "autonomousRuns", "agent runs", std::nullopt},
        {BackupTable::autonomousSteps, "autonomousSteps", "agent steps", BackupTable::autonomousRuns},
        {BackupTable::images, "images", "images", std::nullopt},
        {BackupTable::meetings, "meetings", "meetings", std::nullopt},
    };
    ASSERT_EQ(BackupTables::allCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(BackupTables::allCases[i], row.table);
        EXPECT_EQ(rawValue(row.table), QLatin1String(row.raw));
        EXPECT_EQ(backupTableFromRawValue(QLatin1String(row.raw)), row.table);
        EXPECT_EQ(title(row.table), QLatin1String(row.title));
        EXPECT_EQ(parent(row.table), row.parent);
    }
    EXPECT_EQ(backupTableFromRawValue(QStringLiteral("Threads")), std::nullopt);
    EXPECT_EQ(backupTableFromRawValue(QString()), std::nullopt);
    EXPECT_EQ(backupTableFromRawValue(QStringLiteral("threads ")), std::nullopt);
}

TEST(BackupFormat, ElementLimitsByTableKey) {
    const std::pair<const char *, qint64> rows[] = {
        {"meetings", 268435456}, {"messages", 67108864}, {"images", 67108864}, {"mcpServers", 33554432},
        {"threads", 33554432},   {"nothing", 33554432},  {"", 33554432},       {"Meetings", 33554432},
    };
    for (const auto &[key, limit] : rows) EXPECT_EQ(BackupFormat::maxElementBytes(QLatin1String(key)), limit) << key;
    EXPECT_EQ(BackupFormat::schemaVersion, 8);
    EXPECT_EQ(BackupFormat::maxChunkSize, 16777216);
    EXPECT_EQ(BackupFormat::maxWholeFileEnvelopeBytes, 536870912);
}

TEST(Argon2CostTest, BoundsOfTheAcceptedCost) {
    struct Row {
        int m, t, p;
        bool inRange;
    };
    const Row rows[] = {
        {65536, 3, 1, true},  {31, 1, 1, false},     {32, 1, 1, true},     {32, 1, 4, true},
        {39, 1, 5, false},    {40, 1, 5, true},      {63, 1, 8, false},    {64, 1, 8, true},
        {262144, 10, 8, true}, {262145, 1, 1, false}, {65536, 0, 1, false}, {65536, 11, 1, false},
        {65536, 3, 0, false}, {65536, 3, 9, false},  {-1, 1, 1, false},
    };
    EXPECT_TRUE(Argon2Cost::standard().isInRange());
    EXPECT_EQ(Argon2Cost::standard(), (Argon2Cost{65536, 3, 1}));
    for (const Row &row : rows)
        EXPECT_EQ((Argon2Cost{row.m, row.t, row.p}.isInRange()), row.inRange) << row.m << " " << row.t << " " << row.p;
}

TEST(BackupProgressTest, FractionIsCappedAboveOnly) {
    struct Row {
        int completed, total;
        double fraction;
    };
    const Row rows[] = {{0, 0, 0}, {5, 0, 0}, {5, -2, 0}, {7, 4, 1.0}, {1, 4, 0.25}, {4, 4, 1.0}, {-1, 4, -0.25}};
    for (const Row &row : rows)
        EXPECT_DOUBLE_EQ((BackupProgress{QStringLiteral("chats"), row.completed, row.total}.fraction()), row.fraction)
            << row.completed << "/" << row.total;
}

TEST(BackupErrorTest, EqualByCaseAndValue) {
    EXPECT_EQ(BackupError::malformed(QStringLiteral("x")), BackupError::malformed(QStringLiteral("x")));
    EXPECT_FALSE(BackupError::malformed(QStringLiteral("x")) == BackupError::malformed(QStringLiteral("y")));
    EXPECT_FALSE(BackupError::malformed(QStringLiteral("x")) == BackupError::unsupportedEnvelope(QStringLiteral("x")));
    EXPECT_FALSE(BackupError::unsupportedVersion(3) == BackupError::unsupportedVersion(4));
    EXPECT_EQ(BackupError::truncated(), BackupError::truncated());
}

TEST(BackupErrorTest, MessagesCarryTheirValues) {
    // A locale that groups digits must not reach a version number.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(BackupError::unsupportedVersion(10000).message(),
              QStringLiteral("This backup was made by a newer version of Pellix (format 10000). Update Pellix and try "
                             "again. Nothing was changed."));
    QLocale::setDefault(previous);
    EXPECT_EQ(BackupError::malformed(QStringLiteral("the file could not be read")).message(),
              QStringLiteral("The backup file could not be read (the file could not be read). Nothing was changed."));
    EXPECT_EQ(BackupError::unsupportedEnvelope(QStringLiteral("cipher x")).message(),
              QStringLiteral("This backup uses an encryption method this version of Pellix does not know (cipher x). "
                             "Nothing was changed."));
    EXPECT_EQ(BackupError::writeFailed(QStringLiteral("the disk may be full")).message(),
              QStringLiteral("The backup could not be written (the disk may be full)."));
    EXPECT_EQ(BackupError::keyDerivationUnavailable().message(),
              QStringLiteral("There is not enough free memory to unlock this backup. Close other apps and try again."));
    EXPECT_STREQ(BackupError::notABackup().what(), "This file is not a Pellix backup.");
}

// Every file this build writes depends on the labels: their lengths are fixed and they differ.
TEST(BackupLabelsTest, LengthsAreFixedAndTheLabelsDiffer) {
    EXPECT_EQ(std::strlen(BackupLabels::legacy), 16u);
    EXPECT_EQ(std::strlen(BackupLabels::wholeFile), 28u);
    EXPECT_EQ(std::strlen(BackupLabels::stream), 17u);
    EXPECT_STRNE(BackupLabels::legacy, BackupLabels::wholeFile);
    EXPECT_STRNE(BackupLabels::legacy, BackupLabels::stream);
    EXPECT_STRNE(BackupLabels::wholeFile, BackupLabels::stream);
    for (const char *label : {BackupLabels::legacy, BackupLabels::wholeFile, BackupLabels::stream})
        for (const char *c = label; *c; ++c) EXPECT_TRUE(*c >= 0x20 && *c < 0x7F) << label;
}
