/*
 * Turns backup rows of the app's entities into the typed members of a sync record, and reads such
 * members back. The key sets say which members of each type may travel; syncedFields takes one of
 * these sets, skips every key outside it and passes the rest through syncValue, which recurses
 * into arrays. The SyncRowRead functions go the other way: they find a member through one shared
 * lookup and answer nothing when it is missing or of another kind, so a caller cannot tell those
 * two cases apart. Nothing here keeps state beyond the constant sets, which are built on first
 * use.
 */
#include "syncstore/synclocalrow.h"

#include <QStringList>

#include <charconv>
#include <cstdlib>

namespace pellix::syncstore {

using text::SyncJSON;

// The sets are function statics, so the returned reference stays valid for the whole run. A field
// absent from its set never leaves through syncedFields, so a new entity field stays local until
// it is listed here.
const SyncLocalRow::KeySet &SyncLocalRow::syncedKeys(sync::SyncType type) {
    static const KeySet thread{"id", "title", "createdAt", "modeRaw", "selectedProviderId", "selectedModel",
                               "discussionStateRaw", "currentTurnNumber", "discussionConfigJSON", "useMemory",
                               "hasBeenSummarized", "useTools", "enabledMCPServers", "systemPrompt", "personaId",
                               "isPinned", "folder", "contextWindowOverride", "consensusDataJSON",
                               "groundingDocumentTitle", "reportDataJSON", "generationSettingsJSON"};
    static const KeySet agent{"id", "name", "systemPrompt", "providerId", "model", "useTools", "enabledMCPServers",
                              "avatarSystemImage", "themeColorHex", "characterId"};
    static const KeySet persona{"id", "name", "systemPrompt", "icon", "colorHex", "isBuiltIn", "createdAt"};
    static const KeySet prompt{"id", "title", "content", "tags", "category", "createdAt"};
    static const KeySet memory{"id", "content", "sourceThreadId", "sourceAgentName", "tags", "createdAt", "embeddingProvider",
                               "updatedAt", "category", "importance", "isPinned", "isUserCreated", "relatedEntryIds", "summary"};
    static const KeySet kbMeta{"id", "name", "createdAt", "embeddingProvider"};
    static const KeySet setting{"key", "value"};
    static const KeySet message{"id", "threadId", "roleRaw", "content", "createdAt", "providerType", "providerModel",
                                "providerRequestId", "agentName", "promptTokens", "completionTokens", "totalTokens",
                                "isBookmarked", "branchId", "branchIndex", "thinkingContent"};
    switch (type) {
    case sync::SyncType::thread: return thread;
    case sync::SyncType::agent: return agent;
    case sync::SyncType::persona: return persona;
    case sync::SyncType::prompt: return prompt;
    case sync::SyncType::memory: return memory;
    case sync::SyncType::kbMeta: return kbMeta;
    case sync::SyncType::setting: return setting;
    case sync::SyncType::message: return message;
    }
    // Reached only with a value outside the enumerators; every named type has returned above.
    return setting;
}

const SyncLocalRow::KeySet &SyncLocalRow::treeWireKeys() {
    static const KeySet keys{"treeV", "parentId", "branchRoot", "coversUpToId"};
    return keys;
}

const SyncLocalRow::KeySet &SyncLocalRow::appleFieldKeys() {
    static const KeySet keys{"variantSetId", "variantOrdinal", "archivedBranchId"};
    return keys;
}

const SyncLocalRow::KeySet &SyncLocalRow::appleFieldAndCompactionKeys() {
    static const KeySet keys{"variantSetId", "variantOrdinal", "archivedBranchId", "compactionJSON"};
    return keys;
}

// Null, object and binary values fall to the default branch and give nothing, which makes
// syncedFields leave the member out altogether.
std::optional<SyncJSON> SyncLocalRow::syncValue(const text::Json &v) {
    switch (v.type()) {
    case text::Json::value_t::boolean: return SyncJSON::boolean(v.get<bool>());
    case text::Json::value_t::number_integer: return SyncJSON::integer(v.get<std::int64_t>());
    case text::Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative in
        // the cast below, so it becomes a real, at the cost of exact low digits.
        if (u > std::uint64_t(INT64_MAX)) return SyncJSON::real(double(u));
        return SyncJSON::integer(std::int64_t(u));
    }
    case text::Json::value_t::number_float: return SyncJSON::real(v.get<double>());
    case text::Json::value_t::string: return SyncJSON::string(v.get<std::string>());
    case text::Json::value_t::array: {
        SyncJSON::Array out;
        // An element that does not convert is skipped and later ones move up: [1, null, 3] becomes
        // [1, 3].
        for (const auto &e : v)
            if (auto c = syncValue(e)) out.push_back(std::move(*c));
        return SyncJSON::array(std::move(out));
    }
    default: return std::nullopt;
    }
}

