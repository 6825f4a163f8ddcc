#pragma once

#include "async/asyncchannel.h"

#include <QtGlobal>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace pellix::account {

// A current value fanned out to listeners. A new listener first receives the value current
// when it registered; each keeps only the newest value it has not yet taken; a listener that
// stops listening is dropped; releasing the broadcaster ends every listener's stream.
template <class T>
class Broadcaster {
public:
    explicit Broadcaster(T initial) : m_shared(std::make_shared<Shared>(std::move(initial))) {}
    Broadcaster(const Broadcaster &) = delete;
    Broadcaster &operator=(const Broadcaster &) = delete;
    ~Broadcaster() {
        std::map<quint64, Listener> listeners;
        {
            std::lock_guard lock(m_shared->lock);
            listeners.swap(m_shared->listeners);
            m_shared->released = true;
        }
        for (auto &[id, listener] : listeners) listener.sender.finish();
    }

    T current() const {
        std::lock_guard lock(m_shared->lock);
        return m_shared->value;
    }

    // Delivery happens after the lock is released, so a listener going away meanwhile (which
    // takes the lock) cannot deadlock a send.
    void send(T value) {
        std::vector<async::AsyncSender<T>> snapshot;
        {
            std::lock_guard lock(m_shared->lock);
            m_shared->value = value;
            for (auto &[id, listener] : m_shared->listeners) snapshot.push_back(listener.sender);
        }
        for (auto &sender : snapshot) sender.sendKeepingNewest(value, 1);
    }

    // The first value is queued under the lock, so it is never older than the last send that
    // returned before this call did.
    async::AsyncStream<T> stream() {
        auto [sender, stream] = async::AsyncChannel<T>::make();
        quint64 id = 0;
        {
            std::lock_guard lock(m_shared->lock);
            id = ++m_shared->nextId;
            sender.sendKeepingNewest(m_shared->value, 1);
            m_shared->listeners.emplace(id, Listener{sender, nullptr});
        }
        // The listener going away removes its entry; the handler holds the broadcaster weakly.
        auto onGone = std::make_shared<std::stop_callback<std::function<void()>>>(
            sender.stopToken(), std::function<void()>([weak = std::weak_ptr<Shared>(m_shared), id] {
                auto shared = weak.lock();
                if (!shared) return;
                std::optional<Listener> gone;
                {
                    std::lock_guard lock(shared->lock);
                    auto it = shared->listeners.find(id);
                    if (it == shared->listeners.end()) return;
                    gone.emplace(std::move(it->second));
                    shared->listeners.erase(it);
                }
                // `gone` holds this very callback: it is destroyed on leaving, after the lock.
                gone->onGone.reset();
            }));
        {
            std::lock_guard lock(m_shared->lock);
            auto it = m_shared->listeners.find(id);
            if (it != m_shared->listeners.end()) it->second.onGone = onGone;
        }
        return std::move(stream);
    }

    // Registered listeners, for checks.
    std::size_t listenerCount() const {
        std::lock_guard lock(m_shared->lock);
        return m_shared->listeners.size();
    }

private:
    struct Listener {
        async::AsyncSender<T> sender;
        std::shared_ptr<std::stop_callback<std::function<void()>>> onGone;
    };
    struct Shared {
        explicit Shared(T v) : value(std::move(v)) {}
        mutable std::mutex lock;
        T value;
        std::map<quint64, Listener> listeners;
        quint64 nextId = 0;
        bool released = false;
    };
    std::shared_ptr<Shared> m_shared;
};

}  // namespace pellix::account
