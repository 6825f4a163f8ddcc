/*
 * Runs a colourisation network: an RGB square goes in and two colour channels come out at the same
 * size. DDColorModel::load first works out which tensors the tier needs and their shapes, reading
 * some widths from the file, then loads them into a map that the passes look up by key. A pass
 * encodes the picture into four features of falling resolution, climbs back up through three
 * blocks that each join in an earlier feature, and lets a set of learned queries attend to the
 * three climbed levels. The queries become one map each over the full-resolution feature, and a
 * last 1 × 1 convolution mixes those maps with the normalised picture. The key strings are written
 * out both in the layout and in the passes, so the two must change together.
 */
#include "imagetools/ddcolor.h"

#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"

#include <cmath>
#include <stdexcept>

namespace pellix::imagetools {

namespace {

using at::indexing::Slice;
using Shape = std::vector<int64_t>;

const QString colorPrefix = QStringLiteral("decoder.color_decoder.");

QString str(const char *s) { return QString::fromLatin1(s); }

at::Tensor nhwc(const at::Tensor &nchw) { return nchw.permute({0, 2, 3, 1}); }
at::Tensor nchw(const at::Tensor &nhwc) { return nhwc.permute({0, 3, 1, 2}); }

// Layer normalisation over the channels of NCHW.
at::Tensor channelNorm(const at::Tensor &x, const at::Tensor &weight, const at::Tensor &bias, double eps) {
    // Permuted to channels last and back because layer_norm normalises over the trailing
    // dimensions, and here that has to be the channels of each pixel alone.
    return nchw(at::layer_norm(nhwc(x), {x.size(1)}, weight, bias, eps));
}

// Averages each pixel with its left, upper and upper-left neighbours, each channel by itself, and
// keeps the size: the map grows by one row and one column, and the unpadded 2 × 2 kernel takes
// them off again. Expects a batch of one, as the padded map is made with that size.
at::Tensor blur(const at::Tensor &x) {
    const int64_t c = x.size(1);
    const at::Tensor kernel = at::full({c, 1, 2, 2}, 0.25f, x.options()).contiguous(at::MemoryFormat::ChannelsLast);
    // The edge row and column repeated above and to the left, copied in place: the padding op
    // goes through a contiguous copy of a channels-last map, a few times the cost of the blur.
    const int64_t h = x.size(2), w = x.size(3);
    const at::Tensor padded = at::empty({1, c, h + 1, w + 1}, x.options().memory_format(at::MemoryFormat::ChannelsLast));
    padded.narrow(2, 1, h).narrow(3, 1, w).copy_(x);
    padded.narrow(2, 0, 1).narrow(3, 1, w).copy_(x.narrow(2, 0, 1));
    // Must follow the top row's copy: it takes the whole of column 1, the new top row included,
    // and so fills the corner with the map's first pixel too.
    padded.narrow(3, 0, 1).copy_(padded.narrow(3, 1, 1));
    return at::conv2d(padded, kernel, at::Tensor(), at::IntArrayRef{1}, at::IntArrayRef{0}, at::IntArrayRef{1}, c);
}

// Builds the layout while reading the widths the tier leaves to the file.
struct LayoutBuilder {
    // A reference only, so the opened file has to outlive the builder.
    const neural::SafetensorsFile &file;
    WeightLayout out;

