#pragma once

#include "async/executor.h"

#include <QtGlobal>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

namespace pellix::async {

// Raised at the consumer when every producer end went away without finishing the channel.
class ChannelAbandoned : public std::runtime_error {
public:
    ChannelAbandoned() : std::runtime_error("the stream's producer ended without finishing it") {}
};

template <class T>
class AsyncStream;
template <class T>
class AsyncSender;

// What a bounded channel lets pile up: `capacity` in the units of `weigh` (1 per value when
// none is given). A producer that awaits put() waits while the backlog is at capacity, until the
// consumer has taken it down to half; it also yields to its own event loop once it has run
// for `slice` without waiting, so a fast source never holds its thread for long. The consumer
// takes everything queued in one step and hands it out without locking again: values it has
// taken count in the backlog until it comes back for more, so a waiting producer resumes once
// that batch is handed out (and what was queued meanwhile is at most half).
template <class T>
struct ChannelBounds {
    qint64 capacity = 0;  // 0: unbounded
    qint64 (*weigh)(const T &) = nullptr;
    std::chrono::milliseconds slice{4};
};

// A queue from producers on any thread to one consumer coroutine, which resumes on its own
// thread through a queued call. The channel ends normally or with an error; the consumer
// dropping its end stops the producers (their stop token fires, send() answers false).
// send() never waits; producers that can outrun the consumer await put() on a bounded channel.
template <class T>
class AsyncChannel {
public:
    static std::pair<AsyncSender<T>, AsyncStream<T>> make(ChannelBounds<T> bounds = {});

    struct State {
        std::mutex mutex;
        std::vector<T> queue;
        bool finished = false;
        bool consumerGone = false;
        bool resumePosted = false;
        std::exception_ptr error;
        detail::Suspension waiter;
        std::stop_source producerStop;

        ChannelBounds<T> bounds;
        qint64 backlog = 0;                           // weight of the queued and the taken values
        std::vector<detail::Suspension> producers;    // waiting for room
        std::chrono::steady_clock::time_point sliceStart = std::chrono::steady_clock::now();
        quint32 putsInSlice = 0;

        // The consumer's batch: the queue as it was when last taken, handed out in order. Only
        // the consumer touches these; `takenWeight` stays in the backlog until the next take.
        std::vector<T> taken;
        size_t nextTaken = 0;
        qint64 takenWeight = 0;

        qint64 weightOf(const T &value) const { return bounds.weigh ? bounds.weigh(value) : 1; }
        bool full() const { return bounds.capacity > 0 && backlog >= bounds.capacity; }

        // Called with the lock held; returns the waiter to resume, if any.
        std::optional<detail::Suspension> takeWaiterLocked() {
            if (!waiter.handle || resumePosted) return std::nullopt;
            resumePosted = true;
            return waiter;
        }
        // Called with the lock held after values were taken: the producers to resume.
        std::vector<detail::Suspension> takeProducersLocked(bool all = false) {
            if (producers.empty() || (!all && backlog > bounds.capacity / 2)) return {};
            return std::exchange(producers, {});
        }
        // By reference and straight into place: a large value is moved once each way.
        void pushLocked(T &&value) {
            if (bounds.capacity > 0) backlog += weightOf(value);
            queue.push_back(std::move(value));
        }
        // Consumer only: the next value of the batch, or null once it is all handed out.
        T *nextOfBatch() { return nextTaken < taken.size() ? &taken[nextTaken++] : nullptr; }
        // Consumer only, before takeLocked: drops the values handed out (moved from).
        void clearBatch() {
            taken.clear();
            nextTaken = 0;
        }
        // Consumer, with the lock held and the batch handed out: the batch leaves the backlog
        // and what is queued becomes the next one (the two buffers trade places, so neither
        // allocates once grown). Null when nothing is queued.
        T *takeLocked() {
            backlog -= takenWeight;
            taken.swap(queue);
            takenWeight = backlog;
            return nextOfBatch();
        }
    };
};

template <class T>
class AsyncSender {
    using State = typename AsyncChannel<T>::State;

public:
    AsyncSender() = default;

