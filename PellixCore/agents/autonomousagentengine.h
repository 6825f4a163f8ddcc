#pragma once

#include "async/taskhandle.h"
#include "chat/chatservices.h"
#include "llm/llmtypes.h"
#include "store/storeboundtasks.h"
#include "store/storequiescable.h"
#include "toolapproval/autonomoustoolclassifier.h"
#include "toolsafety/promptguard.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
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
class AgentProfile;
class AutonomousAgentRun;
class AutonomousAgentStep;
class ModelContext;
class OwnedWork;
}  // namespace pellix::store

namespace pellix::agents {

// What an autonomous run talks to; the composition root builds one set.
struct AutonomousAgentServices {
    std::shared_ptr<platform::SecretStorage> keychain;
    chat::ChatServices::ClientFactory clientFactory;
    std::shared_ptr<budget::AIConsentManager> consent;  // none: nothing is sent
    std::shared_ptr<budget::BudgetGate> budget;         // none: no monthly cap
    std::shared_ptr<chat::ChatToolServices> tools;
    std::shared_ptr<store::OwnedWork> ownedWork;
    // Whether the app a computer-use call acts on is allowed and not blocked; none: never.
    std::function<bool(const QString &name, const QString &arguments)> targetAppAllowed;
    toolapproval::AutonomousToolClassifier::ServerRoute isServerTool;
    // The user's "ask before every tool": then every step waits for an answer.
    std::function<bool()> askBeforeEveryTool;
    // The computer-use count of actions and its kill flag start afresh with a run.
    std::function<void()> beginComputerUseRun;
    // The model's window in tokens, for fitting the history; none: a generous default.
    std::function<qint64(const QString &providerId, const QString &model)> contextWindow;
    std::chrono::milliseconds planningDeadline = std::chrono::minutes(5);
    std::chrono::milliseconds toolDeadline = std::chrono::minutes(5);
};

// The agent's settings as the run started with them; editing or deleting the profile does not
// change a running loop.
struct AgentSnapshot {
    QString id;
    QString name;
    QString systemPrompt;
    QString providerId;
    QString model;
    std::optional<bool> useTools;
    std::optional<QStringList> enabledMCPServers;

    static AgentSnapshot of(const store::AgentProfile &profile);
};

// One earlier step as the planning request sees it.
struct StepSnapshot {
    QString id;
    qint64 ordinal = 0;
    std::optional<QString> planningNote;
    QString toolName;
    QString argumentsJSON;
    std::optional<QString> resultJSON;
    bool denied = false;
};

// Drives one goal-driven run: asks the agent's model for one native tool call per step, parks a
// call that needs the user until it is approved or denied, runs the others at once and records
// the run and every step in the store. Main thread only; made with make().
class AutonomousAgentEngine final : public QObject,
                                    public store::StoreQuiescable,
                                    public std::enable_shared_from_this<AutonomousAgentEngine> {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY stateChanged)

public:
    static inline const QString completedToolName = QStringLiteral("(none \u2014 goal declared complete)");
    static inline const QString finishedWithoutAction = QStringLiteral("The agent finished without further action.");
    static inline const QString deletedMessage = QStringLiteral("This run was deleted.");
    static inline const QString agentMissingMessage =
        QStringLiteral("This run's agent no longer exists, so its pending action can't be approved.");
    static inline const QString interruptedMarker = QStringLiteral(
        "{\"error\": \"Interrupted before this action's result could be recorded. Whether it actually completed is "
        "unknown \u2014 check manually before retrying.\"}");
    static constexpr int toolResultLimit = 60000;

    static std::shared_ptr<AutonomousAgentEngine> make(std::shared_ptr<const AutonomousAgentServices> services);
    ~AutonomousAgentEngine() override;

