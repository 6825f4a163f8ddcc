/*
 * Holds the state of an image generation form and turns it into a picture file and a history
 * record. Choosing a provider or model goes through selectionChanged, which remembers the choice
 * and drops a source image it can't take. refreshAvailableModels fills the list that generate
 * looks the chosen model up in, so it has to finish before a run can start. The coroutines keep a
 * QPointer to this object and test it after every co_await, because the object may be destroyed
 * while they wait.
 */
#include "studio/imagestudioviewmodel.h"

#include "async/exceptions.h"
#include "imagegen/generatedimagestore.h"
#include "imagegen/imagedownsampler.h"
#include "platform/defaults.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontext.h"
#include "store/storeerrors.h"
#include "text/textutil.h"
#include "viewsupport/setifchanged.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace pellix::studio {

namespace {

const QString localId = QStringLiteral("local");
const QString playgroundId = QStringLiteral("apple_playground");
const QString placeholderId = QStringLiteral("placeholder");

// The on-device ids need no cloud consent.
QString consentId(const QString &providerId) {
    return providerId == localId || providerId == playgroundId ? localId : providerId;
}

QString describe(const std::exception_ptr &error) {
    if (const auto what = async::exceptionMessage(error)) return QString::fromStdString(*what);
    return QStringLiteral("Unknown error");
}

}  // namespace

QString ImageStudioViewModel::rawValue(QualityPreset preset) {
    switch (preset) {
    case QualityPreset::fast: return QStringLiteral("Fast");
    case QualityPreset::balanced: return QStringLiteral("Balanced");
    case QualityPreset::quality: return QStringLiteral("Quality");
    }
    // Reached only by a value outside the three presets, which gets a null string.
    return {};
}

// Searches through rawValue, so the names are written in one place. The match is exact: "Fast" is
// found, "fast" is not.
std::optional<ImageStudioViewModel::QualityPreset> ImageStudioViewModel::presetFromRaw(const QString &raw) {
    for (auto p : {QualityPreset::fast, QualityPreset::balanced, QualityPreset::quality})
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

ImageStudioViewModel::ImageStudioViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)) {
    // The providers must be loaded first: the default id and the playground check below both look
    // in this list.
    if (m_deps.builtIn) m_providers = m_deps.builtIn();
    const QVariant stored = m_deps.defaults ? m_deps.defaults->value(providerKey) : QVariant();
    // A stored string that is empty but not null still counts as a remembered choice; only a
    // missing or null one gives way to the first provider.
    if (stored.isValid() && !stored.toString().isNull()) m_providerId = stored.toString();
    else m_providerId = m_providers.empty() ? localId : m_providers.front()->id();
    // A remembered image creator that this system does not offer falls back to the on-device one.
    if (m_providerId == playgroundId && !selectedProvider()) m_providerId = localId;
    const QVariant model = m_deps.defaults ? m_deps.defaults->value(modelKey) : QVariant();
    // Going through the setter also writes the provider id back to the defaults, so m_providerId
    // has to be settled by now.
    setSelectedModelId(model.isValid() ? std::optional(model.toString()) : std::nullopt);
}

template <class T, class U>
void ImageStudioViewModel::assign(T &field, U &&value) {
    if (viewsupport::setIfChanged(field, std::forward<U>(value))) Q_EMIT changed();
}

// Looked up by id on each call, so it follows a replaced provider list. It is null when the chosen
// id is not offered, and callers must check for that. With two equal ids the first one wins.
std::shared_ptr<imagegen::ImageGenProvider> ImageStudioViewModel::selectedProvider() const {
    for (const auto &p : m_providers)
        if (p->id() == m_providerId) return p;
    return nullptr;
}

// The model and the model list still belong to the former provider after this;
// refreshAvailableModels brings them into line.
void ImageStudioViewModel::setSelectedProviderId(const QString &id) {
    assign(m_providerId, id);
    selectionChanged();
}

void ImageStudioViewModel::setSelectedModelId(const std::optional<QString> &id) {
    assign(m_modelId, id);
    selectionChanged();
}

// Every assignment, equal or not, writes both keys and re-checks the source image.
void ImageStudioViewModel::selectionChanged() {
    if (m_deps.defaults) {
        m_deps.defaults->setValue(providerKey, m_providerId);
        // No model is stored as a missing key, which the constructor reads back as no choice.
        if (m_modelId) m_deps.defaults->setValue(modelKey, *m_modelId);
        else m_deps.defaults->remove(modelKey);
    }
    // Depends on both the provider and the model, so it runs after the new value is in place.
    if (m_sourceImage && !supportsSourceImage()) setSourceImage(std::nullopt);
}

