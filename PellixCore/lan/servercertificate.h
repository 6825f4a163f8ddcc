#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pellix::lan {

// What a paired device checks of a sharing server's certificate: the SHA-256 of its
// SubjectPublicKeyInfo (the pin) and the DNS name made from the server's install id.
class ServerCertificate {
public:
    // SHA-256 of the SubjectPublicKeyInfo as base64url without padding; nothing when the
    // bytes are not a DER certificate.
    static std::optional<QString> fingerprint(const QByteArray &certificateDER);
    // The same digest in standard base64, as the transport takes pins; empty when the
    // fingerprint is not 32 bytes of base64url.
    static QByteArray transportPin(const QString &fingerprint);
    // The install id lower-cased followed by ".pellix.local".
    static QString sanName(const QString &installId);
    // True when a DNS name of the certificate's subject-alternative-name extension is
    // sanName(installId).
    static bool namesInstallId(const QByteArray &certificateDER, const QString &installId);
};

}  // namespace pellix::lan
