/*
 * Ties the tool catalogue to the files on disk: it turns a variant into a file id, a download
 * address and a digest, and leaves fetching, checking and state keeping to m_files. Construction
 * settles both folders, moves weights over from the legacy folder and then reads the disk, in that
 * order. State changes in m_files are passed on as this object's own signal. Deletion also reaches
 * into the cache of loaded networks, through a task that does not wait for the caller.
 */
#include "imagetools/localtoolmodelmanager.h"

#include "imagetools/loadedtoolmodelcache.h"

#include "platform/paths.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

namespace pellix::imagetools {

using Kind = LocalToolModelDownloadState::Kind;

namespace {

QString orDefaultModelsDirectory(QString directory) {
    if (directory.isEmpty()) return QDir(platform::DataFolders::applicationSupport()).filePath(QStringLiteral("LocalToolModels"));
    return directory;
}

}  // namespace

LocalToolModelManager::LocalToolModelManager(Options options, QObject *parent)
    : QObject(parent), m_legacyDirectory(std::move(options.legacyDirectory)), m_hubBaseURL(std::move(options.hubBaseURL)),
      m_cache(std::move(options.cache)),
      m_files(orDefaultModelsDirectory(std::move(options.modelsDirectory)), QStringLiteral(".safetensors"),
              std::move(options.transport)) {
    // When the override variable is set, the legacy folder is looked for under that root, so a
    // redirected run leaves the user's real documents folder alone.
    if (m_legacyDirectory.isEmpty()) {
        const QString root = qEnvironmentVariable(platform::DataFolders::overrideVariable);
        const QString documents = root.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                                 : QDir(root).filePath(QStringLiteral("documents"));
        m_legacyDirectory = QDir(documents).filePath(QStringLiteral("LocalToolModels"));
    }
    connect(&m_files, &CheckedFileDownloads::statesChanged, this, &LocalToolModelManager::downloadStatesChanged);
    // Moved before the refresh, so that weights just brought over are already counted in the first
    // states.
    migrateLegacyFolder();
    refreshDownloadStates();
}

LocalToolModelManager::~LocalToolModelManager() = default;

QString LocalToolModelManager::modelsDirectory() const {
    return m_files.directory();
}

QString LocalToolModelManager::modelFilePath(const ToolModelVariant &variant) const {
    return m_files.filePath(variant.id);
}

bool LocalToolModelManager::isDownloaded(const ToolModelVariant &variant) const {
    return state(variant.id).kind == Kind::downloaded;
}

// Moves what it can and deletes the legacy folder only if nothing in it had to stay. With one
// weight file and one subfolder, the file moves, the subfolder keeps the legacy folder, and the
// next construction tries again.
void LocalToolModelManager::migrateLegacyFolder() {
    QDir legacy(m_legacyDirectory);
    if (!legacy.exists()) return;
    const QDir models(modelsDirectory());
    bool everyItemSafe = true;
    for (const QString &name : legacy.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (models.exists(name)) continue;  // the copy here wins; the legacy one goes with the folder
        // Weight files only, looked at without following a link: a pipe planted here would hold
        // the first read of the weights for good. What stays keeps the folder.
        struct stat info {};
        if (::lstat(QFile::encodeName(legacy.filePath(name)).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
            everyItemSafe = false;
            continue;
        }
        // A true result means the move failed.
        if (renameOver(legacy.filePath(name), models.filePath(name))) everyItemSafe = false;
    }
    // A weight file that could not be moved stays where it was rather than being deleted.
    if (everyItemSafe) legacy.removeRecursively();
}

void LocalToolModelManager::refreshDownloadStates() {
    QStringList ids;
    // States are asked for by catalogue id, so a file of another name in the folder is not
    // reported.
    for (const ToolModelVariant &v : ToolModelCatalog::all()) ids.append(v.id);
    m_files.refresh(ids);
}

void LocalToolModelManager::downloadModel(const ToolModelVariant &variant) {
    QString base = m_hubBaseURL;
    // A configured base works with or without its trailing slash. Strict parsing below makes a
    // malformed address an invalid QUrl instead of a silently repaired one.
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    const QUrl url(base + variant.huggingFaceRepo + QStringLiteral("/resolve/main/") + variant.fileName, QUrl::StrictMode);
    m_files.download(variant.id, url, variant.sha256);
}

void LocalToolModelManager::cancelDownload(const ToolModelVariant &variant) {
    m_files.cancel(variant.id);
}

void LocalToolModelManager::deleteModel(const ToolModelVariant &variant) {
    m_files.remove(variant.id);
    if (m_cache) {
        // The eviction waits its turn on the network thread, behind any run in progress. The task
        // copies the cache pointer and the id, so neither the variant nor this manager has to
        // outlive it.
        async::spawnOnMain([cache = m_cache, id = variant.id](std::stop_token) -> QCoro::Task<void> {
            auto evicting = cache->evict(id);
            co_await std::move(evicting);
        });
    }
}

}  // namespace pellix::imagetools
