#include "Pellix_Mac/shell/sections.h"

#include <array>
#include <utility>

namespace pellix::shell {

namespace {

struct SectionRow {
    MacSidebarSection section;
    const char *title;
    const char *symbol;
};

constexpr std::array<SectionRow, 7> kSections{{
    {MacSidebarSection::chats, "Chats", "bubble.left.and.bubble.right"},
    {MacSidebarSection::agents, "Agents", "person.3"},
    {MacSidebarSection::work, "Work", "folder.badge.gearshape"},
    {MacSidebarSection::imageStudio, "Image Studio", "photo.on.rectangle.angled"},
    {MacSidebarSection::translator, "Translator", "translate"},
    {MacSidebarSection::memory, "Memory", "brain"},
    {MacSidebarSection::settings, "Settings", "gearshape"},
}};

constexpr std::array<const char *, 4> kDestinations{"browser", "graph", "knowledgeBases", "meetings"};

struct CategoryRow {
    MacSettingsCategory category;
    const char *raw;
    const char *title;
};

constexpr std::array<CategoryRow, 14> kCategories{{
    {MacSettingsCategory::general, "general", "General"},
    {MacSettingsCategory::providers, "providers", "Providers"},
    {MacSettingsCategory::mcpServers, "mcpServers", "MCP Servers"},
    {MacSettingsCategory::computerUse, "computerUse", "Computer Use"},
    {MacSettingsCategory::privacy, "privacy", "Privacy"},
    {MacSettingsCategory::localModels, "localModels", "Local Models"},
    {MacSettingsCategory::localImageModels, "localImageModels", "Local Image Models"},
    {MacSettingsCategory::usage, "usage", "Usage"},
    {MacSettingsCategory::plus, "plus", "Plus"},
    {MacSettingsCategory::shareLinks, "shareLinks", "Share Links"},
    {MacSettingsCategory::sync, "sync", "Sync"},
    {MacSettingsCategory::agents, "agents", "Agents"},
    {MacSettingsCategory::includedAI, "includedAI", "Included AI"},
    {MacSettingsCategory::help, "help", "Help"},
}};

// The case whose stored text is raw, from a table of rows.
template <class Enum, class Row, size_t N>
std::optional<Enum> lookUp(const std::array<Row, N> &rows, const char *const Row::*text, Enum Row::*value,
                           const QString &raw) {
    for (const auto &row : rows)
        if (raw == QLatin1String(row.*text)) return row.*value;
    return std::nullopt;
}

template <class Enum, class Row, size_t N>
QList<Enum> casesOf(const std::array<Row, N> &rows, Enum Row::*value) {
    QList<Enum> out;
    for (const auto &row : rows) out.append(row.*value);
    return out;
}

}  // namespace

QString rawValue(MacSidebarSection section) { return QString::fromLatin1(kSections[size_t(section)].title); }

std::optional<MacSidebarSection> sidebarSectionFromRaw(const QString &raw) {
    return lookUp(kSections, &SectionRow::title, &SectionRow::section, raw);
}

QString symbol(MacSidebarSection section) { return QString::fromLatin1(kSections[size_t(section)].symbol); }

const QList<MacSidebarSection> &allSidebarSections() {
    static const QList<MacSidebarSection> all = casesOf(kSections, &SectionRow::section);
    return all;
}

QString rawValue(MacMemoryDestination destination) { return QString::fromLatin1(kDestinations[size_t(destination)]); }

std::optional<MacMemoryDestination> memoryDestinationFromRaw(const QString &raw) {
    for (size_t i = 0; i < kDestinations.size(); ++i)
        if (raw == QLatin1String(kDestinations[i])) return MacMemoryDestination(i);
    return std::nullopt;
}

QString rawValue(MacSettingsCategory category) { return QString::fromLatin1(kCategories[size_t(category)].raw); }

std::optional<MacSettingsCategory> settingsCategoryFromRaw(const QString &raw) {
    return lookUp(kCategories, &CategoryRow::raw, &CategoryRow::category, raw);
}

QString title(MacSettingsCategory category) { return QString::fromLatin1(kCategories[size_t(category)].title); }

const QList<MacSettingsCategory> &allSettingsCategories() {
    static const QList<MacSettingsCategory> all = casesOf(kCategories, &CategoryRow::category);
    return all;
}

}  // namespace pellix::shell