void ImageStudioViewModel::setPrompt(const QString &v) { assign(m_prompt, v); }
void ImageStudioViewModel::setNegativePrompt(const QString &v) { assign(m_negativePrompt, v); }
void ImageStudioViewModel::setSteps(int v) { assign(m_steps, v); }
void ImageStudioViewModel::setSeed(const QString &v) { assign(m_seed, v); }
void ImageStudioViewModel::setStrength(double v) { assign(m_strength, v); }
void ImageStudioViewModel::setError(std::optional<QString> error) { assign(m_error, std::move(error)); }
void ImageStudioViewModel::setGenerating(bool on) { assign(m_generating, on); }
void ImageStudioViewModel::setProgress(double fraction) { assign(m_progress, fraction); }

void ImageStudioViewModel::setPreviewImage(std::optional<QImage> image) {
    // Each intermediate picture is news; only "none again" is not.
    if (!image && !m_preview) return;
    m_preview = std::move(image);
    Q_EMIT changed();
}

void ImageStudioViewModel::setSourceImage(std::optional<QImage> image) {
    const bool had = m_sourceImage.has_value();
    m_sourceImage = std::move(image);
    // Pictures are not compared: setting one signals even if it equals the last, and only none
    // after none is silent.
    if (had || m_sourceImage) Q_EMIT changed();
}

bool ImageStudioViewModel::supportsDeterminateProgress() const {
    // An unset model also differs from the placeholder id, so the local provider with no model
    // chosen counts as determinate.
    return m_providerId == localId && m_modelId != placeholderId;
}

bool ImageStudioViewModel::supportsImg2Img() const {
    if (m_providerId != localId || !m_modelId || *m_modelId == placeholderId || !m_deps.modelEntry) return false;
    const auto entry = m_deps.modelEntry(*m_modelId);
    // A model that recommends a single step is turned down. attachSourceImageForVariation looks
    // for more than one step, which is the same bound, so the two must change together.
    return entry && entry->recommendedSteps >= 2;
}

bool ImageStudioViewModel::supportsSourceImage() const { return supportsImg2Img() || m_providerId == playgroundId; }

bool ImageStudioViewModel::requiresCloudConsent() const {
    // Without a permits callback no consent is asked for; generate applies the same test before it
    // calls a provider.
    return m_deps.permits && !m_deps.permits(consentId(m_providerId));
}

void ImageStudioViewModel::updateProviders(const std::vector<std::shared_ptr<store::CustomProvider>> &customProviders) {
    // The built-in providers go first, so they win over a custom one with the same id and supply
    // the fallback choice below.
    Providers providers = m_deps.builtIn ? m_deps.builtIn() : Providers();
    if (m_deps.custom)
        for (auto &p : m_deps.custom(customProviders)) providers.push_back(std::move(p));
    m_providers = std::move(providers);
    Q_EMIT changed();
    // A choice that is still offered is kept. Otherwise the new one also replaces the remembered
    // id, since the setter writes the defaults.
    if (!selectedProvider()) setSelectedProviderId(m_providers.empty() ? localId : m_providers.front()->id());
}

// Keeps the chosen model if the list has it, otherwise takes the first one. An empty list clears
// the choice and with it the remembered model id.
void ImageStudioViewModel::repairModel() {
    if (m_models.isEmpty()) {
        setSelectedModelId(std::nullopt);
        return;
    }
    const bool offered = m_modelId && std::any_of(m_models.cbegin(), m_models.cend(),
                                                  [&](const auto &o) { return o.id == *m_modelId; });
    if (!offered) setSelectedModelId(m_models.front().id);
}

QCoro::Task<void> ImageStudioViewModel::refreshAvailableModels() {
    // This shared pointer keeps the provider alive across the wait, even if updateProviders
    // replaces the list meanwhile.
    const auto provider = selectedProvider();
    if (!provider) {
        m_models.clear();
        Q_EMIT changed();
        repairModel();
        co_return;
    }
    assign(m_loadingModels, true);
    const QPointer<ImageStudioViewModel> self(this);
    const QString askedFor = provider->id();
    auto fetching = provider->availableModels();
    QList<imagegen::ImageGenModelOption> models = co_await std::move(fetching);
    if (!self) co_return;
    // Cleared before the provider check, so a list that is thrown away still ends the loading
    // state.
    assign(m_loadingModels, false);
    // A list that arrives after the user switched provider is not this provider's list.
    if (m_providerId != askedFor) co_return;
    // The list must be in place before repairModel checks the choice against it.
    assign(m_models, std::move(models));
    repairModel();
}

