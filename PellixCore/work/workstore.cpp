/*
 * Turns runs, projects, undo copies and diffs into files below m_directory and reads them back.
 * Ids pass isAcceptedId before they become part of a path, and contents come back through
 * readFile, which yields nothing when a file cannot be opened or read. Loading and changing
 * records takes m_lock; reading snapshots or diffs goes without it. The mutex is not recursive, so
 * a method that holds it must not call another that takes it.
 */
#include "work/workstore.h"

#include "platform/backupexclusion.h"
#include "platform/paths.h"
#include "platform/regularfile.h"
#include "text/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace pellix::work {

namespace {

// Full-width digits and letters A to F count as well. Neither '.' nor '/' passes, so a filtered id
// cannot climb out of its folder.
bool isSafeChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F') || u == u'-' ||
           (u >= 0xFF10 && u <= 0xFF19) || (u >= 0xFF21 && u <= 0xFF26) || (u >= 0xFF41 && u <= 0xFF46);
}

std::optional<QByteArray> readFile(const QString &path) {
    struct stat st {};
    const platform::FileDescriptor fd = platform::openRegularFileForReading(path, platform::LastLink::refuse, st);
    if (!fd.isOpen()) return std::nullopt;
    QByteArray out;
    char buf[65536];
    // One read may return less than the buffer holds, so a short count is not the end; zero is. An
    // error discards the bytes gathered so far.
    while (true) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

QByteArray encode(const text::Json &value) { return QByteArray::fromStdString(text::writeCompactJson(value)); }

}  // namespace

QString WorkStore::defaultDirectory() {
    return QDir(platform::DataFolders::applicationSupport()).filePath(QStringLiteral("DazaZado"));
}

// Filters instead of refusing: "ab/../12" becomes "ab12". Skipped characters do not use up the 64.
QString WorkStore::folderSafe(const QString &id) {
    QString out;
    for (QChar c : id) {
        if (out.size() == 64) break;
        if (isSafeChar(c)) out += c;
    }
    return out;
}

// An id passes when filtering changes nothing: a hyphenated 36-character UUID does, the same one
// in braces does not, nor do 65 hex digits.
bool WorkStore::isAcceptedId(const QString &id) {
    const QString safe = folderSafe(id);
    return !safe.isEmpty() && safe == id;
}

QString WorkStore::runFolder(const QString &runId) const {
    return m_directory + QStringLiteral("/runs/") + runId;
}

// Folders 0700 from the start, the root marked for backups to leave out, the file 0600
// replaced in one step.
static std::expected<void, QString> protectedWrite(const QString &root, const QString &path, const QByteArray &bytes) {
    // The folder has to exist before the file can be written into it. The root is marked at each
    // write because wipe may have removed the one marked before.
    platform::DataFolders::ensurePrivateFolder(QFileInfo(path).absolutePath());
    platform::BackupExclusion::mark(root);
    return platform::DataFolders::writePrivateFile(path, bytes);
}

std::vector<WorkRun> WorkStore::loadRuns() const {
    const std::lock_guard lock(m_lock);
    const QDir runs(m_directory + QStringLiteral("/runs"));
    if (!runs.exists()) return {};
    std::vector<WorkRun> out;
    const QStringList names = runs.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        const auto bytes = readFile(runs.filePath(name) + QStringLiteral("/run.json"));
        if (!bytes) continue;
        const auto json = text::readJson(std::string_view(bytes->constData(), std::size_t(bytes->size())));
        if (!json) continue;
        auto run = workRunFromJson(*json);
        // The folder name must agree with the id inside the record, so a folder copied under
        // another name does not list the same run twice.
        if (!run || folderSafe(run->id) != name) continue;
        out.push_back(std::move(*run));
    }
    // The listing comes unsorted; runs with equal createdAt keep its order.
    std::stable_sort(out.begin(), out.end(), [](const WorkRun &a, const WorkRun &b) { return a.createdAt > b.createdAt; });
    return out;
}

std::optional<WorkRun> WorkStore::loadRun(const QString &id) const {
    if (!isAcceptedId(id)) return std::nullopt;
    const std::lock_guard lock(m_lock);
    const auto bytes = readFile(runFolder(id) + QStringLiteral("/run.json"));
    if (!bytes) return std::nullopt;
    const auto json = text::readJson(std::string_view(bytes->constData(), std::size_t(bytes->size())));
    if (!json) return std::nullopt;
    auto run = workRunFromJson(*json);
    if (!run || run->id != id) return std::nullopt;
    return std::move(*run);
}

