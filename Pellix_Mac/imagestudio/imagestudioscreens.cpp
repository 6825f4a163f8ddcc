#include "Pellix_Mac/imagestudio/imagestudioscreens.h"

#include "studio/imagestudioviewmodel.h"

namespace pellix::imagestudio {

ImageStudioScreens::ImageStudioScreens(ImageStudioServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {
    if (m_services.makeStudio) m_studio = m_services.makeStudio();
}

ImageStudioScreens::~ImageStudioScreens() = default;

QObject *ImageStudioScreens::studioObject() const { return m_studio.get(); }

}  // namespace pellix::imagestudio
