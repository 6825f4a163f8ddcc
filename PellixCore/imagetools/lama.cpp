/*
 * Fills the masked part of a picture with a network of ordinary and Fourier convolutions. Loading
 * checks the weights against lamaLayout, reorders the kernels for torch and folds the batch norms
 * into them, so forward runs convolutions alone. A fill turns photo and mask into tensors of one
 * size, pads them, runs the network and mixes its output with the photo. The layout, the folding
 * and the forward pass find weights by key name, so a changed name must change in all three.
 */
#include "imagetools/lama.h"

#include "imagetools/checkedlayout.h"
#include "imagetools/imagetoolerror.h"
#include "neural/torchweights.h"

// torch::fft needs torch::Tensor declared first.
#include <torch/types.h>
#include <torch/fft.h>

#include <QPainter>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace pellix::imagetools {

namespace {

using at::indexing::Slice;

QString str(const char *s) { return QString::fromLatin1(s); }
QString block(int b, int k) { return QStringLiteral("model.%1.conv%2").arg(b).arg(k); }

constexpr int firstBlock = 5, lastBlock = 22;
// Each pair is a transposed convolution and its batch norm. isTransposed lists the same three
// convolutions, so the two have to change together.
const char *const upStages[3][2] = {{"model.24", "model.25"}, {"model.27", "model.28"}, {"model.30", "model.31"}};

bool isTransposed(const QString &key) {
    return key == QLatin1String("model.24.weight") || key == QLatin1String("model.27.weight") || key == QLatin1String("model.30.weight");
}

// Declares var in the enclosing scope or returns the read's error from the enclosing function. It
// expands to several statements and cannot be the body of an unbraced if.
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
    // Kernel shapes are output, height, width, input. The 4 inputs are the three colours and the
    // hole, in the order fill joins them.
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
            // Real and imaginary parts travel as separate channels, which doubles the width on
            // both sides: a spectral width of 96 would need 192.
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

// Mirrors without repeating the edge: with p = 1 the row 1 2 3 becomes 2 1 2 3 2. Each side must
// be longer than p.
at::Tensor mirrorPad(const at::Tensor &x, int64_t p) { return at::reflection_pad2d(x, {p, p, p, p}); }

// The batch norm `bn` folded into the convolutions summed before it: its scale into each kernel
// (output channels on axis 0, or 1 for a transposed kernel), its shift into the first one's
// bias, so the map is not read and written again for the norm. The norm's vectors go.
void foldBatchNorm(QHash<QString, at::Tensor> &w, const QString &bn, std::initializer_list<QString> convs, bool transposed = false) {
    const auto take = [&](const char *end) { return w.take(bn + str(end)); };
    const at::Tensor mean = take(".running_mean"), var = take(".running_var"), gamma = take(".weight"), beta = take(".bias");
    if (!mean.defined() || !var.defined() || !gamma.defined() || !beta.defined())
        throw std::logic_error("LaMa batch norm missing from the checked layout: " + bn.toStdString());
    // (y - mean) / sqrt(var + 1e-5) * gamma + beta equals y * scale + shift. Leaving out the small
    // term, mean 3, var 4, gamma 2 and beta 1 give scale 1 and shift -2, so y = 5 becomes 3 both
    // ways.
    const at::Tensor scale = gamma / at::sqrt(var + 1e-5f);
    const at::Tensor shift = beta - mean * scale;
    bool first = true;
    for (const QString &key : convs) {
        at::Tensor &kernel = w[key + str(".weight")];
        kernel = (kernel * (transposed ? scale.view({1, -1, 1, 1}) : scale.view({-1, 1, 1, 1}))).contiguous();
        // The norm acted on the sum of the convolutions: the scale must reach each of them, but
        // the shift may be added once only.
        if (!first) continue;
        first = false;
        const QString biasKey = key + str(".bias");
        const auto bias = w.constFind(biasKey);
        // A bias already there was part of the norm's input, so it is scaled too; otherwise the
        // shift becomes the bias.
        w.insert(biasKey, bias != w.constEnd() ? (*bias * scale + shift).contiguous() : shift.contiguous());
    }
}

void foldFourierUnit(QHash<QString, at::Tensor> &w, const QString &fu) {
    foldBatchNorm(w, fu + str(".bn"), {fu + str(".conv_layer")});
}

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
        // Reads the first channel alone, as a grey mask has the same value in all three.
        // Transparent pixels count as 0 in a premultiplied buffer.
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
            // Rounds to the nearest byte: 0.5 * 255 = 127.5 becomes 128.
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
        // Only kernels have four axes; bias and norm vectors stay as they are. The reordering must
        // precede the constructor, whose folding relies on where the output channels lie.
        if (it->dim() != 4) continue;
        *it = isTransposed(it.key()) ? neural::transposedConvKernel(*it).contiguous() : neural::convKernel(*it).contiguous();
    }
    return std::shared_ptr<LaMaModel>(new LaMaModel(std::move(*weights)));
}

