#pragma once

#include <QCache>
#include <QImage>
#include <QString>

#include <mutex>
#include <optional>

namespace pellix::imagegen {

// Decoded previews by "<file name>#<max pixel>"; safe from any thread. Full images never go here.
class GeneratedImageThumbnailCache {
public:
    static constexpr int sharedCountLimit = 300;

    explicit GeneratedImageThumbnailCache(int countLimit = sharedCountLimit);

    static QString key(const QString &fileName, int maxPixel);

    std::optional<QImage> image(const QString &key) const;
    void store(const QImage &image, const QString &key);
    void remove(const QString &key);
    void removeAll();

private:
    mutable std::mutex m_mutex;
    QCache<QString, QImage> m_cache;
};

}  // namespace pellix::imagegen
