#pragma once

#include "account/plusclock.h"
#include "account/pluskeyvaluestore.h"
#include "cloudagents/agentscrypto.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace pellix::cloudagents {

// This device's id and X25519 key ring, one keychain item. Every answer is absent when the
// ring could not be read: a failed read must never start a new ring over the stored one,
// which would orphan every sealed result and the device's registration.
class AgentDeviceKeyStore {
public:
    static constexpr const char *ringKey = "agents.keyring.v1";
    static constexpr int retiredKeepDays = 100;
    static constexpr qint64 retiredKeepMs = qint64(retiredKeepDays) * 86'400'000;
    static QString serviceName();

    AgentDeviceKeyStore(std::shared_ptr<account::PlusKeyValueStore> kv, std::shared_ptr<const account::PlusClock> clock,
                        std::optional<QString> platform = std::nullopt);

    const QString &platformName() const { return m_platform; }
    std::optional<QString> deviceId();
    std::optional<QString> publicKeyBase64();
    std::optional<AgentDeviceKeyPair> current();
    std::optional<AgentDeviceKeyPair> rotate();
    std::optional<int> pruneRetired();
    // Current key first, then keys retired less than 100 days ago, most recent first. The
    // caller wipes the scalars when done.
    std::optional<QList<AgentDeviceKeyPair>> openingKeys();
    bool wipe();

    struct StoredKey {
        QString scalar;  // base64
        QString pub;     // base64
        qint64 created = 0;
        std::optional<qint64> retired;
    };
    struct Ring {
        QString deviceId;
        QList<StoredKey> keys;
    };

private:
    std::optional<Ring> load();
    bool store(const Ring &ring);
    StoredKey makeKey(qint64 at) const;
    static AgentDeviceKeyPair pair(const StoredKey &key);

    std::shared_ptr<account::PlusKeyValueStore> m_kv;
    std::shared_ptr<const account::PlusClock> m_clock;
    QString m_platform;
    std::mutex m_lock;
};

}  // namespace pellix::cloudagents
