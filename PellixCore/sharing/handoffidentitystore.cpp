/*
 * Keeps an EC private key and a certificate signed with that same key in the keychain, and hands
 * both out for TLS. Loading or creating goes through the key first, then the certificate, which is
 * issued again when it is absent, unreadable, close to expiry, made for another key or for another
 * install id. Nothing is cached: each call reads the keychain anew. The public operations hold one
 * non-recursive mutex for their whole run, and the private helpers rely on it, so they must not
 * lock it themselves.
 */
#include "sharing/handoffidentitystore.h"

#include "platform/keychainmanager.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace pellix::sharing {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

int statusOf(platform::KeychainStatus status) {
    switch (status) {
    case platform::KeychainStatus::success: return 0;
    case platform::KeychainStatus::itemNotFound: return HandoffIdentityStore::statusNotFound;
    case platform::KeychainStatus::failed: break;
    }
    return HandoffIdentityStore::statusFailed;
}

HandoffIdentityError failure(HandoffIdentityError::Kind kind, int status = 0) { return {kind, status}; }

// Returns null for data that is not PKCS#8 and for keys other than EC, such as RSA. The curve is
// not looked at here; issue() refuses a key whose public point has the wrong size.
PkeyPtr decodeKey(const QByteArray &der) {
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, der.size());
    if (!info) return nullptr;
    PkeyPtr key(EVP_PKCS82PKEY(info));
    // The conversion builds a separate key object, so the parsed structure is freed whether or not
    // it succeeded.
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!key || !EVP_PKEY_is_a(key.get(), "EC")) return nullptr;
    return key;
}

QByteArray encodeKey(EVP_PKEY *key) {
    PKCS8_PRIV_KEY_INFO *info = EVP_PKEY2PKCS8(key);
    if (!info) return {};
    // A null pointer makes OpenSSL allocate the output buffer, which is then ours to free.
    unsigned char *der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0) return {};
    QByteArray out(reinterpret_cast<const char *>(der), length);
    // The buffer holds the private key, so it is wiped before it is released.
    OPENSSL_clear_free(der, size_t(length));
    return out;
}

QByteArray pemOf(EVP_PKEY *key) {
    BIO *bio = BIO_new(BIO_s_mem());
    QByteArray out;
    // No cipher and no passphrase are given, so the PEM text is unencrypted and must be handled as
    // a secret.
    if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char *data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        // The data pointer refers to memory owned by the BIO, so the bytes are copied before
        // BIO_free.
        out = QByteArray(data, int(length));
    }
    BIO_free(bio);
    return out;
}

QByteArray publicPoint(EVP_PKEY *key) {
    // A point that does not fit makes the call fail, and the result is then empty.
    unsigned char buffer[133];
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buffer, sizeof buffer, &length) != 1) return {};
    return QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(length));
}

// ECDSA with SHA-256 over the whole message, done in two passes; nullopt when a step fails.
std::optional<QByteArray> sign(EVP_PKEY *key, const QByteArray &message) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    std::optional<QByteArray> out;
    size_t length = 0;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) == 1) {
        QByteArray signature(qsizetype(length), 0);
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &length,
                           reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size())) == 1) {
            // The first pass reports only an upper bound, since a DER ECDSA signature varies in
            // length. For P-256 the bound is 72 bytes and the real signature is often 70 or 71, so
            // the unused tail is cut off.
            signature.resize(qsizetype(length));
            out = signature;
        }
    }
    EVP_MD_CTX_free(ctx);
    return out;
}

