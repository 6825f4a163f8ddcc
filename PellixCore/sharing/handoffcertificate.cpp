/*
 * Reads certificates through OpenSSL and writes them as hand-built DER. Writing takes two steps:
 * toBeSigned() lays out the fields, the caller signs those bytes, and certificate() wraps the same
 * bytes with the signature. The Der helpers are nested from the inside out, because a length
 * prefix needs its finished content. parse() only reports what it finds and leaves the verdict to
 * its caller.
 */
#include "sharing/handoffcertificate.h"

#include "lan/servercertificate.h"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QTimeZone>

#include <algorithm>
#include <memory>

namespace pellix::sharing {

TLSFingerprint TLSFingerprint::fromSpkiDER(const QByteArray &spkiDER) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(spkiDER.constData()), size_t(spkiDER.size()), digest);
    return {QByteArray(reinterpret_cast<const char *>(digest), sizeof digest)};
}

QString TLSFingerprint::text() const {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

namespace {

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};

qint64 asn1TimeMs(const ASN1_TIME *time) {
    struct tm parts {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) throw HandoffCertificateInfo::ParseFailure();
    // timegm reads the parts as UTC; mktime would shift them by the local time zone.
    return qint64(timegm(&parts)) * 1000;
}

}  // namespace

HandoffCertificateInfo HandoffCertificateInfo::parse(const QByteArray &der) {
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, der.size()));
    // d2i_X509 moves p past what it consumed, so a p short of the end means trailing bytes, which
    // are refused too.
    if (!cert || p != reinterpret_cast<const unsigned char *>(der.constData()) + der.size()) throw ParseFailure();

    HandoffCertificateInfo info;
    info.notBeforeMs = asn1TimeMs(X509_get0_notBefore(cert.get()));
    info.notAfterMs = asn1TimeMs(X509_get0_notAfter(cert.get()));
    unsigned char *spki = nullptr;
    // With spki null, OpenSSL allocates the buffer, so it is copied and then released with
    // OPENSSL_free. The encoding includes the algorithm identifier, as fromSpkiDER() expects.
    const int spkiLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
    if (spkiLength <= 0) throw ParseFailure();
    info.spkiDER = QByteArray(reinterpret_cast<const char *>(spki), spkiLength);
    OPENSSL_free(spki);

    if (auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr))) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
            // The union member dNSName is valid only for this type; IP addresses and other names
            // are skipped.
            if (name->type != GEN_DNS) continue;
            info.dnsNames.append(QString::fromUtf8(reinterpret_cast<const char *>(ASN1_STRING_get0_data(name->d.dNSName)),
                                                   ASN1_STRING_length(name->d.dNSName)));
        }
        GENERAL_NAMES_free(names);
    }
    // Without a readable key, keyIsP256 and isSelfSigned stay false and parsing goes on.
    if (EVP_PKEY *key = X509_get0_pubkey(cert.get())) {
        char group[64] = {};
        size_t groupLength = 0;
        info.keyIsP256 = EVP_PKEY_is_a(key, "EC")
                         && EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &groupLength) == 1
                         && QByteArray(group) == "prime256v1";
        // Issuer and subject alike and signed by its own key (keyUsage need not allow signing certificates).
        info.isSelfSigned = X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(cert.get())) == 0
                            && X509_verify(cert.get(), key) == 1;
    }
    info.signatureIsECDSAWithSHA256 = X509_get_signature_nid(cert.get()) == NID_ecdsa_with_SHA256;
    int critical = 0;
    // A null result leaves basicConstraintsCA empty, which differs from an extension that is there
    // and says false.
    if (auto *constraints = static_cast<BASIC_CONSTRAINTS *>(X509_get_ext_d2i(cert.get(), NID_basic_constraints, &critical, nullptr))) {
        info.basicConstraintsCA = constraints->ca != 0;
        BASIC_CONSTRAINTS_free(constraints);
    }
    return info;
}

