/*
 * Turns a picked file into an upright image and its PNG bytes. importPhotoNow reads the file,
 * probes it, decodes it and encodes it again, stopping at the first stage that fails, and
 * importPhoto hands that same function to async::onPool and awaits it. imageNameFilters asks the
 * same Qt reader for its formats, so the panel offers what the import can decode.
 */
#include "Pellix_Mac/imagestudio/photoimport.h"

#include "async/poolwork.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::imagestudio {

namespace {

// The whole file, or nothing. Opened without blocking, so a FIFO cannot hold the reader, and
// checked on the open descriptor, so the checked file is the one read.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 byteLimit) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> out;
    // An empty file passes here and comes back as an empty array, which importPhotoNow then
    // refuses.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= byteLimit) {
        QByteArray bytes;
        bytes.resize(qsizetype(st.st_size));
        qsizetype at = 0;
        // One read may deliver fewer bytes than asked for, so it repeats. An error other than
        // EINTR, or an early end, leaves at short of the size and the result unset.
        while (at < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + at, size_t(bytes.size() - at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += n;
        }
        // A file that grew past its size meanwhile is cut at the size checked.
        if (at == bytes.size()) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

}  // namespace

std::expected<ImportedPhoto, QString> importPhotoNow(const QString &path, qint64 byteLimit) {
    auto bytes = readRegularFile(path, byteLimit);
    if (!bytes || bytes->isEmpty()) return std::unexpected(couldNotRead);
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    // The buffer carries no file name, so the format is found from the bytes, not from the suffix.
    QImageReader reader(&buffer);
    // Must be set before read. The PNG is saved from the pixels already turned.
    reader.setAutoTransform(true);
    reader.setAllocationLimit(photoImportAllocationLimitMB);
    if (!reader.canRead()) return std::unexpected(couldNotRead);
    ImportedPhoto photo;
    if (!reader.read(&photo.image) || photo.image.isNull()) return std::unexpected(couldNotDecode);
    QBuffer png(&photo.png);
    png.open(QIODevice::WriteOnly);
    if (!photo.image.save(&png, "PNG") || photo.png.isEmpty()) return std::unexpected(couldNotDecode);
    return photo;
}

QCoro::Task<std::expected<ImportedPhoto, QString>> importPhoto(QString path, qint64 byteLimit) {
    auto work = async::onPool<std::expected<ImportedPhoto, QString>>([path, byteLimit] { return importPhotoNow(path, byteLimit); });
    co_return co_await std::move(work);
}

QStringList imageNameFilters() {
    QStringList patterns;
    const QMimeDatabase mimes;
    // Several types can share a suffix, so each pattern is added once, giving a filter such as
    // "Images (*.png *.jpg)".
    for (const QByteArray &name : QImageReader::supportedMimeTypes())
        for (const QString &suffix : mimes.mimeTypeForName(QString::fromLatin1(name)).suffixes())
            if (!patterns.contains(QStringLiteral("*.") + suffix)) patterns.append(QStringLiteral("*.") + suffix);
    return {QStringLiteral("Images (%1)").arg(patterns.join(u' '))};
}

}  // namespace pellix::imagestudio
