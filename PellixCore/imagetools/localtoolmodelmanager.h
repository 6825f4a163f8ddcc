#pragma once

#include "imagetools/checkedfiledownloads.h"
#include "imagetools/toolmodelcatalog.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

namespace pellix::imagetools {

class LoadedToolModelCache;

// The tools' weight files: one per variant in the models folder, fetched from the hub and
// checked against the variant's digest (see CheckedFileDownloads). Confined to the main thread.
class LocalToolModelManager : public QObject {
    Q_OBJECT
public:
    using State = LocalToolModelDownloadState;
    static constexpr const char *stagingFolderName = CheckedFileDownloads::stagingFolderName;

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
    const QHash<QString, State> &downloadStates() const { return m_files.states(); }
    State state(const QString &variantId) const { return m_files.state(variantId); }
    // From the states alone: refresh first for the disk's truth.
    bool isDownloaded(const ToolModelVariant &variant) const;
    bool isDownloading(const QString &variantId) const { return m_files.isDownloading(variantId); }

    void refreshDownloadStates();
    // A second start while one runs is ignored; a downloaded variant is fetched again.
    void downloadModel(const ToolModelVariant &variant);
    void cancelDownload(const ToolModelVariant &variant);
    // Stops a running download, removes the file and drops the loaded network.
    void deleteModel(const ToolModelVariant &variant);

Q_SIGNALS:
    void downloadStatesChanged();

private:
    void migrateLegacyFolder();

    QString m_legacyDirectory;
    QString m_hubBaseURL;
    std::shared_ptr<LoadedToolModelCache> m_cache;
    CheckedFileDownloads m_files;
};

}  // namespace pellix::imagetools
