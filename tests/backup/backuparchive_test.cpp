/*
 * Builds small backup files in memory, damages them in chosen places, and checks what opening them
 * gives: the document, or one exact error. Version 2 is a single JSON object that holds the whole
 * ciphertext as base64; version 3 is a JSON header line followed by encrypted chunks. Opening goes
 * from a sniff of the first bytes through the envelope checks and key derivation to decryption,
 * and many cases pin which of these steps speaks first. The last tests call the key derivation,
 * the envelope reader and the base64 decoder directly.
 */
#include "backuptestsupport.h"

#include "backup/backuparchive.h"
#include "backup/backupcrypto.h"
#include "backup/chunkedstreams.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace pellix::backup;
using namespace pellix::backup::test;

namespace {

const QString passphrase = QStringLiteral("correct horse battery staple");
const QByteArray plainDocument = R"({"schemaVersion":8,"threads":[{"id":"A","title":"caf\u00e9 / x"}],"exportedAt":"2026-01-01T00:00:00Z"})";
// A fixed salt makes the keys repeatable and lets a test find its base64 in a header.
const QByteArray fixedSalt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

// Derives the key, then seals the document in one piece. The settings stay readable in the JSON
// around it, which lets the failure tests edit them as text.
QByteArray v2File(const QByteArray &doc = plainDocument, const QString &secret = passphrase, Argon2Cost cost = quickCost) {
    const SymmetricKey key = BackupCrypto::deriveKey(secret, fixedSalt, cost, 32, plentyOfMemory());
    return BackupCrypto::sealWholeFile(doc, key, cost, fixedSalt);
}

// The default chunk of 32 bytes splits the 102-byte document into 32, 32, 32 and 6, so reading it
// back crosses chunk boundaries and ends on a short one.
QByteArray v3File(const QByteArray &doc = plainDocument, qint64 chunk = 32, const QString &secret = passphrase,
                  Argon2Cost cost = quickCost) {
    const QByteArray header = BackupCrypto::streamHeader(cost, fixedSalt, chunk);
    const SymmetricKey key = BackupCrypto::deriveKey(secret, fixedSalt, cost, 32, plentyOfMemory());
    auto out = std::make_shared<DataByteSink>();
    out->write(header + "\n");
    // The AAD is made from the header without its newline, the same text that a reader finds
    // before the first line break.
    ChunkedEncryptingSink sink(out, key, BackupCrypto::streamAAD(header), chunk);
    sink.write(doc);
    // Only finish() tells the sink that no more is coming, so the data is taken after it.
    sink.finish();
    return out->data();
}

QByteArray replaced(QByteArray file, const QByteArray &from, const QByteArray &to) {
    // Without this check a pattern that no longer occurs would leave the file intact, and the row
    // would test nothing.
    EXPECT_TRUE(file.contains(from)) << from.toStdString();
    return file.replace(from, to);
}

class BackupArchiveTest : public ::testing::Test {
protected:
    QString put(const QByteArray &bytes) {
        // A new name each time, so files put earlier in a test stay as they were.
        const QString path = m_dir.filePath(QStringLiteral("file-%1.pelbackup").arg(++m_serial));
        writeFile(path, bytes);
        return path;
    }
    QByteArray opened(const QString &path, const std::optional<QString> &secret = passphrase) {
        const BackupArchive archive = BackupArchive::open(path, secret, plentyOfMemory());
        return drain(*archive.makeSource(), 7);
    }
    std::optional<BackupError> openError(const QByteArray &bytes, const std::optional<QString> &secret = passphrase) {
        const QString path = put(bytes);
        // An empty result means that opening threw nothing.
        return errorOf([&] { BackupArchive::open(path, secret, plentyOfMemory()); });
    }

    QTemporaryDir m_dir;
    int m_serial = 0;
};

}  // namespace

