// What some systems answer, as the sandbox sees it: its calls are wrapped at link time. A file
// system that reports a full disk or quota only at fsync or close (NFS, FUSE), one without the
// exclusive rename, and a container whose filter refuses openat2.
#include "worktree.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>

#include <fcntl.h>
#include <sys/syscall.h>

using namespace pellix::work;
using namespace pellix::work::test;

namespace {
std::atomic<int> g_failSync{0}, g_failClose{0}, g_noExclusiveRename{0}, g_openat2Filtered{0};
}  // namespace

extern "C" {
int __real_fsync(int fd);
int __real_close(int fd);
int __wrap_fsync(int fd) {
    if (g_failSync.load()) {
        errno = EDQUOT;
        return -1;
    }
    return __real_fsync(fd);
}
int __real_renameat2(int, const char *, int, const char *, unsigned);
long __real_syscall(long number, ...);
int __wrap_renameat2(int olddir, const char *oldname, int newdir, const char *newname, unsigned flags) {
    if (g_noExclusiveRename.load() && (flags & RENAME_NOREPLACE)) {
        errno = EINVAL;
        return -1;
    }
    return __real_renameat2(olddir, oldname, newdir, newname, flags);
}
long __wrap_syscall(long number, ...) {
    va_list list;
    va_start(list, number);
    long a[6];
    for (long &v : a) v = va_arg(list, long);
    va_end(list);
    if (number == SYS_openat2 && g_openat2Filtered.load()) {
        errno = EPERM;
        return -1;
    }
    return __real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
int __wrap_close(int fd) {
    const int r = __real_close(fd);
    if (g_failClose.load()) {
        errno = ENOSPC;
        return -1;
    }
    return r;
}
}

TEST(WorkSandboxFaults, AWriteThatFailsAtSyncOrCloseKeepsTheOldFile) {
    for (std::atomic<int> *fault : {&g_failSync, &g_failClose}) {
        Tree t;
        t.file("p/a.txt", "good content");
        const WorkRoot root = t.root("P", "p");
        const WorkSandbox box({root});
        fault->store(1);
        const auto written = box.writeAtomically(at(root, "a.txt"), "short", false);
        fault->store(0);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), WorkFileError::io("write"));
        EXPECT_EQ(t.read("p/a.txt"), QByteArray("good content"));
        EXPECT_EQ(QDir(t.path("p")).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});  // no temporary file left
    }
}

TEST(WorkSandboxFaults, WithoutTheExclusiveRenameAMoveLinksThenUnlinks) {
    Tree t;
    t.file("p/a.txt", "a");
    t.file("p/taken.txt", "taken");
    const WorkRoot root = t.root("P", "p");
    const WorkSandbox box({root});
    g_noExclusiveRename = 1;
    const auto moved = box.moveFile(at(root, "a.txt"), at(root, "sub/b.txt"), true);
    const auto refused = box.moveFile(at(root, "sub/b.txt"), at(root, "taken.txt"), false);
    g_noExclusiveRename = 0;
    ASSERT_TRUE(moved);
    EXPECT_FALSE(t.exists("p/a.txt"));
    EXPECT_EQ(t.read("p/sub/b.txt"), QByteArray("a"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, WorkFileError::Kind::alreadyExists);
    EXPECT_EQ(t.read("p/taken.txt"), QByteArray("taken"));
}

// The last test of this binary: once refused, openat2 is not asked again in this process.
TEST(WorkSandboxFaults, WhereOpenat2IsFilteredTheWalkStillRefusesLinks) {
    Tree t;
    t.file("outside/secret.txt", "secret");
    t.file("p/sub/a.txt", "a");
    t.link("p/out", t.path("outside"));
    const WorkRoot root = t.root("P", "p");
    const WorkSandbox box({root});
    g_openat2Filtered = 1;
    EXPECT_EQ(box.read(at(root, "sub/a.txt"), 10).value().data, QByteArray("a"));
    EXPECT_EQ(box.read(at(root, "out/secret.txt"), 10).error().kind, WorkFileError::Kind::isSymlink);
    EXPECT_EQ(box.writeAtomically(at(root, "out/x.txt"), "x", true).error().kind, WorkFileError::Kind::isSymlink);
    g_openat2Filtered = 0;
    EXPECT_FALSE(QFileInfo::exists(t.path("outside/x.txt")));
}
