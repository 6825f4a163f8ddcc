/*
 * Draws pictures with a downloaded diffusion model, queueing requests so that one runs at a time.
 * A request waits for the one before, picks its model, checks memory, takes the loaded pipeline or
 * makes a new one, and then runs it on a single worker thread while the coroutine is suspended.
 * Progress and previews are posted back to the main thread from the step callback. The idle timer
 * is cancelled before a run and armed again after it, and it shares the loaded pipeline with the
 * runs, so both belong on the main thread.
 */
#include "imagegen/localimagegenerationadapter.h"

#include "async/executor.h"
#include "async/poolwork.h"
#include "imagegen/localimagemodelmanager.h"
#include "local/devicecompatibility.h"

#include <QBuffer>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>

namespace pellix::imagegen {

using Error = LocalImageGenError;

namespace {

// Used only for the message text, so its "GB" are binary: 2147483648 bytes read as 2.0.
constexpr double gib = 1024.0 * 1024.0 * 1024.0;

// Sets the event when the frame goes, however the generation ends.
struct RunMark {
    async::AsyncEvent event;
    ~RunMark() { event.set(); }
};

// Gives nothing when the image can't be encoded; the caller turns that into generationFailed.
std::optional<QByteArray> png(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

}  // namespace

LocalImageGenerationAdapter::LocalImageGenerationAdapter(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_worker(std::make_unique<QThreadPool>()) {
    if (!m_deps.sleep) m_deps.sleep = async::realSleep();
    if (!m_deps.randomSeed) m_deps.randomSeed = [] { return QRandomGenerator::system()->generate(); };
    if (!m_deps.postToMain) m_deps.postToMain = [](std::function<void()> fn) { async::postToMain(std::move(fn)); };
    m_worker->setMaxThreadCount(1);
    // A negative expiry keeps the one thread alive between runs.
    m_worker->setExpiryTimeout(-1);
    // No run comes before the first, so the first generate() must find the event already set.
    m_lastRun.set();
}

LocalImageGenerationAdapter::~LocalImageGenerationAdapter() {
    *m_alive = false;
    // The pool is waited for because its work holds a bare pointer to the pipeline, which must
    // outlive it. This can block until a running generation ends.
    m_idleUnload.cancel();
    m_worker->waitForDone();
}

float LocalImageGenerationAdapter::clampedStrength(std::optional<float> strength) {
    // A strength of 1.0 becomes 0.95 and 0 becomes 0.05.
    return std::clamp(strength.value_or(0.65f), 0.05f, 0.95f);
}

QList<LocalImageModel> LocalImageGenerationAdapter::downloadedModels() const {
    QList<LocalImageModel> out;
    // The manager is held by a QPointer and may be gone; the empty list then makes isAvailable()
    // false.
    if (!m_deps.models) return out;
    for (const ImageModelEntry &e : m_deps.models->downloadedModels())
        out.append({e.id, e.name, e.nativeResolution, m_deps.models->isCustom(e)});
    return out;
}

QCoro::Task<QByteArray> LocalImageGenerationAdapter::generate(LocalImageRequest request, ImageGenProgress onProgress,
                                                              std::stop_token stop) {
    auto running = generate(std::move(request), std::move(onProgress), {}, stop);
    co_return co_await std::move(running);
}

// The old pipeline goes before the new one is made, so two are not held in memory together. If a
// later step throws, nothing is loaded and the id is empty. The returned pointer is good until
// unloadPipeline().
DiffusionPipeline *LocalImageGenerationAdapter::loadPipeline(const ImageModelEntry &entry) {
    if (m_loadedPipeline && m_loadedModelId == entry.id) return m_loadedPipeline.get();
    unloadPipeline();
    const auto resources = m_deps.models ? m_deps.models->resourcesDirectory(entry) : std::nullopt;
    if (!resources) throw Error(Error::Case::noModelDownloaded);
    if (!m_deps.pipelines) throw Error(Error::Case::pipelineLoadFailed, QStringLiteral("no pipeline can be made."));
    auto made = m_deps.pipelines->make(*resources, entry.isXL);
    if (!made) throw Error(Error::Case::pipelineLoadFailed, made.error());
    m_loadedPipeline = std::move(*made);
    m_loadedModelId = entry.id;
    return m_loadedPipeline.get();
}

// Must not run while a generation is using the pipeline. Clearing the id along with it keeps the
// reuse test in loadPipeline() true to what is loaded.
void LocalImageGenerationAdapter::unloadPipeline() {
    if (m_loadedPipeline) m_loadedPipeline->unloadResources();
    m_loadedPipeline.reset();
    m_loadedModelId.reset();
}

void LocalImageGenerationAdapter::scheduleIdleUnload() {
    // Cancelling the earlier timer makes each call start the full 90 s again.
    m_idleUnload.cancel();
    const std::shared_ptr<bool> alive = m_alive;
    auto sleep = m_deps.sleep;
    m_idleUnload = async::spawnOnMain([this, alive, sleep](std::stop_token stop) -> QCoro::Task<void> {
        // Started on a later turn: the adapter may have gone, or re-armed, by then.
        if (stop.stop_requested() || !*alive) co_return;
        auto sleeping = sleep(std::chrono::duration_cast<std::chrono::milliseconds>(idleUnload), stop);
        co_await std::move(sleeping);
        // Checked again because a new run or the destructor may have cancelled the timer during
        // the sleep.
        if (stop.stop_requested() || !*alive) co_return;
        unloadPipeline();
    });
}

QCoro::Task<QByteArray> LocalImageGenerationAdapter::generate(LocalImageRequest request, ImageGenProgress onProgress,
                                                              ImageGenPreview onPreview, std::stop_token stop) {
    // One generation at a time: wait for the one before.
    const async::AsyncEvent previous = m_lastRun;
    RunMark mark;
    // Replaced before the first suspension, so a third request waits for the second and not for
    // the first. This needs copies of the event to share one state, since mark sets its own copy.
    m_lastRun = mark.event;
    co_await previous.wait();
    const std::shared_ptr<bool> alive = m_alive;
    if (!*alive) throw ImageGenerationCancelled();

    // Read after the wait, so it reflects models added or removed in the meantime.
    const QList<ImageModelEntry> downloaded = m_deps.models ? m_deps.models->downloadedModels() : QList<ImageModelEntry>{};
    std::optional<ImageModelEntry> chosen;
    if (request.modelId) {
        // A model that is not there is not drawn by another under its name.
        for (const auto &e : downloaded)
            if (e.id == *request.modelId) chosen = e;
    } else if (!downloaded.isEmpty()) {
        chosen = downloaded.front();
    }
    if (!chosen) throw Error(Error::Case::noModelDownloaded);
    const ImageModelEntry entry = *chosen;

    // The kernel ends the process past what it can still give: compare with that, not the RAM.
    if (m_deps.device) {
        const quint64 need = entry.minRAMBytes();
        // Falls back to the physical RAM when the available amount can't be told.
        const quint64 have = m_deps.device->availableMemoryBytes().value_or(m_deps.device->physicalRAMBytes());
        if (have < need)
            throw Error(Error::Case::insufficientMemory,
                        QStringLiteral("%1 needs about %2 GB free RAM, but this device only has %3 GB.")
                            .arg(entry.name, QString::number(double(need) / gib, 'f', 1),
                                 QString::number(double(have) / gib, 'f', 1)));
    }
    // The lookup and memory checks above throw before the idle timer is cancelled, so a pipeline
    // loaded earlier keeps its pending unload.
    DiffusionPipeline *pipeline = loadPipeline(entry);
    // Nothing may unload the pipeline while this run uses it; re-armed when it ends.
    m_idleUnload.cancel();

    DiffusionPipeline::Configuration config;
    config.prompt = request.prompt;
    if (request.negativePrompt && !request.negativePrompt->isEmpty()) config.negativePrompt = *request.negativePrompt;
    config.stepCount = int(request.steps.value_or(entry.recommendedSteps));
    // Only the low 32 bits of a given seed count: 4294967297 draws as 1, and -1 as 4294967295.
    config.seed = request.seed ? quint32(quint64(*request.seed)) : m_deps.randomSeed();
    config.guidanceScale = entry.guidanceScale;
    config.safetyChecking = true;
    std::exception_ptr failure;
    if (request.sourceImage) {
        // Goes by the model's recommended steps, not the requested ones: a model meant for one
        // step is refused even if more are asked for.
        if (entry.recommendedSteps < 2) {
            // Once the timer is cancelled, a throw must arm it again first, or the pipeline would
            // stay loaded until the next request.
            scheduleIdleUnload();
            throw Error(Error::Case::unsupportedForImg2Img, entry.name);
        }
        const int side = entry.nativeResolution;
        QImage square = side >= 1 ? QImage(side, side, QImage::Format_RGBA8888_Premultiplied) : QImage();
        if (square.isNull() || request.sourceImage->isNull()) {
            scheduleIdleUnload();
            throw Error(Error::Case::generationFailed, QStringLiteral("Could not prepare the source image for img2img generation."));
        }
        // A new QImage has undefined pixels, which would show through a source with transparency.
        square.fill(Qt::transparent);
        {
            // The source is stretched over the whole square, so a 1024×768 picture loses its
            // proportions. The block ends the painter before the image is handed on.
            QPainter painter(&square);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(0, 0, side, side), *request.sourceImage);
        }
        config.startingImage = square;
        config.strength = clampedStrength(request.strength);
    }

    const auto post = m_deps.postToMain;
    // Runs on the worker, so it captures copies and not the adapter, and posts each callback. With
    // 20 steps, step 0 reports 0.05 and step 19 reports 1.0; previews come at steps 2, 5, 8, 11,
    // 14, 17 and 19.
    DiffusionPipeline::StepCallback onStep = [=](int step, int stepCount, const auto &currentImages) {
        const int steps = std::max(1, stepCount);
        if (onProgress) {
            const double fraction = std::min(1.0, double(step + 1) / double(steps));
            post([onProgress, fraction] { onProgress(fraction); });
        }
        if (onPreview && ((step + 1) % 3 == 0 || step == stepCount - 1)) {
            const auto images = currentImages();
            if (!images.empty() && images.front()) post([onPreview, image = *images.front()] { onPreview(image); });
        }
        return !stop.stop_requested();
    };
    std::function<std::vector<std::optional<QImage>>()> work = [pipeline, config, onStep, &failure]() {
        try {
            return pipeline->generateImages(config, onStep);
        } catch (...) {
            // Carried over to the coroutine, which reads it only after the work has ended.
            failure = std::current_exception();
            return std::vector<std::optional<QImage>>{};
        }
    };
    auto generating = async::onPool<std::vector<std::optional<QImage>>>(*m_worker, std::move(work));
    const std::vector<std::optional<QImage>> images = co_await std::move(generating);
    // The adapter may have gone during the run; alive is this frame's own copy of the flag, and
    // members may be touched only after this check.
    if (!*alive) throw ImageGenerationCancelled();
    scheduleIdleUnload();
    if (failure) {
        QString why = QStringLiteral("unknown error");
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            why = QString::fromUtf8(e.what());
        } catch (...) {
        }
        throw Error(Error::Case::generationFailed, why);
    }
    // An empty result means cancellation if a stop was requested, and a failure otherwise. A stop
    // too late to empty the result still returns the picture.
    if (images.empty()) {
        if (stop.stop_requested()) throw ImageGenerationCancelled();
        throw Error(Error::Case::generationFailed, QStringLiteral("Pipeline returned no image."));
    }
    if (!images.front()) throw Error(Error::Case::filteredBySafetyChecker);
    const auto encoded = png(*images.front());
    if (!encoded) throw Error(Error::Case::generationFailed, QStringLiteral("Failed to encode generated image as PNG."));
    co_return *encoded;
}

}  // namespace pellix::imagegen
