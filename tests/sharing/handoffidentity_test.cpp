#include "sharing/handoffcertificate.h"
#include "sharing/handoffidentitystore.h"

#include "lan/servercertificate.h"
#include "platform/keychainbackend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <openssl/rand.h>

using namespace pellix;
using namespace pellix::sharing;
namespace Der = HandoffCertificate::Der;

namespace {

constexpr qint64 kDay = 86'400'000;

struct IdentityFixture {
    std::shared_ptr<std::atomic<qint64>> ms = std::make_shared<std::atomic<qint64>>(1'767'225'600'000);  // 2026-01-01
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    HandoffIdentityStore store(int validityDays = 365) {
        return HandoffIdentityStore(keychain, "org.test.handoff.identity", validityDays, [ms = ms] { return ms->load(); });
    }
};

// Runs a Python check of the certificate with python3-cryptography; its output is the report.
QString pythonReport(const QByteArray &der) {
    QTemporaryDir dir;
    QFile file(dir.filePath("cert.der"));
    file.open(QIODevice::WriteOnly);
    file.write(der);
    file.close();
    const char *script = R"(
import sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
c = x509.load_der_x509_certificate(open(sys.argv[1], 'rb').read())
k = c.public_key()
k.verify(c.signature, c.tbs_certificate_bytes, ec.ECDSA(hashes.SHA256()))
print('version', c.version.name)
print('curve', k.curve.name)
print('sig', c.signature_algorithm_oid.dotted_string)
print('cn', c.subject.get_attributes_for_oid(x509.NameOID.COMMON_NAME)[0].value)
print('issuer-is-subject', c.issuer == c.subject)
print('days', (c.not_valid_after - c.not_valid_before).days)
for e in c.extensions:
    print('ext', e.oid.dotted_string, e.critical)
print('san', c.extensions.get_extension_for_class(x509.SubjectAlternativeName).value.get_values_for_type(x509.DNSName))
print('ca', c.extensions.get_extension_for_class(x509.BasicConstraints).value.ca)
print('ku', c.extensions.get_extension_for_class(x509.KeyUsage).value.digital_signature, c.extensions.get_extension_for_class(x509.KeyUsage).value.key_encipherment)
print('eku', [u.dotted_string for u in c.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value])
)";
    QProcess python;
    python.start("python3", {"-c", script, file.fileName()});
    python.waitForFinished(30'000);
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
}

}  // namespace

TEST(HandoffCertificateDer, LengthsIntegersOidsAndTimes) {
    EXPECT_EQ(Der::length(127), QByteArray::fromHex("7f"));
    EXPECT_EQ(Der::length(128), QByteArray::fromHex("8180"));
    EXPECT_EQ(Der::length(256), QByteArray::fromHex("820100"));
    EXPECT_EQ(Der::integer({}), QByteArray::fromHex("020100"));
    EXPECT_EQ(Der::integer(QByteArray::fromHex("00007f")), QByteArray::fromHex("02017f"));
    EXPECT_EQ(Der::integer(QByteArray::fromHex("0080")), QByteArray::fromHex("02020080"));
    EXPECT_EQ(Der::integer(QByteArray::fromHex("80")), QByteArray::fromHex("02020080"));
    EXPECT_EQ(Der::objectIdentifier({1, 2, 840, 10045, 4, 3, 2}), QByteArray::fromHex("06082a8648ce3d040302"));
    EXPECT_EQ(Der::extension({2, 5, 29, 15}, true, QByteArray::fromHex("03020780")), QByteArray::fromHex("300e0603551d0f0101ff040403020780"));
    EXPECT_EQ(Der::extension({2, 5, 29, 19}, true, Der::sequence({})), QByteArray::fromHex("300c0603551d130101ff04023000"));

    const auto at = [](int y, int mo, int d) { return QDateTime(QDate(y, mo, d), QTime(1, 2, 3, 700), Qt::UTC).toMSecsSinceEpoch(); };
    EXPECT_EQ(Der::time(at(2049, 12, 31)), "\x17\x0d" "491231010203Z");
    EXPECT_EQ(Der::time(at(2050, 1, 1)), "\x18\x0f" "20500101010203Z");
    EXPECT_EQ(Der::time(at(1949, 6, 5)), "\x18\x0f" "19490605010203Z");
    EXPECT_EQ(Der::time(at(1950, 6, 5)), "\x17\x0d" "500605010203Z");
}

TEST(HandoffCertificateDer, SerialRuleOverManyDraws) {
    for (const char *edge : {"0000000000000000", "8000000000000000", "ffffffffffffffff", "0100000000000000"}) {
        const QByteArray serial = HandoffCertificate::serialFrom(QByteArray::fromHex(edge));
        EXPECT_GE(quint8(serial[0]), 1);
        EXPECT_LT(quint8(serial[0]), 0x80);
    }
    for (int i = 0; i < 10'000; ++i) {
        const QByteArray serial = HandoffCertificate::randomSerial();
        ASSERT_EQ(serial.size(), 8);
        ASSERT_EQ(Der::integer(serial).size(), 10) << serial.toHex().toStdString();
    }
}

