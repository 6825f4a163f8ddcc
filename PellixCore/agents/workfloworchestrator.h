#pragma once

#include "agents/workflowstep.h"
#include "async/taskhandle.h"
#include "chat/chatservices.h"
#include "llm/streamedtext.h"
#include "store/modelliveness.h"
#include "store/storeboundtasks.h"
#include "store/storequiescable.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::budget {
class AIConsentManager;
class BudgetGate;
}  // namespace pellix::budget
namespace pellix::platform {
class SecretStorage;
}
namespace pellix::store {
class ChatThread;
class ModelContext;
class OwnedWork;
}  // namespace pellix::store

namespace pellix::agents {

struct WorkflowServices {
    chat::ChatServices::ClientFactory clientFactory;
    std::shared_ptr<platform::SecretStorage> keychain;
    std::shared_ptr<budget::AIConsentManager> consent;  // none: nothing is sent
    std::shared_ptr<budget::BudgetGate> budget;         // none: no monthly cap
    std::shared_ptr<store::OwnedWork> ownedWork;
    // Files the tokens of a step stopped before its message was written where the month's
    // spend reads them; none: they are not counted.
    std::function<void(const QString &providerId, const QString &model, const llm::TokenCounts &reported)> saveUsage;
};

// Runs the steps of one workflow thread in waves: every pending step whose dependencies all
// completed runs, the wave is awaited whole, and steps that never became ready fail at the end.
// Each step is one plain request to its agent's model; its result or failure lands in the step
// and as a message in the thread. Main thread only; made with make().
class WorkflowOrchestrator final : public QObject,
                                   public chat::WorkflowRunning,
                                   public store::StoreQuiescable,
                                   public std::enable_shared_from_this<WorkflowOrchestrator> {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runningChanged)

public:
    static inline const QString agentStepInstruction = QStringLiteral(
        "\n\nYou are executing one step in a multi-step workflow pipeline. Read the task and any previous context, and "
        "output only your result without extraneous pleasantries.");
    static inline const QString defaultSystemPrompt = QStringLiteral(
        "You are an agent executing a step in a workflow pipeline. Read the task and the previous context, and output your "
        "result. Provide only the result without extraneous pleasantries.");

    static std::shared_ptr<WorkflowOrchestrator> make(std::shared_ptr<store::ChatThread> thread,
                                                      std::shared_ptr<const WorkflowServices> services);

    const std::vector<WorkflowStep> &steps() const { return m_steps; }
    bool isRunning() const override { return m_isRunning; }
    void startWorkflow(QPointer<store::ModelContext> context) override;
    void cancelWorkflow() override;
    // Failed steps become pending again and are saved; the next send runs them.
    void retryFailedSteps(store::ModelContext &context);
    // The setup sheet closed: the steps are read again, unless a run is under way.
    void reloadFromConfig();
    QCoro::Task<void> quiesce() override;

    // Every step uses this client when set.
    void setClientOverride(std::shared_ptr<llm::LLMClient> client) { m_clientOverride = std::move(client); }

    // "Task: <task>\n", and the outputs of the direct dependencies that have one.
    static QString prompt(const WorkflowStep &step, const std::vector<WorkflowStep> &steps);

Q_SIGNALS:
    void stepsChanged();
    void runningChanged();

private:
    WorkflowOrchestrator(std::shared_ptr<store::ChatThread> thread, std::shared_ptr<const WorkflowServices> services);

    struct Agent {
        QString providerId;
        QString model;
        QString systemPrompt;
        std::optional<QString> agentName;
    };
    Agent resolveAgent(const WorkflowStep &step, store::ModelContext &context) const;
    void loadSteps();
    void persistSteps(store::ModelContext &context);
    void setStatus(size_t index, StepStatus status);
    void setRunning(bool running);

    static QCoro::Task<void> runWorkflow(std::weak_ptr<WorkflowOrchestrator> weak, QPointer<store::ModelContext> context,
                                         std::stop_token stop);
    static QCoro::Task<void> runStep(std::weak_ptr<WorkflowOrchestrator> weak, size_t index,
                                     QPointer<store::ModelContext> context, std::stop_token stop);

    std::shared_ptr<store::ChatThread> m_thread;
    std::shared_ptr<const WorkflowServices> m_services;
    std::vector<WorkflowStep> m_steps;
    store::ThreadAnchor m_anchor;
    bool m_isRunning = false;
    std::shared_ptr<llm::LLMClient> m_clientOverride;
    std::optional<async::TaskHandle> m_workflowTask;
    store::StoreBoundTasks m_bound;
};

}  // namespace pellix::agents
