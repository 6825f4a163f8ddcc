/*
 * Checks how sync records and deletions are sealed into envelopes, and how record ids are derived.
 * An envelope is a version byte of 1, a 24-byte nonce, then the ciphertext with its 16-byte tag.
 * The routing fields (id, type, schema, key id and stamp) aren't in it but go into the associated
 * data, so both sides must supply the same ones. Opening checks base64, length and version before
 * the tag, and the tests expect the matching rejection at each stage. The id tests compare uuid5
 * results with pinned values and with Python.
 */
#include "sync/syncrecordcodec.h"

#include "oracle.h"

#include <gtest/gtest.h>

using namespace pellix::sync;
using R = SyncRecordRejection;

namespace {

// The stamp shared by the tests, 38 characters long. The tests that need a different stamp raise
// only its middle part, from 00007 to 00008.
const QString stamp = QStringLiteral("0000000000042:00007:linux-0a1b2c3d4e5f");

// Bytes 0 to 23 in order. Sealing is only repeatable with a given nonce, and the golden envelope
// below needs that; the run is also easy to spot in its base64.
QByteArray fixedNonce() {
    QByteArray n;
    for (int i = 0; i < 24; ++i) n.append(char(i));
    return n;
}

}  // namespace

// Pinned outside this code (python3-nacl over python3-cryptography's HKDF): the labels never change.
TEST(SyncRecordCodec, GoldenAssociatedDataAndEnvelope) {
    EXPECT_EQ(SyncRecordCodec::associatedData(QStringLiteral("rid-1"), QStringLiteral("thread"), 1, QStringLiteral("k1"), stamp),
              QByteArray("pellix-sync-record-v1|rid-1|thread|1|k1|0000000000042:00007:linux-0a1b2c3d4e5f"));
    const QByteArray key = SyncCrypto::recordKey(QByteArray(32, '\x07'));
    const auto env = SyncRecordCodec::seal(key, QStringLiteral("rid-1"), QStringLiteral("thread"), 1, QStringLiteral("k1"), stamp,
                                           R"({"id":"x"})", fixedNonce());
    ASSERT_TRUE(env);
    // The 10 bytes of plaintext grow by 41 to 51, which is 68 base64 characters with no padding. A
    // change in the key derivation, the associated data or the layout shows up here, even one that
    // seal and open would both follow.
    EXPECT_EQ(env->toBase64(), QByteArray("AQABAgMEBQYHCAkKCwwNDg8QERITFBUWF4FZX8pcPb/fkQKtJy1OxWmXfA76H0qqUBjs"));
}

