#include "lan/servercertificate.h"

#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace pellix::lan {

namespace {
struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse(const QByteArray &der) {
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    X509 *x = d2i_X509(nullptr, &p, der.size());
    // Trailing bytes mean this is not one certificate.
    if (x && p != reinterpret_cast<const unsigned char *>(der.constData()) + der.size()) {
        X509_free(x);
        return nullptr;
    }
    return X509Ptr(x);
}
}  // namespace

std::optional<QString> ServerCertificate::fingerprint(const QByteArray &certificateDER) {
    auto cert = parse(certificateDER);
    if (!cert) return std::nullopt;
    unsigned char *spki = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
    if (length <= 0) return std::nullopt;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(spki, static_cast<size_t>(length), digest);
    OPENSSL_free(spki);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray ServerCertificate::transportPin(const QString &fingerprint) {
    auto decoded = QByteArray::fromBase64Encoding(
        fingerprint.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != SHA256_DIGEST_LENGTH || fingerprint.contains(u'=')) return {};
    return decoded.decoded.toBase64();
}

QString ServerCertificate::sanName(const QString &installId) {
    return installId.toLower() + QStringLiteral(".pellix.local");
}

bool ServerCertificate::namesInstallId(const QByteArray &certificateDER, const QString &installId) {
    if (installId.isEmpty()) return false;
    auto cert = parse(certificateDER);
    if (!cert) return false;
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
    if (!names) return false;
    const QByteArray expected = sanName(installId).toUtf8();
    bool found = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_DNS) continue;
        const QByteArray dns(reinterpret_cast<const char *>(ASN1_STRING_get0_data(name->d.dNSName)),
                             ASN1_STRING_length(name->d.dNSName));
        found = dns.compare(expected, Qt::CaseInsensitive) == 0;
    }
    GENERAL_NAMES_free(names);
    return found;
}

}  // namespace pellix::lan
