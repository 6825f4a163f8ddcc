#pragma once

#include "async/taskhandle.h"
#include "local/downloadresumestore.h"
#include "local/localmodelcatalog.h"
#include "network/httptransport.h"
#include "platform/backupexclusion.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::local {

struct LocalModelDownloadState {
    enum class Kind { downloading, error, notDownloaded, downloaded };
    Kind kind = Kind::notDownloaded;
    double progress = 0;  // downloading
    QString error;        // error

    static LocalModelDownloadState downloading(double progress) { return {Kind::downloading, progress, {}}; }
    static LocalModelDownloadState failed(QString text) { return {Kind::error, 0, std::move(text)}; }
    static LocalModelDownloadState notDownloaded() { return {}; }
    static LocalModelDownloadState downloaded() { return {Kind::downloaded, 0, {}}; }
    bool operator==(const LocalModelDownloadState &) const = default;
};

// The one owner of the GGUF model files: where they live, the download state of every entry,
// downloads with resume, size and checksum checks, deletion, custom models and imports.
// Confined to the main thread.
class LocalModelManager : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<LocalModelCatalog> catalog;
        std::shared_ptr<network::HttpTransport> transport;
        QString modelsDirectory;     // empty: <support>/LocalModels
        QString legacyDirectory;     // empty: <documents>/LocalModels
        QString temporaryDirectory;  // empty: the system's temporary folder
        std::optional<DownloadResumeStore> resumeStore;
        // Puts a finished file in place of another in one step (rename); tests make it fail.
        std::function<bool(const QString &from, const QString &to)> replaceFile;
    };

    // Moves the legacy folder's models in, removes retired files, reads the states.
    explicit LocalModelManager(Options options);
    ~LocalModelManager() override;

    const std::shared_ptr<LocalModelCatalog> &catalog() const { return m_catalog; }
    const DownloadResumeStore &resumeStore() const { return m_resumeStore; }

    QHash<QString, LocalModelDownloadState> downloadStates() const { return m_states; }
    LocalModelDownloadState state(const QString &id) const { return m_states.value(id); }
    void setDownloadState(const QString &id, const LocalModelDownloadState &state);
    std::vector<LocalModelEntry> downloadedModels() const;
    // The smallest downloaded model that a machine of this memory holds; the first of equal sizes.
    std::optional<LocalModelEntry> smallestDownloadedModel(quint64 ramBytes) const;

    QString modelsDirectory() const;
    // Nothing for an entry whose file name could leave the folder.
    std::optional<QString> modelFilePath(const LocalModelEntry &entry) const;
    bool isDownloaded(const LocalModelEntry &entry) const;
    std::optional<qint64> downloadedFileSize(const LocalModelEntry &entry) const;
    std::optional<QDateTime> downloadDate(const LocalModelEntry &entry) const;
    qint64 totalDiskUsage();
    QString formattedDiskUsage();

    void refreshDownloadStates();
    void downloadModel(const LocalModelEntry &entry);
    void cancelDownload(const LocalModelEntry &entry);
    void deleteModel(const LocalModelEntry &entry);
    // The running download of an id (a done handle when none runs).
    async::TaskHandle downloadTask(const QString &id) const { return m_activeTasks.value(id); }

    // The repository and file name are checked first; nothing is stored when they are unsafe.
    std::expected<LocalModelEntry, QString> addCustomModel(const QString &huggingFaceRepo, const QString &fileName,
                                                           const QString &parameterCount);
    // Copies a GGUF file (a symbolic link: the file it names) into the models folder.
    QCoro::Task<std::expected<LocalModelEntry, QString>> importLocalFile(QString path);

    // Marks a file for our backups to leave out (an extended attribute).
    static inline const char *backupExclusionAttribute = platform::BackupExclusion::attribute;
    static bool isExcludedFromBackup(const QString &path);

Q_SIGNALS:
    void downloadStatesChanged();

private:
    QCoro::Task<void> runDownload(LocalModelEntry entry, std::optional<QByteArray> resume, bool fromResume,
                                  std::stop_token stop, quint64 generation);
    void migrateLegacyFolder();
    QString temporaryDirectory() const;

    std::shared_ptr<LocalModelCatalog> m_catalog;
    std::shared_ptr<network::HttpTransport> m_transport;
    QString m_modelsDirectory;
    QString m_legacyDirectory;
    QString m_temporaryDirectory;
    DownloadResumeStore m_resumeStore;
    std::function<bool(const QString &, const QString &)> m_replaceFile;
    QHash<QString, LocalModelDownloadState> m_states;
    QHash<QString, async::TaskHandle> m_activeTasks;
    QHash<QString, quint64> m_taskGenerations;  // a late job of an older task changes nothing
    QHash<QString, QByteArray> m_resumeData;
    quint64 m_nextGeneration = 0;
    struct DiskUsage {
        qint64 value = 0;
        QDateTime at;
        QString signature;
    };
    std::optional<DiskUsage> m_diskUsageCache;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace pellix::local
