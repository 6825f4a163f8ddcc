#pragma once

#include "imagegen/diffusionpipeline.h"
#include "imagegen/imagemodelentry.h"
#include "imagegen/localimagegenerating.h"

#include "async/asyncevent.h"
#include "async/sleep.h"
#include "async/taskhandle.h"

#include <QPointer>
#include <QThreadPool>

#include <memory>
#include <stdexcept>

namespace pellix::local {
class DeviceProbe;
}

namespace pellix::imagegen {

class LocalImageModelManager;

// The calling task was cancelled while the pipeline ran.
class ImageGenerationCancelled : public std::runtime_error {
public:
    ImageGenerationCancelled() : std::runtime_error("Image generation was cancelled.") {}
};

// Runs the downloaded diffusion models: at most one pipeline loaded, kept for the next request
// with the same model and unloaded after 90 s without use. Confined to the main thread; one
// generation at a time, each on the generation thread.
class LocalImageGenerationAdapter final : public LocalImageGenerating {
public:
    static constexpr std::chrono::seconds idleUnload{90};

    struct Dependencies {
        QPointer<LocalImageModelManager> models;
        std::shared_ptr<DiffusionPipelineFactory> pipelines;
        // What the process may still take (MemAvailable within the cgroup's limit).
        std::shared_ptr<const local::DeviceProbe> device;
        async::SleepFunction sleep;  // none: a real sleep
        std::function<quint32()> randomSeed;  // none: the system's generator
        std::function<void(std::function<void()>)> postToMain;  // none: the main loop
    };
    explicit LocalImageGenerationAdapter(Dependencies dependencies);
    ~LocalImageGenerationAdapter() override;

    QList<LocalImageModel> downloadedModels() const override;
    QCoro::Task<QByteArray> generate(LocalImageRequest request, ImageGenProgress onProgress, std::stop_token stop) override;
    // The same, with previews of the intermediate picture every third step and at the last.
    QCoro::Task<QByteArray> generate(LocalImageRequest request, ImageGenProgress onProgress, ImageGenPreview onPreview,
                                     std::stop_token stop) override;

    std::optional<QString> loadedModelId() const { return m_loadedModelId; }
    void unloadPipeline();

    // 0.65 when absent, within 0.05...0.95.
    static float clampedStrength(std::optional<float> strength);

private:
    DiffusionPipeline *loadPipeline(const ImageModelEntry &entry);
    void scheduleIdleUnload();

    Dependencies m_deps;
    std::unique_ptr<DiffusionPipeline> m_loadedPipeline;
    std::optional<QString> m_loadedModelId;
    async::TaskHandle m_idleUnload;
    async::AsyncEvent m_lastRun;  // set when the latest generation ended
    std::unique_ptr<QThreadPool> m_worker;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace pellix::imagegen
