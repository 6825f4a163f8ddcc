/*
 * Keeps the model files on disk in step with a state for each model id, and moves files in by
 * download, by import and from an older folder. A download runs as a coroutine: it fetches to a
 * temporary file, checks size and digest, then replaces the destination, while resume data is kept
 * for an interrupted attempt. An import copies on a pool thread to a part file in the models
 * folder and renames it into place. Two guards hold this together: a shared alive flag, tested
 * after each wait before members are touched, and a generation number by which only the newest
 * download of an id may change its state.
 */
#include "local/localmodelmanager.h"

#include "local/bytecountformat.h"
#include "local/fileintegrity.h"
#include "local/ggufcheck.h"
#include "local/locallogging.h"
#include "async/poolwork.h"
#include "local/resumabledownload.h"
#include "network/curltransport.h"
#include "platform/paths.h"
#include "platform/regularfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pellix::local {

namespace {

// The upper-case text form has 36 characters and no braces, so it serves both as an entry id and
// as part of a file name.
QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// The fields every entry the user adds shares.
LocalModelEntry customEntry(QString name, QString fileName, QString repository) {
    // The size stays 0 and the digest stays empty unless the caller fills them in. For a model
    // added from the hub that switches off the size limit in runDownload(), as there is nothing to
    // compare with.
    LocalModelEntry e;
    e.id = newUuid();
    e.name = std::move(name);
    e.quantization = QStringLiteral("Custom");
    e.ramRequired = QStringLiteral("Unknown");
    e.deviceCompatibility = QStringLiteral("All");
    e.huggingFaceRepo = std::move(repository);
    e.fileName = std::move(fileName);
    e.category = LocalModelEntry::ModelCategory::custom;
    e.licence = LocalModelEntry::unverifiedLicence;
    e.isCustom = true;
    return e;
}

// Replaces `to` with `from` in one step, so a failure leaves the old file whole.
bool renameOver(const QString &from, const QString &to) {
    // POSIX rename() swaps the name atomically, but only within one file system. Across two it
    // fails, which is why the callers that may cross one have a copy to fall back on.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

using platform::errnoText;

// Set when an import would take the name of a built-in model with a known digest. The copy must
// then hash to exactly this value before it may replace anything.
struct ImportGuard {
    QString sha256;  // lower case
    QString modelName;
};

// Copies a GGUF file at from (following a symbolic link unless told) beside to, then renames it
// over to. Only a regular file is read, decided on the opened descriptor: a pipe would block the
// copy for good and a device never ends or reads as empty. Answers the size.
std::expected<qint64, QString> copyReplacing(const QString &from, const QString &to, const std::optional<ImportGuard> &guard,
                                             const std::function<bool(const QString &, const QString &)> &replace,
                                             platform::LastLink lastLink = platform::LastLink::follow,
                                             bool checkGGUF = true) {
    // Zeroed first, so a mode that is still 0 afterwards means nothing was learnt about the file,
    // and the message below speaks of opening it and not of its kind.
    struct stat info {};
    const platform::FileDescriptor source = platform::openRegularFileForReading(from, lastLink, info);
    if (!source.isOpen())
        return std::unexpected(info.st_mode != 0 && !S_ISREG(info.st_mode)
                                   ? QStringLiteral("This is not a regular file, so it was not imported.")
                                   : QStringLiteral("The file could not be opened for reading."));
    {
        // The header is checked through the same descriptor that is copied from, so both see the
        // same file even if the path is changed in between. DontCloseHandle leaves the descriptor
        // open for the copy when this QFile goes.
        QFile header;
        if (!header.open(source.get(), QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            return std::unexpected(QStringLiteral("The file could not be opened for reading."));
        if (checkGGUF)
            if (const auto problem = GGUFCheck::problem(header)) return std::unexpected(*problem);
    }
    // The check above moved the shared read position. Without going back, the copy would miss the
    // bytes already read: after 8 of 1000 bytes it would hold 992 and be refused by the size test
    // below.
    if (::lseek(source.get(), 0, SEEK_SET) != 0) return std::unexpected(QStringLiteral("The file could not be read."));

    // Made in the destination's own folder so that the final rename stays on one file system. The
    // unique part keeps two imports from sharing a file, and importLocalFile() refuses source
    // names with this prefix.
    const QString part = QFileInfo(to).dir().filePath(QStringLiteral(".import-%1.part").arg(newUuid()));
    const QByteArray partName = QFile::encodeName(part);
    // Removes the part file before handing on the reason. It is for use only after the part file
    // has been created here.
    const auto failed = [&](const QString &why) {
        ::unlink(partName.constData());
        return std::unexpected(why);
    };
    qint64 copied = 0;
    {
        // O_EXCL insists on a new file and does not follow a link at that name. Only the user can
        // read or write the copy. A failed open returns directly, since there is no part file of
        // this call to remove.
        const platform::FileDescriptor target(::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!target.isOpen()) return std::unexpected(QStringLiteral("The file could not be copied into the models folder."));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray buffer(FileIntegrity::chunkBytes, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::read(source.get(), buffer.data(), size_t(buffer.size()));
            // A signal interrupted the read before any data arrived, which is no error, so it is
            // tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed(QStringLiteral("The file could not be read."));
            if (n == 0) break;
            // Hashed from the same buffer that is written, so the digest covers the bytes that end
            // up in the copy and the source is read only once.
            if (guard) hash.addData(QByteArrayView(buffer.constData(), n));
            if (!platform::writeAllBytes(target.get(), buffer.constData(), n))
                return failed(QStringLiteral("The file could not be copied into the models folder."));
            copied += n;
        }
        // Compared with the size seen at opening. A file of 1000 bytes that grew to 1200 or was
        // cut to 900 during the copy is refused, as the result could be a mix of two states.
        if (copied != qint64(info.st_size))
            return failed(QStringLiteral("The file changed while it was being copied, so it was not imported."));
        // toHex() answers lower case, hence the lower-case rule on the guard's digest.
        if (guard && QString::fromLatin1(hash.result().toHex()) != guard->sha256)
            return failed(QStringLiteral("This file has the name of the built-in model %1 but not its contents, so it "
                                         "was not imported.")
                              .arg(guard->modelName));
        // The data has to reach the disk before the rename does; otherwise a power loss could
        // leave the final name on an incomplete file. The descriptor closes with this block,
        // before the file is moved.
        if (::fsync(target.get()) != 0) return failed(QStringLiteral("The file could not be copied into the models folder."));
    }
    if (!replace(part, to)) {
        // Read before the removal below, which may set errno itself.
        const QString why = errnoText();
        QFile::remove(part);
        return std::unexpected(QStringLiteral("The file could not be moved into place: %1").arg(why));
    }
    return copied;
}

}  // namespace

// Options left empty get working defaults, so tests can replace single parts such as the transport
// or the rename step.
LocalModelManager::LocalModelManager(Options options)
    : m_catalog(options.catalog ? std::move(options.catalog) : std::make_shared<LocalModelCatalog>(nullptr)),
      m_transport(options.transport ? std::move(options.transport) : std::make_shared<network::CurlTransport>()),
      m_modelsDirectory(options.modelsDirectory), m_legacyDirectory(options.legacyDirectory),
      m_temporaryDirectory(options.temporaryDirectory),
      m_resumeStore(options.resumeStore ? std::move(*options.resumeStore) : DownloadResumeStore()),
      m_replaceFile(options.replaceFile ? std::move(options.replaceFile) : renameOver) {
    if (m_modelsDirectory.isEmpty())
        m_modelsDirectory = QDir(platform::DataFolders::applicationSupport()).filePath(QStringLiteral("LocalModels"));
    if (m_legacyDirectory.isEmpty())
        m_legacyDirectory = QDir(platform::DataFolders::documents()).filePath(QStringLiteral("LocalModels"));
    // The order matters: old files are brought in first, retired ones are then deleted from the
    // joined folder, and only then are the states read from what is left.
    migrateLegacyFolder();
    LocalModelCatalog::removeRetiredModelFiles(modelsDirectory());
    refreshDownloadStates();
}

// The flag goes down before the tasks are cancelled, so a task that wakes up because of it finds
// the manager gone and leaves the members alone.
LocalModelManager::~LocalModelManager() {
    *m_alive = false;
    for (const auto &task : std::as_const(m_activeTasks)) task.cancel();
}

// Runs at each construction, but ends at once when the old folder is gone, which is the case after
// a complete move. If something could not be moved, the folder stays and the next start tries
// again.
void LocalModelManager::migrateLegacyFolder() {
    QDir legacy(m_legacyDirectory);
    if (!legacy.exists()) return;
    const QDir models(modelsDirectory());
    bool everyFileSafe = true;
    const auto isRegular = [](const QString &path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
    };
    // Hidden and System are asked for because the folder may be removed with all its contents at
    // the end. Without System, broken links and special files would go unnoticed and be deleted
    // with it.
    for (const QString &name : legacy.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (models.exists(name)) continue;  // the copy here wins; the legacy one goes with the folder
        const QString from = legacy.filePath(name), to = models.filePath(name);
        // Regular files only, looked at without following a link: a pipe or a device planted
        // here would hold the launch for good, a link would bring in a file from elsewhere.
        // What stays keeps the folder.
        bool moved = false;
        if (isRegular(from)) {
            if (renameOver(from, to)) {
                // Swapped for something else between the look and the move: back it goes.
                moved = isRegular(to);
                if (!moved) renameOver(to, from);
            } else {
                // The way for a rename that failed, as it does between two file systems. The GGUF
                // check is off, since this moves files the app already had. The original is
                // removed only once the copy is in place, and a failed removal counts as not
                // moved.
                moved = copyReplacing(from, to, std::nullopt, renameOver, platform::LastLink::refuse, false).has_value() &&
                        QFile::remove(from);
            }
        }
        if (!moved) {
            everyFileSafe = false;
            qCWarning(lcLocal) << "could not move a legacy model file:" << name;
        }
    }
    // Never remove the folder while it still holds a model that was not moved.
    if (everyFileSafe) legacy.removeRecursively();
}

// Keeps the smallest file among the downloaded models whose memory need fits. With 4 GiB, a
// lightweight model without its own table row (3 GiB) qualifies and a powerful one (6 GiB) does
// not. On equal sizes the earlier one in the catalogue stays; the result is empty when none fits.
std::optional<LocalModelEntry> LocalModelManager::smallestDownloadedModel(quint64 ramBytes) const {
    std::optional<LocalModelEntry> best;
    for (const auto &m : downloadedModels())
        if (m.minRAMBytes() <= ramBytes && (!best || m.sizeBytes < best->sizeBytes)) best = m;
    return best;
}

// Makes sure of the folder on each call, so it is there again even if it was deleted while the app
// runs.
QString LocalModelManager::modelsDirectory() const {
    platform::DataFolders::ensurePrivateFolder(m_modelsDirectory);
    return m_modelsDirectory;
}

QString LocalModelManager::temporaryDirectory() const {
    return m_temporaryDirectory.isEmpty() ? QDir::tempPath() : m_temporaryDirectory;
}

// Uses the looser name check on purpose of reach: an imported file may lack the .gguf ending and
// must still be found, sized and deleted. Nothing comes back for a name that could lead out of the
// folder.
std::optional<QString> LocalModelManager::modelFilePath(const LocalModelEntry &entry) const {
    if (!LocalModelEntry::isSafeFileName(entry.fileName)) return std::nullopt;
    return QDir(modelsDirectory()).filePath(entry.fileName);
}

// An equal state is dropped without a signal, so refreshing all models does not stir up listeners
// when nothing has changed.
void LocalModelManager::setDownloadState(const QString &id, const LocalModelDownloadState &state) {
    const auto it = m_states.constFind(id);
    if (it != m_states.constEnd() && *it == state) return;
    m_states.insert(id, state);
    Q_EMIT downloadStatesChanged();
}

// Answers from the states in memory, not from the disk. A file added or removed from outside shows
// only after refreshDownloadStates().
bool LocalModelManager::isDownloaded(const LocalModelEntry &entry) const {
    return m_states.value(entry.id).kind == LocalModelDownloadState::Kind::downloaded;
}

std::vector<LocalModelEntry> LocalModelManager::downloadedModels() const {
    std::vector<LocalModelEntry> list;
    for (const auto &e : m_catalog->allModels())
        if (isDownloaded(e)) list.push_back(e);
    return list;
}

std::optional<qint64> LocalModelManager::downloadedFileSize(const LocalModelEntry &entry) const {
    const auto path = modelFilePath(entry);
    const QFileInfo info(path.value_or(QString()));
    if (!path || !info.exists()) return std::nullopt;
    return info.size();
}

// Not every file system records a creation time; the last change then stands in for it.
std::optional<QDateTime> LocalModelManager::downloadDate(const LocalModelEntry &entry) const {
    const auto path = modelFilePath(entry);
    const QFileInfo info(path.value_or(QString()));
    if (!path || !info.exists()) return std::nullopt;
    QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

// Walking the folder is costly, so a sum is reused for under two seconds while the set of
// downloaded ids is the same. A call 1500 ms later gets the old value; a finished download changes
// the set and forces a new count at once.
qint64 LocalModelManager::totalDiskUsage() {
    QStringList ids;
    for (auto it = m_states.constBegin(); it != m_states.constEnd(); ++it)
        if (it->kind == LocalModelDownloadState::Kind::downloaded) ids.append(it.key());
    // A QHash has no fixed order, so without sorting the same ids could give "a,b" once and "b,a"
    // the next time, and the cached sum would be missed.
    ids.sort();
    const QString signature = ids.join(QLatin1Char(','));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (m_diskUsageCache && m_diskUsageCache->signature == signature && m_diskUsageCache->at.msecsTo(now) < 2000)
        return m_diskUsageCache->value;
    qint64 sum = 0;
    // Counts every file below the folder, not just those of known models, so a part file of a
    // running import is included.
    QDirIterator it(modelsDirectory(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        sum += std::max<qint64>(it.fileInfo().size(), 0);
    }
    m_diskUsageCache = DiskUsage{sum, now, signature};
    return sum;
}

QString LocalModelManager::formattedDiskUsage() { return ByteCountFormat::file(totalDiskUsage()); }

void LocalModelManager::refreshDownloadStates() {
    using Kind = LocalModelDownloadState::Kind;
    for (const auto &e : m_catalog->allModels()) {
        const auto path = modelFilePath(e);
        if (path && QFileInfo(*path).isFile()) {
            setDownloadState(e.id, LocalModelDownloadState::downloaded());
        } else {
            // With no file, only an unknown or a downloaded state is reset. A running download and
            // a failure message also have no file yet and must survive a refresh.
            const auto it = m_states.constFind(e.id);
            if (it == m_states.constEnd() || it->kind == Kind::downloaded)
                setDownloadState(e.id, LocalModelDownloadState::notDownloaded());
        }
    }
}

// The state turns to downloading before the task is started, so a second call for the same id ends
// at the first line. Resume data held in memory is taken out and used once; the store on disk is
// asked only when there is none.
void LocalModelManager::downloadModel(const LocalModelEntry &entry) {
    if (m_states.value(entry.id).kind == LocalModelDownloadState::Kind::downloading) return;
    setDownloadState(entry.id, LocalModelDownloadState::downloading(0));
    std::optional<QByteArray> resume;
    if (const auto it = m_resumeData.find(entry.id); it != m_resumeData.end()) {
        resume = *it;
        m_resumeData.erase(it);
    } else {
        resume = m_resumeStore.load(entry.id);
    }
    // Remembers that resume data was given, even if it later proves unreadable, so that
    // runDownload() knows to clear it after a failure.
    const bool fromResume = resume.has_value();
    // A new number for each attempt. An older task of the same id sees that its own no longer
    // matches and stops writing states.
    const quint64 generation = ++m_nextGeneration;
    m_taskGenerations.insert(entry.id, generation);
    // Becomes null when the manager is destroyed, which can happen before the task gets to run.
    QPointer<LocalModelManager> self(this);
    m_activeTasks.insert(entry.id, async::spawnOnMain([self, entry, resume, fromResume, generation](std::stop_token stop) -> QCoro::Task<void> {
        if (!self) co_return;
        auto download = self->runDownload(entry, resume, fromResume, stop, generation);
        co_await std::move(download);
    }));
}

// The arguments are taken by value because the coroutine goes on after its caller's variables are
// gone.
QCoro::Task<void> LocalModelManager::runDownload(LocalModelEntry entry, std::optional<QByteArray> resume,
                                                 bool fromResume, std::stop_token stop, quint64 generation) {
    const std::shared_ptr<bool> alive = m_alive;
    const QString id = entry.id;
    // Only the newest task of an id may write its state or leave the task list.
    const auto current = [this, alive, id, generation] { return *alive && m_taskGenerations.value(id) == generation; };
    const auto finish = [this, current, id] {
        if (!current()) return;
        m_activeTasks.remove(id);
        m_taskGenerations.remove(id);
    };
    // The state must be written before finish(), which removes the generation; after that
    // current() is false and the message would be lost.
    const auto failWith = [&](const QString &text) {
        if (current()) setDownloadState(id, LocalModelDownloadState::failed(text));
        finish();
    };

    const auto destination = modelFilePath(entry);
    // Tested before any URL or file is made. An imported entry has the repository "local", which
    // has no slash, so a download of it ends here with a message.
    if (!entry.hasValidLocation() || !destination) {
        failWith(QStringLiteral("This model's repository or file name is not valid, so nothing was downloaded."));
        co_return;
    }
    // Each attempt has its own partial file, so a cancelled transfer still winding down never
    // shares one with the next attempt; resume data names the file it continues.
    std::optional<ResumeData> resumeData;
    if (resume) resumeData = ResumeData::decode(*resume);
    const QDir resumeDir(m_resumeStore.directory());
    // The path comes from stored data, so it is accepted only when it lies directly in the resume
    // folder. Otherwise the data is dropped and the transfer starts from zero with a new partial
    // file.
    if (resumeData && QFileInfo(resumeData->partialPath).absolutePath() != resumeDir.absolutePath()) resumeData.reset();
    const QString partial = resumeData ? resumeData->partialPath
                                       : resumeDir.filePath(newUuid() + QStringLiteral(".partial"));
    platform::DataFolders::ensurePrivateFolder(m_resumeStore.directory());
    const QString temporary = QDir(temporaryDirectory()).filePath(newUuid() + QStringLiteral(".gguf"));
    const auto progress = [this, alive, current, id](double fraction) {
        // Posted, so a late report after the state moved on changes nothing.
        async::postToMain([this, alive, current, id, fraction] {
            if (*alive && current() && m_states.value(id).kind == LocalModelDownloadState::Kind::downloading)
                setDownloadState(id, LocalModelDownloadState::downloading(fraction));
        });
    };

    std::exception_ptr error;
    ResumableDownload::Result result;
    try {
        const QUrl url = m_catalog->downloadURL(entry);
        auto transfer = ResumableDownload::run(*m_transport, url, partial, temporary, resumeData, progress, stop);
        result = co_await std::move(transfer);
    } catch (...) {
        // Only kept here and handled below, so that the alive test comes before any use of the
        // manager on the failing path too.
        error = std::current_exception();
    }
    if (!*alive) co_return;

    if (error) {
        // An error that carries resume data is saved whether the transfer was cancelled or broke
        // off, so the next attempt can continue in both cases.
        if (const auto carried = resumeDataFrom(error)) {
            m_resumeStore.save(*carried, id);
            // The copy in memory is only for a cancelled download with no newer attempt:
            // cancelDownload() removed the generation, and a restart would have registered
            // another.
            if (stop.stop_requested() && !m_taskGenerations.contains(id)) m_resumeData.insert(id, *carried);
        } else if (fromResume) {
            m_resumeStore.clear(id);  // the next attempt starts from zero
            if (resumeData) QFile::remove(resumeData->partialPath);
        }
        // Stopping is not a failure, so no message is shown. After cancelDownload() the state is
        // already set and current() is false, which keeps this from overwriting a newer attempt.
        if (stop.stop_requested()) {
            if (current()) setDownloadState(id, LocalModelDownloadState::notDownloaded());
            finish();
            co_return;
        }
        failWith(describeDownloadFailure(error));
        co_return;
    }

    const qint64 size = QFileInfo(result.filePath).size();
    // A cheap test before the whole file is hashed. With 2000000000 bytes expected, 6000000000
    // still passes and one byte more is refused. An expected size of 0 means unknown and skips the
    // test.
    if (size > 0 && entry.sizeBytes > 0 && size > 3 * entry.sizeBytes) {
        QFile::remove(result.filePath);
        failWith(QStringLiteral("Downloaded file is much larger than expected. The model URL may be incorrect."));
        co_return;
    }
    auto verifying = FileIntegrity::verify(result.filePath, entry.sha256, stop);
    const auto integrity = co_await std::move(verifying);
    if (!*alive) co_return;
    // Looked at before the result of the check, so a check cut short by cancelling is not reported
    // as a damaged file.
    if (stop.stop_requested()) {
        QFile::remove(result.filePath);
        if (current()) setDownloadState(id, LocalModelDownloadState::notDownloaded());
        finish();
        co_return;
    }
    if (integrity) {
        // The resume data belongs to a transfer whose result was refused, so the next attempt must
        // not continue from it.
        m_resumeStore.clear(id);
        failWith(integrity->errorDescription());
        co_return;
    }
    // Renamed over the old file (copied beside it first when the temporary folder is on another
    // file system): a failure leaves the earlier model whole.
    const QString beside = *destination + QStringLiteral(".part");
    if (!m_replaceFile(result.filePath, *destination) &&
        !(QFile::copy(result.filePath, beside) && m_replaceFile(beside, *destination))) {
        // Taken before the two removals, which could replace errno with a reason of their own.
        const QString why = errnoText();
        QFile::remove(beside);
        QFile::remove(result.filePath);
        failWith(QStringLiteral("The model could not be moved into place: %1").arg(why));
        co_return;
    }
    // After a plain rename there is nothing left at this path; the removal matters when the file
    // was copied across.
    QFile::remove(result.filePath);
    platform::BackupExclusion::mark(*destination);
    // The state is set while the generation still stands, so finish() has to come last.
    if (current()) setDownloadState(id, LocalModelDownloadState::downloaded());
    m_resumeStore.clear(id);
    finish();
}

bool LocalModelManager::isExcludedFromBackup(const QString &path) { return platform::BackupExclusion::isMarked(path); }

// Can be called when nothing is running; the state is then simply set. The task is taken out of
// the list at once, so a new download can start while the old transfer is still winding down.
void LocalModelManager::cancelDownload(const LocalModelEntry &entry) {
    if (const auto it = m_activeTasks.find(entry.id); it != m_activeTasks.end()) {
        it->cancel();  // its transfer saves resume data as it ends
        m_activeTasks.erase(it);
    }
    // The cancelled task still records its resume data; nothing else of it counts.
    m_taskGenerations.remove(entry.id);
    setDownloadState(entry.id, LocalModelDownloadState::notDownloaded());
}

// A built-in model stays in the catalogue as not downloaded, while a custom one disappears
// together with its entry and state. Its state is removed directly, not through
// setDownloadState(), hence the signal of its own.
void LocalModelManager::deleteModel(const LocalModelEntry &entry) {
    if (const auto path = modelFilePath(entry)) QFile::remove(*path);
    setDownloadState(entry.id, LocalModelDownloadState::notDownloaded());
    m_catalog->resetContextSize(entry.id);
    if (entry.isCustom) {
        m_catalog->removeCustomModel(entry.id);
        m_states.remove(entry.id);
        Q_EMIT downloadStatesChanged();
    }
}

// Nothing is fetched here: the entry is only checked and stored, and downloadModel() does the
// rest. "tiny-Q4.gguf" gets the name "tiny-Q4".
std::expected<LocalModelEntry, QString> LocalModelManager::addCustomModel(const QString &repo, const QString &fileName,
                                                                          const QString &parameterCount) {
    if (!LocalModelEntry::isValidRepository(repo))
        return std::unexpected(QStringLiteral("Enter the repository as owner/name, using letters, digits, \"-\", \"_\" and \".\"."));
    if (!LocalModelEntry::isValidFileName(fileName))
        return std::unexpected(QStringLiteral("Enter the name of a single .gguf file in that repository, without folders."));
    LocalModelEntry e = customEntry(QString(fileName).remove(QStringLiteral(".gguf"), Qt::CaseInsensitive), fileName, repo);
    e.parameterCount = parameterCount;
    e.description = QStringLiteral("User imported custom model from Hugging Face.");
    m_catalog->addCustomModel(e);
    // Gives the new id its first state. If a file of that name is already in the models folder,
    // the model counts as downloaded straight away.
    refreshDownloadStates();
    return e;
}

// Importing a name that a custom entry already uses answers that entry and copies nothing, so
// repeating an import adds no duplicate. Problems come back as text to show to the user.
QCoro::Task<std::expected<LocalModelEntry, QString>> LocalModelManager::importLocalFile(QString path) {
    const QFileInfo source(path);
    const QString name = source.fileName();
    if (!LocalModelEntry::isSafeFileName(name) || name.startsWith(QLatin1String(".import-")))
        co_return std::unexpected(QStringLiteral("This file's name cannot be used for a model."));
    for (const auto &e : m_catalog->customModels())
        if (e.fileName == name) co_return e;
    if (!source.exists())  // a dangling link too
        co_return std::unexpected(QStringLiteral("The file could not be found."));
    const QString destination = QDir(modelsDirectory()).filePath(name);

    // A built-in model's file is only replaced by a file with its published contents.
    std::optional<ImportGuard> guard;
    // A built-in model without a digest sets no guard, as there is nothing to compare the file
    // with.
    for (const auto &e : m_catalog->standardModels())
        if (e.fileName == name && e.sha256) guard = ImportGuard{e.sha256->toLower(), e.name};
    const std::shared_ptr<bool> alive = m_alive;
    // Runs on a pool thread, so it captures copies of all it needs and not the manager, which may
    // be destroyed while a large file is still being copied.
    std::function<std::expected<qint64, QString>()> copy = [path, destination, guard, replace = m_replaceFile] {
        return copyReplacing(path, destination, guard, replace);
    };
    auto copying = async::onPool<std::expected<qint64, QString>>(std::move(copy));
    const auto copied = co_await std::move(copying);
    // From here on members are used, so the flag is tested first.
    if (!*alive) co_return std::unexpected(QStringLiteral("The import was stopped."));
    if (!copied) co_return std::unexpected(copied.error());

    // Only the last extension is cut: "model.Q4.gguf" is named "model.Q4". The repository "local"
    // cannot pass isValidRepository(), which marks the entry as having no source to download from.
    LocalModelEntry e = customEntry(source.completeBaseName(), name, QStringLiteral("local"));
    e.parameterCount = QStringLiteral("?");
    e.description = QStringLiteral("Locally imported GGUF file.");
    // The number of bytes actually copied, which copyReplacing() has matched against the source.
    e.sizeBytes = *copied;
    m_catalog->addCustomModel(e);
    // Set directly, as the file is known to be in place; no look at the whole catalogue is needed.
    setDownloadState(e.id, LocalModelDownloadState::downloaded());
    co_return e;
}

}  // namespace pellix::local
