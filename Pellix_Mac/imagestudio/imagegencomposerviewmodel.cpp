/*
 * Adapts a studio view model to what the composer's controls bind to: the getters work their
 * values out from the studio on demand, and its change signal is passed on so that bindings read
 * them again. Custom providers flow from the store watch's context into the studio, and a model
 * listing follows. User actions go back to the studio, the slow ones as coroutines on the main
 * thread that hold guarded pointers, since the composer or the studio may go away while they wait.
 * Without a studio, the getters that need it return empty, false or default values.
 */
#include "Pellix_Mac/imagestudio/imagegencomposerviewmodel.h"

#include "Pellix_Mac/imagestudio/photoimport.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "async/taskhandle.h"
#include "store/customprovider.h"
#include "store/modelcontext.h"
#include "studio/imagestudioviewmodel.h"

#include <cmath>

namespace pellix::imagestudio {

using studio::ImageStudioViewModel;

namespace {
const QString localId = QStringLiteral("local");
const QString playgroundId = QStringLiteral("apple_playground");
}  // namespace

// Both pointers may be null, and the constructor takes ownership of neither. They are kept as
// QPointers, which turn null when their object is destroyed, so the methods test them on every
// use. The callback may be empty too; generateOrStop tests it before calling.
ImageGenComposerViewModel::ImageGenComposerViewModel(ImageStudioViewModel *studio, shell::StoreWatch *watch,
                                                     Generated onGenerated, QObject *parent)
    : QObject(parent), m_studio(studio), m_watch(watch), m_onGenerated(std::move(onGenerated)) {
    if (m_studio) connect(m_studio, &ImageStudioViewModel::changed, this, &ImageGenComposerViewModel::changed);
    if (m_watch) {
        // The custom provider query: a save or a merge may add, change or remove one.
        connect(m_watch, &shell::StoreWatch::saved, this, &ImageGenComposerViewModel::followProviders);
        connect(m_watch, &shell::StoreWatch::changed, this, &ImageGenComposerViewModel::followProviders);
    }
}

ImageGenComposerViewModel::~ImageGenComposerViewModel() = default;

QObject *ImageGenComposerViewModel::studioObject() const { return m_studio; }

namespace {

// Builds one string per provider, for comparison alone. An enabled provider with id "a1", name
// "Lab" and base URL "u" gives "a1\nLab\nu\n1". The lists compare in order, so a new order counts
// as a change, while a change to a field not joined here goes unnoticed.
QStringList rowsOf(const std::vector<std::shared_ptr<store::CustomProvider>> &providers) {
    QStringList rows;
    for (const auto &p : providers)
        rows << p->id() + QLatin1Char('\n') + p->name() + QLatin1Char('\n') + p->baseURL() + QLatin1Char('\n') +
                    (p->isEnabled() ? QLatin1Char('1') : QLatin1Char('0'));
    return rows;
}

}  // namespace

void ImageGenComposerViewModel::readProviders() {
    if (!m_studio || !m_watch) return;
    const auto records = m_watch->context().fetch(store::FetchDescriptor<store::CustomProvider>());
    const auto providers = records ? *records : std::vector<std::shared_ptr<store::CustomProvider>>();
    // Stored before the studio is updated and changed is emitted, so a store signal raised during
    // either would find the new rows in followProviders and not start a second read.
    m_providerRows = rowsOf(providers);
    m_studio->updateProviders(providers);
    Q_EMIT changed();
}

void ImageGenComposerViewModel::followProviders() {
    if (!m_studio || !m_watch) return;
    const auto records = m_watch->context().fetch(store::FetchDescriptor<store::CustomProvider>());
    // Only a successful fetch can show that nothing changed; a failed one goes on to
    // readProviders.
    if (records && rowsOf(*records) == m_providerRows) return;
    readProviders();
    refreshModels();
}

void ImageGenComposerViewModel::refreshModels() {
    if (!m_studio) return;
    // Captures the guarded studio and not this, so a listing can outlast the composer. The test
    // inside covers a studio destroyed before the coroutine runs.
    async::spawnOnMain([studio = m_studio](std::stop_token) -> QCoro::Task<void> {
        if (!studio) co_return;
        auto loading = studio->refreshAvailableModels();
        co_await std::move(loading);
    });
}

void ImageGenComposerViewModel::shown() {
    // Providers go first, so that the listing starts with the studio already holding the current
    // custom ones.
    readProviders();
    refreshModels();
}

QVariantList ImageGenComposerViewModel::providers() const {
    QVariantList out;
    if (!m_studio) return out;
    for (const auto &p : m_studio->providers())
        out.append(QVariantMap{{QStringLiteral("id"), p->id()},
                               {QStringLiteral("displayName"), p->displayName()},
                               {QStringLiteral("symbol"), p->iconSystemName()},
                               {QStringLiteral("isConfigured"), p->isConfigured()},
                               {QStringLiteral("selected"), p->id() == m_studio->selectedProviderId()}});
    return out;
}

// The order of the tests decides. Loading wins over a missing key, and a missing key wins over
// models still in the list. A configured provider with an empty list gives "none".
QString ImageGenComposerViewModel::modelBlock() const {
    if (!m_studio) return QStringLiteral("none");
    if (m_studio->isLoadingModels()) return QStringLiteral("loading");
    if (const auto p = m_studio->selectedProvider(); p && !p->isConfigured()) return QStringLiteral("missingKey");
    if (!m_studio->availableModels().isEmpty()) return QStringLiteral("menu");
    return QStringLiteral("none");
}

QString ImageGenComposerViewModel::missingKeyText() const {
    const auto p = m_studio ? m_studio->selectedProvider() : nullptr;
    return p ? QStringLiteral("Add your ") + p->displayName() + QStringLiteral(" API key in Settings → Providers to use this provider.")
             : QString();
}

QVariantList ImageGenComposerViewModel::models() const {
    QVariantList out;
    if (!m_studio) return out;
    for (const auto &m : m_studio->availableModels())
        out.append(QVariantMap{{QStringLiteral("id"), m.id},
                               {QStringLiteral("name"), m.name},
                               {QStringLiteral("subtitle"), m.subtitle.value_or(QString())},
                               {QStringLiteral("checked"), m_studio->selectedModelId() == m.id}});
    return out;
}

// A selected id that matches no listed model, as when the list is empty, shows the prompt just as
// no selection does; modelSubtitle is then empty.
QString ImageGenComposerViewModel::modelTitle() const {
    if (m_studio)
        for (const auto &m : m_studio->availableModels())
            if (m_studio->selectedModelId() == m.id) return m.name;
    return QStringLiteral("Choose a model");
}

QString ImageGenComposerViewModel::modelSubtitle() const {
    if (m_studio)
        for (const auto &m : m_studio->availableModels())
            if (m_studio->selectedModelId() == m.id) return m.subtitle.value_or(QString());
    return {};
}

bool ImageGenComposerViewModel::isLocal() const { return m_studio && m_studio->selectedProviderId() == localId; }

bool ImageGenComposerViewModel::showsAdvanced() const {
    const auto p = m_studio ? m_studio->selectedProvider() : nullptr;
    return p && p->supportsAdvancedParameters();
}

QString ImageGenComposerViewModel::sourceBlock() const {
    if (!m_studio) return QStringLiteral("none");
    // An attached image is tested first, so it stays visible, and can be removed, even when the
    // studio's current choice does not support a source image.
    if (m_studio->sourceImage()) return QStringLiteral("attached");
    return m_studio->supportsSourceImage() ? QStringLiteral("attach") : QStringLiteral("none");
}

QImage ImageGenComposerViewModel::sourceImage() const {
    return m_studio && m_studio->sourceImage() ? *m_studio->sourceImage() : QImage();
}

bool ImageGenComposerViewModel::showsStrength() const { return m_studio && m_studio->supportsImg2Img(); }

QString ImageGenComposerViewModel::strengthText() const {
    // Rounds to a whole percent: a strength of 0.126 shows "13%". The doubled sign in the format
    // prints one percent sign.
    return m_studio ? QString::asprintf("%.0f%%", m_studio->strength() * 100) : QString();
}

QString ImageGenComposerViewModel::stepsLabel() const {
    const int steps = m_studio ? m_studio->steps() : 0;
    // Zero stands for automatic: 0 gives "Steps: Auto" and 30 gives "Steps: 30". A missing studio
    // also reads as 0.
    return QStringLiteral("Steps: ") + (steps == 0 ? QStringLiteral("Auto") : QString::number(steps));
}

// Needs an idle studio, a prompt with more than white space, a selected model and a configured
// provider. It is false during a generation, which is why buttonEnabled tests for that separately.
bool ImageGenComposerViewModel::canGenerate() const {
    if (!m_studio || m_studio->isGenerating() || m_studio->prompt().trimmed().isEmpty() || !m_studio->selectedModelId())
        return false;
    const auto p = m_studio->selectedProvider();
    return p && p->isConfigured();
}

// The same button stops a running generation, so it has to stay enabled while canGenerate is
// false.
bool ImageGenComposerViewModel::buttonEnabled() const { return (m_studio && m_studio->isGenerating()) || canGenerate(); }

bool ImageGenComposerViewModel::determinate() const { return m_studio && m_studio->supportsDeterminateProgress(); }

QString ImageGenComposerViewModel::progressText() const {
    const double progress = m_studio ? m_studio->progress() : 0;
    // Rounds down, so the text does not reach 100% early: a progress of 0.996 shows 99%, where
    // rounding to nearest would show 100%.
    return QStringLiteral("Generating… %1%").arg(int(std::floor(progress * 100)));
}

QStringList ImageGenComposerViewModel::nameFilters() const { return imageNameFilters(); }

void ImageGenComposerViewModel::selectProvider(const QString &id) {
    // Choosing the current provider again is ignored, which avoids a needless model listing.
    if (!m_studio || id == m_studio->selectedProviderId()) return;
    m_studio->setSelectedProviderId(id);
    refreshModels();
}

void ImageGenComposerViewModel::selectModel(const QString &id) {
    if (m_studio) m_studio->setSelectedModelText(id);
}

void ImageGenComposerViewModel::importModel(const QUrl &location) {
    // toLocalFile gives a path only for file URLs, so other locations are ignored.
    if (!m_studio || !location.isLocalFile()) return;
    async::spawnOnMain([studio = m_studio, path = location.toLocalFile()](std::stop_token) -> QCoro::Task<void> {
        if (!studio) co_return;
        auto importing = studio->importCustomModel(path);
        co_await std::move(importing);
    });
}

void ImageGenComposerViewModel::applyPreset(const QString &raw) {
    // A raw value that names no preset yields an empty optional and leaves the settings alone.
    if (const auto preset = ImageStudioViewModel::presetFromRaw(raw); preset && m_studio) m_studio->applyQualityPreset(*preset);
}

void ImageGenComposerViewModel::attachPhoto(const QUrl &file) {
    if (!file.isLocalFile()) return;
    const QPointer<ImageGenComposerViewModel> self(this);
    async::spawnOnMain([self, path = file.toLocalFile()](std::stop_token) -> QCoro::Task<void> {
        auto reading = importPhoto(path);
        const auto photo = co_await std::move(reading);
        // The composer may have been closed during the read, so nothing of it is touched before
        // this test.
        if (!self) co_return;
        // A failed read leaves the attached image as it was.
        if (!photo) self->m_importError = photo.error();
        else if (self->m_studio) self->m_studio->setSourceImage(photo->image);
        Q_EMIT self->changed();
        // Emitted after a failed read as well, so a listener learns that the attempt ended and
        // finds any error already set.
        Q_EMIT self->photoAttachFinished();
    });
}

void ImageGenComposerViewModel::removeSource() {
    if (m_studio) m_studio->setSourceImage(std::nullopt);
}

void ImageGenComposerViewModel::dismissImportError() {
    m_importError.reset();
    Q_EMIT changed();
}

void ImageGenComposerViewModel::generateOrStop() {
    if (!m_studio) return;
    if (m_studio->isGenerating()) {
        m_studio->cancelGeneration();
        return;
    }
    const QPointer<ImageGenComposerViewModel> self(this);
    // The context is null when there is no store watch, and generate is then called with that
    // null.
    async::spawnOnMain([self, studio = m_studio, context = m_watch ? &m_watch->context() : nullptr](std::stop_token) -> QCoro::Task<void> {
        if (!studio) co_return;
        auto generating = studio->generate(context);
        const auto bytes = co_await std::move(generating);
        if (!self) co_return;
        // Without bytes the callback is skipped, but generationFinished still follows. A missing
        // record id is passed as an empty string, which the receiver has to allow for.
        if (bytes && self->m_onGenerated && studio) self->m_onGenerated(*bytes, studio->storedRecordId().value_or(QString()));
        // The callback runs outside code that may destroy the composer, so the pointer is tested
        // again.
        if (self) Q_EMIT self->generationFinished();
    });
}

}  // namespace pellix::imagestudio
