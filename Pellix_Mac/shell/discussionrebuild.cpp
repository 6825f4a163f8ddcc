/*
 * Turns the configuration stored on a thread back into an orchestrator, using the agents passed
 * in, and formats an agent's detail line.
 */
#include "Pellix_Mac/shell/discussionrebuild.h"

#include "store/providernames.h"

namespace pellix::shell {

std::optional<SelectedDiscussion> rebuildDiscussion(const std::shared_ptr<store::ChatThread> &thread,
                                                    const QList<std::shared_ptr<store::AgentProfile>> &agents,
                                                    discussion::GroupChatServices services) {
    if (!thread) return std::nullopt;
    const auto json = thread->discussionConfigJSON();
    if (!json) return std::nullopt;
    const auto config = store::DiscussionConfig::fromJSON(*json);
    if (!config) return std::nullopt;

    QList<std::shared_ptr<store::AgentProfile>> participants;
    // Participants keep the order of the saved ids, not that of agents. An id without a match is
    // skipped.
    for (const QString &id : config->participatingAgentIds) {
        for (const auto &agent : agents) {
            if (agent && agent->id() == id) {
                participants.append(agent);
                break;
            }
        }
    }
    // Counted after matching: three saved ids with one agent left give nothing.
    if (participants.size() < 2) return std::nullopt;

    auto orchestrator = discussion::GroupChatOrchestrator::make(
        thread, participants, config->orchestratorProviderId, config->orchestratorModel, config->maxTurns,
        config->userInterventionInterval, config->resolvedProviders(thread->modelContext()), std::move(services));
    // A raw value that doesn't map to a playbook leaves the orchestrator's own default.
    if (config->playbookRaw)
        if (auto playbook = discussion::discussionPlaybookFromRaw(*config->playbookRaw)) orchestrator->playbook = *playbook;
    // Consensus data already on the thread turns tracking on even when the flag is false or
    // absent.
    if (config->enableConsensusTracking.value_or(false) || thread->consensusDataJSON())
        orchestrator->enableConsensusTracking = true;
    // Absent flags differ: voting defaults to off, the automatic summary to on.
    orchestrator->enableVoting = config->enableVoting.value_or(false);
    orchestrator->enableAutoSummary = config->enableAutoSummary.value_or(true);
    return SelectedDiscussion{thread, orchestrator};
}

QString agentDetailLine(const store::AgentProfile &agent) {
    return store::providerDisplayName(agent.providerId(), agent.modelContext()) + QStringLiteral(" \u2022 ") + agent.model();
}

}  // namespace pellix::shell