    // Queues value; false once the consumer has gone or the channel was finished.
    bool send(T value) const {
        std::optional<detail::Suspension> wake;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->consumerGone || m_state->finished) return false;
            m_state->pushLocked(std::move(value));
            wake = m_state->takeWaiterLocked();
        }
        if (wake) post(*wake);
        return true;
    }

    // co_await sender.put(value): queues value at once (as send() does), then waits while a
    // bounded channel is full or the producer's time slice is used up. Answers false once the
    // consumer has gone or the channel was finished (the value is then dropped).
    class PutAwaiter {
    public:
        enum class Wait { none, room, slice };
        PutAwaiter(State *s, bool accepted, Wait wait) : m_state(s), m_accepted(accepted), m_wait(wait) {}
        PutAwaiter(PutAwaiter &&other) noexcept
            : m_state(other.m_state), m_accepted(other.m_accepted), m_wait(other.m_wait) {}
        // Most puts never wait: their awaiter ends in a test, the rest is out of line.
        ~PutAwaiter() {
            if (m_suspended) [[unlikely]] leave();
        }
        // Decided when the value was queued, under that one lock.
        bool await_ready() const noexcept { return m_wait == Wait::none; }
        bool await_suspend(std::coroutine_handle<> h) {
            m_mine = detail::Suspension::capture(h);
            m_handle = h;
            {
                std::lock_guard lock(m_state->mutex);
                if (m_state->consumerGone) return false;
                if (m_wait == Wait::room) {
                    if (!m_state->full()) return false;
                    m_state->producers.push_back(m_mine);
                    m_suspended = true;
                    return true;
                }
            }
            // Only the slice is used up: come back on a later turn of this thread.
            m_suspended = true;
            m_mine.resumeLater();
            return true;
        }
        bool await_resume() {
            if (!m_suspended) return m_accepted;
            std::lock_guard lock(m_state->mutex);
            std::erase_if(m_state->producers, [&](const detail::Suspension &p) { return p.handle == m_handle; });
            m_state->sliceStart = std::chrono::steady_clock::now();
            m_suspended = false;
            return m_accepted && !m_state->consumerGone;
        }

    private:
        [[gnu::noinline]] void leave() {
            std::lock_guard lock(m_state->mutex);
            std::erase_if(m_state->producers, [&](const detail::Suspension &p) { return p.handle == m_handle; });
            m_mine.invalidate();
        }

        State *m_state;
        bool m_accepted;
        Wait m_wait;
        bool m_suspended = false;
        detail::Suspension m_mine;
        std::coroutine_handle<> m_handle;
    };
    // By reference: the value moves once, straight into the queue.
    PutAwaiter put(T &&value) const {
        using Wait = typename PutAwaiter::Wait;
        std::optional<detail::Suspension> wake;
        bool accepted = false;
        Wait wait = Wait::none;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->consumerGone && !m_state->finished) {
                m_state->pushLocked(std::move(value));
                wake = m_state->takeWaiterLocked();
                accepted = true;
                if (m_state->bounds.capacity > 0) {
                    // The clock is read every 16th value: the slice may run over by a few.
                    if (m_state->full())
                        wait = Wait::room;
                    else if ((++m_state->putsInSlice & 15) == 0 &&
                             std::chrono::steady_clock::now() - m_state->sliceStart >= m_state->bounds.slice)
                        wait = Wait::slice;
                }
            }
        }
        if (wake) post(*wake);
        return PutAwaiter(m_state.get(), accepted, wait);
    }
    PutAwaiter put(const T &value) const { return put(T(value)); }

    void finish() const { end(nullptr); }
    void fail(std::exception_ptr error) const { end(std::move(error)); }
    template <class E>
    void fail(E error) const { end(std::make_exception_ptr(std::move(error))); }

    std::stop_token stopToken() const { return m_state->producerStop.get_token(); }
    bool consumerGone() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->consumerGone;
    }
    bool isFinished() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->finished;
    }
    // Queues value and never waits: the oldest queued values are dropped so that at most
    // `keep` wait for the consumer (a capture thread that must not block, where stale data is
    // worth less than new). A batch the consumer has already taken is its own and not counted.
    // False once the consumer has gone or the channel was finished.
    bool sendKeepingNewest(T value, size_t keep) const {
        std::optional<detail::Suspension> wake;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->consumerGone || m_state->finished) return false;
            m_state->pushLocked(std::move(value));
            auto &queue = m_state->queue;
            if (queue.size() > keep) {
                const auto drop = queue.size() - keep;
                if (m_state->bounds.capacity > 0)
                    for (size_t i = 0; i < drop; ++i) m_state->backlog -= m_state->weightOf(queue[i]);
                queue.erase(queue.begin(), queue.begin() + qsizetype(drop));
            }
            wake = m_state->takeWaiterLocked();
        }
        if (wake) post(*wake);
        return true;
    }
    explicit operator bool() const { return m_state != nullptr; }

