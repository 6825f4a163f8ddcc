#pragma once

#include "imagetools/rrdbnetconfig.h"
#include "imagetools/toolweights.h"
#include "imagetools/winogradconv.h"

#include <ATen/ATen.h>

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::imagetools {

// The upscaler's generator: a trunk of residual-in-residual dense blocks and two
// nearest-neighbour doublings. Weight keys are the module paths ("body.3.rdb2.conv4.weight");
// kernels are stored [O, KH, KW, I] and converted once at load.
class RRDBNet {
public:
    using Config = RRDBNetConfig;
    static constexpr int tileSide = 512;
    static constexpr int tileOverlap = 32;

    // Every parameter is required with its shape, and no other key is taken.
    static std::expected<std::shared_ptr<RRDBNet>, QString> load(const QString &path, Config config);
    static WeightLayout layout(const Config &config);

    // [1, H, W, 3] (RGB 0...1) to [1, scale·H, scale·W, 3], unclipped. The 2× network takes odd
    // sides: the edge row or column is repeated and the output cropped.
    at::Tensor operator()(const at::Tensor &picture) const;
    // The same in tiles of at most `tile` input pixels, overlapping by `overlap`, each tile's
    // interior pasted into place: the activations of a whole large picture never exist at once.
    at::Tensor tiled(const at::Tensor &picture, int tile = tileSide, int overlap = tileOverlap) const;

    const Config &config() const { return m_config; }

private:
    struct Conv {
        at::Tensor weight, bias;
    };
    RRDBNet(Config config, const QHash<QString, at::Tensor> &weights);
    at::Tensor forwardEven(const at::Tensor &nchw) const;
    at::Tensor conv(const Conv &c, const at::Tensor &x) const;
    // The 3 × 3 convolution (as phases) of x's nearest doubling; x is let go on the way.
    static at::Tensor doubledConv(const Conv &phases, at::Tensor x);
    // One dense block of x into out (not x): `tiles` holds the transformed windows of x and of
    // each growth in turn, `growth` [1, gc, H, W] each growth on its way.
    static void denseBlock(const WinogradKernel *convs, const at::Tensor &x, WinogradTiles &tiles, const at::Tensor &growth,
                           const at::Tensor &out);

    Config m_config;
    Conv m_first, m_last;
    WinogradKernel m_body, m_hr;
    Conv m_up1, m_up2;  // as the four phases of the doubled map, see doubledConv
    std::vector<WinogradKernel> m_blocks;  // numBlocks × 3 dense blocks × 5 convolutions
};

}  // namespace pellix::imagetools
