/*
 * Turns stored entities into the JSON rows of a backup. Each backupRow overload starts a
 * RowBuilder with the record's id, chains its fields and ends with take(); an optional without a
 * value leaves no key. Two overloads do more: MCP servers pass their command line and URL through
 * the redactor, and images add their bytes on request. messageRows finds the thread id that a
 * message row needs. The two functions at the end name the stored properties and columns that rows
 * leave out, so they have to change together with the overloads.
 */
#include "backup/tablerows.h"

#include "backup/backuprow.h"
#include "store/entitydescription.h"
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
#include "toolsafety/secretredactor.h"

#include <algorithm>

namespace pellix::backup {

namespace {

// Fills one row; optional values only when they hold one.
class RowBuilder {
public:
    // The id is written as given, with no check that it is non-empty, though the decoders refuse a
    // row whose id is empty.
    explicit RowBuilder(const QString &id) { m_row["id"] = id.toStdString(); }

    // An empty string is still written, as "", so a row tells an empty text from an absent one,
    // which has no key.
    RowBuilder &text(const char *key, const QString &v) {
        m_row[key] = v.toStdString();
        return *this;
    }
    RowBuilder &text(const char *key, const std::optional<QString> &v) {
        if (v) text(key, *v);
        return *this;
    }
    RowBuilder &integer(const char *key, qint64 v) {
        m_row[key] = v;
        return *this;
    }
    RowBuilder &integer(const char *key, const std::optional<qint64> &v) {
        if (v) integer(key, *v);
        return *this;
    }
    RowBuilder &flag(const char *key, bool v) {
        m_row[key] = v;
        return *this;
    }
    // Keeps three states apart: true, false and, with no key at all, not set.
    RowBuilder &flag(const char *key, const std::optional<bool> &v) {
        if (v) flag(key, *v);
        return *this;
    }
    RowBuilder &number(const char *key, double v) {
        m_row[key] = v;
        return *this;
    }
    // Dates all go through this one conversion, so a change to it alters every date in every row
    // and must be matched on the decoding side.
    RowBuilder &date(const char *key, store::Date v) {
        m_row[key] = BackupRow::millis(v);
        return *this;
    }
    RowBuilder &date(const char *key, const std::optional<store::Date> &v) {
        if (v) date(key, *v);
        return *this;
    }
    RowBuilder &list(const char *key, const QStringList &v) {
        // Starting from an explicit array makes an empty list come out as [] although the loop
        // adds nothing; an optional list without a value has no key instead.
        auto array = text::Json::array();
        for (const QString &s : v) array.push_back(s.toStdString());
        m_row[key] = std::move(array);
        return *this;
    }
    RowBuilder &list(const char *key, const std::optional<QStringList> &v) {
        if (v) list(key, *v);
        return *this;
    }

