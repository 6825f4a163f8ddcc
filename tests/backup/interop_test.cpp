/*
 * Checks in both directions that this implementation and a Python one read the same backup format.
 * Files written by Python are listed in a manifest with their passphrase and version, and are
 * opened here through BackupArchive. In the other direction one large document is sealed here in
 * the version 2 and version 3 forms, and a Python process opens each file and returns the document
 * on standard output. Wrong passphrases are tried both ways and must give the same named error.
 */
#include "backuptestsupport.h"

#include "backup/backuparchive.h"
#include "backup/backupcrypto.h"
#include "backup/chunkedstreams.h"
#include "text/json.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::backup;
using namespace pellix::backup::test;

namespace {

const QString pythonDir = QStringLiteral(PELLIX_BACKUP_PYTHON_FIXTURES);

// Outcome of one Python run: the tests expect exit code 0 with the document on success, and 2 with
// the error name for a wrong passphrase.
struct PythonOpen {
    int exitCode = -1;
    QByteArray document;
    QByteArray error;
};

// Waits up to two minutes for the process. Standard output is kept untouched for a byte
// comparison, while the error text is trimmed so that a line ending does not spoil the exact
// match.
PythonOpen pythonOpen(const QString &path, const QString &secret) {
    QProcess python;
    python.start(QStringLiteral(PELLIX_BACKUP_PYTHON), {QStringLiteral(PELLIX_BACKUP_ENVELOPES), QStringLiteral("open"), path, secret});
    EXPECT_TRUE(python.waitForFinished(120000));
    return {python.exitCode(), python.readAllStandardOutput(), python.readAllStandardError().trimmed()};
}

QByteArray largeDocument() {
    pellix::text::Json rows = pellix::text::Json::array();
    for (int i = 0; i < 3000; ++i) rows.push_back({{"id", QStringLiteral("M-%1").arg(i).toStdString()}, {"content", "caf\xC3\xA9 / \xE2\x9C\x93"}});
    return QByteArray::fromStdString(pellix::text::writeCompactJson(pellix::text::Json{{"messages", rows}, {"schemaVersion", 8}},
                                                                    {.escapeSlashes = false}));
}

}  // namespace

// Files of the second transcription open here, with the passphrase as typed and (for the
// Argon2 forms) in its other normalisation form.
TEST(BackupInteropTest, PythonWrittenFilesOpen) {
    const auto manifest = pellix::text::readJson(readFile(QDir(pythonDir).filePath("manifest.json")).toStdString());
    ASSERT_TRUE(manifest && manifest->is_object()) << pythonDir.toStdString();
    const QByteArray document = readFile(QDir(pythonDir).filePath("python-document.json"));
    ASSERT_FALSE(document.isEmpty());
    // The exact count keeps a shortened manifest from passing with fewer files tried.
    ASSERT_EQ(manifest->size(), 4u);
    for (const auto &[name, entry] : manifest->items()) {
        SCOPED_TRACE(name);
        const QString path = QDir(pythonDir).filePath(QString::fromStdString(name));
        const QString secret = QString::fromStdString(entry["passphrase"].get<std::string>());
        const int version = entry["version"].get<int>();
        // Entries with "empty" in their name hold a document of no bytes, which must still open as
        // encrypted and with its version.
        const QByteArray expected = name.find("empty") != std::string::npos ? QByteArray() : document;
        const BackupArchive archive = BackupArchive::open(path, secret);
        EXPECT_TRUE(archive.isEncrypted());
        EXPECT_EQ(archive.envelopeVersion(), version);
        EXPECT_EQ(drain(*archive.makeSource(), 1000), expected);

        const QString composed = secret.normalized(QString::NormalizationForm_C);
        const QString other = composed == secret ? secret.normalized(QString::NormalizationForm_D) : composed;
        // A pure ASCII passphrase is the same in both forms and would stop the test here, so each
        // manifest entry needs an accented or similar character.
        ASSERT_NE(other, secret);
        // Version 1 takes the passphrase exactly as typed, so the other form must be refused; the
        // later versions must accept both.
        if (version == 1) {
            EXPECT_BACKUP_ERROR(BackupArchive::open(path, other), BackupError::wrongPassphraseOrCorrupted());
        } else {
            EXPECT_EQ(drain(*BackupArchive::open(path, other).makeSource()), expected);
        }
        EXPECT_BACKUP_ERROR(BackupArchive::open(path, QStringLiteral("not it")), BackupError::wrongPassphraseOrCorrupted());
    }
}

// Files this build writes open in the second transcription.
TEST(BackupInteropTest, FilesWrittenHereOpenInPython) {
    QTemporaryDir dir;
    const QByteArray doc = largeDocument();
    const QString secret = QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln, 2026");
    const QByteArray salt = BackupCrypto::randomBytes(16);
    const Argon2Cost cost{256, 2, 2};
    // One key serves both files, so each must be written with this same salt and cost, or the
    // reader would derive a different key.
    const SymmetricKey key = BackupCrypto::deriveKey(secret, salt, cost, 32, plentyOfMemory());

    const QString v2 = dir.filePath("cpp-v2.pelbackup");
    {
        FileByteSink sink(v2);
        sink.write(BackupCrypto::sealWholeFile(doc, key, cost, salt));
        sink.finish();
    }
    const QString v3 = dir.filePath("cpp-v3.pelbackup");
    {
        auto file = std::make_shared<FileByteSink>(v3);
        const QByteArray header = BackupCrypto::streamHeader(cost, salt, 4096);
        file->write(header + "\n");
        ChunkedEncryptingSink sink(file, key, BackupCrypto::streamAAD(header), 4096);
        // Pieces of 1000 bytes do not line up with the 4096-byte chunks: the first chunk ends 96
        // bytes into the fifth piece, so the sink has to carry the rest over.
        for (qsizetype at = 0; at < doc.size(); at += 1000) sink.write(doc.mid(at, 1000));
        sink.finish();
    }
    for (const QString &path : {v2, v3}) {
        SCOPED_TRACE(path.toStdString());
        const PythonOpen opened = pythonOpen(path, secret);
        EXPECT_EQ(opened.exitCode, 0) << opened.error.toStdString();
        EXPECT_EQ(opened.document, doc);
        // Spelling the umlauts out in ASCII gives a different passphrase, which normalisation must
        // not bring together with the right one.
        const PythonOpen wrong = pythonOpen(path, QStringLiteral("Gruesse aus Koeln, 2026"));
        EXPECT_EQ(wrong.exitCode, 2);
        EXPECT_EQ(wrong.error, QByteArray("wrongPassphraseOrCorrupted"));
    }
}
