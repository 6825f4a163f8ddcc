#pragma once

#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <optional>

namespace pellix::backup {

// The fifteen tables of a backup, in document order; the raw value is the table's JSON key.
enum class BackupTable {
    threads,
    messages,
    agents,
    customProviders,
    mcpServers,
    memories,
    knowledgeBases,
    knowledgeChunks,
    personas,
    prompts,
    standingAgents,
    autonomousRuns,
    autonomousSteps,
    images,
    meetings,
};

namespace BackupTables {
inline constexpr std::array<BackupTable, 15> allCases = {
    BackupTable::threads,        BackupTable::messages,       BackupTable::agents,
    BackupTable::customProviders, BackupTable::mcpServers,    BackupTable::memories,
    BackupTable::knowledgeBases, BackupTable::knowledgeChunks, BackupTable::personas,
    BackupTable::prompts,        BackupTable::standingAgents, BackupTable::autonomousRuns,
    BackupTable::autonomousSteps, BackupTable::images,        BackupTable::meetings,
};
}  // namespace BackupTables

QString rawValue(BackupTable table);
// Exactly the fifteen keys, compared case-sensitively.
std::optional<BackupTable> backupTableFromRawValue(const QString &raw);
// The plural noun shown to the user ("chats", "MCP servers").
QString title(BackupTable table);
// The count and the title for it: "1 chat", "2 chats", in the locale's digits.
QString counted(BackupTable table, qint64 count, const QLocale &locale);
// The table whose records own this table's records.
std::optional<BackupTable> parent(BackupTable table);

// The constants and limits on which writer and reader agree.
namespace BackupFormat {
inline constexpr int schemaVersion = 8;
inline constexpr const char *fileExtension = "pelbackup";
inline constexpr qint64 compatibleEnvelopeLimitBytes = 48ll << 20;
inline constexpr qint64 maxWholeFileEnvelopeBytes = 512ll << 20;
inline constexpr qint64 maxRecordBytes = 256ll << 20;
inline constexpr int imageRestoreBatch = 2;
inline constexpr qint64 chunkSize = 65536;
inline constexpr qint64 maxChunkSize = 16ll << 20;

// The largest row of a table's array; any key, known or not.
qint64 maxElementBytes(const QString &tableKey);
}  // namespace BackupFormat

// The Argon2id cost of a protected backup.
struct Argon2Cost {
    int memoryKiB = 0;
    int iterations = 0;
    int parallelism = 0;

    static constexpr int minMemoryKiB = 32;
    static constexpr int maxMemoryKiB = 262144;
    static constexpr int maxIterations = 10;
    static constexpr int maxParallelism = 8;

    static constexpr Argon2Cost standard() { return {65536, 3, 1}; }

    // Argon2's own rule (8 KiB per lane, at least 32) within our upper bounds; guards key
    // derivation and every envelope header.
    static constexpr bool isInRange(qint64 memoryKiB, qint64 iterations, qint64 parallelism) {
        if (parallelism < 1 || parallelism > maxParallelism) return false;
        if (iterations < 1 || iterations > maxIterations) return false;
        const qint64 floor = std::max<qint64>(minMemoryKiB, 8 * parallelism);
        return memoryKiB >= floor && memoryKiB <= maxMemoryKiB;
    }
    constexpr bool isInRange() const { return isInRange(memoryKiB, iterations, parallelism); }

    friend constexpr bool operator==(const Argon2Cost &, const Argon2Cost &) = default;
};

// Progress of a long backup, restore or import operation.
struct BackupProgress {
    QString stage;
    int completed = 0;
    int total = 0;

    // 0 without a total, else completed / total capped at 1 (no lower cap).
    double fraction() const {
        if (total < 1) return 0;
        const double f = double(completed) / double(total);
        return f > 1.0 ? 1.0 : f;
    }

    friend bool operator==(const BackupProgress &, const BackupProgress &) = default;
};

}  // namespace pellix::backup