void WorkStore::saveRun(const WorkRun &run) const {
    if (!isAcceptedId(run.id)) return;
    const std::lock_guard lock(m_lock);
    (void)protectedWrite(m_directory, runFolder(run.id) + QStringLiteral("/run.json"), encode(toJson(run)));
}

void WorkStore::deleteRun(const QString &id) const {
    // Without this check an empty id would make the path "runs/", and the removal below would
    // delete every run.
    if (!isAcceptedId(id)) return;
    const std::lock_guard lock(m_lock);
    QDir(runFolder(id)).removeRecursively();
}

// All or nothing, unlike loadRuns: one element that does not convert empties the result. An empty
// list can also mean a missing or damaged file, and saving it back would replace what is there.
std::vector<WorkProject> WorkStore::loadProjects() const {
    const std::lock_guard lock(m_lock);
    const auto bytes = readFile(m_directory + QStringLiteral("/projects.json"));
    if (!bytes) return {};
    const auto json = text::readJson(std::string_view(bytes->constData(), std::size_t(bytes->size())));
    if (!json || !json->is_array()) return {};
    std::vector<WorkProject> out;
    for (const auto &element : *json) {
        auto project = workProjectFromJson(element);
        if (!project) return {};
        out.push_back(std::move(*project));
    }
    return out;
}

void WorkStore::saveProjects(const std::vector<WorkProject> &projects) const {
    text::Json array = text::Json::array();
    for (const WorkProject &p : projects) array.push_back(toJson(p));
    const std::lock_guard lock(m_lock);
    (void)protectedWrite(m_directory, m_directory + QStringLiteral("/projects.json"), encode(array));
}

void WorkStore::wipe() const {
    const std::lock_guard lock(m_lock);
    QDir(m_directory).removeRecursively();
}

// Gives a plain path and touches no disk. asideCopyId adds five accepted characters to a change
// id, so an id of up to 59 characters still has room for its aside copy.
QString WorkStore::snapshotURL(const QString &runId, const QString &changeId) const {
    if (!isAcceptedId(runId) || !isAcceptedId(changeId)) return {};
    return runFolder(runId) + QStringLiteral("/snapshots/") + changeId + QStringLiteral(".bin");
}

QString WorkStore::diffURL(const QString &runId, const QString &changeId) const {
    if (!isAcceptedId(runId) || !isAcceptedId(changeId)) return {};
    return runFolder(runId) + QStringLiteral("/diffs/") + changeId + QStringLiteral(".txt");
}

std::expected<void, QString> WorkStore::writeSnapshot(const QString &runId, const QString &changeId,
                                                      const QByteArray &data) const {
    const QString path = snapshotURL(runId, changeId);
    if (path.isEmpty()) return std::unexpected(QStringLiteral("the run or change id cannot name a file"));
    const std::lock_guard lock(m_lock);
    return protectedWrite(m_directory, path, data);
}

bool WorkStore::hasSnapshot(const QString &runId, const QString &changeId) const {
    const QString path = snapshotURL(runId, changeId);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// Takes no lock: a snapshot is replaced through a rename, so a read meets the old bytes or the new
// ones, not a mix.
std::optional<QByteArray> WorkStore::readSnapshot(const QString &runId, const QString &changeId) const {
    const QString path = snapshotURL(runId, changeId);
    if (path.isEmpty()) return std::nullopt;
    return readFile(path);
}

std::int64_t WorkStore::snapshotBytes(const QString &runId) const {
    if (!isAcceptedId(runId)) return 0;
    const QDir snapshots(runFolder(runId) + QStringLiteral("/snapshots"));
    std::int64_t total = 0;
    const QStringList names = snapshots.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        // lstat counts a link by its own size, not its target's. An entry that disappears after
        // the listing adds nothing, and a missing folder totals 0.
        struct stat st {};
        if (::lstat(QFile::encodeName(snapshots.filePath(name)).constData(), &st) == 0) total += std::int64_t(st.st_size);
    }
    return total;
}

void WorkStore::writeDiff(const QString &runId, const QString &changeId, const QString &text) const {
    const QString path = diffURL(runId, changeId);
    if (path.isEmpty()) return;
    const std::lock_guard lock(m_lock);
    // Diffs hold file content too: as private as the copies.
    platform::DataFolders::ensurePrivateFolder(QFileInfo(path).absolutePath());
    (void)platform::DataFolders::writePrivateFile(path, text.toUtf8());
}

// Invalid UTF-8 becomes replacement characters instead of a failure. A stored empty diff returns
// an empty string, not nullopt.
std::optional<QString> WorkStore::readDiff(const QString &runId, const QString &changeId) const {
    const QString path = diffURL(runId, changeId);
    if (path.isEmpty()) return std::nullopt;
    const auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

}  // namespace pellix::work
