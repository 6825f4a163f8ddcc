/*
 * Checks how a payload is sealed for several devices and opened again, with the envelope carried
 * as base64 text around a JSON object. Most tests start from a valid envelope, decode it, change
 * one member, encode it again and look at the kind of result that open gives. Hand-built JSON is
 * used where seal would refuse the input, so the reader's limits are tested apart from the
 * writer's. The last test seals stored cases with fixed keys and compares the whole text, which
 * pins the byte format.
 */
#include "cloudagents/agentenvelopes.h"
#include "text/syncjson.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace pellix::cloudagents;
using pellix::text::SyncJSON;
using K = AgentEnvelopeOpen::Kind;

namespace {

const QString objectId = QStringLiteral("7d444840-9dc0-11d1-b245-5ffdce74fad2");
const QString me = QStringLiteral("linux-0123456789abcdef0123456789abcdef");

// The public half is derived from the new scalar, so the pair matches. The creation time is just
// stored here; the tests choose the order in which keys are tried.
AgentDeviceKeyPair makeKey(qint64 created = 1) {
    AgentDeviceKeyPair k;
    k.scalar = AgentsCrypto::newScalar();
    k.pub = *AgentsCrypto::publicKey(k.scalar);
    k.createdAtMs = created;
    return k;
}

// The third value is the ephemeral scalar used to seal the payload key for this recipient. A new
// one is made per call, so two envelopes for the same device differ even with the same payload key
// and nonce.
AgentEnvelopeRecipient to(const QString &id, const AgentDeviceKeyPair &k) { return {id, k.pub, AgentsCrypto::newScalar()}; }

// The payload key is 32 bytes and the nonce 24, the lengths seal accepts. The result is
// dereferenced unchecked, so use this helper just with recipients that seal allows.
QString sealTo(const QList<AgentEnvelopeRecipient> &rs, const QByteArray &payload = "secret") {
    return *AgentEnvelopes::seal(payload, objectId, rs, QByteArray(32, 'K'), QByteArray(24, 'N'));
}

SyncJSON decoded(const QString &env) { return *SyncJSON::parse(QByteArray::fromBase64(env.toLatin1())); }
QString encoded(const SyncJSON &j) { return QString::fromLatin1(j.canonicalBytes().toBase64()); }
// Takes JSON text as it stands, for spacing or sizes that canonicalBytes would not write.
QString encodedText(const QByteArray &json) { return QString::fromLatin1(json.toBase64()); }

// Works on a copy, so the fixture's envelope stays whole. No value means the member is removed,
// not set to null.
SyncJSON with(SyncJSON j, const std::string &key, std::optional<SyncJSON> value) {
    auto o = j.asObject();
    if (value) o[key] = *value;
    else o.erase(key);
    return SyncJSON::object(std::move(o));
}

// Builds a list entry without going through seal, so ids and key lengths that seal refuses can
// still reach open.
SyncJSON recipientJSON(const QString &id, const QByteArray &sealedKey) {
    return SyncJSON::object({{"deviceId", SyncJSON::string(id.toStdString())},
                             {"sealedKey", SyncJSON::string(sealedKey.toBase64().toStdString())}});
}

// The members initialise in the order declared, and each uses the one above: the key, the envelope
// sealed to it, then its decoded JSON. Moving one up would read an object not yet built.
struct EnvelopeEdges : ::testing::Test {
    AgentDeviceKeyPair key = makeKey();
    QString valid = sealTo({to(me, key)});
    SyncJSON json = decoded(valid);
    AgentEnvelopeOpen open(const QString &env, const QString &id = me) {
        return AgentEnvelopes::open(env, objectId, id, {key});
    }
};

}  // namespace

