/*
 * Turns token ids into text hidden states, with the transformer layers themselves delegated to
 * CLIPLayers. A Config is read from JSON and range-checked, load then collects the tensors it
 * implies into one hash, and both encode methods look tensors up in that hash by the same key
 * names. Each encode call embeds the ids, builds a causal mask of the same length and runs the
 * layers. Key strings and shapes in load must therefore stay in step with those used by embed, the
 * encode methods and CLIPLayers::run.
 */
#include "diffusion/cliptextencoder.h"

#include "diffusion/weighttable.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace pellix::diffusion {

using Json = nlohmann::json;

std::expected<CLIPTextEncoder::Config, QString> CLIPTextEncoder::Config::fromJSON(const QByteArray &json) {
    // The final false makes a syntax error yield a discarded value instead of an exception; that
    // value is not an object, so the next line reports it.
    const Json j = Json::parse(json.toStdString(), nullptr, false);
    if (!j.is_object()) return std::unexpected(QStringLiteral("The text encoder's configuration is not a JSON object."));
    Config c;
    const auto integer = [&](const char *key, int64_t &field) { return readInteger(j, key, field); };
    if (!integer("hidden_size", c.hiddenSize) || !integer("intermediate_size", c.intermediateSize) ||
        !integer("num_attention_heads", c.heads) || !integer("num_hidden_layers", c.layers) ||
        !integer("vocab_size", c.vocabSize) || !integer("max_position_embeddings", c.maxPositions))
        return std::unexpected(QStringLiteral("The text encoder's configuration has a number of the wrong kind."));
    if (const auto it = j.find("layer_norm_eps"); it != j.end() && it->is_number()) c.layerNormEps = it->get<double>();
    // Zero is accepted and means no projection; load refuses it only when the projection is asked
    // for.
    if (!readInteger(j, "projection_dim", c.projectionDim) || c.projectionDim < 0 || c.projectionDim > 16384)
        return std::unexpected(QStringLiteral("The text encoder's projection_dim is out of range."));
    if (const auto it = j.find("hidden_act"); it != j.end()) {
        if (*it == "quick_gelu")
            c.activation = Activation::quickGelu;
        else if (*it == "gelu")
            c.activation = Activation::gelu;
        else
            return std::unexpected(QStringLiteral("The text encoder's activation is not supported."));
    }
    const auto in = [](int64_t v, int64_t most) { return v > 0 && v <= most; };
    // heads is checked to be positive before it is used as a divisor. The remainder must be 0
    // because attention splits hiddenSize evenly, as 768 over 12 heads gives 64 each.
    if (!in(c.hiddenSize, 16384) || !in(c.intermediateSize, 65536) || !in(c.heads, 256) || c.hiddenSize % c.heads != 0 ||
        !in(c.layers, 128) || !in(c.vocabSize, 1 << 20) || !in(c.maxPositions, 4096) || c.layerNormEps <= 0)
        return std::unexpected(QStringLiteral("The text encoder's configuration is out of range."));
    return c;
}

std::expected<CLIPTextEncoder, QString> CLIPTextEncoder::load(const neural::SafetensorsFile &weights, const Config &config,
                                                              bool withProjection) {
    if (withProjection && config.projectionDim <= 0)
        return std::unexpected(QStringLiteral("The text encoder's configuration names no projection_dim."));
    WeightTable table(weights);
    const int64_t d = config.hiddenSize;
    table.take(QStringLiteral("text_model.embeddings.token_embedding.weight"), {config.vocabSize, d});
    table.take(QStringLiteral("text_model.embeddings.position_embedding.weight"), {config.maxPositions, d});
    config.layerShape().take(table, QStringLiteral("text_model.encoder.layers."));
    table.withBias(QStringLiteral("text_model.final_layer_norm"), {d});
    if (withProjection) table.take(QStringLiteral("text_projection.weight"), {config.projectionDim, d});
    // The takes above are not checked one by one; the table is asked once, before its tensors are
    // moved into the encoder.
    if (!table.ok()) return std::unexpected(table.failure());
    CLIPTextEncoder e;
    e.m_config = config;
    e.m_projection = withProjection;
    e.m_weights = table.takeAll();
    return e;
}