TEST_F(BackupArchiveTest, EveryFormOpensToItsDocument) {
    struct Row {
        const char *name;
        QByteArray file;
        int version;
        bool encrypted;
    };
    // The second row carries a version of 2 and still reports 0, because it says that it is not
    // encrypted. The last row makes the chunk as long as the document, the edge between one chunk
    // and two.
    const Row rows[] = {
        {"plain", plainDocument, 0, false},
        {"plain saying not encrypted", R"({"encrypted":false,"version":2,"threads":[]})", 0, false},
        {"whole file", v2File(), 2, true},
        {"chunked", v3File(), 3, true},
        {"chunked, empty document", v3File({}), 3, true},
        {"chunked, one frame exactly", v3File(plainDocument, plainDocument.size()), 3, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = put(row.file);
        EXPECT_EQ(BackupArchive::isEncrypted(path), row.encrypted);
        const BackupArchive archive = BackupArchive::open(path, passphrase, plentyOfMemory());
        EXPECT_EQ(archive.isEncrypted(), row.encrypted);
        EXPECT_EQ(archive.envelopeVersion(), row.version);
        // The expected document hangs on the row's name: one that contains "empty" expects no
        // bytes, so renaming a row can change its meaning. A plain file is its own document.
        const QByteArray expected = QByteArray(row.name).contains("empty") ? QByteArray() :
                                    row.version == 0 ? row.file : plainDocument;
        // Every pass reads the document afresh.
        EXPECT_EQ(drain(*archive.makeSource(), 5), expected);
        EXPECT_EQ(drain(*archive.makeSource()), expected);
    }
    // A plain file needs no passphrase; an encrypted one is not read without one.
    EXPECT_EQ(opened(put(plainDocument), std::nullopt), plainDocument);
}

TEST_F(BackupArchiveTest, FailuresOfOpening) {
    const QByteArray v2 = v2File();
    const QByteArray v3 = v3File();
    // The header line without its newline; the cut and the long header below are measured from its
    // size.
    const QByteArray header3 = v3.first(v3.indexOf('\n'));
    // Version 3 reports a 15-byte salt as settings out of range, while version 2 calls it a
    // damaged header and keeps the range message for the key derivation settings. The same edit
    // therefore expects a different error in each version.
    const auto outOfRange = BackupError::unsupportedEnvelope(QStringLiteral("encryption settings out of range"));
    const auto kdfOutOfRange = BackupError::unsupportedEnvelope(QStringLiteral("key derivation settings out of range"));
    const auto damaged = BackupError::malformed(QStringLiteral("the encryption header is damaged"));
    // A nonce of 12 bytes is 16 base64 characters without padding; the 9 skips the key, the colon
    // and the opening quote.
    const QByteArray nonceB64 = v2.mid(v2.indexOf("\"nonce\":\"") + 9, 16);
    const QByteArray ciphertextAt = "\"ciphertext\":\"";
    QByteArray changedCiphertext = v2;
    {
        // Swaps the sixth character for another base64 letter: the text still decodes, so the
        // failure comes from authentication and not from parsing.
        const qsizetype at = v2.indexOf(ciphertextAt) + ciphertextAt.size() + 5;
        changedCiphertext[at] = changedCiphertext[at] == 'A' ? 'B' : 'A';
    }
    QByteArray longHeader = header3;
    // Goes in right after the opening brace, so the line stays valid JSON and only its length is
    // at fault.
    longHeader.insert(1, "\"pad\":\"" + QByteArray(4096, 'x') + "\",");

    struct Row {
        const char *name;
        QByteArray file;
        std::optional<QString> secret;
        BackupError error;
    };
    // A missing passphrase is reported before an unknown version, and settings are checked before
    // decrypting. An 11-byte nonce still encodes to 16 characters, so only its decoded length
    // gives it away. The short ciphertext replaces everything up to the end of the file, which
    // works because it is the last member. Changing m to 65, or the salt to another of 16 bytes,
    // passes the checks but derives another key, which cannot be told from a wrong passphrase. The
    // cut version 3 file keeps the newline and 20 bytes of what follows.
    const Row rows[] = {
        {"empty file", {}, passphrase, BackupError::notABackup()},
        {"plain text", "hello, this is text", passphrase, BackupError::notABackup()},
        {"a JSON array", "[1,2,3]", passphrase, BackupError::notABackup()},
        {"v2 without a passphrase", v2, std::nullopt, BackupError::passphraseRequired()},
        {"v2 with an empty passphrase", v2, QString(), BackupError::passphraseRequired()},
        {"v2 at version 4, no passphrase", replaced(v2, "\"version\":2", "\"version\":4"), std::nullopt,
         BackupError::passphraseRequired()},
        {"v2 at version 4", replaced(v2, "\"version\":2", "\"version\":4"), passphrase, BackupError::unsupportedVersion(4)},
        {"encrypted without a version", replaced(v2, "\"version\":2,", ""), passphrase, BackupError::unsupportedVersion(0)},
        {"v3 without its header line", replaced(v3, "}\n", "}"), passphrase, BackupError::notABackup()},
        {"kdf scrypt", replaced(v2, "\"argon2id\"", "\"scrypt\""), passphrase,
         BackupError::unsupportedEnvelope(QStringLiteral("key derivation scrypt"))},
        {"kdf absent", replaced(v2, "\"kdf\":\"argon2id\",", ""), passphrase,
         BackupError::unsupportedEnvelope(QStringLiteral("key derivation "))},
        {"another cipher", replaced(v2, "\"aes-256-gcm\"", "\"chacha20\""), passphrase,
         BackupError::unsupportedEnvelope(QStringLiteral("cipher chacha20"))},
        {"v2 with m 8", replaced(v2, "\"m\":64", "\"m\":8"), passphrase, kdfOutOfRange},
        {"v2 with p 9", replaced(v2, "\"p\":1", "\"p\":9"), passphrase, kdfOutOfRange},
        {"v2 with a nonce of 11 bytes", replaced(v2, nonceB64, QByteArray(11, 'n').toBase64()), passphrase, damaged},
        {"v2 with a salt of 15 bytes", replaced(v2, fixedSalt.toBase64(), fixedSalt.first(15).toBase64()), passphrase, damaged},
        {"v2 with white space in base64", replaced(v2, nonceB64, nonceB64.first(8) + " " + nonceB64.sliced(9)), passphrase,
         damaged},
        {"v2 with a short ciphertext", replaced(v2, v2.mid(v2.indexOf(ciphertextAt) + ciphertextAt.size()),
                                                 QByteArray(15, 'c').toBase64() + "\"}"),
         passphrase, damaged},
        {"v2 with a changed ciphertext", changedCiphertext, passphrase, BackupError::wrongPassphraseOrCorrupted()},
        {"v2 with another valid m", replaced(v2, "\"m\":64", "\"m\":65"), passphrase, BackupError::wrongPassphraseOrCorrupted()},
        {"v2 with another valid salt", replaced(v2, fixedSalt.toBase64(), QByteArray(16, 's').toBase64()), passphrase,
         BackupError::wrongPassphraseOrCorrupted()},
        {"v2 with a wrong passphrase", v2, QStringLiteral("wrong"), BackupError::wrongPassphraseOrCorrupted()},
        {"v2 with an array member", replaced(v2, "\"cipher\":", "\"list\":[1],\"cipher\":"), passphrase,
         BackupError::malformed(QStringLiteral("unexpected array in the encryption header"))},
        {"v3 with chunk 16777217", replaced(v3, "\"chunk\":32", "\"chunk\":16777217"), passphrase, outOfRange},
        {"v3 with chunk 0", replaced(v3, "\"chunk\":32", "\"chunk\":0"), passphrase, outOfRange},
        {"v3 with t 11", replaced(v3, "\"t\":1", "\"t\":11"), passphrase, outOfRange},
        {"v3 with a salt of 15 bytes", replaced(v3, fixedSalt.toBase64(), fixedSalt.first(15).toBase64()), passphrase,
         outOfRange},
        {"v3 with a salt that is no string", replaced(v3, "\"" + fixedSalt.toBase64() + "\"", "16"), passphrase, outOfRange},
        {"v3 without kdf", replaced(v3, "\"kdf\":\"argon2id\",", ""), passphrase,
         BackupError::unsupportedEnvelope(QStringLiteral("? / aes-256-gcm"))},
        {"v3 with another kdf and no cipher", replaced(replaced(v3, "\"argon2id\"", "\"scrypt\""), "\"cipher\":\"aes-256-gcm\",", ""),
         passphrase, BackupError::unsupportedEnvelope(QStringLiteral("scrypt / ?"))},
        {"v3 header line of 4096 bytes or more", longHeader + v3.sliced(header3.size()), passphrase, BackupError::notABackup()},
        {"v3 with a wrong passphrase", v3, QStringLiteral("wrong"), BackupError::wrongPassphraseOrCorrupted()},
        {"v3 cut inside its first frame", v3.first(header3.size() + 1 + 20), passphrase, BackupError::truncated()},
        {"v3 with a changed header", replaced(v3, "\"m\":64", "\"m\":65"), passphrase, BackupError::wrongPassphraseOrCorrupted()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto error = openError(row.file, row.secret);
        EXPECT_EQ(error, std::optional<BackupError>(row.error)) << describe(error);
    }
}

TEST_F(BackupArchiveTest, AnEnvelopeThatSaysOtherwiseWhenReadInFullIsNoBackup) {
    // The first 8192 bytes say encrypted; a later member with the same key says otherwise.
    QByteArray file = v2File();
    // The closing brace goes so that members can follow. 9000 bytes of padding put the second
    // "encrypted" beyond the sniff's reach, where only the full read meets it and lets it replace
    // the first.
    file.chop(1);
    file += ",\"pad\":\"" + QByteArray(9000, 'p') + "\",\"encrypted\":false}";
    EXPECT_EQ(openError(file), std::optional<BackupError>(BackupError::notABackup()));
}

TEST_F(BackupArchiveTest, MissingFileAndSniffOfTheFirstBytes) {
    EXPECT_BACKUP_ERROR(BackupArchive::sniff(m_dir.filePath("missing")),
                        BackupError::malformed(QStringLiteral("the file could not be opened")));
    // Linux lets a directory be opened for reading but fails the read itself, which is how the
    // second message is reached.
    EXPECT_BACKUP_ERROR(BackupArchive::sniff(m_dir.path()),
                        BackupError::malformed(QStringLiteral("the file could not be read")));
    const QByteArray v3 = v3File();
    const auto sniffed = BackupArchive::sniff(put(v3));
    EXPECT_TRUE(sniffed.encrypted);
    EXPECT_EQ(sniffed.version, 3);
    EXPECT_EQ(sniffed.v3Header, v3.first(v3.indexOf('\n')));
    // The header ends before the newline and the chunks start after it, so the offset is the
    // header's size plus one.
    EXPECT_EQ(sniffed.v3Offset, v3.indexOf('\n') + 1);
    // A document cut by the 8192 bytes still gives what was found before the first array.
    const QByteArray big = "{\"version\":7,\"encrypted\":true,\"threads\":[\"" + QByteArray(20000, 'x') + "\"]}";
    // The text is over 20000 bytes, so the sniff sees JSON that breaks off inside a string and
    // must still keep the members it has read.
    const auto bigSniff = BackupArchive::sniff(put(big));
    EXPECT_TRUE(bigSniff.encrypted);
    EXPECT_EQ(bigSniff.version, 7);
    EXPECT_FALSE(bigSniff.v3Header);
    const auto afterArray = BackupArchive::sniffPrefix(R"({"threads":[],"encrypted":true,"version":2})");
    EXPECT_FALSE(afterArray.encrypted) << "members after the first array are not looked at";
    const auto notDecimal = BackupArchive::sniffPrefix(R"({"encrypted":true,"version":"2"})");
    // A version given as a string counts as 0; in the same way the string "true" below does not
    // count as true.
    EXPECT_EQ(notDecimal.version, 0);
    EXPECT_FALSE(BackupArchive::sniffPrefix(R"({"encrypted":"true","version":2})").encrypted);
}

// A composed and a decomposed accent are one passphrase for versions 2 and 3 (form KC).
TEST_F(BackupArchiveTest, ComposedAndDecomposedAccentsOpenTheSameFile) {
    const QString composed = QStringLiteral("pr\u00e9f\u00e9rence secr\u00e8te");
    // Form D splits each accented letter into a base letter and a combining accent, so the strings
    // differ in length though they look alike. One file is written with each form and opened with
    // both, so both directions are tried.
    const QString decomposed = composed.normalized(QString::NormalizationForm_D);
    ASSERT_NE(composed, decomposed);
    for (const QByteArray &file : {v2File(plainDocument, composed), v3File(plainDocument, 32, decomposed)}) {
        const QString path = put(file);
        EXPECT_EQ(opened(path, composed), plainDocument);
        EXPECT_EQ(opened(path, decomposed), plainDocument);
    }
}

// A 600 MiB whole-file envelope is refused on its size, after the sniff's 8192 bytes only.
TEST_F(BackupArchiveTest, AnOversizedEnvelopeIsRefusedAfterOneRead) {
    const QString path = m_dir.filePath("huge.pelbackup");
    // The first 200 bytes are enough for the sniff to see an encrypted envelope; truncate then
    // stretches the file to 629,145,600 bytes without writing them.
    writeFile(path, v2File().first(200));
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 600ll << 20), 0);  // sparse
    // rchar counts the bytes this process has got from read calls, cached or not. A result of -1
    // stands for a missing line and fails the assertion that follows.
    const auto readBytes = [] {
        const QByteArray io = readFile(QStringLiteral("/proc/self/io"));
        for (const QByteArray &line : io.split('\n'))
            if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
        return -1ll;
    };
    const qint64 before = readBytes();
    ASSERT_GE(before, 0);
    EXPECT_BACKUP_ERROR(BackupArchive::open(path, passphrase, plentyOfMemory()), BackupError::tooLarge());
    // The first look at /proc/self/io is counted only after it has reported, so it falls into this
    // difference; the extra 16384 in the upper bound leave room for it.
    const qint64 read = readBytes() - before;
    EXPECT_GE(read, 8192);
    EXPECT_LT(read, 8192 + 16384) << "only the sniff's bytes (and /proc/self/io itself) were read";
}

