#include "platform/beneathopen.h"

#include <QList>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pellix::platform {

namespace {

std::atomic<bool> g_forceComponentWalk{false};
std::atomic<bool> g_noOpenat2{false};

constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int openAtRetrying(int dirfd, const char *name, int flags, int mode) {
    int r;
    do r = ::openat(dirfd, name, flags, mode);
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

void setForceComponentWalkForTests(bool force) { g_forceComponentWalk.store(force); }

int openBeneath(int dirfd, const QByteArray &path, int flags) {
    if (g_forceComponentWalk.load() || g_noOpenat2.load()) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how {};
    how.flags = std::uint64_t(flags);
    // openat2 refuses a mode without O_CREAT/O_TMPFILE; the walking form passes it itself.
    if (flags & O_CREAT) how.mode = 0600;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dirfd, path.constData(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        if (errno == EAGAIN && attempt < 16) continue;  // a rename raced the resolution
        if (errno == ENOSYS || errno == EPERM) {
            g_noOpenat2.store(true);
            errno = ENOSYS;
        }
        return -1;
    }
}

int openBeneathWalking(int dirfd, const QByteArray &path, int flags, int mode) {
    const QList<QByteArray> pieces = path.split('/');
    if (path.isEmpty() || path.startsWith('/')) {
        errno = EINVAL;
        return -1;
    }
    for (const QByteArray &piece : pieces)
        if (piece.isEmpty() || piece == "." || piece == "..") {
            errno = EINVAL;
            return -1;
        }
    if (!g_forceComponentWalk.load() && !g_noOpenat2.load()) {
        struct open_how how {};
        how.flags = std::uint64_t(flags | O_CLOEXEC);
        if (flags & O_CREAT) how.mode = std::uint64_t(mode);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        for (int attempt = 0;; ++attempt) {
            const long fd = ::syscall(SYS_openat2, dirfd, path.constData(), &how, sizeof how);
            if (fd >= 0) return int(fd);
            if (errno == EAGAIN && attempt < 16) continue;
            if (errno == ENOSYS || errno == EPERM) {
                g_noOpenat2.store(true);
                break;
            }
            return -1;
        }
    }
    int current = dirfd;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const int next = openAtRetrying(current, pieces[i].constData(), dirFlags, 0);
        const int saved = errno;
        if (current != dirfd) ::close(current);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        current = next;
    }
    const int fd = openAtRetrying(current, pieces.last().constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int saved = errno;
    if (current != dirfd) ::close(current);
    errno = saved;
    return fd;
}

}  // namespace pellix::platform
