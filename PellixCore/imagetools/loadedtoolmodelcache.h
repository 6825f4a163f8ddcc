#pragma once

#include "async/sleep.h"
#include "async/taskhandle.h"
#include "neural/serialnetworkthread.h"

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <typeindex>

namespace pellix::imagetools {

// The loaded networks, one per variant id, kept while they are used: a network goes 90 s after
// its last use began (once any run still holding the thread has returned). Every build, run,
// look-up and unload happens on the one network thread, in order, so at most one network loads
// or runs at a time; the entries are touched nowhere else.
class LoadedToolModelCache : public std::enable_shared_from_this<LoadedToolModelCache> {
public:
    static constexpr std::chrono::milliseconds idleUnload{90'000};

    // No sleep: a real, cancellable one. No thread: one of its own.
    static std::shared_ptr<LoadedToolModelCache> make(std::shared_ptr<neural::SerialNetworkThread> thread = nullptr,
                                                     async::SleepFunction sleep = {});
    ~LoadedToolModelCache();

    // The network cached for the id (when it is a Network), else build's, stored on success;
    // then body's result. A failed build stores nothing and leaves an earlier entry; a failed
    // body keeps the network. Both errors reach the caller unchanged.
    template <class Network, class Result>
    QCoro::Task<Result> withModel(QString variantId, std::function<std::shared_ptr<Network>()> build,
                                  std::function<Result(Network &)> body) {
        // The frame holds the cache, so it is never destroyed on its own thread.
        const auto self = shared_from_this();
        std::function<Result()> work = [this, variantId, build = std::move(build), body = std::move(body)]() -> Result {
            std::shared_ptr<Network> network;
            if (auto it = m_entries.find(variantId); it != m_entries.end() && it->type == typeid(Network))
                network = std::static_pointer_cast<Network>(it->model);
            if (!network) {
                network = build();
                replace(variantId, Entry{network, typeid(Network), {}});
            }
            scheduleIdleUnload(variantId);
            return body(*network);
        };
        auto running = m_thread->run<Result>(std::move(work));
        co_return co_await std::move(running);
    }

    QCoro::Task<bool> isCached(QString variantId);
    // Drops one variant's network (its weights were deleted).
    QCoro::Task<bool> evict(QString variantId);
    QCoro::Task<bool> evictAll();

    neural::SerialNetworkThread &thread() { return *m_thread; }

private:
    struct Entry {
        std::shared_ptr<void> model;
        std::type_index type = typeid(void);
        async::TaskHandle idleTask;
    };

    LoadedToolModelCache(std::shared_ptr<neural::SerialNetworkThread> thread, async::SleepFunction sleep);
    // On the network thread.
    void replace(const QString &variantId, Entry entry);
    void scheduleIdleUnload(const QString &variantId);
    void unload(const QString &variantId);

    std::shared_ptr<neural::SerialNetworkThread> m_thread;
    async::SleepFunction m_sleep;
    QHash<QString, Entry> m_entries;
};

}  // namespace pellix::imagetools
