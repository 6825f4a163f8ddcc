#pragma once

#include "backup/backupformat.h"
#include "backup/bytestreams.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pellix::backup {

// A 32-byte AES key; its bytes are wiped when it is destroyed (every copy wipes its own).
class SymmetricKey {
public:
    static constexpr int size = 32;
    SymmetricKey() { m_bytes.fill(0); }
    explicit SymmetricKey(std::span<const uint8_t> bytes);
    SymmetricKey(const SymmetricKey &other) = default;
    SymmetricKey &operator=(const SymmetricKey &other) = default;
    ~SymmetricKey();

    const uint8_t *data() const { return m_bytes.data(); }
    friend bool operator==(const SymmetricKey &a, const SymmetricKey &b) { return a.m_bytes == b.m_bytes; }

private:
    std::array<uint8_t, size> m_bytes;
};

// What key derivation reads from its surroundings; tests and the fuzz targets replace parts.
struct KeyDerivationEnvironment {
    // The memory the process could still take; empty means the live platform reading.
    std::function<std::optional<quint64>()> availableMemory;
    // Fuzzing only: the cost Argon2 actually runs with, so a run stays fast.
    std::function<Argon2Cost(const Argon2Cost &)> clampCost;
    // Tests only: sees the password and output buffers once they were wiped, before they go.
    std::function<void(std::span<const uint8_t> password, std::span<const uint8_t> output)> inspectWipedBuffers;
};

namespace BackupCrypto {

// The members of a version 1 or 2 envelope as read; absent members keep their defaults.
struct EnvelopeFields {
    qint64 version = 0;
    QString kdf;
    QString cipher;
    qint64 m = 0;
    qint64 t = 0;
    qint64 p = 0;
    QByteArray saltB64;
    QByteArray nonceB64;
    // "ciphertext" is decoded from base64 while it is read, never held as text; nothing when
    // its value is not a JSON string of strict base64. Absent, it is empty.
    std::optional<QByteArray> ciphertext = QByteArray();
    QByteArray tagB64;
    qint64 chunk = 0;
    bool encrypted = false;
};

inline constexpr int nonceBytes = 12;
inline constexpr int tagBytes = 16;
inline constexpr int saltBytes = 16;
inline constexpr const char *framing = "u32be-length-then-ciphertext-and-tag";

// Argon2id (0x13) over the passphrase in form KC. Before Argon2 runs, the cost's memory plus a
// quarter is compared with the available memory: on Linux an allocation does not fail, the
// OOM killer ends the process, so a shortfall is answered as keyDerivationUnavailable first.
SymmetricKey deriveKey(const QString &passphrase, const QByteArray &salt, const Argon2Cost &cost, int length = 32,
                       const KeyDerivationEnvironment &environment = {});
// The legacy (version 1) key: HKDF-SHA256 over the passphrase as typed.
SymmetricKey legacyKey(const QString &passphrase, const QByteArray &salt);

QByteArray randomBytes(int count);

// The whole version 2 file for a plain document.
QByteArray sealWholeFile(const QByteArray &document, const SymmetricKey &key, const Argon2Cost &cost,
                         const QByteArray &salt);
// The version 3 header line without its newline.
QByteArray streamHeader(const Argon2Cost &cost, const QByteArray &salt, qint64 chunk);
QByteArray streamAAD(const QByteArray &header);
QByteArray wholeFileAAD(qint64 m, qint64 t, qint64 p, const QByteArray &saltB64, const QByteArray &nonceB64);
inline QByteArray wholeFileAAD(const Argon2Cost &cost, const QByteArray &saltB64, const QByteArray &nonceB64) {
    return wholeFileAAD(cost.memoryKiB, cost.iterations, cost.parallelism, saltB64, nonceB64);
}
std::array<uint8_t, nonceBytes> frameNonce(quint64 counter, bool final);

// sizeHint (the file's size, when known) lets the decoded ciphertext take its room at once.
EnvelopeFields readEnvelopeFields(const std::shared_ptr<ByteSource> &source, qint64 maxBytes, qint64 sizeHint = 0);
// Both take the fields by value: the ciphertext is decrypted in its own buffer.
QByteArray openWholeFile(EnvelopeFields fields, const QString &passphrase,
                         const KeyDerivationEnvironment &environment = {});
QByteArray openLegacy(EnvelopeFields fields, const QString &passphrase);

// Strict base64 (RFC 4648 alphabet with padding, nothing else); nothing when it is not.
std::optional<QByteArray> decodeBase64(QByteArrayView text);

// AES-256-GCM under one key, its cipher context kept from frame to frame. Decrypted bytes
// count only once the tag was accepted: open hands nothing out otherwise, and wipes what it
// decrypted into.
class AesGcm {
public:
    explicit AesGcm(const SymmetricKey &key);
    ~AesGcm();
    AesGcm(const AesGcm &) = delete;
    AesGcm &operator=(const AesGcm &) = delete;

    // Ciphertext then tag into out (plaintext.size() + 16 bytes).
    void sealInto(std::span<const uint8_t, nonceBytes> nonce, QByteArrayView aad, QByteArrayView plaintext, uint8_t *out);
    // Decrypts ciphertext into out (which may be the ciphertext itself); false, with out
    // wiped, when the tag is refused.
    bool openInto(std::span<const uint8_t, nonceBytes> nonce, QByteArrayView aad, QByteArrayView ciphertext,
                  const uint8_t *tag, uint8_t *out);
    // The same over a ciphertext in pieces, decrypted one after another into out.
    bool openInto(std::span<const uint8_t, nonceBytes> nonce, QByteArrayView aad, std::span<const QByteArrayView> ciphertext,
                  const uint8_t *tag, uint8_t *out);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

QByteArray seal(const SymmetricKey &key, std::span<const uint8_t, nonceBytes> nonce, QByteArrayView aad,
                QByteArrayView plaintext);
std::optional<QByteArray> open(const SymmetricKey &key, std::span<const uint8_t, nonceBytes> nonce, QByteArrayView aad,
                               QByteArrayView ciphertext, QByteArrayView tag);

}  // namespace BackupCrypto

}  // namespace pellix::backup
