#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/approotimagetools.h"

#include "Pellix_Mac/imagestudio/imagestudioscreens.h"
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

QObject *AppRoot::imageStudioScreensObject() const { return m_imageStudioScreens.get(); }

}  // namespace pellix::app
