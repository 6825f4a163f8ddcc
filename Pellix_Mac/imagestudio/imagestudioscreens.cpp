#include "Pellix_Mac/imagestudio/imagestudioscreens.h"

#include "studio/imagestudioviewmodel.h"

namespace pellix::imagestudio {

ImageStudioScreens::ImageStudioScreens(ImageStudioServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {
    if (m_services.makeStudio) m_studio = m_services.makeStudio();
    // A variation's picture goes to the window's one studio, which the composer shows.
    m_detail = std::make_unique<ImageDetailPresenter>(m_services.window, m_services.store, m_services.detail,
                                                      [this](QImage image) {
                                                          if (m_studio) m_studio->attachSourceImageForVariation(image);
                                                      });
    connect(m_detail.get(), &ImageDetailPresenter::detailChanged, this, &ImageStudioScreens::detailChanged);
}

ImageStudioScreens::~ImageStudioScreens() = default;

QObject *ImageStudioScreens::studioObject() const { return m_studio.get(); }

}  // namespace pellix::imagestudio
