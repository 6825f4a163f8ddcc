/*
 * Prepares pictures for the networks and puts their results back into the source. Encoded data is
 * decoded under a pixel limit, large pictures are scaled down, and a result can be stretched to a
 * wanted size. The two mask functions share blendThrough, which weights one picture by the mask
 * and paints it over another. Decoding, fitting and resizing report failure by throwing, the mask
 * functions by an empty optional.
 */
#include "imagetools/imagetoolpixels.h"

#include "imagetools/imagetoolerror.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <vector>

namespace pellix::imagetools::ImageToolPixels {

namespace {

// The grey of a mask as coverage 0...255 per pixel.
QImage asMask(const QImage &mask) {
    return mask.format() == QImage::Format_Grayscale8 ? mask : mask.convertToFormat(QImage::Format_Grayscale8);
}

// `over` drawn onto `under` through the mask: both premultiplied RGBA of one size.
QImage blendThrough(const QImage &under, QImage over, const QImage &mask) {
    const QImage grey = asMask(mask);
    if (over.isNull() || grey.isNull()) return {};
    for (int y = 0; y < over.height(); ++y) {
        // All four channels are scaled, since premultiplied colour must shrink with its alpha.
        // Adding 127 rounds the division: 200 under a mask of 128 gives 25727 / 255 = 100. `over`
        // is taken by value, so the caller's picture keeps its pixels.
        uchar *row = over.scanLine(y);
        const uchar *m = grey.constScanLine(y);
        for (int x = 0; x < over.width(); ++x)
            for (int c = 0; c < 4; ++c) row[x * 4 + c] = uchar((row[x * 4 + c] * m[x] + 127) / 255);
    }
    QImage out = under.copy();
    if (out.isNull()) return {};
    QPainter painter(&out);
    painter.drawImage(0, 0, over);
    painter.end();
    return out;
}

}  // namespace

QImage asPicture(const QImage &image) {
    return image.format() == pictureFormat ? image : image.convertToFormat(pictureFormat);
}

QImage decode(const QByteArray &encoded) {
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The product is taken in 64 bits, as 50000 x 50000 already overflows an int.
    if (size.isValid() && qint64(size.width()) * size.height() > maxSourcePixels)
        throw ImageToolError::invalidInput(QStringLiteral("This picture has more than 40 million pixels, which is too large to process."));
    // Room for 16-bit channels (8 bytes a pixel) at the largest size taken.
    reader.setAllocationLimit(int(maxSourcePixels * 8 / (1024 * 1024)) + 1);
    // The limit set above comes to 305 + 1 = 306 MiB; a picture needing more comes back null.
    QImage image = reader.read();
    if (image.isNull()) throw ImageToolError::invalidInput(QStringLiteral("The picture could not be read."));
    // Some formats give no size in advance, so the decoded picture is measured as well.
    if (qint64(image.width()) * image.height() > maxSourcePixels)
        throw ImageToolError::invalidInput(QStringLiteral("This picture has more than 40 million pixels, which is too large to process."));
    return image;
}

QImage fitToWorkingSize(const QImage &image) {
    const int w = image.width(), h = image.height();
    const int longer = std::max(w, h);
    if (longer <= maxWorkingSide) return image;
    const double s = double(maxWorkingSide) / double(longer);
    // 4000 x 3000 has s = 0.384 and becomes 1536 x 1152. A 4000 x 1 strip would round to height 0,
    // which the lower bound of 1 prevents.
    const int nw = std::max(1, int(std::lround(w * s)));
    const int nh = std::max(1, int(std::lround(h * s)));
    const QImage picture = asPicture(image);
    QImage out = picture.isNull() ? QImage() : picture.scaled(nw, nh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (out.isNull()) throw ImageToolError::outOfMemory();
    return asPicture(out);
}

QImage resize(const QImage &image, int width, int height) {
    if (image.width() == width && image.height() == height) return image;
    if (width < 1 || height < 1) throw ImageToolError::invalidInput(QStringLiteral("Cannot resize to a zero-sized target."));
    QImage out(width, height, pictureFormat);
    if (out.isNull())
        throw ImageToolError::invalidInput(QStringLiteral("Could not create context to restore tool output to source resolution."));
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Source mode replaces the target's pixels, alpha included, so nothing is blended with the
    // fill.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(0, 0, width, height), image);
    painter.end();
    return out;
}

std::optional<QImage> fillMasked(const QImage &image, const QImage &mask) {
    if (mask.size() != image.size()) return std::nullopt;
    const QImage base = asPicture(image);
    QImage grey(image.size(), pictureFormat);
    if (base.isNull() || grey.isNull()) return std::nullopt;
    grey.fill(QColor::fromRgbF(0.5, 0.5, 0.5, 1.0));
    QImage out = blendThrough(base, grey, mask);
    if (out.isNull()) return std::nullopt;
    return out;
}

std::optional<QImage> composite(const QImage &overlay, const QImage &base, const QImage &mask) {
    if (mask.size() != base.size()) return std::nullopt;
    const QImage under = asPicture(base);
    QImage over(base.size(), pictureFormat);
    if (under.isNull() || over.isNull()) return std::nullopt;
    over.fill(Qt::transparent);
    QPainter painter(&over);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The overlay is stretched to the base's size, so only the mask has to match it beforehand.
    painter.drawImage(QRect(QPoint(0, 0), base.size()), overlay);
    painter.end();
    QImage out = blendThrough(under, over, mask);
    if (out.isNull()) return std::nullopt;
    return out;
}

}  // namespace pellix::imagetools::ImageToolPixels
