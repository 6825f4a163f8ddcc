/*
 * Ties the sidebar sections, memory destinations and settings categories to their texts and
 * symbols through constant tables. An enum value is turned into text by using it as an index,
 * while text is turned back by searching the rows. The tables must therefore keep the order of
 * their enums, which is also the order of the full lists. The list of visible categories is
 * filtered from the full one on each call.
 */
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

// Row n must describe the enum's value n, since rawValue() and symbol() index by it without
// looking at the section field. A row out of place would give one section another's title, while
// the search by text would still find the right one.
constexpr std::array<SectionRow, 7> kSections{{
    {MacSidebarSection::chats, "Chats", "bubble.left.and.bubble.right"},
    {MacSidebarSection::agents, "Agents", "person.3"},
    {MacSidebarSection::work, "Work", "folder.badge.gearshape"},
    {MacSidebarSection::imageStudio, "Image Studio", "photo.on.rectangle.angled"},
    {MacSidebarSection::translator, "Translator", "translate"},
    {MacSidebarSection::memory, "Memory", "brain"},
    {MacSidebarSection::settings, "Settings", "gearshape"},
}};

// Has no enum column, so position alone links a text to its destination, in both directions.
constexpr std::array<const char *, 4> kDestinations{"browser", "graph", "knowledgeBases", "meetings"};

// The raw text is what a category is looked up by and the title is what title() returns; they are
// equal in the rows below, but one can change without the other.
struct CategoryRow {
    MacSettingsCategory category;
    const char *raw;
    const char *title;
    const char *symbol;
};

constexpr std::array<CategoryRow, 14> kCategories{{
    {MacSettingsCategory::general, "General", "General", "gearshape"},
    {MacSettingsCategory::providers, "Providers", "Providers", "server.rack"},
    {MacSettingsCategory::mcpServers, "MCP Servers", "MCP Servers", "wrench.and.screwdriver"},
    {MacSettingsCategory::computerUse, "Computer Use", "Computer Use", "cursorarrow.click.2"},
    {MacSettingsCategory::privacy, "Privacy & Data", "Privacy & Data", "hand.raised.fill"},
    {MacSettingsCategory::localModels, "Local Models", "Local Models", "arrow.down.circle"},
    {MacSettingsCategory::localImageModels, "Local Image Models", "Local Image Models", "photo.badge.arrow.down"},
    {MacSettingsCategory::usage, "Usage & Costs", "Usage & Costs", "chart.bar"},
    {MacSettingsCategory::plus, "Pellix Plus", "Pellix Plus", "sparkles"},
    {MacSettingsCategory::shareLinks, "Share Links", "Share Links", "link"},
    {MacSettingsCategory::sync, "Sync", "Sync", "arrow.triangle.2.circlepath"},
    {MacSettingsCategory::agents, "Always-on agents", "Always-on agents", "clock.badge.checkmark"},
    {MacSettingsCategory::includedAI, "Pellix Included", "Pellix Included", "sparkles"},
    {MacSettingsCategory::help, "App Guide", "App Guide", "questionmark.circle"},
}};

// The case whose stored text is raw, from a table of rows.
template <class Enum, class Row, size_t N>
std::optional<Enum> lookUp(const std::array<Row, N> &rows, const char *const Row::*text, Enum Row::*value,
                           const QString &raw) {
    // The match is exact and case-sensitive, so "memory" does not find "Memory". The first
    // matching row wins, so a text used twice would hide the later row.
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

// Memory is value 5, so it reads the sixth row and gives "Memory". The index is unchecked: the
// value must be one of the enum's own.
QString rawValue(MacSidebarSection section) { return QString::fromLatin1(kSections[size_t(section)].title); }

std::optional<MacSidebarSection> sidebarSectionFromRaw(const QString &raw) {
    // The title doubles as the raw value here, so changing a section's title also changes which
    // text is recognised.
    return lookUp(kSections, &SectionRow::title, &SectionRow::section, raw);
}

QString symbol(MacSidebarSection section) { return QString::fromLatin1(kSections[size_t(section)].symbol); }

const QList<MacSidebarSection> &allSidebarSections() {
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const QList<MacSidebarSection> all = casesOf(kSections, &SectionRow::section);
    return all;
}

QString rawValue(MacMemoryDestination destination) { return QString::fromLatin1(kDestinations[size_t(destination)]); }

std::optional<MacMemoryDestination> memoryDestinationFromRaw(const QString &raw) {
    // The index found is the enum value: "graph" is at 1 and gives MacMemoryDestination::graph.
    for (size_t i = 0; i < kDestinations.size(); ++i)
        if (raw == QLatin1String(kDestinations[i])) return MacMemoryDestination(i);
    return std::nullopt;
}

QString rawValue(MacSettingsCategory category) { return QString::fromLatin1(kCategories[size_t(category)].raw); }

std::optional<MacSettingsCategory> settingsCategoryFromRaw(const QString &raw) {
    return lookUp(kCategories, &CategoryRow::raw, &CategoryRow::category, raw);
}

QString title(MacSettingsCategory category) { return QString::fromLatin1(kCategories[size_t(category)].title); }

QString symbol(MacSettingsCategory category) { return QString::fromLatin1(kCategories[size_t(category)].symbol); }

const QList<MacSettingsCategory> &allSettingsCategories() {
    static const QList<MacSettingsCategory> all = casesOf(kCategories, &CategoryRow::category);
    return all;
}

QList<MacSettingsCategory> visibleSettingsCategories(bool accountTierOn, bool agentsVisible) {
    using C = MacSettingsCategory;
    QList<C> out;
    for (C c : allSettingsCategories()) {
        // Named one by one because they are not adjacent: agents stands between sync and
        // includedAI. A new category is shown in every case unless a condition is added for it
        // here.
        const bool account = c == C::plus || c == C::shareLinks || c == C::sync || c == C::includedAI;
        if (account && !accountTierOn) continue;
        // Depends on its own switch alone, whatever the account tier. With both switches off, 9 of
        // the 14 categories remain; with only the account tier on, 13.
        if (c == C::agents && !agentsVisible) continue;
        out.append(c);
    }
    return out;
}

}  // namespace pellix::shell
