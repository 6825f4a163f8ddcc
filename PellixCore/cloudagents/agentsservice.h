#pragma once

#include "account/broadcaster.h"
#include "account/plusapierror.h"
#include "account/plusclock.h"
#include "account/plusfeatures.h"
#include "account/pluskeyvaluestore.h"
#include "async/poolwork.h"
#include "async/sleep.h"
#include "cloudagents/agentdevicekeystore.h"
#include "cloudagents/agentlocalstore.h"
#include "cloudagents/agentsapiclient.h"
#include "cloudagents/agentsconsent.h"
#include "cloudagents/agentsoutcomes.h"
#include "platform/keychainlane.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::cloudagents {

// The snapshot the screens draw; nothing of it is stored.
struct AgentsState {
    bool loading = false;
    QList<AgentJob> jobs;
    QHash<QString, QList<AgentRun>> runs;
    std::optional<AgentsFailure> failure;
    bool deviceRegistered = false;
    int revision = 0;
    std::optional<qint64> lastRefreshMs;
    std::optional<QDateTime> allowanceResumesAt;
    bool operator==(const AgentsState &) const = default;
};

// Whether the feature is shown and usable; every function is safe to call from any thread.
struct AgentsGate {
    std::function<bool()> buildEnabled;
    std::function<std::optional<bool>()> agentsFlag;
    std::function<bool()> signedIn;
    std::function<bool()> consented;
    std::function<QSet<account::PlusFeature>()> clientSupport;
    std::function<bool()> lastKnownOn;
    std::function<bool()> moduleOff;

    AgentsAvailability forUse() const;
    bool isVisible() const;
};

class AgentsNotifying {
public:
    virtual ~AgentsNotifying() = default;
    virtual QCoro::Task<void> somethingNew() = 0;
    // Whether notifications may be shown; a notifier that shows none answers false.
    virtual bool requestAuthorizationIfNeeded() { return false; }
    // Takes back the notification on screen.
    virtual void clear() {}
};

class AgentsScheduling {
public:
    virtual ~AgentsScheduling() = default;
    virtual void ensurePeriodic() = 0;
    virtual void cancel() = 0;
};

class NoAgentsNotifier final : public AgentsNotifying {
public:
    QCoro::Task<void> somethingNew() override { co_return; }
};

class NoAgentsScheduler final : public AgentsScheduling {
public:
    void ensurePeriodic() override {}
    void cancel() override {}
};

// The text a new chat starts with when a proposal is approved.
QString agentApprovedDraftText(const std::optional<QString> &jobName, const QString &title, const QString &detail);

