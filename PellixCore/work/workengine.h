#pragma once

#include "async/sleep.h"
#include "async/taskhandle.h"
#include "work/workfileservice.h"
#include "work/workfolderaccess.h"
#include "work/workmodel.h"
#include "work/workrecord.h"
#include "work/workstore.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::toolapproval {
class ToolApprovalPolicy;
class ToolApprovalSession;
}  // namespace pellix::toolapproval

namespace pellix::work {

class WorkStartError {
public:
    enum class Kind { folder, busy, noFolders, emptyGoal };
    Kind kind = Kind::busy;
    QString text;  // folder's message

    static WorkStartError folder(QString text) { return {Kind::folder, std::move(text)}; }
    static WorkStartError of(Kind kind) { return {kind, {}}; }
    QString message() const;
    bool operator==(const WorkStartError &) const = default;
};

struct WorkDecisionResult {
    enum class Kind { applied, ignored };
    Kind kind = Kind::ignored;
    WorkApprovalResolution resolution = WorkApprovalResolution::approved;  // applied only
    QString reason;                                                         // ignored only

    static WorkDecisionResult applied(WorkApprovalResolution r) { return {Kind::applied, r, {}}; }
    static WorkDecisionResult ignored(QString reason) { return {Kind::ignored, WorkApprovalResolution::approved, std::move(reason)}; }
    bool operator==(const WorkDecisionResult &o) const {
        return kind == o.kind && (kind == Kind::applied ? resolution == o.resolution : reason == o.reason);
    }
};

namespace WorkEngineCopy {
inline const QString notWaiting = QStringLiteral("That approval is no longer waiting.");
inline const QString notValid = QStringLiteral("The decision value is not valid.");
inline const QString noMatch = QStringLiteral("That decision does not match the waiting approval.");
}  // namespace WorkEngineCopy

struct WorkEngineConfig {
    std::int64_t stepLimit = 30;
    double approvalTimeout = 86400.0;  // seconds
    std::int64_t maxConsecutiveRefusals = 5;
};

// Every Work run of this machine: plans, the plan-and-act loop under the approval policy,
// approvals, recovery after a relaunch, undo and deletion. Main thread only; the root listing
// and each tool execution run on the pool and touch only the sandbox, the file service and the
// store. Make it with make(): its tasks hold it weakly.
class WorkEngine : public std::enable_shared_from_this<WorkEngine> {
public:
    using Config = WorkEngineConfig;
    using Clock = std::function<std::int64_t()>;

    static std::shared_ptr<WorkEngine> make(std::shared_ptr<WorkStore> store, std::shared_ptr<WorkFolderAccessing> access,
                                            std::shared_ptr<toolapproval::ToolApprovalPolicy> policy, Config config = {},
                                            Clock now = standardClock(), async::SleepFunction sleep = async::realSleep());
    ~WorkEngine();
    WorkEngine(const WorkEngine &) = delete;
    WorkEngine &operator=(const WorkEngine &) = delete;

    static Clock standardClock();
    // The expiry's wait in milliseconds: not finite or negative is 0, too large is the largest.
    static std::int64_t expiryMilliseconds(double seconds);

    const std::shared_ptr<WorkStore> &store() const { return m_store; }
    const Config &config() const { return m_config; }
    void setConfig(Config config) { m_config = config; }
    void setOnRunChanged(std::function<void(const WorkRun &)> f) { m_onRunChanged = std::move(f); }

    const QHash<QString, WorkRun> &runs() const { return m_runs; }
    std::optional<WorkRun> run(const QString &runId) const;
    std::vector<WorkRun> allRuns() const;  // newest first
    std::optional<QString> activeRunId() const;
    // A tool call of an ended run still executing (its folders are released when it returns).
    bool hasExecutionInFlight() const { return !m_draining.isEmpty(); }

