/*
 * Colours a picture by keeping its own lightness at full size and taking only the colour from the
 * network. The picture is drawn twice, once at its own size for the lightness and once as a square
 * for the model, whose output is stretched back and recombined. The static helpers convert between
 * pictures and float tensors in BGR order, the order shared by both ends of the path.
 */
#include "imagetools/ddcolorcolorizer.h"

#include "imagetools/imagetoolerror.h"
#include "imagetools/lab.h"

#include <QPainter>

#include <cmath>

namespace pellix::imagetools {

namespace {

using at::indexing::Slice;

// For each target position, the source position it copies, rounded down: stretching 2 to 3 gives
// 0, 0, 1.
at::Tensor indices(int64_t count, int64_t s) {
    std::vector<int64_t> out(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) out[size_t(i)] = int64_t((float(i) * float(s)) / float(count));
    return at::tensor(out, at::kLong);
}

}  // namespace

std::expected<std::shared_ptr<DDColorColorizer>, QString> DDColorColorizer::fromPretrained(const QString &path, DDColorConfig config) {
    auto model = DDColorModel::load(path, config);
    if (!model) return std::unexpected(model.error());
    return std::make_shared<DDColorColorizer>(std::move(*model));
}

at::Tensor DDColorColorizer::bgrArray(const QImage &picture, int width, int height) {
    QImage canvas(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull()) throw ImageToolError::outOfMemory();
    // A new QImage holds uninitialised memory, and drawing blends over what is there. Transparent
    // parts therefore come out as black, since the premultiplied colours are read without their
    // alpha.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, width, height), picture);
    painter.end();
    at::Tensor out = at::empty({height, width, 3}, at::kFloat);
    float *dst = out.data_ptr<float>();
    for (int y = 0; y < height; ++y) {
        const uchar *row = canvas.constScanLine(y);
        for (int x = 0; x < width; ++x, dst += 3) {
            // The canvas stores red first, so the bytes are taken in reverse.
            dst[0] = float(row[x * 4 + 2]) / 255.0f;
            dst[1] = float(row[x * 4 + 1]) / 255.0f;
            dst[2] = float(row[x * 4]) / 255.0f;
        }
    }
    return out;
}

QImage DDColorColorizer::imageFromBGR(const at::Tensor &bgr) {
    const at::Tensor values = bgr.to(at::kFloat).clamp(0.0, 1.0).contiguous();
    const int h = int(values.size(0)), w = int(values.size(1));
    QImage out(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) throw ImageToolError::outOfMemory();
    const float *src = values.data_ptr<float>();
    for (int y = 0; y < h; ++y) {
        uchar *row = out.scanLine(y);
        for (int x = 0; x < w; ++x, src += 3) {
            // The clamp above keeps this within a byte: 1.0 gives 255.5, floored to 255, and 0.5
            // gives 128.
            row[x * 4] = uchar(std::floor(src[2] * 255.0f + 0.5f));
            row[x * 4 + 1] = uchar(std::floor(src[1] * 255.0f + 0.5f));
            row[x * 4 + 2] = uchar(std::floor(src[0] * 255.0f + 0.5f));
            row[x * 4 + 3] = 255;
        }
    }
    return out;
}

at::Tensor DDColorColorizer::resizeNearest(const at::Tensor &ab, int64_t height, int64_t width) {
    const int64_t s = ab.size(1);
    const at::Tensor square = ab[0];
    if (s == height && s == width) return square;
    return square.index_select(0, indices(height, s)).index_select(1, indices(width, s));
}

QImage DDColorColorizer::operator()(const QImage &picture) const {
    const at::NoGradGuard noGrad;
    const int h = picture.height(), w = picture.width(), s = config().inputSize;
    const at::Tensor full = bgrArray(picture, w, h);
    // A slice instead of a plain index keeps the last dimension, leaving [h, w, 1].
    const at::Tensor l = Lab::bgrToLab(full).index({Slice(), Slice(), Slice(0, 1)});
    // Drawn from the original again, stretched to the square whatever its proportions;
    // resizeNearest undoes that stretch for the colours.
    const at::Tensor input = Lab::grayRGBInput(bgrArray(picture, s, s));
    const at::Tensor ab = (*m_model)(input);
    const at::Tensor abFull = resizeNearest(ab, h, w).unsqueeze(0);
    return imageFromBGR(Lab::recombine(l, abFull));
}

}  // namespace pellix::imagetools
