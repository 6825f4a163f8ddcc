/*
 * Runs a convolutional autoencoder between pixels and latents on weights looked up by name. A
 * configuration is parsed and range-checked first, then load() works out from it the keys and
 * shapes the network needs. encode() and decode() walk the same block structure again, so a change
 * to the layout in one place must be made in the other. Both directions share the resnet,
 * attention and mid block helpers, told apart by the key prefix. Scaling is applied at the end of
 * encode() and undone at the start of decode().
 */
#include "diffusion/vaemodel.h"

#include "diffusion/attentionkernels.h"
#include "diffusion/weighttable.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace pellix::diffusion {

using Json = nlohmann::json;

namespace {
// PyTorch's group norm defaults to 1e-5, so this value has to be passed explicitly.
constexpr double normEps = 1e-6;
}

// Absent keys keep the struct's defaults, so an empty object gives the default model.
std::expected<VAEModel::Config, QString> VAEModel::Config::fromJSON(const QByteArray &json) {
    // With exceptions off, malformed text yields a discarded value, which is not an object, so bad
    // JSON and a top-level list both end in the error below.
    const Json j = Json::parse(json.toStdString(), nullptr, false);
    if (!j.is_object()) return std::unexpected(QStringLiteral("The autoencoder's configuration is not a JSON object."));
    Config c;
    if (!readInteger(j, "latent_channels", c.latentChannels) || !readInteger(j, "out_channels", c.outChannels) ||
        !readInteger(j, "layers_per_block", c.layersPerBlock) || !readInteger(j, "norm_num_groups", c.normGroups))
        return std::unexpected(QStringLiteral("The autoencoder's configuration has a number of the wrong kind."));
    if (const auto it = j.find("block_out_channels"); it != j.end()) {
        if (!it->is_array() || it->empty()) return std::unexpected(QStringLiteral("The autoencoder's block_out_channels is not a list."));
        // The list replaces the defaults; without the clear, two configured widths would follow
        // the default four.
        c.blockOutChannels.clear();
        for (const Json &n : *it) {
            if (!n.is_number_integer()) return std::unexpected(QStringLiteral("The autoencoder's block_out_channels is not a list of numbers."));
            c.blockOutChannels.push_back(n.get<int64_t>());
        }
    }
    if (const auto it = j.find("scaling_factor"); it != j.end() && it->is_number()) c.scalingFactor = it->get<double>();
    const auto positive = [](int64_t v) { return v > 0 && v <= 8192; };
    bool ok = positive(c.latentChannels) && positive(c.outChannels) && c.layersPerBlock >= 0 && c.layersPerBlock <= 16 &&
              positive(c.normGroups) && c.blockOutChannels.size() <= 8 && c.scalingFactor > 0;
    // Group norm needs channels divisible by the group count: 320 passes with 32 groups, 100 does
    // not. An earlier failure leaves ok false and short-circuits the rest, so a group count of 0
    // never reaches the division.
    for (int64_t ch : c.blockOutChannels) ok = ok && positive(ch) && ch % c.normGroups == 0;
    if (!ok) return std::unexpected(QStringLiteral("The autoencoder's configuration is out of range."));
    return c;
}