namespace HandoffCertificate {

QString sanName(const QString &installId) { return lan::ServerCertificate::sanName(installId); }

namespace Der {

// Lengths below 128 take one byte. Longer ones start with 0x80 plus the number of length bytes,
// then the length in big-endian order: 300 becomes 82 01 2C.
QByteArray length(qsizetype n) {
    if (n < 128) return QByteArray(1, char(n));
    QByteArray bytes;
    for (quint64 v = quint64(n); v; v >>= 8) bytes.prepend(char(v & 0xFF));
    return char(0x80 | bytes.size()) + bytes;
}

QByteArray tlv(std::uint8_t tag, const QByteArray &content) { return char(tag) + length(content.size()) + content; }

QByteArray objectIdentifier(const QList<std::uint32_t> &arcs) {
    QByteArray out;
    // The first two arcs share one byte: 1 and 2 give 42, or 0x2A.
    out.append(char(arcs.value(0) * 40 + arcs.value(1)));
    for (qsizetype i = 2; i < arcs.size(); ++i) {
        QByteArray group;
        std::uint32_t v = arcs[i];
        group.prepend(char(v & 0x7F));
        // Base 128 with the high bit set on all but the last byte: 840 is 6 * 128 + 72, so it
        // becomes 86 48.
        for (v >>= 7; v; v >>= 7) group.prepend(char(0x80 | (v & 0x7F)));
        out += group;
    }
    return tlv(0x06, out);
}

QByteArray integer(QByteArray value) {
    while (value.size() > 1 && value[0] == 0 && quint8(value[1]) < 0x80) value.remove(0, 1);
    if (value.isEmpty()) value = QByteArray(1, 0);
    // DER integers are signed, so a set top bit would read as negative: 80 becomes 00 80. The
    // stripping above keeps such a zero, turning 00 00 80 into 00 80.
    if (quint8(value[0]) >= 0x80) value.prepend(char(0));
    return tlv(0x02, value);
}

QByteArray sequence(const QByteArray &content) { return tlv(0x30, content); }
QByteArray set(const QByteArray &content) { return tlv(0x31, content); }

QByteArray time(qint64 ms) {
    // Rounds down to the whole second, before 1970 as well: -1 ms becomes -1000, where a plain
    // remainder would give 0.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms - ((ms % 1000) + 1000) % 1000, QTimeZone::utc());
    const int year = t.date().year();
    const bool utcTime = year >= 1950 && year <= 2049;
    const QString text = (utcTime ? QStringLiteral("%1").arg(year % 100, 2, 10, QChar(u'0')) : QStringLiteral("%1").arg(year, 4, 10, QChar(u'0')))
                         + t.toString(QStringLiteral("MMddHHmmss")) + u'Z';
    return tlv(utcTime ? 0x17 : 0x18, text.toLatin1());
}

QByteArray extension(const QList<std::uint32_t> &oid, bool critical, const QByteArray &value) {
    QByteArray content = objectIdentifier(oid);
    // DER omits default values, and critical defaults to false, so the flag is written only when
    // true.
    if (critical) content += QByteArray::fromHex("0101ff");
    content += tlv(0x04, value);
    return sequence(content);
}

}  // namespace Der

QByteArray serialFrom(QByteArray drawn) {
    drawn.resize(8);
    // Clearing the top bit keeps the number positive, and the minimum of 1 avoids a leading zero:
    // 0xFF becomes 0x7F, 0x80 becomes 1. integer() therefore keeps exactly eight bytes.
    drawn[0] = char(std::max(quint8(drawn[0]) & 0x7F, 1));
    return drawn;
}

QByteArray randomSerial() {
    QByteArray drawn(8, 0);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(drawn.data()), 8) != 1) throw std::runtime_error("no secure random bytes");
    return serialFrom(drawn);
}

namespace {
// Used inside the signed part and again beside the signature, where X.509 requires the same
// algorithm.
const QList<std::uint32_t> ecdsaWithSHA256{1, 2, 840, 10045, 4, 3, 2};
}

QByteArray toBeSigned(const TbsFields &f) {
    using namespace Der;
    // Serves as both issuer and subject, which the isSelfSigned check in parse() relies on.
    const QByteArray name = sequence(set(sequence(objectIdentifier({2, 5, 4, 3}) + tlv(0x0C, (QStringLiteral("Pellix ") + f.macName).toUtf8()))));
    // Starting a day early tolerates clients whose clocks run behind. The validity counts from
    // that start, so 365 days end 364 days after issuing.
    const qint64 notBefore = f.issuedAtMs - 86'400'000;
    // The cast must come before the multiplication, since even 365 days in milliseconds overflow
    // an int.
    const qint64 notAfter = notBefore + qint64(std::min(f.validityDays, maxValidityDays)) * 86'400'000;
    // The zero byte before the point is the bit string's count of unused bits.
    const QByteArray spki = sequence(sequence(objectIdentifier({1, 2, 840, 10045, 2, 1}) + objectIdentifier({1, 2, 840, 10045, 3, 1, 7}))
                                     + tlv(0x03, QByteArray(1, 0) + f.publicPoint));
    unsigned char keyId[SHA_DIGEST_LENGTH];
    // The key identifier hashes the bare point, whereas TLSFingerprint hashes the whole
    // SubjectPublicKeyInfo.
    SHA1(reinterpret_cast<const unsigned char *>(f.publicPoint.constData()), size_t(f.publicPoint.size()), keyId);
    const QByteArray extensions = sequence(
        extension({2, 5, 29, 19}, true, sequence({}))
        + extension({2, 5, 29, 15}, true, QByteArray::fromHex("03020780"))
        + extension({2, 5, 29, 37}, false, sequence(objectIdentifier({1, 3, 6, 1, 5, 5, 7, 3, 1})))
        + extension({2, 5, 29, 14}, false, tlv(0x04, QByteArray(reinterpret_cast<const char *>(keyId), sizeof keyId)))
        + extension({2, 5, 29, 17}, false, sequence(tlv(0x82, sanName(f.installId).toUtf8()))));
    // Version numbers count from zero: 2 means v3, which extensions require.
    return sequence(tlv(0xA0, integer(QByteArray(1, 2))) + integer(f.serial) + sequence(objectIdentifier(ecdsaWithSHA256)) + name
                    + sequence(time(notBefore) + time(notAfter)) + name + spki + tlv(0xA3, extensions));
}

QByteArray certificate(const QByteArray &tbs, const QByteArray &signatureDER) {
    using namespace Der;
    return sequence(tbs + sequence(objectIdentifier(ecdsaWithSHA256)) + tlv(0x03, QByteArray(1, 0) + signatureDER));
}

}  // namespace HandoffCertificate
}  // namespace pellix::sharing
