#include "imagetools/rrdbnet.h"

#include "neural/torchweights.h"

#include <stdexcept>

namespace pellix::imagetools {

namespace {

using at::indexing::Slice;

QString blockKey(int block, int rdb, int conv) {
    return QStringLiteral("body.%1.rdb%2.conv%3").arg(block).arg(rdb).arg(conv);
}

// A 3 × 3 kernel [O, I, 3, 3] over a nearest doubling as four 2 × 2 kernels over the source,
// [4·O, I, 2, 2], phase (a, b) at 2a + b: output pixel (2i + a, 2j + b) reads the doubled rows
// 2i + a − 1 ... 2i + a + 1, which are source rows i − 1 + a and i + a only, so the taps that
// land on one source row (and column) are summed. 16 taps a source pixel instead of 36.
at::Tensor phaseKernels(const at::Tensor &k) {
    const auto pairOf = [](const at::Tensor &t, int64_t axis, int a) {
        const at::Tensor t0 = t.select(axis, 0), t1 = t.select(axis, 1), t2 = t.select(axis, 2);
        return a == 0 ? at::stack({t0, t1 + t2}, axis) : at::stack({t0 + t1, t2}, axis);
    };
    std::vector<at::Tensor> phases;
    for (int a = 0; a < 2; ++a) {
        const at::Tensor rows = pairOf(k, 2, a);
        for (int b = 0; b < 2; ++b) phases.push_back(pairOf(rows, 3, b));
    }
    return at::cat(phases, 0).contiguous();
}

// NHWC picture as a contiguous NCHW tensor, and back: with OpenBLAS under libtorch this network
// runs faster in that layout than in channels-last (measured beside PyTorch at the same threads).
at::Tensor toNCHW(const at::Tensor &nhwc) { return nhwc.permute({0, 3, 1, 2}).contiguous(); }
at::Tensor toNHWC(const at::Tensor &nchw) { return nchw.permute({0, 2, 3, 1}).contiguous(); }

}  // namespace

WeightLayout RRDBNet::layout(const Config &c) {
    WeightLayout out;
    const auto add = [&](const QString &key, int64_t in, int64_t outChannels) {
        out.push_back({key + QStringLiteral(".weight"), {outChannels, 3, 3, in}});
        out.push_back({key + QStringLiteral(".bias"), {outChannels}});
    };
    const int64_t nf = c.numFeatures, gc = c.growthChannels;
    add(QStringLiteral("convFirst"), c.scale == 2 ? 12 : 3, nf);
    for (int b = 0; b < c.numBlocks; ++b)
        for (int r = 1; r <= 3; ++r)
            for (int k = 1; k <= 5; ++k) add(blockKey(b, r, k), nf + (k - 1) * gc, k == 5 ? nf : gc);
    for (const char *name : {"convBody", "convUp1", "convUp2", "convHr"}) add(QString::fromLatin1(name), nf, nf);
    add(QStringLiteral("convLast"), nf, 3);
    return out;
}

std::expected<std::shared_ptr<RRDBNet>, QString> RRDBNet::load(const QString &path, Config config) {
    if (config.scale != 2 && config.scale != 4) throw std::invalid_argument("RRDBNet scales by 2 or 4");
    auto weights = loadToolWeights(path, layout(config));
    if (!weights) return std::unexpected(weights.error());
    return std::shared_ptr<RRDBNet>(new RRDBNet(config, *weights));
}

RRDBNet::RRDBNet(Config config, const QHash<QString, at::Tensor> &w) : m_config(config) {
    const auto take = [&](const QString &key) {
        return Conv{neural::convKernel(w.value(key + QStringLiteral(".weight"))).contiguous(),
                    w.value(key + QStringLiteral(".bias"))};
    };
    // The trunk's convolutions and the last full-size one as Winograd kernels: they are nearly
    // all of the network's work. The first (3 channels in) and the last (3 out) stay direct.
    const auto winograd = [&](const QString &key) {
        const Conv c = take(key);
        return WinogradKernel::from(c.weight, c.bias);
    };
    m_first = take(QStringLiteral("convFirst"));
    for (int b = 0; b < config.numBlocks; ++b)
        for (int r = 1; r <= 3; ++r)
            for (int k = 1; k <= 5; ++k) m_blocks.push_back(winograd(blockKey(b, r, k)));
    m_body = winograd(QStringLiteral("convBody"));
    for (auto [key, phases] : {std::pair{"convUp1", &m_up1}, std::pair{"convUp2", &m_up2}}) {
        const Conv c = take(QLatin1String(key));
        *phases = Conv{phaseKernels(c.weight), c.bias.repeat({4})};
    }
    m_hr = winograd(QStringLiteral("convHr"));
    m_last = take(QStringLiteral("convLast"));
}

at::Tensor RRDBNet::conv(const Conv &c, const at::Tensor &x) const { return at::conv2d(x, c.weight, c.bias, 1, 1); }

at::Tensor RRDBNet::doubledConv(const Conv &phases, at::Tensor x) {
    const int64_t h = x.size(2), w = x.size(3), o = phases.weight.size(0) / 4;
    // Padded by one, a 2 × 2 window at (p, q) reads source rows p − 1 and p: phase a's pixel i
    // is at p = i + a.
    const at::Tensor y = at::conv2d(at::constant_pad_nd(x, {1, 1, 1, 1}, 0), phases.weight, phases.bias);
    x.reset();
    at::Tensor out = at::empty({y.size(0), o, h, 2, w, 2}, y.options());
    for (int64_t a = 0; a < 2; ++a)
        for (int64_t b = 0; b < 2; ++b)
            out.select(3, a).select(4, b).copy_(y.narrow(1, (2 * a + b) * o, o).narrow(2, a, h).narrow(3, b, w));
    return out.view({y.size(0), o, 2 * h, 2 * w});
}

void RRDBNet::denseBlock(const WinogradKernel *c, const at::Tensor &x, WinogradTiles &tiles, const at::Tensor &growth,
                         const at::Tensor &out) {
    // Each convolution reads the block's input and every growth before it: each is transformed
    // once, as it is made, and never concatenated.
    tiles.clear();
    tiles.append(x);
    for (int k = 0; k < 4; ++k) {
        tiles.convolve(c[k], growth, {0.2f});
        tiles.append(growth);
    }
    tiles.convolve(c[4], out, {1.0f, 0.2f, x});
}

at::Tensor RRDBNet::forwardEven(const at::Tensor &input) const {
    const at::NoGradGuard noGrad;
    at::Tensor x = m_config.scale == 2 ? at::pixel_unshuffle(input, 2) : input;
    at::Tensor feat = conv(m_first, x).contiguous();
    {
        // The buffers of the trunk, reused by every block and gone before the doublings.
        const int64_t nf = m_config.numFeatures, gc = m_config.growthChannels, h = feat.size(2), w = feat.size(3);
        WinogradTiles tiles(nf + 4 * gc, h, w);
        const at::Tensor growth = at::empty({1, gc, h, w}, feat.options());
        const at::Tensor a = at::empty_like(feat), b = at::empty_like(feat);
        at::Tensor trunk = feat.clone();
        for (int blk = 0; blk < m_config.numBlocks; ++blk) {
            const WinogradKernel *block = m_blocks.data() + size_t(blk) * 15;
            denseBlock(block, trunk, tiles, growth, a);
            denseBlock(block + 5, a, tiles, growth, b);
            denseBlock(block + 10, b, tiles, growth, a);
            trunk.add_(a, 0.2);
        }
        feat = winogradConv2d(trunk, m_body, {1.0f, 1.0f, feat});
    }
    // At the doubled sizes each activation of a 512-pixel tile is up to 1 GiB: work in place.
    feat = doubledConv(m_up1, std::move(feat));
    at::leaky_relu_(feat, 0.2);
    feat = doubledConv(m_up2, std::move(feat));
    at::leaky_relu_(feat, 0.2);
    const at::Tensor hr = winogradConv2d(feat, m_hr, {0.2f});
    feat.reset();
    return conv(m_last, hr);
}

at::Tensor RRDBNet::operator()(const at::Tensor &picture) const {
    at::Tensor x = toNCHW(picture.to(at::kFloat));
    const int64_t h = x.size(2), w = x.size(3);
    if (m_config.scale == 2 && (h % 2 || w % 2)) x = at::replication_pad2d(x, {0, w % 2, 0, h % 2});
    const at::Tensor out = forwardEven(x);
    return toNHWC(out.index({Slice(), Slice(), Slice(0, h * m_config.scale), Slice(0, w * m_config.scale)}));
}

at::Tensor RRDBNet::tiled(const at::Tensor &picture, int tile, int overlap) const {
    const int64_t h = picture.size(1), w = picture.size(2), s = m_config.scale;
    if (h <= tile && w <= tile) return (*this)(picture);
    // Interiors of even size, so the 2× network's unshuffle never meets an odd tile inside.
    const int64_t core = std::max<int64_t>(2, (tile - 2 * overlap) & ~int64_t(1));
    at::Tensor out = at::empty({1, h * s, w * s, 3}, at::kFloat);
    for (int64_t y0 = 0; y0 < h; y0 += core) {
        for (int64_t x0 = 0; x0 < w; x0 += core) {
            const int64_t y1 = std::min(h, y0 + core), x1 = std::min(w, x0 + core);
            const int64_t ty0 = std::max<int64_t>(0, y0 - overlap), tx0 = std::max<int64_t>(0, x0 - overlap);
            const int64_t ty1 = std::min(h, y1 + overlap), tx1 = std::min(w, x1 + overlap);
            const at::Tensor part = (*this)(picture.index({Slice(), Slice(ty0, ty1), Slice(tx0, tx1)}));
            out.index_put_({Slice(), Slice(y0 * s, y1 * s), Slice(x0 * s, x1 * s)},
                           part.index({Slice(), Slice((y0 - ty0) * s, (y1 - ty0) * s), Slice((x0 - tx0) * s, (x1 - tx0) * s)}));
        }
    }
    return out;
}

}  // namespace pellix::imagetools