    std::expected<QString, WorkStartError> startRun(const WorkProject &project, const QString &goal,
                                                    const QString &providerId, const QString &model,
                                                    std::shared_ptr<WorkModel> workModel);
    void beginExecution(const QString &runId);
    void pause(const QString &runId);
    void resume(const QString &runId);
    void stop(const QString &runId);

    WorkDecisionResult decide(const QString &runId, const QString &approvalId, bool approve, WorkDecisionSource source);
    WorkDecisionResult applyRemoteDecision(const QString &runId, const QString &approvalId, std::int64_t stepN,
                                           const QString &decision, const QString &digest);
    void recoverAfterLaunch();
    // Puts one change back; the reads, hashes and writes run on the pool. A change being undone
    // already is refused until that undo has ended.
    QCoro::Task<WorkFileService::UndoResult> undo(const QString &runId, const QString &changeId, bool force);
    void deleteRun(const QString &runId);
    void wipeAll();

    static bool constantTimeEqual(const QString &a, const QString &b);

private:
    struct Active;
    WorkEngine(std::shared_ptr<WorkStore> store, std::shared_ptr<WorkFolderAccessing> access,
               std::shared_ptr<toolapproval::ToolApprovalPolicy> policy, Config config, Clock now,
               async::SleepFunction sleep);

    void persist(const QString &runId);
    void move(const QString &runId, WorkRunState to);
    void end(const QString &runId, WorkRunState state, const std::optional<QString> &error);
    void close(WorkRun &run, WorkRunState state, const std::optional<QString> &error);
    void teardown(const QString &runId);
    void release(const std::shared_ptr<Active> &a);
    bool resolveApproval(const QString &runId, WorkApprovalResolution resolution, WorkDecisionSource source);
    std::vector<WorkTraceItem> traceItems(const WorkRun &run) const;
    // After a model call: true when the run goes no further (stopped, or failed with the error).
    bool modelCallEnded(const QString &runId, const Active &a, const std::stop_token &stop, const std::exception_ptr &error);
    void setAppMessage(const QString &runId, std::int64_t stepN, const QString &text);

    static QCoro::Task<void> plan(std::weak_ptr<WorkEngine> self, QString runId, std::shared_ptr<Active> a,
                                  std::stop_token stop);
    static QCoro::Task<void> loop(std::weak_ptr<WorkEngine> self, QString runId, std::shared_ptr<Active> a,
                                  std::stop_token stop);
    // False when the policy refused the call.
    static QCoro::Task<bool> runStep(std::weak_ptr<WorkEngine> self, QString runId, std::shared_ptr<Active> a,
                                     QString name, QString argsJSON, std::optional<QString> note);
    static QCoro::Task<void> execute(std::weak_ptr<WorkEngine> self, QString runId, std::shared_ptr<Active> a,
                                     QString name, QString argsJSON, std::int64_t n);
    static QCoro::Task<WorkFileService::UndoResult> undoing(std::weak_ptr<WorkEngine> self, QString runId, QString changeId,
                                                            bool force);
    static QCoro::Task<WorkApprovalResolution> waitForApproval(std::weak_ptr<WorkEngine> self, QString runId,
                                                               std::shared_ptr<Active> a);

    std::shared_ptr<WorkStore> m_store;
    std::shared_ptr<WorkFolderAccessing> m_access;
    std::shared_ptr<toolapproval::ToolApprovalPolicy> m_policy;
    Config m_config;
    Clock m_now;
    async::SleepFunction m_sleep;
    std::function<void(const WorkRun &)> m_onRunChanged;
    QHash<QString, WorkRun> m_runs;
    QHash<QString, std::shared_ptr<Active>> m_active;
    // Ended runs whose tool call still executes: their folders, deletion and wipe wait for it.
    QHash<QString, std::shared_ptr<Active>> m_draining;
    QHash<QString, QMap<std::int64_t, QString>> m_traceMessages;
    QHash<QString, QMap<std::int64_t, QString>> m_results;
    QSet<QString> m_undoing;  // change ids whose undo runs on the pool
};

}  // namespace pellix::work
