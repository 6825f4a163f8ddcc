#pragma once

#include "Pellix_Mac/localmodelscreens/modelscreen.h"
#include "imagegen/localimagemodelmanager.h"
#include "local/devicecompatibility.h"

#include <QHash>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::localmodelscreens {

// The local image models screen: the storage summary, the models ready to use (imported ones
// too), and the catalogue by weight with each card's state. A progress report changes one card;
// folder sizes are walked off the main thread when a download ends or the ready set changes.
class LocalImageModelsViewModel : public ModelScreen {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root's local model screens")
    Q_PROPERTY(QObject *ready READ readyObject CONSTANT)

public:
    struct Services {
        std::shared_ptr<imagegen::LocalImageModelManager> manager;
        std::shared_ptr<const local::DeviceProbe> device;
    };
    explicit LocalImageModelsViewModel(Services services, QObject *parent = nullptr);
    ~LocalImageModelsViewModel() override;

    chatviews::RowsModel *ready() const { return m_ready.get(); }
    QObject *readyObject() const { return m_ready.get(); }

    Q_INVOKABLE void download(const QString &id);
    Q_INVOKABLE void cancel(const QString &id);
    Q_INVOKABLE void remove(const QString &id);

private:
    using State = imagegen::LocalImageModelDownloadState;
    QList<imagegen::ImageModelEntry> catalogueEntries() const;
    void managerChanged();
    void rebuildReady();
    void rebuildCatalogue() override;
    Measurement measurement() override;

    Services m_services;
    std::unique_ptr<chatviews::RowsModel> m_ready;
    QHash<QString, State::Kind> m_kinds;
    QHash<QString, qint64> m_sizes;  // by id: the folder's bytes, when it exists
};

}  // namespace pellix::localmodelscreens
