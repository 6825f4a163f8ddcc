#pragma once

#include "sync/hlc.h"
#include "sync/synccrypto.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace pellix::sync {

// Why a record was refused; the raw values are stable codes kept in the sync state.
enum class SyncRecordRejection { badBase64, tooShort, badVersion, tagMismatch, notAnObject, idMismatch, tooLarge };

namespace SyncRecordRejections {
QString rawValue(SyncRecordRejection r);
std::optional<SyncRecordRejection> fromRawValue(const QString &raw);
}  // namespace SyncRecordRejections

// Seals a record's plaintext bound to its routing fields through the associated data.
namespace SyncRecordCodec {

inline constexpr char recordLabel[] = "pellix-sync-record-v1|";
static_assert(sizeof recordLabel - 1 == 22);

// A failure of seal: the plaintext too large, or the cipher's size errors.
struct SealError {
    std::optional<SyncRecordRejection> rejection;
    std::optional<SyncCrypto::CryptoError> crypto;
    bool operator==(const SealError &) const = default;
};

QByteArray associatedData(const QString &recordId, const QString &type, int schemaVersion, const QString &keyId,
                          const QString &hlc);
std::expected<QByteArray, SealError> seal(const QByteArray &recordKey, const QString &recordId, const QString &type,
                                          int schemaVersion, const QString &keyId, const QString &hlc,
                                          const QByteArray &plaintext, const QByteArray &nonce);
std::expected<QString, SealError> sealToBase64(const QByteArray &recordKey, const QString &recordId, const QString &type,
                                               int schemaVersion, const QString &keyId, const QString &hlc,
                                               const QByteArray &plaintext);
std::expected<QByteArray, SyncRecordRejection> open(const QByteArray &recordKey, const QString &recordId, const QString &type,
                                                    int schemaVersion, const QString &keyId, const QString &hlc,
                                                    const QByteArray &envelope);
std::expected<QByteArray, SyncRecordRejection> openBase64(const QByteArray &recordKey, const QString &recordId,
                                                          const QString &type, int schemaVersion, const QString &keyId,
                                                          const QString &hlc, const QString &ciphertext);

// A deletion's seal: an envelope whose associated data binds the record's id, its key and its
// stamp under a label of its own, so the stamp of a deletion is vouched for as a live record's is,
// and no live envelope passes for one. Its plaintext is empty (an earlier build's) or a JSON
// object of what the deletion supersedes; opened, it is handed back as it stands.
inline constexpr char deletionLabel[] = "pellix-sync-deletion-v1|";
QByteArray deletionAssociatedData(const QString &recordId, const QString &keyId, const QString &hlc);
std::expected<QString, SealError> sealDeletionToBase64(const QByteArray &recordKey, const QString &recordId, const QString &keyId,
                                                       const QString &hlc, const QByteArray &plaintext = {});
std::expected<QByteArray, SyncRecordRejection> openDeletionBase64(const QByteArray &recordKey, const QString &recordId,
                                                            const QString &keyId, const QString &hlc, const QString &seal);

// Standard Base64 with no tolerance for other characters.
std::optional<QByteArray> decodeBase64Strict(const QString &text);

}  // namespace SyncRecordCodec

// Record ids every device derives the same way.
namespace SyncRecordIds {
bool isUUIDForm(const QString &text);
QString forEntity(const QString &type, const QString &entityId);
QString uuid5(const QString &name, const QString &namespaceUUID);
QString conflictCopy(const QString &recordId, const Hlc &loserHlc);
}  // namespace SyncRecordIds

}  // namespace pellix::sync
