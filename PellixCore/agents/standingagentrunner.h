#pragma once

#include "agents/unattendedrun.h"
#include "async/taskhandle.h"
#include "chat/memoryservices.h"
#include "store/storeboundtasks.h"
#include "store/storequiescable.h"
#include "store/storevalue.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::budget {
class AIConsentManager;
class BudgetGate;
}  // namespace pellix::budget
namespace pellix::platform {
class Clock;
class Defaults;
}  // namespace pellix::platform
namespace pellix::store {
class ModelContext;
class OwnedWork;
class StandingAgent;
}  // namespace pellix::store

namespace pellix::agents {

// When a standing agent runs by its schedule: never run, or a last run that lies ahead of the
// clock (set back since), is due at once; otherwise the next run is the first preferredHour:00
// local time at or after the last run plus 20 hours (daily) or 6.5 days (weekly), so a timer
// that checks often does not move a daily agent forward by hours a day.
namespace StandingAgentSchedule {
std::optional<store::Date> nextRunAt(const store::StandingAgent &agent, const QTimeZone &zone);
bool isDue(const store::StandingAgent &agent, store::Date now, const QTimeZone &zone);
}  // namespace StandingAgentSchedule

// The folder an agent runs on: the id of a watched folder, kept in the defaults.
namespace FolderTrigger {
QString key(const QString &agentId);
std::optional<QString> folderId(const platform::Defaults &defaults, const QString &agentId);
void set(platform::Defaults &defaults, const std::optional<QString> &folderId, const QString &agentId);
}  // namespace FolderTrigger

// Runs standing agents with nobody present (the unattended conversation) and delivers each
// result to the agent's thread, to memory and as a notification. Main thread only; made with
// make(), held by the root. Each agent's run is owned work on that agent alone, so deleting the
// agent waits for its run and leaves the others running.
class StandingAgentRunner final : public store::StoreQuiescable, public std::enable_shared_from_this<StandingAgentRunner> {
public:
    enum class Trigger { manual, schedule, folder };

    struct Services {
        AgentCompletion completion;
        std::shared_ptr<budget::AIConsentManager> consent;  // none: nothing is sent
        std::shared_ptr<budget::BudgetGate> budget;         // none: no monthly cap
        // Files the tokens of a run that delivered no result (failed, given up at a deadline or
        // stopped) where the month's spend reads them; none: they are not counted.
        std::function<void(const QString &providerId, const QString &model, const llm::TokenCounts &spent)> saveUsage;
        // Whether work nobody watches may use the provider now (scheduled and folder runs).
        std::function<bool(const QString &providerId)> backgroundPermitted;
        // The tools the registry offers; the runner keeps those that change nothing.
        std::function<QCoro::Task<std::vector<llm::LLMTool>>(QPointer<store::ModelContext> context, std::stop_token stop)>
            availableTools;
        std::shared_ptr<toolapproval::ToolApprovalPolicy> policy;
        toolapproval::ToolApprovalPolicy::Executor execute;
        toolapproval::AutonomousToolClassifier::ServerRoute isServerTool;
        // Long-term memory: the clear count and the store (nothing stored once it moved).
        std::function<qint64()> memoryClearEpoch;
        std::function<QCoro::Task<void>(chat::MemoryStoreRequest request, QPointer<store::ModelContext> context,
                                        std::stop_token stop)>
            remember;
        // (identifier, title, plain body); the notifier escapes what its server reads as markup.
        std::function<void(QString identifier, QString title, QString body)> notify;
        std::function<bool()> appLockEnabled;
        // Told the widget kind after a delivered run was saved; empty: nobody is told.
        std::function<void(const QString &kind)> reloadWidgets;
        std::shared_ptr<platform::Defaults> defaults;  // the folder bindings
        std::shared_ptr<const platform::Clock> clock;
        QTimeZone zone = QTimeZone::systemTimeZone();
        std::shared_ptr<store::OwnedWork> ownedWork;
        UnattendedRun::Deadlines deadlines;
        // The most one run may take, all its calls together.
        std::chrono::milliseconds runDeadline = std::chrono::minutes(10);
    };

    static inline const QString emptyReplyFailure = QStringLiteral("The model returned an empty response.");

    static std::shared_ptr<StandingAgentRunner> make(Services services);

    // Runs every due agent, one after another; the number whose result was delivered.
    QCoro::Task<int> runDueAgents(QPointer<store::ModelContext> context, std::stop_token stop = {});
    // Runs the enabled agents bound to the folder; a change while one runs leaves one more run.
    QCoro::Task<int> runAgentsBoundTo(QString folderId, QPointer<store::ModelContext> context, std::stop_token stop = {});
    // One run; true when its result was delivered.
    QCoro::Task<bool> run(QString agentId, QPointer<store::ModelContext> context, Trigger trigger, std::stop_token stop = {});

    // The system prompt of a run before its tool instructions.
    static QString systemPrompt(const QString &agentName);
    bool isRunning(const QString &agentId) const { return m_running.contains(agentId); }

    QCoro::Task<void> quiesce() override;

private:
    explicit StandingAgentRunner(Services services);
    static QCoro::Task<bool> runOnce(std::weak_ptr<StandingAgentRunner> weak, QString agentId,
                                     QPointer<store::ModelContext> context, Trigger trigger, std::stop_token stop);
    static QCoro::Task<void> deliver(std::weak_ptr<StandingAgentRunner> weak, QString agentId, QString goal, QString result,
                                     llm::TokenCounts spent, qint64 clearEpoch, QPointer<store::ModelContext> context,
                                     std::stop_token stop);

    // The tasks of one agent's runs, registered on that agent.
    struct AgentWork final : store::StoreQuiescable {
        store::StoreBoundTasks tasks;
        QCoro::Task<void> quiesce() override { return tasks.quiesce(); }
    };
    std::shared_ptr<AgentWork> workOf(const QString &agentId);

    Services m_services;
    QSet<QString> m_running;
    QSet<QString> m_followUps;  // agents whose folder changed while they ran
    QHash<QString, std::shared_ptr<AgentWork>> m_work;
};

}  // namespace pellix::agents