// The bytes stay the UTF-8 join of the fields whichever way they are built: ASCII in place, other
// text and fields past the in-place buffer through the encoder.
TEST(SyncRecordCodec, AssociatedDataIsTheUtf8JoinForAnyFields) {
    // The 200-character id brings the text before the stamp to 235 bytes, and the stamp's 38 take
    // it to 273, so the last field is the one that runs over. The schema values include a negative
    // one and the largest 32-bit int, for sign and digit count.
    struct Case {
        QString id, type;
        int schema;
        QString keyId, hlc;
    } cases[] = {
        {QStringLiteral("rid"), QStringLiteral("message"), 1, QStringLiteral("k1"), stamp},
        {QString::fromUtf8("r\u00e9cord-\U0001F600"), QStringLiteral("thread"), 1, QStringLiteral("k1"), stamp},
        {QStringLiteral("rid"), QStringLiteral("thread"), -7, QString::fromUtf8("cl\u00e9"), stamp},
        {QString(300, QLatin1Char('x')), QStringLiteral("thread"), 2147483647, QStringLiteral("k1"), stamp},
        {QString(200, QLatin1Char('x')), QStringLiteral("thread"), 1, QStringLiteral("k1"), stamp},  // the stamp overflows
        {QString(), QString(), 0, QString(), QString()},
    };
    const QByteArray key = SyncCrypto::recordKey(QByteArray(32, '\x07'));
    for (const Case &c : cases) {
        // Built field by field with toUtf8, apart from the codec's own code, so a slip in one of
        // its faster paths can't hide on both sides.
        const QByteArray expected = QByteArray("pellix-sync-record-v1|") + c.id.toUtf8() + '|' + c.type.toUtf8() + '|' +
                                    QByteArray::number(c.schema) + '|' + c.keyId.toUtf8() + '|' + c.hlc.toUtf8();
        EXPECT_EQ(SyncRecordCodec::associatedData(c.id, c.type, c.schema, c.keyId, c.hlc), expected) << c.id.size();
        const auto env = SyncRecordCodec::seal(key, c.id, c.type, c.schema, c.keyId, c.hlc, "{}", fixedNonce());
        ASSERT_TRUE(env);
        // Sealed under exactly those bytes: the bare cipher opens it with them.
        const auto plain = SyncCrypto::open(key, env->mid(1, 24), expected, env->mid(25));
        ASSERT_TRUE(plain) << c.id.size();
        EXPECT_EQ(*plain, QByteArray("{}"));
        // The codec has to open its own envelope too, which means that open rebuilds the same
        // associated data as seal on whichever path the fields take.
        EXPECT_EQ(SyncRecordCodec::open(key, c.id, c.type, c.schema, c.keyId, c.hlc, *env), QByteArray("{}"));
    }
}

TEST(SyncRecordCodec, EveryRoutingFieldIsBound) {
    const QByteArray key = SyncCrypto::recordKey(SyncCrypto::randomBytes(32));
    const QString id = QStringLiteral("a-record");
    // This form takes no nonce and draws a new one for each call, which is why sealing the same
    // record twice gives different text.
    const auto b64 = SyncRecordCodec::sealToBase64(key, id, QStringLiteral("thread"), 1, QStringLiteral("k1"), stamp, "{}");
    ASSERT_TRUE(b64);
    EXPECT_EQ(SyncRecordCodec::openBase64(key, id, QStringLiteral("thread"), 1, QStringLiteral("k1"), stamp, *b64), QByteArray("{}"));
    const auto again = SyncRecordCodec::sealToBase64(key, id, QStringLiteral("thread"), 1, QStringLiteral("k1"), stamp, "{}");
    EXPECT_NE(*again, *b64);  // fresh nonces
    EXPECT_EQ(SyncRecordCodec::openBase64(key, id, QStringLiteral("thread"), 1, QStringLiteral("k1"), stamp, *again), QByteArray("{}"));

    // Each row changes one thing, the key or a single field, and leaves the rest as sealed. A
    // field left out of the associated data would let its row open.
    struct Changed {
        QByteArray key;
        QString id, type;
        int schema;
        QString keyId, hlc;
    } changes[] = {
        {SyncCrypto::recordKey(SyncCrypto::randomBytes(32)), id, QStringLiteral("thread"), 1, QStringLiteral("k1"), stamp},
        {key, QStringLiteral("b-record"), QStringLiteral("thread"), 1, QStringLiteral("k1"), stamp},
        {key, id, QStringLiteral("message"), 1, QStringLiteral("k1"), stamp},
        {key, id, QStringLiteral("thread"), 2, QStringLiteral("k1"), stamp},
        {key, id, QStringLiteral("thread"), 1, QStringLiteral("k2"), stamp},
        {key, id, QStringLiteral("thread"), 1, QStringLiteral("k1"), QStringLiteral("0000000000042:00008:linux-0a1b2c3d4e5f")},
    };
    // The envelope doesn't name its fields, so a wrong one can't be reported as such. It can only
    // come out as a failed tag.
    for (const Changed &c : changes)
        EXPECT_EQ(SyncRecordCodec::openBase64(c.key, c.id, c.type, c.schema, c.keyId, c.hlc, *b64).error(), R::tagMismatch);
}

