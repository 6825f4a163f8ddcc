#pragma once

#include "platform/keychainbackend.h"
#include "platform/secretstorage.h"
#include "support/testsupport.h"

#include <QHash>
#include <QString>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace pellix::test {

// A keychain that holds every call until the test opens it (2 s at most), like a Secret Service
// that is slow to answer. Serves as a key store (items under the empty service name) and as the
// backend of a KeychainManager. Thread-safe: the keychain lane calls it.
class HeldKeychain final : public platform::SecretStorage, public platform::KeychainBackend {
public:
    std::optional<QString> getKey(const QString &account) override {
        const platform::KeychainReadResult result = read(QString(), account);
        if (result.status != platform::KeychainStatus::success) return std::nullopt;
        return QString::fromUtf8(result.data);
    }
    bool saveKey(const QString &value, const QString &account) override {
        return write(QString(), account, value.toUtf8(), {}) == platform::KeychainStatus::success;
    }
    void deleteKey(const QString &account) override { remove(QString(), account); }

    platform::KeychainReadResult read(const QString &service, const QString &account) override {
        std::unique_lock lock = hold();
        ++m_finished;
        const auto it = m_items.constFind({service, account});
        if (it == m_items.cend()) return {platform::KeychainStatus::itemNotFound, {}};
        return {platform::KeychainStatus::success, *it};
    }
    platform::KeychainStatus write(const QString &service, const QString &account, const QByteArray &data,
                                   platform::KeychainAccessibility) override {
        std::unique_lock lock = hold();
        ++m_finished;
        m_items.insert({service, account}, data);
        return platform::KeychainStatus::success;
    }
    platform::KeychainStatus remove(const QString &service, const QString &account) override {
        std::unique_lock lock = hold();
        ++m_finished;
        m_items.remove({service, account});
        return platform::KeychainStatus::success;
    }

    void set(const QString &account, const QString &value, const QString &service = QString()) {
        std::lock_guard lock(m_mutex);
        m_items.insert({service, account}, value.toUtf8());
    }
    QString value(const QString &account, const QString &service = QString()) {
        std::lock_guard lock(m_mutex);
        return QString::fromUtf8(m_items.value({service, account}));
    }
    bool contains(const QString &account, const QString &service = QString()) {
        std::lock_guard lock(m_mutex);
        return m_items.contains({service, account});
    }
    int callsStarted() {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    // Calls that have answered.
    int callsFinished() {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }
    void setOpen(bool open) {
        std::lock_guard lock(m_mutex);
        m_open = open;
        m_turn.notify_all();
    }

private:
    std::unique_lock<std::mutex> hold() {
        std::unique_lock lock(m_mutex);
        ++m_started;
        m_turn.wait_for(lock, std::chrono::seconds(2), [&] { return m_open; });
        return lock;
    }
    std::mutex m_mutex;
    std::condition_variable m_turn;
    QHash<std::pair<QString, QString>, QByteArray> m_items;
    int m_started = 0;
    int m_finished = 0;
    bool m_open = false;
};

// Whether the main thread's loop fires a 10 ms timer ten times while a keychain call is held,
// with stillPending() true afterwards: the window kept turning and nothing answered early.
inline bool mainLoopTurnsWhileHeld(const std::function<bool()> &stillPending) {
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    return runUntil([&] { return ticks >= 10; }, std::chrono::seconds(5)) && stillPending();
}

}  // namespace pellix::test
