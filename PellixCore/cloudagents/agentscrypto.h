#pragma once

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <optional>

namespace pellix::cloudagents {

// One X25519 key pair of this device. The scalar is secret: whoever receives one wipes it
// (wipe()) once the open it was handed out for is done.
struct AgentDeviceKeyPair {
    QByteArray scalar;
    QByteArray pub;
    qint64 createdAtMs = 0;
    std::optional<qint64> retiredAtMs;

    bool isRetired() const { return retiredAtMs.has_value(); }
    // Never shows key material.
    QString description() const;
    void wipe();
    bool operator==(const AgentDeviceKeyPair &) const = default;
};

QDebug operator<<(QDebug d, const AgentDeviceKeyPair &pair);
// GoogleTest prints values through this rather than dumping the bytes.
void PrintTo(const AgentDeviceKeyPair &pair, std::ostream *os);

// The anonymous sealed box (crypto_box_seal's construction) with the ephemeral scalar passed in.
namespace AgentsCrypto {

inline constexpr int keyBytes = 32;
inline constexpr int sealedKeyBytes = 80;
inline constexpr int sealNonceBytes = 24;
inline constexpr char aadPrefix[] = "pellix-agents-1:";
static_assert(sizeof aadPrefix - 1 == 16);

QByteArray newScalar();
std::optional<QByteArray> publicKey(const QByteArray &scalar);
// Absent for wrong lengths and for an all-zero output (a small-order peer key).
std::optional<QByteArray> sharedSecret(const QByteArray &scalar, const QByteArray &peer);
// HSalsa20 of a 32-byte shared secret: the NaCl box key.
QByteArray beforenm(const QByteArray &sharedSecret);
// BLAKE2b-192 of epk ‖ pub.
QByteArray sealNonce(const QByteArray &epk, const QByteArray &pub);
// epk ‖ tag ‖ ciphertext.
std::optional<QByteArray> sealedBoxSeal(const QByteArray &message, const QByteArray &pub,
                                        const QByteArray &ephemeralScalar);
std::optional<QByteArray> sealedBoxOpen(const QByteArray &sealed, const QByteArray &pub, const QByteArray &scalar);
QByteArray aad(const QString &objectId);

}  // namespace AgentsCrypto

}  // namespace pellix::cloudagents
