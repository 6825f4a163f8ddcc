#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pellix::shell {

// The main window's sidebar; the raw value is the title shown.
enum class MacSidebarSection { chats, agents, work, imageStudio, translator, memory, settings };
QString rawValue(MacSidebarSection section);
std::optional<MacSidebarSection> sidebarSectionFromRaw(const QString &raw);
QString symbol(MacSidebarSection section);
const QList<MacSidebarSection> &allSidebarSections();

// What the memory section's detail column shows.
enum class MacMemoryDestination { browser, graph, knowledgeBases, meetings };
QString rawValue(MacMemoryDestination destination);
std::optional<MacMemoryDestination> memoryDestinationFromRaw(const QString &raw);

// The settings categories, in the settings list's order.
enum class MacSettingsCategory {
    general, providers, mcpServers, computerUse, privacy, localModels, localImageModels, usage, plus,
    shareLinks, sync, agents, includedAI, help
};
QString rawValue(MacSettingsCategory category);
std::optional<MacSettingsCategory> settingsCategoryFromRaw(const QString &raw);
QString title(MacSettingsCategory category);
QString symbol(MacSettingsCategory category);
const QList<MacSettingsCategory> &allSettingsCategories();
// The categories the list offers now: the account ones only with the account-tier switch on,
// "Always-on agents" only while cloud agents are visible.
QList<MacSettingsCategory> visibleSettingsCategories(bool accountTierOn, bool agentsVisible);

}  // namespace pellix::shell
