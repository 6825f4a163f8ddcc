#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace pellix::imagegen {

// Decodes stored images whole or as a bounded preview. The pixel count is read from the
// header first: a picture above maxImagePixels is refused before anything is allocated.
class ImageDownsampler {
public:
    static constexpr qint64 maxImagePixels = 40'000'000;

    // maxPixel absent or not above 0: the whole image; otherwise its longer side at most maxPixel.
    static std::optional<QImage> image(const QByteArray &bytes, std::optional<int> maxPixel);
    static std::optional<QImage> image(const QString &path, std::optional<int> maxPixel);
    // Whether the bytes decode as a picture within the limit.
    static bool decodes(const QByteArray &bytes);
};

}  // namespace pellix::imagegen
