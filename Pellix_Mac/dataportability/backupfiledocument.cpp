/*
 * Copies a finished file to a chosen destination through a partial file in the same folder, using
 * POSIX calls so that permissions, links and syncing are under control. The order carries the
 * guarantee: write, sync, close, rename, then sync the folder. Once the partial file exists, each
 * failure up to the rename goes through abandon, which removes it and leaves the old destination
 * as it was.
 */
#include "Pellix_Mac/dataportability/backupfiledocument.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::dataportability {

namespace {

// Both values go into one arg call, so a percent sign in the first text is not taken for a
// placeholder.
QString failure(const QString &what, int error) {
    return QStringLiteral("%1 (%2).").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// Closes its descriptor at the end of the scope; -1 means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<void, QString> BackupFileDocument::writeTo(const QString &destination, bool privateCopy) const {
    const QByteArray source = QFile::encodeName(url);
    const QByteArray target = QFile::encodeName(destination);
    const QByteArray partial = target + ".partial";
    Fd in{::open(source.constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return std::unexpected(failure(QStringLiteral("The file to save could not be opened"), errno));
    // A partial file (or a link by that name) left by an earlier try is made new.
    ::unlink(partial.constData());
    const mode_t mode = privateCopy ? 0600 : 0644;
    // O_EXCL makes this fail if something took the name again after the unlink.
    Fd out{::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
    if (out.fd < 0) return std::unexpected(failure(QStringLiteral("The copy could not be created"), errno));
    // The error number is passed by value before unlink runs, since unlink may overwrite errno.
    auto abandon = [&](const QString &what, int error) {
        ::unlink(partial.constData());
        return std::unexpected(failure(what, error));
    };
    // The umask can take bits away from the mode given to open; this sets exactly 0600 before any
    // content is written.
    if (privateCopy && ::fchmod(out.fd, 0600) != 0) return abandon(QStringLiteral("The copy could not be made private"), errno);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(QStringLiteral("The file to save could not be read"), errno);
        }
        // A write may take only part: of 65536 bytes, 40000 written leaves 25536 for the next
        // pass, from offset 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd, buffer + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return abandon(QStringLiteral("The copy could not be written"), errno);
            }
            done += w;
        }
    }
    if (::fsync(out.fd) != 0) return abandon(QStringLiteral("The copy could not be written"), errno);
    const int closed = ::close(out.fd);
    // Cleared even when close failed, so the destructor does not close the same number twice.
    out.fd = -1;
    if (closed != 0) return abandon(QStringLiteral("The copy could not be written"), errno);
    // rename replaces a link at the destination itself and never follows it.
    if (::rename(partial.constData(), target.constData()) != 0) return abandon(QStringLiteral("The copy could not be put in place"), errno);
    const QByteArray folder = QFile::encodeName(QFileInfo(destination).absolutePath());
    Fd dir{::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Makes the rename itself durable; a failure is ignored because the copy is already in place.
    if (dir.fd >= 0) (void)::fsync(dir.fd);
    return {};
}

}  // namespace pellix::dataportability
