/*
 * Seals and opens single records and deletions, and derives the ids they are stored under. Sealing
 * puts a version byte and a nonce in front of the cipher's output and binds the routing fields as
 * associated data; opening checks the envelope's form, rebuilds the same associated data and lets
 * the tag decide. The Base64 variants wrap this for transport and accept one exact spelling.
 * Record ids come from the entity's own UUID or from a name-based hash, so devices reach the same
 * id without talking to each other.
 */
#include "sync/syncrecordcodec.h"

#include <QStringList>

#include <openssl/evp.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace pellix::sync {

namespace {

// Indexed by the enum's numeric value, so the order must follow SyncRecordRejection: badVersion is
// 2 and picks "BAD_VERSION". A new enumerator needs its code at the same position.
constexpr const char *rejectionCodes[] = {"BAD_BASE64", "TOO_SHORT", "BAD_VERSION", "TAG_MISMATCH",
                                          "NOT_AN_OBJECT", "ID_MISMATCH", "TOO_LARGE"};

bool isHex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

}  // namespace

namespace SyncRecordRejections {

QString rawValue(SyncRecordRejection r) { return QString::fromLatin1(rejectionCodes[std::size_t(r)]); }

// The array index is cast back to the enum; a code not in the table gives nullopt.
std::optional<SyncRecordRejection> fromRawValue(const QString &raw) {
    for (std::size_t i = 0; i < std::size(rejectionCodes); ++i)
        if (raw == QLatin1String(rejectionCodes[i])) return SyncRecordRejection(i);
    return std::nullopt;
}

}  // namespace SyncRecordRejections

namespace SyncRecordCodec {

namespace {

// The associated data of one record, built as bytes in place: routing fields are ASCII in practice,
// so each is narrowed straight into a stack buffer; anything else takes the UTF-8 encoder.
class RecordAD {
public:
    // Builds label, id, type, schema version, key id and stamp with "|" between the fields, for
    // example "...|note|2|k1|..." after the record id. Both paths must yield the same bytes for
    // the same fields, or a record sealed through one would not open through the other.
    RecordAD(const QString &recordId, const QString &type, int schemaVersion, const QString &keyId, const QString &hlc) {
        put(recordLabel, sizeof recordLabel - 1);
        // The chain stops at the first field that does not fit or is not ASCII. What the buffer
        // holds by then is dropped, and the slow path starts again from the label.
        const bool ascii = putAscii(recordId) && putChar('|') && putAscii(type) && putChar('|') && putNumber(schemaVersion) &&
                           putChar('|') && putAscii(keyId) && putChar('|') && putAscii(hlc);
        if (!ascii) {
            slow_.reserve(128);
            slow_.append(recordLabel, sizeof recordLabel - 1);
            slow_.append(recordId.toUtf8()).append('|').append(type.toUtf8()).append('|').append(QByteArray::number(schemaVersion));
            slow_.append('|').append(keyId.toUtf8()).append('|').append(hlc.toUtf8());
            view_ = slow_;
        } else {
            // Wraps the buffer without copying or allocating, which is why the view must not
            // outlive this object.
            view_ = QByteArray::fromRawData(buffer_, length_);
        }
    }
    // A copied object's view would still point into the buffer of the first.
    RecordAD(const RecordAD &) = delete;
    RecordAD &operator=(const RecordAD &) = delete;

    // Valid while this object lives: it may point into the stack buffer.
    const QByteArray &bytes() const { return view_; }

private:
    bool put(const char *data, qsizetype n) {
        if (n > qsizetype(sizeof buffer_) - length_) return false;
        std::memcpy(buffer_ + length_, data, std::size_t(n));
        length_ += n;
        return true;
    }
    bool putChar(char c) { return put(&c, 1); }
    bool putNumber(int n) {
        // Room to spare: the longest 32-bit int, -2147483648, takes 11 characters.
        char digits[16];
        const auto r = std::to_chars(digits, digits + sizeof digits, n);
        return put(digits, r.ptr - digits);
    }
    bool putAscii(const QString &s) {
        const qsizetype n = s.size();
        // One UTF-16 unit becomes one byte here, so the string's size is the space it needs.
        if (n > qsizetype(sizeof buffer_) - length_) return false;
        const QChar *in = s.constData();
        char *out = buffer_ + length_;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = in[i].unicode();
            // ASCII characters have the same single byte in UTF-8, which keeps this path equal to
            // the slow one; from 0x80 on they differ.
            if (c >= 0x80) return false;
            out[i] = char(c);
        }
        length_ += n;
        return true;
    }

