#pragma once

#include "neural/safetensorsfile.h"

#include <ATen/ATen.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <expected>
#include <vector>

namespace pellix::diffusion {

// The latent-diffusion autoencoder, built from a diffusers folder's vae/config.json with its
// weights under diffusers' key names: the decoder always, the encoder (for image-to-image) when
// asked. Every weight the config implies must be there with its shape, at load.
class VAEModel {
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
    static std::expected<VAEModel, QString> load(const neural::SafetensorsFile &weights, const Config &config,
                                                 bool withEncoder = false);

    // Latents [N, latent, h, w] to pixels [N, out, 8h-ish, ...] in about -1...1.
    at::Tensor decode(const at::Tensor &latents) const;
    // Pixels [N, 3, H, W] in -1...1 (H and W divisible by 2^(blocks-1)) to the latents' mean,
    // scaled as the denoiser reads them. Needs the encoder.
    at::Tensor encode(const at::Tensor &pixels) const;
    bool canEncode() const { return m_hasEncoder; }
    // Pixels per latent along a side.
    int64_t downscaleFactor() const { return int64_t(1) << (m_config.blockOutChannels.size() - 1); }
    // Pixels in -1...1 to 0...1, clamped.
    static at::Tensor toUnitRange(const at::Tensor &pixels);

private:
    at::Tensor w(const QString &key) const { return m_weights.value(key); }
    bool has(const QString &key) const { return m_weights.contains(key); }
    at::Tensor conv(const QString &key, const at::Tensor &x, int64_t padding, int64_t stride = 1) const;
    at::Tensor norm(const QString &key, const at::Tensor &x) const;
    at::Tensor resnet(const QString &key, const at::Tensor &x) const;
    at::Tensor attention(const QString &key, const at::Tensor &x) const;

    at::Tensor midBlock(const QString &prefix, at::Tensor x) const;

    Config m_config;
    QHash<QString, at::Tensor> m_weights;
    bool m_hasEncoder = false;
};

}  // namespace pellix::diffusion