QCoro::Task<void> ImageStudioViewModel::importCustomModel(QString path) {
    setError(std::nullopt);
    const QPointer<ImageStudioViewModel> self(this);
    std::optional<imagegen::ImageModelEntry> entry;
    // The exception is carried out of the handler so that self is tested before setError touches
    // this object.
    std::exception_ptr failure;
    try {
        // Thrown inside the try, so a missing importer ends in setError just as a failed import
        // does.
        if (!m_deps.importModel) throw std::runtime_error("Importing models is not available.");
        auto importing = m_deps.importModel(path);
        entry = co_await std::move(importing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        setError(describe(failure));
        co_return;
    }
    // This asks the currently selected provider for its list. If that list lacks the imported
    // model, the choice stays as repairModel left it.
    auto refreshing = refreshAvailableModels();
    co_await std::move(refreshing);
    if (!self) co_return;
    if (std::any_of(m_models.cbegin(), m_models.cend(), [&](const auto &o) { return o.id == entry->id; }))
        setSelectedModelId(entry->id);
}

void ImageStudioViewModel::applyQualityPreset(QualityPreset preset) {
    // Stands in when no model is chosen or its entry is not found.
    int base = 20;
    if (m_modelId && m_deps.modelEntry)
        if (const auto entry = m_deps.modelEntry(*m_modelId)) base = entry->recommendedSteps;
    int steps = 0;
    switch (preset) {
    // lround rounds halves away from zero: a base of 20 gives 10 here and 30 for quality, and a
    // base of 5 gives 3 and 8. The lower bound of 1 matters because 0 steps has a meaning of its
    // own.
    case QualityPreset::fast: steps = std::max(1, int(std::lround(base * 0.5))); break;
    // Zero means no explicit count: options() then leaves the steps unset.
    case QualityPreset::balanced: steps = 0; break;
    case QualityPreset::quality: steps = int(std::lround(base * 1.5)); break;
    }
    setSteps(steps);
}

void ImageStudioViewModel::attachSourceImageForVariation(const QImage &image) {
    // Tests img2img alone, so a selected playground, which does accept a source image, is also
    // switched to the first downloaded model with more than one step.
    if (!supportsImg2Img() && m_deps.downloadedModels) {
        for (const auto &entry : m_deps.downloadedModels())
            if (entry.recommendedSteps > 1) {
                setSelectedProviderId(localId);
                setSelectedModelId(entry.id);
                break;
            }
    }
    // Attached last, because selectionChanged runs after each setter above and would drop the
    // image if the half-changed choice couldn't take it. When no suitable model was found the
    // image is attached all the same, and generate refuses with a message.
    setSourceImage(image);
}

// Reads an optional sign and ASCII digits: " +42 " gives 42 and "-7" gives -7, while "4 2", "1.5"
// and a lone sign give nothing.
std::optional<qint64> ImageStudioViewModel::parseSeed(const QString &text) {
    const QString t = text.trimmed();
    const qsizetype from = (t.startsWith(u'+') || t.startsWith(u'-')) ? 1 : 0;
    if (t.size() == from) return std::nullopt;
    for (qsizetype i = from; i < t.size(); ++i)
        if (t[i] < u'0' || t[i] > u'9') return std::nullopt;
    bool ok = false;
    // Digits alone don't ensure a fit: 9223372036854775807 is read, one more overflows, clears ok
    // and yields no seed.
    const qint64 n = (t.startsWith(u'+') ? t.mid(1) : t).toLongLong(&ok);
    return ok ? std::optional(n) : std::nullopt;
}

// Fields the user left blank are not set, so they keep the defaults of ImageGenOptions. A seed
// that can't be parsed counts as blank, and strength is passed on only along with a source image.
imagegen::ImageGenOptions ImageStudioViewModel::options() const {
    imagegen::ImageGenOptions o;
    if (const QString n = m_negativePrompt.trimmed(); !n.isEmpty()) o.negativePrompt = n;
    if (m_steps != 0) o.steps = m_steps;
    o.seed = parseSeed(m_seed);
    o.sourceImage = m_sourceImage;
    if (m_sourceImage) o.strength = float(m_strength);
    return o;
}

void ImageStudioViewModel::cancelGeneration() {
    // Only asks the run to stop. generate does the cleaning up once the provider's task has ended,
    // so the generating state lasts until then.
    if (m_generation) m_generation->request_stop();
}

// Returns the picture's bytes only if the file was stored. An empty prompt, a run in progress and
// a cancel return nothing without setting an error; other refusals and failures leave their reason
// in the error text.
QCoro::Task<std::optional<QByteArray>> ImageStudioViewModel::generate(store::ModelContext *context) {
    const QString prompt = m_prompt.trimmed();
    if (prompt.isEmpty()) co_return std::nullopt;
    // One run at a time: a second would take over the first's state and its cancel.
    if (m_generating) co_return std::nullopt;
    const auto provider = selectedProvider();
    if (!provider) {
        setError(QStringLiteral("Choose a provider first."));
        co_return std::nullopt;
    }
    if (m_deps.permits && !m_deps.permits(consentId(provider->id()))) {
        setError(QStringLiteral("Cloud AI is switched off until you allow it. Open Pellix, then Settings › Privacy & "
                                "Data, and review the data-sharing notice. Nothing was sent to ") +
                 provider->displayName() + u'.');
        co_return std::nullopt;
    }
    // An unset model matches nothing, so an empty choice and one missing from the loaded list end
    // in the same message.
    const auto option = std::find_if(m_models.cbegin(), m_models.cend(),
                                     [&](const auto &o) { return m_modelId && o.id == *m_modelId; });
    if (option == m_models.cend()) {
        setError(QStringLiteral("Choose a model first."));
        co_return std::nullopt;
    }
    if (m_sourceImage && !supportsSourceImage()) {
        setError(QStringLiteral("This model doesn't support attaching an image. Remove the attached image or choose a "
                                "different provider/model."));
        setGenerating(false);
        co_return std::nullopt;
    }
    setError(std::nullopt);
    setGenerating(true);
    setProgress(0);
    setPreviewImage(std::nullopt);

    // Id and name are copied before the wait, since the selection may change and a refresh may
    // replace the list that option points into. The record then names the model that was really
    // used.
    const QString modelId = *m_modelId;
    const QString modelName = option->name;
    const std::stop_source stop;
    // Copies of a stop_source share one state, so a request made through m_generation reaches both
    // the provider's token and the check on stop below.
    m_generation = stop;
    const QPointer<ImageStudioViewModel> self(this);
    const QPointer<store::ModelContext> contextRef(context);
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    try {
        // The provider may still report after this object is gone; the guarded pointer turns such
        // calls into nothing.
        const auto progress = [self](double fraction) {
            if (self) self->setProgress(fraction);
        };
        const auto preview = [self](const QImage &image) {
            if (self) self->setPreviewImage(image);
        };
        auto drawing = provider->generatePreviewing(prompt, modelId, options(), progress, preview, stop.get_token());
        bytes = co_await std::move(drawing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return std::nullopt;

    std::optional<QByteArray> result;
    // Tested before the failure, so a cancel that surfaces as an exception shows no error, and a
    // picture finished despite the cancel is dropped. The branches below run in order: decode,
    // write the file, then make the record, so a record isn't made for a file that failed to save.
    if (stop.stop_requested()) {
        // cancelled: nothing stored, nothing said
    } else if (failure) {
        setError(describe(failure));
    } else if (const auto image = imagegen::ImageDownsampler::image(*bytes, std::nullopt); !image) {
        // Bytes that are no picture (or one beyond the pixel cap) would be a broken history entry.
        setError(QStringLiteral("The generated data is not an image that can be shown."));
    } else if (const auto fileName = m_deps.store ? m_deps.store->save(*bytes)
                                                  : std::expected<QString, QString>(std::unexpected(QStringLiteral("No image folder.")));
               !fileName) {
        setError(fileName.error());
    } else {
        auto record = store::GeneratedImageRecord::make(
            text::makeUUIDString(), prompt, provider->id(), modelId, modelName,
            store::fromMicroseconds(QDateTime::currentMSecsSinceEpoch() * 1000), *fileName, image->width(),
            image->height(), false, *bytes);
        m_storedRecordId = record->id();
        // Without a context, or if it was destroyed during the wait, the file is kept and the
        // bytes are returned, but no history record is inserted.
        if (contextRef) {
            contextRef->insert(record);
            // Unsaved, the picture would be missing from the history after a restart.
            if (const auto saved = contextRef->save(); !saved)
                setError(QStringLiteral("The picture couldn't be added to the history: ") + saved.error().message());
        }
        // Cleared only once the picture is stored, so a failed or cancelled run keeps its prompt
        // for another try.
        setPrompt(QString());
        result = *bytes;
    }
    // Success, failure and cancel all come through here, which frees the form for the next run.
    // The error is left standing for the user to read.
    setGenerating(false);
    setProgress(0);
    setPreviewImage(std::nullopt);
    m_generation.reset();
    co_return result;
}

}  // namespace pellix::studio
