#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>
#include <utility>

namespace pellix::platform {

// Who may read an item. The Secret Service has no such classes; the value travels with the
// item so that a backend that knows them can apply it.
enum class KeychainAccessibility {
    afterFirstUnlockThisDeviceOnly,
    whenUnlockedThisDeviceOnly,
};

enum class KeychainStatus {
    success,
    itemNotFound,
    failed,  // no service, locked, refused, timed out
};

struct KeychainReadResult {
    KeychainStatus status = KeychainStatus::failed;
    QByteArray data;
};

// Generic-password items by service and account. Calls block until the keychain answered and
// may come from any thread; an implementation runs them in the order they arrive.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    virtual KeychainReadResult read(const QString &service, const QString &account) = 0;
    // Replaces an existing item or adds one.
    virtual KeychainStatus write(const QString &service, const QString &account, const QByteArray &data,
                                 KeychainAccessibility accessible) = 0;
    virtual KeychainStatus remove(const QString &service, const QString &account) = 0;
};

// Items kept in memory: tests and the unconfigured form. Turned unavailable, it fails every
// call the way a missing Secret Service does.
class InMemoryKeychainBackend final : public KeychainBackend {
public:
    KeychainReadResult read(const QString &service, const QString &account) override;
    KeychainStatus write(const QString &service, const QString &account, const QByteArray &data,
                         KeychainAccessibility accessible) override;
    KeychainStatus remove(const QString &service, const QString &account) override;

    void setAvailable(bool available);
    qsizetype itemCount() const;
    // What it holds, as (service, account) pairs in no particular order.
    QList<std::pair<QString, QString>> entries() const;
    qsizetype readCount() const;  // reads that reached the backend, for cache checks

private:
    struct Item {
        QByteArray data;
        KeychainAccessibility accessible;
    };
    mutable std::mutex m_mutex;
    QHash<std::pair<QString, QString>, Item> m_items;
    bool m_available = true;
    qsizetype m_reads = 0;
};

}  // namespace pellix::platform
