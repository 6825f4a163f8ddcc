/*
 * Holds the fixed facts about each backup table (JSON key, display nouns, owning table) and the
 * size limit for one row. A single static array feeds the lookups: those that start from a table
 * index it by enumerator value, and the one that starts from a JSON key scans it. Nouns are stored
 * untranslated and translated on each call, so the text follows the translators installed at that
 * moment.
 */
#include "backup/backupformat.h"

#include "text/counted.h"

#include <QCoreApplication>

namespace pellix::backup {

namespace {

// The raw key is what goes into the file and what a key is matched against, so it stays fixed and
// untranslated; changing one would make the same table in existing backups unrecognised. The two
// nouns are only translation sources.
struct TableInfo {
    BackupTable table;
    const char *raw;
    const char *title;
    std::optional<BackupTable> parent;
    const char *one;  // the title for a count of one
};

// Rows must stand in enum order, because infoOf uses the enumerator's value as the index: threads
// is 0 and meetings is 14. A row out of place would silently give one table the key, nouns and
// parent of another. QT_TRANSLATE_NOOP only marks the text for extraction; its "BackupTable"
// context must match the one passed to translate below.
const TableInfo tableInfo[] = {
    {BackupTable::threads, "threads", QT_TRANSLATE_NOOP("BackupTable", "chats"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "chat")},
    {BackupTable::messages, "messages", QT_TRANSLATE_NOOP("BackupTable", "messages"), BackupTable::threads, QT_TRANSLATE_NOOP("BackupTable", "message")},
    {BackupTable::agents, "agents", QT_TRANSLATE_NOOP("BackupTable", "agents"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "agent")},
    {BackupTable::customProviders, "customProviders", QT_TRANSLATE_NOOP("BackupTable", "custom providers"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "custom provider")},
    {BackupTable::mcpServers, "mcpServers", QT_TRANSLATE_NOOP("BackupTable", "MCP servers"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "MCP server")},
    {BackupTable::memories, "memories", QT_TRANSLATE_NOOP("BackupTable", "memories"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "memory")},
    {BackupTable::knowledgeBases, "knowledgeBases", QT_TRANSLATE_NOOP("BackupTable", "knowledge bases"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "knowledge base")},
    {BackupTable::knowledgeChunks, "knowledgeChunks", QT_TRANSLATE_NOOP("BackupTable", "knowledge passages"), BackupTable::knowledgeBases, QT_TRANSLATE_NOOP("BackupTable", "knowledge passage")},
    {BackupTable::personas, "personas", QT_TRANSLATE_NOOP("BackupTable", "personas"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "persona")},
    {BackupTable::prompts, "prompts", QT_TRANSLATE_NOOP("BackupTable", "saved prompts"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "saved prompt")},
    {BackupTable::standingAgents, "standingAgents", QT_TRANSLATE_NOOP("BackupTable", "standing agents"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "standing agent")},
    {BackupTable::autonomousRuns, "autonomousRuns", QT_TRANSLATE_NOOP("BackupTable", "agent runs"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "agent run")},
    {BackupTable::autonomousSteps, "autonomousSteps", QT_TRANSLATE_NOOP("BackupTable", "agent steps"), BackupTable::autonomousRuns, QT_TRANSLATE_NOOP("BackupTable", "agent step")},
    {BackupTable::images, "images", QT_TRANSLATE_NOOP("BackupTable", "images"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "image")},
    {BackupTable::meetings, "meetings", QT_TRANSLATE_NOOP("BackupTable", "meetings"), std::nullopt, QT_TRANSLATE_NOOP("BackupTable", "meeting")},
};

const TableInfo &infoOf(BackupTable table) { return tableInfo[int(table)]; }

}  // namespace

QString rawValue(BackupTable table) { return QString::fromLatin1(infoOf(table).raw); }

std::optional<BackupTable> backupTableFromRawValue(const QString &raw) {
    for (const TableInfo &info : tableInfo)
        if (raw == QLatin1String(info.raw)) return info.table;
    // An unknown key is an ordinary result here, not an error, so the caller decides how to treat
    // it.
    return std::nullopt;
}

QString title(BackupTable table) { return QCoreApplication::translate("BackupTable", infoOf(table).title); }

std::optional<BackupTable> parent(BackupTable table) { return infoOf(table).parent; }

QString counted(BackupTable table, qint64 count, const QLocale &locale) {
    const auto &info = infoOf(table);
    return text::counted(count, QCoreApplication::translate("BackupTable", info.one),
                         QCoreApplication::translate("BackupTable", info.title), locale);
}

// Takes the key as text, not a BackupTable, so a key without an enumerator still gets a limit, the
// 32 MiB default. Shifting by 20 turns MiB into bytes: 64ll << 20 is 67,108,864.
// BackupPayloadWriter applies the same limits to the rows it writes.
qint64 BackupFormat::maxElementBytes(const QString &tableKey) {
    if (tableKey == QLatin1String("meetings")) return 256ll << 20;
    if (tableKey == QLatin1String("messages") || tableKey == QLatin1String("images")) return 64ll << 20;
    return 32ll << 20;
}

}  // namespace pellix::backup
