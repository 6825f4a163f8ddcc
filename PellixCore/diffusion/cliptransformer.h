#pragma once

#include "diffusion/weighttable.h"

#include <ATen/ATen.h>

#include <QHash>
#include <QString>

#include <optional>

namespace pellix::diffusion {

// The transformer layers that CLIP's text and vision models share, under "<prefix><i>.".
struct CLIPLayers {
    int64_t hidden = 768;
    int64_t intermediate = 3072;
    int64_t heads = 12;
    int64_t count = 12;
    double eps = 1e-5;
    bool quickGelu = true;

    void take(WeightTable &table, const QString &prefix) const;
    // Layers begin...end-1 (all of them by default); mask: added to the attention scores (the
    // text model's causal mask), or none.
    at::Tensor run(const QHash<QString, at::Tensor> &weights, const QString &prefix, at::Tensor x,
                   const std::optional<at::Tensor> &mask, int64_t begin = 0, int64_t end = -1) const;
    at::Tensor norm(const QHash<QString, at::Tensor> &weights, const QString &key, const at::Tensor &x) const;
};

}  // namespace pellix::diffusion
