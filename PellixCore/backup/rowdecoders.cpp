/*
 * Turns one JSON row of a backup into one store object, with a separate function for each kind of
 * row. The helpers in the unnamed namespace read a single field and settle what absence means:
 * either a fallback is put in, or the optional is passed on so that absent stays distinct from
 * empty, zero or false. The functions that build an object ask for the row's identity first and
 * return null without it, so callers must check the pointer. Two functions write into an object
 * that already exists instead: one for memories, one for chats. No function here saves anything or
 * keeps state between rows, so the order of rows does not matter to this code.
 */
#include "backup/rowdecoders.h"

#include "backup/backuprow.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/generatedimagerecord.h"
#include "store/knowledgebase.h"
#include "store/knowledgechunk.h"
#include "store/mcpserverconfig.h"
#include "store/memoryentry.h"
#include "store/persona.h"
#include "store/savedprompt.h"
#include "store/standingagent.h"

namespace pellix::backup {

namespace {

using namespace BackupRow;

// The fallback stands in only when the reader yields no value. An empty string that the reader
// does return is kept as it is.
QString str(const char *key, const text::Json &row, const QString &fallback = {}) {
    return string(QString::fromLatin1(key), row).value_or(fallback);
}
// For fields where absent must stay apart from empty: the caller either stores the empty optional
// or leaves the object's existing value alone.
std::optional<QString> optStr(const char *key, const text::Json &row) {
    return string(QString::fromLatin1(key), row);
}
qint64 integer(const char *key, const text::Json &row, qint64 fallback = 0) {
    return intValue(QString::fromLatin1(key), row).value_or(fallback);
}
std::optional<qint64> optInt(const char *key, const text::Json &row) {
    return intValue(QString::fromLatin1(key), row);
}
bool flag(const char *key, const text::Json &row, bool fallback = false) {
    return boolValue(QString::fromLatin1(key), row).value_or(fallback);
}
std::optional<bool> optFlag(const char *key, const text::Json &row) {
    return boolValue(QString::fromLatin1(key), row);
}
// Folds an absent list into an empty one. Where the difference matters, as with enabledMCPServers,
// optList is used instead.
QStringList list(const char *key, const text::Json &row) {
    return strings(QString::fromLatin1(key), row).value_or(QStringList{});
}
std::optional<QStringList> optList(const char *key, const text::Json &row) {
    return strings(QString::fromLatin1(key), row);
}
// A fixed instant rather than the current time, so decoding the same row twice gives the same
// dates.
const store::Date timeZero = store::fromMicroseconds(0);
store::Date when(const char *key, const text::Json &row, store::Date fallback = timeZero) {
    return date(QString::fromLatin1(key), row).value_or(fallback);
}
std::optional<store::Date> optWhen(const char *key, const text::Json &row) {
    return date(QString::fromLatin1(key), row);
}

// Standard alphabet with padding and nothing else: no line breaks, no spaces.
std::optional<QByteArray> strictBase64(const QString &text) {
    // Padded base64 comes in groups of four characters, so any other length is refused before the
    // scan. Empty text passes this test and the loop, and gives an empty byte array, not nullopt.
    if (text.size() % 4 != 0) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // Compared as UTF-16 units against ASCII ranges, so accented letters and other scripts are
        // refused here. That is what makes the later toLatin1 lossless.
        const bool alphabet = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                              u == '+' || u == '/';
        if (alphabet) continue;
        // Padding only as the last one or two characters.
        const bool padding = u == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text[i + 1] == u'=');
        // With four characters, "QQ==" passes: index 2 is followed by another "=" and index 3 is
        // the last. "QQ=A" fails at index 2, because the next character is not "=", and "Q==="
        // fails at index 1, which lies before the last two places.
        if (!padding) return std::nullopt;
    }
    // Without the abort flag Qt skips characters it cannot decode and returns what is left. With
    // it, an error shows up in the result, which the next line tests.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding |
                                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return std::move(decoded.decoded);
}

}  // namespace

std::shared_ptr<store::GeneratedImageRecord> imageFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    if (!id) return nullptr;
    // Stays empty both when pngBase64 is absent and when its text is refused. The record is still
    // built with its other fields, so bad image data does not cost the row.
    std::optional<QByteArray> bytes;
    if (const auto b64 = optStr("pngBase64", row)) bytes = strictBase64(*b64);
    return store::GeneratedImageRecord::make(*id, str("prompt", row), str("providerId", row), str("modelId", row),
                                             str("modelName", row), when("createdAt", row), str("fileName", row),
                                             integer("width", row), integer("height", row),
                                             flag("isFavorite", row), bytes);
}

