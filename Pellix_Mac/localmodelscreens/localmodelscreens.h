#pragma once

#include "Pellix_Mac/localmodelscreens/localimagemodelsviewmodel.h"
#include "Pellix_Mac/localmodelscreens/localmodelsviewmodel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::localmodelscreens {

// Makes the two settings screens over the shared managers, each time one is shown, so every
// showing starts with no category chosen and nothing typed.
class LocalModelScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the composition root")
public:
    struct Services {
        std::shared_ptr<local::LocalModelManager> languageModels;
        std::shared_ptr<imagegen::LocalImageModelManager> imageModels;
        std::shared_ptr<const local::DeviceProbe> device;
    };
    explicit LocalModelScreens(Services services, QObject *parent = nullptr)
        : QObject(parent), m_services(std::move(services)) {}

    std::unique_ptr<LocalModelsViewModel> makeLanguageModels() const {
        return std::make_unique<LocalModelsViewModel>(
            LocalModelsViewModel::Services{m_services.languageModels, m_services.device});
    }
    std::unique_ptr<LocalImageModelsViewModel> makeImageModels() const {
        return std::make_unique<LocalImageModelsViewModel>(
            LocalImageModelsViewModel::Services{m_services.imageModels, m_services.device});
    }
    // For QML: a new screen owned by the item that shows it (an object held only by a property
    // would be the collector's to take).
    Q_INVOKABLE QObject *languageModelsScreen(QObject *owner) const { return adopted(makeLanguageModels(), owner); }
    Q_INVOKABLE QObject *imageModelsScreen(QObject *owner) const { return adopted(makeImageModels(), owner); }

private:
    static QObject *adopted(std::unique_ptr<QObject> screen, QObject *owner) {
        screen->setParent(owner);
        return screen.release();
    }

    Services m_services;
};

}  // namespace pellix::localmodelscreens