TEST(HandoffIdentityStore, CreatesOnceThenKeepsTheSameIdentity) {
    IdentityFixture f;
    auto store = f.store();
    EXPECT_EQ(store.existingFingerprint(), std::nullopt);
    const auto first = store.loadOrCreate("ABCDEF-1234", "Desk");
    ASSERT_TRUE(first) << first.error().text().toStdString();
    const auto second = store.loadOrCreate("ABCDEF-1234", "Desk");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->certificateDER, first->certificateDER);
    EXPECT_EQ(store.existingFingerprint(), first->fingerprint());
    // One definition of the pin for the server and its client.
    EXPECT_EQ(first->fingerprint().text(), *lan::ServerCertificate::fingerprint(first->certificateDER));
    EXPECT_TRUE(lan::ServerCertificate::namesInstallId(first->certificateDER, "ABCDEF-1234"));

    const auto &info = first->info;
    EXPECT_EQ(info.dnsNames, QStringList{"abcdef-1234.pellix.local"});
    EXPECT_TRUE(info.keyIsP256);
    EXPECT_TRUE(info.signatureIsECDSAWithSHA256);
    EXPECT_TRUE(info.isSelfSigned);
    EXPECT_EQ(info.basicConstraintsCA, false);
    EXPECT_EQ(info.notBeforeMs, f.ms->load() - kDay);
    EXPECT_EQ(info.notAfterMs, info.notBeforeMs + 365 * kDay);
    // The rows the format gives byte for byte.
    EXPECT_TRUE(first->certificateDER.contains(QByteArray::fromHex("300e0603551d0f0101ff040403020780")));
    EXPECT_TRUE(first->certificateDER.contains(QByteArray::fromHex("300c0603551d130101ff04023000")));
    EXPECT_TRUE(first->privateKeyPEM.startsWith("-----BEGIN PRIVATE KEY-----"));
}

TEST(HandoffIdentityStore, PythonCryptographyReadsEveryRow) {
    IdentityFixture f;
    auto store = f.store();
    const auto identity = store.loadOrCreate("Install-9", QString::fromUtf8("Zoë's desk"));
    ASSERT_TRUE(identity);
    const QString report = pythonReport(identity->certificateDER);
    for (const char *line : {"version v3", "curve secp256r1", "sig 1.2.840.10045.4.3.2", "cn Pellix Zoë's desk", "issuer-is-subject True",
                             "days 365", "ext 2.5.29.19 True", "ext 2.5.29.15 True", "ext 2.5.29.37 False", "ext 2.5.29.14 False",
                             "ext 2.5.29.17 False", "san ['install-9.pellix.local']", "ca False", "ku True False", "eku ['1.3.6.1.5.5.7.3.1']"})
        EXPECT_TRUE(report.contains(QString::fromUtf8(line))) << line << "\n" << report.toStdString();
    EXPECT_EQ(report.count("ext "), 5);

    QProcess openssl;
    QTemporaryDir dir;
    QFile file(dir.filePath("c.der"));
    file.open(QIODevice::WriteOnly);
    file.write(identity->certificateDER);
    file.close();
    openssl.start("openssl", {"x509", "-inform", "DER", "-noout", "-text", "-in", file.fileName()});
    openssl.waitForFinished(30'000);
    EXPECT_EQ(openssl.exitCode(), 0);
    EXPECT_TRUE(openssl.readAllStandardOutput().contains("DNS:install-9.pellix.local"));
}

TEST(HandoffIdentityStore, ReissuesForExpiryAndInstallIdWithTheSameKey) {
    IdentityFixture f;
    auto store = f.store();
    const auto first = store.loadOrCreate("one", "Desk");
    ASSERT_TRUE(first);
    *f.ms += 334 * kDay - 1;  // just over 30 days left: kept
    EXPECT_EQ(store.loadOrCreate("one", "Desk")->certificateDER, first->certificateDER);
    *f.ms += 1;  // exactly 30 left: re-issued
    const auto renewed = store.loadOrCreate("one", "Desk");
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->certificateDER, first->certificateDER);
    EXPECT_GT(renewed->info.notAfterMs, first->info.notAfterMs);
    EXPECT_EQ(renewed->fingerprint(), first->fingerprint());

    const auto moved = store.loadOrCreate("TWO", "Desk");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->info.dnsNames, QStringList{"two.pellix.local"});
    EXPECT_EQ(moved->fingerprint(), first->fingerprint());
    EXPECT_EQ(store.loadOrCreate("two", "Desk")->certificateDER, moved->certificateDER);

    auto longStore = f.store(900);
    longStore.reset();
    const auto capped = longStore.loadOrCreate("one", "Desk");
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->info.notAfterMs - capped->info.notBeforeMs, 825 * kDay);
}

