#pragma once

#include <QString>

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace pellix::sync {

// The eight record types; the wire name enters associated data and derived ids.
enum class SyncType { thread, agent, persona, prompt, memory, kbMeta, setting, message };

// The units the user switches on or off.
enum class SyncCategory { chats, agents, memory, knowledgeBases, settings };

namespace SyncTypes {
inline constexpr std::array<SyncType, 8> allCases{SyncType::thread, SyncType::agent,  SyncType::persona, SyncType::prompt,
                                                  SyncType::memory, SyncType::kbMeta, SyncType::setting, SyncType::message};
QString wire(SyncType t);
std::optional<SyncType> fromRawValue(const QString &wire);  // exact, case-sensitive
std::optional<SyncType> fromWire(const std::optional<QString> &wire);
int priority(SyncType t);
SyncCategory category(SyncType t);
// Stable sort by ascending priority.
void sortByPriority(std::vector<SyncType> &types);
}  // namespace SyncTypes

namespace SyncCategories {
inline constexpr std::array<SyncCategory, 5> allCases{SyncCategory::chats, SyncCategory::agents, SyncCategory::memory,
                                                      SyncCategory::knowledgeBases, SyncCategory::settings};
QString wire(SyncCategory c);
std::optional<SyncCategory> fromRawValue(const QString &wire);
std::vector<SyncType> types(SyncCategory c);  // in SyncTypes::allCases order
}  // namespace SyncCategories

namespace SyncedSettingKeys {
const std::vector<QString> &all();
std::optional<QString> defaultValue(const QString &key);
}  // namespace SyncedSettingKeys

}  // namespace pellix::sync