    // The label takes 22 bytes, leaving 234 for the five fields and four separators. Longer input
    // still works, through the slow path.
    char buffer_[256];
    qsizetype length_ = 0;
    QByteArray slow_;
    QByteArray view_;
};

}  // namespace

QByteArray associatedData(const QString &recordId, const QString &type, int schemaVersion, const QString &keyId,
                          const QString &hlc) {
    const RecordAD ad(recordId, type, schemaVersion, keyId, hlc);
    // A deep copy, since the view dies with the local object.
    return QByteArray(ad.bytes().constData(), ad.bytes().size());
}

// Takes the nonce from the caller, which must not use one twice with the same key; sealToBase64
// draws a random one for each call. On failure one of the two SealError fields is set: rejection
// for an oversized plaintext, crypto for the cipher's own error.
std::expected<QByteArray, SealError> seal(const QByteArray &recordKey, const QString &recordId, const QString &type,
                                          int schemaVersion, const QString &keyId, const QString &hlc,
                                          const QByteArray &plaintext, const QByteArray &nonce) {
    if (plaintext.size() > SyncCrypto::maxPlaintextBytes) return std::unexpected(SealError{SyncRecordRejection::tooLarge, {}});
    QByteArray envelope;
    // Reserves the final size at once, so appending a large body does not move the buffer.
    envelope.reserve(SyncCrypto::envelopeOverhead + plaintext.size());
    envelope.append(char(SyncCrypto::envelopeVersion));
    envelope += nonce;
    const RecordAD ad(recordId, type, schemaVersion, keyId, hlc);
    const auto sealed = SyncCrypto::sealAppending(recordKey, nonce, ad.bytes(), plaintext, envelope);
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
    // Must precede the reads below: it guarantees a version byte and a full nonce, without which
    // the raw views would reach past the end.
    if (envelope.size() < SyncCrypto::envelopeOverhead) return std::unexpected(SyncRecordRejection::tooShort);
    if (std::uint8_t(envelope[0]) != SyncCrypto::envelopeVersion) return std::unexpected(SyncRecordRejection::badVersion);
    // Views into the envelope: no copy of a megabyte body.
    const QByteArray nonce = QByteArray::fromRawData(envelope.constData() + 1, SyncCrypto::nonceBytes);
    const QByteArray sealed = QByteArray::fromRawData(envelope.constData() + 1 + SyncCrypto::nonceBytes,
                                                      envelope.size() - 1 - SyncCrypto::nonceBytes);
    const RecordAD ad(recordId, type, schemaVersion, keyId, hlc);
    const auto plain = SyncCrypto::open(recordKey, nonce, ad.bytes(), sealed);
    // A wrong key, an altered envelope and a changed routing field all end here; the tag cannot
    // tell them apart.
    if (!plain) return std::unexpected(SyncRecordRejection::tagMismatch);
    return *plain;
}

// Encodes the result again and compares it with the input, so each byte string has a single
// accepted text. "QQ==" is the byte "A" and passes; "QR==" differs only in unused trailing bits
// and is refused, as is "QQ" without padding.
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

// Carries neither type nor schema version, unlike a live record's data, so a deletion can be
// checked from its id, key id and stamp alone.
QByteArray deletionAssociatedData(const QString &recordId, const QString &keyId, const QString &hlc) {
    QByteArray ad(deletionLabel, sizeof deletionLabel - 1);
    ad.append(recordId.toUtf8()).append('|').append(keyId.toUtf8()).append('|').append(hlc.toUtf8());
    return ad;
}

std::expected<QString, SealError> sealDeletionToBase64(const QByteArray &recordKey, const QString &recordId, const QString &keyId,
                                                       const QString &hlc, const QByteArray &plaintext) {
    if (plaintext.size() > SyncCrypto::maxPlaintextBytes) return std::unexpected(SealError{SyncRecordRejection::tooLarge, {}});
    const QByteArray nonce = SyncCrypto::randomBytes(SyncCrypto::nonceBytes);
    QByteArray envelope;
    envelope.reserve(SyncCrypto::envelopeOverhead + plaintext.size());
    envelope.append(char(SyncCrypto::envelopeVersion));
    envelope += nonce;
    const auto sealed = SyncCrypto::sealAppending(recordKey, nonce, deletionAssociatedData(recordId, keyId, hlc), plaintext, envelope);
    if (!sealed) return std::unexpected(SealError{{}, sealed.error()});
    return QString::fromLatin1(envelope.toBase64());
}

