#include "sync/syncrecordcodec.h"

#include <QStringList>

#include <openssl/evp.h>

#include <cstdlib>

namespace pellix::sync {

namespace {

constexpr const char *rejectionCodes[] = {"BAD_BASE64", "TOO_SHORT", "BAD_VERSION", "TAG_MISMATCH",
                                          "NOT_AN_OBJECT", "ID_MISMATCH", "TOO_LARGE"};

bool isHex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

}  // namespace

namespace SyncRecordRejections {

QString rawValue(SyncRecordRejection r) { return QString::fromLatin1(rejectionCodes[std::size_t(r)]); }

std::optional<SyncRecordRejection> fromRawValue(const QString &raw) {
    for (std::size_t i = 0; i < std::size(rejectionCodes); ++i)
        if (raw == QLatin1String(rejectionCodes[i])) return SyncRecordRejection(i);
    return std::nullopt;
}

}  // namespace SyncRecordRejections

namespace SyncRecordCodec {

QByteArray associatedData(const QString &recordId, const QString &type, int schemaVersion, const QString &keyId,
                          const QString &hlc) {
    QByteArray ad;
    ad.reserve(128);
    ad.append(recordLabel, sizeof recordLabel - 1);
    ad.append(recordId.toUtf8()).append('|').append(type.toUtf8()).append('|').append(QByteArray::number(schemaVersion));
    ad.append('|').append(keyId.toUtf8()).append('|').append(hlc.toUtf8());
    return ad;
}

std::expected<QByteArray, SealError> seal(const QByteArray &recordKey, const QString &recordId, const QString &type,
                                          int schemaVersion, const QString &keyId, const QString &hlc,
                                          const QByteArray &plaintext, const QByteArray &nonce) {
    if (plaintext.size() > SyncCrypto::maxPlaintextBytes) return std::unexpected(SealError{SyncRecordRejection::tooLarge, {}});
    QByteArray envelope;
    envelope.reserve(SyncCrypto::envelopeOverhead + plaintext.size());
    envelope.append(char(SyncCrypto::envelopeVersion));
    envelope += nonce;
    const auto sealed =
        SyncCrypto::sealAppending(recordKey, nonce, associatedData(recordId, type, schemaVersion, keyId, hlc), plaintext, envelope);
    if (!sealed) return std::unexpected(SealError{{}, sealed.error()});
    return envelope;
}

std::expected<QString, SealError> sealToBase64(const QByteArray &recordKey, const QString &recordId, const QString &type,
                                               int schemaVersion, const QString &keyId, const QString &hlc,
                                               const QByteArray &plaintext) {
    const auto envelope =
        seal(recordKey, recordId, type, schemaVersion, keyId, hlc, plaintext, SyncCrypto::randomBytes(SyncCrypto::nonceBytes));
    if (!envelope) return std::unexpected(envelope.error());
    return QString::fromLatin1(envelope->toBase64());
}

std::expected<QByteArray, SyncRecordRejection> open(const QByteArray &recordKey, const QString &recordId, const QString &type,
                                                    int schemaVersion, const QString &keyId, const QString &hlc,
                                                    const QByteArray &envelope) {
    if (envelope.size() < SyncCrypto::envelopeOverhead) return std::unexpected(SyncRecordRejection::tooShort);
    if (std::uint8_t(envelope[0]) != SyncCrypto::envelopeVersion) return std::unexpected(SyncRecordRejection::badVersion);
    // Views into the envelope: no copy of a megabyte body.
    const QByteArray nonce = QByteArray::fromRawData(envelope.constData() + 1, SyncCrypto::nonceBytes);
    const QByteArray sealed = QByteArray::fromRawData(envelope.constData() + 1 + SyncCrypto::nonceBytes,
                                                      envelope.size() - 1 - SyncCrypto::nonceBytes);
    const auto plain = SyncCrypto::open(recordKey, nonce, associatedData(recordId, type, schemaVersion, keyId, hlc), sealed);
    if (!plain) return std::unexpected(SyncRecordRejection::tagMismatch);
    return *plain;
}

std::optional<QByteArray> decodeBase64Strict(const QString &text) {
    const auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 would fold a non-Latin-1 character to "?", which the decoder refuses anyway.
    if (!r || r.decoded.toBase64() != text.toLatin1()) return std::nullopt;  // padding and trailing bits exact
    return r.decoded;
}

std::expected<QByteArray, SyncRecordRejection> openBase64(const QByteArray &recordKey, const QString &recordId,
                                                          const QString &type, int schemaVersion, const QString &keyId,
                                                          const QString &hlc, const QString &ciphertext) {
    const auto envelope = decodeBase64Strict(ciphertext);
    if (!envelope) return std::unexpected(SyncRecordRejection::badBase64);
    return open(recordKey, recordId, type, schemaVersion, keyId, hlc, *envelope);
}

}  // namespace SyncRecordCodec

namespace SyncRecordIds {

bool isUUIDForm(const QString &text) {
    const QStringList pieces = text.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    static constexpr int lengths[] = {8, 4, 4, 4, 12};
    if (pieces.size() != 5) return false;
    for (int i = 0; i < 5; ++i) {
        if (pieces[i].size() != lengths[i]) return false;
        for (QChar c : pieces[i])
            if (!isHex(c)) return false;
    }
    return true;
}

QString uuid5(const QString &name, const QString &namespaceUUID) {
    if (!isUUIDForm(namespaceUUID)) std::abort();  // a programming error
    QByteArray input = QByteArray::fromHex(namespaceUUID.toLatin1().replace('-', QByteArray()));
    input += name.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.constData(), std::size_t(input.size()), digest, &length, EVP_sha1(), nullptr);
    digest[6] = (digest[6] & 0x0F) | 0x50;
    digest[8] = (digest[8] & 0x3F) | 0x80;
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), 16).toHex());
    return hex.left(8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-') +
           hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

QString forEntity(const QString &type, const QString &entityId) {
    if (isUUIDForm(entityId)) return entityId.toLower();
    return uuid5(QStringLiteral("entity|") + type + QLatin1Char('|') + entityId, QLatin1String(SyncCrypto::namespaceUUID));
}

QString conflictCopy(const QString &recordId, const Hlc &loserHlc) {
    return uuid5(QStringLiteral("conflict|") + recordId + QLatin1Char('|') + loserHlc.encode(),
                 QLatin1String(SyncCrypto::namespaceUUID));
}

}  // namespace SyncRecordIds

}  // namespace pellix::sync
