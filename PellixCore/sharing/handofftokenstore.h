#pragma once

#include "platform/keychainbackend.h"
#include "sharing/handoffratelimiter.h"

#include <QList>
#include <QString>

#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::sharing {

struct PairedDevice {
    QString id;  // upper-case UUID
    QString name;
    QString platform;
    QString tokenHash;  // lower-case hex SHA-256 of the token
    qint64 pairedAtMs = 0;
    std::optional<qint64> lastUsedAtMs;
    std::optional<qint64> revokedAtMs;
    bool isRevoked() const { return revokedAtMs.has_value(); }
    bool operator==(const PairedDevice &) const = default;
};

// The devices paired with the sharing server, as one JSON list in the keychain; only token
// hashes are kept. Every operation holds one lock, keychain calls included.
class HandoffTokenStore {
public:
    static constexpr const char *account = "paired-devices";
    static constexpr qint64 touchSaveIntervalMs = 30'000;

    struct AuthResult {
        enum class Kind { valid, revoked, unknown };
        Kind kind = Kind::unknown;
        std::optional<PairedDevice> device;
        bool operator==(const AuthResult &) const = default;
    };
    struct Issued {
        QString token;
        PairedDevice device;
    };

    // service is KeychainManager::serviceName(".handoff") in the application.
    HandoffTokenStore(std::shared_ptr<platform::KeychainBackend> keychain, QString service, HandoffClock now);
    static QString defaultService();

    std::optional<Issued> issueToken(const QString &deviceName, const QString &platform);
    AuthResult authenticate(const QString &token);
    void touch(const QString &id);
    bool revoke(const QString &id);
    bool remove(const QString &id);
    void removeAll();
    QList<PairedDevice> devices();

    static QString hash(const QString &token);
    static QString makeToken();

    // The stored form, for tests and the reader.
    static QByteArray encode(const QList<PairedDevice> &devices);
    static std::optional<QList<PairedDevice>> decode(const QByteArray &bytes);

private:
    // Nothing while the keychain cannot be read: that is not an empty list, and writing over
    // it would lose every paired device. Lock held.
    QList<PairedDevice> *loadDevices();
    // Writes the keychain, then takes the list as the one in memory; false leaves both as they
    // were. Lock held.
    bool saveDevices(QList<PairedDevice> devices);

    std::mutex m_lock;
    const std::shared_ptr<platform::KeychainBackend> m_keychain;
    const QString m_service;
    const HandoffClock m_now;
    std::optional<QList<PairedDevice>> m_cache;
    qint64 m_lastTouchSave = std::numeric_limits<qint64>::min() / 2;
};

}  // namespace pellix::sharing
