#pragma once

#include "async/taskhandle.h"
#include "embedding/embeddingtypes.h"
#include "knowledge/folderwatcher.h"
#include "knowledge/incrementalindexer.h"
#include "knowledge/knowledgeindexstore.h"
#include "store/storeboundtasks.h"
#include "store/storequiescable.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::embedding {
class EmbeddingService;
}
namespace pellix::store {
class ModelContext;
}

namespace pellix::knowledge {

class KnowledgeBaseService;

// Drives the watched folders while the application runs: their records, one watcher and at
// most one scan each, debounced changes, requests during a scan folded into one follow-up,
// and a call of onFolderChanged after a scan that changed files. Main thread.
class KnowledgeIndexCoordinator : public QObject, public store::StoreQuiescable {
    Q_OBJECT
public:
    struct ScanState {
        std::optional<IncrementalIndexer::Progress> progress;
        QDateTime startedAt;
    };

    struct Dependencies {
        QString directory;  // where the index files live
        std::shared_ptr<KnowledgeBaseService> knowledge;
        std::shared_ptr<embedding::EmbeddingService> embedding;  // the provider of new folders' bases
        std::shared_ptr<FolderWatchHub> watchers;                 // none: folders are not watched
        QStringList neverWatchBelow;                              // the application's own folders
        std::function<void(const QString &folderId)> onFolderChanged;
        std::function<QDateTime()> now;  // none: the system clock
        std::chrono::milliseconds debounce = std::chrono::seconds(2);
        IncrementalIndexer::Limits limits;
        int watchLimit = 0;  // for tests: watches per folder before the system's limit is met (0: none)
    };

    explicit KnowledgeIndexCoordinator(Dependencies dependencies, QObject *parent = nullptr);
    ~KnowledgeIndexCoordinator() override;

    // Binds the store, reloads the folders and starts their watchers; scans nothing.
    void start(store::ModelContext &context);

    const std::vector<WatchedFolder> &folders() const { return m_folders; }
    const QHash<QString, ScanState> &scanning() const { return m_scanning; }
    const QHash<QString, IncrementalIndexer::Report> &lastReports() const { return m_lastReports; }
    // Index files that could not be read; their bases are kept.
    const std::vector<KnowledgeIndexStore::Unreadable> &unreadable() const { return m_unreadable; }
    const KnowledgeIndexStore &store() const { return m_store; }

    std::optional<WatchedFolder> folder(const QString &id) const;
    std::optional<WatchedFolder> folderForKnowledgeBase(const QString &knowledgeBaseId) const;

    std::expected<WatchedFolder, QString> addFolder(const QString &path, embedding::EmbeddingProvider provider);
    void rescan(const QString &folderId);
    void setExclusions(const QStringList &patterns, const QString &folderId);
    void forget(const QString &folderId);
    void rescanAll();
    void rescanIfStale(double minimumIntervalSeconds);
    // The application came to the front: folders the system can't watch whole are rescanned.
    void applicationActivated();

    bool isScanning(const QString &folderId) const { return m_scanning.contains(folderId); }
    bool isWatched(const QString &folderId) const { return m_watchers.count(folderId) > 0; }
    bool watchLimitReached(const QString &folderId) const;
    qint64 totalIndexedChunks() const;
    qint64 totalIndexedFiles() const;

    // A change below the folder, as its watcher reports it: a rescan after the debounce.
    void scheduleDebouncedRescan(const QString &folderId);

    QCoro::Task<void> waitUntilIdle();
    QCoro::Task<void> quiesce() override;

Q_SIGNALS:
    void changed();

private:
    QDateTime now() const;
    void startWatching(const WatchedFolder &folder);
    void upsert(const WatchedFolder &folder);
    void save(const WatchedFolder &folder);
    void complete(const QString &folderId, IncrementalIndexer::Outcome outcome, bool cancelled);
    IncrementalIndexer::Services servicesFor(const QString &folderId);
    void reload();

    Dependencies m_deps;
    KnowledgeIndexStore m_store;
    std::vector<WatchedFolder> m_folders;
    std::vector<KnowledgeIndexStore::Unreadable> m_unreadable;
    QHash<QString, ScanState> m_scanning;
    QHash<QString, IncrementalIndexer::Report> m_lastReports;
    QPointer<store::ModelContext> m_context;
    QHash<QString, async::TaskHandle> m_tasks;
    store::StoreBoundTasks m_bound;
    QSet<QString> m_rescanRequested;
    std::optional<QDateTime> m_lastForegroundScan;
    std::map<QString, std::unique_ptr<FolderWatcher>> m_watchers;
    QHash<QString, async::TaskHandle> m_debounce;
};

}  // namespace pellix::knowledge
