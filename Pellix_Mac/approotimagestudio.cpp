#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/approotimagetools.h"

#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "Pellix_Mac/imagestudio/imagegencomposerviewmodel.h"
#include "Pellix_Mac/imagestudio/imagestudioscreens.h"
#include "Pellix_Mac/imagestudio/imageviewerviewmodel.h"
#include "imagegen/localimagemodelmanager.h"
#include "studio/imagestudioviewmodel.h"

namespace pellix::app {

void AppRoot::installImageStudio() {
    // The section's screens work on the window's selection and context and the one image folder.
    imagestudio::ImageStudioServices services;
    services.window = m_mainWindow.get();
    services.store = m_images->store;
    services.thumbnails = m_images->thumbnails;
    services.makeStudio = [this] { return makeImageStudio(); };
    // The detail view runs the root's tools over their downloads; Remove Object's subjects come
    // from the background tool's one detector.
    services.detail.tools = m_imageTools->tools;
    services.detail.toolModels = m_imageTools->models;
    services.detail.downloadedImageModels = [models = m_images->models] {
        return models ? models->downloadedModels() : QList<imagegen::ImageModelEntry>();
    };
    services.detail.detector = imagestudio::foregroundSubjectDetector();
    m_imageStudioScreens = std::make_unique<imagestudio::ImageStudioScreens>(std::move(services));
}

void AppRoot::installImageStudioChatHooks(chatwindow::ChatScreenServices &screenServices) {
    // The chat screens come after the section's screens exist; each call reads them then.
    screenServices.makeImageViewer = [](const QImage &image, std::function<void()> onDismiss) -> std::unique_ptr<QObject> {
        return imagestudio::ImageStudioScreens::makeViewer(image, std::move(onDismiss));
    };
    screenServices.makeImageGenerator = [this](std::function<void(const QByteArray &)> onGenerated) -> std::unique_ptr<QObject> {
        if (!m_imageStudioScreens) return nullptr;
        return m_imageStudioScreens->makeComposer(std::move(onGenerated));
    };
}

QObject *AppRoot::imageStudioScreensObject() const { return m_imageStudioScreens.get(); }

}  // namespace pellix::app
