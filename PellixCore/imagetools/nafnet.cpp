/*
 * Builds the deblur network from a checked weight file and runs it on one picture. layout() lists
 * the key and shape of each parameter for a Config, load() reads the file against that list, and
 * the constructor walks the same stages to turn the tensors into convolutions and blocks. The call
 * operator then pads, encodes while keeping one skip per stage, decodes with the skips in reverse,
 * adds the input and crops. The key names in layout() and the constructor must stay in step,
 * because value() answers an unknown key with an undefined tensor, not an error.
 */
#include "imagetools/nafnet.h"

#include "neural/torchweights.h"

#include <stdexcept>

namespace pellix::imagetools {

namespace {

using at::indexing::Slice;

QString key(const QString &prefix, const char *name) { return prefix + QLatin1Char('.') + QLatin1String(name); }

// Lists one block's parameters at c channels, with kernels as [O, KH, KW, I/groups]. For c = 64,
// conv1 is [128, 1, 1, 64] and the depthwise conv2 is [128, 3, 3, 1]; conv3 takes only 64 inputs
// because gate() has halved the 128 by then.
void addBlock(WeightLayout &out, const QString &p, int64_t c) {
    const auto conv = [&](const char *name, int64_t in, int64_t o, int64_t k) {
        out.push_back({key(p, name) + QStringLiteral(".weight"), {o, k, k, in}});
        out.push_back({key(p, name) + QStringLiteral(".bias"), {o}});
    };
    conv("conv1", c, 2 * c, 1);
    conv("conv2", 1, 2 * c, 3);  // depthwise
    conv("sca", c, c, 1);
    conv("conv3", c, c, 1);
    conv("conv4", c, 2 * c, 1);
    conv("conv5", c, c, 1);
    for (const char *norm : {"norm1", "norm2"}) {
        out.push_back({key(p, norm) + QStringLiteral(".weight"), {c}});
        out.push_back({key(p, norm) + QStringLiteral(".bias"), {c}});
    }
    out.push_back({key(p, "beta"), {1, 1, 1, c}});
    out.push_back({key(p, "gamma"), {1, 1, 1, c}});
}

// Layer normalisation over each pixel's channels (axis 1 of NCHW). The maps are channels-last,
// so each pixel's channels lie together and one fused pass normalises them.
at::Tensor channelNorm(const at::Tensor &x, const at::Tensor &weight, const at::Tensor &bias) {
    return at::layer_norm(x.permute({0, 2, 3, 1}), {x.size(1)}, weight, bias, 1e-6).permute({0, 3, 1, 2});
}

// Multiplies the first half of the channels by the second, so 2c channels come out as c. This
// product stands where an activation function would otherwise be.
at::Tensor gate(const at::Tensor &x) {
    const auto halves = x.chunk(2, 1);
    return halves[0] * halves[1];
}

}  // namespace

WeightLayout NAFNet::layout(const Config &config) {
    WeightLayout out;
    const int64_t w = config.width;
    out.push_back({QStringLiteral("intro.weight"), {w, 3, 3, 3}});
    out.push_back({QStringLiteral("intro.bias"), {w}});
    // c follows the channel count through the stages. With width 64 and four stages it goes 64,
    // 128, 256, 512, 1024, the middle blocks run at 1024, and the decoder halves it back to 64 for
    // the ending.
    int64_t c = w;
    for (size_t i = 0; i < config.encBlockNums.size(); ++i) {
        for (int b = 0; b < config.encBlockNums[i]; ++b) addBlock(out, QStringLiteral("encoders.%1.%2").arg(i).arg(b), c);
        out.push_back({QStringLiteral("downs.%1.weight").arg(i), {2 * c, 2, 2, c}});
        out.push_back({QStringLiteral("downs.%1.bias").arg(i), {2 * c}});
        c *= 2;
    }
    for (int b = 0; b < config.middleBlockNum; ++b) addBlock(out, QStringLiteral("middle_blks.%1").arg(b), c);
    for (size_t i = 0; i < config.decBlockNums.size(); ++i) {
        // A 1 × 1 kernel without bias. It doubles the channels because the pixel shuffle that
        // follows divides them by four: 1024 becomes 2048, then 512 at twice the side, which
        // matches the skip.
        out.push_back({QStringLiteral("ups.%1.weight").arg(i), {2 * c, 1, 1, c}});
        c /= 2;
        for (int b = 0; b < config.decBlockNums[i]; ++b) addBlock(out, QStringLiteral("decoders.%1.%2").arg(i).arg(b), c);
    }
    out.push_back({QStringLiteral("ending.weight"), {3, 3, 3, w}});
    out.push_back({QStringLiteral("ending.bias"), {3}});
    return out;
}

std::expected<std::shared_ptr<NAFNet>, QString> NAFNet::load(const QString &path, Config config) {
    // Unequal lists are a caller's mistake and throw, while a file that cannot be used comes back
    // as the error value. Each decoder stage takes one skip and undoes one doubling of the
    // channels, so the counts have to match.
    if (config.encBlockNums.size() != config.decBlockNums.size())
        throw std::invalid_argument("NAFNet needs as many decoder stages as encoder stages");
    auto weights = loadToolWeights(path, layout(config));
    if (!weights) return std::unexpected(weights.error());
    return std::shared_ptr<NAFNet>(new NAFNet(std::move(config), *weights));
}

NAFNet::NAFNet(Config config, const QHash<QString, at::Tensor> &w) : m_config(std::move(config)) {
    const auto conv = [&](const QString &k, int64_t stride, int64_t padding, int64_t groups, bool bias = true) {
        Conv c;
        // The channels-last memory format changes only how the kernel lies in memory, not its
        // logical shape, and matches the format the input picture is given.
        c.weight = neural::convKernel(w.value(k + QStringLiteral(".weight"))).contiguous(at::MemoryFormat::ChannelsLast);
        if (bias) c.bias = w.value(k + QStringLiteral(".bias"));
        c.stride = stride;
        c.padding = padding;
        c.groups = groups;
        return c;
    };
    const auto block = [&](const QString &p, int64_t c) {
        Block b;
        b.conv1 = conv(key(p, "conv1"), 1, 0, 1);
        // As many groups as channels, so each of the 2c maps is filtered on its own; padding 1
        // keeps the size under the 3 × 3 kernel.
        b.conv2 = conv(key(p, "conv2"), 1, 1, 2 * c);
        b.sca = conv(key(p, "sca"), 1, 0, 1);
        b.conv3 = conv(key(p, "conv3"), 1, 0, 1);
        b.conv4 = conv(key(p, "conv4"), 1, 0, 1);
        b.conv5 = conv(key(p, "conv5"), 1, 0, 1);
        b.norm1Weight = w.value(key(p, "norm1.weight"));
        b.norm1Bias = w.value(key(p, "norm1.bias"));
        b.norm2Weight = w.value(key(p, "norm2.weight"));
        b.norm2Bias = w.value(key(p, "norm2.bias"));
        // Stored as [1, 1, 1, c]; reshaped so that it broadcasts over the channel axis of NCHW
        // maps.
        b.beta = w.value(key(p, "beta")).view({1, c, 1, 1});
        b.gamma = w.value(key(p, "gamma")).view({1, c, 1, 1});
        return b;
    };
    m_intro = conv(QStringLiteral("intro"), 1, 1, 1);
    int64_t c = m_config.width;
    for (size_t i = 0; i < m_config.encBlockNums.size(); ++i) {
        auto &stage = m_encoders.emplace_back();
        for (int b = 0; b < m_config.encBlockNums[i]; ++b) stage.push_back(block(QStringLiteral("encoders.%1.%2").arg(i).arg(b), c));
        m_downs.push_back(conv(QStringLiteral("downs.%1").arg(i), 2, 0, 1));
        c *= 2;
    }
    for (int b = 0; b < m_config.middleBlockNum; ++b) m_middle.push_back(block(QStringLiteral("middle_blks.%1").arg(b), c));
    for (size_t i = 0; i < m_config.decBlockNums.size(); ++i) {
        // No bias is listed for this layer in layout(), so it stays undefined and the convolution
        // is called without one.
        m_ups.push_back(conv(QStringLiteral("ups.%1").arg(i), 1, 0, 1, false));
        c /= 2;
        auto &stage = m_decoders.emplace_back();
        for (int b = 0; b < m_config.decBlockNums[i]; ++b) stage.push_back(block(QStringLiteral("decoders.%1.%2").arg(i).arg(b), c));
    }
    m_ending = conv(QStringLiteral("ending"), 1, 1, 1);
}

at::Tensor NAFNet::Conv::operator()(const at::Tensor &x) const {
    return at::conv2d(x, weight, bias.defined() ? c10::optional<at::Tensor>(bias) : c10::nullopt, stride, padding, 1, groups);
}

// Two residual steps, each added to its input through a learned factor per channel (beta, then
// gamma). The size and channel count stay the same, so blocks can be chained freely within a
// stage.
at::Tensor NAFNet::Block::operator()(const at::Tensor &x) const {
    at::Tensor y = gate(conv2(conv1(channelNorm(x, norm1Weight, norm1Bias))));
    // Channel attention: the mean over height and width gives [1, c, 1, 1], and sca turns it into
    // one factor per channel. Working in place is fine because y is gate()'s fresh product; x must
    // stay untouched, as the next line adds to it.
    y.mul_(sca(y.mean({2, 3}, true)));
    const at::Tensor x1 = at::addcmul(x, conv3(y), beta);
    const at::Tensor z = conv5(gate(conv4(channelNorm(x1, norm2Weight, norm2Bias))));
    return at::addcmul(x1, z, gamma);
}

at::Tensor NAFNet::operator()(const at::Tensor &picture) const {
    const at::NoGradGuard noGrad;
    at::Tensor inp = picture.to(at::kFloat).permute({0, 3, 1, 2}).contiguous(at::MemoryFormat::ChannelsLast);
    const int64_t h = inp.size(2), w = inp.size(3);
    // Each encoder stage halves the sides, so both must divide by 2 to the number of stages: 16
    // for four stages.
    const int64_t f = int64_t(1) << m_config.encBlockNums.size();
    // The outer remainder turns a full f into 0. With f = 16, a height of 1080 leaves 8 and gets 8
    // more rows (1088), while 1088 gets none.
    const int64_t padH = (f - h % f) % f, padW = (f - w % f) % f;
    // The pad list starts from the last axis: left, right, top, bottom. Only the right and bottom
    // grow, so the crop at the end can start at 0.
    if (padH || padW) inp = at::constant_pad_nd(inp, {0, padW, 0, padH}, 0);
    at::Tensor x = m_intro(inp);
    std::vector<at::Tensor> skips;
    for (size_t i = 0; i < m_encoders.size(); ++i) {
        for (const Block &b : m_encoders[i]) x = b(x);
        // Saved before the downsampling, at the size and width the matching decoder stage will
        // return to.
        skips.push_back(x);
        x = m_downs[i](x);
    }
    for (const Block &b : m_middle) x = b(x);
    for (size_t i = 0; i < m_decoders.size(); ++i) {
        // The last skip is used first: with four stages, decoder 0 takes skips[3] and decoder 3
        // takes skips[0].
        x = at::pixel_shuffle(m_ups[i](x), 2) + skips[skips.size() - 1 - i];
        for (const Block &b : m_decoders[i]) x = b(x);
    }
    // The network yields a correction to the picture. It is added to the padded input, whose size
    // x still has, and the padding is cut off afterwards.
    x = m_ending(x) + inp;
    return x.index({Slice(), Slice(), Slice(0, h), Slice(0, w)}).permute({0, 2, 3, 1}).contiguous();
}

}  // namespace pellix::imagetools
