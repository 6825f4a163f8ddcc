/*
 * Keeps run views either in memory or in one JSON file, behind the same load and save pair. In
 * both stores a save replaces the earlier list as a whole, and a mutex per store object keeps its
 * loads and saves from overlapping. The file store gives an empty list for a file it cannot use,
 * so callers cannot tell that from having no views.
 */
#include "worksync/workviewstore.h"

#include "platform/backupexclusion.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>

namespace pellix::worksync {

QString WorkFileViewStore::defaultPath() {
    return platform::DataFolders::applicationSupport() + QStringLiteral("/Pellix-Work-Sync/views.json");
}

using text::SyncJSON;

std::vector<WorkRunView> MemoryWorkViewStore::load() {
    std::lock_guard lock(m_lock);
    return m_views;
}

void MemoryWorkViewStore::save(const std::vector<WorkRunView> &views) {
    std::lock_guard lock(m_lock);
    m_views = views;
}

std::vector<WorkRunView> WorkFileViewStore::load() {
    std::lock_guard lock(m_lock);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Read one byte past the bound, so a longer file is known without reading it whole.
    const QByteArray bytes = file.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes) return {};
    const auto parsed = SyncJSON::parse(bytes);
    if (!parsed || !parsed->arrayValue()) return {};
    std::vector<WorkRunView> views;
    // An element that does not decode is skipped, and the rest of the list still loads.
    for (const SyncJSON &element : *parsed->arrayValue())
        if (auto view = WorkSyncCodec::decodeRun(element.canonicalBytes())) views.push_back(std::move(*view));
    return views;
}

void WorkFileViewStore::save(const std::vector<WorkRunView> &views) {
    SyncJSON::Array array;
    array.reserve(views.size());
    for (const WorkRunView &view : views) array.push_back(WorkSyncCodec::viewFileJSON(view));
    // The text is built before the lock is taken, so other threads wait for the disk work alone.
    // The folder has to exist before the file is written into it.
    const QByteArray bytes = SyncJSON::array(std::move(array)).canonicalBytes();
    std::lock_guard lock(m_lock);
    const QString folder = QFileInfo(m_path).absolutePath();
    (void)platform::DataFolders::ensurePrivateFolder(folder);
    (void)platform::BackupExclusion::mark(folder);
    (void)platform::DataFolders::writePrivateFile(m_path, bytes);
}

}  // namespace pellix::worksync
