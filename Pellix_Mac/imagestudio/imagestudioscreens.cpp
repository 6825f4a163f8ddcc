/*
 * Builds the long-lived view models of the section and links them through the window's selection.
 * A finished generation selects its record, and a variation puts an image into the studio and
 * clears the selection. Composers made on request get a separate studio and report bytes to their
 * caller instead of selecting anything.
 */
#include "Pellix_Mac/imagestudio/imagestudioscreens.h"

#include "Pellix_Mac/imagestudio/imagegencomposerviewmodel.h"
#include "Pellix_Mac/imagestudio/imagestudiohistoryviewmodel.h"
#include "Pellix_Mac/imagestudio/imageviewerviewmodel.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "imagegen/generatedimagestore.h"
#include "studio/imagestudioviewmodel.h"

#include <QPointer>

namespace pellix::imagestudio {

ImageStudioScreens::ImageStudioScreens(ImageStudioServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {
    // Comes first because the composer below is given this pointer. It stays null without a
    // factory, which the composer tolerates.
    if (m_services.makeStudio) m_studio = m_services.makeStudio();
    m_history = std::make_unique<ImageStudioHistoryViewModel>(m_services.window, m_services.store);
    // The finished picture opens in the detail column: the record this generation stored, not
    // whichever is newest.
    const QPointer<shell::MainWindowViewModel> window(m_services.window);
    m_composer = std::make_unique<ImageGenComposerViewModel>(
        m_studio.get(), m_services.window ? m_services.window->services().storeWatch : nullptr,
        [window](const QByteArray &, const QString &recordId) {
            // The guarded window covers a callback that arrives after the window is gone, and an
            // empty id means there is no stored record to open.
            if (!window || recordId.isEmpty()) return;
            if (auto record = imagegen::liveImageRecord(window->context(), recordId)) window->setSelectedGeneratedImage(record);
        });
    m_detail = std::make_unique<ImageDetailPresenter>(m_services.window, m_services.store, m_services.detail,
                                                      [this](QImage image) { generateVariation(image); });
    connect(m_detail.get(), &ImageDetailPresenter::detailChanged, this, &ImageStudioScreens::detailChanged);
}

// Defined here because the unique_ptr members need complete types to delete. Members go in reverse
// order of declaration, so the composer is destroyed before the studio it uses.
ImageStudioScreens::~ImageStudioScreens() = default;

QObject *ImageStudioScreens::studioObject() const { return m_studio.get(); }
QObject *ImageStudioScreens::historyObject() const { return m_history.get(); }
QObject *ImageStudioScreens::composerObject() const { return m_composer.get(); }

void ImageStudioScreens::generateVariation(const QImage &image) {
    // Attached before the selection clears, so the composer already has its source when it
    // appears. A null image only clears the selection.
    if (m_studio && !image.isNull()) m_studio->attachSourceImageForVariation(image);
    if (m_services.window) m_services.window->setSelectedGeneratedImage(nullptr);
}

std::unique_ptr<ImageGenComposerViewModel> ImageStudioScreens::makeComposer(std::function<void(const QByteArray &)> onGenerated) const {
    auto studio = m_services.makeStudio ? m_services.makeStudio() : nullptr;
    if (!studio) return nullptr;
    auto composer = std::make_unique<ImageGenComposerViewModel>(
        studio.get(), m_services.window ? m_services.window->services().storeWatch : nullptr,
        [onGenerated = std::move(onGenerated)](const QByteArray &bytes, const QString &) {
            if (onGenerated) onGenerated(bytes);
        });
    // Ownership moves from the unique_ptr to the Qt parent, so the studio is deleted once, with
    // the composer. The composer has to exist first.
    studio.release()->setParent(composer.get());
    return composer;
}

std::unique_ptr<ImageViewerViewModel> ImageStudioScreens::makeViewer(const QImage &image, std::function<void()> onDismiss) {
    return std::make_unique<ImageViewerViewModel>(image, std::move(onDismiss));
}

}  // namespace pellix::imagestudio
