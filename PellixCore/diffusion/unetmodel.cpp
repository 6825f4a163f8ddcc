/*
 * Predicts the noise in a batch of latents with a U-shaped network of residual and transformer
 * blocks. Config::fromJSON() reads and bounds the layout, load() walks it to collect each weight
 * with its expected shape, and predict() walks it again to compute. The two walks must build the
 * same keys in the same order of blocks, and both keep a stack of skip connections that the way
 * down fills and the way up empties. The maps on that stack are shared handles, not copies, so the
 * helpers write in place only into tensors they made themselves.
 */
#include "diffusion/unetmodel.h"

#include "diffusion/attentionkernels.h"
#include "diffusion/weighttable.h"

#include <cmath>
#include <stdexcept>

namespace pellix::diffusion {

using Json = nlohmann::json;

namespace {
// The residual blocks and the transformers' group norm use different epsilons, and layerNorm() has
// its own 1e-5. They are part of the arithmetic the weights are used with, so merging them would
// shift the results.
constexpr double resnetEps = 1e-5;
constexpr double transformerNormEps = 1e-6;
// The block kinds that are understood. fromJSON() refuses other names, so load() and predict()
// need only test for the cross-attention kind and treat the rest as plain.
const QString crossDown = QStringLiteral("CrossAttnDownBlock2D"), plainDown = QStringLiteral("DownBlock2D");
const QString crossUp = QStringLiteral("CrossAttnUpBlock2D"), plainUp = QStringLiteral("UpBlock2D");
}  // namespace

// List, head and projection keys that are absent leave the defaults of Config in place, so the
// checks at the end run on the merged result and not just on what the file said.
std::expected<UNetModel::Config, QString> UNetModel::Config::fromJSON(const QByteArray &json) {
    const Json j = Json::parse(json.toStdString(), nullptr, false);
    if (!j.is_object()) return std::unexpected(QStringLiteral("The denoiser's configuration is not a JSON object."));
    Config c;
    if (!readInteger(j, "in_channels", c.inChannels) || !readInteger(j, "out_channels", c.outChannels) ||
        !readInteger(j, "layers_per_block", c.layersPerBlock) || !readInteger(j, "norm_num_groups", c.normGroups) ||
        !readInteger(j, "cross_attention_dim", c.crossAttentionDim) || !readInteger(j, "sample_size", c.sampleSize))
        return std::unexpected(QStringLiteral("The denoiser's configuration has a number of the wrong kind."));
    // An absent key counts as success and leaves the field alone; an empty array is refused. A
    // failure midway leaves the field half filled, which does no harm because the whole Config is
    // then dropped.
    const auto integers = [&](const char *key, std::vector<int64_t> &field) {
        const auto it = j.find(key);
        if (it == j.end()) return true;
        if (!it->is_array() || it->empty()) return false;
        field.clear();
        for (const Json &n : *it) {
            if (!n.is_number_integer()) return false;
            field.push_back(n.get<int64_t>());
        }
        return true;
    };
    // Accepts an empty array, unlike the reader above; the length check against the number of
    // blocks refuses it later.
    const auto names = [&](const char *key, QStringList &field) {
        const auto it = j.find(key);
        if (it == j.end()) return true;
        if (!it->is_array()) return false;
        field.clear();
        for (const Json &n : *it) {
            if (!n.is_string()) return false;
            field << QString::fromStdString(n.get<std::string>());
        }
        return true;
    };
    if (!integers("block_out_channels", c.blockOutChannels) || !names("down_block_types", c.downBlockTypes) ||
        !names("up_block_types", c.upBlockTypes))
        return std::unexpected(QStringLiteral("The denoiser's block lists are malformed."));
    // The value is used as the number of heads, not the width of one: attention() divides the
    // channels by it. A single 8 with four blocks becomes {8, 8, 8, 8}, which needs
    // block_out_channels to have been read already.
    if (const auto it = j.find("attention_head_dim"); it != j.end()) {
        if (it->is_number_integer()) {
            c.heads.assign(c.blockOutChannels.size(), it->get<int64_t>());
        } else if (!integers("attention_head_dim", c.heads)) {
            return std::unexpected(QStringLiteral("The denoiser's attention_head_dim is malformed."));
        }
    } else {
        // resize keeps entries already present and gives 8 only to those it adds.
        c.heads.resize(c.blockOutChannels.size(), 8);
    }
    if (const auto it = j.find("use_linear_projection"); it != j.end() && it->is_boolean()) c.linearProjection = it->get<bool>();
    const size_t blocks = c.blockOutChannels.size();
    // One transformer layer per block unless the file says otherwise, either with one number for
    // all blocks or a list such as {1, 2, 10}.
    c.transformerLayers.assign(blocks, 1);
    if (const auto it = j.find("transformer_layers_per_block"); it != j.end()) {
        if (it->is_number_integer()) {
            c.transformerLayers.assign(blocks, it->get<int64_t>());
        } else if (!integers("transformer_layers_per_block", c.transformerLayers)) {
            return std::unexpected(QStringLiteral("The denoiser's transformer_layers_per_block is malformed."));
        }
    }
    // An absent or null type means no added conditioning, and the two sizes below are then not
    // read.
    if (const auto it = j.find("addition_embed_type"); it != j.end() && !it->is_null()) {
        if (*it != "text_time")
            return std::unexpected(QStringLiteral("The denoiser's addition_embed_type is not supported."));
        if (!readInteger(j, "addition_time_embed_dim", c.additionTimeEmbedDim) ||
            !readInteger(j, "projection_class_embeddings_input_dim", c.additionInputDim))
            return std::unexpected(QStringLiteral("The denoiser's added conditioning has a number of the wrong kind."));
        // The width must be even because sinusoids() fills one half with cosines and the other
        // with sines. The input must exceed the six size ids' share so that room is left for the
        // pooled text: 2816 - 6 * 256 = 1280. The upper bound on the width is tested before the
        // multiplication.
        if (c.additionTimeEmbedDim <= 0 || c.additionTimeEmbedDim % 2 || c.additionTimeEmbedDim > 4096 ||
            c.additionInputDim <= 6 * c.additionTimeEmbedDim || c.additionInputDim > 65536)
            return std::unexpected(QStringLiteral("The denoiser's added conditioning is out of range."));
    }
    // The order matters: blocks is bounded before it sets the shift, and the list lengths are
    // settled before the loop below indexes them. The latent side must halve evenly at each
    // downsampler: four blocks halve three times, so 64 passes and 60, which leaves 4 over 8, does
    // not.
    bool ok = blocks >= 1 && blocks <= 8 && c.heads.size() == blocks && c.transformerLayers.size() == blocks &&
              size_t(c.downBlockTypes.size()) == blocks &&
              size_t(c.upBlockTypes.size()) == blocks && c.inChannels > 0 && c.outChannels > 0 && c.layersPerBlock >= 1 &&
              c.layersPerBlock <= 8 && c.normGroups > 0 && c.crossAttentionDim > 0 && c.crossAttentionDim <= 8192 &&
              c.sampleSize > 0 && c.sampleSize <= 1024 && c.sampleSize % (int64_t(1) << (blocks - 1)) == 0;
    // Each width must divide by the norm groups and by the heads: 320 channels fit 32 groups and
    // give 8 heads of 40. The loop is skipped when a check above failed, and it stops at the first
    // bad block.
    for (size_t i = 0; ok && i < blocks; ++i) {
        const int64_t ch = c.blockOutChannels[i];
        ok = ch > 0 && ch <= 8192 && ch % c.normGroups == 0 && c.heads[i] > 0 && ch % c.heads[i] == 0 &&
             c.transformerLayers[i] >= 1 && c.transformerLayers[i] <= 64 &&
             (c.downBlockTypes[qsizetype(i)] == crossDown || c.downBlockTypes[qsizetype(i)] == plainDown) &&
             (c.upBlockTypes[qsizetype(i)] == crossUp || c.upBlockTypes[qsizetype(i)] == plainUp);
    }
    if (!ok) return std::unexpected(QStringLiteral("The denoiser's configuration is out of range or names an unsupported block."));
    return c;
}

// Names each weight with the shape the configuration implies. The single calls are not checked;
// the table is asked once at the end, so a new layer needs only its line here and its counterpart
// in predict().
std::expected<UNetModel, QString> UNetModel::load(const neural::SafetensorsFile &weights, const Config &c) {
    WeightTable table(weights);
    // The time embedding is four times as wide as the first block: 320 gives 1280.
    const int64_t temb = c.blockOutChannels.front() * 4;
    // Weight shapes put the output first: {cout, cin, k, k} for a convolution and {out, in} for a
    // linear layer.
    const auto conv = [&](const QString &key, int64_t cin, int64_t cout, int64_t k) { table.withBias(key, {cout, cin, k, k}); };
    const auto norm = [&](const QString &key, int64_t ch) { table.withBias(key, {ch}); };
    const auto resnet = [&](const QString &key, int64_t cin, int64_t cout) {
        norm(key + QStringLiteral(".norm1"), cin);
        conv(key + QStringLiteral(".conv1"), cin, cout, 3);
        table.withBias(key + QStringLiteral(".time_emb_proj"), {cout, temb});
        norm(key + QStringLiteral(".norm2"), cout);
        conv(key + QStringLiteral(".conv2"), cout, cout, 3);
        // Only a block that changes the channel count has a shortcut. The resnet() method finds
        // out by looking for this weight, so taking it when the counts match would change the
        // computation.
        if (cin != cout) conv(key + QStringLiteral(".conv_shortcut"), cin, cout, 1);
    };
    const auto transformer = [&](const QString &key, int64_t ch, int64_t depth) {
        norm(key + QStringLiteral(".norm"), ch);
        // Both forms share one key but differ in rank: {ch, ch} for a linear layer, {ch, ch, 1, 1}
        // for a 1x1 convolution.
        for (const char *p : {".proj_in", ".proj_out"}) {
            if (c.linearProjection)
                table.withBias(key + QLatin1String(p), {ch, ch});
            else
                conv(key + QLatin1String(p), ch, ch, 1);
        }
        for (int64_t k = 0; k < depth; ++k) {
            const QString b = key + QStringLiteral(".transformer_blocks.%1").arg(k);
            for (const char *n : {".norm1", ".norm2", ".norm3"}) norm(b + QLatin1String(n), ch);
            // attn1 attends over the picture itself, so its keys and values read ch features;
            // attn2 attends over the prompt and reads crossAttentionDim. Both give ch features, so
            // the results can be added to the picture tokens.
            for (const auto &[attn, kv] : {std::pair{".attn1", ch}, std::pair{".attn2", c.crossAttentionDim}}) {
                const QString a = b + QLatin1String(attn);
                table.take(a + QStringLiteral(".to_q.weight"), {ch, ch});
                table.take(a + QStringLiteral(".to_k.weight"), {ch, kv});
                table.take(a + QStringLiteral(".to_v.weight"), {ch, kv});
                table.withBias(a + QStringLiteral(".to_out.0"), {ch, ch});
            }
            // The first layer gives 8 * ch features, which the gate in transformer() splits into
            // two halves of 4 * ch and multiplies, so the second reads 4 * ch. For 320 channels:
            // 320, 2560, 1280, 320.
            table.withBias(b + QStringLiteral(".ff.net.0.proj"), {ch * 8, ch});
            table.withBias(b + QStringLiteral(".ff.net.2"), {ch, ch * 4});
        }
    };
    const auto &depth = c.transformerLayers;
    const auto &ch = c.blockOutChannels;
    const size_t blocks = ch.size();
    table.withBias(QStringLiteral("time_embedding.linear_1"), {temb, ch.front()});
    table.withBias(QStringLiteral("time_embedding.linear_2"), {temb, temb});
    if (c.additionTimeEmbedDim > 0) {
        table.withBias(QStringLiteral("add_embedding.linear_1"), {temb, c.additionInputDim});
        table.withBias(QStringLiteral("add_embedding.linear_2"), {temb, temb});
    }
    conv(QStringLiteral("conv_in"), c.inChannels, ch.front(), 3);
    // Holds the channel count of each map that predict() will save. The pushes here must match
    // those there, since the up blocks' input widths come from this stack. Four blocks of two
    // layers push 1 + 4 * 2 + 3 = 12 entries, and the way up pops 4 * 3 = 12.
    std::vector<int64_t> skips{ch.front()};
    int64_t previous = ch.front();
    for (size_t i = 0; i < blocks; ++i) {
        for (int64_t j = 0; j < c.layersPerBlock; ++j) {
            resnet(QStringLiteral("down_blocks.%1.resnets.%2").arg(i).arg(j), j == 0 ? previous : ch[i], ch[i]);
            if (c.downBlockTypes[qsizetype(i)] == crossDown)
                transformer(QStringLiteral("down_blocks.%1.attentions.%2").arg(i).arg(j), ch[i], depth[i]);
            skips.push_back(ch[i]);
        }
        // The deepest block has no downsampler, so there is one fewer than there are blocks.
        if (i + 1 != blocks) {
            conv(QStringLiteral("down_blocks.%1.downsamplers.0.conv").arg(i), ch[i], ch[i], 3);
            skips.push_back(ch[i]);
        }
        previous = ch[i];
    }
    // The middle part always has a transformer, whatever the block types say, and takes its depth
    // from the last block.
    resnet(QStringLiteral("mid_block.resnets.0"), ch.back(), ch.back());
    transformer(QStringLiteral("mid_block.attentions.0"), ch.back(), depth.back());
    resnet(QStringLiteral("mid_block.resnets.1"), ch.back(), ch.back());
    previous = ch.back();
    for (size_t i = 0; i < blocks; ++i) {
        // Up block 0 is the deepest, so widths and depths are read from the back, while
        // upBlockTypes is already in up order and is read with i.
        const int64_t out = ch[blocks - 1 - i];
        for (int64_t j = 0; j <= c.layersPerBlock; ++j) {
            const int64_t skip = skips.back();
            skips.pop_back();
            // The input is the running map joined with a saved one. With widths 320, 640, 1280,
            // 1280 and two layers, the first up resnet reads 1280 + 1280 = 2560 channels, and the
            // first one of the last block reads 640 + 320 = 960.
            resnet(QStringLiteral("up_blocks.%1.resnets.%2").arg(i).arg(j), previous + skip, out);
            if (c.upBlockTypes[qsizetype(i)] == crossUp)
                transformer(QStringLiteral("up_blocks.%1.attentions.%2").arg(i).arg(j), out, depth[blocks - 1 - i]);
            previous = out;
        }
        if (i + 1 != blocks) conv(QStringLiteral("up_blocks.%1.upsamplers.0.conv").arg(i), out, out, 3);
    }
    norm(QStringLiteral("conv_norm_out"), ch.front());
    conv(QStringLiteral("conv_out"), ch.front(), c.outChannels, 3);
    // A failure at any of the takes above surfaces here, before a model is made.
    if (!table.ok()) return std::unexpected(table.failure());
    UNetModel m;
    m.m_config = c;
    m.m_weights = table.takeAll();
    return m;
}

at::Tensor UNetModel::conv(const QString &key, const at::Tensor &x, int64_t stride, int64_t padding) const {
    return at::conv2d(x, w(key + QStringLiteral(".weight")), w(key + QStringLiteral(".bias")), stride, padding);
}

// The group count is shared by the whole network; only the epsilon differs between callers.
at::Tensor UNetModel::groupNorm(const QString &key, const at::Tensor &x, double eps) const {
    return at::group_norm(x, m_config.normGroups, w(key + QStringLiteral(".weight")), w(key + QStringLiteral(".bias")), eps);
}

// Normalises over the last dimension alone, so each token is scaled by its own features.
at::Tensor UNetModel::layerNorm(const QString &key, const at::Tensor &x) const {
    return at::layer_norm(x, {x.size(-1)}, w(key + QStringLiteral(".weight")), w(key + QStringLiteral(".bias")), 1e-5);
}

// The bias is used when the table holds one: the query, key and value layers are loaded without
// it, the others with it.
at::Tensor UNetModel::linear(const QString &key, const at::Tensor &x) const {
    const QString bias = key + QStringLiteral(".bias");
    return has(bias) ? at::linear(x, w(key + QStringLiteral(".weight")), w(bias)) : at::linear(x, w(key + QStringLiteral(".weight")));
}

// x may be a map that predict() has saved for the way up, so it is never written to. The in-place
// steps work on the fresh results of the norms and convolutions.
at::Tensor UNetModel::resnet(const QString &key, const at::Tensor &x, const at::Tensor &temb) const {
    at::Tensor h = conv(key + QStringLiteral(".conv1"), siluInPlace(groupNorm(key + QStringLiteral(".norm1"), x, resnetEps)));
    // temb serves every residual block, hence the silu that returns a new tensor. The two added
    // dimensions turn [N, C] into [N, C, 1, 1], so one value per channel is added over the whole
    // map.
    h.add_(linear(key + QStringLiteral(".time_emb_proj"), at::silu(temb)).unsqueeze(-1).unsqueeze(-1));
    h = conv(key + QStringLiteral(".conv2"), siluInPlace(groupNorm(key + QStringLiteral(".norm2"), h, resnetEps)));
    const QString shortcut = key + QStringLiteral(".conv_shortcut");
    // The sum goes into h, not x. Without a shortcut weight the channel counts are equal and x is
    // added as it is.
    return h.add_(has(shortcut + QStringLiteral(".weight")) ? conv(shortcut, x, 1, 0) : x);
}

// Queries come from x and keys and values from context; passing the same tensor for both makes it
// self-attention. The two may differ in token count, which is why split leaves that dimension to
// be worked out.
at::Tensor UNetModel::attention(const QString &key, const at::Tensor &x, const at::Tensor &context, int64_t heads) const {
    const int64_t b = x.size(0), n = x.size(1), c = x.size(2), hd = c / heads;
    const auto split = [&](const at::Tensor &y) { return y.view({b, -1, heads, hd}).transpose(1, 2); };
    const at::Tensor q = split(linear(key + QStringLiteral(".to_q"), x));
    const at::Tensor k = split(linear(key + QStringLiteral(".to_k"), context));
    const at::Tensor v = split(linear(key + QStringLiteral(".to_v"), context));
    // Scaled by the width of one head, not of the whole layer: 320 channels over 8 heads give 1 /
    // sqrt(40).
    const at::Tensor a = scaledAttention(q, k, v, 1.0 / std::sqrt(double(hd)));
    // After the transpose the heads are no longer side by side in memory, so reshape is used,
    // which copies where view would fail.
    return linear(key + QStringLiteral(".to_out.0"), a.transpose(1, 2).reshape({b, n, c}));
}

// Treats each cell of the map as a token, runs depth blocks over the tokens and puts the map back
// together. The result has the shape of x, which is added at the end.
at::Tensor UNetModel::transformer(const QString &key, const at::Tensor &x, const at::Tensor &context, int64_t heads,
                                  int64_t depth) const {
    const int64_t b = x.size(0), c = x.size(1), hh = x.size(2), ww = x.size(3);
    at::Tensor h = groupNorm(key + QStringLiteral(".norm"), x, transformerNormEps);
    const QString in = key + QStringLiteral(".proj_in"), out = key + QStringLiteral(".proj_out");
    // A 64 by 64 map of 320 channels becomes 4096 tokens of 320 features. The linear projection
    // works on tokens and so comes after the flattening; the convolution works on the map and
    // comes before it.
    h = m_config.linearProjection ? linear(in, h.permute({0, 2, 3, 1}).reshape({b, hh * ww, c}))
                                  : conv(in, h, 1, 0).permute({0, 2, 3, 1}).reshape({b, hh * ww, c});
    for (int64_t k = 0; k < depth; ++k) {
        const QString blk = key + QStringLiteral(".transformer_blocks.%1").arg(k);
        // Kept in a variable because it is both query and context of the self-attention. Each
        // later norm is taken from h after the sum before it, so the order of the three updates
        // matters.
        const at::Tensor n1 = layerNorm(blk + QStringLiteral(".norm1"), h);
        // h is this block's own map (the projection's copy): the residual sums go into it.
        h.add_(attention(blk + QStringLiteral(".attn1"), n1, n1, heads));
        h.add_(attention(blk + QStringLiteral(".attn2"), layerNorm(blk + QStringLiteral(".norm2"), h), context, heads));
        const auto halves =
            linear(blk + QStringLiteral(".ff.net.0.proj"), layerNorm(blk + QStringLiteral(".norm3"), h)).chunk(2, -1);
        // A gated layer: the second half goes through gelu and multiplies the first. Swapping the
        // halves would give other numbers with no shape error. gelu returns a new tensor, so mul_
        // does not touch the chunks.
        h.add_(linear(blk + QStringLiteral(".ff.net.2"), at::gelu(halves[1]).mul_(halves[0])));
    }
    // Undoes the flattening in the mirrored order: linear projection before the map is rebuilt,
    // convolution after.
    h = m_config.linearProjection ? linear(out, h).reshape({b, hh, ww, c}).permute({0, 3, 1, 2})
                                  : conv(out, h.reshape({b, hh, ww, c}).permute({0, 3, 1, 2}).contiguous(), 1, 0);
    return h.add_(x);
}

namespace {

// Sinusoidal features of each value, cosines first.
at::Tensor sinusoids(const at::Tensor &values, int64_t width) {
    const int64_t half = width / 2;
    // Frequencies fall geometrically from 1 towards 1/10000: for a width of 320, half is 160 and
    // entry k is 10000^(-k/160). A list of M values gives an [M, width] result.
    const at::Tensor freqs = at::exp(-std::log(10000.0) * at::arange(half, at::kFloat) / double(half));
    const at::Tensor args = values.to(at::kFloat).unsqueeze(1) * freqs.unsqueeze(0);
    return at::cat({at::cos(args), at::sin(args)}, -1);
}

}  // namespace

at::Tensor UNetModel::predict(const at::Tensor &sample, int64_t timestep, const at::Tensor &context,
                              const std::optional<Added> &added) const {
    at::NoGradGuard noGrad;
    const auto &ch = m_config.blockOutChannels;
    const size_t blocks = ch.size();
    const int64_t factor = int64_t(1) << (blocks - 1);
    // Both sides must divide by the factor, or the way up could not join its maps: with four
    // blocks a side of 60 shrinks to 30, 15 and 8, and 8 doubled is 16, not 15.
    if (sample.dim() != 4 || sample.size(1) != m_config.inChannels || sample.size(2) % factor || sample.size(3) % factor ||
        context.dim() != 3 || context.size(0) != sample.size(0) || context.size(2) != m_config.crossAttentionDim)
        throw std::invalid_argument("latents or hidden states of the wrong shape for the denoiser");
    const int64_t n = sample.size(0);
    // A model with added conditioning must be given it and one without must not, so a mix-up
    // throws instead of being ignored. The widths are checked here because they are joined into
    // one input below.
    if (hasAddedConditioning() != added.has_value() ||
        (added && (added->timeIds.dim() != 2 || added->timeIds.size(0) != n || added->timeIds.size(1) != 6 ||
                   added->textEmbeds.dim() != 2 || added->textEmbeds.size(0) != n ||
                   added->textEmbeds.size(1) + 6 * m_config.additionTimeEmbedDim != m_config.additionInputDim)))
        throw std::invalid_argument("added conditioning that does not fit the denoiser");
    // All pictures of the batch share one timestep, so the same value is repeated n times.
    at::Tensor temb = sinusoids(at::full({n}, double(timestep), at::kFloat), ch.front());
    temb = linear(QStringLiteral("time_embedding.linear_2"), at::silu(linear(QStringLiteral("time_embedding.linear_1"), temb)));
    if (added) {
        // Each of the six ids gets its own features, laid side by side per picture: [2, 6] becomes
        // [12, 256] and then [2, 1536]. Behind 1280 pooled features that makes the 2816 that
        // add_embedding.linear_1 expects.
        const at::Tensor sizes = sinusoids(added->timeIds.flatten(), m_config.additionTimeEmbedDim).reshape({n, -1});
        const at::Tensor in = at::cat({added->textEmbeds.to(at::kFloat), sizes}, -1);
        temb = temb + linear(QStringLiteral("add_embedding.linear_2"), at::silu(linear(QStringLiteral("add_embedding.linear_1"), in)));
    }

    at::Tensor h = conv(QStringLiteral("conv_in"), sample);
    // These are handles to the same memory as h, so any step that changed its input in place would
    // also change what the way up reads.
    std::vector<at::Tensor> saved{h};
    for (size_t i = 0; i < blocks; ++i) {
        for (int64_t j = 0; j < m_config.layersPerBlock; ++j) {
            h = resnet(QStringLiteral("down_blocks.%1.resnets.%2").arg(i).arg(j), h, temb);
            if (m_config.downBlockTypes[qsizetype(i)] == crossDown)
                h = transformer(QStringLiteral("down_blocks.%1.attentions.%2").arg(i).arg(j), h, context, m_config.heads[i],
                                m_config.transformerLayers[i]);
            saved.push_back(h);
        }
        if (i + 1 != blocks) {
            // Stride 2 with padding 1 halves the side with a 3x3 kernel: 64 becomes 32.
            h = conv(QStringLiteral("down_blocks.%1.downsamplers.0.conv").arg(i), h, 2, 1);
            saved.push_back(h);
        }
    }
    h = resnet(QStringLiteral("mid_block.resnets.0"), h, temb);
    h = transformer(QStringLiteral("mid_block.attentions.0"), h, context, m_config.heads.back(), m_config.transformerLayers.back());
    h = resnet(QStringLiteral("mid_block.resnets.1"), h, temb);
    for (size_t i = 0; i < blocks; ++i) {
        // One more round than on the way down, because each block also takes back the map saved by
        // a downsampler or, in the last block, by conv_in.
        for (int64_t j = 0; j <= m_config.layersPerBlock; ++j) {
            // Joined along the channels with the running map first. The convolution weights belong
            // to this order; the other one would fit in shape but mix up the channels.
            h = at::cat({h, saved.back()}, 1);
            saved.pop_back();
            h = resnet(QStringLiteral("up_blocks.%1.resnets.%2").arg(i).arg(j), h, temb);
            if (m_config.upBlockTypes[qsizetype(i)] == crossUp)
                h = transformer(QStringLiteral("up_blocks.%1.attentions.%2").arg(i).arg(j), h, context,
                                m_config.heads[blocks - 1 - i], m_config.transformerLayers[blocks - 1 - i]);
        }
        if (i + 1 != blocks) {
            // Doubling brings the map back to the side of the next saved ones, which the
            // divisibility check at the top makes exact. The last block is already at full size
            // and skips this.
            h = at::upsample_nearest2d(h, {h.size(2) * 2, h.size(3) * 2});
            h = conv(QStringLiteral("up_blocks.%1.upsamplers.0.conv").arg(i), h);
        }
    }
    // The norm's result is a new tensor, so the activation may overwrite it.
    h = siluInPlace(groupNorm(QStringLiteral("conv_norm_out"), h, resnetEps));
    return conv(QStringLiteral("conv_out"), h);
}

}  // namespace pellix::diffusion
