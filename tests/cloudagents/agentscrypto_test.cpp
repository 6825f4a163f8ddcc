/*
 * Checks AgentsCrypto against libsodium and published test vectors, so its sealed boxes, key
 * agreement and hashing stay compatible with other implementations. Small helpers wrap libsodium's
 * own seal and open, and boxes are passed between the two in both directions. Further tests take
 * the steps of a sealed box one by one: public key from scalar, shared secret, box key, and the
 * nonce hashed from both public keys. The last test covers the printed form of a device key pair
 * and its wiping.
 */
#include "cloudagents/agentscrypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <QDebug>

using namespace pellix::cloudagents;

namespace {

// libsodium takes unsigned char pointers while QByteArray holds char. The pointer is borrowed, so
// it is valid only while the array lives and stays unchanged.
const unsigned char *u(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

struct Pair {
    QByteArray scalar, pub;
};

// publicKey() returns an optional that is empty for a scalar of 31 or 33 bytes. The result is
// dereferenced directly here because newScalar() supplies the scalar.
Pair makePair() {
    Pair p;
    p.scalar = AgentsCrypto::newScalar();
    p.pub = *AgentsCrypto::publicKey(p.scalar);
    return p;
}

// crypto_box_seal makes a new ephemeral key pair on each call, so sealing the same message twice
// gives different bytes. Tests therefore compare opened messages, not boxes. The output is
// crypto_box_SEALBYTES, 48, longer than the message.
QByteArray libsodiumSeal(const QByteArray &m, const QByteArray &pub) {
    QByteArray out(crypto_box_SEALBYTES + m.size(), Qt::Uninitialized);
    EXPECT_EQ(crypto_box_seal(reinterpret_cast<unsigned char *>(out.data()), u(m), quint64(m.size()), u(pub)), 0);
    return out;
}

// The input needs at least crypto_box_SEALBYTES bytes, because the message size is the difference:
// 80 bytes give 32, and 48 give an empty message. A box that fails authentication gives nullopt.
std::optional<QByteArray> libsodiumOpen(const QByteArray &c, const Pair &p) {
    QByteArray out(c.size() - crypto_box_SEALBYTES, Qt::Uninitialized);
    // libsodium wants the clamped-or-not scalar as its secret key; X25519 clamps either way.
    if (crypto_box_seal_open(reinterpret_cast<unsigned char *>(out.data()), u(c), quint64(c.size()), u(p.pub),
                             u(p.scalar)) != 0)
        return std::nullopt;
    return out;
}

}  // namespace

// A round trip within one implementation would pass even if its seal and open shared a mistake, so
// each side opens what the other sealed. Our seal takes the ephemeral scalar as its last argument
// instead of making one itself.
TEST(AgentsCrypto, SealedBoxAgreesWithLibsodiumBothWays) {
    const Pair device = makePair();
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    auto ours = AgentsCrypto::sealedBoxSeal(key, device.pub, AgentsCrypto::newScalar());
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->size(), AgentsCrypto::sealedKeyBytes);
    EXPECT_EQ(libsodiumOpen(*ours, device), key);
    EXPECT_EQ(AgentsCrypto::sealedBoxOpen(libsodiumSeal(key, device.pub), device.pub, device.scalar), key);
}

// The shortest box is 48 bytes: a 32-byte ephemeral public key and a 16-byte tag with no message.
// It opens to an empty array, which is a success and differs from the nullopt that 47 bytes give.
TEST(AgentsCrypto, LengthEdgesOfOpening) {
    const Pair device = makePair();
    auto empty = AgentsCrypto::sealedBoxSeal({}, device.pub, AgentsCrypto::newScalar());
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 48);
    EXPECT_EQ(AgentsCrypto::sealedBoxOpen(*empty, device.pub, device.scalar), QByteArray());
    EXPECT_FALSE(AgentsCrypto::sealedBoxOpen(empty->left(47), device.pub, device.scalar));
    EXPECT_EQ(libsodiumOpen(libsodiumSeal({}, device.pub), device), QByteArray());
}

// Bytes 0 to 31 are the ephemeral public key, and a change there alters both the box key and the
// nonce. Bytes 32 to 47 are the tag, and 48 to 79 the encrypted key that the tag covers.
TEST(AgentsCrypto, EverySingleByteChangeOfASealedKeyFails) {
    const Pair device = makePair();
    const QByteArray sealed = *AgentsCrypto::sealedBoxSeal(QByteArray(32, 'k'), device.pub, AgentsCrypto::newScalar());
    ASSERT_EQ(sealed.size(), 80);
    for (int i = 0; i < sealed.size(); ++i) {
        QByteArray changed = sealed;
        changed[i] = char(changed[i] ^ 0x01);
        EXPECT_FALSE(AgentsCrypto::sealedBoxOpen(changed, device.pub, device.scalar)) << "byte " << i;
    }
}

