/*
 * Turns an attachment's Base64 text into a size-limited QImage and keeps it in a cache bounded by
 * entry count and cost. Lookup and background decoding meet only through the key string, so both
 * must build it from the same id and data. Failed decodes leave the cache unchanged.
 */
#include "Pellix_Mac/chatwindow/macimagedecodingcache.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

namespace pellix::chatwindow {

MacImageDecodingCache::MacImageDecodingCache(int countLimit, qint64 costLimit, QObject *parent)
    : QObject(parent), m_cache(std::make_shared<chatviews::CostLimitedCache<QImage>>(countLimit, costLimit)) {}

QString MacImageDecodingCache::key(const QString &attachmentId, const QString &base64Data) {
    const QByteArray digest = QCryptographicHash::hash(base64Data.toLatin1(), QCryptographicHash::Sha256);
    return attachmentId + QLatin1Char(':') + QString::fromLatin1(digest.toHex());
}

// Widening the first factor keeps the product in 64 bits. A 2048 × 2048 picture costs 16,777,216,
// so six fit the default cost limit and a seventh passes it.
qint64 MacImageDecodingCache::cost(const QImage &image) { return qint64(image.width()) * image.height() * 4; }

std::optional<QImage> MacImageDecodingCache::lookup(const QString &key) { return m_cache->lookup(key); }

void MacImageDecodingCache::store(const QImage &image, const QString &key) { m_cache->store(key, image, cost(image)); }

QFuture<std::optional<QImage>> MacImageDecodingCache::decodeAndStore(QString key, QString base64Data) {
    return QtConcurrent::run([cache = m_cache, key = std::move(key), data = std::move(base64Data)]() -> std::optional<QImage> {
        auto picture = decodeAttachmentPicture(data);
        if (picture) cache->store(key, *picture, cost(*picture));
        return picture;
    });
}

std::optional<QImage> decodeAttachmentPicture(const QString &base64Data) {
    auto decoded = QByteArray::fromBase64Encoding(base64Data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
    // The buffer reads these bytes in place, so they must outlive the reader.
    QBuffer buffer(&decoded.decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The stored size, before the orientation turns it; the longer side is the same either way.
    const QSize size = reader.size();
    const int longest = std::max(size.width(), size.height());
    // An unreadable size is invalid and skips the scaling. A 4096 × 3072 picture gets factor 0.5
    // and becomes 2048 × 1536; for 8192 × 2 the height truncates to 0, which the floor of 1 lifts.
    if (size.isValid() && longest > MacImageDecodingCache::maxDimension) {
        const double factor = double(MacImageDecodingCache::maxDimension) / longest;
        reader.setScaledSize(QSize(std::max(1, int(size.width() * factor)), std::max(1, int(size.height() * factor))));
    }
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

}  // namespace pellix::chatwindow
