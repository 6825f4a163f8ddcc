/*
 * Wraps libsodium, OpenSSL and Argon2 to seal data, derive keys and clear key material from
 * memory. seal leaves its work to sealAppending, and open reverses it given the same key, nonce
 * and associated data. Wrong lengths, failed authentication and Argon2 errors come back as a
 * CryptoError, whereas a library that can't start, missing HKDF or an Argon2 cost outside 32 bits
 * ends the program.
 */
#include "sync/synccrypto.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace pellix::sync {

// Building from pointer and size copies the bytes. Copying the QByteArray itself would share its
// buffer, and wipe would then detach and zero a fresh copy while the shared one kept the key.
SecretBytes::SecretBytes(const QByteArray &bytes) : m_storage(bytes.constData(), bytes.size()) {}

QByteArray SecretBytes::bytes() const { return QByteArray(m_storage.constData(), m_storage.size()); }

// The size stays, so count() is unchanged and bytes() returns zeros afterwards; the destructor may
// safely run this again.
void SecretBytes::wipe() {
    if (!m_storage.isEmpty()) sodium_memzero(m_storage.data(), std::size_t(m_storage.size()));
}

QDebug operator<<(QDebug d, const SecretBytes &) { return d << "SecretBytes(<hidden>)"; }

namespace SyncCrypto {

namespace {

using Kind = CryptoError::Kind;

const unsigned char *u(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }
unsigned char *u(QByteArray &b) { return reinterpret_cast<unsigned char *>(b.data()); }

}  // namespace

void ensureInitialised() {
    // A static local is initialised once even when threads race for it. sodium_init returns 1 if
    // the library was already set up, so only a negative result is a failure.
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("libsodium failed to initialise\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

QByteArray randomBytes(int count) {
    ensureInitialised();
    QByteArray out(count, Qt::Uninitialized);
    randombytes_buf(out.data(), std::size_t(count));
    return out;
}

Result<void> sealAppending(const QByteArray &key, const QByteArray &nonce, const QByteArray &associatedData,
                           const QByteArray &plaintext, QByteArray &out) {
    // The library takes bare pointers for key and nonce, so a short one would be read past its
    // end. On this error `out` is untouched.
    if (key.size() != keyBytes || nonce.size() != nonceBytes) return std::unexpected(CryptoError{Kind::badKeyOrNonceLength});
    ensureInitialised();
    const qsizetype start = out.size();
    // With 25 bytes already in `out` and 100 of plaintext it grows to 141, and the ciphertext
    // starts at index 25. Pointers into it are taken after this line because resizing may move the
    // buffer.
    out.resize(start + plaintext.size() + tagBytes);
    unsigned long long length = 0;
    // The library derives the HChaCha20 subkey and wipes it itself.
    crypto_aead_xchacha20poly1305_ietf_encrypt(u(out) + start, &length, u(plaintext), std::size_t(plaintext.size()),
                                               u(associatedData), std::size_t(associatedData.size()), nullptr, u(nonce), u(key));
    return {};
}

Result<QByteArray> seal(const QByteArray &key, const QByteArray &nonce, const QByteArray &associatedData,
                        const QByteArray &plaintext) {
    QByteArray out;
    if (auto r = sealAppending(key, nonce, associatedData, plaintext, out); !r) return std::unexpected(r.error());
    return out;
}

Result<QByteArray> open(const QByteArray &key, const QByteArray &nonce, const QByteArray &associatedData,
                        const QByteArray &sealed) {
    if (key.size() != keyBytes || nonce.size() != nonceBytes) return std::unexpected(CryptoError{Kind::badKeyOrNonceLength});
    // Exactly 16 bytes is valid and opens to an empty plaintext; fewer would make the output size
    // below negative.
    if (sealed.size() < tagBytes) return std::unexpected(CryptoError{Kind::tooShort});
    ensureInitialised();
    QByteArray out(sealed.size() - tagBytes, Qt::Uninitialized);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(u(out), &length, nullptr, u(sealed), std::size_t(sealed.size()),
                                                   u(associatedData), std::size_t(associatedData.size()), u(nonce), u(key)) != 0) {
        wipe(out);
        return std::unexpected(CryptoError{Kind::authenticationFailed});
    }
    out.resize(qsizetype(length));
    return out;
}

QByteArray recordKey(const QByteArray &dataKey) {
    QByteArray out(keyBytes, '\0');
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX *ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    char digest[] = "SHA256";
    // The length 0 lets OpenSSL measure the digest name itself. The labels drop their terminating
    // zero, giving 14 and 21 bytes; counting it would derive another key, and records sealed
    // before would no longer open.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(dataKey.constData()), std::size_t(dataKey.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(recordKeySalt), sizeof recordKeySalt - 1),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(recordKeyInfo), sizeof recordKeyInfo - 1),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = ctx && EVP_KDF_derive(ctx, u(out), std::size_t(out.size()), params) == 1;
    // Both calls accept null, so they run ahead of the check and release whatever was obtained.
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    if (!ok) {
        // The build's OpenSSL always has HKDF: without it no record can be opened.
        std::fputs("HKDF unavailable\n", stderr);
        std::abort();
    }
    return out;
}

Result<QByteArray> argon2id(const QByteArray &password, const QByteArray &salt, std::int64_t memoryKiB,
                            std::int64_t iterations, std::int64_t parallelism) {
    // Checked before the casts below, which would silently turn 4294967297 into 1 and derive a key
    // at a far lower cost.
    constexpr std::int64_t maxU32 = std::numeric_limits<std::uint32_t>::max();
    for (std::int64_t v : {memoryKiB, iterations, parallelism})
        if (v < 0 || v > maxU32) std::abort();  // a caller's error
    QByteArray out(keyBytes, '\0');
    // The library takes iterations before memory, the reverse of this function's parameters.
    const int rc = argon2id_hash_raw(std::uint32_t(iterations), std::uint32_t(memoryKiB), std::uint32_t(parallelism),
                                     password.constData(), std::size_t(password.size()), salt.constData(),
                                     std::size_t(salt.size()), out.data(), std::size_t(out.size()));
    if (rc != ARGON2_OK) {
        wipe(out);
        return std::unexpected(CryptoError{Kind::kdfFailed, rc});
    }
    return out;
}

bool constantTimeEqual(const QByteArray &a, const QByteArray &b) {
    // Unequal lengths return at once, so the length is not hidden; the constant time applies to
    // the contents.
    if (a.size() != b.size()) return false;
    if (a.isEmpty()) return true;
    ensureInitialised();
    return sodium_memcmp(a.constData(), b.constData(), std::size_t(a.size())) == 0;
}

// data() detaches a shared QByteArray first, so other copies keep their bytes: the holder should
// be the sole owner.
void wipe(QByteArray &bytes) {
    if (!bytes.isEmpty()) sodium_memzero(bytes.data(), std::size_t(bytes.size()));
}

}  // namespace SyncCrypto

}  // namespace pellix::sync