    // Reads one axis of a tensor's shape from the file. The rank is checked before the index is
    // used, so a tensor of another rank gives an error that names the key instead of a read past
    // the end of its shape.
    std::expected<int64_t, QString> dim(const QString &key, size_t axis, size_t rank) const {
        const neural::TensorView *t = file.tensor(key);
        if (!t) return std::unexpected(QStringLiteral("The weights have no tensor \"%1\".").arg(key));
        if (t->shape.size() != rank)
            return std::unexpected(QStringLiteral("The tensor \"%1\" has the shape %2, which is not of rank %3.")
                                       .arg(key, neural::shapeText(t->shape))
                                       .arg(rank));
        return t->shape[axis];
    }
    void add(const QString &key, Shape shape) { out.push_back({key, std::move(shape)}); }
    void norm(const QString &prefix, int64_t c) {
        add(prefix + str(".weight"), {c});
        add(prefix + str(".bias"), {c});
    }
    void batchNorm(const QString &prefix, int64_t c) {
        for (const char *end : {".running_mean", ".running_var", ".weight", ".bias"}) add(prefix + str(end), {c});
    }
    // Weights are stored as output × input, hence the swapped order against the parameters.
    void linear(const QString &prefix, int64_t in, int64_t o) {
        add(prefix + str(".weight"), {o, in});
        add(prefix + str(".bias"), {o});
    }
};

// Declares the width as a local, or returns the error from the enclosing function. It expands to
// several statements and a second name ending in "Read", so it belongs directly in a braced block,
// with a name not yet used there.
#define TRY_DIM(var, expr)              \
    const auto var##Read = (expr);      \
    if (!var##Read) return std::unexpected(var##Read.error()); \
    const int64_t var = *var##Read

}  // namespace

std::optional<DDColorTier> ddcolorTier(const QString &raw) {
    // The match is exact, case included; any other text gives no tier.
    if (raw == QLatin1String("tiny")) return DDColorTier::tiny;
    if (raw == QLatin1String("large")) return DDColorTier::large;
    return std::nullopt;
}

QString rawValue(DDColorTier tier) { return tier == DDColorTier::tiny ? str("tiny") : str("large"); }

std::array<int, 4> tierDepths(DDColorTier tier) {
    // Blocks per encoder stage; the tiers differ in the third stage alone.
    return tier == DDColorTier::tiny ? std::array<int, 4>{3, 3, 9, 3} : std::array<int, 4>{3, 3, 27, 3};
}

std::array<int, 4> tierDims(DDColorTier tier) {
    return tier == DDColorTier::tiny ? std::array<int, 4>{96, 192, 384, 768} : std::array<int, 4>{192, 384, 768, 1536};
}

// Row y · w + x holds the position of pixel (x, y), with the n vertical features first and the n
// horizontal ones after them. colorDecoder flattens its levels in the same order, which is what
// lets the two be added row by row.
at::Tensor sinePositionEncoding(int64_t h, int64_t w, int64_t n, float temperature) {
    std::vector<float> dim(static_cast<size_t>(n));
    // The integer division gives a sine and the cosine after it the same wavelength: with n = 128,
    // entries 0 and 1 are 1, and entries 2 and 3 are 10000^(2/128), about 1.155.
    for (int64_t i = 0; i < n; ++i) dim[size_t(i)] = std::pow(temperature, float((i / 2) * 2) / float(n));
    at::Tensor out = at::empty({h * w, 2 * n}, at::kFloat);
    float *row = out.data_ptr<float>();
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x, row += 2 * n) {
            // Positions count from 1 and are scaled to end just about at 2π whatever the level's
            // size: with h = 2 the rows get about π and 2π. Levels of different sizes thus share
            // one range.
            const float ye = float(y + 1) / (float(h) + 0.000001f) * 6.283185f;
            const float xe = float(x + 1) / (float(w) + 0.000001f) * 6.283185f;
            for (int64_t i = 0; i < n; ++i) {
                row[i] = i % 2 == 0 ? std::sin(ye / dim[size_t(i)]) : std::cos(ye / dim[size_t(i)]);
                row[n + i] = i % 2 == 0 ? std::sin(xe / dim[size_t(i)]) : std::cos(xe / dim[size_t(i)]);
            }
        }
    }
    return out;
}

