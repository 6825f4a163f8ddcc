// The vault's ZIP writer read back by unzip: names, bytes, modes, an empty archive, and the
// ZIP64 end records once the entries pass 65,535.
#include "vaultexport/storedzipwriter.h"

#include "platform/regularfile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>

using namespace pellix;
using pellix::vaultexport::StoredZipWriter;

namespace {

// Starts unzip and blocks until it ends, at most 120 seconds; a program that cannot start also
// fails the expectation. The exit code is written only if the caller passes a pointer, and
// standard output is decoded as UTF-8 so that non-ASCII entry names compare as QStrings.
QString run(const QStringList &arguments, int *exitCode = nullptr) {
    QProcess p;
    p.start(QStringLiteral("unzip"), arguments);
    EXPECT_TRUE(p.waitForFinished(120'000));
    if (exitCode) *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Writes the archive at path with what fill adds; false when a step failed.
template <class Fill>
bool write(const QString &path, Fill fill) {
    // O_EXCL makes the open fail if the path already exists, so every archive needs a fresh name.
    // The descriptor is declared before the writer and so outlives it.
    const platform::FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.isOpen()) return false;
    // Time and date in the packed MS-DOS form: hour 13 and minute 5, then years since 1980, month
    // 3 and day 1. The listing check below expects the same moment, 25-Mar-01 13:05, so the two
    // must change together.
    StoredZipWriter zip(fd.get(), (13 << 11) | (5 << 5), ((2025 - 1980) << 9) | (3 << 5) | 1);
    // The end records are written only if every add succeeded; a failed fill skips finish and the
    // helper returns false.
    return fill(zip) && zip.finish();
}

}  // namespace

TEST(StoredZipWriter, EntriesReadBackStoredWithTheirBytesAndModes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v.zip"));
    const QByteArray big(3 << 20, 'b');  // past the write buffer
    ASSERT_TRUE(write(path, [&](StoredZipWriter &z) {
        return z.addFile(QStringLiteral("Trip plan (3F2A9C1E).md").toUtf8(), "# Trip plan\n") && z.addFolder("attachments/") &&
               z.addFile(QStringLiteral("attachments/m1-\u5199\u771f.png").toUtf8(), big) && z.addFile("empty.md", {});
    }));
    int code = -1;
    // unzip -t reads every entry and checks its CRC, so exit code 0 covers the data as well as the
    // structure.
    run({QStringLiteral("-tq"), path}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run({QStringLiteral("-Z1"), path}).split('\n', Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("Trip plan (3F2A9C1E).md"), QStringLiteral("attachments/"),
                           QStringLiteral("attachments/m1-\u5199\u771f.png"), QStringLiteral("empty.md")}));
    EXPECT_EQ(run({QStringLiteral("-p"), path, QStringLiteral("Trip plan (3F2A9C1E).md")}), QStringLiteral("# Trip plan\n"));
    // The content is all ASCII 'b', so decoding it as UTF-8 in run and turning it back to Latin-1
    // loses nothing.
    EXPECT_EQ(run({QStringLiteral("-p"), path, QStringLiteral("attachments/m1-\u5199\u771f.png")}).toLatin1(), big);
    const QString listing = run({QStringLiteral("-Zl"), path});
    // Four stored entries are three files and one folder, which the two mode counts below tell
    // apart.
    EXPECT_EQ(listing.count(QStringLiteral(" stor ")), 4) << listing.toStdString();
    EXPECT_EQ(listing.count(QStringLiteral("-rw-------")), 3) << listing.toStdString();
    EXPECT_EQ(listing.count(QStringLiteral("drwx------")), 1) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("25-Mar-01 13:05"))) << listing.toStdString();

    // No entries: the end record alone.
    const QString empty = dir.filePath(QStringLiteral("e.zip"));
    ASSERT_TRUE(write(empty, [](StoredZipWriter &) { return true; }));
    QFile read(empty);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    // A 4-byte signature and 18 zero bytes make the 22-byte end record: entry counts, directory
    // size, directory offset and comment length are all zero.
    EXPECT_EQ(read.readAll(), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
}

TEST(StoredZipWriter, MoreThan65535EntriesUseTheZip64EndRecords) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.zip"));
    // Above 65,535, the largest value the 16-bit entry count of the plain end record can hold.
    constexpr int count = 70'000;
    ASSERT_TRUE(write(path, [](StoredZipWriter &z) {
        for (int i = 0; i < count; ++i)
            if (!z.addFile("n" + QByteArray::number(i) + ".md", QByteArray::number(i))) return false;
        return true;
    }));
    int code = -1;
    run({QStringLiteral("-tq"), path}, &code);
    EXPECT_EQ(code, 0);
    // One name per line, so the newlines count the entries.
    EXPECT_EQ(run({QStringLiteral("-Z1"), path}).count('\n'), count);
    // The last entry has to be found and read too, not just counted.
    EXPECT_EQ(run({QStringLiteral("-p"), path, QStringLiteral("n69999.md")}), QStringLiteral("69999"));
}