// Multiplying such a point by a clamped scalar gives an all-zero secret whatever the scalar is, so
// the result would depend on no private key. Both the key agreement and the sealing built on it
// must return nothing.
TEST(AgentsCrypto, SmallOrderPointsAreRefused) {
    // The published small-order points of Curve25519 (and their non-canonical twins).
    const char *points[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    const QByteArray scalar = AgentsCrypto::newScalar();
    for (const char *hex : points) {
        const QByteArray peer = QByteArray::fromHex(hex);
        EXPECT_FALSE(AgentsCrypto::sharedSecret(scalar, peer)) << hex;
        EXPECT_FALSE(AgentsCrypto::sealedBoxSeal(QByteArray(32, 'k'), peer, scalar)) << hex;
    }
}

TEST(AgentsCrypto, SealNonceIsOrderedAndSwappedInputsFailToOpen) {
    const Pair device = makePair();
    // Stands in for the ephemeral scalar that a seal would use, so that the box can be rebuilt by
    // hand below.
    const QByteArray e = AgentsCrypto::newScalar();
    const QByteArray epk = *AgentsCrypto::publicKey(e);
    EXPECT_NE(AgentsCrypto::sealNonce(epk, device.pub), AgentsCrypto::sealNonce(device.pub, epk));
    // A box made under the swapped nonce does not open.
    const QByteArray shared = *AgentsCrypto::sharedSecret(e, device.pub);
    const QByteArray k = AgentsCrypto::beforenm(shared);
    const QByteArray swapped = AgentsCrypto::sealNonce(device.pub, epk);
    const QByteArray m(32, 'k');
    // crypto_secretbox_easy writes the tag followed by the ciphertext, so epk + box has the layout
    // of a real sealed box. The box key is right too; the order of the nonce's inputs is the only
    // difference.
    QByteArray box(m.size() + crypto_secretbox_MACBYTES, Qt::Uninitialized);
    crypto_secretbox_easy(reinterpret_cast<unsigned char *>(box.data()), u(m), quint64(m.size()), u(swapped), u(k));
    EXPECT_FALSE(AgentsCrypto::sealedBoxOpen(epk + box, device.pub, device.scalar));
    // The same box key through libsodium's own beforenm.
    QByteArray ref(32, Qt::Uninitialized);
    // Computed from the receiving side, with the ephemeral public key and the device's scalar,
    // while k came from the ephemeral scalar and the device's public key. Both sides must reach
    // the same key.
    ASSERT_EQ(crypto_box_beforenm(reinterpret_cast<unsigned char *>(ref.data()), u(epk), u(device.scalar)), 0);
    EXPECT_EQ(k, ref);
}

TEST(AgentsCrypto, PublicKeyLengthsAndTheRfc7748Vector) {
    EXPECT_FALSE(AgentsCrypto::publicKey(QByteArray(31, 1)));
    EXPECT_FALSE(AgentsCrypto::publicKey(QByteArray(33, 1)));
    // RFC 7748 section 6.1, Alice: the function clamps, the caller passes the raw scalar.
    const QByteArray alice = QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    EXPECT_EQ(AgentsCrypto::publicKey(alice)->toHex(),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const QByteArray bobPub = QByteArray::fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // Alice's scalar with Bob's public key must give the shared secret printed in the same RFC
    // section.
    EXPECT_EQ(AgentsCrypto::sharedSecret(alice, bobPub)->toHex(),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST(AgentsCrypto, Blake2bVectorAndAad) {
    // RFC 7693 appendix A: BLAKE2b-512("abc").
    unsigned char out[64];
    crypto_generichash(out, 64, reinterpret_cast<const unsigned char *>("abc"), 3, nullptr, 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(out), 64).toHex(),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    // The 24-byte digest is BLAKE2b with that output length, not a cut of the 64-byte one.
    const QByteArray nonce = AgentsCrypto::sealNonce("ab", "c");
    // The two inputs are hashed back to back with no separator, so "ab" and "c" equal "abc" below.
    // 24 bytes is the nonce length that the secretbox needs.
    EXPECT_EQ(nonce.size(), 24);
    EXPECT_NE(nonce, QByteArray(reinterpret_cast<char *>(out), 24));
    unsigned char n24[24];
    crypto_generichash(n24, 24, reinterpret_cast<const unsigned char *>("abc"), 3, nullptr, 0);
    EXPECT_EQ(nonce, QByteArray(reinterpret_cast<char *>(n24), 24));

    EXPECT_EQ(AgentsCrypto::aad(QStringLiteral("x")), QByteArray("pellix-agents-1:x"));
    // The prefix has 16 bytes and the id adds one.
    EXPECT_EQ(AgentsCrypto::aad(QStringLiteral("x")).size(), 17);
}

TEST(AgentsCrypto, KeyPairDescriptionShowsNoKeyMaterial) {
    // Repeated letters make a leak easy to recognise: the checks below look for the scalar's "S"
    // bytes as plain text and as hex, and for the public key's "P" bytes as Base64.
    AgentDeviceKeyPair pair{QByteArray(32, 'S'), QByteArray(32, 'P'), 1700000000000, 1700000500000};
    EXPECT_EQ(pair.description(), "AgentDeviceKeyPair(created: 1700000000000, retired: 1700000500000)");
    pair.retiredAtMs.reset();
    EXPECT_EQ(pair.description(), "AgentDeviceKeyPair(created: 1700000000000, retired: no)");
    QString debug;
    QDebug(&debug) << pair;
    // QDebug adds a space after a streamed value, hence the trimming.
    EXPECT_EQ(debug.trimmed(), pair.description());
    EXPECT_FALSE(debug.contains(QLatin1String("SSSS")));
    EXPECT_FALSE(debug.contains(QLatin1String("UFBQ")));  // "PPP" in Base64
    EXPECT_FALSE(debug.contains(QLatin1String("5353")));  // "SS" in hex
    pair.wipe();
    EXPECT_TRUE(pair.scalar.isEmpty());
}
