/*
 * Fills the masked part of a photo with a convolutional encoder and decoder that work at one fixed
 * square size. Loading walks the network once in miganLayout, reading widths from the file and
 * demanding that neighbouring layers agree; forward then walks the same keys in the same order, so
 * the two must be changed together. The encoder halves the picture down to 4 pixels and keeps a
 * feature map at each size, which the decoder adds back while doubling up again. The inpainter
 * scales photo and mask to the network's size, then pastes the result into the full-size photo.
 */
#include "imagetools/migan.h"

#include "imagetools/checkedlayout.h"
#include "imagetools/imagetoolerror.h"
#include "imagetools/lama.h"
#include "neural/torchweights.h"

#include <vector>

namespace pellix::imagetools {

namespace {

QString str(const char *s) { return QString::fromLatin1(s); }
QString encoder(int r) { return QStringLiteral("encoder.b%1").arg(r); }
QString synthesis(int r) { return QStringLiteral("synthesis.b%1").arg(r); }

// R, R/2, ... while the last is above 9: 512 gives 512 ... 8.
std::vector<int> encoderResolutions(int r) {
    // Starts with r itself, so the list is never empty: 8 gives just 8, and 16 gives 16, 8.
    std::vector<int> out{r};
    while (out.back() > 9) out.push_back(out.back() / 2);
    return out;
}

// A power of two has a single bit set: 16 & 15 is 0, while 12 & 11 is 8. Halving must land exactly
// on 8 for the encoder's sizes to meet the decoder's.
bool isPowerOfTwo(int r) { return r >= 8 && (r & (r - 1)) == 0; }

// Returns the error from the enclosing function; a successful value is dropped.
#define TRY(expr)                                 \
    if (auto ok_ = (expr); !ok_) return std::unexpected(ok_.error())
// Declares two variables, the second named with the suffix Read, so it needs a block of its own
// and a name unused there.
#define TRY_DIM(var, expr)                                    \
    const auto var##Read = (expr);                            \
    if (!var##Read) return std::unexpected(var##Read.error()); \
    const int64_t var = *var##Read

// The depthwise half of a separable convolution over `in` channels and its pointwise half; the
// pointwise width is read from the file, or must be `out` when that is given.
std::expected<int64_t, QString> separable(CheckedLayout &l, const QString &p, int64_t in, int64_t out = 0) {
    // Kernels are listed as output channels, height, width, input channels per group. The
    // depthwise half has one input channel per group, hence the trailing 1; the pointwise half has
    // no bias.
    l.add(p + str(".conv1.weight"), {in, 3, 3, 1});
    l.add(p + str(".conv1.bias"), {in});
    if (out == 0) {
        TRY_DIM(read, l.dim(p + str(".conv2.weight"), 0, 4));
        out = read;
    }
    l.add(p + str(".conv2.weight"), {out, 1, 1, in});
    return out;
}

std::expected<void, QString> upsampling(CheckedLayout &l, const QString &u, int64_t channels) {
    TRY(l.addCounted(u + str(".filter_const"), 1));
    l.add(u + str(".filter.weight"), {channels, 4, 4, 1});
    return {};
}

std::expected<void, QString> noise(CheckedLayout &l, const QString &n, int r) {
    // Only the element count is checked, since the pass reshapes the image itself. The cast makes
    // the product 64-bit.
    TRY(l.addCounted(n + str(".noise_const"), int64_t(r) * r));
    TRY(l.addCounted(n + str(".noise_strength"), 1));
    return {};
}

// Follows the data through the network with x as the current channel count, so each layer's input
// width is the output width found just before it.
std::expected<void, QString> miganLayout(CheckedLayout &l, int resolution) {
    QHash<int, int64_t> skips;
    TRY_DIM(first, l.dim(encoder(resolution) + str(".fromrgb.weight"), 0, 4));
    l.add(encoder(resolution) + str(".fromrgb.weight"), {first, 1, 1, 4});
    l.add(encoder(resolution) + str(".fromrgb.bias"), {first});
    int64_t x = first;
    for (const int r : encoderResolutions(resolution)) {
        const QString e = encoder(r);
        TRY_DIM(feat, separable(l, e + str(".conv1"), x));
        // Remembered by size because the decoder adds its own map to this one, and the sum needs
        // equal widths.
        skips.insert(r, feat);
        // The down-sampling filter halves an even side with padding 1 and stride 2: 3 or 4 wide.
        const QString filter = e + str(".conv2.downsample.filter.weight");
        TRY_DIM(k, l.dim(filter, 1, 4));
        // A side of 8 becomes (8 + 2 - k) / 2 + 1, rounded down in the division: 4 for k = 3 or 4,
        // but 3 for k = 5, which would break the match with the decoder's sizes.
        if (k != 3 && k != 4) return std::unexpected(QStringLiteral("The tensor \"%1\" is not a 3 × 3 or 4 × 4 filter.").arg(filter));
        l.add(filter, {feat, k, k, 1});
        TRY_DIM(out, separable(l, e + str(".conv2"), feat));
        x = out;
    }
    TRY_DIM(feat4, separable(l, str("encoder.b4.conv1"), x));
    TRY_DIM(h, separable(l, str("encoder.b4.conv2"), feat4));
    // The output width is fixed to feat4 here because the pass adds the encoder's map of that
    // width to it.
    TRY(separable(l, str("synthesis.b4.conv1"), h, feat4));
    TRY_DIM(x4, separable(l, str("synthesis.b4.conv2"), feat4));
    l.add(str("synthesis.b4.torgb.weight"), {3, 1, 1, x4});
    l.add(str("synthesis.b4.torgb.bias"), {3});
    x = x4;
    for (int r = 8; r <= resolution; r *= 2) {
        const QString s = synthesis(r);
        TRY(separable(l, s + str(".conv1"), x, skips.value(r)));
        TRY(upsampling(l, s + str(".conv1.upsample"), skips.value(r)));
        TRY(noise(l, s + str(".conv1"), r));
        TRY_DIM(out, separable(l, s + str(".conv2"), skips.value(r)));
        TRY(noise(l, s + str(".conv2"), r));
        // Three channels, because this filter enlarges the running picture and not the features.
        TRY(upsampling(l, s + str(".upsample"), 3));
        l.add(s + str(".torgb.weight"), {3, 1, 1, out});
        l.add(s + str(".torgb.bias"), {3});
        x = out;
    }
    return {};
}

// Leaky ReLU of slope 0.2, times √2, clipped to ±256.
at::Tensor act(const at::Tensor &x) {
    static const float gain = 1.4142135f;
    // The gain comes before the clip: 200 becomes 282.8 and is cut to 256, and -1 becomes about
    // -0.283.
    return at::clamp(at::leaky_relu(x, 0.2) * gain, -256.0, 256.0);
}

// As many groups as channels, so each channel is filtered on its own. An undefined bias means
// none.
at::Tensor depthwise(const at::Tensor &x, const at::Tensor &weight, const at::Tensor &bias, int64_t stride, int64_t padding) {
    return at::conv2d(x, weight, bias, stride, padding, 1, x.size(1));
}

}  // namespace

std::expected<std::shared_ptr<MIGANModel>, QString> MIGANModel::load(const QString &path, int resolution) {
    if (!isPowerOfTwo(resolution))
        return std::unexpected(QStringLiteral("MI-GAN runs at a power of two of at least 8 pixels, not %1.").arg(resolution));
    auto weights = loadCheckedWeights(path, [resolution](CheckedLayout &l) { return miganLayout(l, resolution); });
    if (!weights) return std::unexpected(weights.error());
    // Four-dimensional tensors are the convolution kernels, turned here once from the file's order
    // into the one conv2d expects, so a pass need not do it again.
    for (auto it = weights->begin(); it != weights->end(); ++it)
        if (it->dim() == 4) *it = neural::convKernel(*it).contiguous();
    return std::shared_ptr<MIGANModel>(new MIGANModel(resolution, std::move(*weights)));
}

const at::Tensor &MIGANModel::w(const QString &key) const {
    const auto it = m_w.constFind(key);
    // The layout was checked at load: a miss here is a fault in this file's key table.
    if (it == m_w.constEnd()) throw std::logic_error("MI-GAN weight missing from the checked layout: " + key.toStdString());
    return *it;
}

// Pairs with pointwise, which leaves its result unactivated so that callers can up-sample or add
// noise before act.
at::Tensor MIGANModel::front(const QString &p, const at::Tensor &x) const {
    return act(depthwise(x, w(p + str(".conv1.weight")), w(p + str(".conv1.bias")), 1, 1));
}

at::Tensor MIGANModel::pointwise(const QString &p, const at::Tensor &x) const { return at::conv2d(x, w(p + str(".conv2.weight"))); }

at::Tensor MIGANModel::up(const QString &u, const at::Tensor &x) const {
    const at::Tensor doubled = at::upsample_nearest2d(x, {2 * x.size(2), 2 * x.size(3)}) * w(u + str(".filter_const")).reshape({});
    // A 4-wide filter needs 3 extra pixels to keep the size, and conv2d can only pad both sides
    // equally, so the padding is done apart: a side of 8 is doubled to 16, padded to 19 and
    // filtered back to 16.
    return depthwise(at::constant_pad_nd(doubled, {2, 1, 2, 1}, 0), w(u + str(".filter.weight")), {}, 1, 0);
}

// The noise image is stored in the weights, so equal inputs give equal results. It has one value
// per pixel, which ties each block to its own size.
at::Tensor MIGANModel::noise(const QString &n, const at::Tensor &x) const {
    const at::Tensor image = w(n + str(".noise_const")).reshape({1, 1, x.size(2), x.size(3)});
    return x + image * w(n + str(".noise_strength")).reshape({});
}

at::Tensor MIGANModel::toRGB(const QString &p, const at::Tensor &x) const {
    return at::conv2d(x, w(p + str(".torgb.weight")), w(p + str(".torgb.bias")));
}

// Takes [1, 4, R, R] and returns [1, 3, R, R], not clipped. For R = 16 the encoder keeps maps at
// 16 and 8 and reaches 4; the decoder starts at 4 and adds those maps back at 8 and then 16.
at::Tensor MIGANModel::forward(const at::Tensor &input) const {
    const int R = m_resolution;
    QHash<int, at::Tensor> skips;
    at::Tensor x = act(at::conv2d(input, w(encoder(R) + str(".fromrgb.weight")), w(encoder(R) + str(".fromrgb.bias"))));
    for (const int r : encoderResolutions(R)) {
        const QString e = encoder(r);
        const at::Tensor feat = act(pointwise(e + str(".conv1"), front(e + str(".conv1"), x)));
        skips.insert(r, feat);
        const at::Tensor a = front(e + str(".conv2"), feat);
        const at::Tensor down = depthwise(a, w(e + str(".conv2.downsample.filter.weight")), {}, 2, 1);
        x = act(pointwise(e + str(".conv2"), down));
    }
    const at::Tensor feat4 = act(pointwise(str("encoder.b4.conv1"), front(str("encoder.b4.conv1"), x)));
    const at::Tensor h = act(pointwise(str("encoder.b4.conv2"), front(str("encoder.b4.conv2"), feat4)));
    x = act(pointwise(str("synthesis.b4.conv1"), front(str("synthesis.b4.conv1"), h))) + feat4;
    x = act(pointwise(str("synthesis.b4.conv2"), front(str("synthesis.b4.conv2"), x)));
    at::Tensor img = toRGB(str("synthesis.b4"), x);
    for (int r = 8; r <= R; r *= 2) {
        const QString s = synthesis(r);
        const at::Tensor y = up(s + str(".conv1.upsample"), pointwise(s + str(".conv1"), front(s + str(".conv1"), x)));
        x = act(noise(s + str(".conv1"), y)) + skips.value(r);
        x = act(noise(s + str(".conv2"), pointwise(s + str(".conv2"), front(s + str(".conv2"), x))));
        // The picture is built up coarse to fine: each size enlarges the sum so far and adds its
        // own colours.
        img = up(s + str(".upsample"), img) + toRGB(s, x);
    }
    return img;
}

at::Tensor MIGANModel::operator()(const at::Tensor &input) const {
    const at::NoGradGuard noGrad;
    return forward(input.to(at::kFloat).permute({0, 3, 1, 2}).contiguous()).permute({0, 2, 3, 1}).contiguous();
}

std::expected<std::shared_ptr<MIGANInpainter>, QString> MIGANInpainter::fromPretrained(const QString &path, int resolution) {
    auto model = MIGANModel::load(path, resolution);
    if (!model) return std::unexpected(model.error());
    return std::make_shared<MIGANInpainter>(std::move(*model));
}

at::Tensor MIGANInpainter::fill(const at::Tensor &photo, const at::Tensor &mask) const {
    const at::NoGradGuard noGrad;
    const at::Tensor image = photo.to(at::kFloat);
    // Strictly above one half, so a level of exactly 0.5 stays known.
    const at::Tensor hole = mask.to(at::kFloat).gt(0.5).to(at::kFloat);
    const at::Tensor known = 1 - hole;
    // The first channel is 0.5 where the photo is known and -0.5 in the hole. Colours go from
    // 0...1 to -1...1 and are zeroed in the hole, so the network sees nothing of what is being
    // replaced.
    const at::Tensor input = at::cat({known - 0.5, (2 * image - 1) * known}, -1).permute({2, 0, 1}).unsqueeze(0).contiguous();
    const at::Tensor out = m_model->forward(input)[0].permute({1, 2, 0});
    // Undoes that scaling: -1 becomes 0 and 1 becomes 1, with overshoot clipped.
    const at::Tensor fill = at::clamp(out * 0.5 + 0.5, 0.0, 1.0);
    return (image * known + fill * hole).contiguous();
}

QImage MIGANInpainter::operator()(const QImage &photo, const QImage &mask) const {
    const int R = resolution();
    const int w = photo.width(), h = photo.height();
    // Both are stretched to a square whatever the photo's proportions; stretching the result back
    // to w × h undoes the distortion.
    const at::Tensor colours = InpaintPixels::colours(InpaintPixels::drawn(photo, R, R));
    const at::Tensor levels = InpaintPixels::maskLevels(InpaintPixels::drawn(mask, R, R));
    const QImage filled = InpaintPixels::picture(fill(colours, levels));
    // The paste, at full size in bytes: the stretched fill where the mask is set.
    const QImage base = InpaintPixels::drawn(photo, w, h);
    const QImage stretched = InpaintPixels::drawn(filled, w, h);
    const QImage selected = InpaintPixels::drawn(mask, w, h);
    QImage out = base.copy();
    if (out.isNull()) throw ImageToolError::outOfMemory();
    for (int y = 0; y < h; ++y) {
        uchar *row = out.scanLine(y);
        const uchar *from = stretched.constScanLine(y);
        const uchar *m = selected.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            // The same threshold as in fill, in bytes: 128 / 255 is about 0.502 and counts as
            // hole, 127 / 255 is about 0.498 and does not. Pixels outside keep the photo's
            // full-size detail.
            if (m[x * 4] >= 128)
                for (int c = 0; c < 3; ++c) row[x * 4 + c] = from[x * 4 + c];
            row[x * 4 + 3] = 255;
        }
    }
    return out;
}

}  // namespace pellix::imagetools
