/*
 * Decides for each picture of a batch whether it lies too close to one of a set of stored concept
 * vectors. preprocess makes one image into the normalised tensor that embed demands, embed runs a
 * CLIP vision transformer and projects its class token, and flagged compares that vector with the
 * concept tables. load fixes the tensor names and shapes that embed and flagged later look up, so
 * they must agree.
 */
#include "diffusion/safetychecker.h"

#include <QPainter>

#include <cstring>
#include <stdexcept>

namespace pellix::diffusion {

using Json = nlohmann::json;

namespace {
// Prefix of the vision model's own tensors; the projection and the concept tables are stored
// without it.
const QString vision = QStringLiteral("vision_model.vision_model.");
}

std::expected<SafetyChecker::Config, QString> SafetyChecker::Config::fromJSON(const QByteArray &json) {
    const Json j = Json::parse(json.toStdString(), nullptr, false);
    if (!j.is_object()) return std::unexpected(QStringLiteral("The safety checker's configuration is not a JSON object."));
    Config c;
    // projection_dim is read from the top level, while the sizes of the vision layers come from
    // vision_config.
    if (!readInteger(j, "projection_dim", c.projectionDim))
        return std::unexpected(QStringLiteral("The safety checker's configuration has a number of the wrong kind."));
    if (const auto it = j.find("vision_config"); it != j.end()) {
        if (!it->is_object()) return std::unexpected(QStringLiteral("The safety checker's vision_config is not an object."));
        const Json &v = *it;
        if (!readInteger(v, "hidden_size", c.layers.hidden) || !readInteger(v, "intermediate_size", c.layers.intermediate) ||
            !readInteger(v, "num_attention_heads", c.layers.heads) || !readInteger(v, "num_hidden_layers", c.layers.count) ||
            !readInteger(v, "image_size", c.imageSize) || !readInteger(v, "patch_size", c.patchSize))
            return std::unexpected(QStringLiteral("The safety checker's vision_config has a number of the wrong kind."));
        if (const auto eps = v.find("layer_norm_eps"); eps != v.end() && eps->is_number()) c.layers.eps = eps->get<double>();
        if (const auto act = v.find("hidden_act"); act != v.end()) {
            if (*act == "quick_gelu") c.layers.quickGelu = true;
            else if (*act == "gelu") c.layers.quickGelu = false;
            else return std::unexpected(QStringLiteral("The safety checker's activation is not supported."));
        }
    }
    const auto in = [](int64_t x, int64_t most) { return x > 0 && x <= most; };
    // Both divisors are checked to be positive before their remainders are taken. The image must
    // divide into whole patches, since load and embed count on a square grid of them.
    if (!in(c.layers.hidden, 16384) || !in(c.layers.heads, 256) || c.layers.hidden % c.layers.heads ||
        !in(c.layers.intermediate, 65536) || !in(c.layers.count, 128) || !in(c.imageSize, 2048) || !in(c.patchSize, 256) ||
        c.imageSize % c.patchSize || !in(c.projectionDim, 16384))
        return std::unexpected(QStringLiteral("The safety checker's configuration is out of range."));
    return c;
}

std::expected<SafetyChecker, QString> SafetyChecker::load(const neural::SafetensorsFile &weights, const Config &c) {
    WeightTable table(weights);
    const int64_t d = c.layers.hidden, grid = c.imageSize / c.patchSize;
    table.take(vision + QStringLiteral("embeddings.patch_embedding.weight"), {d, 3, c.patchSize, c.patchSize});
    table.take(vision + QStringLiteral("embeddings.class_embedding"), {d});
    // One position per patch and one for the class token: a 224 image with patches of 14 has a
    // grid of 16 and so 257 rows.
    table.take(vision + QStringLiteral("embeddings.position_embedding.weight"), {grid * grid + 1, d});
    // The odd spelling is the tensor's key in CLIP vision weights, and embed uses it as well; a
    // corrected spelling would not be found.
    table.withBias(vision + QStringLiteral("pre_layrnorm"), {d});
    c.layers.take(table, vision + QStringLiteral("encoder.layers."));
    table.withBias(vision + QStringLiteral("post_layernorm"), {d});
    table.take(QStringLiteral("visual_projection.weight"), {c.projectionDim, d});
    // The concept tables: any number of rows, each with its threshold.
    for (const QString &name : {QStringLiteral("concept_embeds"), QStringLiteral("special_care_embeds")}) {
        const neural::TensorView *embeds = weights.tensor(name);
        // The row count comes from the file itself. A table that is absent or not two-dimensional
        // falls back to 1, which leaves it to take to judge the tensor.
        const int64_t rows = embeds && embeds->shape.size() == 2 ? embeds->shape[0] : 1;
        table.take(name, {rows, c.projectionDim});
        table.take(name + QStringLiteral("_weights"), {rows});
    }
    if (!table.ok()) return std::unexpected(table.failure());
    SafetyChecker s;
    s.m_config = c;
    s.m_weights = table.takeAll();
    return s;
}

at::Tensor SafetyChecker::embed(const at::Tensor &pixels) const {
    at::NoGradGuard noGrad;
    const int64_t side = m_config.imageSize;
    if (pixels.dim() != 4 || pixels.size(1) != 3 || pixels.size(2) != side || pixels.size(3) != side)
        throw std::invalid_argument("pixels of the wrong shape for the safety checker");
    const auto w = [&](const QString &key) { return m_weights.value(key); };
    // The stride equals the patch size, so patches don't overlap and each becomes one vector. For
    // 224 and 14 the shape goes from [N, d, 16, 16] through [N, d, 256] to [N, 256, d].
    at::Tensor x = at::conv2d(pixels, w(vision + QStringLiteral("embeddings.patch_embedding.weight")), {}, m_config.patchSize)
                       .flatten(2)
                       .transpose(1, 2);
    const at::Tensor cls = w(vision + QStringLiteral("embeddings.class_embedding")).expand({x.size(0), 1, -1});
    // The class token must come first: position row 0 belongs to it, and it is read back below
    // with select(1, 0).
    x = at::cat({cls, x}, 1) + w(vision + QStringLiteral("embeddings.position_embedding.weight"));
    x = m_config.layers.norm(m_weights, vision + QStringLiteral("pre_layrnorm"), x);
    // No mask, so every patch and the class token attend to one another.
    x = m_config.layers.run(m_weights, vision + QStringLiteral("encoder.layers."), x, std::nullopt);
    const at::Tensor pooled = m_config.layers.norm(m_weights, vision + QStringLiteral("post_layernorm"), x.select(1, 0));
    return at::linear(pooled, w(QStringLiteral("visual_projection.weight")));
}

std::vector<bool> SafetyChecker::flagged(const at::Tensor &pixels) const {
    const at::Tensor embeds = embed(pixels);
    // Vectors are scaled to length 1 so that their product is the cosine; the clamp avoids a
    // division by zero for an all-zero vector.
    const auto unit = [](const at::Tensor &t) { return t / t.norm(2, {-1}, true).clamp_min(1e-12); };
    const auto cosine = [&](const QString &name) { return at::matmul(unit(embeds), unit(m_weights.value(name)).t()); };
    // Rounds to three decimals before the comparison with 0, so a margin of 0.0004 counts as none
    // while 0.0006 becomes 0.001 and passes.
    const auto rounded = [](const at::Tensor &t) { return at::round(t * 1000) / 1000; };
    // The "_weights" tensors act as thresholds, one per concept, subtracted from a [N, rows] table
    // of similarities.
    const at::Tensor special = rounded(cosine(QStringLiteral("special_care_embeds")) - m_weights.value(QStringLiteral("special_care_embeds_weights")));
    // A picture near a special-care concept is judged more strictly.
    const at::Tensor adjustment = (special > 0).any(1, true).to(at::kFloat) * 0.01;
    const at::Tensor concepts = rounded(cosine(QStringLiteral("concept_embeds")) - m_weights.value(QStringLiteral("concept_embeds_weights")) + adjustment);
    const at::Tensor verdict = (concepts > 0).any(1).contiguous();
    std::vector<bool> out;
    for (int64_t i = 0; i < verdict.size(0); ++i) out.push_back(verdict[i].item<bool>());
    return out;
}

at::Tensor SafetyChecker::preprocess(const QImage &image) const {
    const int side = int(m_config.imageSize);
    // Scales until the shorter side fits and the longer one overhangs, then cuts out the middle.
    // For a side of 224, an 800 by 400 image becomes 448 by 224 and is cut from x = 112.
    const QImage scaled = image.convertToFormat(QImage::Format_RGB888)
                              .scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Converted again because smooth scaling may return another format, and the copy below needs
    // exactly three bytes per pixel.
    const QImage cut = scaled.copy((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side)
                           .convertToFormat(QImage::Format_RGB888);
    at::Tensor bytes = at::empty({side, side, 3}, at::kByte);
    // Copied row by row because QImage pads its scan lines to four bytes: a side of 225 has 675
    // bytes of pixels in a line of 676.
    for (int y = 0; y < side; ++y) std::memcpy(bytes[y].data_ptr<uint8_t>(), cut.constScanLine(y), size_t(side) * 3);
    const at::Tensor mean = at::tensor({0.48145466, 0.4578275, 0.40821073}, at::kFloat).view({3, 1, 1});
    const at::Tensor deviation = at::tensor({0.26862954, 0.26130258, 0.27577711}, at::kFloat).view({3, 1, 1});
    // Channels move to the front and a batch dimension is added, giving the [1, 3, side, side]
    // that embed checks for. Red 255 becomes (1 - 0.4815) / 0.2686, about 1.93, and red 0 about
    // -1.79.
    return ((bytes.permute({2, 0, 1}).to(at::kFloat) / 255.0 - mean) / deviation).unsqueeze(0);
}

}  // namespace pellix::diffusion
