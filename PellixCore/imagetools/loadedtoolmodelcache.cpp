/*
 * Keeps loaded networks by variant id and drops one after it has sat idle. Public calls wrap their
 * work in a closure, queue it on the network thread and await the answer, so the entry table needs
 * no lock. Each use starts a timer task on the main thread, and when its sleep runs out the task
 * queues the removal on the network thread too. Callers' coroutine frames hold a shared pointer to
 * the cache across the await, which keeps the raw this in their closures valid.
 */
#include "imagetools/loadedtoolmodelcache.h"

namespace pellix::imagetools {

// The result must be owned by a shared_ptr, since the timers and coroutines use weak_from_this and
// shared_from_this.
std::shared_ptr<LoadedToolModelCache> LoadedToolModelCache::make(std::shared_ptr<neural::SerialNetworkThread> thread,
                                                                async::SleepFunction sleep) {
    if (!thread) thread = std::make_shared<neural::SerialNetworkThread>();
    if (!sleep) sleep = async::realSleep();
    return std::shared_ptr<LoadedToolModelCache>(new LoadedToolModelCache(std::move(thread), std::move(sleep)));
}

LoadedToolModelCache::LoadedToolModelCache(std::shared_ptr<neural::SerialNetworkThread> thread, async::SleepFunction sleep)
    : m_thread(std::move(thread)), m_sleep(std::move(sleep)) {}

LoadedToolModelCache::~LoadedToolModelCache() {
    for (const Entry &e : std::as_const(m_entries)) e.idleTask.cancel();
}

void LoadedToolModelCache::replace(const QString &variantId, Entry entry) {
    // A timer knows its entry by id alone, so an old one left running would unload the newcomer.
    if (auto it = m_entries.find(variantId); it != m_entries.end()) it->idleTask.cancel();
    m_entries.insert(variantId, std::move(entry));
}

void LoadedToolModelCache::scheduleIdleUnload(const QString &variantId) {
    const auto it = m_entries.find(variantId);
    if (it == m_entries.end()) return;
    // Each use restarts the wait: uses at 0 s and 60 s leave one timer, due at 150 s.
    it->idleTask.cancel();
    const std::weak_ptr<LoadedToolModelCache> weak = weak_from_this();
    it->idleTask = async::spawnOnMain([weak, variantId, sleep = m_sleep](std::stop_token stop) -> QCoro::Task<void> {
        if (stop.stop_requested()) co_return;
        auto waiting = sleep(idleUnload, stop);
        const bool waited = co_await std::move(waiting);
        // Looked at once: past this point the unload only waits for its turn on the thread.
        if (!waited || stop.stop_requested()) co_return;
        // Locked after the sleep, not before, so a waiting timer does not keep the cache alive.
        // From here the frame owns it until the queued unload has returned.
        const auto self = weak.lock();
        if (!self) co_return;
        std::function<bool()> work = [cache = self.get(), variantId] {
            cache->unload(variantId);
            return true;
        };
        auto unloading = self->m_thread->run<bool>(std::move(work));
        co_await std::move(unloading);
    });
}

// Leaves the entry's timer uncancelled, because the call comes from that timer's own task.
void LoadedToolModelCache::unload(const QString &variantId) { m_entries.remove(variantId); }

QCoro::Task<bool> LoadedToolModelCache::isCached(QString variantId) {
    const auto self = shared_from_this();
    // Asking does not count as a use: the idle timer runs on.
    std::function<bool()> work = [this, variantId] { return m_entries.contains(variantId); };
    auto asking = m_thread->run<bool>(std::move(work));
    co_return co_await std::move(asking);
}

QCoro::Task<bool> LoadedToolModelCache::evict(QString variantId) {
    const auto self = shared_from_this();
    std::function<bool()> work = [this, variantId] {
        const auto it = m_entries.find(variantId);
        if (it == m_entries.end()) return false;
        it->idleTask.cancel();
        m_entries.erase(it);
        return true;
    };
    auto evicting = m_thread->run<bool>(std::move(work));
    co_return co_await std::move(evicting);
}

QCoro::Task<bool> LoadedToolModelCache::evictAll() {
    const auto self = shared_from_this();
    std::function<bool()> work = [this] {
        // Read before the clear, so the answer tells whether anything was loaded.
        const bool any = !m_entries.isEmpty();
        for (const Entry &e : std::as_const(m_entries)) e.idleTask.cancel();
        m_entries.clear();
        return any;
    };
    auto evicting = m_thread->run<bool>(std::move(work));
    co_return co_await std::move(evicting);
}

}  // namespace pellix::imagetools