std::expected<QByteArray, SyncRecordRejection> openDeletionBase64(const QByteArray &recordKey, const QString &recordId,
                                                                  const QString &keyId, const QString &hlc, const QString &seal) {
    const auto envelope = decodeBase64Strict(seal);
    if (!envelope) return std::unexpected(SyncRecordRejection::badBase64);
    if (envelope->size() < SyncCrypto::envelopeOverhead) return std::unexpected(SyncRecordRejection::tooShort);
    // Checked before the cipher runs, so an oversized seal costs no decryption.
    if (envelope->size() > SyncCrypto::maxRecordBytes) return std::unexpected(SyncRecordRejection::tooLarge);
    if (std::uint8_t((*envelope)[0]) != SyncCrypto::envelopeVersion) return std::unexpected(SyncRecordRejection::badVersion);
    const QByteArray nonce = envelope->mid(1, SyncCrypto::nonceBytes);
    const auto plain = SyncCrypto::open(recordKey, nonce, deletionAssociatedData(recordId, keyId, hlc), envelope->mid(1 + SyncCrypto::nonceBytes));
    if (!plain) return std::unexpected(SyncRecordRejection::tagMismatch);
    return *plain;
}

}  // namespace SyncRecordCodec

namespace SyncRecordIds {

// Every pulled record's id is checked against the one its entity derives: no list of pieces,
// no lookup of the digest by name for each.
bool isUUIDForm(const QString &text) {
    if (text.size() != 36) return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != QLatin1Char('-') : !isHex(text[i])) return false;
    }
    return true;
}

// Hashes the namespace's 16 bytes followed by the name in UTF-8 with SHA-1 and formats the first
// 16 of the 20 digest bytes as a lowercase UUID. The namespace must have UUID form, or the process
// aborts.
QString uuid5(const QString &name, const QString &namespaceUUID) {
    if (!isUUIDForm(namespaceUUID)) std::abort();  // a programming error
    static const QString ours = QLatin1String(SyncCrypto::namespaceUUID);
    static const QByteArray oursBytes = QByteArray::fromHex(ours.toLatin1().replace('-', QByteArray()));
    // The prepared bytes are a shortcut for the usual namespace; another spelling of it, such as
    // upper case, takes the longer way to the same bytes.
    QByteArray input = namespaceUUID == ours ? oursBytes : QByteArray::fromHex(namespaceUUID.toLatin1().replace('-', QByteArray()));
    input += name.toUtf8();
    // Fetched once and kept for the life of the process; if the fetch gives null, EVP_sha1()
    // stands in below.
    static const EVP_MD *const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.constData(), std::size_t(input.size()), digest, &length, fetched ? fetched : EVP_sha1(), nullptr);
    // Sets the version nibble to 5 and, on the next line, the variant bits to 10: 0xAB becomes
    // 0x5B in byte 6, and 0xFF becomes 0xBF in byte 8.
    digest[6] = (digest[6] & 0x0F) | 0x50;
    digest[8] = (digest[8] & 0x3F) | 0x80;
    const QByteArray hex = QByteArray::fromRawData(reinterpret_cast<const char *>(digest), 16).toHex();
    QString out;
    out.reserve(36);
    for (qsizetype i = 0; i < 32; ++i) {
        // Counts hex digits, not output characters: dashes before digits 8, 12, 16 and 20 land at
        // positions 8, 13, 18 and 23, where isUUIDForm expects them.
        if (i == 8 || i == 12 || i == 16 || i == 20) out += QLatin1Char('-');
        out += QLatin1Char(hex[i]);
    }
    return out;
}

// An entity id that already is a UUID is used as it is, in lower case, so two spellings do not
// become two records; the type plays no part then. Other ids are hashed together with the type, so
// equal ids of different types stay apart.
QString forEntity(const QString &type, const QString &entityId) {
    if (isUUIDForm(entityId)) return entityId.toLower();
    return uuid5(QStringLiteral("entity|") + type + QLatin1Char('|') + entityId, QLatin1String(SyncCrypto::namespaceUUID));
}

// Depends only on the record and the losing stamp, so devices that settle the same conflict name
// the same copy instead of each adding one. The "conflict|" prefix keeps these names apart from
// the "entity|" ones.
QString conflictCopy(const QString &recordId, const Hlc &loserHlc) {
    return uuid5(QStringLiteral("conflict|") + recordId + QLatin1Char('|') + loserHlc.encode(),
                 QLatin1String(SyncCrypto::namespaceUUID));
}

}  // namespace SyncRecordIds

}  // namespace pellix::sync
