/*
 * Checks the ring of sync data keys and the bundle that carries it sealed under a recovery phrase.
 * The ring tests cover value-style rotation, which key ids are accepted, and the JSON storage
 * form. The bundle tests seal a ring with create, which derives a wrapping key through Argon2id,
 * then open it with the same phrase, another phrase or changed bytes. The tamper test edits single
 * JSON members through the edited helper, and expects open to tell an unsupported format from a
 * failed seal.
 */
#include "sync/synckeyring.h"

#include "sync/syncrecordcodec.h"

#include <gtest/gtest.h>

using namespace pellix::sync;
using pellix::text::SyncJSON;
using Err = SyncKeyBundleError;

namespace {

// Thirty-two equal bytes: the length the ring accepts, and easy to tell apart, so 'a' stands for
// k1 and 'b' for k2 in the tests that rotate.
QByteArray key(char c) { return QByteArray(32, c); }

// Small Argon2id cost so the tamper table stays quick; the standard cost runs once below.
const SyncKdfParams cheap{64, 1, 1};

// Rewrites one member of a stored bundle (a path of keys), keeping the rest byte for byte.
QByteArray edited(const QByteArray &bundle, std::vector<std::string> path, SyncJSON value) {
    // The bundle has to parse as a JSON object, since the result is dereferenced without a check.
    SyncJSON doc = *SyncJSON::parse(bundle);
    // A std::function because the lambda calls itself. Each level copies its object, replaces one
    // member and returns a new node. For {"kdf", "m"}, depth 0 replaces kdf with the result of
    // depth 1, and depth 1 writes the value into m.
    std::function<SyncJSON(const SyncJSON &, std::size_t)> set = [&](const SyncJSON &node, std::size_t depth) {
        SyncJSON::Object o = node.asObject();
        // The last key may be absent, in which case the assignment adds it, as the "extra" case
        // below relies on. The keys before it must exist, because they are looked up with at.
        o[path[depth]] = depth + 1 == path.size() ? value : set(o.at(path[depth]), depth + 1);
        return SyncJSON::object(std::move(o));
    };
    return set(doc, 0).canonicalBytes();
}

}  // namespace

TEST(SyncKeyring, RingOperations) {
    const SyncKeyring fresh = SyncKeyring::create();
    EXPECT_EQ(fresh.keyIds(), QSet<QString>{QStringLiteral("k1")});
    EXPECT_EQ(fresh.current(), QStringLiteral("k1"));
    EXPECT_EQ(fresh.dataKey(QStringLiteral("k1"))->size(), 32);
    // A key of the wrong length ends the process here, while make, further down, reports the same
    // mistake as a failed result. EXPECT_DEATH runs the call in a child process, so the test
    // itself goes on.
    EXPECT_DEATH(SyncKeyring::create(QByteArray(31, 'x')), "");

    const SyncKeyring one = SyncKeyring::create(key('a'));
    const SyncKeyring two = *one.rotated(QStringLiteral("k2"), key('b'));
    EXPECT_EQ(two.keyIds(), (QSet<QString>{QStringLiteral("k1"), QStringLiteral("k2")}));
    EXPECT_EQ(two.current(), QStringLiteral("k2"));
    EXPECT_EQ(two.nextKeyId(), QStringLiteral("k3"));
    EXPECT_EQ(two.recordKey(QStringLiteral("k1")), SyncCrypto::recordKey(key('a')));
    EXPECT_EQ(two.currentRecordKey(), SyncCrypto::recordKey(key('b')));
    EXPECT_EQ(two.recordKey(QStringLiteral("k9")), std::nullopt);
    // Dropping the old keys leaves the current id as it was: k2 stays k2 and isn't renumbered.
    EXPECT_EQ(two.withOnlyCurrent().keyIds(), QSet<QString>{QStringLiteral("k2")});
    EXPECT_TRUE(one.has(QStringLiteral("k1")));  // rotation makes a new ring
    EXPECT_FALSE(one.has(QStringLiteral("k2")));
    // The next id counts by number. As strings "k9" sorts after "k10", and going by that order
    // would give k10 a second time.
    EXPECT_EQ(SyncKeyring::make(QStringLiteral("k10"), {{QStringLiteral("k10"), key('c')}, {QStringLiteral("k9"), key('d')}})->nextKeyId(),
              QStringLiteral("k11"));

    for (const char *id : {"k1", "k2", "k10", "k123"}) EXPECT_TRUE(SyncKeyring::isValidKeyId(QLatin1String(id))) << id;
    // After the k come ASCII digits with no leading zero. The last entry is k and an Arabic-Indic
    // one in UTF-8, which a Unicode digit test would let through.
    for (const char *id : {"k", "k0", "k01", "K1", "k1a", "key1", "", "k-1", "k\xd9\xa1"})
        EXPECT_FALSE(SyncKeyring::isValidKeyId(QString::fromUtf8(id))) << id;
    // make refuses a current id that has no key, a malformed id on a key that isn't current, and a
    // key that isn't 32 bytes long.
    EXPECT_FALSE(SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), key('a')}}));
    EXPECT_FALSE(SyncKeyring::make(QStringLiteral("k1"), {{QStringLiteral("k1"), key('a')}, {QStringLiteral("k0"), key('b')}}));
    EXPECT_FALSE(SyncKeyring::make(QStringLiteral("k1"), {{QStringLiteral("k1"), key('a')}, {QStringLiteral("key1"), key('b')}}));
    EXPECT_FALSE(SyncKeyring::make(QStringLiteral("k1"), {{QStringLiteral("k1"), QByteArray(31, 'a')}}));

    // Both printed forms must hide the keys, so that a ring written to a log gives away neither
    // key bytes nor ids.
    QString printed;
    QDebug(&printed) << two;
    EXPECT_EQ(printed.trimmed(), QStringLiteral("SyncKeyring(<hidden>)"));
    EXPECT_EQ(two.toString(), QStringLiteral("SyncKeyring(<hidden>)"));
}

