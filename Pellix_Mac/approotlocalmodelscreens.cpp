#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"

#include "Pellix_Mac/localmodelscreens/localmodelscreens.h"
#include "local/devicecompatibility.h"

namespace pellix::app {

void AppRoot::installLocalModelScreens() {
    // The settings categories' two screens, over the one manager of each kind of model.
    localmodelscreens::LocalModelScreens::Services services;
    services.languageModels = m_localModels;
    services.imageModels = m_images->models;
    services.device = std::make_shared<local::LinuxDeviceProbe>();
    m_localModelScreens = std::make_unique<localmodelscreens::LocalModelScreens>(std::move(services));
}

QObject *AppRoot::localModelScreensObject() const { return m_localModelScreens.get(); }

}  // namespace pellix::app
