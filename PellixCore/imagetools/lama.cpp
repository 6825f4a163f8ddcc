#include "imagetools/lama.h"

#include "imagetools/checkedlayout.h"
#include "imagetools/imagetoolerror.h"
#include "neural/torchweights.h"

// torch::fft needs torch::Tensor declared first.
#include <torch/types.h>
#include <torch/fft.h>

#include <QPainter>

#include <cmath>

namespace pellix::imagetools {

namespace {

using at::indexing::Slice;

QString str(const char *s) { return QString::fromLatin1(s); }
QString block(int b, int k) { return QStringLiteral("model.%1.conv%2").arg(b).arg(k); }

constexpr int firstBlock = 5, lastBlock = 22;
const char *const upStages[3][2] = {{"model.24", "model.25"}, {"model.27", "model.28"}, {"model.30", "model.31"}};

bool isTransposed(const QString &key) {
    return key == QLatin1String("model.24.weight") || key == QLatin1String("model.27.weight") || key == QLatin1String("model.30.weight");
}

#define TRY_DIM(var, expr)                                    \
    const auto var##Read = (expr);                            \
    if (!var##Read) return std::unexpected(var##Read.error()); \
    const int64_t var = *var##Read

std::expected<void, QString> lamaLayout(CheckedLayout &l) {
    TRY_DIM(stem, l.dim(str("model.1.ffc.convl2l.weight"), 0, 4));
    TRY_DIM(down1, l.dim(str("model.2.ffc.convl2l.weight"), 0, 4));
    TRY_DIM(down2, l.dim(str("model.3.ffc.convl2l.weight"), 0, 4));
    TRY_DIM(local, l.dim(str("model.4.ffc.convl2l.weight"), 0, 4));
    TRY_DIM(global, l.dim(str("model.4.ffc.convl2g.weight"), 0, 4));
    TRY_DIM(spectral, l.dim(str("model.5.conv1.ffc.convg2g.conv1.0.weight"), 0, 4));
    l.add(str("model.1.ffc.convl2l.weight"), {stem, 7, 7, 4});
    l.batchNorm(str("model.1.bn_l"), stem);
    l.add(str("model.2.ffc.convl2l.weight"), {down1, 3, 3, stem});
    l.batchNorm(str("model.2.bn_l"), down1);
    l.add(str("model.3.ffc.convl2l.weight"), {down2, 3, 3, down1});
    l.batchNorm(str("model.3.bn_l"), down2);
    l.add(str("model.4.ffc.convl2l.weight"), {local, 3, 3, down2});
    l.add(str("model.4.ffc.convl2g.weight"), {global, 3, 3, down2});
    l.batchNorm(str("model.4.bn_l"), local);
    l.batchNorm(str("model.4.bn_g"), global);
    for (int b = firstBlock; b <= lastBlock; ++b) {
        for (int k = 1; k <= 2; ++k) {
            const QString p = block(b, k);
            const QString g = p + str(".ffc.convg2g");
            l.add(p + str(".ffc.convl2l.weight"), {local, 3, 3, local});
            l.add(p + str(".ffc.convg2l.weight"), {local, 3, 3, global});
            l.add(p + str(".ffc.convl2g.weight"), {global, 3, 3, local});
            l.add(g + str(".conv1.0.weight"), {spectral, 1, 1, global});
            l.batchNorm(g + str(".conv1.1"), spectral);
            l.add(g + str(".fu.conv_layer.weight"), {2 * spectral, 1, 1, 2 * spectral});
            l.batchNorm(g + str(".fu.bn"), 2 * spectral);
            l.add(g + str(".conv2.weight"), {global, 1, 1, spectral});
            l.batchNorm(p + str(".bn_l"), local);
            l.batchNorm(p + str(".bn_g"), global);
        }
    }
    int64_t in = local + global;
    for (const auto &[t, bn] : upStages) {
        TRY_DIM(out, l.dim(str(t) + str(".weight"), 0, 4));
        l.add(str(t) + str(".weight"), {out, 3, 3, in});
        l.add(str(t) + str(".bias"), {out});
        l.batchNorm(str(bn), out);
        in = out;
    }
    l.add(str("model.34.weight"), {3, 7, 7, in});
    l.add(str("model.34.bias"), {3});
    return {};
}

at::Tensor mirrorPad(const at::Tensor &x, int64_t p) { return at::reflection_pad2d(x, {p, p, p, p}); }

QImage pictureBuffer(int width, int height) {
    QImage out(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) throw ImageToolError::outOfMemory();
    return out;
}

}  // namespace

namespace InpaintPixels {

QImage drawn(const QImage &picture, int width, int height) {
    if (width < 1 || height < 1) throw ImageToolError::invalidInput(QStringLiteral("Cannot convert a zero-sized image for processing."));
    QImage out = pictureBuffer(width, height);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRect(0, 0, width, height), picture);
    painter.end();
    return out;
}

at::Tensor colours(const QImage &buffer) {
    const int w = buffer.width(), h = buffer.height();
    at::Tensor out = at::empty({h, w, 3}, at::kFloat);
    float *dst = out.data_ptr<float>();
    for (int y = 0; y < h; ++y) {
        const uchar *row = buffer.constScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) *dst++ = float(row[x * 4 + c]) / 255.0f;
    }
    return out;
}

at::Tensor maskLevels(const QImage &buffer) {
    const int w = buffer.width(), h = buffer.height();
    at::Tensor out = at::empty({h, w, 1}, at::kFloat);
    float *dst = out.data_ptr<float>();
    for (int y = 0; y < h; ++y) {
        const uchar *row = buffer.constScanLine(y);
        for (int x = 0; x < w; ++x) *dst++ = float(row[x * 4]) / 255.0f;
    }
    return out;
}

QImage picture(const at::Tensor &colours) {
    const at::Tensor values = at::nan_to_num(colours.to(at::kFloat), 0.0, 0.0, 0.0).clamp(0.0, 1.0).contiguous();
    const int h = int(values.size(0)), w = int(values.size(1));
    QImage out = pictureBuffer(w, h);
    const float *src = values.data_ptr<float>();
    for (int y = 0; y < h; ++y) {
        uchar *row = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) row[x * 4 + c] = uchar(std::lround(*src++ * 255.0f));
            row[x * 4 + 3] = 255;
        }
    }
    return out;
}

}  // namespace InpaintPixels

