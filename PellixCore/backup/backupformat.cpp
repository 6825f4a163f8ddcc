#include "backup/backupformat.h"

#include <QCoreApplication>

namespace pellix::backup {

namespace {

struct TableInfo {
    BackupTable table;
    const char *raw;
    const char *title;
    std::optional<BackupTable> parent;
};

const TableInfo tableInfo[] = {
    {BackupTable::threads, "threads", QT_TRANSLATE_NOOP("BackupTable", "chats"), std::nullopt},
    {BackupTable::messages, "messages", QT_TRANSLATE_NOOP("BackupTable", "messages"), BackupTable::threads},
    {BackupTable::agents, "agents", QT_TRANSLATE_NOOP("BackupTable", "agents"), std::nullopt},
    {BackupTable::customProviders, "customProviders", QT_TRANSLATE_NOOP("BackupTable", "custom providers"), std::nullopt},
    {BackupTable::mcpServers, "mcpServers", QT_TRANSLATE_NOOP("BackupTable", "MCP servers"), std::nullopt},
    {BackupTable::memories, "memories", QT_TRANSLATE_NOOP("BackupTable", "memories"), std::nullopt},
    {BackupTable::knowledgeBases, "knowledgeBases", QT_TRANSLATE_NOOP("BackupTable", "knowledge bases"), std::nullopt},
    {BackupTable::knowledgeChunks, "knowledgeChunks", QT_TRANSLATE_NOOP("BackupTable", "knowledge passages"), BackupTable::knowledgeBases},
    {BackupTable::personas, "personas", QT_TRANSLATE_NOOP("BackupTable", "personas"), std::nullopt},
    {BackupTable::prompts, "prompts", QT_TRANSLATE_NOOP("BackupTable", "saved prompts"), std::nullopt},
    {BackupTable::standingAgents, "standingAgents", QT_TRANSLATE_NOOP("BackupTable", "standing agents"), std::nullopt},
    {BackupTable::autonomousRuns, "autonomousRuns", QT_TRANSLATE_NOOP("BackupTable", "agent runs"), std::nullopt},
    {BackupTable::autonomousSteps, "autonomousSteps", QT_TRANSLATE_NOOP("BackupTable", "agent steps"), BackupTable::autonomousRuns},
    {BackupTable::images, "images", QT_TRANSLATE_NOOP("BackupTable", "images"), std::nullopt},
    {BackupTable::meetings, "meetings", QT_TRANSLATE_NOOP("BackupTable", "meetings"), std::nullopt},
};

const TableInfo &infoOf(BackupTable table) { return tableInfo[int(table)]; }

}  // namespace

QString rawValue(BackupTable table) { return QString::fromLatin1(infoOf(table).raw); }

std::optional<BackupTable> backupTableFromRawValue(const QString &raw) {
    for (const TableInfo &info : tableInfo)
        if (raw == QLatin1String(info.raw)) return info.table;
    return std::nullopt;
}

QString title(BackupTable table) { return QCoreApplication::translate("BackupTable", infoOf(table).title); }

std::optional<BackupTable> parent(BackupTable table) { return infoOf(table).parent; }

qint64 BackupFormat::maxElementBytes(const QString &tableKey) {
    if (tableKey == QLatin1String("meetings")) return 256ll << 20;
    if (tableKey == QLatin1String("messages") || tableKey == QLatin1String("images")) return 64ll << 20;
    return 32ll << 20;
}

}  // namespace pellix::backup
