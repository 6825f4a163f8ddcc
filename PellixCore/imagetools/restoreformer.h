#pragma once

#include "imagetools/toolweights.h"

#include <ATen/ATen.h>

#include <QHash>
#include <QString>

#include <array>
#include <expected>
#include <memory>

namespace pellix::imagetools {

// The face restoration network (RestoreFormer++): an encoder keeping features at several
// scales, a codebook quantiser, and a decoder whose attention at 16 and 32 pixels (of the
// nominal 512) queries from the encoder's features of the same scale. It works over the
// checkpoint by key; kernels are stored [O, KH, KW, I].
class RestoreFormerPP {
public:
    static constexpr int levels = 6;
    static constexpr int numResBlocks = 2;
    static constexpr int resolution = 512;
    static constexpr int headSize = 4;
    static constexpr float groupNormEps = 1e-6f;
    // Channel multipliers of the published network: which residual blocks change width (and so
    // have a shortcut convolution) follows these, whatever widths the checkpoint has.
    static constexpr std::array<int, levels> chMult{1, 2, 2, 4, 4, 8};

    // The widths a checkpoint is built with, read from its tensors; the defaults are the
    // published network's (73.5 million parameters).
    struct Widths {
        std::array<int64_t, levels> level{64, 128, 128, 256, 256, 512};
        int64_t zChannels = 256;
        int64_t embedDim = 256;
        int64_t numEmbeddings = 1024;
    };

    // The whole key list checked first (the first missing key named), then every shape; a
    // convolution's bias may be absent. Keys the network does not read are kept unread.
    static std::expected<std::shared_ptr<RestoreFormerPP>, QString> load(const QString &path);
    // Every key with its shape; biases flagged optional.
    struct Key {
        QString name;
        std::vector<int64_t> shape;
        bool optional = false;
    };
    static std::vector<Key> keys(const Widths &widths);
    static QString missingKeyMessage(const QString &key);

    const Widths &widths() const { return m_widths; }

    // [1, H, W, 3] RGB in -1...1 (sides multiples of 32) to the same shape, unclipped.
    at::Tensor operator()(const at::Tensor &picture) const;

private:
    RestoreFormerPP(Widths widths, QHash<QString, at::Tensor> weights);

    at::Tensor conv(const at::Tensor &x, const QString &prefix, int64_t stride = 1, int64_t padding = 1) const;
    at::Tensor groupNorm(const at::Tensor &x, const QString &prefix) const;
    at::Tensor resnetBlock(const at::Tensor &x, const QString &prefix, bool changesWidth) const;
    at::Tensor attention(const at::Tensor &x, const QString &prefix, const at::Tensor *context) const;
    at::Tensor quantize(const at::Tensor &z) const;

    Widths m_widths;
    // Convolution kernels already in libtorch's layout, contiguous NCHW.
    QHash<QString, at::Tensor> m_w;
};

}  // namespace pellix::imagetools