LaMaModel::LaMaModel(QHash<QString, at::Tensor> weights) : m_w(std::move(weights)) {
    // A unit built alone holds only its Fourier unit.
    if (!m_w.contains(str("model.1.ffc.convl2l.weight"))) {
        // keys() returns a separate list, so the folding may take entries out of the hash during
        // the loop. Without the suffix, the key is the prefix foldFourierUnit expects.
        for (const QString &key : m_w.keys())
            if (key.endsWith(str(".conv_layer.weight"))) foldFourierUnit(m_w, key.chopped(int(std::strlen(".conv_layer.weight"))));
        return;
    }
    for (int k = 1; k <= 4; ++k) {
        const QString m = QStringLiteral("model.%1.").arg(k);
        foldBatchNorm(m_w, m + str("bn_l"), {m + str("ffc.convl2l")});
        if (k == 4) foldBatchNorm(m_w, m + str("bn_g"), {m + str("ffc.convl2g")});
    }
    for (int b = firstBlock; b <= lastBlock; ++b) {
        for (int k = 1; k <= 2; ++k) {
            const QString p = block(b, k) + str(".");
            const QString g = p + str("ffc.convg2g");
            // The pairs must follow the sums in ffc: convl2l and convg2l make the local output,
            // convl2g and the spectral branch's conv2 the global one.
            foldBatchNorm(m_w, p + str("bn_l"), {p + str("ffc.convl2l"), p + str("ffc.convg2l")});
            foldBatchNorm(m_w, p + str("bn_g"), {p + str("ffc.convl2g"), g + str(".conv2")});
            foldBatchNorm(m_w, g + str(".conv1.1"), {g + str(".conv1.0")});
            foldFourierUnit(m_w, g + str(".fu"));
        }
    }
    for (const auto &[t, bn] : upStages) foldBatchNorm(m_w, str(bn), {str(t)}, true);
}

const at::Tensor &LaMaModel::w(const QString &key) const {
    const auto it = m_w.constFind(key);
    // The layout was checked at load: a miss here is a fault in this file's key table.
    if (it == m_w.constEnd()) throw std::logic_error("LaMa weight missing from the checked layout: " + key.toStdString());
    return *it;
}

at::Tensor LaMaModel::conv(const at::Tensor &x, const QString &key, int64_t stride) const {
    // The key must end in .weight. A bias may be absent, as for the second convolution of a folded
    // pair. No padding is added here, so callers mirror the map first for wider kernels.
    const auto bias = m_w.constFind(key.chopped(int(std::strlen(".weight"))) + str(".bias"));
    return at::conv2d(x, w(key), bias != m_w.constEnd() ? c10::optional<at::Tensor>(*bias) : c10::nullopt, stride);
}

at::Tensor LaMaModel::fourier(const QString &p, const at::Tensor &a) const {
    // A real input needs only wd / 2 + 1 columns of its spectrum, since the others mirror them: 5
    // for a width of 8.
    const int64_t c = a.size(1), h = a.size(2), wd = a.size(3), half = wd / 2 + 1;
    // Orthonormal: the forward divided and the inverse multiplied by √(h·w).
    const at::Tensor spectrum = torch::fft::rfft2(a, c10::nullopt, {2, 3}, "ortho");
    // Channel 2k is the real and 2k + 1 the imaginary part of channel k.
    const at::Tensor parts = at::view_as_real(spectrum).permute({0, 1, 4, 2, 3}).reshape({1, 2 * c, h, half});
    const at::Tensor y = conv(parts, p + str(".conv_layer.weight")).relu_();
    // view_as_complex wants each real and imaginary pair on the last axis and adjacent in memory,
    // hence the permute and contiguous().
    const at::Tensor complex = at::view_as_complex(y.reshape({1, c, 2, h, half}).permute({0, 1, 3, 4, 2}).contiguous());
    // Widths 8 and 9 both have 5 spectrum columns, so the inverse must be told the size.
    return torch::fft::irfft2(complex, at::IntArrayRef{h, wd}, {2, 3}, "ortho");
}

at::Tensor LaMaModel::spectral(const QString &s, const at::Tensor &x) const {
    const at::Tensor a = conv(x, s + str(".conv1.0.weight")).relu_();
    return conv(fourier(s + str(".fu"), a).add_(a), s + str(".conv2.weight"));
}

