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
    // For QML: a new screen that the caller's engine owns.
    Q_INVOKABLE QObject *languageModelsScreen() const { return makeLanguageModels().release(); }
    Q_INVOKABLE QObject *imageModelsScreen() const { return makeImageModels().release(); }

private:
    Services m_services;
};

}  // namespace pellix::localmodelscreens
