#pragma once

#include <QGuiApplication>
#include <QMetaObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::studio {

// A slow answer kept for a while: computed on the first read, kept for `ttl` (an answer exactly
// that old is stale), forgotten by invalidate() and, when asked, whenever the application becomes
// active. Ages are measured on a monotonic clock, so a wall clock set back keeps nothing fresh.
// Reads and invalidate() may come from any thread; compute runs outside the lock, so two readers
// of a stale answer may both compute and the later store wins.
template <class T>
class ExpiringValue {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    ExpiringValue(std::chrono::duration<double> ttl, bool invalidateOnForeground, Clock now, std::function<T()> compute)
        : m_ttl(ttl), m_now(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
          m_compute(std::move(compute)) {
        if (invalidateOnForeground && qGuiApp) {
            // The handler holds the state weakly: a cache released on another thread is never touched.
            m_observer = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged,
                                          [state = std::weak_ptr<State>(m_state)](Qt::ApplicationState s) {
                                              if (s != Qt::ApplicationActive) return;
                                              if (const auto held = state.lock()) {
                                                  const std::lock_guard lock(held->mutex);
                                                  held->stored.reset();
                                              }
                                          });
        }
    }
    ~ExpiringValue() { QObject::disconnect(m_observer); }
    ExpiringValue(const ExpiringValue &) = delete;
    ExpiringValue &operator=(const ExpiringValue &) = delete;

    T value() {
        {
            const std::lock_guard lock(m_state->mutex);
            if (m_state->stored && std::chrono::duration<double>(m_now() - m_state->stored->second) < m_ttl)
                return m_state->stored->first;
        }
        T fresh = m_compute();
        const std::lock_guard lock(m_state->mutex);
        m_state->stored.emplace(fresh, m_now());
        ++m_state->computeCount;
        return fresh;
    }
    void invalidate() {
        const std::lock_guard lock(m_state->mutex);
        m_state->stored.reset();
    }
    int computeCount() const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->computeCount;
    }
    bool observesActivation() const { return bool(m_observer); }

private:
    struct State {
        mutable std::mutex mutex;
        std::optional<std::pair<T, std::chrono::steady_clock::time_point>> stored;
        int computeCount = 0;
    };
    std::chrono::duration<double> m_ttl;
    Clock m_now;
    std::function<T()> m_compute;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    QMetaObject::Connection m_observer;
};

// A yes-or-no answer from a probe, kept the same way.
class CachedAvailability : public ExpiringValue<bool> {
public:
    CachedAvailability(std::chrono::duration<double> ttl, bool invalidateOnForeground, Clock now, std::function<bool()> probe)
        : ExpiringValue<bool>(ttl, invalidateOnForeground, std::move(now), std::move(probe)) {}
    int probeCount() const { return computeCount(); }
};

// Whether Apple's image playground can run: there is none on Linux, so its probe answers false.
namespace ImagePlaygroundAvailability {
CachedAvailability &shared();
}

}  // namespace pellix::studio
