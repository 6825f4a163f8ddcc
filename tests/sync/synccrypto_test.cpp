/*
 * Checks sealing, key derivation, parameter limits and wiping, using fixed vectors and two outside
 * programs as references. Fallible calls give either a value or an error with a kind, so tests
 * compare the result directly or look into error(). The oracle tests need Python with its
 * cryptography package and the argon2 command at their fixed paths. If one cannot run, its output
 * is empty and the comparison fails.
 */
#include "sync/synccrypto.h"

#include "oracle.h"

#include <gtest/gtest.h>

using namespace pellix::sync;
using Kind = SyncCrypto::CryptoError::Kind;

namespace {

// fromHex skips characters that are not hex digits, so a typing error in a vector changes the
// bytes without any error here.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

}  // namespace

// The XChaCha20-Poly1305 draft's published vector (A.3.1).
TEST(SyncCrypto, SealMatchesTheDraftVectorAndOpens) {
    const QByteArray pt = hex("4c616469657320616e642047656e746c656d656e206f662074686520636c617373206f66202739393a204966204920636f756c"
                              "64206f6666657220796f75206f6e6c79206f6e652074697020666f7220746865206675747572652c2073756e73637265656e"
                              "20776f756c642062652069742e");
    const QByteArray aad = hex("50515253c0c1c2c3c4c5c6c7");
    const QByteArray key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const QByteArray nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
    const auto sealed = SyncCrypto::seal(key, nonce, aad, pt);
    ASSERT_TRUE(sealed);
    // The sealed form is the ciphertext, as long as the plaintext, followed by the 16-byte tag.
    // The associated data is authenticated but not included.
    EXPECT_EQ(sealed->toHex(),
              QByteArray("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c"
                         "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da976"
                         "8812f615c68b13b52ec0875924c1c7987947deafd8780acf49"));
    EXPECT_EQ(SyncCrypto::open(key, nonce, aad, *sealed), pt);

    // One flipped byte anywhere fails the tag.
    auto flipped = [](QByteArray b, qsizetype at) {
        // b is a copy, so the caller's bytes stay intact for the next check. The XOR changes a
        // single bit.
        b[at] = char(b[at] ^ 1);
        return b;
    };
    const SyncCrypto::CryptoError auth{Kind::authenticationFailed};
    EXPECT_EQ(SyncCrypto::open(key, nonce, flipped(aad, 3), *sealed).error(), auth);
    // Byte 0 lies in the ciphertext and the last byte, tried next, in the tag.
    EXPECT_EQ(SyncCrypto::open(key, nonce, aad, flipped(*sealed, 0)).error(), auth);
    EXPECT_EQ(SyncCrypto::open(key, nonce, aad, flipped(*sealed, sealed->size() - 1)).error(), auth);
    // Byte 20 is in the last 8 bytes of the nonce, the part that XChaCha20 passes to the inner
    // cipher and does not use for deriving the subkey.
    EXPECT_EQ(SyncCrypto::open(key, flipped(nonce, 20), aad, *sealed).error(), auth);
    EXPECT_EQ(SyncCrypto::open(flipped(key, 0), nonce, aad, *sealed).error(), auth);
}

TEST(SyncCrypto, SizeErrorsInTheirOrder) {
    const QByteArray key(32, 'k'), nonce(24, 'n');
    const auto empty = SyncCrypto::seal(key, nonce, {}, {});
    ASSERT_TRUE(empty);
    // Nothing was encrypted, so the result is the tag alone. That makes 16 bytes the shortest
    // input open can accept.
    EXPECT_EQ(empty->size(), 16);
    EXPECT_EQ(SyncCrypto::open(key, nonce, {}, *empty), QByteArray());
    EXPECT_EQ(SyncCrypto::open(key, nonce, {}, QByteArray(15, 'x')).error().kind, Kind::tooShort);
    // Both the key and the sealed data are too short here. The key error is reported, so the
    // lengths of key and nonce are checked first.
    EXPECT_EQ(SyncCrypto::open(QByteArray(31, 'k'), nonce, {}, QByteArray(15, 'x')).error().kind, Kind::badKeyOrNonceLength);
    // 12 bytes is the nonce length of ordinary ChaCha20-Poly1305; this variant needs 24.
    EXPECT_EQ(SyncCrypto::open(key, QByteArray(12, 'n'), {}, QByteArray(15, 'x')).error().kind, Kind::badKeyOrNonceLength);
    EXPECT_EQ(SyncCrypto::seal(QByteArray(33, 'k'), nonce, {}, {}).error().kind, Kind::badKeyOrNonceLength);
    EXPECT_EQ(SyncCrypto::seal(key, QByteArray(25, 'n'), {}, {}).error().kind, Kind::badKeyOrNonceLength);
}