// Linux does not fail a large allocation, it ends the process: the memory Argon2 will take,
// plus a quarter, is compared with the reading first.
TEST(BackupCryptoTest, KeyDerivationNeedsTheMemoryItWillTake) {
    const Argon2Cost cost{64, 1, 1};  // 65,536 bytes, plus a quarter: 81,920
    // One byte under the need is refused and the exact need is enough, so the bound itself is
    // allowed.
    for (const auto &[available, ok] : {std::pair<quint64, bool>{81919, false}, {81920, true}, {1 << 30, true}}) {
        KeyDerivationEnvironment environment;
        environment.availableMemory = [available = available] { return std::optional<quint64>(available); };
        const auto error = errorOf([&] { BackupCrypto::deriveKey(passphrase, fixedSalt, cost, 32, environment); });
        if (ok) EXPECT_EQ(error, std::nullopt) << available;
        else EXPECT_EQ(error, std::optional<BackupError>(BackupError::keyDerivationUnavailable())) << available;
    }
    // No reading: Argon2 runs.
    KeyDerivationEnvironment unknown;
    // An empty optional means that the available memory is unknown, which must not be taken as
    // none.
    unknown.availableMemory = [] { return std::optional<quint64>(); };
    EXPECT_EQ(errorOf([&] { BackupCrypto::deriveKey(passphrase, fixedSalt, cost, 32, unknown); }), std::nullopt);
    // Through opening, too.
    QTemporaryDir dir;
    const QString path = dir.filePath("v2");
    writeFile(path, v2File());
    KeyDerivationEnvironment scarce;
    // 4096 bytes are less than the files' cost takes. The error must come out of open as it is,
    // not as a wrong passphrase.
    scarce.availableMemory = [] { return std::optional<quint64>(4096); };
    EXPECT_BACKUP_ERROR(BackupArchive::open(path, passphrase, scarce), BackupError::keyDerivationUnavailable());
}

