/*
 * Declares the key ring and the bundle that carries it between devices under a recovery phrase. A
 * ring is obtained from a factory or from another ring, and its current id names an entry of its
 * map. The codec turns a ring into a SyncKeyBundle and back, with Parsed as the checked but still
 * sealed stage between.
 */
#pragma once

#include "sync/synccrypto.h"
#include "sync/syncrecoveryphrase.h"
#include "text/syncjson.h"

#include <QByteArray>
#include <QDebug>
#include <QSet>
#include <QString>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pellix::sync {

// The device's data keys by key id; one is current. Keys are shared, never copied, between rings.
class SyncKeyring {
public:
    static std::optional<SyncKeyring> make(const QString &current, const std::map<QString, QByteArray> &keys);
    static SyncKeyring create(std::optional<QByteArray> dataKey = std::nullopt);
    static bool isValidKeyId(const QString &id);
    static std::optional<SyncKeyring> fromStorage(const QByteArray &data);

    // A reference into the ring, valid only while the ring lives and is not assigned to.
    const QString &current() const { return m_current; }
    QSet<QString> keyIds() const;
    bool has(const QString &id) const { return m_keys.contains(id); }
    std::optional<QByteArray> dataKey(const QString &id) const;  // a copy for the caller to wipe
    // Derived afresh from the data key on each call; nullopt for an id the ring does not hold.
    std::optional<QByteArray> recordKey(const QString &id) const;
    // Dereferences without a test, relying on the current id being in the map. New ways to build a
    // ring must keep that true.
    QByteArray currentRecordKey() const { return *recordKey(m_current); }
    SyncKeyring withOnlyCurrent() const;
    std::optional<SyncKeyring> rotated(const QString &newKeyId, const QByteArray &newDataKey) const;
    QString nextKeyId() const;
    text::SyncJSON storageJSON() const;

    // A fixed text, so that a ring written to a log shows neither keys nor ids.
    QString toString() const { return QStringLiteral("SyncKeyring(<hidden>)"); }

private:
    // Private, because a default ring has no current key and would break currentRecordKey.
    SyncKeyring() = default;
    QString m_current;
    std::map<QString, std::shared_ptr<SecretBytes>> m_keys;
};

QDebug operator<<(QDebug d, const SyncKeyring &);

// The sealed document with its key id beside it in clear, so the id can be used without parsing
// the bytes.
struct SyncKeyBundle {
    QString keyId;
    QByteArray bundleBytes;
    QString bundleBase64() const { return QString::fromLatin1(bundleBytes.toBase64()); }
    bool operator==(const SyncKeyBundle &) const = default;
};

struct SyncKeyBundleError {
    enum class Kind { unsupported, wrongPhraseOrChanged };
    Kind kind;
    QString reason;  // for unsupported
    bool operator==(const SyncKeyBundleError &) const = default;
};

namespace SyncKeyBundleCodec {

// Ties the associated data to this purpose and format, so a seal made under the record or deletion
// label does not open as a key wrap. The assertion subtracts the terminating zero that sizeof
// counts.
inline constexpr char keyWrapLabel[] = "pellix-sync-keywrap-v1|";
static_assert(sizeof keyWrapLabel - 1 == 23);

// Argon2id as the bundle calls it; tests inject a counting one.
using Derive = std::function<SyncCrypto::Result<QByteArray>(const QByteArray &password, const QByteArray &salt,
                                                            const SyncKdfParams &params)>;
Derive standardDerive();

struct Parsed {
    QString currentKeyId;
    SyncKdfParams params;
    QByteArray salt;
    // The salt exactly as the document spells it, because the associated data binds the text and
    // not the decoded bytes.
    QString saltText;
    // The whole envelope, version byte and nonce included.
    QByteArray wrap;
};

QByteArray associatedData(const SyncKdfParams &params, const QString &saltText, const QString &keyId);
SyncCrypto::Result<SyncKeyBundle> create(const SyncRecoveryPhrase &phrase, const SyncKeyring &keyring,
                                         const SyncKdfParams &params, const QByteArray &salt, const QByteArray &nonce,
                                         const Derive &derive = standardDerive());
std::expected<Parsed, SyncKeyBundleError> read(const QByteArray &bundleBytes);
std::expected<SyncKeyring, SyncKeyBundleError> open(const QByteArray &bundleBytes, const SyncRecoveryPhrase &phrase,
                                                    const Derive &derive = standardDerive());
std::optional<QString> currentKeyId(const QByteArray &bundleBytes);

}  // namespace SyncKeyBundleCodec

}  // namespace pellix::sync
