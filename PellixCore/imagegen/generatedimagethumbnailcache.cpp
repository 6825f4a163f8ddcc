/*
 * Wraps a QCache in a mutex, so lookups, insertions and removals from different threads take
 * turns.
 */
#include "imagegen/generatedimagethumbnailcache.h"

namespace pellix::imagegen {

GeneratedImageThumbnailCache::GeneratedImageThumbnailCache(int countLimit) : m_cache(countLimit) {}

QString GeneratedImageThumbnailCache::key(const QString &fileName, int maxPixel) {
    return fileName + QLatin1Char('#') + QString::number(maxPixel);
}

std::optional<QImage> GeneratedImageThumbnailCache::image(const QString &key) const {
    std::lock_guard lock(m_mutex);
    // The image is copied out while the lock is held, because the cache owns the pointer and a
    // later insert may delete it.
    if (const QImage *found = m_cache.object(key)) return *found;
    return std::nullopt;
}

void GeneratedImageThumbnailCache::store(const QImage &image, const QString &key) {
    std::lock_guard lock(m_mutex);
    // QCache takes ownership of the new image; at the default cost of 1 per entry, the limit
    // counts images.
    m_cache.insert(key, new QImage(image));
}

void GeneratedImageThumbnailCache::remove(const QString &key) {
    std::lock_guard lock(m_mutex);
    m_cache.remove(key);
}

void GeneratedImageThumbnailCache::removeAll() {
    std::lock_guard lock(m_mutex);
    m_cache.clear();
}

}  // namespace pellix::imagegen
