// A file system that reports a full disk or quota only at fsync or close (NFS, FUSE): the
// sandbox's own calls are wrapped at link time, so the fault is the kernel's answer as the
// sandbox sees it.
#include "worktree.h"

#include <atomic>
#include <cerrno>

using namespace pellix::work;
using namespace pellix::work::test;

namespace {
std::atomic<int> g_failSync{0}, g_failClose{0};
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