// A deletion's seal opens only for its record, key id and stamp, and no live envelope passes for one.
TEST(SyncRecordCodec, ADeletionsSealIsBoundToItsIdKeyAndStamp) {
    const QByteArray key = SyncCrypto::recordKey(SyncCrypto::randomBytes(32));
    const QString id = QStringLiteral("a-record"), k1 = QStringLiteral("k1");
    // A deletion is sealed without a type or schema, so whoever opens it needs only the id, key id
    // and stamp.
    const auto seal = SyncRecordCodec::sealDeletionToBase64(key, id, k1, stamp);
    ASSERT_TRUE(seal);
    // Success is tested with has_value because the opened content is empty here: what counts is
    // that the seal opened, not what it held.
    EXPECT_TRUE(SyncRecordCodec::openDeletionBase64(key, id, k1, stamp, *seal).has_value());
    EXPECT_NE(*SyncRecordCodec::sealDeletionToBase64(key, id, k1, stamp), *seal);  // fresh nonces
    const QString later = QStringLiteral("0000000000042:00008:linux-0a1b2c3d4e5f");
    EXPECT_EQ(SyncRecordCodec::openDeletionBase64(SyncCrypto::recordKey(SyncCrypto::randomBytes(32)), id, k1, stamp, *seal).error(),
              R::tagMismatch);
    EXPECT_EQ(SyncRecordCodec::openDeletionBase64(key, QStringLiteral("b-record"), k1, stamp, *seal).error(), R::tagMismatch);
    EXPECT_EQ(SyncRecordCodec::openDeletionBase64(key, id, QStringLiteral("k2"), stamp, *seal).error(), R::tagMismatch);
    EXPECT_EQ(SyncRecordCodec::openDeletionBase64(key, id, k1, later, *seal).error(), R::tagMismatch);
    // A live record's envelope of no plaintext, under the same fields: another label.
    const auto live = SyncRecordCodec::sealToBase64(key, id, QStringLiteral("thread"), 1, k1, stamp, QByteArray());
    ASSERT_TRUE(live);
    EXPECT_EQ(SyncRecordCodec::openDeletionBase64(key, id, k1, stamp, *live).error(), R::tagMismatch);
    // The same with a plaintext, so that the refusal doesn't hang on the live record being empty.
    const auto withText = SyncRecordCodec::sealToBase64(key, id, QStringLiteral("thread"), 1, k1, stamp, "{}");
    EXPECT_EQ(SyncRecordCodec::openDeletionBase64(key, id, k1, stamp, *withText).error(), R::tagMismatch);
    // What a deletion supersedes rides in its seal and comes back as it went; an earlier build's
    // seal has none.
    EXPECT_TRUE(SyncRecordCodec::openDeletionBase64(key, id, k1, stamp, *seal)->isEmpty());
    // The codec hands these bytes back unchanged, and the next checks show that they are sealed
    // under the same fields: a later stamp still fails the tag.
    const QByteArray history = R"({"supersedes":{"hlc":"x","writes":{"aaaaaaaaaaaa":3}}})";
    const auto carrying = SyncRecordCodec::sealDeletionToBase64(key, id, k1, stamp, history);
    ASSERT_TRUE(carrying);
    EXPECT_EQ(*SyncRecordCodec::openDeletionBase64(key, id, k1, stamp, *carrying), history);
    EXPECT_EQ(SyncRecordCodec::openDeletionBase64(key, id, k1, later, *carrying).error(), R::tagMismatch);
    // A deletion goes through the same early checks as a record: bad base64 and a short envelope
    // are reported before the tag is tried.
    EXPECT_EQ(SyncRecordCodec::openDeletionBase64(key, id, k1, stamp, QString::fromLatin1(QByteArray(8, 'A').toBase64())).error(),
              R::tooShort);
    EXPECT_EQ(SyncRecordCodec::openDeletionBase64(key, id, k1, stamp, QStringLiteral("not base64!")).error(), R::badBase64);
}

