/*
 * Runs an encoder, a codebook quantiser and a decoder on libtorch, with every weight looked up by
 * its checkpoint name. load reads the widths from a few tensors, keys turns them into the full
 * list of names and shapes, and the tensors that match go to the private constructor, which
 * reorders the kernels. operator() builds the same names as it walks the network, so a change to
 * its structure must be made in keys as well. The forward pass has no error path for a missing
 * weight: it relies on load having checked the list.
 */
#include "imagetools/restoreformer.h"

#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"

#include <QSet>

#include <cmath>
#include <stdexcept>

namespace pellix::imagetools {

namespace {

QString dotted(const QString &prefix, const char *name) { return prefix + QLatin1Char('.') + QLatin1String(name); }

QString encoderLevel(int l) { return QStringLiteral("encoder.down.%1").arg(l); }
QString decoderLevel(int l) { return QStringLiteral("decoder.up.%1").arg(l); }

// The decoder's attention levels by nominal resolution (16 and 32 pixels): levels 5 and 4.
bool decoderHasAttention(int l) {
    const int r = RestoreFormerPP::resolution >> l;
    return r == 16 || r == 32;
}
// Only level 5, as 512 >> 5 is 16. The choice follows the level and not the real map: a picture
// with 1024-pixel sides still attends there, at 32 × 32.
bool encoderHasAttention(int l) { return (RestoreFormerPP::resolution >> l) == 16; }

// In place: the normalised map is not needed again.
at::Tensor siluInPlace(at::Tensor x) {
    at::silu_(x);
    return x;
}

// Gathers names and shapes with one method for each building block of the forward pass: conv,
// norm, resnet and attention must list just what conv, groupNorm, resnetBlock and attention look
// up.
struct KeyList {
    std::vector<RestoreFormerPP::Key> keys;