std::expected<std::shared_ptr<LaMaModel>, QString> LaMaModel::load(const QString &path) {
    auto weights = loadCheckedWeights(path, lamaLayout);
    if (!weights) return std::unexpected(weights.error());
    for (auto it = weights->begin(); it != weights->end(); ++it) {
        if (it->dim() != 4) continue;
        *it = isTransposed(it.key()) ? neural::transposedConvKernel(*it).contiguous() : neural::convKernel(*it).contiguous();
    }
    return std::shared_ptr<LaMaModel>(new LaMaModel(std::move(*weights)));
}

const at::Tensor &LaMaModel::w(const QString &key) const {
    const auto it = m_w.constFind(key);
    // The layout was checked at load: a miss here is a fault in this file's key table.
    if (it == m_w.constEnd()) throw std::logic_error("LaMa weight missing from the checked layout: " + key.toStdString());
    return *it;
}

at::Tensor LaMaModel::batchNorm(const at::Tensor &x, const QString &p) const {
    return at::batch_norm(x, w(p + str(".weight")), w(p + str(".bias")), w(p + str(".running_mean")),
                          w(p + str(".running_var")), false, 0.0, 1e-5, false);
}

at::Tensor LaMaModel::conv(const at::Tensor &x, const QString &key, int64_t stride) const {
    return at::conv2d(x, w(key), {}, stride);
}

at::Tensor LaMaModel::fourier(const QString &p, const at::Tensor &a) const {
    const int64_t c = a.size(1), h = a.size(2), wd = a.size(3), half = wd / 2 + 1;
    // Dividing the forward and multiplying the inverse by √(h·w) makes the pair orthonormal.
    const float n = std::sqrt(float(h * wd));
    const at::Tensor spectrum = torch::fft::rfft2(a, c10::nullopt, {2, 3}, "backward") / n;
    // Channel 2k is the real and 2k + 1 the imaginary part of channel k.
    const at::Tensor parts = at::view_as_real(spectrum).permute({0, 1, 4, 2, 3}).reshape({1, 2 * c, h, half});
    const at::Tensor y = at::relu(batchNorm(conv(parts, p + str(".conv_layer.weight")), p + str(".bn")));
    const at::Tensor complex = at::view_as_complex(y.reshape({1, c, 2, h, half}).permute({0, 1, 3, 4, 2}).contiguous());
    return torch::fft::irfft2(complex, at::IntArrayRef{h, wd}, {2, 3}, "backward") * n;
}

at::Tensor LaMaModel::spectral(const QString &s, const at::Tensor &x) const {
    const at::Tensor a = at::relu(batchNorm(conv(x, s + str(".conv1.0.weight")), s + str(".conv1.1")));
    return conv(a + fourier(s + str(".fu"), a), s + str(".conv2.weight"));
}

std::pair<at::Tensor, at::Tensor> LaMaModel::ffc(const QString &p, const at::Tensor &l, const at::Tensor &g) const {
    const at::Tensor lp = mirrorPad(l, 1), gp = mirrorPad(g, 1);
    const at::Tensor toLocal = conv(lp, p + str(".ffc.convl2l.weight")) + conv(gp, p + str(".ffc.convg2l.weight"));
    const at::Tensor toGlobal = conv(lp, p + str(".ffc.convl2g.weight")) + spectral(p + str(".ffc.convg2g"), g);
    return {at::relu(batchNorm(toLocal, p + str(".bn_l"))), at::relu(batchNorm(toGlobal, p + str(".bn_g")))};
}

