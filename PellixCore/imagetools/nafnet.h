#pragma once

#include "imagetools/nafnetconfig.h"
#include "imagetools/toolweights.h"

#include <ATen/ATen.h>

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

namespace pellix::imagetools {

// The deblur network: a U-shaped encoder and decoder of activation-free blocks with a simple
// gate and channel attention. Weight keys are the module paths ("encoders.3.27.conv2.weight",
// "middle_blks.0.norm1.bias"); kernels are stored [O, KH, KW, I/groups].
class NAFNet {
public:
    using Config = NAFNetConfig;

    // Every parameter is required with its shape, and no other key is taken.
    static std::expected<std::shared_ptr<NAFNet>, QString> load(const QString &path, Config config);
    static WeightLayout layout(const Config &config);

    // [1, H, W, 3] (RGB 0...1) to the same shape, unclipped; any size (padded to the stages'
    // multiple inside and cropped back).
    at::Tensor operator()(const at::Tensor &picture) const;

private:
    struct Conv {
        at::Tensor weight, bias;
        int64_t stride = 1, padding = 0, groups = 1;
        at::Tensor operator()(const at::Tensor &x) const;
    };
    struct Block {
        Conv conv1, conv2, sca, conv3, conv4, conv5;
        at::Tensor norm1Weight, norm1Bias, norm2Weight, norm2Bias, beta, gamma;
        at::Tensor operator()(const at::Tensor &x) const;
    };
    NAFNet(Config config, const QHash<QString, at::Tensor> &weights);

    Config m_config;
    Conv m_intro, m_ending;
    std::vector<std::vector<Block>> m_encoders, m_decoders;
    std::vector<Block> m_middle;
    std::vector<Conv> m_downs, m_ups;
};

}  // namespace pellix::imagetools
