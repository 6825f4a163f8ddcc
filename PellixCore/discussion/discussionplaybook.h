#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace pellix::discussion {

// The format a group discussion runs under: the participants' roles, the summary's layout and,
// for all but the free discussion, the speaking order. Stored by raw value in
// DiscussionConfig::playbookRaw.
enum class DiscussionPlaybook { freeDiscussion, devilsAdvocate, sixThinkingHats, redTeamBlueTeam, swotAnalysis, socraticDialogue };

inline constexpr std::array<DiscussionPlaybook, 6> allDiscussionPlaybooks{
    DiscussionPlaybook::freeDiscussion, DiscussionPlaybook::devilsAdvocate,  DiscussionPlaybook::sixThinkingHats,
    DiscussionPlaybook::redTeamBlueTeam, DiscussionPlaybook::swotAnalysis, DiscussionPlaybook::socraticDialogue};

QString rawValue(DiscussionPlaybook playbook);
// Exact, case-sensitive match of a raw value.
std::optional<DiscussionPlaybook> discussionPlaybookFromRaw(const QString &raw);

// Both bounds included; nothing enforces it.
struct AgentCountRange {
    int lowerBound = 0;
    int upperBound = 0;
    bool contains(int n) const { return n >= lowerBound && n <= upperBound; }
    bool operator==(const AgentCountRange &) const = default;
};

QString name(DiscussionPlaybook playbook);
QString icon(DiscussionPlaybook playbook);
QString description(DiscussionPlaybook playbook);
AgentCountRange recommendedAgentCount(DiscussionPlaybook playbook);

struct ThinkingHat {
    QString emoji;
    QString name;
    QString focus;
};
struct SwotQuadrant {
    QString quadrant;
    QString focus;
};
// The hat's position is its index.
const std::array<ThinkingHat, 6> &thinkingHats();
const std::array<SwotQuadrant, 4> &swotQuadrants();

// The role text added to the system prompt of the participant at `position` (0-based) among
// `totalAgents`; empty when the playbook gives none. The name is not used by any playbook.
QString systemPromptOverlay(DiscussionPlaybook playbook, qint64 position, const QString &agentName, qint64 totalAgents);
// The extra instruction of the final summary; empty for the free discussion.
QString summaryPromptOverlay(DiscussionPlaybook playbook);
// The position that speaks next among `agentCount` participants, or nothing when the
// orchestrator's model is to choose. The caller checks the position against its list.
std::optional<qint64> nextSpeaker(DiscussionPlaybook playbook, qint64 agentCount, qint64 currentTurn,
                                  std::optional<qint64> lastSpeakerIndex);

// A JSON string of the raw value; reading any other value throws nlohmann::json::type_error
// (not a string) or other_error (an unknown raw value).
void to_json(nlohmann::json &j, DiscussionPlaybook playbook);
void from_json(const nlohmann::json &j, DiscussionPlaybook &playbook);

}  // namespace pellix::discussion
