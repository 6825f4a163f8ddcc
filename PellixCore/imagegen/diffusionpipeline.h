#pragma once

#include <QImage>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::imagegen {

// A latent-diffusion pipeline made from one model folder, its weights loaded.
class DiffusionPipeline {
public:
    struct Configuration {
        QString prompt;
        QString negativePrompt;  // empty: none
        int imageCount = 1;
        int stepCount = 20;
        quint32 seed = 0;
        float guidanceScale = 7.5f;
        bool safetyChecking = true;
        std::optional<QImage> startingImage;  // image-to-image
        float strength = 0.65f;
    };
    // After each denoising step (counted from 0); currentImages decodes the intermediate
    // samples. Answering false stops the run, which then gives no images.
    using StepCallback = std::function<bool(int step, int stepCount,
                                            const std::function<std::vector<std::optional<QImage>>()> &currentImages)>;

    virtual ~DiffusionPipeline() = default;
    virtual void unloadResources() = 0;
    // Blocking; runs on the generation thread. An absent image was filtered by the safety
    // checker. Throws std::exception with a sentence on failure.
    virtual std::vector<std::optional<QImage>> generateImages(const Configuration &configuration,
                                                              const StepCallback &onStep) = 0;
};

// Makes and loads a pipeline from a model's resources folder; the error is a sentence naming
// what failed (for weights: the key).
class DiffusionPipelineFactory {
public:
    virtual ~DiffusionPipelineFactory() = default;
    virtual std::expected<std::unique_ptr<DiffusionPipeline>, QString> make(const QString &resourcesFolder, bool isXL) = 0;
};

}  // namespace pellix::imagegen