    void conv(const QString &p, int64_t out, int64_t in, int64_t k) {
        keys.push_back({p + QStringLiteral(".weight"), {out, k, k, in}, false});
        keys.push_back({p + QStringLiteral(".bias"), {out}, true});
    }
    // Unlike a convolution's bias, a norm's bias is required, since groupNorm passes it on without
    // testing whether it is there.
    void norm(const QString &p, int64_t c) {
        keys.push_back({p + QStringLiteral(".weight"), {c}, false});
        keys.push_back({p + QStringLiteral(".bias"), {c}, false});
    }
    void resnet(const QString &p, int64_t in, int64_t out, bool changesWidth) {
        norm(dotted(p, "norm1"), in);
        conv(dotted(p, "conv1"), out, in, 3);
        norm(dotted(p, "norm2"), out);
        conv(dotted(p, "conv2"), out, out, 3);
        if (changesWidth) conv(dotted(p, "nin_shortcut"), out, in, 1);
    }
    // contextWidth 0: self attention.
    void attention(const QString &p, int64_t c, int64_t contextWidth) {
        norm(dotted(p, "norm1"), c);
        if (contextWidth > 0) norm(dotted(p, "norm2"), contextWidth);
        // The queries are made from the context, so this kernel's input width is the context's; k
        // and v read the block's own input.
        conv(dotted(p, "q"), c, contextWidth > 0 ? contextWidth : c, 1);
        conv(dotted(p, "k"), c, c, 1);
        conv(dotted(p, "v"), c, c, 1);
        conv(dotted(p, "proj_out"), c, c, 1);
    }
};

// The leading size of a tensor the widths are read from.
std::expected<std::vector<int64_t>, QString> shapeOf(const neural::SafetensorsFile &file, const QString &key, size_t rank) {
    const neural::TensorView *t = file.tensor(key);
    if (!t) return std::unexpected(RestoreFormerPP::missingKeyMessage(key));
    // Callers index the shape directly, so the rank has to be settled here.
    if (t->shape.size() != rank)
        return std::unexpected(QStringLiteral("RestoreFormerPP: the tensor '%1' has the shape %2.").arg(key, neural::shapeText(t->shape)));
    return t->shape;
}

}  // namespace

QString RestoreFormerPP::missingKeyMessage(const QString &key) {
    return QStringLiteral("RestoreFormerPP: missing weight tensor '") + key + QStringLiteral("'. Checkpoint key mismatch.");
}

std::vector<RestoreFormerPP::Key> RestoreFormerPP::keys(const Widths &wd) {
    KeyList out;
    const auto &w = wd.level;
    out.conv(QStringLiteral("encoder.conv_in"), w[0], 3, 3);
    for (int l = 0; l < levels; ++l) {
        const int64_t in = l == 0 ? w[0] : w[l - 1];
        // The multipliers 1, 2, 2, 4, 4, 8 change at levels 1, 3 and 5, so only the first block of
        // those levels has a shortcut. With the default widths, level 1 goes from 64 to 128 in
        // block 0 and stays at 128 in block 1.
        const bool changes = l > 0 && chMult[l] != chMult[l - 1];
        for (int j = 0; j < numResBlocks; ++j) {
            out.resnet(QStringLiteral("%1.block.%2").arg(encoderLevel(l)).arg(j), j == 0 ? in : w[l], w[l], j == 0 && changes);
            if (encoderHasAttention(l)) out.attention(QStringLiteral("%1.attn.%2").arg(encoderLevel(l)).arg(j), w[l], 0);
        }
        // The last level is not halved, which leaves five halvings in all: 512 pixels come down to
        // 16.
        if (l < levels - 1) out.conv(encoderLevel(l) + QStringLiteral(".downsample.conv"), w[l], w[l], 3);
    }
    const int64_t mid = w[levels - 1];
    out.resnet(QStringLiteral("encoder.mid.block_1"), mid, mid, false);
    out.attention(QStringLiteral("encoder.mid.attn_1"), mid, 0);
    out.resnet(QStringLiteral("encoder.mid.block_2"), mid, mid, false);
    out.norm(QStringLiteral("encoder.norm_out"), mid);
    out.conv(QStringLiteral("encoder.conv_out"), wd.zChannels, mid, 3);
    out.conv(QStringLiteral("quant_conv"), wd.embedDim, wd.zChannels, 1);
    out.keys.push_back({QStringLiteral("quantize.embedding.weight"), {wd.numEmbeddings, wd.embedDim}, false});
    out.conv(QStringLiteral("post_quant_conv"), wd.zChannels, wd.embedDim, 1);
    out.conv(QStringLiteral("decoder.conv_in"), mid, wd.zChannels, 3);
    out.resnet(QStringLiteral("decoder.mid.block_1"), mid, mid, false);
    out.attention(QStringLiteral("decoder.mid.attn_1"), mid, mid);
    out.resnet(QStringLiteral("decoder.mid.block_2"), mid, mid, false);
    int blockInLevel = levels - 1;
    for (int l = levels - 1; l >= 0; --l) {
        // One block more than in the encoder: three a level. Block 0 takes the width of the level
        // just left, so level 4 goes from 512 to 256 with a shortcut, while level 3 gets 256 from
        // level 4 and needs none.
        for (int j = 0; j <= numResBlocks; ++j) {
            const int64_t in = j == 0 ? w[blockInLevel] : w[l];
            out.resnet(QStringLiteral("%1.block.%2").arg(decoderLevel(l)).arg(j), in, w[l], j == 0 && chMult[blockInLevel] != chMult[l]);
            // The context of levels 5 and 4 is the encoder's feature of that level's width.
            if (decoderHasAttention(l)) out.attention(QStringLiteral("%1.attn.%2").arg(decoderLevel(l)).arg(j), w[l], w[l]);
        }
        blockInLevel = l;
        if (l > 0) out.conv(decoderLevel(l) + QStringLiteral(".upsample.conv"), w[l], w[l], 3);
    }
    out.norm(QStringLiteral("decoder.norm_out"), w[0]);
    out.conv(QStringLiteral("decoder.conv_out"), 3, w[0], 3);
    return out.keys;
}

std::expected<std::shared_ptr<RestoreFormerPP>, QString> RestoreFormerPP::load(const QString &path) {
    auto opened = neural::SafetensorsFile::open(path);
    if (!opened) return std::unexpected(opened.error());
    const neural::SafetensorsFile &file = **opened;
    Widths widths;
    for (int l = 0; l < levels; ++l) {
        // Kernels are stored with the output channels first, so the front of the first block's
        // conv1 is the level's width.
        const auto shape = shapeOf(file, QStringLiteral("%1.block.0.conv1.weight").arg(encoderLevel(l)), 4);
        if (!shape) return std::unexpected(shape.error());
        widths.level[size_t(l)] = shape->front();
    }
    const auto out = shapeOf(file, QStringLiteral("encoder.conv_out.weight"), 4);
    if (!out) return std::unexpected(out.error());
    widths.zChannels = out->front();
    const auto codebook = shapeOf(file, QStringLiteral("quantize.embedding.weight"), 2);
    if (!codebook) return std::unexpected(codebook.error());
    widths.numEmbeddings = (*codebook)[0];
    widths.embedDim = (*codebook)[1];
    // Group normalisation needs a channel count that its 32 groups divide: 96 passes, 100 does
    // not. A multiple of 32 also splits evenly into the attention heads.
    for (const int64_t c : widths.level)
        if (c <= 0 || c % 32 != 0)
            return std::unexpected(QStringLiteral("RestoreFormerPP: a level of %1 channels cannot take 32 normalisation groups.").arg(c));
    if (widths.numEmbeddings <= 0 || widths.embedDim <= 0 || widths.zChannels <= 0)
        return std::unexpected(QStringLiteral("RestoreFormerPP: the codebook is empty."));

    const std::vector<Key> list = keys(widths);
    // Every key is looked at before any shape, so the message names the first key missing.
    for (const Key &k : list)
        if (!k.optional && !file.tensor(k.name)) return std::unexpected(missingKeyMessage(k.name));
    QHash<QString, at::Tensor> weights;
    weights.reserve(qsizetype(list.size()));
    for (const Key &k : list) {
        // An absent bias stays out of the map, and conv then runs without one.
        if (k.optional && !file.tensor(k.name)) continue;
        auto tensor = neural::requireTensor(file, k.name, k.shape);
        if (!tensor) return std::unexpected(tensor.error());
        weights.insert(k.name, std::move(*tensor));
    }
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<RestoreFormerPP>(new RestoreFormerPP(widths, std::move(weights)));
}

RestoreFormerPP::RestoreFormerPP(Widths widths, QHash<QString, at::Tensor> weights) : m_widths(widths) {
    // The rank alone tells what to reorder: in the list from keys only convolution kernels have
    // four dimensions, the codebook has two, and norm weights and biases have one.
    for (auto it = weights.begin(); it != weights.end(); ++it) {
        at::Tensor t = it.value();
        // Kernels once into libtorch's layout; everything else as read. The maps stay NCHW:
        // oneDNN's convolutions there are faster than channels last on this libtorch.
        if (t.dim() == 4) t = neural::convKernel(t).contiguous();
        m_w.insert(it.key(), t);
    }
}

// The default padding of 1 keeps the map's size for a 3 × 3 kernel at stride 1. A 1 × 1 kernel
// must be given padding 0, or the map would grow by two pixels each way.
at::Tensor RestoreFormerPP::conv(const at::Tensor &x, const QString &prefix, int64_t stride, int64_t padding) const {
    const at::Tensor &weight = m_w.find(prefix + QStringLiteral(".weight")).value();
    const auto bias = m_w.constFind(prefix + QStringLiteral(".bias"));
    return at::conv2d(x, weight, bias != m_w.constEnd() ? c10::optional<at::Tensor>(*bias) : c10::nullopt, stride, padding);
}

at::Tensor RestoreFormerPP::groupNorm(const at::Tensor &x, const QString &prefix) const {
    return at::group_norm(x, 32, m_w.value(prefix + QStringLiteral(".weight")), m_w.value(prefix + QStringLiteral(".bias")),
                          groupNormEps);
}

at::Tensor RestoreFormerPP::resnetBlock(const at::Tensor &x, const QString &prefix, bool changesWidth) const {
    at::Tensor h = conv(siluInPlace(groupNorm(x, dotted(prefix, "norm1"))), dotted(prefix, "conv1"));
    h = conv(siluInPlace(groupNorm(h, dotted(prefix, "norm2"))), dotted(prefix, "conv2"));
    // The sum is written into h, which conv has just made, so x keeps its values; the encoder
    // features held for the decoder depend on that. Without the shortcut, x must already have h's
    // width.
    return h.add_(changesWidth ? conv(x, dotted(prefix, "nin_shortcut"), 1, 0) : x);
}

at::Tensor RestoreFormerPP::attention(const at::Tensor &x, const QString &prefix, const at::Tensor *context) const {
    const at::Tensor hx = groupNorm(x, dotted(prefix, "norm1"));
    // The context must match x in height and width, because its queries set the shape of the
    // result that is added to x.
    const at::Tensor hy = context ? groupNorm(*context, dotted(prefix, "norm2")) : hx;
    // Queries from the context, keys and values from the block's own input.
    const at::Tensor q = conv(hy, dotted(prefix, "q"), 1, 0);
    const at::Tensor k = conv(hx, dotted(prefix, "k"), 1, 0);
    const at::Tensor v = conv(hx, dotted(prefix, "v"), 1, 0);
    // headSize is the number of heads, not their width: 512 channels give 4 heads of d = 128.
    const int64_t n = q.size(0), c = q.size(1), h = q.size(2), w = q.size(3), d = c / headSize;
    // [N, heads, HW, d]; head i holds channels i·d ... i·d + d − 1.
    const auto heads = [&](const at::Tensor &t) { return t.reshape({n, headSize, d, h * w}).transpose(2, 3); };
    const float scale = 1.0f / std::sqrt(float(d));
    // Each row holds one query's weights over all positions and sums to 1. The matrix grows with
    // the square of the map's area: a 32 × 32 map gives 1024 × 1024 for each head.
    const at::Tensor a = at::softmax(at::matmul(heads(q) * scale, heads(k).transpose(2, 3)), -1);
    // The transpose puts d back before the positions, so that the reshape joins heads and d into
    // channels; without it channels and positions would mix.
    const at::Tensor o = at::matmul(a, heads(v)).transpose(2, 3).reshape({n, c, h, w});
    return conv(o, dotted(prefix, "proj_out"), 1, 0).add_(x);
}

at::Tensor RestoreFormerPP::quantize(const at::Tensor &z) const {
    const at::Tensor &e = m_w.find(QStringLiteral("quantize.embedding.weight")).value();
    const int64_t n = z.size(0), c = z.size(1), h = z.size(2), w = z.size(3);
    // Channels go last before flattening, so each row is the vector of one position; its length
    // must equal the codebook's embedDim, which quant_conv provides.
    const at::Tensor flat = z.permute({0, 2, 3, 1}).reshape({n * h * w, c});
    // Squared distance as |a|² + |b|² − 2a·b, one row a position and one column a code, without
    // forming every difference. For a = (1, 0), the code (3, 0) gives 1 + 9 − 6 = 4 and the code
    // (0, 0) gives 1, so the second wins.
    const at::Tensor distances =
        flat.pow(2).sum(1, true) + e.pow(2).sum(1).reshape({1, e.size(0)}) - 2 * at::matmul(flat, e.t());
    const at::Tensor index = distances.argmin(1);
    // The chosen codes are in the order of the flattening above, so they are reshaped with
    // channels last before moving back to NCHW.
    return e.index_select(0, index).reshape({n, h, w, c}).permute({0, 3, 1, 2}).contiguous();
}

at::Tensor RestoreFormerPP::operator()(const at::Tensor &picture) const {
    const at::NoGradGuard noGrad;
    // Five halvings need sides that 32 divides, or the decoder's doublings would not meet the kept
    // features at their size. Zero passes the remainder test and is refused separately.
    if (picture.dim() != 4 || picture.size(0) != 1 || picture.size(3) != 3 || picture.size(1) % 32 || picture.size(2) % 32 ||
        picture.size(1) == 0 || picture.size(2) == 0)
        throw std::invalid_argument("RestoreFormerPP takes [1, H, W, 3] with sides that are multiples of 32");
    const at::Tensor x = picture.to(at::kFloat).permute({0, 3, 1, 2}).contiguous();

    // Encoder, keeping the features the decoder attends to.
    at::Tensor h = conv(x, QStringLiteral("encoder.conv_in"));
    // Filled for levels 0 to 4; the last level has no downsampling and its slot stays undefined,
    // so the decoder takes lastLevelAtten there.
    std::array<at::Tensor, levels> levelOut;
    for (int l = 0; l < levels; ++l) {
        const bool changes = l > 0 && chMult[l] != chMult[l - 1];
        for (int j = 0; j < numResBlocks; ++j) {
            h = resnetBlock(h, QStringLiteral("%1.block.%2").arg(encoderLevel(l)).arg(j), j == 0 && changes);
            if (encoderHasAttention(l)) h = attention(h, QStringLiteral("%1.attn.%2").arg(encoderLevel(l)).arg(j), nullptr);
        }
        if (l < levels - 1) {
            levelOut[size_t(l)] = h;
            // One row and one column of zeros are added at the bottom and right only: 512 becomes
            // 513, and a 3 × 3 kernel at stride 2 then gives (513 − 3) / 2 + 1 = 256.
            h = conv(at::constant_pad_nd(h, {0, 1, 0, 1}, 0), encoderLevel(l) + QStringLiteral(".downsample.conv"), 2, 0);
        }
    }
    h = resnetBlock(h, QStringLiteral("encoder.mid.block_1"), false);
    // This shares storage with h rather than copying it. It stays valid because the blocks that
    // follow write only into tensors they have made themselves.
    const at::Tensor lastLevelAtten = h;
    h = attention(h, QStringLiteral("encoder.mid.attn_1"), nullptr);
    h = resnetBlock(h, QStringLiteral("encoder.mid.block_2"), false);
    const at::Tensor midAtten = h;
    h = conv(siluInPlace(groupNorm(h, QStringLiteral("encoder.norm_out"))), QStringLiteral("encoder.conv_out"));
    h = conv(h, QStringLiteral("quant_conv"), 1, 0);

    // Decoder.
    h = conv(quantize(h), QStringLiteral("post_quant_conv"), 1, 0);
    h = conv(h, QStringLiteral("decoder.conv_in"));
    h = resnetBlock(h, QStringLiteral("decoder.mid.block_1"), false);
    h = attention(h, QStringLiteral("decoder.mid.attn_1"), &midAtten);
    h = resnetBlock(h, QStringLiteral("decoder.mid.block_2"), false);
    int blockInLevel = levels - 1;
    for (int l = levels - 1; l >= 0; --l) {
        // Level 5 attends to the encoder's state after its first middle block, level 4 to its
        // level-4 output before downsampling.
        const at::Tensor *context = !decoderHasAttention(l) ? nullptr : l == levels - 1 ? &lastLevelAtten : &levelOut[size_t(l)];
        for (int j = 0; j <= numResBlocks; ++j) {
            // The shortcut condition has to agree with the one in keys, otherwise a shortcut
            // kernel would be looked up that load never asked for.
            h = resnetBlock(h, QStringLiteral("%1.block.%2").arg(decoderLevel(l)).arg(j), j == 0 && chMult[blockInLevel] != chMult[l]);
            if (context) h = attention(h, QStringLiteral("%1.attn.%2").arg(decoderLevel(l)).arg(j), context);
        }
        blockInLevel = l;
        if (l > 0) {
            // Each doubling undoes one halving of the encoder, so level 0 ends at the picture's
            // own size.
            h = at::upsample_nearest2d(h, {h.size(2) * 2, h.size(3) * 2});
            h = conv(h, decoderLevel(l) + QStringLiteral(".upsample.conv"));
        }
    }
    h = conv(siluInPlace(groupNorm(h, QStringLiteral("decoder.norm_out"))), QStringLiteral("decoder.conv_out"));
    return h.permute({0, 2, 3, 1}).contiguous();
}

}  // namespace pellix::imagetools