// Lists each key the passes read with the shape it must have. A width read from the file is used
// again wherever the network needs the same number, so a checkpoint whose layers do not fit each
// other shows up as a wrong shape.
std::expected<WeightLayout, QString> DDColorModel::layout(const QString &path, const DDColorConfig &config) {
    auto opened = neural::SafetensorsFile::open(path);
    if (!opened) return std::unexpected(opened.error());
    LayoutBuilder b{**opened, {}};
    const auto depths = tierDepths(config.tier);
    const auto dims = tierDims(config.tier);
    const QString enc = str("encoder.arch.");
    for (int a = 0; a < 4; ++a) {
        const QString down = enc + QStringLiteral("downsample_layers.%1.").arg(a);
        if (a == 0) {
            // Kernels are listed as output, height, width, input; the constructor turns them into
            // libtorch's order after the check.
            b.add(down + str("0.weight"), {dims[0], 4, 4, 3});
            b.add(down + str("0.bias"), {dims[0]});
            b.norm(down + str("1"), dims[0]);
        } else {
            b.norm(down + str("0"), dims[a - 1]);
            b.add(down + str("1.weight"), {dims[a], 2, 2, dims[a - 1]});
            b.add(down + str("1.bias"), {dims[a]});
        }
        for (int d = 0; d < depths[a]; ++d) {
            const QString p = enc + QStringLiteral("stages.%1.%2.").arg(a).arg(d);
            // One input channel per kernel, because this convolution treats each channel as its
            // own group.
            b.add(p + str("dwconv.weight"), {dims[a], 7, 7, 1});
            b.add(p + str("dwconv.bias"), {dims[a]});
            b.norm(p + str("norm"), dims[a]);
            // The block's inner width comes from its first layer and is then demanded of the
            // second layer's input as well.
            TRY_DIM(hidden, b.dim(p + str("pwconv1.weight"), 0, 2));
            b.linear(p + str("pwconv1"), dims[a], hidden);
            b.linear(p + str("pwconv2"), hidden, dims[a]);
            b.add(p + str("gamma"), {dims[a]});
        }
        b.norm(enc + QStringLiteral("norm%1").arg(a), dims[a]);
    }
    // The pixel decoder climbs from the deepest feature with the skips of stages 2, 1, 0.
    int64_t in = dims[3];
    std::array<int64_t, 3> levelChannels{};
    for (int i = 0; i < 3; ++i) {
        const QString p = QStringLiteral("decoder.layers.%1.").arg(i);
        const int64_t skip = dims[2 - i];
        TRY_DIM(shuffled, b.dim(p + str("shuf.conv.0.weight"), 0, 4));
        // Shuffling by 2 turns four channels into a 2 × 2 patch of one, so the count has to divide
        // by 4.
        if (shuffled % 4 != 0)
            return std::unexpected(QStringLiteral("The tensor \"%1shuf.conv.0.weight\" has %2 output channels, not a multiple of 4.")
                                       .arg(p)
                                       .arg(shuffled));
        // The input is the previous block's output, or the deepest feature for the first block.
        b.add(p + str("shuf.conv.0.weight"), {shuffled, 1, 1, in});
        b.batchNorm(p + str("shuf.conv.1"), shuffled);
        b.batchNorm(p + str("bn"), skip);
        TRY_DIM(out, b.dim(p + str("conv.0.weight"), 0, 4));
        // The convolution sees the shuffled map joined with the skip. In the large tier's first
        // block, 1024 shuffled channels would leave 256, and with the skip's 768 the kernel needs
        // 1024 inputs.
        b.add(p + str("conv.0.weight"), {out, 3, 3, shuffled / 4 + skip});
        b.batchNorm(p + str("conv.2"), out);
        // Kept for the colour decoder, whose input projections take these widths.
        levelChannels[size_t(i)] = out;
        in = out;
    }
    TRY_DIM(lastOut, b.dim(str("decoder.last_shuf.conv.0.weight"), 0, 4));
    // The last shuffle enlarges by 4 in both directions and so uses up 16 channels for each one it
    // leaves.
    if (lastOut % 16 != 0)
        return std::unexpected(QStringLiteral("The tensor \"decoder.last_shuf.conv.0.weight\" has %1 output channels, not a multiple of 16.")
                                   .arg(lastOut));
    b.add(str("decoder.last_shuf.conv.0.weight"), {lastOut, 1, 1, in});
    b.add(str("decoder.last_shuf.conv.0.bias"), {lastOut});
    const int64_t imageChannels = lastOut / 16;

    constexpr int64_t e = 256;
    const QString &c = colorPrefix;
    for (int a = 0; a < 3; ++a) {
        b.add(c + QStringLiteral("input_proj.%1.weight").arg(a), {e, 1, 1, levelChannels[size_t(a)]});
        b.add(c + QStringLiteral("input_proj.%1.bias").arg(a), {e});
    }
    TRY_DIM(levelRows, b.dim(c + str("level_embed.weight"), 0, 2));
    // The colour decoder reads rows 0 to 2, one for each level; further rows are allowed and stay
    // unread.
    if (levelRows < 3) return std::unexpected(QStringLiteral("The tensor \"%1level_embed.weight\" has fewer than 3 rows.").arg(c));
    b.add(c + str("level_embed.weight"), {levelRows, e});
    b.add(c + str("query_embed.weight"), {config.numQueries, e});
    b.add(c + str("query_feat.weight"), {config.numQueries, e});
    for (int i = 0; i < config.decLayers; ++i) {
        for (const QString &p : {c + QStringLiteral("transformer_cross_attention_layers.%1.").arg(i) + str("multihead_attn"),
                                 c + QStringLiteral("transformer_self_attention_layers.%1.").arg(i) + str("self_attn")}) {
            // Query, key and value projections stacked along the rows, which attention splits
            // apart again in that order.
            b.add(p + str(".in_proj_weight"), {3 * e, e});
            b.add(p + str(".in_proj_bias"), {3 * e});
            b.linear(p + str(".out_proj"), e, e);
        }
        b.norm(c + QStringLiteral("transformer_cross_attention_layers.%1.norm").arg(i), e);
        b.norm(c + QStringLiteral("transformer_self_attention_layers.%1.norm").arg(i), e);
        const QString f = c + QStringLiteral("transformer_ffn_layers.%1.").arg(i);
        TRY_DIM(hidden, b.dim(f + str("linear1.weight"), 0, 2));
        b.linear(f + str("linear1"), e, hidden);
        b.linear(f + str("linear2"), hidden, e);
        b.norm(f + str("norm"), e);
    }
    b.norm(c + str("decoder_norm"), e);
    TRY_DIM(embed0, b.dim(c + str("color_embed.layers.0.weight"), 0, 2));
    TRY_DIM(embed1, b.dim(c + str("color_embed.layers.1.weight"), 0, 2));
    b.linear(c + str("color_embed.layers.0"), e, embed0);
    b.linear(c + str("color_embed.layers.1"), embed0, embed1);
    // The queries must end as wide as the image feature, since the two are multiplied together at
    // the end of colorDecoder.
    b.linear(c + str("color_embed.layers.2"), embed1, imageChannels);
    // One input per query map plus the three channels of the normalised picture: 103 for 100
    // queries.
    b.add(str("refine_net.0.0.weight"), {2, 1, 1, config.numQueries + 3});
    b.add(str("refine_net.0.0.bias"), {2});
    // A member of a local is not moved on return by itself, so the move is spelled out to spare a
    // copy of the list.
    return std::move(b.out);
}

