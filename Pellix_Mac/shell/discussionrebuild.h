#pragma once

#include "discussion/discussionplaybook.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/discussionconfig.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::shell {

// The live discussion's orchestrator as far as the main window needs it: what it is made with
// and its settable options. The discussion engine takes it over when it arrives; creating it
// starts nothing.
struct GroupChatOrchestrator {
    std::shared_ptr<store::ChatThread> thread;
    QList<std::shared_ptr<store::AgentProfile>> agents;
    QString orchestratorProviderId;
    QString orchestratorModel;
    qint64 maxTurns = 0;
    qint64 userInterventionInterval = 0;
    QList<store::DiscussionConfig::CustomProviderEntry> customProviders;

    discussion::DiscussionPlaybook playbook = discussion::DiscussionPlaybook::freeDiscussion;
    bool enableConsensusTracking = false;
    bool enableVoting = false;
    bool enableAutoSummary = true;
};

struct SelectedDiscussion {
    std::shared_ptr<store::ChatThread> thread;
    std::shared_ptr<GroupChatOrchestrator> orchestrator;
};

// A finished discussion made live again from the configuration stored on its thread; nothing
// when there is none, it does not decode, or fewer than two of its agents still exist.
std::optional<SelectedDiscussion> rebuildDiscussion(const std::shared_ptr<store::ChatThread> &thread,
                                                    const QList<std::shared_ptr<store::AgentProfile>> &agents);

// The line under an agent's name: provider id, " • ", model.
QString agentDetailLine(const store::AgentProfile &agent);

}  // namespace pellix::shell
