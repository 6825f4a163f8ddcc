#pragma once

#include "imagegen/imagemodelentry.h"

#include "async/taskhandle.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>

namespace pellix::network {
class HttpTransport;
}

namespace pellix::imagegen {

// The state of one model id as the model screens draw it.
struct LocalImageModelDownloadState {
    enum class Kind { notDownloaded, downloading, extracting, downloaded, error };
    Kind kind = Kind::notDownloaded;
    double progress = 0;  // downloading
    QString message;      // error
    friend bool operator==(const LocalImageModelDownloadState &, const LocalImageModelDownloadState &) = default;
};

// A file-system failure of an import, as a sentence.
class ImageModelFileError : public std::runtime_error {
public:
    explicit ImageModelFileError(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description) {}
    const QString &errorDescription() const { return m_description; }

private:
    QString m_description;
};

// The on-device image models: one folder per model under the models folder, the imported ones
// recorded in "custom-image-models.json". Confined to the main thread; copying and unpacking run
// on the pool.
class LocalImageModelManager : public QObject {
    Q_OBJECT
public:
    using State = LocalImageModelDownloadState;
    static constexpr const char *recordsFileName = "custom-image-models.json";

    // "LocalImageModels" in the application's support folder.
    static QString defaultModelsDirectory();
    // Where earlier versions kept the models: "LocalImageModels" in the documents folder. Its
    // entries move into the models folder when a manager is made.
    static QString legacyDirectory();
    static inline const QString defaultHubBaseURL = QStringLiteral("https://huggingface.co");
    // Without a transport nothing can be downloaded.
    LocalImageModelManager(QString modelsDirectory, QList<ImageModelEntry> catalogue,
                           std::shared_ptr<network::HttpTransport> transport = nullptr,
                           QString hubBaseURL = defaultHubBaseURL, QObject *parent = nullptr);
    ~LocalImageModelManager() override;

    // Created when missing (a failure is ignored).
    QString modelsDirectory() const;
    const QList<CustomImageModelRecord> &customRecords() const { return m_customRecords; }
    State state(const QString &id) const { return m_states.value(id); }
    void setState(const QString &id, const State &state);

    QList<ImageModelEntry> allEntries() const;
    QList<ImageModelEntry> downloadedModels() const;
    std::optional<ImageModelEntry> entry(const QString &id) const;
    bool isCustom(const ImageModelEntry &entry) const;
    bool isDownloaded(const ImageModelEntry &entry) const { return state(entry.id).kind == State::Kind::downloaded; }
    std::optional<QString> resourcesDirectory(const ImageModelEntry &entry) const;
    std::optional<qint64> downloadedFileSize(const ImageModelEntry &entry) const;
    qint64 totalDiskUsage() const;

    void refreshDownloadStates();
    // A folder or a ".zip" of one; throws CustomImageModelError or ImageModelFileError.
    QCoro::Task<ImageModelEntry> importCustomModel(QString source, std::optional<QString> displayName);
    // Also stops the model's download.
    void remove(const ImageModelEntry &entry);

    // Fetches the archive into a staging folder beside the models, checks its size and digest,
    // unpacks and checks it there and only then puts it in place of the model's folder, so a
    // failed download leaves an earlier copy working. The transfer stops past three times the
    // catalogue size. A second call while one runs does nothing.
    void download(const ImageModelEntry &entry);
    void cancelDownload(const ImageModelEntry &entry);
    bool isDownloading(const QString &id) const { return m_activeTasks.contains(id); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> runDownload(ImageModelEntry entry, std::stop_token stop, quint64 generation);
    // The folder below base that holds a unet, as the resources are looked for.
    static std::optional<QString> resourcesIn(const QString &base, const QString &archiveRootDirName);
    std::optional<QString> modelFolder(const QString &id) const;
    void migrateLegacyDirectory();
    void loadCustomRecords();
    void saveCustomRecords() const;
    bool isStale(const CustomImageModelRecord &record) const;

    QString m_directory;
    QList<ImageModelEntry> m_catalogue;
    QList<CustomImageModelRecord> m_customRecords;
    QHash<QString, State> m_states;
    std::shared_ptr<network::HttpTransport> m_transport;
    QString m_hubBaseURL;
    QHash<QString, async::TaskHandle> m_activeTasks;
    QHash<QString, quint64> m_taskGenerations;
    quint64 m_nextGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace pellix::imagegen