private:
    friend class AsyncChannel<T>;

    // Ends the channel with an error when the last sender copy goes without finishing.
    struct Guard {
        std::shared_ptr<State> state;
        explicit Guard(std::shared_ptr<State> s) : state(std::move(s)) {}
        Guard(const Guard &) = delete;
        ~Guard() {
            std::optional<detail::Suspension> wake;
            {
                std::lock_guard lock(state->mutex);
                if (state->finished) return;
                state->finished = true;
                state->error = std::make_exception_ptr(ChannelAbandoned());
                wake = state->takeWaiterLocked();
            }
            if (wake) AsyncSender::post(*wake);
        }
    };

    explicit AsyncSender(std::shared_ptr<State> s)
        : m_state(s), m_guard(std::make_shared<Guard>(std::move(s))) {}

    void end(std::exception_ptr error) const {
        std::optional<detail::Suspension> wake;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->finished) return;
            m_state->finished = true;
            m_state->error = std::move(error);
            wake = m_state->takeWaiterLocked();
        }
        if (wake) post(*wake);
    }

    static void post(const detail::Suspension &s) { s.resumeLater(); }

    std::shared_ptr<State> m_state;
    std::shared_ptr<Guard> m_guard;
};

template <class T>
class AsyncStream {
    using State = typename AsyncChannel<T>::State;

public:
    AsyncStream() = default;
    AsyncStream(AsyncStream &&other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}
    AsyncStream &operator=(AsyncStream &&other) noexcept {
        if (this != &other) {
            release();
            m_state = std::exchange(other.m_state, nullptr);
        }
        return *this;
    }
    AsyncStream(const AsyncStream &) = delete;
    AsyncStream &operator=(const AsyncStream &) = delete;
    ~AsyncStream() { release(); }

    class NextAwaiter {
    public:
        explicit NextAwaiter(State *s, std::stop_token stop = {}) : m_state(s), m_stop(std::move(stop)) {}
        // Moved only before it is awaited.
        NextAwaiter(NextAwaiter &&other) noexcept : m_state(other.m_state), m_stop(std::move(other.m_stop)) {}
        ~NextAwaiter() {
            if (m_suspended) [[unlikely]] leave();
        }
        // The rest of the batch is handed out without a lock; once it is gone, whatever is
        // queued now becomes the next batch, under the one lock of this step.
        bool await_ready() {
            if ((m_ready = m_state->nextOfBatch())) return true;
            m_state->clearBatch();
            std::vector<detail::Suspension> producers;
            bool ready = true;
            {
                std::lock_guard lock(m_state->mutex);
                m_ready = m_state->takeLocked();
                if (!m_ready) {
                    if (m_state->finished) {
                        m_ended = true;
                        m_error = m_state->error;
                    } else {
                        ready = false;
                    }
                }
                producers = m_state->takeProducersLocked();
            }
            for (const auto &p : producers) p.resumeLater();
            return ready;
        }
        bool await_suspend(std::coroutine_handle<> h) {
            {
                std::lock_guard lock(m_state->mutex);
                if (!m_state->queue.empty() || m_state->finished || m_stop.stop_requested()) return false;
                m_mine = detail::Suspension::capture(h);
                m_handle = h;
                m_state->waiter = m_mine;
                m_state->resumePosted = false;
                m_suspended = true;
            }
            // A stop wakes the consumer on a later turn; it then finds nothing and checks its token.
            if (m_stop.stop_possible())
                m_onStop.emplace(m_stop, [state = m_state] {
                    std::optional<detail::Suspension> wake;
                    {
                        std::lock_guard lock(state->mutex);
                        wake = state->takeWaiterLocked();
                    }
                    if (wake) wake->resumeLater();
                });
            return true;
        }
        // The next value, or nothing once the channel has ended; an error end rethrows here.
        std::optional<T> await_resume() {
            if (m_ready) return std::optional<T>(std::move(*m_ready));
            if (m_ended) {
                if (m_error) std::rethrow_exception(m_error);
                return std::nullopt;
            }
            m_onStop.reset();
            std::vector<detail::Suspension> producers;
            {
                std::lock_guard lock(m_state->mutex);
                if (m_suspended && m_state->waiter.handle == m_handle) {
                    m_state->waiter = {};
                    m_state->resumePosted = false;
                }
                m_suspended = false;
                // The batch was handed out before this wait (await_ready).
                m_ready = m_state->takeLocked();
                if (!m_ready) {
                    if (m_state->error) std::rethrow_exception(m_state->error);
                    return std::nullopt;
                }
                producers = m_state->takeProducersLocked();
            }
            for (const auto &p : producers) p.resumeLater();
            return std::optional<T>(std::move(*m_ready));
        }