std::expected<std::shared_ptr<DDColorModel>, QString> DDColorModel::load(const QString &path, DDColorConfig config) {
    // The encoder divides the size by 4 and then three times by 2, and each up block's doubled map
    // must match its skip exactly. A size of 48 would give 12, 6, 3 and 1, and the first block
    // would then try to join a map of 2 with one of 3.
    if (config.inputSize < 32 || config.inputSize % 32 != 0)
        return std::unexpected(QStringLiteral("The colouriser's input size %1 is not a positive multiple of 32.").arg(config.inputSize));
    // There are three levels to cycle through, and the heads share the width of 256 evenly.
    if (config.numScales < 1 || config.numScales > 3 || config.numHeads < 1 || 256 % config.numHeads != 0)
        return std::unexpected(QStringLiteral("The colouriser's decoder configuration is not one it can run."));
    auto layout = DDColorModel::layout(path, config);
    if (!layout) return std::unexpected(layout.error());
    // Blocks past the tier's depth, and anything else the network does not read, are left alone.
    auto weights = loadToolWeights(path, *layout, UnknownKeys::ignore);
    if (!weights) return std::unexpected(weights.error());
    // The constructor is private, out of reach of make_shared, so the object is created with new.
    return std::shared_ptr<DDColorModel>(new DDColorModel(config, std::move(*weights)));
}

