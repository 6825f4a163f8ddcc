/*
 * Owns POSIX descriptors, opens regular files only, writes whole buffers and puts errno into
 * words.
 */
#include "platform/regularfile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace pellix::platform {

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        // The source gives up its descriptor, so its destructor does not close the one now held
        // here.
        other.m_fd = -1;
    }
    return *this;
}

FileDescriptor openRegularFileForReading(const QString &path, LastLink lastLink, struct stat &info) {
    info = {};
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (lastLink == LastLink::refuse ? O_NOFOLLOW : 0);
    FileDescriptor file(::open(QFile::encodeName(path).constData(), flags));
    // On failure the destructor of file closes what was opened, while info keeps fstat's answer.
    if (!file.isOpen() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return {};
    return file;
}

bool writeAllBytes(int fd, const char *data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure, or the loop could spin. After 4 of 10 bytes, data moves on by 4
        // and 6 remain.
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace pellix::platform
