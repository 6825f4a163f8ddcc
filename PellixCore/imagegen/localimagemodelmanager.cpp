/*
 * Tracks which image models are on disk by probing their folders for a "unet" subfolder, and adds
 * to them by import or download. The catalogue and the custom records together form the entry
 * list, while a state per id tells the screens what to show. Imports copy straight into their
 * final folder and are recorded only once checked; downloads are built in a staging folder and
 * renamed into place. Both are coroutines that resume on the main thread after pool work, so after
 * each wait they check that the manager still exists. A generation number per id keeps a
 * superseded download from writing state.
 */
#include "imagegen/localimagemodelmanager.h"

#include "async/exceptions.h"
#include "async/executor.h"
#include "async/poolwork.h"
#include "local/fileintegrity.h"
#include "local/resumabledownload.h"
#include "imagegen/modelarchive.h"
#include "platform/paths.h"
#include "store/generatedimagerecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace pellix::imagegen {

using Json = nlohmann::json;
using Kind = LocalImageModelDownloadState::Kind;

namespace {

// The presence of this subfolder is the one test by which a folder counts as holding a model, both
// for files already on disk and for a fresh download.
bool hasUnet(const QString &folder) { return QFileInfo(folder + QStringLiteral("/unet")).isDir(); }

// Whole seconds in UTC, in the same pattern that decodeRecord parses, so a saved date can be read
// back.
QString isoDate(const QDateTime &at) { return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")); }

// One stored record, or nothing when any field is missing or malformed.
std::optional<CustomImageModelRecord> decodeRecord(const Json &j) {
    if (!j.is_object()) return std::nullopt;
    // Gives nothing for an absent key as well as for a value that is not a string, so both cases
    // drop the record below.
    const auto str = [&](const char *k) -> std::optional<QString> {
        const auto it = j.find(k);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto id = str("id"), name = str("name"), importedAt = str("importedAt");
    const auto resolution = j.find("nativeResolution"), xl = j.find("isXL"), size = j.find("sizeBytes");
    // Types are checked before the get calls further down, because those would throw on a mismatch
    // and loading must go on with the next record.
    if (!id || !name || !importedAt || resolution == j.end() || !resolution->is_number_integer() || xl == j.end() ||
        !xl->is_boolean() || size == j.end() || !size->is_number_integer())
        return std::nullopt;
    // The id names a folder: only the shape the import makes is taken.
    if (!CustomImageModelRecord::isValidId(*id)) return std::nullopt;
    const QDateTime at = QDateTime::fromString(*importedAt, QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    if (!at.isValid()) return std::nullopt;
    CustomImageModelRecord r;
    r.id = *id;
    r.name = *name;
    r.nativeResolution = resolution->get<int>();
    r.isXL = xl->get<bool>();
    r.sizeBytes = size->get<qint64>();
    // The parse takes the Z as a plain letter and not as a time zone. Rebuilding from the same
    // date and time as UTC keeps 12:00:00Z at 12:00 UTC instead of shifting it by the local
    // offset.
    r.importedAt = QDateTime(at.date(), at.time(), Qt::UTC);
    return r;
}

}  // namespace

QString LocalImageModelManager::defaultModelsDirectory() {
    return platform::DataFolders::applicationSupport() + QStringLiteral("/LocalImageModels");
}

LocalImageModelManager::LocalImageModelManager(QString modelsDirectory, QList<ImageModelEntry> catalogue,
                                               std::shared_ptr<network::HttpTransport> transport, QString hubBaseURL,
                                               QObject *parent)
    : QObject(parent), m_directory(std::move(modelsDirectory)), m_catalogue(std::move(catalogue)),
      m_transport(std::move(transport)), m_hubBaseURL(std::move(hubBaseURL)) {
    // What an interrupted download left in its staging folder is of no use.
    for (const QFileInfo &left : QDir(m_directory).entryInfoList({QStringLiteral(".staging-*")},
                                                                 QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        QDir(left.filePath()).removeRecursively();
    // The order of these three calls matters. The migration may bring in the records file, loading
    // reads it, and the refresh needs the loaded records to give imported models a state and to
    // drop those whose folder is gone.
    migrateLegacyDirectory();
    loadCustomRecords();
    refreshDownloadStates();
}

QString LocalImageModelManager::legacyDirectory() {
    return QDir(platform::DataFolders::documents()).filePath(QStringLiteral("LocalImageModels"));
}

void LocalImageModelManager::migrateLegacyDirectory() {
    QDir legacy(legacyDirectory());
    // Canonical paths are compared so that a link from one folder to the other counts as the same
    // folder. Without this test every name would be found as already present, and the removal at
    // the end would delete the models themselves. A models folder that does not exist yet has an
    // empty canonical path and so differs.
    if (!legacy.exists() || QFileInfo(legacy.path()).canonicalFilePath() == QFileInfo(m_directory).canonicalFilePath())
        return;
    const QDir models(modelsDirectory());
    bool everyEntryKept = true;
    for (const QString &name : legacy.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (models.exists(name)) continue;  // the one here wins; the legacy one goes with the folder
        // A rename only: a model folder on another file system stays where it is, and so does
        // the legacy folder, rather than a half-copied model being called moved.
        if (!QDir().rename(legacy.filePath(name), models.filePath(name))) everyEntryKept = false;
    }
    // One failed rename keeps the whole legacy folder, and the next manager tries the remaining
    // entries again.
    if (everyEntryKept) legacy.removeRecursively();
}

LocalImageModelManager::~LocalImageModelManager() {
    *m_alive = false;
    // The shared flag is cleared before the cancels, so a coroutine that resumes later sees it
    // through its own copy of the pointer and leaves without touching this object.
    for (const auto &task : std::as_const(m_activeTasks)) task.cancel();
}

QString LocalImageModelManager::modelsDirectory() const {
    QDir().mkpath(m_directory);
    return m_directory;
}

void LocalImageModelManager::setState(const QString &id, const State &state) {
    // The contains test is needed because value() gives a default state for an unknown id, which
    // equals notDownloaded. Without it a first notDownloaded would never be stored. An unchanged
    // state emits nothing, which spares the screens a redraw.
    if (m_states.contains(id) && m_states.value(id) == state) return;
    m_states.insert(id, state);
    Q_EMIT changed();
}

// Ids become folder names here, so one that is not a bare file name gets no folder. Callers treat
// that as a model that is not on disk, and nothing is read, deleted or renamed for it.
std::optional<QString> LocalImageModelManager::modelFolder(const QString &id) const {
    if (!store::GeneratedImageRecord::isBareFileName(id)) return std::nullopt;
    return m_directory + QLatin1Char('/') + id;
}

// Catalogue entries come first, so entry() finds the catalogue's model before an imported one with
// the same id.
QList<ImageModelEntry> LocalImageModelManager::allEntries() const {
    QList<ImageModelEntry> all = m_catalogue;
    for (const auto &r : m_customRecords) all.append(r.entry());
    return all;
}

// Goes by the stored states and not by the disk, so a folder changed from outside shows up only
// after refreshDownloadStates.
QList<ImageModelEntry> LocalImageModelManager::downloadedModels() const {
    QList<ImageModelEntry> out;
    for (const auto &e : allEntries())
        if (isDownloaded(e)) out.append(e);
    return out;
}

std::optional<ImageModelEntry> LocalImageModelManager::entry(const QString &id) const {
    for (const auto &e : allEntries())
        if (e.id == id) return e;
    return std::nullopt;
}

bool LocalImageModelManager::isCustom(const ImageModelEntry &entry) const {
    return std::any_of(m_customRecords.begin(), m_customRecords.end(), [&](const auto &r) { return r.id == entry.id; });
}

std::optional<QString> LocalImageModelManager::resourcesDirectory(const ImageModelEntry &entry) const {
    const auto base = modelFolder(entry.id);
    if (!base) return std::nullopt;
    return resourcesIn(*base, entry.archiveRootDirName());
}

// Looks in three places, in order: the folder itself, the subfolder named after the archive's
// root, then the direct subfolders sorted by name, of which the first with a unet wins. An archive
// that wraps its model in "sd-model" is thus found even when the expected root name differs. The
// search goes one level down and skips linked subfolders in the last step.
std::optional<QString> LocalImageModelManager::resourcesIn(const QString &base, const QString &archiveRootDirName) {
    if (hasUnet(base)) return base;
    const QString nested = base + QLatin1Char('/') + archiveRootDirName;
    if (store::GeneratedImageRecord::isBareFileName(archiveRootDirName) && hasUnet(nested)) return nested;
    const QDir dir(base);
    if (!dir.exists()) return std::nullopt;
    for (const QFileInfo &sub : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        if (hasUnet(sub.filePath())) return sub.filePath();
    return std::nullopt;
}

// Nothing means that there is no folder, while 0 means a folder without countable files. The tree
// is walked anew on each call, so the cost grows with the number of files.
std::optional<qint64> LocalImageModelManager::downloadedFileSize(const ImageModelEntry &entry) const {
    const auto folder = modelFolder(entry.id);
    if (!folder || !QFileInfo(*folder).isDir()) return std::nullopt;
    return ModelArchive::folderSize(*folder);
}

qint64 LocalImageModelManager::totalDiskUsage() const {
    qint64 total = 0;
    for (const auto &e : allEntries()) total += downloadedFileSize(e).value_or(0);
    return total;
}

// A record whose id is still extracting is kept, since its unet folder may not have arrived yet.
bool LocalImageModelManager::isStale(const CustomImageModelRecord &record) const {
    return !resourcesDirectory(record.entry()) && state(record.id).kind != Kind::extracting;
}

// Brings the states in line with the disk. Records without a model are dropped first, so that
// allEntries() no longer lists them in the second loop. States are written directly and announced
// by one signal at the end, instead of one for each model.
void LocalImageModelManager::refreshDownloadStates() {
    QList<CustomImageModelRecord> kept;
    QStringList stale;
    for (const auto &r : m_customRecords) {
        if (isStale(r))
            stale << r.id;
        else
            kept.append(r);
    }
    // The file is rewritten only when a record was dropped, so an ordinary refresh does not write
    // to the disk.
    if (!stale.isEmpty()) {
        m_customRecords = kept;
        saveCustomRecords();
        for (const QString &id : stale) m_states.remove(id);
    }
    for (const auto &e : allEntries()) {
        if (resourcesDirectory(e)) {
            // A unet folder on disk outweighs whatever state was stored, including an earlier
            // error.
            m_states.insert(e.id, {Kind::downloaded});
        } else if (!m_states.contains(e.id) || m_states.value(e.id).kind == Kind::downloaded) {
            // Only an unknown id or a "downloaded" one whose files are gone falls back to
            // notDownloaded. Without a unet folder, a running download or an error message
            // survives the refresh.
            m_states.insert(e.id, {Kind::notDownloaded});
        }
    }
    Q_EMIT changed();
}

void LocalImageModelManager::loadCustomRecords() {
    const QString path = m_directory + QLatin1Char('/') + QLatin1String(recordsFileName);
    QFile file(path);
    // A missing file is the normal case before the first import and leaves the list empty.
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    file.close();
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and so counts as dropped content below.
    const Json list = Json::parse(bytes.toStdString(), nullptr, false);
    bool dropped = !list.is_array();
    if (list.is_array()) {
        for (const Json &item : list) {
            if (auto record = decodeRecord(item)) {
                // Checks the catalogue and the records loaded so far, so of two records with the
                // same id the first is kept and the second counts as dropped.
                if (!entry(record->id)) {
                    m_customRecords.append(*record);
                    continue;
                }
            }
            dropped = true;
        }
    }
    // The next save rewrites the file from what could be read: keep the original beside it.
    if (dropped) {
        // QFile::copy does not overwrite, so an older backup has to go first.
        QFile::remove(path + QStringLiteral(".corrupt"));
        QFile::copy(path, path + QStringLiteral(".corrupt"));
    }
}

void LocalImageModelManager::saveCustomRecords() const {
    Json list = Json::array();
    for (const auto &r : m_customRecords)
        list.push_back({{"id", r.id.toStdString()},
                        {"name", r.name.toStdString()},
                        {"nativeResolution", r.nativeResolution},
                        {"isXL", r.isXL},
                        {"sizeBytes", r.sizeBytes},
                        {"importedAt", isoDate(r.importedAt).toStdString()}});
    // QSaveFile writes to a temporary file and replaces the real one on commit, so a crash halfway
    // does not leave a truncated list.
    QSaveFile file(modelsDirectory() + QLatin1Char('/') + QLatin1String(recordsFileName));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::fromStdString(list.dump()));
        (void)file.commit();  // best effort: the older file stays
    }
}

// Copies or unpacks the source on the pool, then checks the result and records it. The parameters
// are taken by value because they must outlive the waits. Until the record is appended the id has
// only a state, so an import that fails leaves no entry behind.
QCoro::Task<ImageModelEntry> LocalImageModelManager::importCustomModel(QString source, std::optional<QString> displayName) {
    const QFileInfo info(source);
    if (auto reason = CustomImageModelInspector::rejectionReason(info.fileName()))
        throw CustomImageModelError::unsupportedFormat(*reason);
    const bool isFolder = info.isDir();
    const bool isZip = !isFolder && info.isFile() && info.suffix().toLower() == QLatin1String("zip");
    if (!isFolder && !isZip)
        throw CustomImageModelError::unsupportedFormat(QStringLiteral(
            "Choose a folder, or a .zip of a folder, that holds a Stable Diffusion model in the diffusers layout."));

    const QString id = QStringLiteral("custom-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QString destination = modelsDirectory() + QLatin1Char('/') + id;
    setState(id, {Kind::extracting});
    // Captures only plain values and no member, since it runs on a pool thread while the manager
    // belongs to the main thread. The returned text is the failure; nothing means success.
    std::function<std::optional<QString>()> work = [source, destination, isZip]() -> std::optional<QString> {
        if (!QDir().mkpath(destination)) return QStringLiteral("The model folder could not be made.");
        auto done = isZip ? ModelArchive::unpackZip(source, destination) : ModelArchive::copyFolder(source, destination);
        if (!done) return done.error();
        return std::nullopt;
    };
    // The manager may be destroyed while the pool works. After the wait only this pointer and the
    // coroutine's own locals may be used until it has been checked.
    QPointer<LocalImageModelManager> self(this);
    auto copying = async::onPool<std::optional<QString>>(std::move(work));
    const std::optional<QString> failure = co_await std::move(copying);
    // Deletes the partial copy even when the manager is gone, but touches the states only while it
    // exists. The signal is emitted by hand because setState cannot remove an id.
    const auto discard = [&] {
        QDir(destination).removeRecursively();
        if (self) {
            self->m_states.remove(id);
            Q_EMIT self->changed();
        }
    };
    if (failure || !self) {
        discard();
        if (!self) throw ImageModelFileError(QStringLiteral("The import was stopped."));
        throw ImageModelFileError(*failure);
    }
    const auto root = CustomImageModelInspector::bundleRoot(destination);
    if (!root) {
        // To name the missing parts, the first subfolder is examined if there is one, because
        // copyFolder adds a level with the source's name and a ZIP often has one too. This has to
        // run before discard() deletes the files.
        QString candidate = destination;
        const auto subfolders = QDir(destination).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
        if (!subfolders.isEmpty()) candidate = subfolders.front().filePath();
        const QStringList missing = CustomImageModelInspector::missingComponents(candidate);
        discard();
        throw CustomImageModelError::notAStableDiffusionBundle(missing);
    }
    CustomImageModelRecord record;
    record.id = id;
    // A second text encoder marks the XL layout, which also selects the native resolution: 1024
    // with it, 512 without.
    record.isXL = QFileInfo::exists(*root + QStringLiteral("/text_encoder_2"));
    // A name of only spaces trims to nothing and falls back to one derived from the source's file
    // name.
    const QString given = displayName.value_or(QString()).trimmed();
    record.name = given.isEmpty() ? CustomImageModelInspector::displayName(info.fileName()) : given;
    record.nativeResolution = record.isXL ? 1024 : 512;
    record.sizeBytes = ModelArchive::folderSize(destination);
    record.importedAt = QDateTime::currentDateTimeUtc();
    // The record is in the list before the state changes, so whoever reacts to the signal already
    // finds the new entry.
    m_customRecords.append(record);
    saveCustomRecords();
    setState(id, {Kind::downloaded});
    co_return record.entry();
}

void LocalImageModelManager::remove(const ImageModelEntry &entry) {
    // A download still running would put the model back after it was deleted.
    if (const auto it = m_activeTasks.find(entry.id); it != m_activeTasks.end()) {
        it->cancel();
        m_activeTasks.erase(it);
        m_taskGenerations.remove(entry.id);
    }
    if (const auto folder = modelFolder(entry.id)) QDir(*folder).removeRecursively();
    if (isCustom(entry)) {
        m_customRecords.removeIf([&](const CustomImageModelRecord &r) { return r.id == entry.id; });
        saveCustomRecords();
        // An imported model leaves the list altogether, so its state goes too, whereas a catalogue
        // model stays listed and can be downloaded again.
        m_states.remove(entry.id);
        Q_EMIT changed();
    } else {
        setState(entry.id, {Kind::notDownloaded});
    }
}

}  // namespace pellix::imagegen

namespace pellix::imagegen {

void LocalImageModelManager::download(const ImageModelEntry &entry) {
    const Kind kind = state(entry.id).kind;
    // An id in any other state may start, including a downloaded one, whose folder is then
    // replaced at the end.
    if (kind == Kind::downloading || kind == Kind::extracting) return;
    setState(entry.id, {Kind::downloading, 0});
    // Numbers start at 1, because runDownload looks up its id in the hash and gets 0 when there is
    // no entry. A removed generation therefore never matches a task.
    const quint64 generation = ++m_nextGeneration;
    m_taskGenerations.insert(entry.id, generation);
    QPointer<LocalImageModelManager> self(this);
    m_activeTasks.insert(entry.id, async::spawnOnMain([self, entry, generation](std::stop_token stop) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = self->runDownload(entry, stop, generation);
        co_await std::move(running);
    }));
}

// Shows the result at once instead of waiting for the task to stop. If task 1 is cancelled here
// and task 2 then started, task 1 finds generation 2 or no entry, and ends without touching the
// newer state.
void LocalImageModelManager::cancelDownload(const ImageModelEntry &entry) {
    if (const auto it = m_activeTasks.find(entry.id); it != m_activeTasks.end()) {
        it->cancel();
        m_activeTasks.erase(it);
    }
    m_taskGenerations.remove(entry.id);
    setState(entry.id, {Kind::notDownloaded});
}

QCoro::Task<void> LocalImageModelManager::runDownload(ImageModelEntry entry, std::stop_token stop, quint64 generation) {
    // An own reference to the flag, since the manager may be destroyed during a wait. It is tested
    // after each co_await before any member is used, and current() tests it before reading the
    // hash.
    const std::shared_ptr<bool> alive = m_alive;
    const QString id = entry.id;
    // Only the newest task of an id writes its state or leaves the task list.
    const auto current = [this, alive, id, generation] { return *alive && m_taskGenerations.value(id) == generation; };
    const auto finish = [this, current, id] {
        if (!current()) return;
        m_activeTasks.remove(id);
        m_taskGenerations.remove(id);
    };
    // On the models' own file system, so the swap at the end is one rename.
    const QString staging = modelsDirectory() + QStringLiteral("/.staging-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The common exit while the manager exists. The state is written before finish() removes the
    // generation, because current() would be false afterwards and the state would be lost.
    const auto end = [&](std::optional<State> state) {
        QDir(staging).removeRecursively();
        if (current() && state) setState(id, *state);
        finish();
    };
    const auto failWith = [&](const QString &text) { end(State{Kind::error, 0, text}); };
    const auto folder = modelFolder(id);
    if (!m_transport || !folder) {
        failWith(QStringLiteral("This model cannot be downloaded."));
        co_return;
    }
    QDir().mkpath(staging);
    const QString archive = staging + QStringLiteral("/archive.zip");
    // Hops to the main thread, where states may be written. The queued call can run late, so it
    // checks again that the task is current and still downloading; otherwise a leftover fraction
    // would turn "extracting" back into "downloading". Everything is captured by value because the
    // call may outlive this coroutine's frame.
    const auto progress = [this, alive, current, id](double fraction) {
        async::postToMain([this, alive, current, id, fraction] {
            if (*alive && current() && state(id).kind == Kind::downloading) setState(id, {Kind::downloading, fraction});
        });
    };
    // A catalogue size of 2,000,000 bytes allows 6,000,000. An unknown size of 0 gives a cap of 0,
    // which the check after the transfer reads as no limit.
    const qint64 cap = entry.sizeBytes > 0 ? 3 * entry.sizeBytes : 0;
    std::exception_ptr error;
    try {
        auto transfer = local::ResumableDownload::run(*m_transport, entry.downloadURL(m_hubBaseURL),
                                                      archive + QStringLiteral(".partial"), archive, std::nullopt,
                                                      progress, stop, cap);
        co_await std::move(transfer);
    } catch (...) {
        // Kept for later so that the stop request is looked at first: a cancelled transfer that
        // ends by throwing is then shown as not downloaded and not as an error.
        error = std::current_exception();
    }
    // The staging folder is left behind in this case, and the constructor of the next manager for
    // the same folder sweeps it up.
    if (!*alive) co_return;
    if (stop.stop_requested()) {
        end(State{Kind::notDownloaded});
        co_return;
    }
    if (error) {
        const auto failed = async::exceptionAs<local::DownloadError>(error);
        if (failed && failed->code() == 404)
            failWith(QStringLiteral("Model archive not found (HTTP 404). The download URL may have changed."));
        else
            failWith(local::describeDownloadFailure(error));
        co_return;
    }
    // Measures the finished file itself, whatever the transfer counted.
    const qint64 size = QFileInfo(archive).size();
    if (size > 0 && cap > 0 && size > cap) {
        failWith(local::ResumableDownload::oversizedDescription);
        co_return;
    }
    auto verifying = local::FileIntegrity::verify(archive, entry.sha256, stop);
    const auto integrity = co_await std::move(verifying);
    if (!*alive) co_return;
    if (stop.stop_requested()) {
        end(State{Kind::notDownloaded});
        co_return;
    }
    if (integrity) {
        failWith(integrity->errorDescription());
        co_return;
    }
    if (current()) setState(id, {Kind::extracting});
    const QString unpacked = staging + QStringLiteral("/model");
    std::function<std::optional<QString>()> work = [archive, unpacked]() -> std::optional<QString> {
        if (!QDir().mkpath(unpacked)) return QStringLiteral("the model folder could not be made.");
        auto done = ModelArchive::unpackZip(archive, unpacked);
        // The archive goes whether unpacking worked or not, which frees its space before the new
        // folder is moved into place.
        QFile::remove(archive);
        if (!done) return done.error();
        return std::nullopt;
    };
    auto unpacking = async::onPool<std::optional<QString>>(std::move(work));
    const std::optional<QString> unpackFailure = co_await std::move(unpacking);
    if (!*alive) co_return;
    // A task that was superseded during unpacking stops here too. From this check to the end there
    // is no further wait, so no cancel or remove on the main thread can come between the renames.
    if (stop.stop_requested() || !current()) {
        end(State{Kind::notDownloaded});
        co_return;
    }
    if (unpackFailure) {
        failWith(QStringLiteral("Failed to extract the downloaded archive: ") + *unpackFailure);
        co_return;
    }
    // Uses the same search as resourcesDirectory(), so a model that passes here is also found once
    // it has its final name.
    if (!resourcesIn(unpacked, entry.archiveRootDirName())) {
        failWith(QStringLiteral("The extracted archive doesn't look like a Stable Diffusion model in the diffusers layout "
                                "(no unet folder found)."));
        co_return;
    }
    // The earlier copy steps aside, the new one takes its name, then the old one goes.
    const QString previous = staging + QStringLiteral("/previous");
    const bool hadPrevious = QFileInfo::exists(*folder);
    if (hadPrevious && !QDir().rename(*folder, previous)) {
        failWith(QStringLiteral("The earlier copy of the model could not be replaced."));
        co_return;
    }
    if (!QDir().rename(unpacked, *folder)) {
        // The earlier copy has to leave the staging folder before failWith runs, because that
        // deletes the folder with everything in it.
        if (hadPrevious) QDir().rename(previous, *folder);
        failWith(QStringLiteral("The model could not be moved into place."));
        co_return;
    }
    // Removing the staging folder also deletes the earlier copy that was set aside there.
    end(State{Kind::downloaded});
}

}  // namespace pellix::imagegen
