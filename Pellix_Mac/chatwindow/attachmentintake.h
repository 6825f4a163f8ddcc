#pragma once

#include "store/chatattachment.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pellix::chatwindow {

// The fixed values of bringing files into a message.
struct AttachmentIntakeLimits {
    static constexpr qint64 imageReadLimit = 209'715'200;  // 200 MiB, for a file typed as an image
    static constexpr qint64 fileReadLimit = 20'971'520;    // 20 MiB, every other file
    static constexpr int attachmentMaxDimension = 1024;
    static constexpr double attachmentCompression = 0.7;
    static constexpr int previewMaxDimension = 120;
    static constexpr double previewCompression = 0.5;
    // A picture claiming more pixels than this is not decoded (a small file can claim a
    // huge bitmap); it is then a plain file like any other undecodable one.
    static constexpr qint64 maxDecodedPixels = 100'000'000;
    static constexpr int skippedMessageMegabytes = 20;
    static inline const QString imageMimeType = QStringLiteral("image/jpeg");
    static inline const QString plainMimeType = QStringLiteral("application/octet-stream");
};

// The bytes as a JPEG whose longer side is at most maxDimension (never enlarged, aspect
// kept). The size is read first and the decoder scales while it decodes, so a huge picture
// never becomes a full bitmap. Nothing when the bytes are no picture, claim too many pixels
// or cannot be encoded. Blocking: call it off the main thread.
std::optional<QByteArray> downscaledJPEG(const QByteArray &bytes, int maxDimension, double compressionFactor);

// "Skipped a, b — files must be 20 MB or smaller."
QString skippedFilesMessage(const QStringList &names);
// By the file name's extension.
bool isImageFileName(const QString &path);
QString mimeTypeForFileName(const QString &path);
// "image_" + six characters of the id + ".jpg".
QString imageAttachmentName(const QString &id);

// Reads each file off the main thread in order, decodes pictures off it too, and hands each
// attachment to append as soon as it exists. Answers the names skipped for their size.
QCoro::Task<QStringList> importAttachments(QStringList paths, std::function<void(store::ChatAttachment)> append);

}  // namespace pellix::chatwindow