std::expected<VAEModel, QString> VAEModel::load(const neural::SafetensorsFile &weights, const Config &config,
                                                bool withEncoder) {
    WeightTable table(weights);
    // PyTorch stores a convolution's weight with output channels first, so the bias that withBias
    // derives has cout entries.
    const auto conv = [&](const QString &key, int64_t cin, int64_t cout, int64_t k) { table.withBias(key, {cout, cin, k, k}); };
    const auto norm = [&](const QString &key, int64_t c) { table.withBias(key, {c}); };
    const auto resnet = [&](const QString &key, int64_t cin, int64_t cout) {
        norm(key + QStringLiteral(".norm1"), cin);
        conv(key + QStringLiteral(".conv1"), cin, cout, 3);
        norm(key + QStringLiteral(".norm2"), cout);
        conv(key + QStringLiteral(".conv2"), cout, cout, 3);
        // The input can be added to the result directly only if the channel counts match;
        // otherwise a 1x1 convolution maps them. resnet() later decides by this key's presence.
        if (cin != cout) conv(key + QStringLiteral(".conv_shortcut"), cin, cout, 1);
    };
    const int64_t latent = config.latentChannels, top = config.blockOutChannels.back();
    const auto mid = [&](const QString &prefix) {
        resnet(prefix + QStringLiteral("mid_block.resnets.0"), top, top);
        norm(prefix + QStringLiteral("mid_block.attentions.0.group_norm"), top);
        for (const char *n : {"to_q", "to_k", "to_v", "to_out.0"})
            table.withBias(prefix + QStringLiteral("mid_block.attentions.0.") + QLatin1String(n), {top, top});
        resnet(prefix + QStringLiteral("mid_block.resnets.1"), top, top);
    };
    conv(QStringLiteral("post_quant_conv"), latent, latent, 1);
    conv(QStringLiteral("decoder.conv_in"), latent, top, 3);
    mid(QStringLiteral("decoder."));
    // The decoder runs the widths backwards: 128, 256, 512, 512 becomes 512, 512, 256, 128, so up
    // block 2 opens with a 512 to 256 resnet and block 3 with 256 to 128.
    const std::vector<int64_t> reversed(config.blockOutChannels.rbegin(), config.blockOutChannels.rend());
    int64_t previous = reversed.front();
    for (size_t i = 0; i < reversed.size(); ++i) {
        // One resnet more than an encoder block has: layersPerBlock 2 gives resnets 0 to 2.
        // decode() must loop with the same bound.
        for (int j = 0; j <= config.layersPerBlock; ++j)
            resnet(QStringLiteral("decoder.up_blocks.%1.resnets.%2").arg(i).arg(j), j == 0 ? previous : reversed[i], reversed[i]);
        if (i + 1 != reversed.size())
            conv(QStringLiteral("decoder.up_blocks.%1.upsamplers.0.conv").arg(i), reversed[i], reversed[i], 3);
        previous = reversed[i];
    }
    norm(QStringLiteral("decoder.conv_norm_out"), config.blockOutChannels.front());
    conv(QStringLiteral("decoder.conv_out"), config.blockOutChannels.front(), config.outChannels, 3);
    if (withEncoder) {
        const auto &ch = config.blockOutChannels;
        conv(QStringLiteral("encoder.conv_in"), config.outChannels, ch.front(), 3);
        previous = ch.front();
        for (size_t i = 0; i < ch.size(); ++i) {
            for (int j = 0; j < config.layersPerBlock; ++j)
                resnet(QStringLiteral("encoder.down_blocks.%1.resnets.%2").arg(i).arg(j), j == 0 ? previous : ch[i], ch[i]);
            if (i + 1 != ch.size()) conv(QStringLiteral("encoder.down_blocks.%1.downsamplers.0.conv").arg(i), ch[i], ch[i], 3);
            previous = ch[i];
        }
        mid(QStringLiteral("encoder."));
        norm(QStringLiteral("encoder.conv_norm_out"), top);
        conv(QStringLiteral("encoder.conv_out"), top, 2 * latent, 3);
        conv(QStringLiteral("quant_conv"), 2 * latent, 2 * latent, 1);
    }
    // One check at the end is enough, since the table ignores requests after its first failure.
    if (!table.ok()) return std::unexpected(table.failure());
    VAEModel d;
    d.m_config = config;
    d.m_weights = table.takeAll();
    d.m_hasEncoder = withEncoder;
    return d;
}

// A key that load() did not take would give an undefined tensor here, so callers must build
// exactly the names listed there.
at::Tensor VAEModel::conv(const QString &key, const at::Tensor &x, int64_t padding, int64_t stride) const {
    return at::conv2d(x, w(key + QStringLiteral(".weight")), w(key + QStringLiteral(".bias")), stride, padding);
}

at::Tensor VAEModel::norm(const QString &key, const at::Tensor &x) const {
    return at::group_norm(x, m_config.normGroups, w(key + QStringLiteral(".weight")), w(key + QStringLiteral(".bias")), normEps);
}

at::Tensor VAEModel::resnet(const QString &key, const at::Tensor &x) const {
    // The activation overwrites the norm's output, not x, which is still needed for the shortcut
    // at the end.
    at::Tensor h = siluInPlace(norm(key + QStringLiteral(".norm1"), x));
    h = conv(key + QStringLiteral(".conv1"), h, 1);
    h = siluInPlace(norm(key + QStringLiteral(".norm2"), h));
    h = conv(key + QStringLiteral(".conv2"), h, 1);
    const QString shortcut = key + QStringLiteral(".conv_shortcut");
    return h.add_(has(shortcut + QStringLiteral(".weight")) ? conv(shortcut, x, 0) : x);
}

