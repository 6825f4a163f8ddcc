/*
 * Makes the models behind the agents screens from one shared runtime and supplies the settings
 * row's texts. The hub is made once and lives as long as its maker, while the other models are new
 * on every call and go to the caller. Without a runtime the hub and the factories that need one
 * give null, and the texts fall back to fixed wording.
 */
#include "cloudagentviews/agentsscreens.h"

#include "cloudagents/agentscopy.h"
#include "cloudagentviews/agentapprovalsmodel.h"
#include "cloudagentviews/agentjobeditormodel.h"
#include "cloudagentviews/agentmarkdownmodel.h"
#include "cloudagentviews/agentrunsmodel.h"
#include "cloudagentviews/agentshubmodel.h"

#include <QQmlEngine>

namespace pellix::cloudagentviews {

using namespace cloudagents;

namespace {
// The models are made without a parent, so QML's garbage collector may delete one once no script
// refers to it. A C++ caller must delete it itself.
template <typename T> T *owned(T *object) {
    QQmlEngine::setObjectOwnership(object, QQmlEngine::JavaScriptOwnership);
    return object;
}
}  // namespace

AgentsScreens::AgentsScreens(std::shared_ptr<AgentsRuntime> runtime, Hooks hooks, QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)), m_hooks(std::move(hooks)) {
    // Without a runtime m_hub stays null and nothing is connected. The body tests the member
    // because the parameter has already been moved from.
    if (!m_runtime) return;
    m_hub = new AgentsHubModel(m_runtime, this);
    connect(m_runtime.get(), &AgentsRuntime::visibleChanged, this, &AgentsScreens::changed);
    connect(m_runtime.get(), &AgentsRuntime::inboxChanged, this, &AgentsScreens::changed);
}

AgentsScreens::~AgentsScreens() = default;

QString AgentsScreens::title() { return AgentsCopy::title(); }

QString AgentsScreens::rowSubtitle() const {
    const int waiting = m_runtime ? m_runtime->waitingCount() : 0;
    return waiting > 0 ? AgentsCopy::approvalsWaiting(waiting) : AgentsCopy::settingsSubtitle();
}

QString AgentsScreens::unavailableText() const {
    if (!m_runtime) return QStringLiteral("Always-on agents are not available in this build");
    if (!m_runtime->visible()) return QStringLiteral("Always-on agents are not available right now");
    return {};
}

AgentJobEditorModel *AgentsScreens::editor(const QString &jobId) {
    if (!m_runtime) return nullptr;
    // Stays empty when no job has this id, and the editor is then built without an existing job.
    std::optional<AgentJob> existing;
    for (const AgentJob &job : m_runtime->state().jobs)
        if (job.id == jobId) existing = job;
    return owned(new AgentJobEditorModel(m_runtime, existing));
}

AgentRunsModel *AgentsScreens::runs(const QString &jobId) {
    return m_runtime ? owned(new AgentRunsModel(m_runtime, jobId)) : nullptr;
}

AgentResultModel *AgentsScreens::result(const QString &runId) {
    return m_runtime ? owned(new AgentResultModel(m_runtime, runId, m_hooks.opener, m_hooks.copy)) : nullptr;
}

AgentApprovalsModel *AgentsScreens::approvals() { return m_runtime ? owned(new AgentApprovalsModel(m_runtime)) : nullptr; }

// Needs the link opener but no runtime, so unlike the other factories it does not return null.
AgentMarkdownModel *AgentsScreens::markdown(const QString &text) {
    auto *model = owned(new AgentMarkdownModel(m_hooks.opener));
    model->setText(text);
    return model;
}

}  // namespace pellix::cloudagentviews
