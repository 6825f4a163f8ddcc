/*
 * Hands bytes to backup code from memory or from a file descriptor, and collects written bytes
 * into a new file. On a source, read and readView advance the same position, so calls to the two
 * can be mixed without repeating or skipping bytes. The file sink gathers small writes in memory
 * and sends them out together; its file is complete only once finish() has returned, and discard()
 * takes the file away again.
 */
#include "backup/bytestreams.h"

#include "backup/backuperrors.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::backup {

QByteArrayView ByteSource::readView(qint64 maxBytes) {
    m_viewed = QByteArray();  // the earlier piece goes first: one piece held, not two
    m_viewed = read(maxBytes);
    return m_viewed;
}

// With 10 bytes held and the offset at 8, asking for 5 gives a view of the last 2, and the next
// call is empty. The view points into m_data, so it must not outlive the source.
QByteArrayView DataByteSource::readView(qint64 maxBytes) {
    if (maxBytes <= 0 || m_offset >= m_data.size()) return {};
    const qint64 n = std::min<qint64>(maxBytes, m_data.size() - m_offset);
    const QByteArrayView out(m_data.constData() + m_offset, n);
    m_offset += n;
    return out;
}

QByteArray DataByteSource::read(qint64 maxBytes) {
    if (maxBytes <= 0 || m_offset >= m_data.size()) return {};
    const qint64 n = std::min<qint64>(maxBytes, m_data.size() - m_offset);
    // The whole buffer in one read shares it instead of copying.
    QByteArray out = (m_offset == 0 && n == m_data.size()) ? m_data : m_data.mid(m_offset, n);
    m_offset += n;
    return out;
}

HandleByteSource::~HandleByteSource() {
    if (m_fd >= 0) ::close(m_fd);
}

// The end is remembered in m_eof: once read(2) has returned 0 the descriptor is not asked again,
// so a file that grows later still reads as ended.
qint64 HandleByteSource::readInto(char *buffer, qint64 maxBytes) {
    if (m_eof || maxBytes <= 0) return 0;
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, size_t(maxBytes));
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw BackupError::malformed(QStringLiteral("the file could not be read"));
    if (n == 0) m_eof = true;
    return n;
}

QByteArray HandleByteSource::read(qint64 maxBytes) {
    if (m_eof || maxBytes <= 0) return {};
    QByteArray out(maxBytes, Qt::Uninitialized);
    const qint64 n = readInto(out.data(), maxBytes);
    if (n == 0) return {};
    out.truncate(n);
    return out;
}

QByteArrayView HandleByteSource::readView(qint64 maxBytes) {
    if (m_eof || maxBytes <= 0) return {};
    // Replaced rather than resized, as the old contents need not be carried over.
    if (m_buffer.size() < maxBytes) m_buffer = QByteArray(maxBytes, Qt::Uninitialized);
    const qint64 n = readInto(m_buffer.data(), maxBytes);
    return QByteArrayView(m_buffer.constData(), n);
}

int openReadOnly(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {
// Throws inside the base class initialiser, so a FileByteSource with a descriptor of -1 never
// comes to exist.
int openForReading(const QString &path) {
    const int fd = openReadOnly(path);
    if (fd < 0) throw BackupError::malformed(QStringLiteral("the file could not be opened"));
    return fd;
}
}  // namespace

FileByteSource::FileByteSource(const QString &path) : HandleByteSource(openForReading(path)) {}

FileByteSink::FileByteSink(const QString &path) : m_path(path) {
    const QByteArray native = QFile::encodeName(path);
    ::unlink(native.constData());  // typically there was nothing; a failure shows at creation
    do {
        m_fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) throw BackupError::writeFailed(QStringLiteral("the file could not be created"));
}

std::unique_ptr<FileByteSink> FileByteSink::onDescriptor(int fd) {
    std::unique_ptr<FileByteSink> sink(new FileByteSink());
    sink->m_fd = fd;
    return sink;
}

// Only closes: bytes still pending are dropped and the file stays on disk, so an owner ends with
// finish() or discard() first.
FileByteSink::~FileByteSink() { closeHandle(); }

void FileByteSink::closeHandle() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// With 200000 bytes pending, a write of 100000 makes 300000, which is over flushAt, and all 300000
// go out.
void FileByteSink::write(const QByteArray &bytes) {
    m_pending.append(bytes);
    if (m_pending.size() >= flushAt) flush();
}

// write(2) may take fewer bytes than asked: go on until all are out; only an error counts.
void FileByteSink::flush() {
    if (m_pending.isEmpty()) return;
    if (m_fd < 0) throw BackupError::writeFailed(QStringLiteral("the disk may be full"));
    qint64 done = 0;
    while (done < m_pending.size()) {
        const ssize_t n = ::write(m_fd, m_pending.constData() + done, size_t(m_pending.size() - done));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure too, as looping on it might never end.
        if (n <= 0) {
            // What went out stays out; keep only the rest, so a retry does not write twice.
            m_pending.remove(0, done);
            throw BackupError::writeFailed(QStringLiteral("the disk may be full"));
        }
        done += n;
    }
    m_pending.resize(0);  // keeps its capacity
}

void FileByteSink::finish() {
    flush();
    if (m_fd < 0) throw BackupError::writeFailed(QStringLiteral("the file could not be closed"));
    int synced;
    do {
        synced = ::fsync(m_fd);
    } while (synced != 0 && errno == EINTR);
    // Closed even when the sync failed, and m_fd is cleared before the throw so that the
    // destructor does not close the same number again.
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (synced != 0 || closed != 0) throw BackupError::writeFailed(QStringLiteral("the file could not be closed"));
}

// Also removes the file after a successful finish(), since m_path is kept.
void FileByteSink::discard() {
    closeHandle();
    m_pending.clear();
    if (!m_path.isEmpty()) ::unlink(QFile::encodeName(m_path).constData());
}

}  // namespace pellix::backup
