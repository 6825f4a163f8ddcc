#pragma once

#include "diffusion/cliptransformer.h"
#include "neural/safetensorsfile.h"

#include <ATen/ATen.h>

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

#include <expected>

namespace pellix::diffusion {

// The safety checker a Stable Diffusion folder carries (safety_checker/): a CLIP vision
// transformer whose projected picture embedding is compared by cosine with the concept
// embeddings and their thresholds; a picture too close to one is flagged.
class SafetyChecker {
public:
    struct Config {
        CLIPLayers layers{1024, 4096, 16, 24, 1e-5, true};
        int64_t imageSize = 224;
        int64_t patchSize = 14;
        int64_t projectionDim = 768;

        static std::expected<Config, QString> fromJSON(const QByteArray &json);
    };

    static std::expected<SafetyChecker, QString> load(const neural::SafetensorsFile &weights, const Config &config);

    // Normalised pixels [N, 3, S, S] to their projected embeddings [N, projection].
    at::Tensor embed(const at::Tensor &pixels) const;
    // One verdict per picture.
    std::vector<bool> flagged(const at::Tensor &pixels) const;
    // A picture as the checker reads it: its shorter side scaled to S, the centre cut out, the
    // channels normalised with CLIP's means and deviations.
    at::Tensor preprocess(const QImage &image) const;

private:
    Config m_config;
    QHash<QString, at::Tensor> m_weights;
};

}  // namespace pellix::diffusion