TEST_F(EnvelopeEdges, SealThenOpenGivesThePayloadAndTheWriterOrder) {
    EXPECT_EQ(open(valid), AgentEnvelopeOpen::opened("secret"));
    const QByteArray text = QByteArray::fromBase64(valid.toLatin1());
    // The writer's member order is part of the format: v, alg and nonce lead, ct comes before
    // recipients, and each entry starts with its deviceId.
    EXPECT_TRUE(text.startsWith("{\"v\":1,\"alg\":\"xchacha20poly1305+sealedbox\",\"nonce\":\""));
    EXPECT_LT(text.indexOf("\"ct\""), text.indexOf("\"recipients\":[{\"deviceId\""));
    EXPECT_FALSE(text.contains(' '));
    // The envelope is bound to its object id: the right device and key cannot open it under
    // another one.
    EXPECT_EQ(AgentEnvelopes::open(valid, QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"), me, {key}).kind,
              K::unreadable);
}

TEST_F(EnvelopeEdges, Base64SpellingsOtherThanTheCanonicalOneAreUnreadable) {
    EXPECT_EQ(open(valid + u'\n').kind, K::unreadable);
    // Trailing blanks are allowed after the object: use them to make the text need padding.
    QByteArray text = json.canonicalBytes();
    while (text.size() % 3 != 1) text += ' ';
    // A length of 3n + 1 bytes leaves one byte over, which base64 writes as two characters and
    // "==".
    const QString padded = encodedText(text);
    ASSERT_TRUE(padded.endsWith(QLatin1String("==")));
    EXPECT_EQ(open(padded), AgentEnvelopeOpen::opened("secret"));
    QString unpadded = padded;
    unpadded.chop(1);
    EXPECT_EQ(open(unpadded).kind, K::unreadable);
    // The last data character one step up sets a padding bit.
    QString bitSet = padded;
    // The last data character stands third from the end, before "==". It carries two bits of data
    // and four padding bits that must be zero. A closing blank, 0x20, gives "A" there and becomes
    // "B"; a closing brace, 0x7D, gives "Q" and becomes "R". A lenient decoder would return the
    // same bytes for both spellings.
    bitSet[bitSet.size() - 3] = QChar(bitSet.at(bitSet.size() - 3).unicode() + 1);
    EXPECT_EQ(open(bitSet).kind, K::unreadable);
    // A non-zero padding bit: the last character before "=" one step up in the alphabet.
    const QByteArray ab = "QUI=";  // "AB"
    EXPECT_TRUE(AgentEnvelopes::strictBase64(QString::fromLatin1(ab)));
    EXPECT_FALSE(AgentEnvelopes::strictBase64(QStringLiteral("QUJ=")));
    EXPECT_FALSE(AgentEnvelopes::strictBase64(QStringLiteral("QU I=")));
    EXPECT_FALSE(AgentEnvelopes::strictBase64(QStringLiteral("QUI\u00e9")));
}

TEST_F(EnvelopeEdges, TheDecodedSizeCapIsExact) {
    // Pad the object with an ignored member to exactly the cap, then one byte more.
    const QByteArray base = json.canonicalBytes();
    // The closing brace is cut off, a member the reader ignores is added, and the filler leaves
    // two bytes for the final quote and brace. With 400 bytes before the filler and a total of
    // 1000, it is 598 long.
    auto padded = [&](qsizetype total) {
        QByteArray text = base;
        text.chop(1);
        text += ",\"zz\":\"";
        text += QByteArray(total - text.size() - 2, 'x');
        text += "\"}";
        EXPECT_EQ(text.size(), total);
        return encodedText(text);
    };
    // The cap counts decoded bytes, not base64 characters, and the cap itself is still allowed.
    EXPECT_EQ(open(padded(AgentEnvelopes::maxEnvelopeBytes)), AgentEnvelopeOpen::opened("secret"));
    EXPECT_EQ(open(padded(AgentEnvelopes::maxEnvelopeBytes + 1)).kind, K::unreadable);
}

TEST_F(EnvelopeEdges, VersionAndAlgorithmRows) {
    struct Row {
        const char *name;
        std::optional<SyncJSON> v, alg;
        K expected;
    };
    // The version is judged before the algorithm: v 2 asks for a newer version even with an alg
    // nobody knows, while the same sort of alg under v 1 is unreadable. The version must be a
    // whole number, so 1.5 is not cut down to 1. Algorithm names match by exact case.
    const Row rows[] = {
        {"v 2", SyncJSON::integer(2), std::nullopt, K::needsNewerVersion},
        {"v 2 with unknown alg", SyncJSON::integer(2), SyncJSON::string("rot13"), K::needsNewerVersion},
        {"v as string", SyncJSON::string("1"), std::nullopt, K::unreadable},
        {"v with a fraction", SyncJSON::real(1.5), std::nullopt, K::unreadable},
        {"alg in capitals", SyncJSON::integer(1), SyncJSON::string("XCHACHA20POLY1305+SEALEDBOX"), K::unreadable},
        {"other alg", SyncJSON::integer(1), SyncJSON::string("aes256gcm+sealedbox"), K::unreadable},
    };
    for (const Row &row : rows) {
        SyncJSON j = with(json, "v", row.v);
        // An empty alg in a row means "leave it as it is", while with() would take it as "remove
        // it", hence the test.
        if (row.alg) j = with(j, "alg", row.alg);
        EXPECT_EQ(open(encoded(j)).kind, row.expected) << row.name;
    }
    EXPECT_EQ(open(encoded(with(json, "v", std::nullopt))).kind, K::unreadable);
}

TEST_F(EnvelopeEdges, NonceCtAndRecipientCounts) {
    auto b64 = [](int n) { return SyncJSON::string(QByteArray(n, 'x').toBase64().toStdString()); };
    // The nonce must be exactly 24 bytes, so one byte less and one more both fail.
    EXPECT_EQ(open(encoded(with(json, "nonce", b64(23)))).kind, K::unreadable);
    EXPECT_EQ(open(encoded(with(json, "nonce", b64(25)))).kind, K::unreadable);
    // A Poly1305 tag takes 16 bytes, so 15 cannot hold even an empty payload.
    EXPECT_EQ(open(encoded(with(json, "ct", b64(15)))).kind, K::unreadable);
    EXPECT_EQ(open(encoded(with(json, "recipients", SyncJSON::array({})))).kind, K::unreadable);

    QList<AgentEnvelopeRecipient> eight;
    for (int i = 0; i < 7; ++i) eight.append(to(QStringLiteral("dev-%1").arg(i), makeKey()));
    // This device goes last, which shows that eight entries are allowed and that the search
    // reaches the end of the list.
    eight.append(to(me, key));
    EXPECT_EQ(open(sealTo(eight)), AgentEnvelopeOpen::opened("secret"));
    SyncJSON nine = decoded(sealTo(eight));
    auto list = nine["recipients"]->asArray();
    // The ninth entry is well formed in itself, so the count alone is at fault. A sealed 32-byte
    // key is 80 bytes: a 32-byte ephemeral public key, the key and a 16-byte tag.
    list.push_back(recipientJSON(QStringLiteral("dev-9"), QByteArray(80, 's')));
    EXPECT_EQ(open(encoded(with(nine, "recipients", SyncJSON::array(list)))).kind, K::unreadable);
}

TEST_F(EnvelopeEdges, ABadRecipientSpoilsTheWholeEnvelope) {
    // This entry would open by itself; the bad one beside it is what makes the envelope
    // unreadable.
    const auto mine = json["recipients"]->asArray().front();
    // Ids are limited to a small ASCII set and 1 to 64 bytes: blank, slash, accented letter, 65
    // characters and empty all fail.
    for (const QString &bad : {QStringLiteral("has space"), QStringLiteral("a/b"), QStringLiteral("caf\u00e9"),
                               QString(65, u'a'), QString()}) {
        const SyncJSON list = SyncJSON::array({recipientJSON(bad, QByteArray(80, 's')), mine});
        EXPECT_EQ(open(encoded(with(json, "recipients", list))).kind, K::unreadable) << bad.toStdString();
    }
    // Two entries with one id are refused even when they are identical.
    const SyncJSON twice = SyncJSON::array({mine, mine});
    EXPECT_EQ(open(encoded(with(json, "recipients", twice))).kind, K::unreadable);
    const SyncJSON shortKey = SyncJSON::array({recipientJSON(me, QByteArray(79, 's'))});
    EXPECT_EQ(open(encoded(with(json, "recipients", shortKey))).kind, K::unreadable);
    // 64 bytes is the longest id.
    const QString longest(64, u'z');
    EXPECT_EQ(AgentEnvelopes::open(sealTo({to(longest, key)}), objectId, longest, {key}),
              AgentEnvelopeOpen::opened("secret"));
}

TEST_F(EnvelopeEdges, DeviceIdsMatchCaseSensitively) {
    const QString upper = me.toUpper();
    // The two ids differ by case alone, and the lower-case one is sealed to a throwaway key. A
    // match that ignored case could pick the wrong entry.
    const QString env = sealTo({to(me, makeKey()), to(upper, key)});
    EXPECT_EQ(AgentEnvelopes::open(env, objectId, upper, {key}), AgentEnvelopeOpen::opened("secret"));
    EXPECT_EQ(AgentEnvelopes::open(env, objectId, me, {key}).kind, K::unreadable);  // listed, but not under this key
    // An id missing from the list gives notForThisDevice; a listed id whose keys all fail gives
    // unreadable.
    EXPECT_EQ(AgentEnvelopes::open(env, objectId, QStringLiteral("someone-else"), {key}).kind, K::notForThisDevice);
}

TEST_F(EnvelopeEdges, KeysAreTriedInOrderAndAnOldKeyStillOpens) {
    const AgentDeviceKeyPair old = makeKey(1), fresh = makeKey(2);
    const QString env = sealTo({to(me, old)});
    // The newer key fails first and the search goes on, so envelopes sealed before a key change
    // still open.
    EXPECT_EQ(AgentEnvelopes::open(env, objectId, me, {fresh, old}), AgentEnvelopeOpen::opened("secret"));
    EXPECT_EQ(AgentEnvelopes::open(env, objectId, me, {fresh}).kind, K::unreadable);
    // With no keys at all the device is still listed, so the answer is unreadable and not
    // notForThisDevice.
    EXPECT_EQ(AgentEnvelopes::open(env, objectId, me, {}).kind, K::unreadable);
}

TEST(AgentEnvelopes, SealRefusesWhatOpenWouldRefuse) {
    const AgentDeviceKeyPair key = makeKey();
    const QList<AgentEnvelopeRecipient> one{to(me, key)};
    const QByteArray k(32, 'K'), n(24, 'N');
    EXPECT_EQ(AgentEnvelopes::seal("p", objectId, one, QByteArray(31, 'K'), n).error(), AgentSealError::badPayloadKey);
    EXPECT_EQ(AgentEnvelopes::seal("p", objectId, one, k, QByteArray(25, 'N')).error(), AgentSealError::badNonce);
    EXPECT_EQ(AgentEnvelopes::seal("p", objectId, {}, k, n).error(), AgentSealError::noRecipients);
    QList<AgentEnvelopeRecipient> nine;
    // Nine different ids share one key, so the count is the reason for refusal, not a duplicate
    // id.
    for (int i = 0; i < 9; ++i) nine.append(to(QStringLiteral("d%1").arg(i), key));
    EXPECT_EQ(AgentEnvelopes::seal("p", objectId, nine, k, n).error(), AgentSealError::tooManyRecipients);
    EXPECT_EQ(AgentEnvelopes::seal("p", objectId, {to(QStringLiteral("a\"b"), key)}, k, n).error(),
              AgentSealError::badDeviceId);
    EXPECT_EQ(AgentEnvelopes::seal("p", objectId, {to(me, key), to(me, key)}, k, n).error(), AgentSealError::badDeviceId);
    EXPECT_EQ(AgentEnvelopes::seal("p", objectId, {{me, QByteArray(32, 0), AgentsCrypto::newScalar()}}, k, n).error(),
              AgentSealError::badRecipientKey);
    // An ephemeral scalar of the wrong length is reported with the same error as a bad public key.
    EXPECT_EQ(AgentEnvelopes::seal("p", objectId, {{me, key.pub, QByteArray(31, 1)}}, k, n).error(),
              AgentSealError::badRecipientKey);
}

// The accepted form is hex digits in groups of 8-4-4-4-12, returned in lower case. Braces and
// missing hyphens are refused, not repaired. The row with its first hyphen one place early still
// has 36 characters, so a length check alone would let it through.
TEST(AgentIds, CanonicalForm) {
    const struct {
        const char *in;
        const char *out;
    } rows[] = {
        {"7D444840-9DC0-11D1-B245-5FFDCE74FAD2", "7d444840-9dc0-11d1-b245-5ffdce74fad2"},
        {"7d444840-9dc0-11d1-b245-5ffdce74fad2", "7d444840-9dc0-11d1-b245-5ffdce74fad2"},
        {"{7d444840-9dc0-11d1-b245-5ffdce74fad2}", nullptr},
        {"7d4448409dc011d1b2455ffdce74fad2", nullptr},
        {"7d444840-9dc0-11d1-b245-5ffdce74fag2", nullptr},
        {"7d44484-09dc0-11d1-b245-5ffdce74fad2", nullptr},
        {"", nullptr},
    };
    for (const auto &row : rows) {
        auto got = AgentIds::canonical(QString::fromLatin1(row.in));
        // A null expected value marks input that must be refused.
        if (row.out) EXPECT_EQ(got, QString::fromLatin1(row.out)) << row.in;
        else EXPECT_FALSE(got) << row.in;
    }
}

TEST(AgentEnvelopes, GoldenEnvelopesFromPyNaCl) {
    QFile f(QStringLiteral(PELLIX_CLOUDAGENTS_FIXTURES "/golden.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const SyncJSON doc = *SyncJSON::parse(f.readAll());
    auto hex = [](const SyncJSON &j, const char *k) { return QByteArray::fromHex(QByteArray::fromStdString(*j[k]->stringValue())); };
    auto text = [](const SyncJSON &j, const char *k) { return QString::fromStdString(*j[k]->stringValue()); };
    QList<AgentDeviceKeyPair> devices;
    // The order of these names fixes the positions used below: a, b and old become devices 0, 1
    // and 2.
    for (const char *name : {"a", "b", "old"}) {
        const SyncJSON &d = *(*doc["devices"])[name];
        devices.append({hex(d, "scalar"), hex(d, "pub"), 0, std::nullopt});
    }
    const auto &cases = doc["cases"]->asArray();
    ASSERT_EQ(cases.size(), 3u);
    for (const SyncJSON &c : cases) {
        QList<AgentEnvelopeRecipient> rs;
        for (const SyncJSON &r : c["recipients"]->asArray())
            rs.append({text(r, "deviceId"), hex(r, "publicKey"), hex(r, "ephemeralScalar")});
        const QByteArray payload = QByteArray::fromBase64(c["payload"]->stringValue()->c_str());
        // Payload key, nonce and ephemeral scalars all come from the file, so sealing is
        // repeatable and the text can be compared character for character.
        auto sealed = AgentEnvelopes::seal(payload, text(c, "objectId"), rs, hex(c, "payloadKey"), hex(c, "nonce"));
        ASSERT_TRUE(sealed) << text(c, "name").toStdString();
        EXPECT_EQ(*sealed, text(c, "envelope")) << text(c, "name").toStdString();
        for (const auto &r : rs) {
            // Offer every device's key, the fresh one first: only the right one opens.
            const AgentDeviceKeyPair fresh = makeKey();
            auto opened = AgentEnvelopes::open(text(c, "envelope"), text(c, "objectId"), r.deviceId,
                                               {fresh, devices[0], devices[1], devices[2]});
            EXPECT_EQ(opened, AgentEnvelopeOpen::opened(payload)) << text(c, "name").toStdString();
        }
        EXPECT_EQ(AgentEnvelopes::open(text(c, "envelope"), QStringLiteral("00000000-0000-0000-0000-000000000000"),
                                       rs.first().deviceId, devices)
                      .kind,
                  K::unreadable);
    }
}
