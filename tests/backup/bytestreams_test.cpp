/*
 * Tests the byte sources and sinks that backups are read from and written to, in memory and on
 * disk. A source hands out pieces until an empty one marks the end. The file sink creates its file
 * at construction, gathers writes into batches, sends the rest on finish() and deletes the file on
 * discard(). Failures are provoked with real system means, such as a folder opened as a file,
 * /dev/full and a file-size limit in a forked child, and compared as whole BackupError values.
 */
#include "backuptestsupport.h"

#include "backup/bytestreams.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellix::backup;
using namespace pellix::backup::test;

namespace {
// Expected wherever the system refuses a write, whether the cause is /dev/full or the file-size
// limit.
const BackupError diskFull = BackupError::writeFailed(QStringLiteral("the disk may be full"));

// The array starts uninitialised because the loop sets each byte. The letters repeat every 26
// bytes, so lost or shifted bytes show up in a comparison unless the shift is a multiple of 26.
QByteArray pattern(qint64 n) {
    QByteArray bytes(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i) bytes[i] = char('a' + i % 26);
    return bytes;
}
}  // namespace

TEST(DataByteSourceTest, ReadsInPiecesThenEmptyForEver) {
    DataByteSource source(QByteArray("0123456789"));
    EXPECT_EQ(source.read(4), QByteArray("0123"));
    EXPECT_EQ(source.read(4), QByteArray("4567"));
    EXPECT_EQ(source.read(4), QByteArray("89"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(source.read(4).isEmpty());

    DataByteSource empty{QByteArray()};
    EXPECT_TRUE(empty.read(4).isEmpty());

    // A slice of a larger buffer gives the slice's bytes, not the ones before it.
    const QByteArray larger("xxxxSLICEyyyy");
    DataByteSource slice(larger.sliced(4, 5));
    EXPECT_EQ(drain(slice, 2), QByteArray("SLICE"));
    // Offset 9 is where "yyyy" begins: four x's plus the five letters of SLICE.
    DataByteSource fromOffset(larger, 9);
    EXPECT_EQ(drain(fromOffset), QByteArray("yyyy"));
}

TEST(DataByteSinkTest, CollectsEveryChunkAndFinishChangesNothing) {
    DataByteSink sink;
    sink.write("ab");
    // An empty write is allowed and adds nothing.
    sink.write(QByteArray());
    sink.write("cde");
    sink.finish();
    EXPECT_EQ(sink.data(), QByteArray("abcde"));
}

TEST(FileByteSourceTest, EmptyMissingAndUnreadableFiles) {
    QTemporaryDir dir;
    writeFile(dir.filePath("empty"), {});
    FileByteSource empty(dir.filePath("empty"));
    EXPECT_TRUE(empty.read(10).isEmpty());

    // A missing file already fails in the constructor, while the folder below fails only at its
    // first read.
    EXPECT_BACKUP_ERROR(FileByteSource(dir.filePath("missing")),
                        BackupError::malformed(QStringLiteral("the file could not be opened")));
    // A folder opens but cannot be read.
    FileByteSource folder(dir.path());
    EXPECT_BACKUP_ERROR(folder.read(10), BackupError::malformed(QStringLiteral("the file could not be read")));

    writeFile(dir.filePath("data"), pattern(1000));
    FileByteSource data(dir.filePath("data"));
    // 1000 bytes in steps of 300 end with a short piece of 100, which must not be taken for the
    // end.
    EXPECT_EQ(drain(data, 300), pattern(1000));
}

TEST(FileByteSinkTest, ReplacesWhatWasThereAndHoldsExactlyTheBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.pelbackup");
    writeFile(path, "old content that is longer");
    FileByteSink sink(path);
    // The old content is gone as soon as the sink exists, before any write. Otherwise its 26 bytes
    // would leave a tail behind the 9 new ones.
    EXPECT_EQ(QFileInfo(path).size(), 0);
    sink.write("new");
    sink.write(" bytes");
    sink.finish();
    EXPECT_EQ(readFile(path), QByteArray("new bytes"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Only the owner may read or write the backup. The mask removes the file type bits that
    // st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileByteSinkTest, WritesGoOutInBatchesOf256KiB) {
    QTemporaryDir dir;
    const QString path = dir.filePath("batched");
    FileByteSink sink(path);
    const QByteArray bytes = pattern(262144);
    sink.write(bytes.first(100000));
    // 100000 + 162143 = 262143, one byte short of a batch, so nothing reaches the file yet.
    sink.write(bytes.sliced(100000, 162143));
    EXPECT_EQ(QFileInfo(path).size(), 0) << "262,143 bytes stay pending";
    EXPECT_EQ(sink.pendingBytes(), 262143);
    sink.write(bytes.last(1));
    EXPECT_EQ(QFileInfo(path).size(), 262144) << "one more byte sends all";
    EXPECT_EQ(sink.pendingBytes(), 0);
    sink.write("tail");
    EXPECT_EQ(QFileInfo(path).size(), 262144);
    sink.finish();
    EXPECT_EQ(readFile(path), bytes + "tail");

    // A single chunk larger than a batch goes out with what was pending before it.
    const QString big = dir.filePath("big");
    FileByteSink bigSink(big);
    bigSink.write("head");
    bigSink.write(pattern(300000));
    // Once the batch size is passed the whole buffer goes out, 4 + 300000 bytes, and not just a
    // multiple of 256 KiB.
    EXPECT_EQ(QFileInfo(big).size(), 300004);
    bigSink.finish();
}

TEST(FileByteSinkTest, CreationFailsWhereNoFileCanBeMade) {
    QTemporaryDir dir;
    EXPECT_BACKUP_ERROR(FileByteSink(dir.filePath("no/such/folder/file")),
                        BackupError::writeFailed(QStringLiteral("the file could not be created")));
}

TEST(FileByteSinkTest, DiscardLeavesNoFileAndNeverFails) {
    QTemporaryDir dir;
    const QString path = dir.filePath("partial");
    FileByteSink sink(path);
    // More than one batch, so the file already has content when it is discarded.
    sink.write(pattern(300000));
    ASSERT_TRUE(QFileInfo::exists(path));
    sink.discard();
    EXPECT_FALSE(QFileInfo::exists(path));
    sink.discard();  // already gone

    FileByteSink removedMeanwhile(path);
    // The file disappears while the sink still has it open; discard() must accept that its name no
    // longer exists.
    ASSERT_TRUE(QFile::remove(path));
    removedMeanwhile.discard();
    EXPECT_FALSE(QFileInfo::exists(path));
}

// A link planted at the name is replaced, never written through.
TEST(FileByteSinkTest, ALinkAtTheNameIsReplacedNotFollowed) {
    QTemporaryDir dir;
    const QString target = dir.filePath("victim");
    writeFile(target, "keep me");
    const QString path = dir.filePath("backup.pelbackup");
    ASSERT_TRUE(QFile::link(target, path));
    // Opening the link for writing would have emptied the target, so the sink has to put a new
    // file at the name instead.
    FileByteSink sink(path);
    sink.write("backup bytes");
    sink.finish();
    EXPECT_EQ(readFile(target), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readFile(path), QByteArray("backup bytes"));
}

TEST(FileByteSinkTest, AFullDiskIsReportedOnFlushAndOnFinish) {
    // /dev/full opens normally and then fails each write with "no space left", so the error can be
    // tested without filling a disk.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto sink = FileByteSink::onDescriptor(fd);
    // Exactly one batch, so this write triggers the flush that fails.
    EXPECT_BACKUP_ERROR(sink->write(pattern(262144)), diskFull);
    EXPECT_EQ(sink->pendingBytes(), 262144) << "nothing went out, so everything is still pending";

    const int small = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(small, 0);
    auto finishing = FileByteSink::onDescriptor(small);
    // Five bytes only become pending, so write() succeeds and the failure has to come out of
    // finish().
    finishing->write("short");
    EXPECT_BACKUP_ERROR(finishing->finish(), diskFull);
}

// Under a file-size limit write(2) first takes fewer bytes than asked and then fails: the sink
// goes on after the short write (the file holds exactly the limit), reports the failure as a
// full disk rather than success, and discard() leaves nothing behind. Run in a child process,
// since the limit is the process's.
TEST(FileByteSinkTest, AFileSizeLimitGivesAFullDiskAndDiscardRemovesThePart) {
    QTemporaryDir dir;
    const QString path = dir.filePath("limited.pelbackup");
    constexpr rlim_t limit = 100000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // SIGXFSZ is ignored so that passing the limit makes write(2) fail instead of killing the
    // child. The child leaves through _exit, which runs no destructors; a normal return would let
    // its copy of the QTemporaryDir delete the folder the parent still uses.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(10);
        // The exit status carries the result to the parent, since expectations failing in the
        // child would not be counted there. 10 means the limit could not be set, 12 that no error
        // was reported, 13 a different error and 14 a wrong file size.
        int code = 11;
        try {
            FileByteSink sink(path);
            sink.write(pattern(300000));
            code = 12;  // no failure reported
        } catch (const BackupError &error) {
            code = error == diskFull ? 0 : 13;
        }
        if (code == 0) {
            struct stat info {};
            if (::stat(QFile::encodeName(path).constData(), &info) != 0 || rlim_t(info.st_size) != limit) code = 14;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only if the child exited by itself; one killed by a signal
    // stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(10);
        // A name of its own keeps this run apart from the file the first child wrote at path.
        const QString again = path + QStringLiteral(".2");
        FileByteSink sink(again);
        // The error is dropped because the first child has already checked it; here only the file
        // left after discard() counts.
        try {
            sink.write(pattern(300000));
        } catch (const BackupError &) {
        }
        sink.discard();
        ::_exit(QFileInfo::exists(again) ? 15 : 0);
    }
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "discard() after the failure leaves no file";
}
