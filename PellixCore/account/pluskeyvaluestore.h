#pragma once

#include "platform/clock.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace pellix::account {

// What a checked read found.
struct PlusStoreRead {
    enum class Status { value, absent, unreadable };
    Status status = Status::unreadable;
    QString value;  // with `value`

    static PlusStoreRead found(QString v) { return {Status::value, std::move(v)}; }
    static PlusStoreRead none() { return {Status::absent, {}}; }
    static PlusStoreRead failed() { return {Status::unreadable, {}}; }
    bool operator==(const PlusStoreRead &) const = default;
};

// Text values under text keys. The checked forms say when the store could not answer or
// write; a caller that reads, changes and writes back uses them, so that a failed read is
// never overwritten as if nothing had been stored. get/put/remove are for callers that only
// display: a failure reads as absent and a failed write is silent.
class PlusKeyValueStore {
public:
    virtual ~PlusKeyValueStore() = default;
    virtual PlusStoreRead read(const QString &key) = 0;
    virtual bool write(const QString &key, const QString &value) = 0;
    virtual bool erase(const QString &key) = 0;  // a missing key is no failure

    std::optional<QString> get(const QString &key);
    void put(const QString &key, const QString &value) { (void)write(key, value); }
    void remove(const QString &key) { (void)erase(key); }
};

// The pairs in memory, under one lock.
class MemoryPlusStore final : public PlusKeyValueStore {
public:
    explicit MemoryPlusStore(QHash<QString, QString> seed = {}) : m_values(std::move(seed)) {}
    PlusStoreRead read(const QString &key) override;
    bool write(const QString &key, const QString &value) override;
    bool erase(const QString &key) override;
    QSet<QString> keys() const;

private:
    mutable std::mutex m_lock;
    QHash<QString, QString> m_values;
};

// Each key one generic-password item of its own keychain service (after first unlock, this
// device only), read without a cache. The calls block: coroutines make them on the keychain lane.
class KeychainPlusStore final : public PlusKeyValueStore {
public:
    // "<bundle identifier>.plus"
    static QString serviceName();

    KeychainPlusStore(const QString &service, std::shared_ptr<platform::KeychainBackend> backend,
                      std::shared_ptr<const platform::Clock> clock);

    PlusStoreRead read(const QString &key) override;
    bool write(const QString &key, const QString &value) override;
    bool erase(const QString &key) override;

    const std::shared_ptr<platform::KeychainManager> &keychain() const { return m_keychain; }

private:
    std::shared_ptr<platform::KeychainManager> m_keychain;
};

// Another store whose every call is made on the keychain lane while the caller waits: for code
// on a thread of its own (never the UI thread) that reads and writes synchronously, so its
// keychain calls keep the lane's order with everyone else's. A call made on the lane itself
// runs at once.
class KeychainLanePlusStore final : public PlusKeyValueStore {
public:
    explicit KeychainLanePlusStore(std::shared_ptr<PlusKeyValueStore> inner) : m_inner(std::move(inner)) {}
    PlusStoreRead read(const QString &key) override;
    bool write(const QString &key, const QString &value) override;
    bool erase(const QString &key) override;

private:
    std::shared_ptr<PlusKeyValueStore> m_inner;
};

}  // namespace pellix::account
