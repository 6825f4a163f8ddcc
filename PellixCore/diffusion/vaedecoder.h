#pragma once

#include "neural/safetensorsfile.h"

#include <ATen/ATen.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <expected>
#include <vector>

namespace pellix::diffusion {

// The decoder half of the latent-diffusion autoencoder, built from a diffusers folder's
// vae/config.json with its weights under diffusers' key names. Every weight the config implies
// must be there with its shape, at load.
class VAEDecoder {
public:
    struct Config {
        int latentChannels = 4;
        int outChannels = 3;
        int layersPerBlock = 2;
        int normGroups = 32;
        std::vector<int64_t> blockOutChannels{128, 256, 512, 512};
        double scalingFactor = 0.18215;

        static std::expected<Config, QString> fromJSON(const QByteArray &json);
    };

    // The error names the missing or misshapen key.
    static std::expected<VAEDecoder, QString> load(const neural::SafetensorsFile &weights, const Config &config);

    // Latents [N, latent, h, w] to pixels [N, out, 8h-ish, ...] in about -1...1.
    at::Tensor decode(const at::Tensor &latents) const;
    // Pixels in -1...1 to 0...1, clamped.
    static at::Tensor toUnitRange(const at::Tensor &pixels);

private:
    at::Tensor w(const QString &key) const { return m_weights.value(key); }
    bool has(const QString &key) const { return m_weights.contains(key); }
    at::Tensor conv(const QString &key, const at::Tensor &x, int64_t padding) const;
    at::Tensor norm(const QString &key, const at::Tensor &x) const;
    at::Tensor resnet(const QString &key, const at::Tensor &x) const;
    at::Tensor attention(const QString &key, const at::Tensor &x) const;

    Config m_config;
    QHash<QString, at::Tensor> m_weights;
};

}  // namespace pellix::diffusion
