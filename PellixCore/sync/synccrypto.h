#pragma once

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <cstdint>
#include <expected>

namespace pellix::sync {

// Key material: one buffer of its own, zeroed by wipe() and on destruction. Copies handed out
// are the caller's to wipe.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(const QByteArray &bytes);
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes() { wipe(); }

    qsizetype count() const { return m_storage.size(); }
    QByteArray bytes() const;  // a deep copy
    void wipe();
    QString toString() const { return QStringLiteral("SecretBytes(<hidden>)"); }

private:
    QByteArray m_storage;
};

QDebug operator<<(QDebug d, const SecretBytes &);

struct SyncKdfParams {
    std::int64_t memoryKiB = 65'536;
    std::int64_t iterations = 3;
    std::int64_t parallelism = 1;

    static SyncKdfParams standard() { return {}; }
    bool isAcceptable() const {
        return memoryKiB >= 64 && memoryKiB <= 262'144 && iterations >= 1 && iterations <= 10 && parallelism == 1;
    }
    bool operator==(const SyncKdfParams &) const = default;
};

namespace SyncCrypto {

inline constexpr int keyBytes = 32;
inline constexpr int nonceBytes = 24;
inline constexpr int tagBytes = 16;
inline constexpr int saltBytes = 16;
inline constexpr std::uint8_t envelopeVersion = 1;
inline constexpr int envelopeOverhead = 1 + nonceBytes + tagBytes;
inline constexpr int maxRecordBytes = 1'048'576;
inline constexpr int maxPlaintextBytes = maxRecordBytes - envelopeOverhead;
inline constexpr int recordSchemaVersion = 1;
inline constexpr const char *namespaceUUID = "7a5ae0e7-f7f7-4a92-88db-09a0a8fc4ba7";

// The fixed HKDF labels of the record key; golden vectors pin them.
inline constexpr char recordKeySalt[] = "pellix-sync-v1";
inline constexpr char recordKeyInfo[] = "pellix-record-key-v01";
static_assert(sizeof recordKeySalt - 1 == 14 && sizeof recordKeyInfo - 1 == 21);

struct CryptoError {
    enum class Kind { kdfFailed, badKeyOrNonceLength, tooShort, authenticationFailed };
    Kind kind;
    std::int32_t code = 0;  // the Argon2 result of kdfFailed
    bool operator==(const CryptoError &) const = default;
};

template <class T>
using Result = std::expected<T, CryptoError>;

// sodium_init once; a failure stops the program like a failing random source.
void ensureInitialised();
QByteArray randomBytes(int count);

// XChaCha20-Poly1305: ciphertext followed by the 16-byte tag.
Result<QByteArray> seal(const QByteArray &key, const QByteArray &nonce, const QByteArray &associatedData,
                        const QByteArray &plaintext);
// The same, appending ciphertext and tag to `out` (the envelope is built in one buffer).
Result<void> sealAppending(const QByteArray &key, const QByteArray &nonce, const QByteArray &associatedData,
                           const QByteArray &plaintext, QByteArray &out);
Result<QByteArray> open(const QByteArray &key, const QByteArray &nonce, const QByteArray &associatedData,
                        const QByteArray &sealed);
// HKDF-SHA-256 with the fixed labels; 32 bytes. The caller wipes the result.
QByteArray recordKey(const QByteArray &dataKey);
// Raw Argon2id (version 0x13), 32 bytes. Slow with real parameters: run it on the pool.
Result<QByteArray> argon2id(const QByteArray &password, const QByteArray &salt, std::int64_t memoryKiB,
                            std::int64_t iterations, std::int64_t parallelism);
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);
void wipe(QByteArray &bytes);

}  // namespace SyncCrypto

}  // namespace pellix::sync