// The one owner of the cloud agents' state: a main-thread object whose operations are
// coroutines. Store and keychain calls run on the keychain lane, never on this thread.
class AgentsService : public std::enable_shared_from_this<AgentsService> {
public:
    static constexpr const char *lastOnKey = "agents.lastOn.v1";
    static constexpr const char *registeredKey = "agents.registered.v1";
    // How long sign-out waits for the server to forget this device's key.
    static constexpr std::chrono::milliseconds signOutKeyRemovalLimit{10'000};

    struct Collaborators {
        std::shared_ptr<AgentsAPI> api;
        std::shared_ptr<AgentDeviceKeyStore> keys;
        std::shared_ptr<AgentLocalStore> store;
        std::shared_ptr<AgentsConsent> consent;
        AgentsGate gate;
        std::function<std::optional<QString>()> uid;
        std::shared_ptr<account::PlusKeyValueStore> kv;
        std::shared_ptr<const account::PlusClock> clock;
        std::shared_ptr<AgentsNotifying> notifier;
        std::shared_ptr<AgentsScheduling> scheduler;
        std::function<void(bool)> onModuleOff;
        // Times the sign-out limit; the event loop's timer when not given.
        async::SleepFunction sleep;
    };

    explicit AgentsService(Collaborators c);

    async::AsyncStream<AgentsState> stream() { return m_broadcast.stream(); }
    AgentsState current() const { return m_broadcast.current(); }
    std::size_t listenerCount() const { return m_broadcast.listenerCount(); }

    AgentsAvailability availability() const { return m_c.gate.forUse(); }
    bool isVisible() const { return m_c.gate.isVisible(); }
    QCoro::Task<bool> isConsented();
    bool isModuleOff() const { return m_moduleOffLatch; }
    QCoro::Task<void> onFlags(std::optional<bool> agentsEnabled);
    QCoro::Task<bool> lastKnownOn();

    // Owner binding. False when the stored owner could not be read: the caller stops with
    // `other`, since an unreadable record is not "no owner".
    QCoro::Task<bool> bindOwner(QString uid);
    QCoro::Task<void> onAccountChanged(std::optional<QString> uid);
    QCoro::Task<void> onSignedOut();
    QCoro::Task<void> wipeLocal();

    // Consent and this device's key on the server. A stop gives no failure.
    QCoro::Task<std::optional<AgentsFailure>> acceptConsent(std::stop_token stop = {});
    QCoro::Task<std::optional<AgentsFailure>> registerDevice(bool force, std::stop_token stop = {});
    QCoro::Task<std::optional<AgentsFailure>> verifyRegistration(std::stop_token stop = {});
    struct DeviceList {
        QList<AgentDeviceInfo> devices;
        std::optional<AgentsFailure> failure;
    };
    QCoro::Task<DeviceList> devices(std::stop_token stop = {});
    // Absent when the key ring could not be read.
    QCoro::Task<std::optional<QString>> thisDeviceId();
    QCoro::Task<std::optional<AgentsFailure>> removeDevice(QString deviceId, std::stop_token stop = {});
    QCoro::Task<std::optional<AgentsFailure>> rotateKey(std::stop_token stop = {});

    // The refresh: registration, jobs and runs, results and the inbox stored sealed, pruning,
    // the schedule and the notice. One at a time; a second gives none at once.
    static constexpr int runsPerJob = 20;
    static constexpr int maxFetchPerRefresh = 12;
    static constexpr int maxInboxPages = 3;
    static constexpr int jobsWithRuns = 5;
    static constexpr int inboxPageSize = 50;
    static constexpr qint64 notificationWindowMs = 129'600'000;
    static constexpr qint64 foregroundSpacingMs = 600'000;
    QCoro::Task<std::optional<AgentsFailure>> refresh(AgentsRefreshReason reason, std::stop_token stop = {});
    QCoro::Task<void> onForeground(std::stop_token stop = {});

    // Jobs. Each save, switch and delete keeps the state's job list in line with the server's
    // answer and switches the background poll on or off.
    QCoro::Task<AgentJobSave> saveJob(std::optional<QString> existingId, AgentJobDraft draft, std::stop_token stop = {});
    QCoro::Task<std::optional<AgentsFailure>> setJobEnabled(QString jobId, bool on, std::stop_token stop = {});
    QCoro::Task<std::optional<AgentsFailure>> deleteJob(QString jobId, std::stop_token stop = {});
    std::optional<QString> jobName(const QString &jobId) const;

    // Results, proposals and decisions. Rows and views are built afresh from the local store.
    QCoro::Task<QList<AgentRunRow>> runRows(QString jobId);
    QCoro::Task<AgentResultOpen> openResult(QString runId);
    QCoro::Task<void> deleteLocalResult(QString runId);
    QCoro::Task<QList<AgentInboxRow>> inboxRows();
    QCoro::Task<int> waitingCount();
    QCoro::Task<AgentProposalOpen> openProposal(QString itemId);
    QCoro::Task<AgentDecision> decide(QString itemId, bool approve, std::stop_token stop = {});

    qint64 nowMs() const;
    AgentsFailure failure(std::exception_ptr error);
    // Sets the module-off latch (again) and tells the host.
    void setModuleOff();

    const Collaborators &collaborators() const { return m_c; }

protected:
    // Keychain and store work on the keychain lane. Callers name the work and the task before
    // awaiting: g++ 12 destroys a temporary of the awaited expression twice.
    template <class T>
    static QCoro::Task<T> onLane(std::function<T()> work) {
        return async::onPool<T>(platform::keychainLane(), std::move(work));
    }
    // The server's answer of a failed call, when the server answered.
    static std::optional<account::PlusAPIError> serverErrorOf(const std::exception_ptr &error);
    // The error of a stopped call is no failure.
    std::optional<AgentsFailure> failureUnlessStopped(std::exception_ptr error, const std::stop_token &stop);
    QCoro::Task<void> markRegistered(QString fingerprint);
    QCoro::Task<void> resetForNewOwner();
    enum class ResultFetchOutcome { stored, unavailable, skipped };
    // Whether the account the refresh bound is still the signed-in one.
    bool stillSignedInAs(const QString &uid) const;
    QCoro::Task<ResultFetchOutcome> fetchResult(QString uid, QString runId, QString recordId, AgentRun run, std::stop_token stop);
    struct InboxOutcome {
        std::optional<AgentsFailure> failure;
        bool newProposal = false;
        bool accountChanged = false;
    };
    QCoro::Task<InboxOutcome> syncInbox(QString uid, std::stop_token stop);
    // Every change of the state publishes the whole state at once.
    template <class F>
    void change(F &&edit) {
        edit(m_state);
        m_broadcast.send(m_state);
    }
    const AgentsState &state() const { return m_state; }
    void storeJob(const AgentJob &job);
    void dropJob(const QString &jobId);
    QCoro::Task<void> reconcileDecision(QString itemId, std::stop_token stop);
    bool m_refreshing = false;

private:
    Collaborators m_c;
    account::Broadcaster<AgentsState> m_broadcast;
    AgentsState m_state;
    bool m_moduleOffLatch = false;
};

}  // namespace pellix::cloudagents
