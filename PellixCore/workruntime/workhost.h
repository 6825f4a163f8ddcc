#pragma once

#include "async/taskhandle.h"
#include "worksync/worksyncchannel.h"
#include "workruntime/workruntime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::account {
class PlusRuntime;
}
namespace pellix::sync {
class SyncDeviceStoring;
}

namespace pellix::workruntime {

// The account facts the channel's closures read on the channel's thread while the UI thread
// updates them.
class WorkPlusSnapshot {
public:
    std::optional<QString> uid() const;
    void setUid(std::optional<QString> uid);
    std::optional<bool> flag() const;
    void setFlag(std::optional<bool> flag);

private:
    mutable std::mutex m_mutex;
    std::optional<QString> m_uid;
    std::optional<bool> m_flag;
};

// Holds the process's Work runtime for the screens and refreshes it when the application
// becomes active. With the account tier it also builds the channel that shares this computer's
// runs and follows the others', and runs a cycle at most every five minutes while sharing is on.
class WorkHost {
public:
    static constexpr std::int64_t foregroundCycleMs = 300'000;
    static constexpr std::int64_t followThrottleSeconds = 60;

    // What the channel is built over; the engine, store and folder access are the process's own.
    struct Parts {
        bool switchOn = false;  // the account build switch
        std::shared_ptr<sync::SyncAPI> api;
        std::shared_ptr<sync::SyncDeviceStoring> deviceStore;
        std::shared_ptr<account::PlusKeyValueStore> kv;
        std::shared_ptr<worksync::WorkViewStoring> viewStore;
        std::shared_ptr<const platform::Clock> wallClock;
        WorkRuntime::Services runtime;  // role, engine, store, access, defaults, visibility, clocks
        std::optional<QString> uid;
        std::optional<bool> flag;
    };

    const std::shared_ptr<WorkRuntime> &runtime() const { return m_runtime; }
    const std::shared_ptr<worksync::WorkSyncChannel> &channel() const { return m_channel; }
    const std::shared_ptr<WorkPlusSnapshot> &snapshot() const { return m_snapshot; }
    std::int64_t lastForegroundMs() const { return m_lastForegroundMs; }

    // The runner with its channel; none with the switch off, the installed one when there is one.
    std::shared_ptr<WorkRuntime> install(Parts parts);
    // Replaces any earlier runtime; builds nothing else.
    void install(std::shared_ptr<WorkRuntime> runtime) { m_runtime = std::move(runtime); }
    // Keeps the snapshot on the account's user and flags, and withdraws this computer's shared
    // runs before the account signs out; call once after install(parts).
    void follow(std::shared_ptr<account::PlusRuntime> plus);
    void appBecameActive();
    void reset();
    ~WorkHost();

    // The watchers' steps: a new account user or flags value, then a recompute.
    void setUser(std::optional<QString> uid);
    void setFlags(std::optional<bool> syncEnabled);

private:
    std::shared_ptr<WorkRuntime> m_runtime;
    std::shared_ptr<worksync::WorkSyncChannel> m_channel;
    std::shared_ptr<WorkPlusSnapshot> m_snapshot;
    std::function<std::int64_t()> m_monotonicMs;
    std::int64_t m_lastForegroundMs = 0;
    std::vector<async::TaskHandle> m_tasks;
};

}  // namespace pellix::workruntime