TEST(BackupCryptoTest, KeyDerivationRulesAndArgonFailures) {
    const auto env = plentyOfMemory();
    // Argon2 itself would accept 31, as its floor is 8 KiB for one lane; the refusal comes from
    // the backup's own narrower range, so the message carries no Argon2 code.
    EXPECT_BACKUP_ERROR(BackupCrypto::deriveKey(passphrase, fixedSalt, Argon2Cost{31, 1, 1}, 32, env),
                        BackupError::unsupportedEnvelope(QStringLiteral("key derivation settings out of range")));
    EXPECT_BACKUP_ERROR(BackupCrypto::deriveKey(QString(), fixedSalt, quickCost, 32, env), BackupError::passphraseRequired());
    // A salt shorter than Argon2's 8 bytes: its own code, ARGON2_SALT_TOO_SHORT.
    EXPECT_BACKUP_ERROR(BackupCrypto::deriveKey(passphrase, "short", quickCost, 32, env),
                        BackupError::unsupportedEnvelope(QStringLiteral("key derivation failed (-6)")));
    const SymmetricKey a = BackupCrypto::deriveKey(passphrase, fixedSalt, quickCost, 32, env);
    const SymmetricKey b = BackupCrypto::deriveKey(passphrase, fixedSalt, quickCost, 32, env);
    // Passphrase and salt are the same; only the cost differs, and that alone must give another
    // key.
    const SymmetricKey c = BackupCrypto::deriveKey(passphrase, fixedSalt, Argon2Cost{64, 2, 1}, 32, env);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == SymmetricKey());
}

