#include "imagetools/imagetoolpixels.h"

#include "imagetools/imagetoolerror.h"
#include "neural/safetensorsfile.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <vector>

namespace pellix::imagetools::ImageToolPixels {

namespace {

constexpr QImage::Format pictureFormat = QImage::Format_RGBA8888_Premultiplied;

QImage asPicture(const QImage &image) {
    return image.format() == pictureFormat ? image : image.convertToFormat(pictureFormat);
}

// The grey of a mask as coverage 0...255 per pixel.
QImage asMask(const QImage &mask) {
    return mask.format() == QImage::Format_Grayscale8 ? mask : mask.convertToFormat(QImage::Format_Grayscale8);
}

// `over` drawn onto `under` through the mask: both premultiplied RGBA of one size.
QImage blendThrough(const QImage &under, QImage over, const QImage &mask) {
    const QImage grey = asMask(mask);
    if (over.isNull() || grey.isNull()) return {};
    for (int y = 0; y < over.height(); ++y) {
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

QImage decode(const QByteArray &encoded) {
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > maxSourcePixels)
        throw ImageToolError::invalidInput(QStringLiteral("This picture has more than 40 million pixels, which is too large to process."));
    // Room for 16-bit channels (8 bytes a pixel) at the largest size taken.
    reader.setAllocationLimit(int(maxSourcePixels * 8 / (1024 * 1024)) + 1);
    QImage image = reader.read();
    if (image.isNull()) throw ImageToolError::invalidInput(QStringLiteral("The picture could not be read."));
    if (qint64(image.width()) * image.height() > maxSourcePixels)
        throw ImageToolError::invalidInput(QStringLiteral("This picture has more than 40 million pixels, which is too large to process."));
    return image;
}

QImage fitToWorkingSize(const QImage &image) {
    const int w = image.width(), h = image.height();
    const int longer = std::max(w, h);
    if (longer <= maxWorkingSide) return image;
    const double s = double(maxWorkingSide) / double(longer);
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
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(0, 0, width, height), image);
    painter.end();
    return out;
}

at::Tensor tensor(const QImage &source) {
    const QImage fitted = fitToWorkingSize(source);
    const int w = fitted.width(), h = fitted.height();
    if (w == 0 || h == 0) throw ImageToolError::invalidInput(QStringLiteral("Cannot convert a zero-sized image for processing."));
    const QImage picture = asPicture(fitted);
    if (picture.isNull()) throw ImageToolError::invalidInput(QStringLiteral("Could not create pixel buffer for the conversion."));
    at::Tensor out = at::empty({1, h, w, 3}, at::kFloat);
    float *dst = out.data_ptr<float>();
    for (int y = 0; y < h; ++y) {
        const uchar *row = picture.constScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) *dst++ = float(row[x * 4 + c]) / 255.0f;
    }
    return out;
}

QImage image(const at::Tensor &input) {
    const auto sizes = input.sizes();
    if (input.dim() != 4 || sizes[0] != 1 || sizes[3] != 3)
        throw ImageToolError::invalidInput(QStringLiteral("Expected a [1, H, W, 3] tensor for the conversion to an image, got %1.")
                                               .arg(neural::shapeText(std::vector<int64_t>(sizes.begin(), sizes.end()))));
    // A NaN cast to a byte is undefined: it, and the infinities, count as 0.
    const at::Tensor values = at::nan_to_num(input.to(at::kFloat), 0.0, 0.0, 0.0).clamp(0.0, 1.0).contiguous();
    const int h = int(sizes[1]), w = int(sizes[2]);
    QImage out(w, h, pictureFormat);
    if (out.isNull()) throw ImageToolError::invalidInput(QStringLiteral("Could not create output image from the result."));
    const float *src = values.data_ptr<float>();
    for (int y = 0; y < h; ++y) {
        uchar *row = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) row[x * 4 + c] = uchar(std::clamp(*src++ * 255.0f, 0.0f, 255.0f));
            row[x * 4 + 3] = 255;
        }
    }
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
    painter.drawImage(QRect(QPoint(0, 0), base.size()), overlay);
    painter.end();
    QImage out = blendThrough(under, over, mask);
    if (out.isNull()) return std::nullopt;
    return out;
}

}  // namespace pellix::imagetools::ImageToolPixels
