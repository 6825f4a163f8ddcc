/*
 * Offers the on-device models and the built-in picture as one image provider. The three generate
 * calls form a chain, each adding an empty callback, and end in generatePreviewing(), where the
 * work is done. There the model id decides: the placeholder's id goes to the image service, and
 * other ids go to the runner as a LocalImageRequest. Errors from the runner pass through to the
 * caller.
 */
#include "imagegen/localimagegenprovider.h"

#include "imagegen/imagegenerationservice.h"

namespace pellix::imagegen {

// The id also works as a switch in generatePreviewing(), so a model with the same id would never
// reach the runner.
const ImageGenModelOption LocalImageGenProvider::placeholderOption = {
    QStringLiteral("placeholder"), QStringLiteral("Stylized (built-in)"), QStringLiteral("No download needed")};

LocalImageGenProvider::LocalImageGenProvider(std::shared_ptr<LocalImageGenerating> local, QString id,
                                             QString displayName, QString iconSystemName)
    : m_local(std::move(local)), m_id(std::move(id)), m_displayName(std::move(displayName)),
      m_icon(std::move(iconSystemName)) {}

// A side of 512 gives "512×512 · on-device", and an imported model gives "Imported by you ·
// 512×512 · on-device".
ImageGenModelOption LocalImageGenProvider::option(const LocalImageModel &model) {
    const QString side = QString::number(model.nativeResolution);
    QString subtitle = side + QChar(0x00D7) + side + QStringLiteral(" \u00B7 on-device");
    if (model.isCustom) subtitle.prepend(QStringLiteral("Imported by you \u00B7 "));
    return {model.id, model.name, subtitle};
}

QCoro::Task<QList<ImageGenModelOption>> LocalImageGenProvider::availableModels() {
    QList<ImageGenModelOption> options;
    if (m_local)
        for (const LocalImageModel &model : m_local->downloadedModels()) options.append(option(model));
    // Added last and without conditions, so the list is never empty.
    options.append(placeholderOption);
    co_return options;
}

QCoro::Task<QByteArray> LocalImageGenProvider::generate(QString prompt, QString modelId, ImageGenOptions options,
                                                        std::stop_token stop) {
    auto generating = generateReporting(std::move(prompt), std::move(modelId), std::move(options), {}, stop);
    co_return co_await std::move(generating);
}

QCoro::Task<QByteArray> LocalImageGenProvider::generateReporting(QString prompt, QString modelId,
                                                                 ImageGenOptions options, ImageGenProgress onProgress,
                                                                 std::stop_token stop) {
    auto generating = generatePreviewing(std::move(prompt), std::move(modelId), std::move(options), std::move(onProgress), {}, stop);
    co_return co_await std::move(generating);
}

QCoro::Task<QByteArray> LocalImageGenProvider::generatePreviewing(QString prompt, QString modelId,
                                                                  ImageGenOptions options, ImageGenProgress onProgress,
                                                                  ImageGenPreview onPreview, std::stop_token stop) {
    // Comes before the runner check, so this picture works without a runner. It uses the prompt
    // alone: the options, the callbacks and the stop token play no part.
    if (modelId == placeholderOption.id) {
        auto drawing = ImageGenerationService::placeholderImageOffThread(prompt, 512, 512);
        QByteArray png = co_await std::move(drawing);
        co_return png;
    }
    // The copy in this frame keeps the runner alive while its task is awaited, even if the
    // provider is released.
    auto local = m_local;
    if (!local) throw LocalImageGenError(LocalImageGenError::Case::noModelDownloaded);
    LocalImageRequest request;
    request.prompt = prompt;
    // Set for every request, so the runner's own choice for an absent id is not used from here.
    request.modelId = modelId;
    request.negativePrompt = options.negativePrompt;
    request.steps = options.steps;
    request.seed = options.seed;
    request.sourceImage = options.sourceImage;
    request.strength = options.strength;
    auto generating = local->generate(std::move(request), std::move(onProgress), std::move(onPreview), stop);
    co_return co_await std::move(generating);
}

}  // namespace pellix::imagegen
