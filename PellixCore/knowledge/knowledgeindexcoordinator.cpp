/*
 * Keeps watched folders indexed into their knowledge bases. A watcher's signal, an edit of the
 * exclusions or a direct call leads to rescan, which spawns a scan on a copy of the folder and
 * hands its outcome to complete. The list in memory is what the methods read, the store is its
 * saved form, and the maps keyed by folder id hold watchers, pending waits and running scans.
 * start has to come first: without the context it sets, rescan does nothing and addFolder refuses.
 */
#include "knowledge/knowledgeindexcoordinator.h"

#include "async/executor.h"
#include "async/sleep.h"
#include "embedding/embeddingservice.h"
#include "knowledge/knowledgebaseservice.h"
#include "store/knowledgebase.h"
#include "store/modelcontext.h"
#include "text/textutil.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace pellix::knowledge {

namespace {

// Strips both ends only; inner blanks and other whitespace such as a newline stay. " build\t"
// gives "build", and a pattern of blanks alone gives an empty string.
QString trimmedSpacesAndTabs(const QString &pattern) {
    qsizetype from = 0, to = pattern.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(pattern[from])) ++from;
    while (to > from && blank(pattern[to - 1])) --to;
    return pattern.mid(from, to - from);
}

}  // namespace

KnowledgeIndexCoordinator::KnowledgeIndexCoordinator(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_store(m_deps.directory) {
    reload();
}

KnowledgeIndexCoordinator::~KnowledgeIndexCoordinator() {
    // A signal already posted to the main thread finds its QPointer null once this object is gone,
    // and does nothing.
    m_watchers.clear();
    m_bound.cancelAll();
}

QDateTime KnowledgeIndexCoordinator::now() const { return m_deps.now ? m_deps.now() : QDateTime::currentDateTimeUtc(); }

// Replaces both lists with what the store holds, so a change kept in memory alone, such as the
// scan times complete does not save, is lost here.
void KnowledgeIndexCoordinator::reload() {
    auto loaded = m_store.loadAll();
    m_folders = std::move(loaded.folders);
    m_unreadable = std::move(loaded.unreadable);
}

// Watches the folders but scans none: files changed before this call are found by a later rescan.
void KnowledgeIndexCoordinator::start(store::ModelContext &context) {
    m_context = &context;
    m_bound.bind(context);
    reload();
    for (const WatchedFolder &f : m_folders) startWatching(f);
    Q_EMIT changed();
}

// Answers a copy; an edit to it takes effect only through upsert, and lasts only through save.
std::optional<WatchedFolder> KnowledgeIndexCoordinator::folder(const QString &id) const {
    for (const WatchedFolder &f : m_folders)
        if (f.id == id) return f;
    return std::nullopt;
}

std::optional<WatchedFolder> KnowledgeIndexCoordinator::folderForKnowledgeBase(const QString &knowledgeBaseId) const {
    for (const WatchedFolder &f : m_folders)
        if (f.knowledgeBaseId == knowledgeBaseId) return f;
    return std::nullopt;
}

void KnowledgeIndexCoordinator::startWatching(const WatchedFolder &folder) {
    // The old watcher goes first: emplace would leave an existing entry in place, and a folder
    // that no longer resolves must not keep one.
    m_watchers.erase(folder.id);
    if (!m_deps.watchers) return;
    const auto root = folder.resolveURL();
    if (!root) return;
    FolderWatchHub::Options options;
    options.exclusionPatterns = folder.exclusionPatterns;
    options.neverBelow = m_deps.neverWatchBelow;
    options.watchLimit = m_deps.watchLimit;
    // Called on the hub's thread: only the hop to the main thread happens there.
    auto watcher = m_deps.watchers->watch(*root, options, [self = QPointer(this), id = folder.id] {
        async::postToMain([self, id] {
            if (self) self->scheduleDebouncedRescan(id);
        });
    });
    // A null watcher is not stored, which lets watchLimitReached use an entry without a check.
    if (watcher) m_watchers.emplace(folder.id, std::move(watcher));
}

bool KnowledgeIndexCoordinator::watchLimitReached(const QString &folderId) const {
    const auto it = m_watchers.find(folderId);
    return it != m_watchers.end() && it->second->limitReached();
}

// Each call cancels the pending wait and starts a new one, so a burst of changes ends in one
// rescan. With a wait of 2 s and signals at 0, 1 and 1.5 s, the rescan comes at about 3.5 s.
void KnowledgeIndexCoordinator::scheduleDebouncedRescan(const QString &folderId) {
    if (const auto it = m_debounce.constFind(folderId); it != m_debounce.constEnd()) it->cancel();
    const auto wait = m_deps.debounce;
    m_debounce.insert(folderId, m_bound.spawn([self = QPointer(this), folderId, wait](std::stop_token stop) -> QCoro::Task<void> {
        co_await async::sleepFor(wait, stop);
        if (stop.stop_requested() || !self) co_return;
        self->rescan(folderId);
    }));
}

IncrementalIndexer::Services KnowledgeIndexCoordinator::servicesFor(const QString &folderId) {
    IncrementalIndexer::Services s;
    s.knowledge = m_deps.knowledge;
    s.context = m_context;
    s.store = m_store;
    s.now = m_deps.now;
    // A forgotten folder's scan, cancelled but still finishing, must not write its file again.
    s.maySave = [self = QPointer(this), folderId] { return self && self->folder(folderId).has_value(); };
    return s;
}

// A folder has one scan at a time. Requests made during it are kept as a single mark, so three
// calls while a scan runs lead to one more scan, started by complete.
void KnowledgeIndexCoordinator::rescan(const QString &folderId) {
    if (m_tasks.contains(folderId)) {
        m_rescanRequested.insert(folderId);
        return;
    }
    const auto found = folder(folderId);
    // Without the application's store there is nothing to index into.
    if (!found || !m_context) return;
    m_scanning.insert(folderId, ScanState{std::nullopt, now()});
    auto services = servicesFor(folderId);
    const auto limits = m_deps.limits;
    m_tasks.insert(folderId, m_bound.spawn([self = QPointer(this), folderId, copy = *found, services,
                                            limits](std::stop_token stop) -> QCoro::Task<void> {
        auto progress = [self, folderId](const IncrementalIndexer::Progress &p) {
            if (!self) return;
            const auto it = self->m_scanning.find(folderId);
            // forget drops the entry while its scan may still be finishing; a late report is then
            // ignored.
            if (it == self->m_scanning.end()) return;
            it->progress = p;
            Q_EMIT self->changed();
        };
        auto scanning = IncrementalIndexer::scan(copy, services, limits, progress, stop);
        auto outcome = co_await std::move(scanning);
        if (self) self->complete(folderId, std::move(outcome), stop.stop_requested());
    }));
    Q_EMIT changed();
}

// Takes a scan's outcome into the list, also when the scan was cancelled. The running marks are
// cleared first, as the rescan at the end would otherwise see the folder as still being scanned
// and only queue itself.
void KnowledgeIndexCoordinator::complete(const QString &folderId, IncrementalIndexer::Outcome outcome, bool cancelled) {
    m_scanning.remove(folderId);
    m_tasks.remove(folderId);
    const auto current = folder(folderId);
    if (!current) {
        Q_EMIT changed();
        return;
    }
    // Exclusions edited while the scan ran win over the scan's copy; their rescan follows.
    outcome.folder.exclusionPatterns = current->exclusionPatterns;
    // A scan that found nothing new writes no file; its scan times stay in memory until the next
    // save.
    const bool unchanged = outcome.folder.sameBesideScanTimes(*current);
    upsert(outcome.folder);
    if (!unchanged) save(outcome.folder);
    const auto &r = outcome.report;
    const bool changedFiles = r.added + r.updated + r.removed >= 1;
    m_lastReports.insert(folderId, outcome.report);
    Q_EMIT changed();
    if (changedFiles && m_deps.onFolderChanged) m_deps.onFolderChanged(folderId);
    // The mark is cleared in either case, but a cancelled scan starts no follow-up.
    if (m_rescanRequested.remove(folderId) && !cancelled) rescan(folderId);
}

// Replaces the entry with the same id in its place, or appends the folder when the id is new.
void KnowledgeIndexCoordinator::upsert(const WatchedFolder &updated) {
    for (WatchedFolder &f : m_folders)
        if (f.id == updated.id) {
            f = updated;
            return;
        }
    m_folders.push_back(updated);
}

void KnowledgeIndexCoordinator::save(const WatchedFolder &folder) { (void)m_store.save(folder); }

// Answers the new folder with its first scan already requested, or the reason it could not be
// added. The bookmark and the context are checked before anything is written, so those refusals
// leave nothing behind.
std::expected<WatchedFolder, QString> KnowledgeIndexCoordinator::addFolder(const QString &path,
                                                                           embedding::EmbeddingProvider provider) {
    QString why;
    // Makes the path absolute and removes dots and doubled separators: "/home/a/../b/" becomes
    // "/home/b".
    const QString standardised = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const auto bookmark = WatchedFolder::makeBookmark(standardised, &why);
    if (!bookmark) return std::unexpected(why);
    if (!m_context) return std::unexpected(QStringLiteral("The store is not open."));
    // A provider refused for background work, or a missing embedding service, does not fail the
    // call: the base is made with the local provider instead.
    const bool allowed = m_deps.embedding && !m_deps.embedding->denialReason(provider, embedding::Origin::background);
    const QString providerRaw = embedding::rawValue(allowed ? provider : embedding::EmbeddingProvider::local);

    WatchedFolder f;
    f.id = text::makeUUIDString();
    f.bookmark = *bookmark;
    f.displayPath = standardised;
    f.knowledgeBaseId = text::makeUUIDString();
    f.exclusionPatterns = WatchedFolder::defaultExclusions();
    f.addedAt = now();
    auto base = store::KnowledgeBase::make(f.knowledgeBaseId, f.folderName(), store::fromQDateTime(f.addedAt), providerRaw, 0, 0);
    m_context->insert(base);
    (void)m_context->save();
    if (auto saved = m_store.save(f); !saved) {
        // No record would ever name the base: it goes again.
        if (m_deps.knowledge) m_deps.knowledge->deleteKnowledgeBase(f.knowledgeBaseId, *m_context);
        return std::unexpected(saved.error());
    }
    // Listed before the rescan, which looks the folder up by its id and would otherwise return at
    // once.
    m_folders.push_back(f);
    startWatching(f);
    rescan(f.id);
    Q_EMIT changed();
    return f;
}

// Blank patterns are dropped, so " *.tmp " and a lone tab leave just "*.tmp"; an empty list
// removes all exclusions. If a scan is running, the rescan at the end is queued behind it.
void KnowledgeIndexCoordinator::setExclusions(const QStringList &patterns, const QString &folderId) {
    auto found = folder(folderId);
    if (!found) return;
    QStringList cleaned;
    for (const QString &p : patterns)
        if (const QString t = trimmedSpacesAndTabs(p); !t.isEmpty()) cleaned.append(t);
    found->exclusionPatterns = cleaned;
    upsert(*found);
    save(*found);
    // Newly excluded folders stop waking the watcher.
    if (m_watchers.count(folderId)) startWatching(*found);
    Q_EMIT changed();
    rescan(folderId);
}

void KnowledgeIndexCoordinator::forget(const QString &folderId) {
    const auto found = folder(folderId);
    if (!found) return;
    if (const auto it = m_tasks.constFind(folderId); it != m_tasks.constEnd()) it->cancel();
    m_tasks.remove(folderId);
    m_watchers.erase(folderId);
    if (const auto it = m_debounce.constFind(folderId); it != m_debounce.constEnd()) it->cancel();
    m_debounce.remove(folderId);
    // Has to come before the indexer's forget: from here on maySave answers false for a scan still
    // finishing, and complete drops its outcome. The copy taken above still describes the folder
    // for the clean-up.
    std::erase_if(m_folders, [&](const WatchedFolder &f) { return f.id == folderId; });
    IncrementalIndexer::forget(*found, servicesFor(folderId));
    m_scanning.remove(folderId);
    m_lastReports.remove(folderId);
    Q_EMIT changed();
}

void KnowledgeIndexCoordinator::rescanAll() {
    // The ids are gathered first because rescan emits changed, and a connected slot may alter the
    // list during the loop.
    const auto ids = [&] {
        QStringList out;
        for (const WatchedFolder &f : m_folders) out.append(f.id);
        return out;
    }();
    for (const QString &id : ids) rescan(id);
}

// The first call scans at once; later ones only when the interval has passed since the last call
// that scanned. With a minimum of 300, a call after 120 s returns and one after 300 s scans.
// Rescans started elsewhere do not move this time.
void KnowledgeIndexCoordinator::rescanIfStale(double minimumIntervalSeconds) {
    const QDateTime t = now();
    if (m_lastForegroundScan && double(m_lastForegroundScan->msecsTo(t)) / 1000.0 < minimumIntervalSeconds) return;
    m_lastForegroundScan = t;
    rescanAll();
}

// Rescans just the folders whose watcher reports its limit reached, with no minimum interval.
void KnowledgeIndexCoordinator::applicationActivated() {
    QStringList ids;
    for (const WatchedFolder &f : m_folders)
        if (watchLimitReached(f.id)) ids.append(f.id);
    for (const QString &id : ids) rescan(id);
}

// Counts from the list in memory, so a running scan's chunks show once complete has taken them in.
qint64 KnowledgeIndexCoordinator::totalIndexedChunks() const {
    qint64 total = 0;
    for (const WatchedFolder &f : m_folders) total += f.indexedChunkCount();
    return total;
}

qint64 KnowledgeIndexCoordinator::totalIndexedFiles() const {
    qint64 total = 0;
    for (const WatchedFolder &f : m_folders) total += f.indexedFileCount();
    return total;
}

QCoro::Task<void> KnowledgeIndexCoordinator::waitUntilIdle() { co_await m_bound.drain(); }

QCoro::Task<void> KnowledgeIndexCoordinator::quiesce() {
    co_await m_bound.quiesce();
    // Cleared after the tasks have ended: a leftover entry here would make rescan queue its
    // request behind a scan that no longer runs.
    m_tasks.clear();
    m_scanning.clear();
    m_debounce.clear();
    Q_EMIT changed();
}

}  // namespace pellix::knowledge