TEST(HandoffIdentityStore, ResetAndAMissingKeyMakeANewFingerprint) {
    IdentityFixture f;
    auto store = f.store();
    const auto first = store.loadOrCreate("one", "Desk");
    ASSERT_TRUE(first);
    store.reset();
    EXPECT_EQ(store.existingFingerprint(), std::nullopt);
    const auto fresh = store.loadOrCreate("one", "Desk");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->fingerprint(), first->fingerprint());

    f.keychain->remove("org.test.handoff.identity", HandoffIdentityStore::keyAccount);  // the certificate stays
    const auto rekeyed = store.loadOrCreate("one", "Desk");
    ASSERT_TRUE(rekeyed);
    EXPECT_NE(rekeyed->fingerprint(), fresh->fingerprint());
}

// A new key while one was stored (unreadable, or not the key of the stored certificate) breaks
// every pairing, so the identity says it was renewed; a new certificate for the same key, a
// missing first identity or one the user reset does not.
TEST(HandoffIdentityStore, SaysWhenTheKeyPairedDevicesKnewWasReplaced) {
    const QString label = "org.test.handoff.identity";
    const auto write = [&](IdentityFixture &f, const char *account, const QByteArray &data) {
        f.keychain->write(label, account, data, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    };
    IdentityFixture other;
    ASSERT_TRUE(other.store().loadOrCreate("one", "Desk"));
    const QByteArray otherKey = other.keychain->read(label, HandoffIdentityStore::keyAccount).data;

    struct Case {
        const char *name;
        std::function<void(IdentityFixture &, HandoffIdentityStore &)> change;
        bool renewed;
    };
    const Case cases[] = {
        {"unchanged", [](IdentityFixture &, HandoffIdentityStore &) {}, false},
        {"key unreadable", [&](IdentityFixture &f, HandoffIdentityStore &) { write(f, HandoffIdentityStore::keyAccount, "not a key"); }, true},
        {"key of another certificate", [&](IdentityFixture &f, HandoffIdentityStore &) { write(f, HandoffIdentityStore::keyAccount, otherKey); }, true},
        {"key gone, certificate kept", [&](IdentityFixture &f, HandoffIdentityStore &) { f.keychain->remove(label, HandoffIdentityStore::keyAccount); }, true},
        {"certificate gone", [&](IdentityFixture &f, HandoffIdentityStore &) { f.keychain->remove(label, HandoffIdentityStore::certificateAccount); }, false},
        {"certificate unreadable", [&](IdentityFixture &f, HandoffIdentityStore &) { write(f, HandoffIdentityStore::certificateAccount, "not a certificate"); }, false},
        {"certificate expiring", [](IdentityFixture &f, HandoffIdentityStore &) { *f.ms += 340 * kDay; }, false},
        {"reset by the user", [](IdentityFixture &, HandoffIdentityStore &store) { store.reset(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IdentityFixture f;
        auto store = f.store();
        const auto first = store.loadOrCreate("one", "Desk");
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->renewed);
        c.change(f, store);
        const auto next = store.loadOrCreate("one", "Desk");
        ASSERT_TRUE(next);
        EXPECT_EQ(next->renewed, c.renewed);
        if (c.renewed) EXPECT_NE(next->fingerprint(), first->fingerprint());
        EXPECT_FALSE(store.loadOrCreate("one", "Desk")->renewed);  // said once
    }
}

TEST(HandoffIdentityStore, AnUnreadableKeychainIsNotAMissingKey) {
    IdentityFixture f;
    auto store = f.store();
    const auto first = store.loadOrCreate("one", "Desk");
    ASSERT_TRUE(first);
    f.keychain->setAvailable(false);
    const auto locked = store.loadOrCreate("one", "Desk");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, HandoffIdentityError::Kind::identityNotFound);
    EXPECT_EQ(locked.error().text(), "identityNotFound(-1)");
    EXPECT_EQ(store.existingFingerprint(), std::nullopt);
    f.keychain->setAvailable(true);
    EXPECT_EQ(store.loadOrCreate("one", "Desk")->fingerprint(), first->fingerprint());
}

TEST(HandoffCertificateInfo, RefusesWhatIsNotOneCertificate) {
    IdentityFixture f;
    auto store = f.store();
    const auto identity = store.loadOrCreate("one", "Desk");
    ASSERT_TRUE(identity);
    EXPECT_THROW(HandoffCertificateInfo::parse(identity->certificateDER + "x"), HandoffCertificateInfo::ParseFailure);
    EXPECT_THROW(HandoffCertificateInfo::parse(identity->certificateDER.left(100)), HandoffCertificateInfo::ParseFailure);
    EXPECT_THROW(HandoffCertificateInfo::parse({}), HandoffCertificateInfo::ParseFailure);
}