    // Moves the row out, so the builder is spent afterwards. The overloads call it last, on a
    // temporary.
    text::Json take() { return std::move(m_row); }

private:
    // An object from the start, so the constructor and the setters can assign by key.
    text::Json m_row = text::Json::object();
};

}  // namespace

// Messages are not nested here: they are rows of their own table and point back by threadId. The
// keys are the file's format, so a renamed one would no longer be found by a decoder reading the
// old name. The values ending in JSON go in as plain strings and are neither parsed nor checked.
text::Json backupRow(const store::ChatThread &t) {
    return RowBuilder(t.id())
        .text("title", t.title())
        .date("createdAt", t.createdAt())
        .text("modeRaw", t.modeRaw())
        .flag("isPinned", t.isPinned())
        .text("selectedProviderId", t.selectedProviderId())
        .text("selectedModel", t.selectedModel())
        .text("discussionStateRaw", t.discussionStateRaw())
        .integer("currentTurnNumber", t.currentTurnNumber())
        .text("discussionConfigJSON", t.discussionConfigJSON())
        .flag("useMemory", t.useMemory())
        .flag("hasBeenSummarized", t.hasBeenSummarized())
        .flag("useTools", t.useTools())
        .list("enabledMCPServers", t.enabledMCPServers())
        .text("systemPrompt", t.systemPrompt())
        .text("personaId", t.personaId())
        .text("folder", t.folder())
        .integer("contextWindowOverride", t.contextWindowOverride())
        .text("lastReadMessageId", t.lastReadMessageId())
        .text("consensusDataJSON", t.consensusDataJSON())
        .text("groundingDocumentText", t.groundingDocumentText())
        .text("groundingDocumentTitle", t.groundingDocumentTitle())
        .text("reportDataJSON", t.reportDataJSON())
        .text("generationSettingsJSON", t.generationSettingsJSON())
        .take();
}

// The thread's id is passed in because the caller has already resolved the message's weak link and
// skipped messages without a thread. The row keeps createdAt but not threadOrder, the message's
// stored place in its thread.
text::Json backupRow(const store::ChatMessage &m, const QString &threadId) {
    return RowBuilder(m.id())
        .text("threadId", threadId)
        .text("roleRaw", m.roleRaw())
        .text("content", m.content())
        .date("createdAt", m.createdAt())
        .flag("isBookmarked", m.isBookmarked())
        .text("providerType", m.providerType())
        .text("providerModel", m.providerModel())
        .text("providerRequestId", m.providerRequestId())
        .text("agentName", m.agentName())
        .integer("promptTokens", m.promptTokens())
        .integer("completionTokens", m.completionTokens())
        .integer("totalTokens", m.totalTokens())
        .text("attachmentsJSON", m.attachmentsJSON())
        .text("branchId", m.branchId())
        .integer("branchIndex", m.branchIndex())
        .text("thinkingContent", m.thinkingContent())
        .text("variantSetId", m.variantSetId())
        .integer("variantOrdinal", m.variantOrdinal())
        .text("archivedBranchId", m.archivedBranchId())
        .text("compactionJSON", m.compactionJSON())
        .take();
}

// The provider, the MCP servers and the character are named by plain values; whether they exist,
// or are in the same backup, is not checked here.
text::Json backupRow(const store::AgentProfile &a) {
    return RowBuilder(a.id())
        .text("name", a.name())
        .text("systemPrompt", a.systemPrompt())
        .text("providerId", a.providerId())
        .text("model", a.model())
        .text("avatarSystemImage", a.avatarSystemImage())
        .text("themeColorHex", a.themeColorHex())
        .flag("useTools", a.useTools())
        .list("enabledMCPServers", a.enabledMCPServers())
        .text("characterId", a.characterId())
        .take();
}

text::Json backupRow(const store::CustomProvider &p) {
    return RowBuilder(p.id())
        .text("name", p.name())
        .text("baseURL", p.baseURL())
        .flag("isEnabled", p.isEnabled())
        .date("createdAt", p.createdAt())
        .take();
}

text::Json backupRow(const store::MCPServerConfig &s, const QStringList &knownSecrets) {
    // Joins the device's known secrets with the values the redactor picks from this server's own
    // environment, so one repeated in an argument or URL is covered even if the device list lacks
    // it. The environment itself never enters the row.
    QStringList secrets = knownSecrets;
    secrets += SecretRedactor::secrets(s.env());
    const auto redact = [&](const QString &text) { return SecretRedactor::redact(text, secrets); };
    QStringList args;
    // Each argument is redacted on its own, which keeps their number and order. A secret split
    // over two arguments would not be matched as a whole.
    for (const QString &arg : s.args()) args.append(redact(arg));
    // Works on copies, so the stored record keeps its original command and URL. An absent value
    // stays absent and leaves no key.
    std::optional<QString> command = s.command();
    if (command) command = redact(*command);
    std::optional<QString> sseURL = s.sseURL();
    if (sseURL) sseURL = redact(*sseURL);
    // Where the redactor changed something, the row holds only the changed text, so a restored
    // server has to be given the original again.
    return RowBuilder(s.id())
        .text("name", s.name())
        .text("serverType", s.serverType())
        .list("args", args)
        .flag("isEnabled", s.isEnabled())
        .text("command", command)
        .text("sseURL", sseURL)
        .text("catalogId", s.catalogId())
        .take();
}

// The vector is left out. The embedder's name is written, yet memoryFromBackupRow gives a new
// entry an empty one, because its vector has to be made again.
text::Json backupRow(const store::MemoryEntry &m) {
    return RowBuilder(m.id())
        .text("content", m.content())
        .list("tags", m.tags())
        .date("createdAt", m.createdAt())
        .text("embeddingProvider", m.embeddingProvider())
        .date("updatedAt", m.updatedAt())
        .text("category", m.category())
        .number("importance", double(m.importance()))
        .date("lastAccessedAt", m.lastAccessedAt())
        .integer("accessCount", m.accessCount())
        .flag("isPinned", m.isPinned())
        .flag("isUserCreated", m.isUserCreated())
        .list("relatedEntryIds", m.relatedEntryIds())
        .text("sourceThreadId", m.sourceThreadId())
        .text("sourceAgentName", m.sourceAgentName())
        .text("summary", m.summary())
        .take();
}

// Both counts are copied from the record, not counted from the chunks, which are exported as their
// own table.
text::Json backupRow(const store::KnowledgeBase &b) {
    return RowBuilder(b.id())
        .text("name", b.name())
        .date("createdAt", b.createdAt())
        .text("embeddingProvider", b.embeddingProvider())
        .integer("chunkCount", b.chunkCount())
        .integer("documentCount", b.documentCount())
        .take();
}

// The base is linked by knowledgeBaseId alone, and the decoder refuses a chunk row without it. As
// with memories, the vector is not written.
text::Json backupRow(const store::KnowledgeChunk &c) {
    return RowBuilder(c.id())
        .text("knowledgeBaseId", c.knowledgeBaseId())
        .text("sourceName", c.sourceName())
        .text("content", c.content())
        .integer("chunkIndex", c.chunkIndex())
        .text("embeddingProvider", c.embeddingProvider())
        .date("createdAt", c.createdAt())
        .take();
}

// Built-in personas get rows too, although deleteAll keeps them on the device; a restore can
// therefore meet a row whose persona is still there.
text::Json backupRow(const store::Persona &p) {
    return RowBuilder(p.id())
        .text("name", p.name())
        .text("systemPrompt", p.systemPrompt())
        .text("icon", p.icon())
        .text("colorHex", p.colorHex())
        .flag("isBuiltIn", p.isBuiltIn())
        .date("createdAt", p.createdAt())
        .take();
}

text::Json backupRow(const store::SavedPrompt &p) {
    return RowBuilder(p.id())
        .text("title", p.title())
        .text("content", p.content())
        .list("tags", p.tags())
        .text("category", p.category())
        .integer("usageCount", p.usageCount())
        .date("createdAt", p.createdAt())
        .date("lastUsedAt", p.lastUsedAt())
        .take();
}

// Besides the schedule, the row carries the outcome of the last run. The target thread is given by
// id, with no check that the backup contains it.
text::Json backupRow(const store::StandingAgent &a) {
    return RowBuilder(a.id())
        .text("name", a.name())
        .text("goal", a.goal())
        .text("providerId", a.providerId())
        .text("model", a.model())
        .flag("isEnabled", a.isEnabled())
        .text("frequencyRaw", a.frequencyRaw())
        .integer("preferredHour", a.preferredHour())
        .date("createdAt", a.createdAt())
        .text("systemImage", a.systemImage())
        .text("themeColorHex", a.themeColorHex())
        .date("lastRunAt", a.lastRunAt())
        .text("lastFailureReason", a.lastFailureReason())
        .text("targetThreadId", a.targetThreadId())
        .take();
}

// The steps are not nested: they form their own table and point here by runId. The status is
// copied as it stands, so a run exported midway keeps its midway status in the row.
text::Json backupRow(const store::AutonomousAgentRun &r) {
    return RowBuilder(r.id())
        .text("goal", r.goal())
        .text("providerId", r.providerId())
        .text("model", r.model())
        .text("statusRaw", r.statusRaw())
        .integer("stepLimit", r.stepLimit())
        .integer("currentStepCount", r.currentStepCount())
        .integer("promptTokens", r.promptTokens())
        .integer("completionTokens", r.completionTokens())
        .integer("totalTokens", r.totalTokens())
        .date("createdAt", r.createdAt())
        .date("updatedAt", r.updatedAt())
        .text("agentProfileId", r.agentProfileId())
        .take();
}

// The JSON fields stay strings inside the row: arguments of {"a":1} are written as the text
// "{\"a\":1}", not as a nested object, so text that is not valid JSON survives as well.
text::Json backupRow(const store::AutonomousAgentStep &s) {
    return RowBuilder(s.id())
        .text("runId", s.runId())
        .integer("ordinal", s.ordinal())
        .text("toolName", s.toolName())
        .text("argumentsJSON", s.argumentsJSON())
        .flag("isWrite", s.isWrite())
        .text("approvalStateRaw", s.approvalStateRaw())
        .date("createdAt", s.createdAt())
        .text("planningNote", s.planningNote())
        .text("resultJSON", s.resultJSON())
        .text("attachmentJSON", s.attachmentJSON())
        .take();
}

text::Json backupRow(const store::GeneratedImageRecord &i, bool includeImages, const ImageFileBytes &fileBytes) {
    text::Json row = RowBuilder(i.id())
                         .text("prompt", i.prompt())
                         .text("providerId", i.providerId())
                         .text("modelId", i.modelId())
                         .text("modelName", i.modelName())
                         .date("createdAt", i.createdAt())
                         .text("fileName", i.fileName())
                         .integer("width", i.width())
                         .integer("height", i.height())
                         .flag("isFavorite", i.isFavorite())
                         .take();
    // Leaves before the image data is asked for, so an export without images neither fetches
    // inline bytes nor opens a file.
    if (!includeImages) return row;
    std::optional<QByteArray> bytes = i.imageData();
    // Inline bytes win and the file is only the fallback. The reader is tested first because
    // calling an empty std::function throws.
    if (!bytes && fileBytes) {
        // The reader gets the name from safeFileName(), not the raw fileName() written above;
        // without such a name there is nothing to read.
        if (const auto name = i.safeFileName()) bytes = fileBytes(*name);
    }
    // An image whose bytes were not found still gets its row, only without this key. Base64 adds a
    // third: 3,000,000 bytes become 4,000,000 characters.
    if (bytes) row["pngBase64"] = bytes->toBase64().toStdString();
    return row;
}

std::vector<text::Json> messageRows(const std::vector<std::shared_ptr<store::ChatMessage>> &page) {
    std::vector<text::Json> rows;
    rows.reserve(page.size());
    // A message holds its thread only weakly: the page's threads stay held here, so the next
    // message of a thread finds it among the context's objects instead of reading it again.
    std::vector<std::shared_ptr<store::ChatThread>> threads;
    for (const auto &message : page) {
        auto thread = message->thread();
        // The table's predicate already asks for a thread, but the link can still yield none here.
        // The message is then dropped, so the result may be shorter than the page.
        if (!thread) continue;
        rows.push_back(backupRow(*message, thread->id()));
        // Has to follow the row, since the move empties the pointer that the row's thread id is
        // read through. Threads are compared by pointer and held once each: messages of A, A and B
        // leave A and B in the list, until the function returns.
        if (std::find(threads.begin(), threads.end(), thread) == threads.end()) threads.push_back(std::move(thread));
    }
    return rows;
}

QStringList propertiesLeftOutOfRows(const QString &entityName) {
    // The link itself is replaced in the row by threadId, which is not a property of the entity.
    if (entityName == QLatin1String("ChatMessage")) return {QStringLiteral("thread"), QStringLiteral("threadOrder")};
    if (entityName == QLatin1String("MCPServerConfig")) return {QStringLiteral("env"), QStringLiteral("envJSON")};
    // The norm goes with the embedding: the store writes it whenever the embedding is set.
    if (entityName == QLatin1String("MemoryEntry") || entityName == QLatin1String("KnowledgeChunk"))
        return {QStringLiteral("embedding"), QStringLiteral("embeddingNorm")};
    // An entity not named above gives an empty list, not an error, so a property newly left out of
    // its rows must be added here by hand. The names are compared with case.
    return {};
}

QStringList columnsLeftOutOfRows(const store::EntityDescription &entity) {
    QStringList columns = propertiesLeftOutOfRows(entity.name);
    // The pk belongs to the local store; a restore matches rows by id instead. For MemoryEntry the
    // list thus begins with embedding, embeddingNorm and pk.
    columns << QStringLiteral("pk");
    for (const auto &field : entity.fields) {
        // These columns are kept beside a field and are not properties, so the list above cannot
        // name them. The two tests are independent: a field with both flags adds two columns, one
        // with neither adds none.
        if (field.folded) columns << store::foldedColumn(field);
        if (field.termStatistics) columns << store::termsColumn(field);
    }
    return columns;
}

}  // namespace pellix::backup
