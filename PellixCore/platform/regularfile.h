#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace pellix::platform {

// Owns a file descriptor and closes it when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

enum class LastLink { follow, refuse };

// Opens path for reading only when it is a regular file, decided on the opened descriptor (a
// pipe at the name would block the reader for good, a device never ends): the open does not
// wait, the check is made, then reads block as usual. Not open when it is anything else or
// cannot be opened; info holds what fstat said of it (zero when it could not be opened).
FileDescriptor openRegularFileForReading(const QString &path, LastLink lastLink, struct stat &info);

// Writes all of size bytes, through short writes and interruptions.
bool writeAllBytes(int fd, const char *data, qint64 size);

// The text of errno, for error sentences.
QString errnoText();

}  // namespace pellix::platform