// A step needs its run's id as well as its own, and a row lacking either gives null. Whether that
// run exists is not checked here.
std::shared_ptr<store::AutonomousAgentStep> stepFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    const auto runId = optStr("runId", row);
    if (!id || !runId) return nullptr;
    auto step = store::AutonomousAgentStep::make(
        *id, *runId, integer("ordinal", row), optStr("planningNote", row), str("toolName", row),
        str("argumentsJSON", row, QStringLiteral("{}")), optStr("resultJSON", row), flag("isWrite", row),
        store::AutonomousAgentStepApprovalState::notNeeded, when("createdAt", row));
    // The factory takes an enum value, while the row carries raw text. The step therefore starts
    // as notNeeded, and the text replaces that only when the row has it.
    if (const auto raw = optStr("approvalStateRaw", row)) step->setApprovalStateRaw(*raw);
    step->setAttachmentJSON(optStr("attachmentJSON", row));
    return step;
}

std::shared_ptr<store::AutonomousAgentRun> runFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    if (!id) return nullptr;
    // Read before the factory call because updatedAt falls back to it. A row with only createdAt
    // gets two equal dates, and a row with neither gets time zero for both.
    const store::Date createdAt = when("createdAt", row);
    auto run = store::AutonomousAgentRun::make(
        *id, str("goal", row), optStr("agentProfileId", row), str("providerId", row, QStringLiteral("openai")),
        QStringLiteral("gpt-6-luna"), store::AutonomousAgentRunStatus::planning, integer("stepLimit", row, 25),
        integer("currentStepCount", row), integer("promptTokens", row), integer("completionTokens", row),
        integer("totalTokens", row), createdAt, when("updatedAt", row, createdAt));
    // The model and status passed to the factory are only starting values. They remain when the
    // row has no such field, otherwise the row's text replaces them.
    if (const auto model = optStr("model", row)) run->setModel(*model);
    if (const auto raw = optStr("statusRaw", row)) run->setStatusRaw(*raw);
    return run;
}

// A row without isEnabled comes out enabled, and one without preferredHour gets 8. The frequency
// starts as daily and gives way to the row's raw text, if there is one. An absent lastRunAt stays
// absent instead of becoming time zero.
std::shared_ptr<store::StandingAgent> standingAgentFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    if (!id) return nullptr;
    auto agent = store::StandingAgent::make(
        *id, str("name", row, QStringLiteral("Standing Agent")), str("goal", row),
        str("providerId", row, QStringLiteral("openai")), QStringLiteral("gpt-6-luna"), flag("isEnabled", row, true),
        store::StandingAgentFrequency::daily, integer("preferredHour", row, 8), optWhen("lastRunAt", row),
        optStr("lastFailureReason", row), when("createdAt", row), optStr("targetThreadId", row),
        str("systemImage", row, QStringLiteral("clock.badge")), str("themeColorHex", row, QStringLiteral("#5E5CE6")));
    if (const auto model = optStr("model", row)) agent->setModel(*model);
    if (const auto raw = optStr("frequencyRaw", row)) agent->setFrequencyRaw(*raw);
    return agent;
}

std::shared_ptr<store::SavedPrompt> promptFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    if (!id) return nullptr;
    return store::SavedPrompt::make(*id, str("title", row), str("content", row), list("tags", row),
                                    str("category", row, QStringLiteral("Custom")), integer("usageCount", row),
                                    optWhen("lastUsedAt", row), when("createdAt", row));
}

std::shared_ptr<store::Persona> personaFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    if (!id) return nullptr;
    return store::Persona::make(*id, str("name", row), str("systemPrompt", row),
                                str("icon", row, QStringLiteral("person.crop.circle.fill")),
                                str("colorHex", row, QStringLiteral("#007AFF")), flag("isBuiltIn", row),
                                when("createdAt", row));
}

