#include "diffusion/cliptextencoder.h"

#include "diffusion/weighttable.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace pellix::diffusion {

using Json = nlohmann::json;

std::expected<CLIPTextEncoder::Config, QString> CLIPTextEncoder::Config::fromJSON(const QByteArray &json) {
    const Json j = Json::parse(json.toStdString(), nullptr, false);
    if (!j.is_object()) return std::unexpected(QStringLiteral("The text encoder's configuration is not a JSON object."));
    Config c;
    const auto integer = [&](const char *key, int64_t &field) { return readInteger(j, key, field); };
    if (!integer("hidden_size", c.hiddenSize) || !integer("intermediate_size", c.intermediateSize) ||
        !integer("num_attention_heads", c.heads) || !integer("num_hidden_layers", c.layers) ||
        !integer("vocab_size", c.vocabSize) || !integer("max_position_embeddings", c.maxPositions))
        return std::unexpected(QStringLiteral("The text encoder's configuration has a number of the wrong kind."));
    if (const auto it = j.find("layer_norm_eps"); it != j.end() && it->is_number()) c.layerNormEps = it->get<double>();
    if (const auto it = j.find("hidden_act"); it != j.end()) {
        if (*it == "quick_gelu")
            c.activation = Activation::quickGelu;
        else if (*it == "gelu")
            c.activation = Activation::gelu;
        else
            return std::unexpected(QStringLiteral("The text encoder's activation is not supported."));
    }
    const auto in = [](int64_t v, int64_t most) { return v > 0 && v <= most; };
    if (!in(c.hiddenSize, 16384) || !in(c.intermediateSize, 65536) || !in(c.heads, 256) || c.hiddenSize % c.heads != 0 ||
        !in(c.layers, 128) || !in(c.vocabSize, 1 << 20) || !in(c.maxPositions, 4096) || c.layerNormEps <= 0)
        return std::unexpected(QStringLiteral("The text encoder's configuration is out of range."));
    return c;
}

std::expected<CLIPTextEncoder, QString> CLIPTextEncoder::load(const neural::SafetensorsFile &weights, const Config &config) {
    WeightTable table(weights);
    const auto take = [&](const QString &key, std::vector<int64_t> shape) { table.take(key, shape); };
    const auto linear = [&](const QString &key, int64_t in, int64_t out) { table.withBias(key, {out, in}); };
    const auto norm = [&](const QString &key) { table.withBias(key, {config.hiddenSize}); };
    const int64_t d = config.hiddenSize;
    take(QStringLiteral("text_model.embeddings.token_embedding.weight"), {config.vocabSize, d});
    take(QStringLiteral("text_model.embeddings.position_embedding.weight"), {config.maxPositions, d});
    for (int64_t i = 0; i < config.layers; ++i) {
        const QString p = QStringLiteral("text_model.encoder.layers.%1.").arg(i);
        for (const char *n : {"q_proj", "k_proj", "v_proj", "out_proj"}) linear(p + QStringLiteral("self_attn.") + QLatin1String(n), d, d);
        norm(p + QStringLiteral("layer_norm1"));
        norm(p + QStringLiteral("layer_norm2"));
        linear(p + QStringLiteral("mlp.fc1"), d, config.intermediateSize);
        linear(p + QStringLiteral("mlp.fc2"), config.intermediateSize, d);
    }
    norm(QStringLiteral("text_model.final_layer_norm"));
    if (!table.ok()) return std::unexpected(table.failure());
    CLIPTextEncoder e;
    e.m_config = config;
    e.m_weights = table.takeAll();
    return e;
}

at::Tensor CLIPTextEncoder::linear(const QString &key, const at::Tensor &x) const {
    return at::linear(x, w(key + QStringLiteral(".weight")), w(key + QStringLiteral(".bias")));
}

at::Tensor CLIPTextEncoder::norm(const QString &key, const at::Tensor &x) const {
    return at::layer_norm(x, {m_config.hiddenSize}, w(key + QStringLiteral(".weight")), w(key + QStringLiteral(".bias")),
                          m_config.layerNormEps);
}

at::Tensor CLIPTextEncoder::encode(const at::Tensor &ids) const {
    at::NoGradGuard noGrad;
    const int64_t n = ids.size(0), length = ids.size(1), d = m_config.hiddenSize, heads = m_config.heads, hd = d / heads;
    // Out-of-range ids would index past the embedding table.
    if (length > m_config.maxPositions || length < 1 || ids.min().item<int64_t>() < 0 ||
        ids.max().item<int64_t>() >= m_config.vocabSize)
        throw std::invalid_argument("token ids outside the text encoder's vocabulary or length");
    at::Tensor x = at::embedding(w(QStringLiteral("text_model.embeddings.token_embedding.weight")), ids) +
                   w(QStringLiteral("text_model.embeddings.position_embedding.weight")).slice(0, 0, length);
    const at::Tensor mask = at::full({length, length}, -INFINITY, at::kFloat).triu(1);
    const double scale = 1.0 / std::sqrt(double(hd));
    const auto split = [&](const at::Tensor &y) { return y.view({n, length, heads, hd}).transpose(1, 2); };
    for (int64_t i = 0; i < m_config.layers; ++i) {
        const QString p = QStringLiteral("text_model.encoder.layers.%1.").arg(i);
        at::Tensor h = norm(p + QStringLiteral("layer_norm1"), x);
        const at::Tensor q = split(linear(p + QStringLiteral("self_attn.q_proj"), h));
        const at::Tensor k = split(linear(p + QStringLiteral("self_attn.k_proj"), h));
        const at::Tensor v = split(linear(p + QStringLiteral("self_attn.v_proj"), h));
        at::Tensor a = at::matmul(at::softmax(at::matmul(q, k.transpose(-1, -2)) * scale + mask, -1), v);
        a = a.transpose(1, 2).reshape({n, length, d});
        x = x + linear(p + QStringLiteral("self_attn.out_proj"), a);
        h = linear(p + QStringLiteral("mlp.fc1"), norm(p + QStringLiteral("layer_norm2"), x));
        h = m_config.activation == Config::Activation::quickGelu ? h * at::sigmoid(1.702 * h) : at::gelu(h);
        x = x + linear(p + QStringLiteral("mlp.fc2"), h);
    }
    return norm(QStringLiteral("text_model.final_layer_norm"), x);
}

}  // namespace pellix::diffusion