    private:
        // Destroyed while suspended (its coroutine frame went away).
        [[gnu::noinline]] void leave() {
            m_onStop.reset();
            std::lock_guard lock(m_state->mutex);
            if (m_state->waiter.handle == m_handle) {
                m_state->waiter = {};
                m_state->resumePosted = false;
            }
            m_mine.invalidate();
        }

        State *m_state;
        std::stop_token m_stop;
        std::optional<std::stop_callback<std::function<void()>>> m_onStop;
        detail::Suspension m_mine;
        std::coroutine_handle<> m_handle;
        bool m_suspended = false;
        T *m_ready = nullptr;  // in the consumer's batch, moved out by await_resume
        bool m_ended = false;
        std::exception_ptr m_error;
    };

    // co_await stream.next(): one value, or nothing at the end.
    NextAwaiter next() { return NextAwaiter(m_state.get()); }
    // The same, also answering nothing once stop is requested (the caller tells the two apart
    // by its token).
    NextAwaiter next(std::stop_token stop) { return NextAwaiter(m_state.get(), std::move(stop)); }

    // Everything queued now, without waiting (for consumers that batch a turn's events).
    std::vector<T> drainReady() {
        State &s = *m_state;
        std::vector<T> out;
        if (s.nextTaken < s.taken.size())
            out.assign(std::make_move_iterator(s.taken.begin() + qsizetype(s.nextTaken)),
                       std::make_move_iterator(s.taken.end()));
        s.clearBatch();
        std::vector<detail::Suspension> producers;
        {
            std::lock_guard lock(s.mutex);
            if (out.empty()) {
                out.swap(s.queue);
            } else {
                out.insert(out.end(), std::make_move_iterator(s.queue.begin()), std::make_move_iterator(s.queue.end()));
                s.queue.clear();
            }
            s.backlog = 0;
            s.takenWeight = 0;
            producers = s.takeProducersLocked();
        }
        for (const auto &p : producers) p.resumeLater();
        return out;
    }

    bool isValid() const { return m_state != nullptr; }

private:
    friend class AsyncChannel<T>;
    explicit AsyncStream(std::shared_ptr<State> s) : m_state(std::move(s)) {}

    void release() {
        if (!m_state) return;
        std::vector<detail::Suspension> producers;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->consumerGone = true;
            m_state->queue.clear();
            m_state->clearBatch();
            m_state->backlog = 0;
            m_state->takenWeight = 0;
            producers = m_state->takeProducersLocked(true);
        }
        for (const auto &p : producers) p.resumeLater();
        m_state->producerStop.request_stop();
        m_state.reset();
    }

    std::shared_ptr<State> m_state;
};

template <class T>
std::pair<AsyncSender<T>, AsyncStream<T>> AsyncChannel<T>::make(ChannelBounds<T> bounds) {
    auto state = std::make_shared<State>();
    state->bounds = bounds;
    return {AsyncSender<T>(state), AsyncStream<T>(state)};
}

}  // namespace pellix::async
