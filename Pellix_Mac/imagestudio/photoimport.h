#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <expected>

namespace pellix::imagestudio {

// A photo picked in an open panel, upright and decoded, with its PNG encoding.
struct ImportedPhoto {
    QImage image;
    QByteArray png;
};

inline constexpr qint64 photoImportByteLimit = 64LL * 1024 * 1024;
// Decoded pictures past this many megabytes are refused before their pixels are allocated.
inline constexpr int photoImportAllocationLimitMB = 256;

inline const QString couldNotRead = QStringLiteral("Could not read the selected photo.");
inline const QString couldNotDecode = QStringLiteral("Could not decode the selected photo.");

// Reads a local regular file (a FIFO, device or folder is refused unread, as is one past the
// byte limit), decodes it upright and encodes it as PNG, all off the calling thread. The error
// is one of the two sentences above.
QCoro::Task<std::expected<ImportedPhoto, QString>> importPhoto(QString path, qint64 byteLimit = photoImportByteLimit);
// The same, on the calling thread.
std::expected<ImportedPhoto, QString> importPhotoNow(const QString &path, qint64 byteLimit = photoImportByteLimit);

// The open panel's filters: every image type this build's readers decode.
QStringList imageNameFilters();

}  // namespace pellix::imagestudio
