#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"

#include "Pellix_Mac/imagestudio/imagestudioscreens.h"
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

QObject *AppRoot::imageStudioScreensObject() const { return m_imageStudioScreens.get(); }

}  // namespace pellix::app