// The four-dimensional weights are the convolution kernels; they are converted once here, so that
// the passes can hand them straight to conv2d. The map is not changed afterwards, and the
// references that w returns stay valid as long as the model.
DDColorModel::DDColorModel(DDColorConfig config, QHash<QString, at::Tensor> weights) : m_config(config), m_w(std::move(weights)) {
    for (auto it = m_w.begin(); it != m_w.end(); ++it)
        if (it.value().dim() == 4)
            it.value() = neural::convKernel(it.value()).contiguous(at::MemoryFormat::ChannelsLast);
    m_mean = at::tensor({0.485f, 0.456f, 0.406f}).view({1, 3, 1, 1});
    m_std = at::tensor({0.229f, 0.224f, 0.225f}).view({1, 3, 1, 1});
}

// Throws only when a pass asks for a key that layout did not list, so a newly read weight needs
// its entry there.
const at::Tensor &DDColorModel::w(const QString &key) const {
    const auto it = m_w.constFind(key);
    if (it == m_w.constEnd()) throw std::logic_error("a weight checked at load is missing");
    return *it;
}

// Normalises with the stored mean and variance, not with those of the input. Leaving out the small
// constant, a mean of 2, variance of 4, weight of 6 and bias of 1 give scale 3 and shift -5, so an
// input of 4 becomes 7, the same as (4 - 2) / 2 · 6 + 1.
at::Tensor DDColorModel::batchNorm(const at::Tensor &x, const QString &p) const {
    // Folded into one scale and shift per channel, so the map is read and written once.
    const at::Tensor scale = w(p + str(".weight")) / at::sqrt(w(p + str(".running_var")) + 1e-5f);
    const at::Tensor shift = w(p + str(".bias")) - w(p + str(".running_mean")) * scale;
    return at::addcmul(shift.view({1, -1, 1, 1}), x, scale.view({1, -1, 1, 1}));
}

// Returns one feature per stage, at a quarter, an eighth, a sixteenth and a thirty-second of the
// input's side: 128, 64, 32 and 16 for an input of 512.
std::vector<at::Tensor> DDColorModel::encode(const at::Tensor &input) const {
    const auto depths = tierDepths(m_config.tier);
    const auto dims = tierDims(m_config.tier);
    const QString enc = str("encoder.arch.");
    std::vector<at::Tensor> features;
    at::Tensor x = input;
    for (int a = 0; a < 4; ++a) {
        const QString down = enc + QStringLiteral("downsample_layers.%1.").arg(a);
        if (a == 0) {
            // The first stage convolves before it normalises; the later ones do the reverse, which
            // is why the numbers in their keys are swapped.
            x = at::conv2d(x, w(down + str("0.weight")), w(down + str("0.bias")), 4);
            x = channelNorm(x, w(down + str("1.weight")), w(down + str("1.bias")), 1e-6);
        } else {
            x = channelNorm(x, w(down + str("0.weight")), w(down + str("0.bias")), 1e-6);
            x = at::conv2d(x, w(down + str("1.weight")), w(down + str("1.bias")), 2);
        }
        for (int d = 0; d < depths[a]; ++d) {
            const QString p = enc + QStringLiteral("stages.%1.%2.").arg(a).arg(d);
            // A 7 × 7 kernel with a padding of 3 keeps the size, which the addition at the end of
            // the block relies on.
            at::Tensor y = at::conv2d(x, w(p + str("dwconv.weight")), w(p + str("dwconv.bias")), 1, 3, 1, dims[a]);
            y = at::layer_norm(nhwc(y), {dims[a]}, w(p + str("norm.weight")), w(p + str("norm.bias")), 1e-6);
            // The pointwise layers as two matrix products over the pixels, each with its bias
            // inside the product, and the rest in place.
            const at::IntArrayRef sizes = y.sizes();
            // The matrix product wants its weight as input × output, hence the transpose. The
            // sizes taken above point into y, so y must stay alive and unassigned until the rows
            // are viewed in that shape again.
            at::Tensor rows = at::addmm(w(p + str("pwconv1.bias")), y.reshape({-1, dims[a]}), w(p + str("pwconv1.weight")).t());
            at::gelu_(rows);
            rows = at::addmm(w(p + str("pwconv2.bias")), rows, w(p + str("pwconv2.weight")).t());
            rows.mul_(w(p + str("gamma")));
            // A new tensor instead of an addition in place, closing the block's residual path.
            x = x + nchw(rows.view(sizes));
        }
        // Only the copy handed out is normalised; the next stage goes on from x itself.
        features.push_back(channelNorm(x, w(enc + QStringLiteral("norm%1.weight").arg(a)), w(enc + QStringLiteral("norm%1.bias").arg(a)), 1e-6));
    }
    return features;
}

