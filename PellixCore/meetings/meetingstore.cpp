/*
 * Turns a meeting id into paths below the root folder and reads, writes, lists and deletes what
 * lies there. The methods that take an id build their paths through `folder`, which refuses
 * malformed ids, so the check sits in one place. Failed reads give an empty result, while `save`
 * and `installStaged` return a message.
 */
#include "meetings/meetingstore.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

#include <cstdio>
#include <sys/stat.h>

namespace pellix::meetings {

// A store file at /a/b/main.db gives /a/b/meetings.
QString MeetingStore::defaultDirectory(const std::optional<QString> &storeFile) {
    const QString base = storeFile ? QFileInfo(*storeFile).absolutePath() : platform::DataFolders::applicationSupport();
    return base + QStringLiteral("/meetings");
}

// Hex groups of 8-4-4-4-12 digits in either case, without braces. Slashes and dots cannot match,
// which keeps a path from climbing out of the root.
bool MeetingStore::isValidId(const QString &id) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return uuid.match(id).hasMatch();
}

std::optional<QString> MeetingStore::folder(const QString &id) const {
    if (!isValidId(id)) return std::nullopt;
    return m_directory + QLatin1Char('/') + id;
}

std::optional<QString> MeetingStore::audioURL(const QString &id) const {
    const auto dir = folder(id);
    if (!dir) return std::nullopt;
    return *dir + QLatin1Char('/') + audioFile;
}

std::expected<void, QString> MeetingStore::save(const MeetingRecord &record) const {
    const auto dir = folder(record.id);
    if (!dir) return std::unexpected(QStringLiteral("The meeting's id is not one this app makes."));
    if (!platform::DataFolders::ensurePrivateFolder(*dir))
        return std::unexpected(QStringLiteral("Couldn't create the meeting's folder."));
    // Encoding comes before the write, so a record that cannot be encoded leaves the stored one as
    // it was.
    const auto bytes = record.encoded();
    if (!bytes) return std::unexpected(QStringLiteral("The meeting holds a number that is not finite."));
    return platform::DataFolders::writePrivateFile(*dir + QLatin1Char('/') + recordFile, *bytes);
}

std::optional<MeetingRecord> MeetingStore::load(const QString &id) const {
    const auto dir = folder(id);
    if (!dir) return std::nullopt;
    QFile file(*dir + QLatin1Char('/') + recordFile);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    auto record = MeetingRecord::decode(file.readAll());
    // A record under another id's folder is refused, because saving it would write to a different
    // folder than it was read from. The comparison is case-sensitive.
    if (!record || record->id != id) return std::nullopt;
    return record;
}

std::vector<MeetingRecord> MeetingStore::loadAll() const {
    std::vector<MeetingRecord> out;
    const QDir dir(m_directory);
    if (!dir.exists()) return out;
    const QStringList names = dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Long transcripts make reading the bulk of the work: the files are read side by side, on
    // a pool of this call's own (a caller on a shared pool cannot starve it).
    std::vector<std::optional<MeetingRecord>> read(size_t(names.size()));
    QThreadPool pool;
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 8));
    // Each thread takes the next index from this counter and writes just that slot of `read`,
    // whose size is fixed beforehand, so the results need no lock.
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i = next++; i < names.size(); i = next++) read[size_t(i)] = load(names[i]);
    };
    // Counting starts at 1 because the calling thread works too: with a limit of 8, 100 folders
    // start 7 pool tasks and 3 folders start 2.
    for (int t = 1; t < pool.maxThreadCount() && t < names.size(); ++t) pool.start(work);
    work();
    // The tasks use this function's locals by reference, so they must end before the results are
    // moved out.
    pool.waitForDone();
    for (auto &record : read)
        if (record) out.push_back(std::move(*record));
    std::stable_sort(out.begin(), out.end(),
                     [](const MeetingRecord &a, const MeetingRecord &b) { return a.createdAt > b.createdAt; });
    return out;
}

void MeetingStore::remove(const QString &id) const {
    if (const auto dir = folder(id)) QDir(*dir).removeRecursively();
}

// A malformed id or a missing recording counts as 0 bytes.
qint64 MeetingStore::audioFileSize(const QString &id) const {
    const auto path = audioURL(id);
    if (!path) return 0;
    const QFileInfo info(*path);
    return info.isFile() ? info.size() : 0;
}

// Checks the folder's name and that a record file exists, without decoding it, so an id listed
// here may still fail to load.
std::vector<QString> MeetingStore::storedIds() const {
    std::vector<QString> out;
    const QDir dir(m_directory);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        if (isValidId(name) && QFileInfo(dir.filePath(name) + QLatin1Char('/') + recordFile).isFile()) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

std::expected<void, QString> MeetingStore::installStaged(const QString &stagedFile, const QString &id) const {
    const auto dir = folder(id);
    if (!dir) return std::unexpected(QStringLiteral("The meeting's id is not one this app makes."));
    if (!platform::DataFolders::ensurePrivateFolder(*dir))
        return std::unexpected(QStringLiteral("Couldn't create the meeting's folder."));
    // Permissions are set before the move, so the record does not appear in place with wider ones.
    // The rename needs both paths on one file system; if it fails, the existing record is
    // untouched and the staged file stays where it was.
    const QString target = *dir + QLatin1Char('/') + recordFile;
    ::chmod(QFile::encodeName(stagedFile).constData(), 0600);
    // rename() replaces an existing record in one step.
    if (std::rename(QFile::encodeName(stagedFile).constData(), QFile::encodeName(target).constData()) != 0)
        return std::unexpected(QStringLiteral("Couldn't put the restored meeting in place."));
    return {};
}

}  // namespace pellix::meetings