// The values are matched to the fields of CLIPLayers by position. Four neighbours are int64_t, so
// a reordering there would still compile and swap sizes silently.
CLIPLayers CLIPTextEncoder::Config::layerShape() const {
    return {hiddenSize, intermediateSize, heads, layers, layerNormEps, activation == Activation::quickGelu};
}

at::Tensor CLIPTextEncoder::embed(const at::Tensor &ids) const {
    const int64_t length = ids.size(1);
    // Out-of-range ids would index past the embedding table.
    if (length > m_config.maxPositions || length < 1 || ids.min().item<int64_t>() < 0 ||
        ids.max().item<int64_t>() >= m_config.vocabSize)
        throw std::invalid_argument("token ids outside the text encoder's vocabulary or length");
    // The position rows [length, hidden] broadcast over the batch, so every row of ids starts at
    // position 0.
    return at::embedding(m_weights.value(QStringLiteral("text_model.embeddings.token_embedding.weight")), ids) +
           m_weights.value(QStringLiteral("text_model.embeddings.position_embedding.weight")).slice(0, 0, length);
}

namespace {
const QString layersPrefix = QStringLiteral("text_model.encoder.layers.");
// Entries above the diagonal are -infinity and the rest 0, so softmax gives later tokens no
// weight. For length 3 the first row is 0, -inf, -inf and the last is all 0.
at::Tensor causalMask(int64_t length) { return at::full({length, length}, -INFINITY, at::kFloat).triu(1); }
}  // namespace

at::Tensor CLIPTextEncoder::encode(const at::Tensor &ids) const {
    at::NoGradGuard noGrad;
    const CLIPLayers layers = m_config.layerShape();
    const at::Tensor x = layers.run(m_weights, layersPrefix, embed(ids), causalMask(ids.size(1)));
    return layers.norm(m_weights, QStringLiteral("text_model.final_layer_norm"), x);
}

// Runs the stack in two parts so that the state before the last layer can be kept without
// computing anything twice. With a single layer, last is 0, the first run does nothing and hidden
// is the plain embedding.
CLIPTextEncoder::Penultimate CLIPTextEncoder::encodePenultimate(const at::Tensor &ids, int64_t endToken) const {
    at::NoGradGuard noGrad;
    const CLIPLayers layers = m_config.layerShape();
    const at::Tensor mask = causalMask(ids.size(1));
    const int64_t last = m_config.layers - 1;
    at::Tensor hidden = layers.run(m_weights, layersPrefix, embed(ids), mask, 0, last);
    const at::Tensor final = layers.norm(m_weights, QStringLiteral("text_model.final_layer_norm"),
                                         layers.run(m_weights, layersPrefix, hidden, mask, last));
    // The first end token of each row; a row without one pools its last position.
    const at::Tensor isEnd = ids.eq(endToken);
    // argmax gives the first of equal maxima, which matters when the padding is the end token too.
    // With end token 9, the row 4 7 9 9 becomes 0 0 1 1 and gives 2. A row without a 9 would give
    // 0 from argmax, so where puts in 3, its last position.
    const at::Tensor ends = at::where(isEnd.any(1), isEnd.to(at::kInt).argmax(1), at::full({ids.size(0)}, ids.size(1) - 1, at::kLong));
    // The two index lists are paired, so row i contributes only its position ends[i] and the
    // result is [N, hidden].
    at::Tensor pooled = final.index({at::arange(ids.size(0), at::kLong), ends});
    if (m_projection) pooled = at::linear(pooled, m_weights.value(QStringLiteral("text_projection.weight")));
    return {std::move(hidden), std::move(pooled)};
}

}  // namespace pellix::diffusion
