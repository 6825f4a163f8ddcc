/*
 * Implements the sealed box that brings results and requests to a device, built from libsodium's
 * primitives. Sealing derives a public key from an ephemeral scalar, agrees a secret with the
 * recipient's key, turns it into a box key and puts the ephemeral public key in front of the
 * ciphertext. Opening reads that key back and repeats the same steps with the device's scalar.
 * Secrets derived on the way are wiped as soon as the next step no longer needs them.
 */
#include "cloudagents/agentscrypto.h"

#include "sync/synccrypto.h"

#include <sodium.h>

#include <ostream>

namespace pellix::cloudagents {

namespace {

const unsigned char *u(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }
unsigned char *u(QByteArray &b) { return reinterpret_cast<unsigned char *>(b.data()); }

void wipe(QByteArray &b) { sync::SyncCrypto::wipe(b); }

}  // namespace

// Gives only the two times, so logs and test output that print a pair never contain the scalar.
// Both printers below rely on this.
QString AgentDeviceKeyPair::description() const {
    return QStringLiteral("AgentDeviceKeyPair(created: %1, retired: %2)")
        .arg(createdAtMs)
        .arg(retiredAtMs ? QString::number(*retiredAtMs) : QStringLiteral("no"));
}

void AgentDeviceKeyPair::wipe() {
    // The bytes are overwritten before clear, which by itself would only let go of the buffer. The
    // qualified name is needed because the member function hides the helper.
    cloudagents::wipe(scalar);
    scalar.clear();
}

QDebug operator<<(QDebug d, const AgentDeviceKeyPair &pair) {
    // Restores the stream's settings on return, so noquote does not affect what the caller prints
    // next.
    QDebugStateSaver saver(d);
    d.noquote() << pair.description();
    return d;
}

void PrintTo(const AgentDeviceKeyPair &pair, std::ostream *os) { *os << pair.description().toStdString(); }

namespace AgentsCrypto {

// Any random bytes will do as a scalar, because the X25519 functions clamp it themselves when they
// use it.
QByteArray newScalar() {
    sync::SyncCrypto::ensureInitialised();
    QByteArray out(keyBytes, Qt::Uninitialized);
    randombytes_buf(out.data(), size_t(out.size()));
    return out;
}

std::optional<QByteArray> publicKey(const QByteArray &scalar) {
    if (scalar.size() != keyBytes) return std::nullopt;
    sync::SyncCrypto::ensureInitialised();
    QByteArray out(keyBytes, Qt::Uninitialized);
    if (crypto_scalarmult_base(u(out), u(scalar)) != 0) return std::nullopt;
    return out;
}

std::optional<QByteArray> sharedSecret(const QByteArray &scalar, const QByteArray &peer) {
    if (scalar.size() != keyBytes || peer.size() != keyBytes) return std::nullopt;
    sync::SyncCrypto::ensureInitialised();
    QByteArray out(keyBytes, Qt::Uninitialized);
    // libsodium answers -1 for an all-zero result; check again so no provider change lets one through.
    if (crypto_scalarmult(u(out), u(scalar), u(peer)) != 0 || sodium_is_zero(u(out), size_t(keyBytes))) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

// Hashes the raw X25519 output with a zero input block, the derivation crypto_box uses, since the
// raw output is not a uniformly random key.
QByteArray beforenm(const QByteArray &shared) {
    Q_ASSERT(shared.size() == keyBytes);
    static const unsigned char zero[16] = {};
    QByteArray out(crypto_core_hsalsa20_OUTPUTBYTES, Qt::Uninitialized);
    crypto_core_hsalsa20(u(out), zero, u(shared), nullptr);
    return out;
}

// The nonce is an unkeyed BLAKE2b hash of the ephemeral key and then the recipient's key. Both
// sides can compute it, so it is not sent; swapping the order would make boxes impossible to open.
QByteArray sealNonce(const QByteArray &epk, const QByteArray &pub) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sealNonceBytes);
    crypto_generichash_update(&state, u(epk), size_t(epk.size()));
    crypto_generichash_update(&state, u(pub), size_t(pub.size()));
    QByteArray out(sealNonceBytes, Qt::Uninitialized);
    crypto_generichash_final(&state, u(out), sealNonceBytes);
    return out;
}

// The scalar must be new for each message, because the same scalar and recipient give the same key
// and nonce again. The output is the ephemeral key, the tag and the ciphertext: a 100-byte message
// becomes 32 + 16 + 100 = 148 bytes.
std::optional<QByteArray> sealedBoxSeal(const QByteArray &message, const QByteArray &pub,
                                        const QByteArray &ephemeralScalar) {
    auto epk = publicKey(ephemeralScalar);
    if (!epk) return std::nullopt;
    auto shared = sharedSecret(ephemeralScalar, pub);
    if (!shared) return std::nullopt;
    QByteArray key = beforenm(*shared);
    wipe(*shared);
    const QByteArray nonce = sealNonce(*epk, pub);
    QByteArray out = *epk;
    out.resize(keyBytes + crypto_secretbox_MACBYTES + message.size());
    crypto_secretbox_easy(u(out) + keyBytes, u(message), quint64(message.size()), u(nonce), u(key));
    wipe(key);
    return out;
}

std::optional<QByteArray> sealedBoxOpen(const QByteArray &sealed, const QByteArray &pub, const QByteArray &scalar) {
    // The minimum length keeps the size calculated below from going negative. A box of exactly
    // that length is valid and opens to an empty message.
    if (sealed.size() < keyBytes + int(crypto_secretbox_MACBYTES) || pub.size() != keyBytes ||
        scalar.size() != keyBytes)
        return std::nullopt;
    const QByteArray epk = sealed.left(keyBytes);
    auto shared = sharedSecret(scalar, epk);
    if (!shared) return std::nullopt;
    QByteArray key = beforenm(*shared);
    wipe(*shared);
    const QByteArray nonce = sealNonce(epk, pub);
    const qsizetype boxBytes = sealed.size() - keyBytes;
    QByteArray out(boxBytes - qsizetype(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    // Checks the tag before decrypting, so a changed box, a wrong scalar or a public key that does
    // not belong to it all end in nullopt.
    const int rc = crypto_secretbox_open_easy(u(out), u(sealed) + keyBytes, quint64(boxBytes), u(nonce), u(key));
    wipe(key);
    if (rc != 0) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

QByteArray aad(const QString &objectId) { return QByteArray(aadPrefix) + objectId.toUtf8(); }

}  // namespace AgentsCrypto

}  // namespace pellix::cloudagents