// Doubles x in size and joins it with the skip of that size. The activations work in place, but
// only on tensors made here, so the caller's features keep their values for the trace.
at::Tensor DDColorModel::upBlock(const at::Tensor &x, const at::Tensor &skip, int i) const {
    const QString p = QStringLiteral("decoder.layers.%1.").arg(i);
    at::Tensor u = at::conv2d(x, w(p + str("shuf.conv.0.weight")));
    u = batchNorm(u, p + str("shuf.conv.1"));
    at::relu_(u);
    u = blur(at::pixel_shuffle(u, 2));
    const at::Tensor t = batchNorm(skip, p + str("bn"));
    // The skip is normalised before joining but activated only afterwards, together with the
    // upsampled half.
    at::Tensor c = at::cat({u, t}, 1);
    at::relu_(c);
    c = at::conv2d(c, w(p + str("conv.0.weight")), at::Tensor(), 1, 1);
    at::relu_(c);
    return batchNorm(c, p + str("conv.2"));
}

at::Tensor DDColorModel::lastShuffle(const at::Tensor &x) const {
    const at::Tensor u = at::relu(at::conv2d(x, w(str("decoder.last_shuf.conv.0.weight")), w(str("decoder.last_shuf.conv.0.bias"))));
    // Brings the quarter-size map back to the input's full size.
    return blur(at::pixel_shuffle(u, 4));
}

// Multi-head attention without a batch dimension: q is [queries, e], k and v are [tokens, e]. Each
// head works on d features, 32 for a width of 256 and 8 heads, and the result has one row for each
// row of q.
at::Tensor DDColorModel::attention(const QString &p, const at::Tensor &q, const at::Tensor &k, const at::Tensor &v) const {
    const int64_t e = q.size(-1), n = m_config.numHeads, d = e / n;
    const auto inW = w(p + str(".in_proj_weight")).split(e, 0);
    const auto inB = w(p + str(".in_proj_bias")).split(e, 0);
    const auto heads = [&](const at::Tensor &t) { return t.reshape({t.size(0), n, d}).transpose(0, 1); };
    const at::Tensor qh = heads(at::linear(q, inW[0], inB[0]));
    const at::Tensor kh = heads(at::linear(k, inW[1], inB[1]));
    const at::Tensor vh = heads(at::linear(v, inW[2], inB[2]));
    // Dividing by the root of d keeps the scores from growing with the head's width. The softmax
    // below runs over the keys, so each query's weights sum to 1.
    const at::Tensor scores = at::matmul(qh, kh.transpose(1, 2)) * (1.0f / std::sqrt(float(d)));
    // The heads go back behind the queries before the reshape; without the transpose, values of
    // different queries would be mixed into one row.
    const at::Tensor a = at::matmul(at::softmax(scores, -1), vh).transpose(0, 1).reshape({q.size(0), e});
    return at::linear(a, w(p + str(".out_proj.weight")), w(p + str(".out_proj.bias")));
}