    const std::shared_ptr<store::AutonomousAgentRun> &currentRun() const { return m_currentRun; }
    const std::vector<std::shared_ptr<store::AutonomousAgentStep>> &steps() const { return m_steps; }
    bool isRunning() const { return m_isRunning; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorText() const { return m_errorMessage.value_or(QString()); }
    std::shared_ptr<store::AutonomousAgentStep> pendingApprovalStep() const;

    // Creates the run and starts its loop on a later turn; an empty goal does nothing, and so does
    // a start while this engine still drives a run.
    void start(const QString &goal, const store::AgentProfile &agentProfile, qint64 stepLimit, store::ModelContext &context);
    // Takes a stored run up again where that is safe; agentProfile is none when it was deleted.
    void resume(std::shared_ptr<store::AutonomousAgentRun> run, const store::AgentProfile *agentProfile,
                store::ModelContext &context);
    // Answer the step waiting for approval; both act only on a run that waits.
    void approve(store::ModelContext &context);
    void deny(const QString &reason, store::ModelContext &context);
    // Stops the run: it fails, and a step it was waiting on counts as denied.
    void cancel(store::ModelContext &context);
    QCoro::Task<void> quiesce() override;

    // The request of one planning step. The oldest results are shortened first when the history
    // would not fit historyCharacters.
    static llm::LLMRequest makeRequest(const QString &goal, const AgentSnapshot &agent, std::vector<StepSnapshot> steps,
                                       const std::vector<llm::LLMTool> &tools, const PromptGuard &guard,
                                       qint64 historyCharacters);
    // {"denied": true, "reason": "..."}, the reason escaped for a JSON string.
    static QString denialRecord(const QString &reason);

Q_SIGNALS:
    void stateChanged();

private:
    explicit AutonomousAgentEngine(std::shared_ptr<const AutonomousAgentServices> services);

    struct Decision {
        std::optional<llm::LLMToolCall> toolCall;  // none: finished
        std::optional<QString> note;
        QString summary;
    };
    enum class Ending { deleted, stop };

    static QCoro::Task<void> runLoop(std::weak_ptr<AutonomousAgentEngine> weak, QPointer<store::ModelContext> context,
                                     std::stop_token stop);
    static QCoro::Task<void> executeStep(std::weak_ptr<AutonomousAgentEngine> weak, QPointer<store::ModelContext> context,
                                         QString stepId, QString toolName, QString argumentsJSON, bool approved,
                                         std::stop_token stop);
    static QCoro::Task<Decision> planNextStep(std::weak_ptr<AutonomousAgentEngine> weak,
                                              QPointer<store::ModelContext> context, std::stop_token stop);
    static QCoro::Task<chat::ToolExecution> runTool(std::shared_ptr<const AutonomousAgentServices> services, QString name,
                                                    QString arguments, std::stop_token stop);

    // The engine after an await, or none when it is gone or the task was stopped (then idle).
    static std::shared_ptr<AutonomousAgentEngine> resumed(const std::weak_ptr<AutonomousAgentEngine> &weak,
                                                          const QPointer<store::ModelContext> &context,
                                                          const std::stop_token &stop);
    // Records a tool's result on its step; false (the deleted ending) when run or step is gone.
    bool recordToolResult(store::ModelContext &context, const QString &stepId, chat::ToolExecution execution, bool approved);
    std::shared_ptr<store::AutonomousAgentRun> liveRun(store::ModelContext &context) const;
    void reloadSteps(store::ModelContext &context);
    void endDeleted();
    void setRunning(bool running);
    void setError(std::optional<QString> message);
    void spawn(store::ModelContext &context, async::TaskBody body);
    void registerWork(const QString &runId, const std::optional<QString> &agentId);
    QStringList priorToolNames() const;
    bool needsApproval(const QString &name, const QString &arguments) const;
    toolapproval::AutonomousToolClassifier::FrontmostAppAllowed frontmost(const QString &name, const QString &arguments) const;

    std::shared_ptr<const AutonomousAgentServices> m_services;
    std::shared_ptr<store::AutonomousAgentRun> m_currentRun;
    std::vector<std::shared_ptr<store::AutonomousAgentStep>> m_steps;
    bool m_isRunning = false;
    std::optional<QString> m_errorMessage;
    std::optional<AgentSnapshot> m_agent;
    std::optional<QString> m_runId;
    std::optional<QSet<QString>> m_lastOfferedToolNames;
    std::optional<async::TaskHandle> m_activeTask;
    store::StoreBoundTasks m_bound;
};

}  // namespace pellix::agents