std::pair<at::Tensor, at::Tensor> LaMaModel::ffc(const QString &p, const at::Tensor &l, const at::Tensor &g) const {
    // Only the 3 x 3 kernels need mirrored edges. The spectral branch takes g itself, because its
    // 1 x 1 kernels and the transforms keep the size.
    const at::Tensor lp = mirrorPad(l, 1), gp = mirrorPad(g, 1);
    at::Tensor toLocal = conv(lp, p + str(".ffc.convl2l.weight")).add_(conv(gp, p + str(".ffc.convg2l.weight")));
    at::Tensor toGlobal = conv(lp, p + str(".ffc.convl2g.weight")).add_(spectral(p + str(".ffc.convg2g"), g));
    // The activation follows the sums because the folded norms belong to them. The in-place calls
    // change new tensors only, so l and g stay intact for the residual additions in forward.
    return {toLocal.relu_(), toGlobal.relu_()};
}

// Takes [1, 4, H, W]. Three strides of 2 bring 256 pixels to 32 and three transposed stages bring
// them back. The size is kept only for multiples of 8: a side of 17 goes to 9, 5 and 3, then
// returns as 24.
at::Tensor LaMaModel::forward(const at::Tensor &input) const {
    at::Tensor x = conv(mirrorPad(input, 3), str("model.1.ffc.convl2l.weight")).relu_();
    x = conv(mirrorPad(x, 1), str("model.2.ffc.convl2l.weight"), 2).relu_();
    x = conv(mirrorPad(x, 1), str("model.3.ffc.convl2l.weight"), 2).relu_();
    const at::Tensor p = mirrorPad(x, 1);
    at::Tensor l = conv(p, str("model.4.ffc.convl2l.weight"), 2).relu_();
    at::Tensor g = conv(p, str("model.4.ffc.convl2g.weight"), 2).relu_();
    for (int b = firstBlock; b <= lastBlock; ++b) {
        const auto [l1, g1] = ffc(block(b, 1), l, g);
        auto [l2, g2] = ffc(block(b, 2), l1, g1);
        l = l2.add_(l);
        g = g2.add_(g);
    }
    x = at::cat({l, g}, 1);
    for (const auto &stage : upStages) {
        const QString t = str(stage[0]);
        // Stride 2, padding 1 and output padding 1 double a side under the 3 x 3 kernel: (n - 1) *
        // 2 - 2 + 3 + 1 = 2n.
        x = at::conv_transpose2d(x, w(t + str(".weight")), w(t + str(".bias")), 2, 1, 1).relu_();
    }
    return at::conv2d(mirrorPad(x, 3), w(str("model.34.weight")), w(str("model.34.bias"))).sigmoid_();
}

at::Tensor LaMaModel::operator()(const at::Tensor &input) const {
    const at::NoGradGuard noGrad;
    return forward(input.to(at::kFloat).permute({0, 3, 1, 2}).contiguous()).permute({0, 2, 3, 1}).contiguous();
}

// Runs one Fourier unit alone. The weights must not contain the network's first kernel, or the
// constructor would fold the full network. The prefix is the part before .conv_layer.weight, and
// the batch size must be 1.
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
    // The outer remainder turns 8 into 0: a height of 13 gets 3 more rows, one of 16 none.
    const int64_t padH = (8 - h % 8) % 8, padW = (8 - w % 8) % 8;
    // The network mirrors by 3 at full size and by 1 at an eighth: it needs 16 rows and columns.
    if (h + padH < 16 || w + padW < 16)
        throw ImageToolError::invalidInput(QStringLiteral("This picture is too small to fill: each side needs more than 8 pixels."));
    at::Tensor image = photo.to(at::kFloat).permute({2, 0, 1}).unsqueeze(0);
    // Makes the mask strictly 0 or 1: a byte of 128 (0.502) is hole, 127 (0.498) is kept.
    at::Tensor hole = mask.to(at::kFloat).gt(0.5).to(at::kFloat).permute({2, 0, 1}).unsqueeze(0);
    if (padH || padW) {
        // Padding goes to the right and bottom only, so the final crop can start at 0. Mirroring
        // the hole the same way keeps it aligned with the picture.
        image = at::reflection_pad2d(image, {0, padW, 0, padH});
        hole = at::reflection_pad2d(hole, {0, padW, 0, padH});
    }
    const at::Tensor input = at::cat({image * (1 - hole), hole}, 1).contiguous();
    const at::Tensor prediction = m_model->forward(input);
    // Outside the hole the photo's own values pass through, so the network changes only what was
    // masked.
    const at::Tensor out = hole * prediction + (1 - hole) * image;
    return out.index({0, Slice(), Slice(0, h), Slice(0, w)}).permute({1, 2, 0}).contiguous();
}

QImage LaMaInpainter::operator()(const QImage &photo, const QImage &mask) const {
    const int w = photo.width(), h = photo.height();
    // Drawing both at the photo's size stretches a mask of another size to fit. An empty photo is
    // refused here, before a tensor is made.
    const at::Tensor colours = InpaintPixels::colours(InpaintPixels::drawn(photo, w, h));
    const at::Tensor levels = InpaintPixels::maskLevels(InpaintPixels::drawn(mask, w, h));
    return InpaintPixels::picture(fill(colours, levels));
}

}  // namespace pellix::imagetools
