/*
 * Runs a stack of pre-norm transformer layers over tensors looked up by name. take asks the table
 * for each layer's weights and run reads them back under the same names, so the two must change
 * together. What run returns has not been through a closing norm; callers apply one with norm.
 */
#include "diffusion/cliptransformer.h"

#include <algorithm>
#include <cmath>

namespace pellix::diffusion {

void CLIPLayers::take(WeightTable &table, const QString &prefix) const {
    for (int64_t i = 0; i < count; ++i) {
        const QString p = prefix + QString::number(i) + QLatin1Char('.');
        // Shapes are [out, in], as at::linear expects; one matrix serves all heads, and run splits
        // its output.
        for (const char *n : {"q_proj", "k_proj", "v_proj", "out_proj"})
            table.withBias(p + QStringLiteral("self_attn.") + QLatin1String(n), {hidden, hidden});
        table.withBias(p + QStringLiteral("layer_norm1"), {hidden});
        table.withBias(p + QStringLiteral("layer_norm2"), {hidden});
        table.withBias(p + QStringLiteral("mlp.fc1"), {intermediate, hidden});
        table.withBias(p + QStringLiteral("mlp.fc2"), {hidden, intermediate});
    }
}

at::Tensor CLIPLayers::norm(const QHash<QString, at::Tensor> &w, const QString &key, const at::Tensor &x) const {
    return at::layer_norm(x, {hidden}, w.value(key + QStringLiteral(".weight")), w.value(key + QStringLiteral(".bias")), eps);
}

at::Tensor CLIPLayers::run(const QHash<QString, at::Tensor> &w, const QString &prefix, at::Tensor x,
                           const std::optional<at::Tensor> &mask, int64_t begin, int64_t end) const {
    const int64_t n = x.size(0), length = x.size(1), hd = hidden / heads;
    // With 768 hidden and 12 heads, hd is 64 and the scale 0.125.
    const double scale = 1.0 / std::sqrt(double(hd));
    const auto linear = [&](const QString &key, const at::Tensor &in) {
        return at::linear(in, w.value(key + QStringLiteral(".weight")), w.value(key + QStringLiteral(".bias")));
    };
    // Goes from [n, length, hidden] to [n, heads, length, hd], so that matmul treats each head
    // separately.
    const auto split = [&](const at::Tensor &y) { return y.view({n, length, heads, hd}).transpose(1, 2); };
    // A negative end means all layers and a larger one is capped at count, while 0 runs none and
    // returns x as given.
    for (int64_t i = begin; i < (end < 0 ? count : std::min(end, count)); ++i) {
        const QString p = prefix + QString::number(i) + QLatin1Char('.');
        at::Tensor h = norm(w, p + QStringLiteral("layer_norm1"), x);
        const at::Tensor q = split(linear(p + QStringLiteral("self_attn.q_proj"), h));
        const at::Tensor k = split(linear(p + QStringLiteral("self_attn.k_proj"), h));
        const at::Tensor v = split(linear(p + QStringLiteral("self_attn.v_proj"), h));
        at::Tensor scores = at::matmul(q, k.transpose(-1, -2)) * scale;
        if (mask) scores = scores + *mask;
        // The transposed result is no longer contiguous, which is why this is reshape and not
        // view.
        const at::Tensor a = at::matmul(at::softmax(scores, -1), v).transpose(1, 2).reshape({n, length, hidden});
        // Makes a new tensor. An in-place addition would change the caller's input, which
        // encodePenultimate still returns as its hidden state.
        x = x + linear(p + QStringLiteral("self_attn.out_proj"), a);
        h = linear(p + QStringLiteral("mlp.fc1"), norm(w, p + QStringLiteral("layer_norm2"), x));
        h = quickGelu ? h * at::sigmoid(1.702 * h) : at::gelu(h);
        x = x + linear(p + QStringLiteral("mlp.fc2"), h);
    }
    return x;
}

}  // namespace pellix::diffusion