// The password and output buffers are wiped as soon as the key exists.
TEST(BackupCryptoTest, KeyDerivationWipesItsBuffers) {
    KeyDerivationEnvironment environment = plentyOfMemory();
    std::vector<uint8_t> password, output;
    int calls = 0;
    // The spans do not own their memory, so the callback copies the contents while the buffers
    // still exist.
    environment.inspectWipedBuffers = [&](std::span<const uint8_t> p, std::span<const uint8_t> o) {
        ++calls;
        password.assign(p.begin(), p.end());
        output.assign(o.begin(), o.end());
    };
    const SymmetricKey key = BackupCrypto::deriveKey(passphrase, fixedSalt, quickCost, 32, environment);
    EXPECT_EQ(calls, 1);
    // all_of is true for an empty range, so the sizes have to show first that real buffers were
    // handed over; the passphrase takes 28 bytes.
    EXPECT_EQ(password.size(), std::size_t(passphrase.toUtf8().size()));
    EXPECT_EQ(output.size(), 32u);
    EXPECT_TRUE(std::all_of(password.begin(), password.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(key == SymmetricKey());
    // A failing run wipes too.
    calls = 0;
    EXPECT_BACKUP_ERROR(BackupCrypto::deriveKey(passphrase, "short", quickCost, 32, environment),
                        BackupError::unsupportedEnvelope(QStringLiteral("key derivation failed (-6)")));
    // The vector still holds zeros from the first run, so this count is what proves that the
    // failing run reported as well.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(std::all_of(password.begin(), password.end(), [](uint8_t b) { return b == 0; }));
}

// The ciphertext is decoded while it is read: its JSON string escapes, then strict base64.
TEST(BackupCryptoTest, CiphertextDecodedAsItIsRead) {
    struct Row {
        const char *raw;
        std::optional<QByteArray> bytes;
    };
    const Row rows[] = {
        {R"("")", QByteArray()},          {R"("YQ==")", QByteArray("a")},   {R"("YWJj")", QByteArray("abc")},
        {R"("\u0059Q==")", QByteArray("a")}, {R"("Y\/8=")", QByteArray::fromHex("63ff")},
        {R"("YQ")", std::nullopt},        {R"("Y Q==")", std::nullopt},     {R"("YQ==\n")", std::nullopt},
        {R"("YQ==YQ==")", std::nullopt},  {R"("Y===")", std::nullopt},      {R"("\u00e9AAA")", std::nullopt},
        {R"("\x")", std::nullopt},        {"12", std::nullopt},             {"null", std::nullopt},
    };
    for (const Row &row : rows) {
        const QByteArray text = QByteArray(R"({"ciphertext":)") + row.raw + "}";
        // One byte per read as well: the decoder's state crosses every boundary.
        for (const qint64 step : {qint64(1), qint64(1000)}) {
            const auto fields = BackupCrypto::readEnvelopeFields(std::make_shared<TrickleSource>(text, step), 1 << 20);
            EXPECT_EQ(fields.ciphertext, row.bytes) << row.raw;
        }
    }
    // A later member replaces an earlier one, and the limit applies to the whole text.
    const auto twice = BackupCrypto::readEnvelopeFields(
        std::make_shared<DataByteSource>(QByteArray(R"({"ciphertext":"YQ==","ciphertext":"YWI="})")), 100);
    EXPECT_EQ(twice.ciphertext, QByteArray("ab"));
    // The text is 25 bytes and its decoded content only 6, so the limit of 9 is broken by what is
    // read, not by what is decoded.
    EXPECT_BACKUP_ERROR(BackupCrypto::readEnvelopeFields(
                            std::make_shared<DataByteSource>(QByteArray(R"({"ciphertext":"YWJjZGVm"})")), 9),
                        BackupError::tooLarge());
}

TEST(BackupCryptoTest, StrictBase64) {
    struct Row {
        const char *text;
        std::optional<QByteArray> bytes;
    };
    // The length must be a multiple of four with the padding in place: YQ and YQ= are refused, and
    // so is a letter after padding. The URL alphabet with - and _ is not accepted, while + and /
    // are: +/+/ stands for 62, 63, 62, 63, which packs into fb ff bf.
    const Row rows[] = {
        {"", QByteArray()},          {"YQ==", QByteArray("a")}, {"YWI=", QByteArray("ab")}, {"YWJj", QByteArray("abc")},
        {"YQ", std::nullopt},        {"YQ=", std::nullopt},     {"Y Q==", std::nullopt},    {"YQ==\n", std::nullopt},
        {"YQ=a", std::nullopt},      {"Y-_=", std::nullopt},    {"====", std::nullopt},     {"+/+/", QByteArray::fromHex("fbffbf")},
    };
    for (const Row &row : rows) EXPECT_EQ(BackupCrypto::decodeBase64(row.text), row.bytes) << row.text;
}

TEST(BackupCryptoTest, EnvelopeFieldsAsRead) {
    // Numbers are read more loosely than JSON allows: +64 is taken as 64. The 20-digit number does
    // not fit and gives 0, while a negative chunk is kept as read, so this reader does no range
    // check on it. The array inside a nested object is passed over, though an array directly in
    // the envelope makes opening fail.
    const QByteArray text = R"({"encrypted":true,"version":" 2","m":+64,"t":"3","p":99999999999999999999,"kdf":"argon2id",)"
                            R"("cipher":5,"salt":"c2FsdA==","nonce":"\u0041\/B","ciphertext":"x","tag":null,"chunk":-4,)"
                            R"("version":2,"other":{"a":[1]}})";
    const auto fields = BackupCrypto::readEnvelopeFields(std::make_shared<DataByteSource>(text), 1 << 20);
    EXPECT_TRUE(fields.encrypted);
    EXPECT_EQ(fields.version, 2) << "a later member replaces an earlier one";
    EXPECT_EQ(fields.m, 64);
    EXPECT_EQ(fields.t, 0) << "a string is no integer";
    EXPECT_EQ(fields.p, 0) << "too large";
    EXPECT_EQ(fields.chunk, -4);
    EXPECT_EQ(fields.kdf, QStringLiteral("argon2id"));
    EXPECT_EQ(fields.cipher, QString());
    EXPECT_EQ(fields.saltB64, QByteArray("c2FsdA=="));
    EXPECT_EQ(fields.nonceB64, QByteArray("A/B"));
    EXPECT_EQ(fields.ciphertext, std::nullopt) << "x is no base64";
    EXPECT_EQ(fields.tagB64, QByteArray());
    const auto absent = BackupCrypto::readEnvelopeFields(std::make_shared<DataByteSource>(QByteArray("{}")), 100);
    // A missing ciphertext gives empty bytes and one that cannot be decoded an empty optional, so
    // a caller can tell the two apart.
    EXPECT_EQ(absent.ciphertext, QByteArray());
    // The number is ended by white space here instead of a comma or a brace.
    const auto versionWithTab = BackupCrypto::readEnvelopeFields(std::make_shared<DataByteSource>(QByteArray("{\"version\":7\t}")), 100);
    EXPECT_EQ(versionWithTab.version, 7);
}
