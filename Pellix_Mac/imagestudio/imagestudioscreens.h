#pragma once

#include "Pellix_Mac/imagestudio/imagedetailpresenter.h"

#include <QImage>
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

class ImageGenComposerViewModel;
class ImageStudioHistoryViewModel;
class ImageViewerViewModel;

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
// view model, which outlives the composer on screen, so a variation source survives it; the
// history; and the composer the detail column shows while nothing is selected.
class ImageStudioScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QObject *studio READ studioObject CONSTANT)
    // The selected record's detail view; none while nothing is selected.
    Q_PROPERTY(QObject *detail READ detailObject NOTIFY detailChanged)
    Q_PROPERTY(QObject *history READ historyObject CONSTANT)
    Q_PROPERTY(QObject *composer READ composerObject CONSTANT)
public:
    explicit ImageStudioScreens(ImageStudioServices services, QObject *parent = nullptr);
    ~ImageStudioScreens() override;

    const ImageStudioServices &services() const { return m_services; }
    studio::ImageStudioViewModel *studio() const { return m_studio.get(); }
    QObject *studioObject() const;
    ImageStudioHistoryViewModel *history() const { return m_history.get(); }
    QObject *historyObject() const;
    ImageGenComposerViewModel *composer() const { return m_composer.get(); }
    QObject *composerObject() const;

    // The detail view's variation: the image goes to the window's studio as its source and the
    // selection clears, so the composer shows it.
    Q_INVOKABLE void generateVariation(const QImage &image);

    // A composer with a studio view model of its own (the chat's sheet); onGenerated gets the
    // stored picture's bytes. The composer owns its studio.
    std::unique_ptr<ImageGenComposerViewModel> makeComposer(std::function<void(const QByteArray &bytes)> onGenerated) const;
    // The viewer of one picture; onDismiss asks its presenter to close it.
    static std::unique_ptr<ImageViewerViewModel> makeViewer(const QImage &image, std::function<void()> onDismiss);

    GeneratedImageDetailViewModel *detail() const { return m_detail ? m_detail->detail() : nullptr; }
    QObject *detailObject() const { return detail(); }

Q_SIGNALS:
    void detailChanged();

private:
    ImageStudioServices m_services;
    std::unique_ptr<studio::ImageStudioViewModel> m_studio;
    std::unique_ptr<ImageDetailPresenter> m_detail;
    std::unique_ptr<ImageStudioHistoryViewModel> m_history;
    std::unique_ptr<ImageGenComposerViewModel> m_composer;
};

}  // namespace pellix::imagestudio
