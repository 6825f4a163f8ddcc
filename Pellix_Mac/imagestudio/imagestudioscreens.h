#pragma once

#include "Pellix_Mac/imagestudio/imagedetailpresenter.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pellix::shell {
class MainWindowViewModel;
}
namespace pellix::imagegen {
class GeneratedImageStore;
class GeneratedImageThumbnailCache;
}  // namespace pellix::imagegen
namespace pellix::studio {
class ImageStudioViewModel;
}

namespace pellix::imagestudio {

struct ImageStudioServices {
    // The selection, its store context and the store watch.
    shell::MainWindowViewModel *window = nullptr;
    std::shared_ptr<imagegen::GeneratedImageStore> store;
    std::shared_ptr<imagegen::GeneratedImageThumbnailCache> thumbnails;
    // A composer's state over the root's providers and models; each presenter has its own.
    std::function<std::unique_ptr<studio::ImageStudioViewModel>()> makeStudio;
    // The detail view's tools, their downloads and the on-device image models.
    ImageDetailServices detail;
};

// The image studio section's screens, over the window's selection: the window's one studio
// view model, which outlives the composer on screen, so a variation source survives it.
class ImageStudioScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QObject *studio READ studioObject CONSTANT)
    // The selected record's detail view; none while nothing is selected.
    Q_PROPERTY(QObject *detail READ detailObject NOTIFY detailChanged)
public:
    explicit ImageStudioScreens(ImageStudioServices services, QObject *parent = nullptr);
    ~ImageStudioScreens() override;

    const ImageStudioServices &services() const { return m_services; }
    studio::ImageStudioViewModel *studio() const { return m_studio.get(); }
    QObject *studioObject() const;
    GeneratedImageDetailViewModel *detail() const { return m_detail ? m_detail->detail() : nullptr; }
    QObject *detailObject() const { return detail(); }

Q_SIGNALS:
    void detailChanged();

private:
    ImageStudioServices m_services;
    std::unique_ptr<studio::ImageStudioViewModel> m_studio;
    std::unique_ptr<ImageDetailPresenter> m_detail;
};

}  // namespace pellix::imagestudio
