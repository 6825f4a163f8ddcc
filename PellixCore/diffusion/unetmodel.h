#pragma once

#include "neural/safetensorsfile.h"

#include <ATen/ATen.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <vector>

namespace pellix::diffusion {

// The conditional denoiser of latent diffusion: a UNet whose cross-attention transformer blocks
// read the text encoder's hidden states, built from unet/config.json with diffusers' key names.
// Every weight the config implies is required with its shape at load.
class UNetModel {
public:
    struct Config {
        int64_t inChannels = 4;
        int64_t outChannels = 4;
        int64_t layersPerBlock = 2;
        int64_t normGroups = 32;
        int64_t crossAttentionDim = 768;
        std::vector<int64_t> blockOutChannels{320, 640, 1280, 1280};
        std::vector<int64_t> heads{8, 8, 8, 8};  // per block
        QStringList downBlockTypes{"CrossAttnDownBlock2D", "CrossAttnDownBlock2D", "CrossAttnDownBlock2D", "DownBlock2D"};
        QStringList upBlockTypes{"UpBlock2D", "CrossAttnUpBlock2D", "CrossAttnUpBlock2D", "CrossAttnUpBlock2D"};
        bool linearProjection = false;
        std::vector<int64_t> transformerLayers{1, 1, 1, 1};  // per block; the mid block takes the last
        // XL models' added conditioning ("text_time"): the pooled prompt beside the size ids'
        // sinusoidal features of this width, through add_embedding. 0 when the model has none.
        int64_t additionTimeEmbedDim = 0;
        int64_t additionInputDim = 0;  // the pooled prompt's width plus six features
        int64_t sampleSize = 64;  // the latents' side the model was trained at

        static std::expected<Config, QString> fromJSON(const QByteArray &json);
    };

    static std::expected<UNetModel, QString> load(const neural::SafetensorsFile &weights, const Config &config);

    // What a model with added conditioning also reads: the pooled prompt [N, P] and the six size
    // ids [N, 6] (original height and width, crop top and left, target height and width).
    struct Added {
        at::Tensor textEmbeds;
        at::Tensor timeIds;
    };

    // The predicted noise for latents [N, in, h, w] (h and w divisible by 2^(blocks-1)) at one
    // timestep, conditioned on hidden states [N, L, crossAttentionDim] (and `added` exactly when
    // the model has added conditioning).
    at::Tensor predict(const at::Tensor &sample, int64_t timestep, const at::Tensor &context,
                       const std::optional<Added> &added = std::nullopt) const;
    bool hasAddedConditioning() const { return m_config.additionTimeEmbedDim > 0; }
    const Config &config() const { return m_config; }

private:
    at::Tensor w(const QString &key) const { return m_weights.value(key); }
    bool has(const QString &key) const { return m_weights.contains(key); }
    at::Tensor conv(const QString &key, const at::Tensor &x, int64_t stride = 1, int64_t padding = 1) const;
    at::Tensor groupNorm(const QString &key, const at::Tensor &x, double eps) const;
    at::Tensor layerNorm(const QString &key, const at::Tensor &x) const;
    at::Tensor linear(const QString &key, const at::Tensor &x) const;
    at::Tensor resnet(const QString &key, const at::Tensor &x, const at::Tensor &temb) const;
    at::Tensor attention(const QString &key, const at::Tensor &x, const at::Tensor &context, int64_t heads) const;
    at::Tensor transformer(const QString &key, const at::Tensor &x, const at::Tensor &context, int64_t heads,
                           int64_t depth) const;

    Config m_config;
    QHash<QString, at::Tensor> m_weights;
};

}  // namespace pellix::diffusion
