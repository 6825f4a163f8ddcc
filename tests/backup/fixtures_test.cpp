/*
 * Guards the stored backup files: one test opens them and compares what they give with a document
 * built in memory, the other can write them anew. Both tests share the document builder and the
 * passphrase, so a change to either no longer matches the files on disk until they are written
 * again. The writing test goes through the lower-level crypto and sinks, while the reading test
 * uses only BackupArchive.
 */
#include "backuptestsupport.h"

#include "backup/backuparchive.h"
#include "backup/backupcrypto.h"
#include "backup/chunkedstreams.h"
#include "backup/jsonobjectwriter.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace pellix::backup;
using namespace pellix::backup::test;

namespace {

const QString fixtures = QStringLiteral(PELLIX_BACKUP_FIXTURES_DIR);
// The passphrase of the stored files (also in tests/fixtures/backup/README.md).
const QString fixturePassphrase = QStringLiteral("fixture passphrase, caf\u00e9");

// The document of every stored file: a few rows, a non-ASCII text and a slash.
QByteArray fixtureDocument() {
    auto sink = std::make_shared<DataByteSink>();
    JSONObjectWriter writer(sink);
    writer.writeMember(QStringLiteral("schemaVersion"), 8);
    writer.writeMember(QStringLiteral("exportedAt"), "2026-12-28T09:00:00Z");
    writer.beginArray(QStringLiteral("threads"));
    // The values are fixed, T-0 to T-29 with createdAt one millisecond apart, because the result
    // is compared byte for byte with files written in another run.
    for (int i = 0; i < 30; ++i)
        writer.appendElement({{"id", QStringLiteral("T-%1").arg(i).toStdString()}, {"title", "Chat \xE2\x80\x94 a/b"}, {"createdAt", 1766912400000 + i}});
    writer.endArray();
    writer.endObject();
    return sink->data();
}

}  // namespace

// Files of this format version as an earlier build wrote them: every later build opens them.
TEST(BackupFixturesTest, StoredFilesOfEveryFormOpen) {
    const QByteArray document = fixtureDocument();
    struct Row {
        const char *file;
        int version;
    };
    // The plain file has no envelope and is expected to report version 0, even though a passphrase
    // is passed for it too.
    for (const Row &row : {Row{"plain.pelbackup", 0}, Row{"v2.pelbackup", 2}, Row{"v3.pelbackup", 3}}) {
        SCOPED_TRACE(row.file);
        const QString path = QDir(fixtures).filePath(QLatin1String(row.file));
        const BackupArchive archive = BackupArchive::open(path, fixturePassphrase);
        EXPECT_EQ(archive.envelopeVersion(), row.version);
        EXPECT_EQ(drain(*archive.makeSource()), document);
    }
}

// Writes the stored files again; run by hand with PELLIX_WRITE_BACKUP_FIXTURES set to a folder.
TEST(BackupFixturesTest, WriteStoredFiles) {
    const QByteArray out = qgetenv("PELLIX_WRITE_BACKUP_FIXTURES");
    // An unset variable and an empty one both read as empty, so an ordinary run stops here before
    // it touches a file.
    if (out.isEmpty()) GTEST_SKIP() << "set PELLIX_WRITE_BACKUP_FIXTURES to write the fixtures";
    const QDir dir(QString::fromLocal8Bit(out));
    const QByteArray document = fixtureDocument();
    {
        FileByteSink sink(dir.filePath("plain.pelbackup"));
        sink.write(document);
        sink.finish();
    }
    {
        // The salt is random, so each rewrite gives different bytes that open to the same
        // document.
        const QByteArray salt = BackupCrypto::randomBytes(16);
        const Argon2Cost cost = Argon2Cost::standard();
        FileByteSink sink(dir.filePath("v2.pelbackup"));
        sink.write(BackupCrypto::sealWholeFile(document, BackupCrypto::deriveKey(fixturePassphrase, salt, cost), cost, salt));
        sink.finish();
    }
    {
        const QByteArray salt = BackupCrypto::randomBytes(16);
        const Argon2Cost cost{1024, 2, 2};
        const QByteArray header = BackupCrypto::streamHeader(cost, salt, 256);
        auto file = std::make_shared<FileByteSink>(dir.filePath("v3.pelbackup"));
        file->write(header + "\n");
        // The chunk size here must match the 256 in the header. The associated data comes from the
        // header without the newline that ends it in the file.
        ChunkedEncryptingSink sink(file, BackupCrypto::deriveKey(fixturePassphrase, salt, cost), BackupCrypto::streamAAD(header), 256);
        sink.write(document);
        sink.finish();
    }
}