TEST(SyncKeyring, StorageFormRoundTrip) {
    const SyncKeyring two = *SyncKeyring::create(key('a')).rotated(QStringLiteral("k2"), key('b'));
    const QByteArray stored = two.storageJSON().canonicalBytes();
    // The bytes are spelled out in full because stored rings must stay readable: a renamed member
    // or another base64 form would fail here even if the round trip still worked.
    EXPECT_EQ(stored, QByteArray("{\"current\":\"k2\",\"keys\":{\"k1\":\"") + key('a').toBase64() + "\",\"k2\":\"" +
                          key('b').toBase64() + "\"}}");
    const auto back = SyncKeyring::fromStorage(stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->current(), QStringLiteral("k2"));
    EXPECT_EQ(back->keyIds(), two.keyIds());
    EXPECT_EQ(back->dataKey(QStringLiteral("k1")), key('a'));
    EXPECT_EQ(back->dataKey(QStringLiteral("k2")), key('b'));
    // Each text breaks one expectation: a key that is a number, text that isn't base64, a numeric
    // current, keys as an array, a top-level array, no JSON at all, and "AAAA", which is good
    // base64 but only 3 bytes.
    for (const char *bad : {R"({"current":"k1","keys":{"k1":5}})", R"({"current":"k1","keys":{"k1":"###"}})",
                            R"({"current":1,"keys":{}})", R"({"current":"k1","keys":[]})", "[]", "not json",
                            R"({"current":"k1","keys":{"k1":"AAAA"}})"})
        EXPECT_FALSE(SyncKeyring::fromStorage(bad)) << bad;
}

TEST(SyncKeyBundle, StandardBundleOpensWithItsPhraseOnly) {
    const SyncRecoveryPhrase phrase = SyncRecoveryPhrase::generate();
    const SyncKeyring ring = *SyncKeyring::create(key('a')).rotated(QStringLiteral("k2"), key('b'));
    const auto bundle = SyncKeyBundleCodec::create(phrase, ring, SyncKdfParams::standard(), SyncCrypto::randomBytes(16),
                                                   SyncCrypto::randomBytes(24));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->keyId, QStringLiteral("k2"));
    const auto opened = SyncKeyBundleCodec::open(bundle->bundleBytes, phrase);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->keyIds(), ring.keyIds());
    EXPECT_EQ(opened->dataKey(QStringLiteral("k1")), key('a'));
    EXPECT_EQ(opened->current(), QStringLiteral("k2"));
    // Another phrase derives another wrapping key, so all that open sees is a seal that doesn't
    // fit. It can't tell this from changed bytes, hence one error kind for both.
    EXPECT_EQ(SyncKeyBundleCodec::open(bundle->bundleBytes, SyncRecoveryPhrase::generate()).error().kind,
              Err::Kind::wrongPhraseOrChanged);
}

