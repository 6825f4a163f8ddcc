#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace pellix::sharing {

// SHA-256 of a SubjectPublicKeyInfo: the pin of paired devices.
struct TLSFingerprint {
    QByteArray bytes;  // 32
    static TLSFingerprint fromSpkiDER(const QByteArray &spkiDER);
    // base64url without padding, the text the info route and the client's pin use.
    QString text() const;
    bool operator==(const TLSFingerprint &) const = default;
};

// What the identity store reads of a certificate.
struct HandoffCertificateInfo {
    qint64 notBeforeMs = 0;
    qint64 notAfterMs = 0;
    QByteArray spkiDER;
    QStringList dnsNames;
    bool keyIsP256 = false;
    bool signatureIsECDSAWithSHA256 = false;
    bool isSelfSigned = false;
    std::optional<bool> basicConstraintsCA;

    class ParseFailure : public std::runtime_error {
    public:
        ParseFailure() : std::runtime_error("notACertificate") {}
    };
    // Exactly one DER certificate; throws ParseFailure otherwise.
    static HandoffCertificateInfo parse(const QByteArray &der);
};

// The server certificate's constants and its DER writing; the bytes are fixed by the format.
namespace HandoffCertificate {

constexpr int defaultValidityDays = 365;
constexpr int maxValidityDays = 825;
constexpr int renewWhenDaysLeft = 30;
constexpr qint64 skewToleranceSeconds = 86400;

// The only DNS name of the certificate; the client checks the same one.
QString sanName(const QString &installId);

namespace Der {
QByteArray length(qsizetype n);
QByteArray tlv(std::uint8_t tag, const QByteArray &content);
QByteArray objectIdentifier(const QList<std::uint32_t> &arcs);
QByteArray integer(QByteArray bigEndian);  // minimal form, 0x00 when empty
QByteArray sequence(const QByteArray &content);
QByteArray set(const QByteArray &content);
QByteArray time(qint64 ms);  // UTCTime for 1950-2049, GeneralizedTime otherwise
QByteArray extension(const QList<std::uint32_t> &oid, bool critical, const QByteArray &value);
}  // namespace Der

// Eight random bytes, positive, no leading zero byte.
QByteArray randomSerial();
// Applies the serial rule to eight drawn bytes.
QByteArray serialFrom(QByteArray drawn);

struct TbsFields {
    QByteArray publicPoint;  // 65 bytes, 0x04 X Y
    QString installId;
    QString macName;
    QByteArray serial;
    qint64 issuedAtMs = 0;
    int validityDays = defaultValidityDays;
};
QByteArray toBeSigned(const TbsFields &fields);
QByteArray certificate(const QByteArray &tbs, const QByteArray &signatureDER);

}  // namespace HandoffCertificate

}  // namespace pellix::sharing