// Turns the learned queries into one map each over the image feature. The levels come in the up
// blocks' order, smallest first, which the numbered projections and level rows depend on.
at::Tensor DDColorModel::colorDecoder(const std::vector<at::Tensor> &levels, const at::Tensor &image) const {
    constexpr int64_t e = 256;
    const QString &c = colorPrefix;
    const auto norm = [&](const at::Tensor &x, const QString &p) {
        return at::layer_norm(x, {e}, w(p + str(".weight")), w(p + str(".bias")), 1e-5);
    };
    std::vector<at::Tensor> pos, src;
    for (int a = 0; a < 3; ++a) {
        const at::Tensor &level = levels[size_t(a)];
        const int64_t h = level.size(2), wd = level.size(3);
        pos.push_back(sinePositionEncoding(h, wd));
        const at::Tensor projected = at::conv2d(level, w(c + QStringLiteral("input_proj.%1.weight").arg(a)),
                                                w(c + QStringLiteral("input_proj.%1.bias").arg(a)));
        // The level's own row is added to all its pixels, so the queries can tell the levels
        // apart.
        src.push_back(nhwc(projected).reshape({h * wd, e}) + w(c + str("level_embed.weight"))[a]);
    }
    const at::Tensor &qpos = w(c + str("query_embed.weight"));
    // Shares its storage with the stored weight. The loop assigns new tensors and never writes in
    // place, which would alter the model for later passes.
    at::Tensor out = w(c + str("query_feat.weight"));
    for (int i = 0; i < m_config.decLayers; ++i) {
        // The layers take the levels in turn: with 9 layers and 3 scales the order is 0, 1, 2
        // three times over.
        const size_t level = size_t(i % m_config.numScales);
        const QString cross = c + QStringLiteral("transformer_cross_attention_layers.%1.").arg(i);
        const QString self = c + QStringLiteral("transformer_self_attention_layers.%1.").arg(i);
        const QString ffn = c + QStringLiteral("transformer_ffn_layers.%1.").arg(i);
        // Positions steer only where a query looks: they are added to queries and keys, while the
        // values are passed without them. Each of the three sublayers is added to its input and
        // normalised after the sum.
        out = norm(out + attention(cross + str("multihead_attn"), out + qpos, src[level] + pos[level], src[level]), cross + str("norm"));
        // Taken again after the cross attention, so the self attention sees the updated queries.
        const at::Tensor query = out + qpos;
        out = norm(out + attention(self + str("self_attn"), query, query, out), self + str("norm"));
        at::Tensor h = at::relu(at::linear(out, w(ffn + str("linear1.weight")), w(ffn + str("linear1.bias"))));
        h = at::linear(h, w(ffn + str("linear2.weight")), w(ffn + str("linear2.bias")));
        out = norm(out + h, ffn + str("norm"));
    }
    out = norm(out, c + str("decoder_norm"));
    for (int k = 0; k < 3; ++k) {
        out = at::linear(out, w(c + QStringLiteral("color_embed.layers.%1.weight").arg(k)),
                         w(c + QStringLiteral("color_embed.layers.%1.bias").arg(k)));
        // No activation after the last layer, which leaves the factors free to be negative.
        if (k < 2) out = at::relu(out);
    }
    const int64_t channels = image.size(1), h = image.size(2), wd = image.size(3);
    const at::Tensor features = nhwc(image).reshape({h * wd, channels}).t();
    // Each value is the dot product of one query with one pixel's channels; the flattening kept
    // row order, so the reshape restores the picture.
    return at::matmul(out, features).reshape({1, m_config.numQueries, h, wd});
}

at::Tensor DDColorModel::operator()(const at::Tensor &input, Trace *trace) const {
    const at::NoGradGuard noGrad;
    const at::Tensor x = nchw(input.to(at::kFloat)).contiguous(at::MemoryFormat::ChannelsLast);
    // The normalised picture is used twice, by the encoder and again next to the query maps in the
    // final convolution.
    const at::Tensor xn = (x - m_mean) / m_std;
    const std::vector<at::Tensor> feats = encode(xn);
    const at::Tensor out0 = upBlock(feats[3], feats[2], 0);
    const at::Tensor out1 = upBlock(out0, feats[1], 1);
    const at::Tensor out2 = upBlock(out1, feats[0], 2);
    const at::Tensor image = lastShuffle(out2);
    const at::Tensor queries = colorDecoder({out0, out1, out2}, image);
    const at::Tensor ab = at::conv2d(at::cat({queries, xn}, 1), w(str("refine_net.0.0.weight")), w(str("refine_net.0.0.bias")));
    if (trace) {
        // Features and levels are appended while the other two are replaced, so a fresh Trace
        // keeps the indices in step with the strides.
        for (const at::Tensor &f : feats) trace->features.push_back(nhwc(f).contiguous());
        for (const at::Tensor &l : {out0, out1, out2}) trace->levels.push_back(nhwc(l).contiguous());
        trace->image = nhwc(image).contiguous();
        trace->queries = nhwc(queries).contiguous();
    }
    return nhwc(ab).contiguous();
}

}  // namespace pellix::imagetools