at::Tensor VAEModel::attention(const QString &key, const at::Tensor &x) const {
    const int64_t b = x.size(0), c = x.size(1), hh = x.size(2), ww = x.size(3);
    // Turns each pixel position into a token: [b, c, hh, ww] becomes [b, hh * ww, c], so a 64 x 64
    // map gives 4096 tokens of width c.
    at::Tensor h = norm(key + QStringLiteral(".group_norm"), x).view({b, c, hh * ww}).transpose(1, 2);
    const auto linear = [&](const char *n, const at::Tensor &in) {
        return at::linear(in, w(key + QStringLiteral(".%1.weight").arg(QLatin1String(n))),
                          w(key + QStringLiteral(".%1.bias").arg(QLatin1String(n))));
    };
    const at::Tensor q = linear("to_q", h), k = linear("to_k", h), v = linear("to_v", h);
    // A single head spans all channels, so the scale uses c itself: for 512 channels it is about
    // 0.044.
    at::Tensor a = linear("to_out.0", scaledAttention(q, k, v, 1.0 / std::sqrt(double(c))));
    // The transpose leaves the memory out of order, so this needs reshape, which may copy, where
    // view could fail.
    return a.transpose(1, 2).reshape({b, c, hh, ww}).add_(x);
}

at::Tensor VAEModel::midBlock(const QString &prefix, at::Tensor x) const {
    x = resnet(prefix + QStringLiteral("mid_block.resnets.0"), x);
    x = attention(prefix + QStringLiteral("mid_block.attentions.0"), x);
    return resnet(prefix + QStringLiteral("mid_block.resnets.1"), x);
}

at::Tensor VAEModel::encode(const at::Tensor &pixels) const {
    at::NoGradGuard noGrad;
    const size_t blocks = m_config.blockOutChannels.size();
    const int64_t factor = int64_t(1) << (blocks - 1);
    // The dimension count is tested before the sizes are read. With four blocks the factor is 8:
    // 512 x 768 passes, while 516 x 512 throws because 516 % 8 is 4.
    if (!m_hasEncoder || pixels.dim() != 4 || pixels.size(1) != m_config.outChannels || pixels.size(2) % factor ||
        pixels.size(3) % factor)
        throw std::invalid_argument("pixels of the wrong shape for the autoencoder, or no encoder loaded");
    at::Tensor x = conv(QStringLiteral("encoder.conv_in"), pixels, 1);
    for (size_t i = 0; i < blocks; ++i) {
        // The resnets keep height and width; each block but the last then halves them. A side of
        // 64 is padded to 65, and (65 - 3) / 2 + 1 = 32.
        for (int j = 0; j < m_config.layersPerBlock; ++j) x = resnet(QStringLiteral("encoder.down_blocks.%1.resnets.%2").arg(i).arg(j), x);
        // Downsampling pads one column and row on the far sides, then strides.
        if (i + 1 != blocks)
            x = conv(QStringLiteral("encoder.down_blocks.%1.downsamplers.0.conv").arg(i), at::constant_pad_nd(x, {0, 1, 0, 1}), 0, 2);
    }
    x = midBlock(QStringLiteral("encoder."), x);
    x = siluInPlace(norm(QStringLiteral("encoder.conv_norm_out"), x));
    x = conv(QStringLiteral("encoder.conv_out"), x, 1);
    x = conv(QStringLiteral("quant_conv"), x, 0);
    // quant_conv gives twice the latent channels; with 4 latent channels, the first 4 of its 8 are
    // kept and the rest dropped.
    return x.slice(1, 0, m_config.latentChannels) * m_config.scalingFactor;
}

at::Tensor VAEModel::decode(const at::Tensor &latents) const {
    at::NoGradGuard noGrad;
    // The division makes a new tensor, so the caller's latents stay unchanged.
    at::Tensor x = conv(QStringLiteral("post_quant_conv"), latents / m_config.scalingFactor, 0);
    x = conv(QStringLiteral("decoder.conv_in"), x, 1);
    x = midBlock(QStringLiteral("decoder."), x);
    const size_t blocks = m_config.blockOutChannels.size();
    for (size_t i = 0; i < blocks; ++i) {
        for (int j = 0; j <= m_config.layersPerBlock; ++j) x = resnet(QStringLiteral("decoder.up_blocks.%1.resnets.%2").arg(i).arg(j), x);
        if (i + 1 != blocks) {
            // Four blocks double the size three times, taking a side of 64 to 512. The convolution
            // that follows has padding 1 and keeps the size.
            x = at::upsample_nearest2d(x, {x.size(2) * 2, x.size(3) * 2});
            x = conv(QStringLiteral("decoder.up_blocks.%1.upsamplers.0.conv").arg(i), x, 1);
        }
    }
    x = siluInPlace(norm(QStringLiteral("decoder.conv_norm_out"), x));
    // No activation or clamp follows, so values can overshoot -1...1.
    return conv(QStringLiteral("decoder.conv_out"), x, 1);
}

// Maps -1 to 0 and 0 to 0.5; an overshoot of 1.2 gives 1.1 and is cut to 1.
at::Tensor VAEModel::toUnitRange(const at::Tensor &pixels) { return (pixels / 2 + 0.5).clamp(0, 1); }

}  // namespace pellix::diffusion