// The SubjectPublicKeyInfo of the key, to match a stored certificate against it.
QByteArray spkiOf(EVP_PKEY *key) {
    unsigned char *der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) return {};
    QByteArray out(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return out;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types. It owns the key, which is freed with the
// last shared_ptr.
struct HandoffIdentityStore::Key {
    PkeyPtr pkey;
};

QString HandoffIdentityError::text() const {
    // Indexed by the enum value, so the order must follow Kind exactly.
    static const char *names[] = {"keyCreationFailed", "keychainWriteFailed", "identityNotFound", "signingFailed", "certificateRejected"};
    const QString name = QString::fromLatin1(names[int(kind)]);
    // These two carry no status. The others print it, as in "identityNotFound(-25300)".
    if (kind == Kind::signingFailed || kind == Kind::certificateRejected) return name;
    return name + QStringLiteral("(%1)").arg(status);
}

HandoffIdentityStore::HandoffIdentityStore(std::shared_ptr<platform::KeychainBackend> keychain, QString label, int validityDays,
                                           HandoffClock now)
    : m_keychain(std::move(keychain)), m_label(std::move(label)), m_validityDays(validityDays), m_now(std::move(now)) {}

QString HandoffIdentityStore::defaultLabel() { return platform::KeychainManager::serviceName(QStringLiteral(".handoff.identity")); }

// Three outcomes: a key; an error with missing false, when the keychain failed; an error with
// missing true, when a new key may be made.
std::expected<std::shared_ptr<HandoffIdentityStore::Key>, HandoffIdentityError> HandoffIdentityStore::loadKey(bool &missing, bool *undecodable) {
    missing = false;
    const auto read = m_keychain->read(m_label, QString::fromLatin1(keyAccount));
    // A keychain that cannot be read is not a missing key: a new key would break every pairing.
    if (read.status == platform::KeychainStatus::failed)
        return std::unexpected(failure(HandoffIdentityError::Kind::identityNotFound, statusFailed));
    if (read.status == platform::KeychainStatus::success) {
        if (PkeyPtr key = decodeKey(read.data)) return std::make_shared<Key>(Key{std::move(key)});
        // Written only in this case, so the caller must set it to false beforehand.
        if (undecodable) *undecodable = true;
    }
    missing = true;
    return std::unexpected(failure(HandoffIdentityError::Kind::identityNotFound, statusNotFound));
}

// A failed read counts as no certificate here. That is enough, because the result only feeds the
// renewed flag.
std::optional<QByteArray> HandoffIdentityStore::storedCertificateKey() {
    const auto read = m_keychain->read(m_label, QString::fromLatin1(certificateAccount));
    if (read.status != platform::KeychainStatus::success) return std::nullopt;
    try {
        return HandoffCertificateInfo::parse(read.data).spkiDER;
    } catch (const HandoffCertificateInfo::ParseFailure &) {
        return std::nullopt;
    }
}

std::expected<HandoffIdentity, HandoffIdentityError> HandoffIdentityStore::loadIdentity(const Key &key) {
    const auto read = m_keychain->read(m_label, QString::fromLatin1(certificateAccount));
    // An absent certificate and a failed read share one kind; the status tells them apart, -25300
    // against -1.
    if (read.status != platform::KeychainStatus::success)
        return std::unexpected(failure(HandoffIdentityError::Kind::identityNotFound, statusOf(read.status)));
    HandoffIdentity identity;
    try {
        identity.info = HandoffCertificateInfo::parse(read.data);
    } catch (const HandoffCertificateInfo::ParseFailure &) {
        return std::unexpected(failure(HandoffIdentityError::Kind::certificateRejected));
    }
    // A certificate of another key makes no identity with this one.
    if (identity.info.spkiDER != spkiOf(key.pkey.get()))
        return std::unexpected(failure(HandoffIdentityError::Kind::identityNotFound, statusNotFound));
    identity.certificateDER = read.data;
    identity.privateKeyPEM = pemOf(key.pkey.get());
    return identity;
}

// Makes a new certificate for an existing key and stores it. The keychain is written only after
// the certificate has been signed and parsed back, so a failure before that leaves the stored one
// as it was.
std::optional<HandoffIdentityError> HandoffIdentityStore::issue(const Key &key, const QString &installId, const QString &macName) {
    const QByteArray point = publicPoint(key.pkey.get());
    // An uncompressed P-256 point is one prefix byte and two 32-byte coordinates, 65 in all. An
    // empty result from publicPoint ends here too.
    if (point.size() != 65) return failure(HandoffIdentityError::Kind::certificateRejected);
    const QByteArray tbs = HandoffCertificate::toBeSigned(
        {point, installId, macName, HandoffCertificate::randomSerial(), m_now(), m_validityDays});
    const auto signature = sign(key.pkey.get(), tbs);
    if (!signature) return failure(HandoffIdentityError::Kind::signingFailed);
    const QByteArray der = HandoffCertificate::certificate(tbs, *signature);
    try {
        // The parsed value is not used; the call is made for the exception it throws.
        HandoffCertificateInfo::parse(der);
    } catch (const HandoffCertificateInfo::ParseFailure &) {
        return failure(HandoffIdentityError::Kind::certificateRejected);
    }
    const auto written = m_keychain->write(m_label, QString::fromLatin1(certificateAccount), der,
                                           platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    if (written != platform::KeychainStatus::success)
        return failure(HandoffIdentityError::Kind::keychainWriteFailed, statusOf(written));
    return std::nullopt;
}

std::expected<HandoffIdentity, HandoffIdentityError> HandoffIdentityStore::loadOrCreate(const QString &installId, const QString &macName) {
    std::lock_guard lock(m_lock);
    bool missing = false;
    bool undecodable = false;
    auto key = loadKey(missing, &undecodable);
    // Only a missing key may be replaced; on a keychain failure the call stops before it changes
    // anything.
    if (!key && !missing) return std::unexpected(key.error());
    // The key paired devices were pinned to, when one was stored: an unreadable key item, or the
    // key of the stored certificate. A new key then breaks their pairings, which the caller says.
    const std::optional<QByteArray> certifiedKey = storedCertificateKey();
    // Must be worked out before the certificate is removed below. A first run has neither item and
    // gives false; a certificate whose key is gone gives true; a key with its own certificate
    // gives false, even if that certificate is issued again.
    const bool renewed = undecodable || (key ? certifiedKey && *certifiedKey != spkiOf((*key)->pkey.get()) : certifiedKey.has_value());
    if (!key) {
        // This certificate belongs to a key that can no longer be used. The result can be ignored:
        // a leftover would fail the key match in loadIdentity and be issued again.
        m_keychain->remove(m_label, QString::fromLatin1(certificateAccount));
        PkeyPtr generated(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        if (!generated) return std::unexpected(failure(HandoffIdentityError::Kind::keyCreationFailed, statusFailed));
        // The key is stored before a certificate is made for it. If issuing then fails, the next
        // call finds this key and keeps its fingerprint.
        const auto written = m_keychain->write(m_label, QString::fromLatin1(keyAccount), encodeKey(generated.get()),
                                               platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
        if (written != platform::KeychainStatus::success)
            return std::unexpected(failure(HandoffIdentityError::Kind::keyCreationFailed, statusOf(written)));
        key = std::make_shared<Key>(Key{std::move(generated)});
    }
    // A failure here is not returned; whatever the cause, the code goes on to issue a certificate.
    if (auto identity = loadIdentity(**key)) {
        // Divided as double so that parts of a day count: 12 hours left is 0.5, and an expired
        // certificate gives a negative number.
        const double daysLeft = double(identity->info.notAfterMs - m_now()) / 86'400'000.0;
        // A changed install id forces a new certificate, but a changed macName alone does not.
        if (daysLeft > HandoffCertificate::renewWhenDaysLeft
            && identity->info.dnsNames.contains(HandoffCertificate::sanName(installId)))
            return identity;
    }
    if (auto error = issue(**key, installId, macName)) return std::unexpected(*error);
    // Read back from the keychain, so the returned identity is what was stored and has passed the
    // same key match.
    auto issued = loadIdentity(**key);
    if (issued) issued->renewed = renewed;
    return issued;
}

// Never creates or writes anything, and does not look at expiry. A failure of any kind gives
// nullopt.
std::optional<TLSFingerprint> HandoffIdentityStore::existingFingerprint() {
    std::lock_guard lock(m_lock);
    bool missing = false;
    const auto key = loadKey(missing);
    if (!key) return std::nullopt;
    const auto identity = loadIdentity(**key);
    if (!identity) return std::nullopt;
    return identity->fingerprint();
}

void HandoffIdentityStore::reset() {
    std::lock_guard lock(m_lock);
    // Certificate first: if only this removal takes effect, the remaining key simply gets a new
    // certificate. After a full reset the next loadOrCreate makes a new key but reports renewed as
    // false, since no trace of the old one is left.
    m_keychain->remove(m_label, QString::fromLatin1(certificateAccount));
    m_keychain->remove(m_label, QString::fromLatin1(keyAccount));
}

}  // namespace pellix::sharing
