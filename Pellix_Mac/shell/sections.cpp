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

}  // namespace

QString rawValue(MacSidebarSection section) { return QString::fromLatin1(kSections[size_t(section)].title); }

std::optional<MacSidebarSection> sidebarSectionFromRaw(const QString &raw) {
    for (const auto &row : kSections)
        if (raw == QLatin1String(row.title)) return row.section;
    return std::nullopt;
}

QString symbol(MacSidebarSection section) { return QString::fromLatin1(kSections[size_t(section)].symbol); }

const QList<MacSidebarSection> &allSidebarSections() {
    static const QList<MacSidebarSection> all = [] {
        QList<MacSidebarSection> out;
        for (const auto &row : kSections) out.append(row.section);
        return out;
    }();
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
    for (const auto &row : kCategories)
        if (raw == QLatin1String(row.raw)) return row.category;
    return std::nullopt;
}

QString title(MacSettingsCategory category) { return QString::fromLatin1(kCategories[size_t(category)].title); }

const QList<MacSettingsCategory> &allSettingsCategories() {
    static const QList<MacSettingsCategory> all = [] {
        QList<MacSettingsCategory> out;
        for (const auto &row : kCategories) out.append(row.category);
        return out;
    }();
    return all;
}

}  // namespace pellix::shell