// Requires the id of the knowledge base besides the chunk's own. The vector is left empty because
// none is read from the row, although the provider label is carried over.
std::shared_ptr<store::KnowledgeChunk> chunkFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    const auto baseId = optStr("knowledgeBaseId", row);
    if (!id || !baseId) return nullptr;
    return store::KnowledgeChunk::make(*id, *baseId, str("sourceName", row), str("content", row),
                                       integer("chunkIndex", row), std::vector<float>{},
                                       str("embeddingProvider", row, QStringLiteral("local")), when("createdAt", row));
}

// Both counts are copied from the row, not worked out from the chunks that arrive.
std::shared_ptr<store::KnowledgeBase> knowledgeBaseFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    if (!id) return nullptr;
    return store::KnowledgeBase::make(*id, str("name", row, QStringLiteral("Knowledge Base")), when("createdAt", row),
                                      str("embeddingProvider", row, QStringLiteral("local")),
                                      integer("chunkCount", row), integer("documentCount", row));
}

std::shared_ptr<store::MemoryEntry> memoryFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    if (!id) return nullptr;
    const store::Date createdAt = when("createdAt", row);
    // Read as a double and narrowed to float in the factory call. An absent value becomes 0.5, and
    // no range is enforced here.
    const double importance = doubleValue(QStringLiteral("importance"), row).value_or(0.5);
    auto memory = store::MemoryEntry::make(
        *id, str("content", row), std::vector<float>{}, optStr("sourceThreadId", row), optStr("sourceAgentName", row),
        list("tags", row), createdAt, when("updatedAt", row, createdAt), QString(),
        str("category", row, QStringLiteral("chat")), float(importance), flag("isPinned", row),
        flag("isUserCreated", row), list("relatedEntryIds", row), optStr("summary", row));
    // Falls back to the creation date, so a memory without an access date does not look last used
    // at time zero.
    memory->setLastAccessedAt(when("lastAccessedAt", row, createdAt));
    memory->setAccessCount(integer("accessCount", row));
    // Cleared to match the empty vector above; a provider named in the row is not read.
    memory->setEmbeddingProvider(QString());
    return memory;
}

// Decodes the row in full first, so the same defaults apply as for a new memory. A field absent
// from the row therefore overwrites: tags become empty, importance becomes 0.5 and the summary is
// cleared. Content, vector, creation date and source fields are not written. The ids are not
// compared, so the caller must pair row and entry, and a row without an id changes nothing.
void mergeMemoryFromBackupRow(const text::Json &row, store::MemoryEntry &existing) {
    const auto decoded = memoryFromBackupRow(row);
    if (!decoded) return;
    existing.setTags(decoded->tags());
    existing.setUpdatedAt(decoded->updatedAt());
    existing.setCategory(decoded->category());
    existing.setImportance(decoded->importance());
    existing.setLastAccessedAt(decoded->lastAccessedAt());
    existing.setAccessCount(decoded->accessCount());
    existing.setIsPinned(decoded->isPinned());
    existing.setRelatedEntryIds(decoded->relatedEntryIds());
    existing.setSummary(decoded->summary());
}

std::shared_ptr<store::AgentProfile> agentFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    if (!id) return nullptr;
    // The default constructor gives every other field the profile's own default.
    auto agent = store::AgentProfile::make();
    // The factory is called without arguments, so the row's id has to be set afterwards for the
    // agent to keep its identity.
    agent->setId(*id);
    agent->setName(str("name", row, QStringLiteral("Agent")));
    if (const auto v = optStr("systemPrompt", row)) agent->setSystemPrompt(*v);
    if (const auto v = optStr("providerId", row)) agent->setProviderId(*v);
    if (const auto v = optStr("model", row)) agent->setModel(*v);
    // Unlike the guarded fields around them, these two are set even when absent. No value is then
    // stored as no value, which replaces whatever the default profile holds and stays distinct
    // from false or an empty list.
    agent->setUseTools(optFlag("useTools", row));
    agent->setEnabledMCPServers(optList("enabledMCPServers", row));
    if (const auto v = optStr("avatarSystemImage", row)) agent->setAvatarSystemImage(*v);
    if (const auto v = optStr("themeColorHex", row)) agent->setThemeColorHex(*v);
    agent->setCharacterId(optStr("characterId", row));
    return agent;
}