TEST(SyncKeyBundle, EachTamperedMemberFails) {
    const SyncRecoveryPhrase phrase = SyncRecoveryPhrase::generate(QByteArray(32, '\x11'));
    QByteArray salt(16, '\x22'), nonce(24, '\x33');
    const auto bundle = SyncKeyBundleCodec::create(phrase, SyncKeyring::create(key('a')), cheap, salt, nonce);
    ASSERT_TRUE(bundle);
    const QByteArray b = bundle->bundleBytes;
    // The untouched bundle has to open first, or the failures below would prove nothing about the
    // edits.
    ASSERT_TRUE(SyncKeyBundleCodec::open(b, phrase));
    // The cost parameters, salt and key id are sealed in as associated data. The salt's 16 bytes
    // of 0x22 become the "IiIi" run in base64.
    const QByteArray ad = SyncKeyBundleCodec::associatedData(cheap, QString::fromLatin1(salt.toBase64()), QStringLiteral("k1"));
    EXPECT_EQ(ad, QByteArray("pellix-sync-keywrap-v1|argon2id|v=19|m=64|t=1|p=1|salt=IiIiIiIiIiIiIiIiIiIiIg==|keyId=k1"));

    // Expected where the edited value is still well formed: m of 128 or another 16-byte salt
    // passes the format checks, and the edit only shows when the seal fails to open.
    const Err changed{Err::Kind::wrongPhraseOrChanged, {}};
    auto unsupported = [](const char *why) { return Err{Err::Kind::unsupported, QString::fromLatin1(why)}; };
    const QByteArray wrap40 = QByteArray(40, '\x01').toBase64();
    struct Case {
        QByteArray bundle;
        Err want;
    } cases[] = {
        {edited(b, {"kdf", "m"}, SyncJSON::integer(128)), changed},
        {edited(b, {"kdf", "salt"}, SyncJSON::string(QByteArray(16, '\x23').toBase64().toStdString())), changed},
        {edited(b, {"currentKeyId"}, SyncJSON::string("k2")), changed},
        {edited(b, {"v"}, SyncJSON::integer(2)), unsupported("bundle version")},
        {edited(b, {"v"}, SyncJSON::real(1.5)), unsupported("bundle version")},
        {edited(b, {"kdf", "alg"}, SyncJSON::string("argon2i")), unsupported("kdf")},
        {edited(b, {"kdf", "v"}, SyncJSON::integer(16)), unsupported("kdf")},
        {edited(b, {"kdf", "m"}, SyncJSON::string("64")), unsupported("kdf")},
        {edited(b, {"kdf", "t"}, SyncJSON::integer(11)), unsupported("kdf parameters out of range")},
        {edited(b, {"kdf", "p"}, SyncJSON::integer(2)), unsupported("kdf parameters out of range")},
        {edited(b, {"kdf", "salt"}, SyncJSON::string(QByteArray(15, 's').toBase64().toStdString())), unsupported("salt")},
        {edited(b, {"kdf", "salt"}, SyncJSON::string("***")), unsupported("salt")},
        {edited(b, {"wrap"}, SyncJSON::string(wrap40.toStdString())), unsupported("wrap")},
        {edited(b, {"currentKeyId"}, SyncJSON::string("k01")), unsupported("key id")},
        {"{\"v\":1", unsupported("not JSON")},
        {"[1]", unsupported("not JSON")},
    };
    for (const Case &c : cases) {
        const auto r = SyncKeyBundleCodec::open(c.bundle, phrase);
        ASSERT_FALSE(r) << c.bundle.toStdString();
        EXPECT_EQ(r.error(), c.want) << c.bundle.toStdString() << " " << r.error().reason.toStdString();
    }
    // An integral double counts as the integer; the extra member is ignored.
    EXPECT_TRUE(SyncKeyBundleCodec::open(edited(edited(b, {"v"}, SyncJSON::real(1.0)), {"extra"}, SyncJSON()), phrase));
}

TEST(SyncKeyBundle, CurrentKeyIdDerivesNothing) {
    int derivations = 0;
    // Counts the derivations and passes them on to the standard one, so the bundle made here is a
    // real one.
    const SyncKeyBundleCodec::Derive counting = [&](const QByteArray &pw, const QByteArray &salt, const SyncKdfParams &p) {
        ++derivations;
        return SyncKeyBundleCodec::standardDerive()(pw, salt, p);
    };
    const SyncRecoveryPhrase phrase = SyncRecoveryPhrase::generate();
    const auto bundle = SyncKeyBundleCodec::create(phrase, *SyncKeyring::create().rotated(QStringLiteral("k7"), key('z')), cheap,
                                                   SyncCrypto::randomBytes(16), SyncCrypto::randomBytes(24), counting);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(derivations, 1);
    // No phrase is passed, so the id is read from the bundle's clear text and isn't verified. Only
    // open proves it, as the changed currentKeyId in the tamper table shows.
    EXPECT_EQ(SyncKeyBundleCodec::currentKeyId(bundle->bundleBytes), QStringLiteral("k7"));
    EXPECT_EQ(derivations, 1);
    EXPECT_EQ(SyncKeyBundleCodec::currentKeyId("not json"), std::nullopt);
    EXPECT_TRUE(SyncKeyBundleCodec::open(bundle->bundleBytes, phrase, counting));
    EXPECT_EQ(derivations, 2);
    EXPECT_EQ(bundle->bundleBase64(), QString::fromLatin1(bundle->bundleBytes.toBase64()));
    // A 12-byte nonce is refused, not padded to 24. create reports this as a crypto error, a
    // different type from the bundle errors of open.
    const auto nonceError = SyncKeyBundleCodec::create(phrase, SyncKeyring::create(), cheap, SyncCrypto::randomBytes(16), QByteArray(12, 'n'));
    EXPECT_EQ(nonceError.error().kind, SyncCrypto::CryptoError::Kind::badKeyOrNonceLength);
}
