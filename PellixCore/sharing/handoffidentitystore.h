#pragma once

#include "platform/keychainbackend.h"
#include "sharing/handoffcertificate.h"
#include "sharing/handoffratelimiter.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::sharing {

// The server's TLS identity: its key (PKCS#8), its certificate and what was read of it.
struct HandoffIdentity {
    QByteArray privateKeyPEM;
    QByteArray certificateDER;
    HandoffCertificateInfo info;
    // This call replaced a key that was stored (unreadable, or not the stored certificate's):
    // devices paired with the old fingerprint can no longer connect.
    bool renewed = false;
    TLSFingerprint fingerprint() const { return TLSFingerprint::fromSpkiDER(info.spkiDER); }
    qint64 notAfterMs() const { return info.notAfterMs; }
};

struct HandoffIdentityError {
    enum class Kind { keyCreationFailed, keychainWriteFailed, identityNotFound, signingFailed, certificateRejected };
    Kind kind = Kind::identityNotFound;
    int status = 0;  // the first three only
    // The case name, with the status in parentheses for the first three.
    QString text() const;
    bool operator==(const HandoffIdentityError &) const = default;
};

// Keeps the sharing identity in the keychain under the label's service: the key (account
// "key", PKCS#8 DER) and the certificate (account "certificate", DER). The key stays across
// certificates, so the fingerprint changes only with a new key. Blocking: run it off the UI
// thread (the keychain lane).
class HandoffIdentityStore {
public:
    static constexpr const char *keyAccount = "key";
    static constexpr const char *certificateAccount = "certificate";
    // Statuses carried by the errors.
    static constexpr int statusNotFound = -25300;
    static constexpr int statusFailed = -1;

    HandoffIdentityStore(std::shared_ptr<platform::KeychainBackend> keychain, QString label, int validityDays, HandoffClock now);
    // "<bundle id>.handoff.identity"
    static QString defaultLabel();

    std::expected<HandoffIdentity, HandoffIdentityError> loadOrCreate(const QString &installId, const QString &macName);
    std::optional<TLSFingerprint> existingFingerprint();
    void reset();

private:
    struct Key;
    // missing: no usable key is stored; undecodable, in addition: an item is there but is no key.
    std::expected<std::shared_ptr<Key>, HandoffIdentityError> loadKey(bool &missing, bool *undecodable = nullptr);
    // The SubjectPublicKeyInfo of the stored certificate, when one can be read.
    std::optional<QByteArray> storedCertificateKey();
    std::expected<HandoffIdentity, HandoffIdentityError> loadIdentity(const Key &key);
    std::optional<HandoffIdentityError> issue(const Key &key, const QString &installId, const QString &macName);

    std::mutex m_lock;
    const std::shared_ptr<platform::KeychainBackend> m_keychain;
    const QString m_label;
    const int m_validityDays;
    const HandoffClock m_now;
};

}  // namespace pellix::sharing
