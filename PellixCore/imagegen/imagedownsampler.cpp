/*
 * Decodes pictures from memory or from a file through one shared routine, which checks the size in
 * the header before reading any pixels.
 */
#include "imagegen/imagedownsampler.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace pellix::imagegen {

namespace {

std::optional<QImage> decode(QIODevice &device, std::optional<int> maxPixel) {
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    // The content decides the format, so a JPEG stored under a ".png" name still decodes.
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    // Widened to 64 bits before multiplying, so huge sides cannot overflow int.
    if (qint64(size.width()) * qint64(size.height()) > ImageDownsampler::maxImagePixels) return std::nullopt;
    if (maxPixel && *maxPixel > 0) {
        const int longer = std::max(size.width(), size.height());
        if (longer > *maxPixel) {
            // For 4000x3000 and a limit of 512 the factor is 0.128, giving 512x384. The floor of 1
            // keeps a very thin picture from rounding to zero height.
            const double factor = double(*maxPixel) / double(longer);
            reader.setScaledSize(QSize(std::max(1, int(std::lround(size.width() * factor))),
                                       std::max(1, int(std::lround(size.height() * factor)))));
        }
    }
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

}  // namespace

std::optional<QImage> ImageDownsampler::image(const QByteArray &bytes, std::optional<int> maxPixel) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    return decode(buffer, maxPixel);
}

std::optional<QImage> ImageDownsampler::image(const QString &path, std::optional<int> maxPixel) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return decode(file, maxPixel);
}

// Runs a full decode, since a readable header alone does not prove the pixels are readable.
bool ImageDownsampler::decodes(const QByteArray &bytes) { return image(bytes, std::nullopt).has_value(); }

}  // namespace pellix::imagegen
