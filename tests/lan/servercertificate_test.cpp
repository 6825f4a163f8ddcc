#include "lan/servercertificate.h"
#include "tlstestserver.h"

#include <QList>

#include <gtest/gtest.h>

using namespace pellix::lan;

namespace {

// Made with the openssl command line; its pin was computed there too
// (x509 -pubkey | pkey -pubin -outform der | dgst -sha256 -binary | base64url).
constexpr const char *kFixturePEM = R"(-----BEGIN CERTIFICATE-----
MIIBxjCCAWugAwIBAgIUHAY5Aubd7+mt63UVgf4NWrXVVecwCgYIKoZIzj0EAwIw
GDEWMBQGA1UEAwwNUGVsbGl4IFN0dWRpbzAeFw0yNjEyMTkwMzMwMDhaFw0zNjEy
MTYwMzMwMDhaMBgxFjAUBgNVBAMMDVBlbGxpeCBTdHVkaW8wWTATBgcqhkjOPQIB
BggqhkjOPQMBBwNCAATE6qkBGhkeCGomntV95v2IVrdMzawGlWf0v4nV0BLeCGKC
o5W/kD+egS34SmysQAyATDgy/utUcZ4h9zdb6XK3o4GSMIGPMB0GA1UdDgQWBBRv
7wk8AxPKOJbL39co7R2F67k+czAfBgNVHSMEGDAWgBRv7wk8AxPKOJbL39co7R2F
67k+czAPBgNVHRMBAf8EBTADAQH/MDwGA1UdEQQ1MDOCMTNmMmE5YzFlLTAwMDAt
NDAwMC04MDAwLTAwMDAwMDAwYWJjZC5wZWxsaXgubG9jYWwwCgYIKoZIzj0EAwID
SQAwRgIhAMCt135q2vOFdtwdFz7Utq7RDi3gHCDLo2NfBjEYZbrvAiEA0kYXpQYv
aGIYcRTn3rVVj04hCDEhEYdbngb/wn1grag=
-----END CERTIFICATE-----)";
constexpr const char *kFixturePin = "9vbFRmGfXQftNMhHM6UWRxsrnEslInqtauGyb90myf0";
constexpr const char *kFixtureInstall = "3F2A9C1E-0000-4000-8000-00000000ABCD";

QByteArray fixtureDER() {
    QByteArray body;
    for (const QByteArray &line : QByteArray(kFixturePEM).split('\n'))
        if (!line.startsWith("-----")) body += line;
    return QByteArray::fromBase64(body);
}

TEST(ServerCertificate, FingerprintIsBase64UrlOfTheKeyDigest) {
    EXPECT_EQ(ServerCertificate::fingerprint(fixtureDER()), QString(kFixturePin));
    EXPECT_FALSE(ServerCertificate::fingerprint(QByteArray("not a certificate")));
    EXPECT_FALSE(ServerCertificate::fingerprint(fixtureDER() + "x"));
    EXPECT_FALSE(ServerCertificate::fingerprint({}));
}

TEST(ServerCertificate, FingerprintFollowsTheKeyNotTheCertificate) {
    const auto a = test::TestIdentity::generate("a.pellix.local");
    const auto b = test::TestIdentity::generate("a.pellix.local");
    EXPECT_NE(ServerCertificate::fingerprint(a.certificateDER), ServerCertificate::fingerprint(b.certificateDER));
}

TEST(ServerCertificate, TransportPinIsStandardBase64OfTheSameDigest) {
    const QByteArray pin = ServerCertificate::transportPin(kFixturePin);
    EXPECT_EQ(QByteArray::fromBase64(pin), QByteArray::fromBase64(kFixturePin, QByteArray::Base64UrlEncoding));
    EXPECT_EQ(pin.size(), 44);
    for (const char *bad : {"", "9vbFRmGfXQftNMhHM6UWRxsrnEslInqtauGyb90myf", "9vbFRmGfXQftNMhHM6UWRxsrnEslInqtauGyb90myf0=",
                            "9vbFRmGfXQftNMhHM6UWRxsrnEslInqtauGyb90myf0A", "9vbFRmGfXQftNMhHM6UWRxsr!EslInqtauGyb90myf0"})
        EXPECT_TRUE(ServerCertificate::transportPin(bad).isEmpty()) << bad;
}

TEST(ServerCertificate, NamesInstallIdByItsSanName) {
    EXPECT_EQ(ServerCertificate::sanName(kFixtureInstall), "3f2a9c1e-0000-4000-8000-00000000abcd.pellix.local");
    struct Case {
        const char *installId;
        bool names;
    };
    for (const Case &c : {Case{kFixtureInstall, true}, Case{"3f2a9c1e-0000-4000-8000-00000000abcd", true},
                          Case{"3F2A9C1E-0000-4000-8000-00000000ABCE", false}, Case{"3f2a9c1e", false}, Case{"", false}})
        EXPECT_EQ(ServerCertificate::namesInstallId(fixtureDER(), c.installId), c.names) << c.installId;
    EXPECT_FALSE(ServerCertificate::namesInstallId("garbage", kFixtureInstall));
}

}  // namespace
