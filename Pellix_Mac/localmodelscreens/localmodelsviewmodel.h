#pragma once

#include "Pellix_Mac/localmodelscreens/modelscreen.h"
#include "local/devicecompatibility.h"
#include "local/localmodelmanager.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::localmodelscreens {

// The local language models screen: the storage summary, the downloaded models with their
// context sizes, the add menu's import and hub download with their alert, and the catalogue
// by category with each card's state. Everything it shows is the manager's and the catalogue's;
// a progress report changes one card, and the disk usage is walked off the main thread when a
// download ends or the downloaded set changes.
class LocalModelsViewModel : public ModelScreen {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root's local model screens")
    Q_PROPERTY(QObject *downloaded READ downloadedObject CONSTANT)
    Q_PROPERTY(QString hubMessage READ hubMessage CONSTANT)
    Q_PROPERTY(QString repository READ repository WRITE setRepository NOTIFY typedChanged)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY typedChanged)
    Q_PROPERTY(bool canDownloadFromHub READ canDownloadFromHub NOTIFY typedChanged)
    Q_PROPERTY(bool showingError READ showingError NOTIFY errorChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY errorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged)
    Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)

public:
    struct Services {
        std::shared_ptr<local::LocalModelManager> manager;
        std::shared_ptr<const local::DeviceProbe> device;
    };
    explicit LocalModelsViewModel(Services services, QObject *parent = nullptr);
    ~LocalModelsViewModel() override;

    chatviews::RowsModel *downloaded() const { return m_downloaded.get(); }
    QObject *downloadedObject() const { return m_downloaded.get(); }
    QString hubMessage() const;
    QString repository() const { return m_repository; }
    void setRepository(const QString &text);
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &text);
    bool canDownloadFromHub() const { return !m_repository.isEmpty() && !m_fileName.isEmpty(); }
    bool showingError() const { return m_showingError; }
    QString errorTitle() const { return m_errorTitle; }
    QString errorMessage() const { return m_errorMessage; }
    bool importing() const { return m_importing > 0; }

    Q_INVOKABLE void download(const QString &id);
    Q_INVOKABLE void cancel(const QString &id);
    Q_INVOKABLE void remove(const QString &id);
    // {size, label, checked, enabled, aboveTrained} for the ten sizes, read when the menu opens.
    Q_INVOKABLE QVariantList contextMenu(const QString &id) const;
    Q_INVOKABLE QString resetTitle(const QString &id) const;
    Q_INVOKABLE void setContextSize(const QString &id, qint64 size);
    Q_INVOKABLE void resetContextSize(const QString &id);
    // A local path or a file: URL from the file dialog.
    Q_INVOKABLE void importFile(const QString &pathOrURL);
    // Adds the typed repository and file as a custom model and starts its download; a refusal
    // keeps the typed texts and shows why. Answers whether it was added.
    Q_INVOKABLE bool addFromHub();
    Q_INVOKABLE void dismissError();

Q_SIGNALS:
    void typedChanged();
    void errorChanged();
    void importingChanged();

private:
    std::optional<local::LocalModelEntry> entry(const QString &id) const;
    void statesChanged();
    void rebuildDownloaded();
    void rebuildCatalogue() override;
    Measurement measurement() override;
    void showError(const QString &title, const QString &message);
    void setImporting(int delta);

    Services m_services;
    std::unique_ptr<chatviews::RowsModel> m_downloaded;
    QHash<QString, local::LocalModelDownloadState::Kind> m_kinds;
    QHash<QString, qint64> m_trained;  // by id: the context the file's header names
    QHash<QString, qint64> m_sizes;    // by id: the file's bytes, when it exists
    QString m_repository;
    QString m_fileName;
    bool m_showingError = false;
    QString m_errorTitle;
    QString m_errorMessage;
    int m_importing = 0;
};

}  // namespace pellix::localmodelscreens
