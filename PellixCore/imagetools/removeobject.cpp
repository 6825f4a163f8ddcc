/*
 * Removes a painted area from a photo in one of two ways. process() sends photo and mask to an
 * inpainting network through runToolNetwork() and the shared cache. processWithPrompt() does not
 * use that cache: it covers the area, has an image model redraw the picture from the prompt, and
 * lays the result over the photo through the mask. Unusable input is reported as ImageToolError,
 * and a missing image model as PromptInpaintError.
 */
#include "imagetools/removeobject.h"

#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolpixels.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"
#include "imagetools/toolnetwork.h"
#include "imagegen/localimagegenerating.h"
#include "imagegen/localimagemodelmanager.h"

namespace pellix::imagetools {

namespace {

QString unknownVariant(const QString &id) { return QStringLiteral("Unknown remove-object variant: ") + id; }

}  // namespace

RemoveObjectToolProvider::PromptInpaintError::PromptInpaintError(Kind kind)
    : std::runtime_error("No on-device image model for the prompt-guided fill"), m_kind(kind) {}

QString RemoveObjectToolProvider::PromptInpaintError::errorDescription() const {
    return QStringLiteral(
        "Prompt-guided fill needs an on-device image model. Download one in Settings → Local Image Models, then try again.");
}

RemoveObjectToolProvider::RemoveObjectToolProvider(ToolNetworks networks, PromptFillModels promptFill)
    : m_networks(std::move(networks)), m_promptFill(std::move(promptFill)) {}

// Not filtered by what process() can build, so a new catalogue entry for this tool also needs a
// branch there or a row in miganResolution().
QList<ToolModelVariant> RemoveObjectToolProvider::availableVariants() const {
    return ToolModelCatalog::variants(QStringLiteral("removeObject"));
}

// An id without a row, LaMa's among them, gives nullopt. A side must be a power of two and at
// least 8, as the MI-GAN model requires. Two variants share 256 but have different weights, and
// their ids keep them apart in the cache.
std::optional<int> RemoveObjectToolProvider::miganResolution(const QString &variantId) {
    static const QHash<QString, int> table{{QStringLiteral("removeobject-migan-512"), 512},
                                           {QStringLiteral("removeobject-migan-256"), 256},
                                           {QStringLiteral("removeobject-migan-ffhq"), 256}};
    const auto it = table.constFind(variantId);
    if (it == table.constEnd()) return std::nullopt;
    return *it;
}

QCoro::Task<QImage> RemoveObjectToolProvider::process(QImage image, QString variantId, std::optional<QImage> mask) {
    if (!mask) throw ImageToolError::invalidInput(QStringLiteral("Paint over the area to remove first."));
    const auto variant = ToolModelCatalog::variant(variantId);
    // Only rules out ids the whole catalogue lacks. Another tool's id gets past this point and is
    // turned away by the resolution lookup further down.
    if (!variant) throw ImageToolError::invalidInput(unknownVariant(variantId));
    // On the main thread, before anything is opened.
    if (!m_networks.models || !m_networks.models->isDownloaded(*variant)) throw ImageToolError::modelNotDownloaded();
    const QString path = m_networks.models->modelFilePath(*variant);
    // Tested before the resolution lookup, which has no row for this id and would reject it.
    if (variantId == QLatin1String("removeobject-lama")) {
        std::function<std::shared_ptr<ToolNetwork>()> build = [path] { return toolNetworkBuilding().lama(path); };
        auto running = runToolNetwork(m_networks.cache, variantId, std::move(build), image, *mask);
        QImage result = co_await std::move(running);
        co_return result;
    }
    const auto resolution = miganResolution(variantId);
    if (!resolution) throw ImageToolError::invalidInput(unknownVariant(variantId));
    std::function<std::shared_ptr<ToolNetwork>()> build = [path, r = *resolution] { return toolNetworkBuilding().migan(path, r); };
    auto running = runToolNetwork(m_networks.cache, variantId, std::move(build), image, *mask);
    QImage result = co_await std::move(running);
    co_return result;
}

QCoro::Task<QImage> RemoveObjectToolProvider::processWithPrompt(QImage image, QImage mask, QString prompt, float strength) {
    // Done first, so a picture and mask that cannot be combined fail before a model is looked for.
    const auto source = ImageToolPixels::fillMasked(image, mask);
    if (!source) throw ImageToolError::invalidInput(QStringLiteral("Couldn't prepare the masked region for prompt-guided fill."));
    std::optional<QString> modelId;
    // The manager is held by a QPointer, which turns null when the manager is destroyed; modelId
    // then stays empty and the check after the loop throws.
    if (m_promptFill.models)
        for (const imagegen::ImageModelEntry &entry : m_promptFill.models->downloadedModels())
            // A model meant for one step cannot draw image to image.
            if (entry.recommendedSteps > 1) {
                // The first match in the manager's order wins.
                modelId = entry.id;
                break;
            }
    // A missing generator is reported in the same way as a missing model.
    if (!modelId || !m_promptFill.generator) throw PromptInpaintError(PromptInpaintError::Kind::noLocalImageModelDownloaded);
    imagegen::LocalImageRequest request;
    request.prompt = prompt;
    request.modelId = modelId;
    request.sourceImage = *source;
    request.strength = strength;
    // A local copy of the shared pointer keeps the generator alive while the coroutine is
    // suspended, even if the provider goes away meanwhile.
    const auto generator = m_promptFill.generator;
    // A default stop token has no stop source behind it, so the generation cannot be cancelled
    // from here.
    auto generating = generator->generate(std::move(request), {}, std::stop_token{});
    const QByteArray bytes = co_await std::move(generating);
    QImage generated;
    try {
        // Within the tools' pixel limit, read from the header first.
        generated = ImageToolPixels::decode(bytes);
    } catch (const ImageToolError &) {
        // Replaces the decoder's own message with one that names the generated fill, so the user
        // does not take it for a fault in the photo. Other exception types pass through.
        throw ImageToolError::invalidInput(QStringLiteral("Couldn't decode the generated fill."));
    }
    // Composited over the original photo, not the covered copy the model was given, so what the
    // mask leaves out comes from the photo and not from the redrawn picture.
    const auto composed = ImageToolPixels::composite(generated, image, mask);
    if (!composed) throw ImageToolError::invalidInput(QStringLiteral("Couldn't composite the generated fill back into the photo."));
    co_return *composed;
}

}  // namespace pellix::imagetools
