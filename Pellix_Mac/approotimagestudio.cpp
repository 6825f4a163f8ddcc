#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"

#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "Pellix_Mac/imagestudio/imagegencomposerviewmodel.h"
#include "Pellix_Mac/imagestudio/imagestudioscreens.h"
#include "Pellix_Mac/imagestudio/imageviewerviewmodel.h"
#include "studio/imagestudioviewmodel.h"

namespace pellix::app {

void AppRoot::installImageStudio() {
    // The section's screens work on the window's selection and context and the one image folder.
    imagestudio::ImageStudioServices services;
    services.window = m_mainWindow.get();
    services.store = m_images->store;
    services.thumbnails = m_images->thumbnails;
    services.makeStudio = [this] { return makeImageStudio(); };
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
