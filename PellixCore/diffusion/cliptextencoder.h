#pragma once

#include "diffusion/cliptransformer.h"
#include "neural/safetensorsfile.h"

#include <ATen/ATen.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <expected>

namespace pellix::diffusion {

// The CLIP text transformer that conditions the denoiser, built from text_encoder/config.json
// with its weights under the text model's key names, all required with their shapes at load.
class CLIPTextEncoder {
public:
    struct Config {
        int64_t hiddenSize = 768;
        int64_t intermediateSize = 3072;
        int64_t heads = 12;
        int64_t layers = 12;
        int64_t vocabSize = 49408;
        int64_t maxPositions = 77;
        double layerNormEps = 1e-5;
        int64_t projectionDim = 0;  // the pooled projection's width, read only with the projection
        enum class Activation { quickGelu, gelu } activation = Activation::quickGelu;

        static std::expected<Config, QString> fromJSON(const QByteArray &json);
        CLIPLayers layerShape() const;
    };

    // withProjection: the encoder with its pooled projection ("text_projection", [projection,
    // hidden]), as the second encoder of XL models has it.
    static std::expected<CLIPTextEncoder, QString> load(const neural::SafetensorsFile &weights, const Config &config,
                                                        bool withProjection = false);

    // Token ids [N, L] (L at most maxPositions, each below vocabSize) to the last hidden states
    // [N, L, hidden] after the final layer norm.
    at::Tensor encode(const at::Tensor &ids) const;

    // What XL models read: the hidden states before the last layer [N, L, hidden], and the
    // final-normed state at each row's first end token [N, hidden], projected when the encoder
    // has its projection [N, projection].
    struct Penultimate {
        at::Tensor hidden;
        at::Tensor pooled;
    };
    Penultimate encodePenultimate(const at::Tensor &ids, int64_t endToken) const;
    const Config &config() const { return m_config; }

private:
    at::Tensor embed(const at::Tensor &ids) const;

    Config m_config;
    bool m_projection = false;
    QHash<QString, at::Tensor> m_weights;
};

}  // namespace pellix::diffusion