std::shared_ptr<store::MCPServerConfig> mcpServerFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    if (!id) return nullptr;
    auto server = store::MCPServerConfig::make(str("name", row), str("serverType", row), optStr("command", row),
                                               list("args", row), optStr("sseURL", row));
    // This factory takes no id, so the row's id is put in afterwards.
    server->setId(*id);
    server->setCatalogId(optStr("catalogId", row));
    server->setIsEnabled(flag("isEnabled", row, true));
    return server;
}

std::shared_ptr<store::CustomProvider> customProviderFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    if (!id) return nullptr;
    return store::CustomProvider::make(*id, str("name", row), str("baseURL", row), flag("isEnabled", row, true),
                                       when("createdAt", row));
}

std::shared_ptr<store::ChatMessage> messageFromBackupRow(const text::Json &row) {
    const auto id = identity(row);
    if (!id) return nullptr;
    const QString roleRaw = str("roleRaw", row);
    // The enum falls back to user when the text names no role, since the factory needs a valid
    // one. The raw text is then set separately.
    const store::MessageRole role = store::messageRoleFromRaw(roleRaw).value_or(store::MessageRole::user);
    auto m = store::ChatMessage::make(*id, role, str("content", row), when("createdAt", row));
    // The raw text stays as the backup has it, also when it names no role.
    m->setRoleRaw(str("roleRaw", row, QStringLiteral("user")));
    m->setProviderType(optStr("providerType", row));
    m->setProviderModel(optStr("providerModel", row));
    m->setProviderRequestId(optStr("providerRequestId", row));
    m->setAgentName(optStr("agentName", row));
    // Token counts stay optional here, so an unknown count is not turned into zero as it is for
    // agent runs.
    m->setPromptTokens(optInt("promptTokens", row));
    m->setCompletionTokens(optInt("completionTokens", row));
    m->setTotalTokens(optInt("totalTokens", row));
    m->setAttachmentsJSON(optStr("attachmentsJSON", row));
    m->setIsBookmarked(flag("isBookmarked", row));
    m->setBranchId(optStr("branchId", row));
    m->setBranchIndex(optInt("branchIndex", row));
    m->setThinkingContent(optStr("thinkingContent", row));
    m->setVariantSetId(optStr("variantSetId", row));
    m->setVariantOrdinal(optInt("variantOrdinal", row));
    m->setArchivedBranchId(optStr("archivedBranchId", row));
    m->setCompactionJSON(optStr("compactionJSON", row));
    return m;
}

// Overwrites a chat with the row's settings. Only title and mode survive being absent from the
// row; for the other fields absence clears the value, or unpins the chat. Id, dates and messages
// are not touched, so the caller has to handle those.
void applyBackupRow(store::ChatThread &t, const text::Json &row) {
    if (const auto v = optStr("title", row)) t.setTitle(*v);
    if (const auto v = optStr("modeRaw", row)) t.setModeRaw(*v);
    t.setIsPinned(flag("isPinned", row));
    t.setSelectedProviderId(optStr("selectedProviderId", row));
    t.setSelectedModel(optStr("selectedModel", row));
    t.setDiscussionStateRaw(optStr("discussionStateRaw", row));
    t.setCurrentTurnNumber(optInt("currentTurnNumber", row));
    t.setDiscussionConfigJSON(optStr("discussionConfigJSON", row));
    t.setUseMemory(optFlag("useMemory", row));
    t.setHasBeenSummarized(optFlag("hasBeenSummarized", row));
    // The tool switch, the server list and the discussion configuration are replaced along with
    // the rest. A caller that wants to hand the chat's own values to restoreToolSettings must copy
    // them before this function runs.
    t.setUseTools(optFlag("useTools", row));
    t.setEnabledMCPServers(optList("enabledMCPServers", row));
    t.setSystemPrompt(optStr("systemPrompt", row));
    t.setPersonaId(optStr("personaId", row));
    t.setFolder(optStr("folder", row));
    t.setContextWindowOverride(optInt("contextWindowOverride", row));
    t.setLastReadMessageId(optStr("lastReadMessageId", row));
    t.setConsensusDataJSON(optStr("consensusDataJSON", row));
    t.setGroundingDocumentText(optStr("groundingDocumentText", row));
    t.setGroundingDocumentTitle(optStr("groundingDocumentTitle", row));
    t.setReportDataJSON(optStr("reportDataJSON", row));
    t.setGenerationSettingsJSON(optStr("generationSettingsJSON", row));
}

}  // namespace pellix::backup