at::Tensor LaMaModel::forward(const at::Tensor &input) const {
    at::Tensor x = at::relu(batchNorm(conv(mirrorPad(input, 3), str("model.1.ffc.convl2l.weight")), str("model.1.bn_l")));
    x = at::relu(batchNorm(conv(mirrorPad(x, 1), str("model.2.ffc.convl2l.weight"), 2), str("model.2.bn_l")));
    x = at::relu(batchNorm(conv(mirrorPad(x, 1), str("model.3.ffc.convl2l.weight"), 2), str("model.3.bn_l")));
    const at::Tensor p = mirrorPad(x, 1);
    at::Tensor l = at::relu(batchNorm(conv(p, str("model.4.ffc.convl2l.weight"), 2), str("model.4.bn_l")));
    at::Tensor g = at::relu(batchNorm(conv(p, str("model.4.ffc.convl2g.weight"), 2), str("model.4.bn_g")));
    for (int b = firstBlock; b <= lastBlock; ++b) {
        const auto [l1, g1] = ffc(block(b, 1), l, g);
        const auto [l2, g2] = ffc(block(b, 2), l1, g1);
        l = l + l2;
        g = g + g2;
    }
    x = at::cat({l, g}, 1);
    for (const auto &[t, bn] : upStages) {
        const at::Tensor up = at::conv_transpose2d(x, w(str(t) + str(".weight")), w(str(t) + str(".bias")), 2, 1, 1);
        x = at::relu(batchNorm(up, str(bn)));
    }
    return at::sigmoid(at::conv2d(mirrorPad(x, 3), w(str("model.34.weight")), w(str("model.34.bias"))));
}

at::Tensor LaMaModel::operator()(const at::Tensor &input) const {
    const at::NoGradGuard noGrad;
    return forward(input.to(at::kFloat).permute({0, 3, 1, 2}).contiguous()).permute({0, 2, 3, 1}).contiguous();
}

at::Tensor LaMaModel::fourierUnit(const QHash<QString, at::Tensor> &fileWeights, const QString &prefix, const at::Tensor &input) {
    const at::NoGradGuard noGrad;
    QHash<QString, at::Tensor> weights;
    for (auto it = fileWeights.begin(); it != fileWeights.end(); ++it)
        weights.insert(it.key(), it->dim() == 4 ? neural::convKernel(*it).contiguous() : *it);
    const LaMaModel unit(std::move(weights));
    return unit.fourier(prefix, input.permute({0, 3, 1, 2}).contiguous()).permute({0, 2, 3, 1}).contiguous();
}

std::expected<std::shared_ptr<LaMaInpainter>, QString> LaMaInpainter::fromPretrained(const QString &path) {
    auto model = LaMaModel::load(path);
    if (!model) return std::unexpected(model.error());
    return std::make_shared<LaMaInpainter>(std::move(*model));
}

at::Tensor LaMaInpainter::fill(const at::Tensor &photo, const at::Tensor &mask) const {
    const at::NoGradGuard noGrad;
    const int64_t h = photo.size(0), w = photo.size(1);
    const int64_t padH = (8 - h % 8) % 8, padW = (8 - w % 8) % 8;
    // The network mirrors by 3 at full size and by 1 at an eighth: it needs 16 rows and columns.
    if (h + padH < 16 || w + padW < 16)
        throw ImageToolError::invalidInput(QStringLiteral("This picture is too small to fill: each side needs more than 8 pixels."));
    at::Tensor image = photo.to(at::kFloat).permute({2, 0, 1}).unsqueeze(0);
    at::Tensor hole = mask.to(at::kFloat).gt(0.5).to(at::kFloat).permute({2, 0, 1}).unsqueeze(0);
    if (padH || padW) {
        image = at::reflection_pad2d(image, {0, padW, 0, padH});
        hole = at::reflection_pad2d(hole, {0, padW, 0, padH});
    }
    const at::Tensor input = at::cat({image * (1 - hole), hole}, 1).contiguous();
    const at::Tensor prediction = m_model->forward(input);
    const at::Tensor out = hole * prediction + (1 - hole) * image;
    return out.index({0, Slice(), Slice(0, h), Slice(0, w)}).permute({1, 2, 0}).contiguous();
}

QImage LaMaInpainter::operator()(const QImage &photo, const QImage &mask) const {
    const int w = photo.width(), h = photo.height();
    const at::Tensor colours = InpaintPixels::colours(InpaintPixels::drawn(photo, w, h));
    const at::Tensor levels = InpaintPixels::maskLevels(InpaintPixels::drawn(mask, w, h));
    return InpaintPixels::picture(fill(colours, levels));
}

}  // namespace pellix::imagetools
