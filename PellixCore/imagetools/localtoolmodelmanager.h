#pragma once

#include "imagetools/toolmodelcatalog.h"

#include "async/taskhandle.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <stop_token>

namespace pellix::network {
class HttpTransport;
}

namespace pellix::imagetools {

class LoadedToolModelCache;

// The observable state of one downloadable weight file.
struct LocalToolModelDownloadState {
    enum class Kind { downloading, error, notDownloaded, downloaded };
    Kind kind = Kind::notDownloaded;
    double fraction = 0;  // downloading
    QString message;      // error
    friend bool operator==(const LocalToolModelDownloadState &, const LocalToolModelDownloadState &) = default;
};

// The tools' weight files: one per variant in the models folder, fetched from the hub, checked
// against the variant's digest and installed by one rename from a staging folder beside them,
// so a refresh never sees a half-written file and a failure leaves the old file in place.
// Confined to the main thread; nothing is ever thrown to a caller: failures end in the state.
class LocalToolModelManager : public QObject {
    Q_OBJECT
public:
    using State = LocalToolModelDownloadState;
    static constexpr const char *stagingFolderName = ".partial";

    struct Options {
        QString modelsDirectory;  // empty: "LocalToolModels" in the support folder
        QString legacyDirectory;  // empty: "LocalToolModels" in the documents folder
        std::shared_ptr<network::HttpTransport> transport;  // none: nothing can be downloaded
        QString hubBaseURL = QStringLiteral("https://huggingface.co");
        // Where the tools keep loaded networks; a deleted variant is dropped from it.
        std::shared_ptr<LoadedToolModelCache> cache;
    };

    explicit LocalToolModelManager(Options options, QObject *parent = nullptr);
    ~LocalToolModelManager() override;

    // Created when missing (a failure is ignored) and left out of backups.
    QString modelsDirectory() const;
    QString modelFilePath(const ToolModelVariant &variant) const;
    const QHash<QString, State> &downloadStates() const { return m_states; }
    State state(const QString &variantId) const { return m_states.value(variantId); }
    // From the states alone: refresh first for the disk's truth.
    bool isDownloaded(const ToolModelVariant &variant) const;
    bool isDownloading(const QString &variantId) const { return m_activeTasks.contains(variantId); }

    void refreshDownloadStates();
    // A second start while one runs is ignored; a downloaded variant is fetched again.
    void downloadModel(const ToolModelVariant &variant);
    void cancelDownload(const ToolModelVariant &variant);
    // Stops a running download, removes the file and drops the loaded network.
    void deleteModel(const ToolModelVariant &variant);

Q_SIGNALS:
    void downloadStatesChanged();

private:
    QCoro::Task<void> runDownload(ToolModelVariant variant, std::stop_token stop, quint64 generation);
    void setState(const QString &variantId, const State &state);
    void migrateLegacyFolder();
    QString stagingDirectory() const;

    QString m_directory;
    QString m_legacyDirectory;
    std::shared_ptr<network::HttpTransport> m_transport;
    QString m_hubBaseURL;
    std::shared_ptr<LoadedToolModelCache> m_cache;
    QHash<QString, State> m_states;
    QHash<QString, async::TaskHandle> m_activeTasks;
    QHash<QString, quint64> m_generations;
    quint64 m_nextGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace pellix::imagetools
