/*
 * Lets a view pick a variant of one image tool, fetch its model, set a mask or fill prompt, and
 * run it. Rows, texts and flags are worked out afresh from the services and a few stored choices,
 * so a single changed() signal refreshes them. Masks come in through setMask() from the drawing
 * model, download states from the model manager. canRun() joins these into one gate, which
 * runTool() passes before it starts a coroutine. That either hands the result to m_onComplete and
 * closes the sheet, or stores an error and leaves it open.
 */
#include "Pellix_Mac/imagestudio/imagetoolsheetviewmodel.h"

#include "async/poolwork.h"
#include "async/taskhandle.h"
#include "local/bytecountformat.h"
#include "Pellix_Mac/imagestudio/imagestudioerrors.h"

#include <QVariantMap>

namespace pellix::imagestudio {

using imagetools::ToolModelVariant;
using Kind = imagetools::LocalToolModelDownloadState::Kind;

ImageToolSheetViewModel::ImageToolSheetViewModel(Services services, QImage sourceImage,
                                                 std::function<void(QImage)> onComplete, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_source(std::move(sourceImage)),
      m_onComplete(std::move(onComplete)) {
    // The mask model exists for this tool id alone. Its presence is what hasMaskContent() reports,
    // so it also decides whether canRun() insists on a mask. The empty second option makes the
    // model use its default renderer.
    if (m_services.provider && m_services.provider->id() == QLatin1String("removeObject")) {
        QPointer<ImageToolSheetViewModel> self(this);
        m_maskDrawing = new MaskDrawingModel(
            m_source, [self](std::optional<QImage> mask) { if (self) self->setMask(std::move(mask)); },
            MaskDrawingModel::Options{m_services.detector, {}}, this);
    }
    // The status, progress and run getters read the manager live, so its signal has to be passed
    // on as changed() for the view to read them again.
    if (m_services.models)
        connect(m_services.models.get(), &imagetools::LocalToolModelManager::downloadStatesChanged, this,
                &ImageToolSheetViewModel::changed);
    // Shown: the first variant is chosen (none for a tool without variants).
    if (m_services.provider) {
        const auto variants = m_services.provider->availableVariants();
        if (!variants.isEmpty()) m_selectedVariantId = variants.front().id;
    }
}

QString ImageToolSheetViewModel::title() const { return m_services.provider ? m_services.provider->displayName() : QString(); }

QString ImageToolSheetViewModel::toolId() const { return m_services.provider ? m_services.provider->id() : QString(); }

QVariantList ImageToolSheetViewModel::variantRows() const {
    QVariantList rows;
    if (!m_services.provider) return rows;
    for (const auto &v : m_services.provider->availableVariants())
        rows.append(QVariantMap{{QStringLiteral("id"), v.id}, {QStringLiteral("name"), v.displayName}});
    return rows;
}

bool ImageToolSheetViewModel::showsModelSection() const {
    return m_services.provider && m_services.provider->availableVariants().size() >= 2;
}

// Without a stored choice the picker shows the variant that currentVariant() falls back on, so the
// view and the run agree.
QString ImageToolSheetViewModel::pickerValue() const {
    if (m_selectedVariantId) return *m_selectedVariantId;
    const auto current = currentVariant();
    return current ? current->id : QString();
}

void ImageToolSheetViewModel::setSelectedVariantId(const QString &id) {
    if (m_selectedVariantId == id) return;
    m_selectedVariantId = id;
    Q_EMIT changed();
}

// Looks the stored id up in the provider's present list. An id that is no longer there falls back
// to the first variant; nothing is returned when there is no provider or its list is empty.
std::optional<ToolModelVariant> ImageToolSheetViewModel::currentVariant() const {
    if (!m_services.provider) return std::nullopt;
    const auto variants = m_services.provider->availableVariants();
    if (variants.isEmpty()) return std::nullopt;
    if (m_selectedVariantId)
        for (const auto &v : variants)
            if (v.id == *m_selectedVariantId) return v;
    return variants.front();
}

QString ImageToolSheetViewModel::statusKind() const {
    const auto variant = currentVariant();
    // A prompt fill runs on an image model and not on the tool's variant, so the variant's
    // download row is hidden while a prompt is typed.
    if (!variant || usesPromptFill() || !m_services.models) return {};
    switch (m_services.models->state(variant->id).kind) {
    case Kind::downloading: return QStringLiteral("downloading");
    case Kind::error: return QStringLiteral("error");
    case Kind::downloaded: return QStringLiteral("ready");
    case Kind::notDownloaded: break;
    }
    return QStringLiteral("download");
}

QString ImageToolSheetViewModel::statusText() const {
    const auto variant = currentVariant();
    // A kind that is not empty proves that both the variant and the model manager exist, which is
    // why the branches below use them unchecked. "downloading" matches no branch and gives an
    // empty text.
    const QString kind = statusKind();
    if (kind == QLatin1String("download"))
        return QStringLiteral("Download %1 (%2)").arg(variant->displayName, local::ByteCountFormat::file(variant->sizeBytes));
    if (kind == QLatin1String("error")) return m_services.models->state(variant->id).message;
    if (kind == QLatin1String("ready")) return variant->displayName + QStringLiteral(" ready");
    return {};
}

double ImageToolSheetViewModel::downloadProgress() const {
    const auto variant = currentVariant();
    if (!variant || !m_services.models) return 0;
    const auto state = m_services.models->state(variant->id);
    return state.kind == Kind::downloading ? state.fraction : 0;
}

void ImageToolSheetViewModel::setInpaintPrompt(const QString &prompt) {
    if (prompt == m_inpaintPrompt) return;
    m_inpaintPrompt = prompt;
    Q_EMIT changed();
}

bool ImageToolSheetViewModel::usesPromptFill() const {
    // A prompt of spaces counts as blank, so it still means a plain erase.
    return hasPromptField() && !m_inpaintPrompt.trimmed().isEmpty();
}

QString ImageToolSheetViewModel::promptFooter() const {
    return usesPromptFill()
               ? QStringLiteral("Uses your downloaded on-device image model to fill the masked area to match this description.")
               : QStringLiteral("Leave blank to just erase the masked area. Type a description to fill it with something new instead.");
}

// Checks run from general to specific: no run in progress, then a mask if the tool draws one, then
// the model for the chosen path. A typed prompt skips the variant check entirely.
bool ImageToolSheetViewModel::canRun() const {
    if (m_isRunning) return false;
    if (hasMaskContent() && !m_mask) return false;
    if (usesPromptFill()) {
        const auto models = m_services.downloadedImageModels ? m_services.downloadedImageModels() : QList<imagegen::ImageModelEntry>();
        for (const auto &m : models)
            if (m.recommendedSteps > 1) return true;
        return false;
    }
    const auto variant = currentVariant();
    // A tool without variants has no model to wait for. A missing provider also ends up here, so
    // runTool() tests for the provider itself.
    if (!variant) return true;
    return m_services.models && m_services.models->isDownloaded(*variant);
}

void ImageToolSheetViewModel::setMask(std::optional<QImage> mask) {
    // An empty value, as sent by Clear, makes canRun() false again for a tool with a mask.
    m_mask = std::move(mask);
    Q_EMIT changed();
}

void ImageToolSheetViewModel::download() {
    if (const auto variant = currentVariant(); variant && m_services.models) m_services.models->downloadModel(*variant);
}

void ImageToolSheetViewModel::cancelDownload() {
    if (const auto variant = currentVariant(); variant && m_services.models) m_services.models->cancelDownload(*variant);
}

void ImageToolSheetViewModel::cancel() { Q_EMIT dismissed(); }

void ImageToolSheetViewModel::runTool() {
    if (!canRun() || !m_services.provider) return;
    // Set before the coroutine is spawned, so that a second call is turned away by canRun().
    m_isRunning = true;
    m_errorMessage.reset();
    Q_EMIT changed();
    // The run holds what it needs by value: the sheet may close before it ends.
    const bool prompted = usesPromptFill() && m_mask;
    const auto variant = currentVariant();
    QPointer<ImageToolSheetViewModel> self(this);
    async::spawnOnMain([self, provider = m_services.provider, fill = m_services.promptFill, prompted,
                        prompt = m_inpaintPrompt.trimmed(), image = m_source, mask = m_mask,
                        variantId = variant ? variant->id : QString(),
                        onComplete = m_onComplete](std::stop_token) -> QCoro::Task<void> {
        std::optional<QImage> result;
        QString failure;
        try {
            if (prompted) {
                // prompted was true only with both a fill function and a mask present, so neither
                // needs a check here.
                auto filling = fill(image, *mask, prompt, promptFillStrength);
                result = co_await std::move(filling);
            } else {
                auto running = provider->process(image, variantId, mask);
                result = co_await std::move(running);
            }
        } catch (const std::exception &e) {
            // The exception becomes text here, so a failed run goes on to the error path below.
            failure = errorDescription(e);
        }
        if (result) {
            // Delivered before self is looked at, since the result must arrive even when the sheet
            // is gone. The check comes after the callback, which may itself have closed the sheet.
            if (onComplete) onComplete(*result);
            if (self) {
                Q_EMIT self->dismissed();
                self->m_isRunning = false;
                Q_EMIT self->changed();
            }
            co_return;
        }
        if (!self) co_return;
        // The sheet stays open with the message, and clearing m_isRunning allows another try; the
        // next run resets the message first.
        self->m_errorMessage = failure;
        self->m_isRunning = false;
        Q_EMIT self->changed();
    });
}

}  // namespace pellix::imagestudio