// Against python3-cryptography's HKDF, with this system's fixed labels.
TEST(SyncCrypto, RecordKeyMatchesHkdfOracle) {
    QByteArray dataKey;
    for (int i = 0; i < 32; ++i) dataKey.append(char(i));
    EXPECT_EQ(SyncCrypto::recordKey(dataKey).toHex(), QByteArray("99e097117e43864d0e6889b446cd3ffa4c4d643a42a9a10123d830ad6a92400d"));
    const QByteArray script = "import sys\nfrom cryptography.hazmat.primitives.kdf.hkdf import HKDF\n"
                              "from cryptography.hazmat.primitives import hashes\n"
                              "for line in sys.stdin:\n"
                              "  print(HKDF(algorithm=hashes.SHA256(),length=32,salt=b'pellix-sync-v1',"
                              "info=b'pellix-record-key-v01').derive(bytes.fromhex(line.strip())).hex())\n";
    QByteArray input;
    std::vector<QByteArray> keys;
    for (int i = 0; i < 20; ++i) {
        // Fresh random keys on every run. They are kept in order because output line i is compared
        // with key i.
        keys.push_back(SyncCrypto::randomBytes(32));
        input += keys.back().toHex() + '\n';
    }
    const QList<QByteArray> lines = runOracle({QStringLiteral("-c"), QString::fromLatin1(script)}, input).split('\n');
    // The newline after the last result leaves an empty entry when split, so 21 entries are
    // normal. The fatal assert keeps lines[i] in range if the script printed less.
    ASSERT_GE(lines.size(), 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(SyncCrypto::recordKey(keys[std::size_t(i)]).toHex(), lines[i]);
    EXPECT_NE(SyncCrypto::recordKey(keys[0]), SyncCrypto::recordKey(keys[1]));
}

// Against Debian's argon2 command.
TEST(SyncCrypto, Argon2idMatchesTheArgon2Command) {
    const auto out = SyncCrypto::argon2id("password", "somesalt16bytes!", 64, 2, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->toHex(), QByteArray("ac09230651f4855141b3cdfca3e77a7ab1a70d300bbd4a78cf9bb658333e4abe"));
    const QByteArray cmd = runOracle({QStringLiteral("somesalt16bytes!"), QStringLiteral("-id"), QStringLiteral("-t"), QStringLiteral("3"),
                                      QStringLiteral("-k"), QStringLiteral("1024"), QStringLiteral("-p"), QStringLiteral("1"),
                                      QStringLiteral("-l"), QStringLiteral("32"), QStringLiteral("-r")},
                                     "another password", QStringLiteral("/usr/bin/argon2"));
    // The arguments after the salt are memory in KiB, passes and lanes, matching -k 1024, -t 3 and
    // -p 1 above. The command prints hex and a newline, which trimmed() removes.
    EXPECT_EQ(SyncCrypto::argon2id("another password", "somesalt16bytes!", 1024, 3, 1)->toHex(), cmd.trimmed());
    const auto bad = SyncCrypto::argon2id("p", "short", 64, 1, 1);  // the library refuses a 5-byte salt
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Kind::kdfFailed);
    EXPECT_NE(bad.error().code, 0);
}

TEST(SyncCrypto, ParamsComparisonAndWiping) {
    EXPECT_TRUE(SyncKdfParams::standard().isAcceptable());
    EXPECT_EQ(SyncKdfParams::standard(), (SyncKdfParams{65'536, 3, 1}));
    // Each set breaks exactly one limit. Together with the two accepted sets below, they fix the
    // ranges at 64 to 262144 KiB and 1 to 10 iterations, with a parallelism of 1.
    for (SyncKdfParams p : {SyncKdfParams{63, 3, 1}, SyncKdfParams{262'145, 3, 1}, SyncKdfParams{65'536, 0, 1},
                            SyncKdfParams{65'536, 11, 1}, SyncKdfParams{65'536, 3, 2}})
        EXPECT_FALSE(p.isAcceptable()) << p.memoryKiB << " " << p.iterations << " " << p.parallelism;
    EXPECT_TRUE((SyncKdfParams{64, 1, 1}).isAcceptable());
    EXPECT_TRUE((SyncKdfParams{262'144, 10, 1}).isAcceptable());

    EXPECT_FALSE(SyncCrypto::constantTimeEqual("\x01\x02", "\x01\x02\x03"));
    EXPECT_TRUE(SyncCrypto::constantTimeEqual({}, {}));
    EXPECT_TRUE(SyncCrypto::constantTimeEqual("ab", "ab"));
    EXPECT_FALSE(SyncCrypto::constantTimeEqual("ab", "ac"));

    QByteArray raw("secret!");
    SyncCrypto::wipe(raw);
    // Wiping overwrites the contents but keeps the length, so the seven characters become seven
    // zero bytes.
    EXPECT_EQ(raw, QByteArray(7, '\0'));

    SecretBytes secret(QByteArray("0123456789"));
    // QByteArray copies can share one buffer, so this copy checks that wiping the secret does not
    // reach bytes handed out earlier.
    QByteArray copy = secret.bytes();
    secret.wipe();
    EXPECT_EQ(secret.count(), 10);
    EXPECT_EQ(secret.bytes(), QByteArray(10, '\0'));
    EXPECT_EQ(copy, QByteArray("0123456789"));  // copies are the holder's own
    QString printed;
    // The temporary QDebug is destroyed at the end of the statement, so the text is complete
    // before the check. Trimming removes the space QDebug may add.
    QDebug(&printed) << secret;
    EXPECT_EQ(printed.trimmed(), QStringLiteral("SecretBytes(<hidden>)"));
    EXPECT_EQ(secret.toString(), QStringLiteral("SecretBytes(<hidden>)"));
}