TEST(SyncRecordCodec, SizeBase64AndVersionErrors) {
    const QByteArray key(32, 'k');
    const auto args = [&](const QByteArray &plain) {
        return SyncRecordCodec::seal(key, QStringLiteral("r"), QStringLiteral("memory"), 1, QStringLiteral("k1"), stamp, plain,
                                     QByteArray(24, 'n'));
    };
    // The limit is on the whole envelope, not the plaintext: 1,048,535 + 1 + 24 + 16 = 1,048,576.
    // One more byte of text makes 1,048,577 and is refused.
    const auto largest = args(QByteArray(1'048'535, 'x'));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), 1'048'576);
    EXPECT_EQ(args(QByteArray(1'048'536, 'x')).error().rejection, R::tooLarge);
    // A seal error has two parts: rejection for limits of the record format, and crypto for a
    // refusal by the cipher, as with this 23-byte nonce.
    EXPECT_EQ(SyncRecordCodec::seal(key, QStringLiteral("r"), QStringLiteral("memory"), 1, QStringLiteral("k1"), stamp, "x",
                                    QByteArray(23, 'n'))
                  .error()
                  .crypto->kind,
              SyncCrypto::CryptoError::Kind::badKeyOrNonceLength);

    const auto open = [&](const QString &text) {
        return SyncRecordCodec::openBase64(key, QStringLiteral("r"), QStringLiteral("memory"), 1, QStringLiteral("k1"), stamp, text);
    };
    // Decoding is strict: lengths that aren't a multiple of four, inner blanks and surplus padding
    // all fail. In "AB==" the B is 000001, and its low four bits belong to no byte, so accepting
    // it would give one envelope several spellings.
    for (const char *bad : {"###", "AAA", "AAAA=", "AA AA", "AAAAB===", "AB=="})  // "AB==" has stray trailing bits
        EXPECT_EQ(open(QString::fromLatin1(bad)).error(), R::badBase64) << bad;
    // Forty bytes is one less than the version, nonce, tag and a single byte of ciphertext need.
    // The first byte is 1, a valid version, so only the length can be at fault.
    EXPECT_EQ(open(QString::fromLatin1(QByteArray(40, '\x01').toBase64())).error(), R::tooShort);
    // At 41 bytes the length check passes and the version decides. With 2 the envelope is refused
    // before decryption; with 1 it gets as far as the tag, which the zero bytes don't satisfy.
    QByteArray v2(41, '\0');
    v2[0] = 2;
    EXPECT_EQ(open(QString::fromLatin1(v2.toBase64())).error(), R::badVersion);
    v2[0] = 1;
    EXPECT_EQ(open(QString::fromLatin1(v2.toBase64())).error(), R::tagMismatch);

    // The codes stand in the enum's numeric order, since the loop casts the index to a rejection.
    // A value inserted in the middle has to be inserted here too.
    const char *codes[] = {"BAD_BASE64", "TOO_SHORT", "BAD_VERSION", "TAG_MISMATCH", "NOT_AN_OBJECT", "ID_MISMATCH", "TOO_LARGE"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(SyncRecordRejections::rawValue(R(i)), QLatin1String(codes[i]));
        EXPECT_EQ(SyncRecordRejections::fromRawValue(QLatin1String(codes[i])), R(i));
    }
    EXPECT_EQ(SyncRecordRejections::fromRawValue(QStringLiteral("tag_mismatch")), std::nullopt);
}

