/*
 * Maps record types and categories to their wire names and back, and holds the synced setting keys
 * with their defaults. One table, typeRows, drives the type functions: going from an enum value
 * indexes it, going from a name scans it. An unknown name or key gives nullopt.
 */
#include "sync/synctypes.h"

#include <algorithm>

namespace pellix::sync {

namespace {

struct TypeRow {
    SyncType type;
    const char *wire;
    int priority;
    SyncCategory category;
};

// Rows must stand in the order SyncType declares its values, because row() uses the enum value as
// the index. A row out of place would give a type another's name, priority and category.
constexpr TypeRow typeRows[] = {
    {SyncType::thread, "thread", 10, SyncCategory::chats},      {SyncType::agent, "agent", 20, SyncCategory::agents},
    {SyncType::persona, "persona", 21, SyncCategory::agents},   {SyncType::prompt, "prompt", 22, SyncCategory::agents},
    {SyncType::memory, "memory", 30, SyncCategory::memory},     {SyncType::kbMeta, "kb_meta", 40, SyncCategory::knowledgeBases},
    {SyncType::setting, "setting", 50, SyncCategory::settings}, {SyncType::message, "message", 90, SyncCategory::chats},
};

const TypeRow &row(SyncType t) { return typeRows[std::size_t(t)]; }

// Indexed by SyncCategory in the same way, so the order must follow that enum.
constexpr const char *categoryWires[] = {"chats", "agents", "memory", "knowledgeBases", "settings"};

}  // namespace

namespace SyncTypes {

QString wire(SyncType t) { return QString::fromLatin1(row(t).wire); }

std::optional<SyncType> fromRawValue(const QString &w) {
    for (const TypeRow &r : typeRows)
        if (w == QLatin1String(r.wire)) return r.type;
    return std::nullopt;
}

std::optional<SyncType> fromWire(const std::optional<QString> &w) { return w ? fromRawValue(*w) : std::nullopt; }

int priority(SyncType t) { return row(t).priority; }
SyncCategory category(SyncType t) { return row(t).category; }

// Lower numbers come first: message, setting, thread becomes thread (10), setting (50), message
// (90). Equal entries keep their relative order.
void sortByPriority(std::vector<SyncType> &types) {
    std::stable_sort(types.begin(), types.end(), [](SyncType a, SyncType b) { return priority(a) < priority(b); });
}

}  // namespace SyncTypes

namespace SyncCategories {

QString wire(SyncCategory c) { return QString::fromLatin1(categoryWires[std::size_t(c)]); }

std::optional<SyncCategory> fromRawValue(const QString &w) {
    for (SyncCategory c : allCases)
        if (w == QLatin1String(categoryWires[std::size_t(c)])) return c;
    return std::nullopt;
}

// Derived from the type table, so chats gives thread and message although their rows lie far
// apart.
std::vector<SyncType> types(SyncCategory c) {
    std::vector<SyncType> out;
    for (SyncType t : SyncTypes::allCases)
        if (SyncTypes::category(t) == c) out.push_back(t);
    return out;
}

}  // namespace SyncCategories

namespace SyncedSettingKeys {

const std::vector<QString> &all() {
    static const std::vector<QString> keys{QStringLiteral("appTheme"), QStringLiteral("memoryAutoStore"),
                                           QStringLiteral("memorySmartExtraction"), QStringLiteral("memorySimilarityThreshold")};
    return keys;
}

std::optional<QString> defaultValue(const QString &key) {
    // Matched to all() by position: a key added there needs its default at the same index here, or
    // the loop reads past the array.
    static const QString defaults[] = {QStringLiteral("system"), QStringLiteral("true"), QStringLiteral("true"),
                                       QStringLiteral("0.45")};
    const auto &keys = all();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return defaults[i];
    return std::nullopt;
}

}  // namespace SyncedSettingKeys

}  // namespace pellix::sync
