#pragma once

#include "async/sleep.h"
#include "async/taskhandle.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace pellix::async {

// Something that asks for memory back (the app hidden, memory pressure): it calls `release`,
// on any thread, while the subscription it gave lives.
using ReleaseSubscription = std::shared_ptr<void>;
using ReleaseTrigger = std::function<ReleaseSubscription(std::function<void()> release)>;

// Keeps expensive values (loaded models) while they are used and gives them back after a
// quiet period, on a trigger, or on request. Callers borrow a value for a key; the first use
// loads it. All keys go together, and a release asked for while anything is borrowed waits for
// the last loan to end. Thread-safe; the idle wait runs on the main thread.
template <class Value>
class IdleReleasingCache : public std::enable_shared_from_this<IdleReleasingCache<Value>> {
public:
    struct Options {
        std::chrono::milliseconds idle = std::chrono::minutes(5);
        std::vector<ReleaseTrigger> releaseOn;
        SleepFunction sleep;                  // none: a real, cancellable sleep
        std::function<void(Value)> onRelease;  // frees what a value holds; called outside the lock
    };

    // A borrowed value; the loan ends when this is dropped.
    class Loan {
    public:
        Loan(Loan &&other) noexcept : m_cache(std::move(other.m_cache)), m_value(std::move(other.m_value)) {}
        Loan &operator=(Loan &&other) noexcept {
            if (this != &other) {
                if (m_cache) m_cache->endLease();
                m_cache = std::move(other.m_cache);
                m_value = std::move(other.m_value);
            }
            return *this;
        }
        ~Loan() {
            if (m_cache) m_cache->endLease();
        }
        const Value &value() const { return m_value; }

    private:
        friend class IdleReleasingCache;
        Loan(std::shared_ptr<IdleReleasingCache> cache, Value value) : m_cache(std::move(cache)), m_value(std::move(value)) {}
        std::shared_ptr<IdleReleasingCache> m_cache;
        Value m_value;
    };

    // Gives a value, or nothing when it could not be had (loading was cancelled or failed).
    using Loader = std::function<QCoro::Task<std::optional<Value>>()>;

    static std::shared_ptr<IdleReleasingCache> make(Options options) {
        std::shared_ptr<IdleReleasingCache> cache(new IdleReleasingCache(std::move(options)));
        const std::weak_ptr<IdleReleasingCache> weak = cache;
        for (const ReleaseTrigger &trigger : cache->m_options.releaseOn) {
            cache->m_subscriptions.push_back(trigger([weak] {
                if (auto alive = weak.lock()) alive->releaseNow();
            }));
        }
        return cache;
    }

    IdleReleasingCache(const IdleReleasingCache &) = delete;
    IdleReleasingCache &operator=(const IdleReleasingCache &) = delete;

    // What is still cached is dropped without onRelease.
    ~IdleReleasingCache() {
        m_subscriptions.clear();
        if (m_idleTask) m_idleTask->cancel();
    }

    // The cached value for key, or the loader's; nothing when the loader gave nothing. Two
    // first uses at once may both load: the first value stored wins, the other is released.
    QCoro::Task<std::optional<Loan>> lend(QString key, Loader load) {
        const std::shared_ptr<IdleReleasingCache> self = this->shared_from_this();
        if (std::optional<Value> cached = leaseExisting(key)) co_return Loan(self, std::move(*cached));
        auto loading = load();
        std::optional<Value> loaded = co_await std::move(loading);
        if (!loaded) co_return std::nullopt;
        auto [kept, surplus] = storeAndLease(key, std::move(*loaded));
        if (surplus && m_options.onRelease) m_options.onRelease(std::move(*surplus));
        co_return Loan(self, std::move(kept));
    }

    // Runs work with the value for key; nothing when no value could be had. A failure of the
    // work reaches the caller after the loan has ended.
    template <class Work, class Result = std::invoke_result_t<Work &, const Value &>>
    QCoro::Task<std::optional<Result>> withValue(QString key, Loader load, Work work) {
        auto lending = lend(std::move(key), std::move(load));
        std::optional<Loan> loan = co_await std::move(lending);
        if (!loan) co_return std::nullopt;
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
            result.emplace(work(loan->value()));
        } catch (...) {
            failure = std::current_exception();
        }
        loan.reset();
        if (failure) std::rethrow_exception(failure);
        co_return result;
    }

    // Releases every value now, or as soon as the last loan ends.
    void releaseNow() {
        std::vector<Value> taken;
        {
            const std::lock_guard lock(m_lock);
            if (m_leases > 0) {
                m_releaseWhenIdle = true;
                return;
            }
            for (auto it = m_values.begin(); it != m_values.end(); ++it) taken.push_back(std::move(it.value()));
            m_values.clear();
            m_releaseWhenIdle = false;
            cancelIdleTask();
            if (!taken.empty()) ++m_releaseCount;
        }
        if (m_options.onRelease)
            for (Value &v : taken) m_options.onRelease(std::move(v));
    }

    // Releases that dropped at least one value.
    qint64 releaseCount() const {
        const std::lock_guard lock(m_lock);
        return m_releaseCount;
    }

private:
    explicit IdleReleasingCache(Options options) : m_options(std::move(options)) {
        if (!m_options.sleep) m_options.sleep = realSleep();
        if (m_options.idle.count() < 0) m_options.idle = std::chrono::milliseconds(0);
    }

    std::optional<Value> leaseExisting(const QString &key) {
        const std::lock_guard lock(m_lock);
        const auto it = m_values.constFind(key);
        if (it == m_values.cend()) return std::nullopt;
        beginLease();
        return it.value();
    }

    std::pair<Value, std::optional<Value>> storeAndLease(const QString &key, Value loaded) {
        const std::lock_guard lock(m_lock);
        std::optional<Value> surplus;
        auto it = m_values.find(key);
        if (it == m_values.end()) it = m_values.insert(key, std::move(loaded));
        else surplus = std::move(loaded);
        beginLease();
        return {it.value(), std::move(surplus)};
    }

    void beginLease() {  // under the lock
        ++m_leases;
        cancelIdleTask();
    }

    void endLease() {
        std::unique_lock lock(m_lock);
        if (--m_leases > 0) return;
        if (m_releaseWhenIdle) {
            lock.unlock();
            releaseNow();
            return;
        }
        if (!m_values.isEmpty()) scheduleIdleRelease();
    }

    void cancelIdleTask() {  // under the lock
        if (m_idleTask) m_idleTask->cancel();
        m_idleTask.reset();
    }

    // The quiet period counts from the end of the last loan; a new loan cancels it.
    void scheduleIdleRelease() {  // under the lock
        cancelIdleTask();
        const std::weak_ptr<IdleReleasingCache> weak = this->weak_from_this();
        m_idleTask = spawnOnMain([weak, sleep = m_options.sleep, idle = m_options.idle](std::stop_token stop) -> QCoro::Task<void> {
            if (stop.stop_requested()) co_return;  // cancelled before it started
            auto waiting = sleep(idle, stop);
            const bool waited = co_await std::move(waiting);
            if (!waited || stop.stop_requested()) co_return;
            if (auto alive = weak.lock()) alive->releaseNow();
        });
    }

    Options m_options;
    mutable std::mutex m_lock;
    QHash<QString, Value> m_values;
    int m_leases = 0;
    bool m_releaseWhenIdle = false;
    std::optional<TaskHandle> m_idleTask;
    qint64 m_releaseCount = 0;
    std::vector<ReleaseSubscription> m_subscriptions;
};

}  // namespace pellix::async