TEST(SyncRecordIds, UUIDFormEntityIdsAndConflictCopies) {
    EXPECT_TRUE(SyncRecordIds::isUUIDForm(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301")));
    EXPECT_TRUE(SyncRecordIds::isUUIDForm(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301")));
    // In turn: a digit short, a digit over, braces, a missing hyphen, an extra hyphen, a letter
    // past f, and empty text.
    for (const char *bad : {"3f2504e0-4f89-11d3-9a0c-0305e82c330", "3f2504e0-4f89-11d3-9a0c-0305e82c33011",
                            "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", "3f2504e04f89-11d3-9a0c-0305e82c3301",
                            "3f2504e0-4f89-11d3-9a0c-0305-e82c3301", "3f2504e0-4f89-11d3-9a0c-0305e82c330g", ""})
        EXPECT_FALSE(SyncRecordIds::isUUIDForm(QString::fromLatin1(bad))) << bad;

    // An id already in UUID form is kept and only lower-cased, so both spellings name one record.
    // Any other id is hashed together with its type, which is why "abc" gives different ids for a
    // thread and an agent.
    EXPECT_EQ(SyncRecordIds::forEntity(QStringLiteral("thread"), QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301")),
              QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
    const QString derived = SyncRecordIds::forEntity(QStringLiteral("thread"), QStringLiteral("abc"));
    EXPECT_EQ(derived, QStringLiteral("b9af1ae4-377b-5ddb-b516-a6abb2349803"));  // uuid.uuid5 of "entity|thread|abc"
    // Character 14 is the version digit. Character 19 holds the variant, whose top two bits are
    // 10, which leaves 8, 9, a or b.
    EXPECT_EQ(derived[14], QLatin1Char('5'));
    EXPECT_TRUE(QStringLiteral("89ab").contains(derived[19]));
    EXPECT_NE(derived, SyncRecordIds::forEntity(QStringLiteral("agent"), QStringLiteral("abc")));

    // Two stamps that differ only in the counter. The copy's id depends on nothing but the record
    // id and the stamp, so repeating the work gives the same copy, while another stamp gives a
    // separate one.
    const Hlc a{42, 1, QStringLiteral("linux-1")}, b{42, 2, QStringLiteral("linux-1")};
    EXPECT_EQ(SyncRecordIds::conflictCopy(derived, a), SyncRecordIds::conflictCopy(derived, a));
    EXPECT_NE(SyncRecordIds::conflictCopy(derived, a), SyncRecordIds::conflictCopy(derived, b));
    EXPECT_EQ(SyncRecordIds::conflictCopy(derived, a),
              SyncRecordIds::uuid5(QStringLiteral("conflict|") + derived + QStringLiteral("|") + a.encode(),
                                   QLatin1String(SyncCrypto::namespaceUUID)));
}

// uuid5 against Python's uuid.uuid5 for 1,000 names (non-ASCII ones among them).
TEST(SyncRecordIds, Uuid5MatchesPython) {
    QStringList names;
    QByteArray input;
    for (int i = 0; i < 1000; ++i) {
        names.push_back(QStringLiteral("entity|message|%1-\u00e9\u6f22-%2").arg(i).arg(QString::fromLatin1(SyncCrypto::randomBytes(4).toHex())));
        // Names travel as hex, one to a line, so the encoding of Python's standard input can't
        // alter the non-ASCII ones.
        input += names.back().toUtf8().toHex() + '\n';
    }
    const QByteArray script = "import sys, uuid\nns = uuid.UUID('7A5AE0E7-F7F7-4A92-88DB-09A0A8FC4BA7')\n"
                              "for line in sys.stdin:\n  print(uuid.uuid5(ns, bytes.fromhex(line.strip()).decode()))\n";
    const QList<QByteArray> lines = runOracle({QStringLiteral("-c"), QString::fromLatin1(script)}, input).split('\n');
    // At least, not exactly, because the newline after the last result can leave an empty element
    // at the end.
    ASSERT_GE(lines.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(SyncRecordIds::uuid5(names[i], QStringLiteral("7A5AE0E7-F7F7-4A92-88DB-09A0A8FC4BA7")), QString::fromLatin1(lines[i]));
}