// Goes through text because a plain widening keeps the float's binary error: 0.7f as a double is
// about 0.699999988, while its shortest text "0.7" parses to the double nearest 0.7.
SyncJSON SyncLocalRow::floatValue(float f) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f);
    // The widened value stands in if either conversion fails.
    double d = double(f);
    if (ec == std::errc()) {
        double parsed = 0;
        const auto read = std::from_chars(buffer, end, parsed);
        // The parse counts only when it consumed the whole text, not a leading part of it.
        if (read.ec == std::errc() && read.ptr == end) d = parsed;
    }
    return SyncJSON::real(d);
}

SyncRow SyncLocalRow::syncedFields(const text::Json &backupRow, const KeySet &keys) {
    SyncRow out;
    // An array, a scalar or null gives an empty row, not an error.
    if (!backupRow.is_object()) return out;
    for (auto it = backupRow.begin(); it != backupRow.end(); ++it) {
        if (!keys.contains(it.key())) continue;
        if (auto v = syncValue(it.value())) out.emplace(it.key(), std::move(*v));
    }
    return out;
}

// An empty id counts as no id, so callers have one absent case to handle.
std::optional<QString> SyncLocalRow::entityIdIn(const SyncRow &row, sync::SyncType type) {
    auto id = SyncRowRead::string(type == sync::SyncType::setting ? "key" : "id", row);
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
}

namespace SyncRowRead {

namespace {
// The pointer refers into the row and is valid only as long as that row is unchanged.
const SyncJSON *member(const char *key, const SyncRow &row) {
    auto it = row.find(key);
    return it == row.end() ? nullptr : &it->second;
}
}  // namespace

std::optional<QString> string(const char *key, const SyncRow &row) {
    const auto *m = member(key, row);
    if (!m || !m->stringValue()) return std::nullopt;
    return QString::fromStdString(*m->stringValue());
}

std::optional<bool> boolean(const char *key, const SyncRow &row) {
    const auto *m = member(key, row);
    return m ? m->boolValue() : std::nullopt;
}

// Both numeric kinds are accepted, since 1 and 1.0 may stand for the same setting; integers beyond
// 2^53 can lose their last digits here.
std::optional<double> number(const char *key, const SyncRow &row) {
    const auto *m = member(key, row);
    if (!m) return std::nullopt;
    if (m->kind() == SyncJSON::Kind::integer) return double(m->asInt());
    if (m->kind() == SyncJSON::Kind::real) return m->asDouble();
    return std::nullopt;
}

std::optional<qint64> integer(const char *key, const SyncRow &row) {
    const auto *m = member(key, row);
    return m ? m->intValue() : std::nullopt;
}

// One element that is not a string makes the whole member absent, where syncValue would only skip
// an element. An empty array is present and gives an empty list.
std::optional<QStringList> stringArray(const char *key, const SyncRow &row) {
    const auto *m = member(key, row);
    if (!m || !m->arrayValue()) return std::nullopt;
    QStringList out;
    for (const auto &e : *m->arrayValue()) {
        if (!e.stringValue()) return std::nullopt;
        out << QString::fromStdString(*e.stringValue());
    }
    return out;
}

// The bound is 100,000,000 days of 86,400,000 ms on either side of 1970: 8640000000000000 is
// returned, 8640000000000001 reads as absent.
std::optional<qint64> dateMillis(const char *key, const SyncRow &row) {
    const auto *m = member(key, row);
    if (!m) return std::nullopt;
    auto ms = m->int64Value();
    if (!ms || std::llabs(*ms) > 8'640'000'000'000'000LL) return std::nullopt;
    return ms;
}

}  // namespace SyncRowRead

}  // namespace pellix::syncstore
