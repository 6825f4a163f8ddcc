#pragma once

#include "discussion/groupchatorchestrator.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/discussionconfig.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::shell {

struct SelectedDiscussion {
    std::shared_ptr<store::ChatThread> thread;
    std::shared_ptr<discussion::GroupChatOrchestrator> orchestrator;
};

// A finished discussion made live again from the configuration stored on its thread; nothing
// when there is none, it does not decode, or fewer than two of its agents still exist.
std::optional<SelectedDiscussion> rebuildDiscussion(const std::shared_ptr<store::ChatThread> &thread,
                                                    const QList<std::shared_ptr<store::AgentProfile>> &agents,
                                                    discussion::GroupChatServices services = {});

// The line under an agent's name: the provider's name as every screen shows it, " • ", model.
QString agentDetailLine(const store::AgentProfile &agent);

}  // namespace pellix::shell
