/*
 * Turns file paths into chat attachments, one after another in the given order. Each file is read
 * under a size limit chosen by its name; image-named files then have their bytes checked and
 * recompressed on a pool, and the rest are attached as they are in Base64. Finished attachments go
 * out through the append callback as they are made, while the names of files over the limit are
 * collected and returned. Unreadable files and pictures that fail conversion are left out of both.
 */
#include "Pellix_Mac/chatwindow/attachmentintake.h"

#include "async/poolwork.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace pellix::chatwindow {

using Limits = AttachmentIntakeLimits;

namespace {

// Each side truncated to whole pixels; nothing when one comes out below a pixel (a long strip).
std::optional<QSize> scaledTo(QSize size, int maxDimension) {
    // Scales down only, by the longer side: 4000x3000 with a limit of 1000 gives 0.25 and
    // 1000x750. A 5000x3 strip gives 0.2 and a height of 0.6, which truncates to 0 and returns
    // nothing.
    const int longer = std::max(size.width(), size.height());
    const double scale = longer > maxDimension ? double(maxDimension) / double(longer) : 1.0;
    const QSize scaled(int(size.width() * scale), int(size.height() * scale));
    if (scaled.width() < 1 || scaled.height() < 1) return std::nullopt;
    return scaled;
}

std::optional<QByteArray> encodeJPEG(const QImage &image, double compressionFactor) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // Rounded because a product can fall just under a whole number: 0.29 * 100 is slightly below
    // 29 in a double and would truncate to 28.
    writer.setQuality(int(std::lround(compressionFactor * 100)));
    // JPEG has no alpha: flatten onto white rather than black.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    if (!writer.write(flat)) return std::nullopt;
    return out;
}

// A stored size worth decoding: not empty, and within the pixel limit.
bool withinDecodeLimit(const QSize &size) {
    // Multiplied in 64 bits, as 50000x50000 is 2.5 billion and would overflow a 32-bit int.
    return size.isValid() && !size.isEmpty() && qint64(size.width()) * qint64(size.height()) <= Limits::maxDecodedPixels;
}

// Three outcomes for the caller: not decodable, handled as a plain file; decodable without a jpeg,
// dropped; decodable with a jpeg, attached, with or without a preview.
struct Picture {
    bool decodes = false;  // false: the bytes are treated as a plain file
    std::optional<QByteArray> jpeg;
    std::optional<QByteArray> preview;
};

bool decodesAsPicture(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Asks for the size without decoding the pixels. A picture over the pixel limit, or one whose
    // size the reader can't tell, also answers false and so ends up as a plain file.
    return withinDecodeLimit(QImageReader(&buffer).size());
}

Picture processPicture(const QByteArray &bytes) {
    Picture p;
    p.decodes = decodesAsPicture(bytes);
    if (!p.decodes) return p;
    p.jpeg = downscaledJPEG(bytes, Limits::attachmentMaxDimension, Limits::attachmentCompression);
    // Made from the reduced JPEG, which is cheaper to decode than the original and already has its
    // rotation applied.
    if (p.jpeg) p.preview = downscaledJPEG(*p.jpeg, Limits::previewMaxDimension, Limits::previewCompression);
    return p;
}

}  // namespace

std::optional<QByteArray> downscaledJPEG(const QByteArray &bytes, int maxDimension, double compressionFactor) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Turns the pixels upright on reading, since only pixels are passed on to encodeJPEG().
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Checked before read(), so an oversized picture is never decoded.
    if (!withinDecodeLimit(size)) return std::nullopt;
    // The reader sees the stored size; a rotation tag swaps the sides after decoding, which
    // does not change the longer one.
    const auto scaled = scaledTo(size, maxDimension);
    if (!scaled) return std::nullopt;
    // Has to be set before read(), which then returns the image at this size.
    reader.setScaledSize(*scaled);
    QImage image = reader.read();
    // Data can be damaged behind a readable size. processPicture() then reports a picture that
    // decodes but has no jpeg.
    if (image.isNull()) return std::nullopt;
    return encodeJPEG(image, compressionFactor);
}

QString skippedFilesMessage(const QStringList &names) {
    return QStringLiteral("Skipped ") + names.join(QStringLiteral(", ")) + QStringLiteral(" \u2014 files must be ") +
           QString::number(Limits::skippedMessageMegabytes) + QStringLiteral(" MB or smaller.");
}

bool isImageFileName(const QString &path) {
    // MatchExtension goes by the name alone and doesn't open the file, so the bytes may still turn
    // out not to be a picture.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return !type.isDefault() && type.name().startsWith(QLatin1String("image/"));
}

QString mimeTypeForFileName(const QString &path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isDefault() ? Limits::plainMimeType : type.name();
}

QString imageAttachmentName(const QString &id) { return QStringLiteral("image_") + id.left(6) + QStringLiteral(".jpg"); }

// The paths and the callback are taken by value, so the coroutine owns them across its
// suspensions.
QCoro::Task<QStringList> importAttachments(QStringList paths, std::function<void(store::ChatAttachment)> append) {
    QStringList skipped;
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        const bool image = isImageFileName(path);
        // Named locals only around the awaits: g++ 12 destroys some temporaries of a co_await
        // expression twice.
        const qint64 limit = image ? Limits::imageReadLimit : Limits::fileReadLimit;
        auto reading = store::AttachmentFileReader::read(path, limit);
        const auto outcome = co_await std::move(reading);
        using Kind = store::AttachmentFileReader::Outcome::Kind;
        if (outcome.kind == Kind::unreadable) continue;
        if (outcome.kind == Kind::oversized) {
            skipped.append(name);
            continue;
        }
        if (image) {
            // The work holds its own QByteArray, so it doesn't refer to this coroutine's locals
            // from the pool.
            std::function<Picture()> work = [bytes = outcome.bytes] { return processPicture(bytes); };
            auto decoding = async::onPool<Picture>(std::move(work));
            const Picture picture = co_await std::move(decoding);
            if (picture.decodes && !picture.jpeg) continue;  // decodes, but not as a JPEG: left out
            if (picture.decodes) {
                auto a = store::ChatAttachment::make(std::nullopt, Limits::imageMimeType,
                                                     QString::fromLatin1(picture.jpeg->toBase64()),
                                                     picture.preview ? std::optional<QString>(QString::fromLatin1(
                                                                           picture.preview->toBase64()))
                                                                     : std::nullopt);
                // The name is built from the attachment's id, which is known only once make() has
                // returned.
                a.fileName = imageAttachmentName(a.id);
                append(std::move(a));
                continue;
            }
            // Not a picture after all: from here on a plain file, under the plain limit.
        }
        // An image-named file was read under the image limit, so its size has yet to be held
        // against the plain one.
        if (outcome.bytes.size() > Limits::fileReadLimit) {
            skipped.append(name);
            continue;
        }
        append(store::ChatAttachment::make(name, mimeTypeForFileName(path), QString::fromLatin1(outcome.bytes.toBase64())));
    }
    co_return skipped;
}

}  // namespace pellix::chatwindow
