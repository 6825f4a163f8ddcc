/*
 * Spells out, as constant text, the tables each schema version stored, and puts together the list
 * for a requested version. Shapes are parsed from strings once, during static initialization, and
 * a later shape is built from an earlier one by adding columns. tablesOfVersion then picks the
 * shape that was current for each table and adds the tables that had appeared by then. The
 * constants depend on their order here, since a shape must be built before another copies it. For
 * the same reason tablesOfVersion can't be called from another source file's static initializer.
 */
#include "storehistory/frozenshapes.h"

#include <QStringList>

#include <algorithm>

namespace pellix::storehistory {

namespace {

using store::ColumnShape;
using store::TableShape;

// "name TYPE[ NOT NULL], ..." as a table's columns after pk.
TableShape shape(const char *table, const char *columns) {
    // The table starts with no columns, and pk is not among those added, so the strings must leave
    // it out.
    TableShape t{QString::fromLatin1(table), {}};
    for (const QString &column : QString::fromLatin1(columns).split(QStringLiteral(", "))) {
        // "title TEXT NOT NULL" splits into title, TEXT, NOT and NULL: the first two words are the
        // name and type, and the ending makes the third value true. "folder TEXT" gives false.
        // Both words are read unchecked, so each column needs a name and a type with exactly one
        // space between them, and columns must be parted by a comma and one space.
        const QStringList words = column.split(u' ');
        t.columns.push_back({words[0], words[1], column.endsWith(QLatin1String(" NOT NULL"))});
    }
    return t;
}

// shape with the columns added right after the column named after (at the end without one),
// as the later version declared them.
TableShape adding(TableShape t, const char *after, const char *columns) {
    // Parsed under an empty table name because only the columns are taken from it.
    const TableShape more = shape("", columns);
    auto at = t.columns.end();
    // A name given here must be a column of t. With no match the search returns the end, and one
    // past that is not a position to insert at.
    if (after)
        at = 1 + std::find_if(t.columns.begin(), t.columns.end(),
                              [&](const auto &c) { return c.name == QLatin1String(after); });
    // The new columns go in as one run, in the order they were written.
    t.columns.insert(at, more.columns.begin(), more.columns.end());
    return t;
}

// shape with the columns the store kept of its own accord beside its fields (folded copies, term
// statistics), as a file of that version may hold them.
TableShape keeping(TableShape t, const char *derived) {
    // Only names are kept here, without types, and apart from the columns. That way sameColumns
    // can accept a file with or without them.
    for (const QString &column : QString::fromLatin1(derived).split(QStringLiteral(", "))) t.derived.push_back(column);
    return t;
}

// Each shape is named after the last version that stored it so. What set version 2 and 3 apart
// from the versions after them (a unique `id`, declared defaults, the relationship's name) is
// not a column here, so their tables take the columns of the shapes that followed.
const TableShape chatThreadV9 = shape("ChatThread",
    "id TEXT NOT NULL, title TEXT NOT NULL, createdAt INTEGER NOT NULL, modeRaw TEXT NOT NULL, "
    "selectedProviderId TEXT, selectedModel TEXT, discussionStateRaw TEXT, currentTurnNumber INTEGER, "
    "discussionConfigJSON TEXT, useMemory INTEGER, hasBeenSummarized INTEGER, useTools INTEGER, "
    "enabledMCPServers TEXT, systemPrompt TEXT, personaId TEXT, isPinned INTEGER NOT NULL, folder TEXT, "
    "contextWindowOverride INTEGER, lastReadMessageId TEXT, consensusDataJSON TEXT, groundingDocumentText TEXT, "
    "groundingDocumentTitle TEXT, reportDataJSON TEXT");
// The new column lands between lastReadMessageId and consensusDataJSON. The argument is a copy, so
// the version 9 shape stays as it was for versions 2 to 9.
const TableShape chatThreadV10 = adding(chatThreadV9, "lastReadMessageId", "generationSettingsJSON TEXT");

// The relationship lives on the message: the thread's pk and the message's place in it.
const TableShape chatMessageV9 = shape("ChatMessage",
    "id TEXT NOT NULL, roleRaw TEXT NOT NULL, content TEXT NOT NULL, createdAt INTEGER NOT NULL, "
    "providerType TEXT, providerModel TEXT, providerRequestId TEXT, agentName TEXT, promptTokens INTEGER, "
    "completionTokens INTEGER, totalTokens INTEGER, attachmentsJSON TEXT, isBookmarked INTEGER NOT NULL, "
    "branchId TEXT, branchIndex INTEGER, thinkingContent TEXT, thread INTEGER, threadOrder INTEGER NOT NULL");
// The four columns follow thinkingContent and so come before thread and threadOrder, which stay
// last.
const TableShape chatMessageV10 =
    adding(chatMessageV9, "thinkingContent",
           "variantSetId TEXT, variantOrdinal INTEGER, archivedBranchId TEXT, compactionJSON TEXT");

// Serves versions 2 to 8; from version 9 on, the shape with characterId takes over.
const TableShape agentProfileV8 = shape("AgentProfile",
    "id TEXT NOT NULL, name TEXT NOT NULL, systemPrompt TEXT NOT NULL, providerId TEXT NOT NULL, "
    "model TEXT NOT NULL, useTools INTEGER, enabledMCPServers TEXT, avatarSystemImage TEXT NOT NULL, "
    "themeColorHex TEXT NOT NULL");
// With no column named, characterId goes at the end, after themeColorHex.
const TableShape agentProfileV10 = adding(agentProfileV8, nullptr, "characterId TEXT");

const TableShape customProviderV10 = shape("CustomProvider",
    "id TEXT NOT NULL, name TEXT NOT NULL, baseURL TEXT NOT NULL, isEnabled INTEGER NOT NULL, "
    "createdAt INTEGER NOT NULL");

// Serves versions 2 to 6, the ones without updatedAt.
const TableShape memoryEntryV6 = shape("MemoryEntry",
    "id TEXT NOT NULL, content TEXT NOT NULL, embedding BLOB NOT NULL, sourceThreadId TEXT, "
    "sourceAgentName TEXT, tags TEXT NOT NULL, createdAt INTEGER NOT NULL, embeddingProvider TEXT NOT NULL, "
    "category TEXT NOT NULL, importance REAL NOT NULL, lastAccessedAt INTEGER NOT NULL, "
    "accessCount INTEGER NOT NULL, isPinned INTEGER NOT NULL, isUserCreated INTEGER NOT NULL, "
    "relatedEntryIds TEXT NOT NULL, summary TEXT");
// The column is NOT NULL, so rows from version 6 need a value when it is added: the migration
// plan's stage 6 fills it from createdAt.
const TableShape memoryEntryV10 = adding(memoryEntryV6, "embeddingProvider", "updatedAt INTEGER NOT NULL");

const TableShape mcpServerConfigV10 = shape("MCPServerConfig",
    "id TEXT NOT NULL, name TEXT NOT NULL, serverType TEXT NOT NULL, command TEXT, args TEXT NOT NULL, "
    "sseURL TEXT, env TEXT NOT NULL, envJSON TEXT, catalogId TEXT, isEnabled INTEGER NOT NULL");

const TableShape personaV10 = shape("Persona",
    "id TEXT NOT NULL, name TEXT NOT NULL, systemPrompt TEXT NOT NULL, icon TEXT NOT NULL, "
    "colorHex TEXT NOT NULL, isBuiltIn INTEGER NOT NULL, createdAt INTEGER NOT NULL");

// Used for version 2 alone; version 1 and versions 3 onward have imageData.
const TableShape generatedImageRecordV2 = shape("GeneratedImageRecord",
    "id TEXT NOT NULL, prompt TEXT NOT NULL, providerId TEXT NOT NULL, modelId TEXT NOT NULL, "
    "modelName TEXT NOT NULL, createdAt INTEGER NOT NULL, fileName TEXT NOT NULL, width INTEGER NOT NULL, "
    "height INTEGER NOT NULL, isFavorite INTEGER NOT NULL");
const TableShape generatedImageRecordV10 = adding(generatedImageRecordV2, nullptr, "imageData BLOB");

const TableShape savedPromptV10 = shape("SavedPrompt",
    "id TEXT NOT NULL, title TEXT NOT NULL, content TEXT NOT NULL, tags TEXT NOT NULL, category TEXT NOT NULL, "
    "usageCount INTEGER NOT NULL, lastUsedAt INTEGER, createdAt INTEGER NOT NULL");

// The table first appears in version 5, and this shape serves versions 5 to 7.
const TableShape standingAgentV7 = shape("StandingAgent",
    "id TEXT NOT NULL, name TEXT NOT NULL, goal TEXT NOT NULL, providerId TEXT NOT NULL, model TEXT NOT NULL, "
    "isEnabled INTEGER NOT NULL, frequencyRaw TEXT NOT NULL, preferredHour INTEGER NOT NULL, lastRunAt INTEGER, "
    "createdAt INTEGER NOT NULL, targetThreadId TEXT, systemImage TEXT NOT NULL, themeColorHex TEXT NOT NULL");
// Goes between lastRunAt and createdAt, from version 8 on.
const TableShape standingAgentV10 = adding(standingAgentV7, "lastRunAt", "lastFailureReason TEXT");

const TableShape knowledgeBaseV10 = shape("KnowledgeBase",
    "id TEXT NOT NULL, name TEXT NOT NULL, createdAt INTEGER NOT NULL, embeddingProvider TEXT NOT NULL, "
    "chunkCount INTEGER NOT NULL, documentCount INTEGER NOT NULL");
const TableShape knowledgeChunkV10 = shape("KnowledgeChunk",
    "id TEXT NOT NULL, knowledgeBaseId TEXT NOT NULL, sourceName TEXT NOT NULL, content TEXT NOT NULL, "
    "chunkIndex INTEGER NOT NULL, embedding BLOB NOT NULL, embeddingProvider TEXT NOT NULL, "
    "createdAt INTEGER NOT NULL");

const TableShape autonomousAgentRunV10 = shape("AutonomousAgentRun",
    "id TEXT NOT NULL, goal TEXT NOT NULL, agentProfileId TEXT, providerId TEXT NOT NULL, model TEXT NOT NULL, "
    "statusRaw TEXT NOT NULL, stepLimit INTEGER NOT NULL, currentStepCount INTEGER NOT NULL, "
    "promptTokens INTEGER NOT NULL, completionTokens INTEGER NOT NULL, totalTokens INTEGER NOT NULL, "
    "createdAt INTEGER NOT NULL, updatedAt INTEGER NOT NULL");
const TableShape autonomousAgentStepV10 = shape("AutonomousAgentStep",
    "id TEXT NOT NULL, runId TEXT NOT NULL, ordinal INTEGER NOT NULL, planningNote TEXT, toolName TEXT NOT NULL, "
    "argumentsJSON TEXT NOT NULL, resultJSON TEXT, isWrite INTEGER NOT NULL, approvalStateRaw TEXT NOT NULL, "
    "createdAt INTEGER NOT NULL, attachmentJSON TEXT");

// Version 10's tables as its files hold them: the same columns as the shapes above, with the
// store's own columns beside the searched and ranked texts.
std::vector<TableShape> tablesOfVersion10() {
    // These are the same fourteen tables as in version 9. Apart from the derived names, only
    // ChatThread and ChatMessage have gained columns since then.
    return {keeping(chatThreadV10, "titleFolded"),
            keeping(chatMessageV10, "contentFolded"),
            keeping(agentProfileV10, "nameFolded, systemPromptFolded"),
            autonomousAgentRunV10,
            autonomousAgentStepV10,
            customProviderV10,
            generatedImageRecordV10,
            knowledgeBaseV10,
            keeping(knowledgeChunkV10, "sourceNameFolded, contentFolded, contentTerms"),
            mcpServerConfigV10,
            keeping(memoryEntryV10, "contentFolded, summaryFolded"),
            personaV10,
            savedPromptV10,
            standingAgentV10};
}

}  // namespace

std::vector<TableShape> tablesOfVersion(int version) {
    // An unknown version gives an empty list rather than an error, so a caller must not take empty
    // for a store without tables.
    if (version < oldestVersion || version > newestFrozenVersion) return {};
    // Handled apart because only version 10 lists derived columns; the shapes returned for
    // versions 1 to 9 leave them empty.
    if (version == 10) return tablesOfVersion10();
    // Version 1 listed the classes as they are now; versions 2 to 9 in the order of their lists.
    if (version == 1)
        return {chatThreadV10, chatMessageV10, agentProfileV10, customProviderV10,
                memoryEntryV10, mcpServerConfigV10, personaV10, generatedImageRecordV10};
    // Each condition names the last version that used the older shape. Version 7, for example,
    // takes agentProfileV8, memoryEntryV10 and generatedImageRecordV10, then gets standingAgentV7
    // and the two knowledge tables below, twelve in all. Moving a bound by one would describe a
    // table that files of that version don't have.
    std::vector<TableShape> tables{chatThreadV9, chatMessageV9, version <= 8 ? agentProfileV8 : agentProfileV10,
                                   customProviderV10, version <= 6 ? memoryEntryV6 : memoryEntryV10, mcpServerConfigV10,
                                   personaV10, version == 2 ? generatedImageRecordV2 : generatedImageRecordV10,
                                   savedPromptV10};
    // Versions 2 to 4 stop at the nine tables above; version 5 has ten.
    if (version >= 5) tables.push_back(version <= 7 ? standingAgentV7 : standingAgentV10);
    if (version >= 6) {
        tables.push_back(knowledgeBaseV10);
        tables.push_back(knowledgeChunkV10);
    }
    // Brings versions 8 and 9 to fourteen tables.
    if (version >= 8) {
        tables.push_back(autonomousAgentRunV10);
        tables.push_back(autonomousAgentStepV10);
    }
    return tables;
}

}  // namespace pellix::storehistory
