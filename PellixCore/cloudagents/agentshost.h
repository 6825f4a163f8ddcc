#pragma once

#include "account/plusruntime.h"
#include "async/taskhandle.h"
#include "cloudagents/agentsplatformscheduler.h"
#include "cloudagents/agentsruntime.h"
#include "cloudagents/agentsservice.h"

#include <mutex>

namespace pellix::cloudagents {

// What the gate answers from, readable from any thread. Consent and the last-on record are
// cached here (filled on the keychain lane) so that the gate never reads the keychain.
class AgentsPlusSnapshot {
public:
    std::optional<QString> uid() const { return read(&Values::uid); }
    std::optional<bool> flag() const { return read(&Values::flag); }
    bool moduleOff() const { return read(&Values::moduleOff); }
    bool consented() const { return read(&Values::consented); }
    bool lastOn() const { return read(&Values::lastOn); }
    void setUid(std::optional<QString> v) { write(&Values::uid, std::move(v)); }
    void setFlag(std::optional<bool> v) { write(&Values::flag, v); }
    void setModuleOff(bool v) { write(&Values::moduleOff, v); }
    void setConsented(bool v) { write(&Values::consented, v); }
    void setLastOn(bool v) { write(&Values::lastOn, v); }

private:
    struct Values {
        std::optional<QString> uid;
        std::optional<bool> flag;
        bool moduleOff = false;
        bool consented = false;
        bool lastOn = false;
    };
    template <class T>
    T read(T Values::*member) const {
        std::lock_guard lock(m_lock);
        return m_values.*member;
    }
    template <class T>
    void write(T Values::*member, T value) {
        std::lock_guard lock(m_lock);
        m_values.*member = std::move(value);
    }
    mutable std::mutex m_lock;
    Values m_values;
};

// Wires the cloud agents into the running account tier: builds the service over the account
// runtime, follows the signed-in account and the server flags, runs the background poll and
// the refresh on becoming active. UI thread only; the runner and the sign-out hook hold it weakly.
class AgentsHost : public std::enable_shared_from_this<AgentsHost> {
public:
    static constexpr qint64 foregroundSpacingMs = 600'000;
    // Ends the watchers: they hold the account runtime's streams.
    ~AgentsHost();

    struct Platform {
        std::shared_ptr<AgentsPlatformScheduler> scheduler;
        std::shared_ptr<AgentsNotifying> notifier;
        QString directory;
        std::shared_ptr<account::PlusKeyValueStore> kv;
        std::shared_ptr<AgentDeviceKeyStore> keys;
        account::PlusEndpoint endpoint;
        std::shared_ptr<account::PlusHTTPTransport> transport;
        std::shared_ptr<const account::PlusClock> clock;
        // Times the API client's back-off and the sign-out limit; the event loop's when not given.
        async::SleepFunction sleep;
        // Hands an approved proposal's draft to a new chat.
        std::function<void(const QString &)> handDraft;
    };

    // The runtime, or none when the account tier is off in this build. A second call answers
    // the first runtime and makes nothing.
    std::shared_ptr<AgentsRuntime> install(bool buildEnabled, std::shared_ptr<account::PlusRuntime> plus, Platform platform);
    QCoro::Task<bool> runBackgroundPoll();
    void appBecameActive(std::shared_ptr<account::PlusRuntime> plus);
    void reset();

    const std::shared_ptr<AgentsService> &service() const { return m_service; }
    const std::shared_ptr<AgentsRuntime> &runtime() const { return m_runtime; }
    const std::shared_ptr<AgentsPlusSnapshot> &snapshot() const { return m_snapshot; }
    AgentsAvailability availability() const { return m_runtime ? m_runtime->availability() : AgentsAvailability::hidden; }
    bool isVisible() const { return m_runtime && m_runtime->visible(); }
    qint64 lastForegroundMs() const { return m_lastForegroundMs; }
    // Recomputes what the screens read; also after each watcher element and poll.
    QCoro::Task<void> update();
    // Refills the snapshot's cached consent and last-on record, on the keychain lane.
    QCoro::Task<void> refreshGate();

private:
    static QCoro::Task<void> followAccount(std::weak_ptr<AgentsHost> weak, std::shared_ptr<account::PlusRuntime> plus,
                                           std::stop_token stop);
    static QCoro::Task<void> followFlags(std::weak_ptr<AgentsHost> weak, std::shared_ptr<account::PlusRuntime> plus,
                                         std::stop_token stop);

    std::shared_ptr<AgentsService> m_service;
    std::shared_ptr<AgentsRuntime> m_runtime;
    std::shared_ptr<AgentsPlatformScheduler> m_scheduler;
    std::shared_ptr<AgentsPlusSnapshot> m_snapshot;
    std::weak_ptr<account::PlusRuntime> m_plus;
    std::shared_ptr<const account::PlusClock> m_clock;
    std::vector<async::TaskHandle> m_tasks;
    qint64 m_lastForegroundMs = 0;
};

}  // namespace pellix::cloudagents
