/*
 * Keeps generated pictures as files in one folder, with the bytes held by the database record as a
 * second source. Reads try the file first; if that fails, the record's bytes are used and written
 * back under the same name. Decoding and the sweep's folder work run on a pool, while model
 * contexts are used in the coroutines themselves. The sweep collects the names that records use
 * before it lists the folder, and a failure to read them ends it with nothing removed.
 */
#include "imagegen/generatedimagestore.h"

#include "async/poolwork.h"
#include "imagegen/imagedownsampler.h"
#include "platform/paths.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

namespace pellix::imagegen {

using store::GeneratedImageRecord;

bool SystemGeneratedImageFileSystem::directoryExists(const QString &path) const {
    const QFileInfo info(path);
    return info.exists() && info.isDir();
}

// Links, folders and files without a valid time are left out, which keeps them from being removed
// by the sweep.
std::optional<std::vector<GeneratedImageFileSystem::RegularFile>>
SystemGeneratedImageFileSystem::regularFiles(const QString &folder) const {
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) return std::nullopt;
    std::vector<RegularFile> files;
    // No Subdirectories flag is given, so the listing stays on one level; hidden files are
    // included.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // The link test is needed because isFile follows a link and would answer true for one that
        // points to a file.
        if (info.isSymLink() || !info.isFile()) continue;
        const QDateTime modified = info.lastModified();
        if (!modified.isValid()) continue;
        files.push_back({info.filePath(), modified});
    }
    return files;
}

bool SystemGeneratedImageFileSystem::remove(const QString &path) { return QFile::remove(path); }

// Test and set happen under one lock, so of two threads calling together exactly one gets true.
// Nothing resets the mark.
bool SweepOnceFlag::claim() {
    std::lock_guard lock(m_mutex);
    if (m_swept) return false;
    m_swept = true;
    return true;
}

// A function-local static gives one flag for the whole process, and C++ makes its first
// construction thread-safe.
SweepOnceFlag &SweepOnceFlag::process() {
    static SweepOnceFlag flag;
    return flag;
}

// Looks in two places: first the saved rows, with pending changes left out of the fetch, then the
// context's unsaved insertions. A failed fetch is treated like an empty one and goes on to the
// second step.
std::shared_ptr<GeneratedImageRecord> liveImageRecord(store::ModelContext &context, const QString &id) {
    store::FetchDescriptor<GeneratedImageRecord> fetch(store::Predicate::equal(QStringLiteral("id"), id));
    fetch.fetchLimit = 1;
    fetch.includePendingChanges = false;
    if (auto rows = context.fetch(fetch); rows && !rows->empty() && !rows->front()->isDeleted()) return rows->front();
    for (const auto &model : context.insertedModels()) {
        // The entity is compared by address; this match is what justifies the static cast below.
        if (&model->entity() != &GeneratedImageRecord::description()) continue;
        auto record = std::static_pointer_cast<GeneratedImageRecord>(model);
        if (record->id() == id && !record->isDeleted()) return record;
    }
    return nullptr;
}

QString GeneratedImageStore::defaultLocation() {
    return platform::DataFolders::applicationSupport() + QStringLiteral("/GeneratedImages");
}

GeneratedImageStore::GeneratedImageStore(QString location) : m_location(std::move(location)) {}

QString GeneratedImageStore::directory() const {
    QDir().mkpath(m_location);
    return m_location;
}

// The gate for load and remove: a name that is not bare gives no path, so both stop before
// touching the disk. The folder is not created here.
std::optional<QString> GeneratedImageStore::pathFor(const QString &fileName) const {
    if (!GeneratedImageRecord::isBareFileName(fileName)) return std::nullopt;
    return m_location + QLatin1Char('/') + fileName;
}

// The ending is fixed whatever the bytes hold; the decoder later picks the format from the
// content. The name is returned only after the write has succeeded.
std::expected<QString, QString> GeneratedImageStore::save(const QByteArray &bytes) const {
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png");
    if (auto written = write(bytes, name); !written) return std::unexpected(written.error());
    return name;
}

// An existing empty file counts as loaded and gives an empty array, which differs from the nullopt
// of a missing one.
std::optional<QByteArray> GeneratedImageStore::load(const QString &fileName) const {
    const auto path = pathFor(fileName);
    if (!path) return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

void GeneratedImageStore::remove(const QString &fileName) const {
    if (const auto path = pathFor(fileName)) QFile::remove(*path);
}

std::expected<void, QString> GeneratedImageStore::write(const QByteArray &bytes, const QString &fileName) const {
    if (!GeneratedImageRecord::isBareFileName(fileName))
        return std::unexpected(QStringLiteral("The image file name \"%1\" is not a plain file name.").arg(fileName));
    // QSaveFile writes to a temporary file and puts it in place at commit. If opening, a short
    // write or the commit fails, a file already there under this name keeps its old content.
    QSaveFile file(directory() + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return std::unexpected(QStringLiteral("The image could not be saved: %1").arg(file.errorString()));
    return {};
}

// The write is a best effort and its result is dropped: with a full disk the caller still gets the
// bytes, and the next load simply comes here again.
std::optional<QByteArray> GeneratedImageStore::restore(const std::optional<QByteArray> &inlineBytes,
                                                       const QString &fileName) const {
    if (!inlineBytes) return std::nullopt;
    // A name that is not bare is never written; the inline bytes still show.
    if (!fileName.isEmpty() && GeneratedImageRecord::isBareFileName(fileName)) (void)write(*inlineBytes, fileName);
    return inlineBytes;
}

std::optional<QByteArray> GeneratedImageStore::loadOrRestore(const GeneratedImageRecord &record) const {
    const QString name = record.fileName();
    if (auto bytes = load(name)) return bytes;
    // The inline bytes are read only from a record that still belongs to a context and is not
    // deleted.
    if (!record.modelContext() || record.isDeleted()) return std::nullopt;
    return restore(record.imageData(), name);
}

// The record is looked up only after the file has failed to load, so the usual case costs no
// query.
std::optional<QByteArray> GeneratedImageStore::loadOrRestore(const QString &recordID, const QString &fileName,
                                                             store::ModelContext &context) const {
    if (auto bytes = load(fileName)) return bytes;
    const auto record = liveImageRecord(context, recordID);
    if (!record) return std::nullopt;
    return restore(record->imageData(), fileName);
}

// Works purely from its arguments, with the time passed in, so a fake file system and a fixed
// clock can drive it.
int GeneratedImageStore::removeOrphanedFiles(const QSet<QString> &referencedFileNames, qint64 minimumAgeSeconds,
                                             const QDateTime &now, const QString &folder,
                                             GeneratedImageFileSystem &fileSystem) {
    if (!fileSystem.directoryExists(folder)) return 0;
    const auto files = fileSystem.regularFiles(folder);
    if (!files) return 0;
    // Both sides of the later comparison are made absolute and cleaned, so "images/../images" and
    // "images" count as the same folder.
    const QString standardFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    int removed = 0;
    for (const auto &file : *files) {
        const QFileInfo info(file.path);
        if (referencedFileNames.contains(info.fileName())) continue;
        // A second check on what the file system listed: an entry from a subfolder is left alone
        // even if the listing includes it.
        if (QDir::cleanPath(info.absolutePath()) != standardFolder) continue;
        // Spares a fresh file whose record was not among the names read. With a minimum of 86400,
        // a file 3600 seconds old stays and one exactly 86400 seconds old goes; a time in the
        // future gives a negative age and stays.
        if (file.modified.secsTo(now) < minimumAgeSeconds) continue;
        if (fileSystem.remove(file.path)) ++removed;
    }
    return removed;
}

QCoro::Task<int> GeneratedImageStore::sweepOrphansLazily(std::shared_ptr<store::ModelContainer> container,
                                                         std::optional<QString> folder, bool once,
                                                         std::shared_ptr<GeneratedImageFileSystem> fileSystem,
                                                         SweepOnceFlag *flag) const {
    // The flag is claimed before any work, so a sweep that fails later has still used it up. When
    // once is false the flag is not touched.
    if (once && !(flag ? flag : &SweepOnceFlag::process())->claim()) co_return 0;
    const QString dir = folder.value_or(m_location);
    // The names are read on a context of the sweep's own, only the one column.
    QSet<QString> names;
    {
        auto context = container->makeContext();
        if (!context) co_return 0;
        auto read = (*context)->readColumns(GeneratedImageRecord::description(), std::nullopt,
                                            {QStringLiteral("fileName")},
                                            [&](qint64, const std::vector<store::StoreValue> &values) {
                                                if (const auto *s = std::get_if<QString>(&values.front()))
                                                    names.insert(*s);
                                            });
        // Stopping here is essential: with a partial set of names, files still in use would look
        // like orphans.
        if (!read) co_return 0;
    }
    // The work captures its values and the file system's shared pointer, not the store, so it does
    // not depend on the store's lifetime.
    std::function<int()> work = [names, dir, fileSystem] {
        if (!fileSystem->directoryExists(dir)) return 0;
        return removeOrphanedFiles(names, orphanMinimumAgeSeconds, QDateTime::currentDateTimeUtc(), dir, *fileSystem);
    };
    auto sweeping = async::onPool<int>(std::move(work));
    co_return co_await std::move(sweeping);
}

// Tries the file on the pool first, and goes to the context only if that gives no picture. An
// empty or non-bare name skips straight to the second step.
QCoro::Task<std::optional<QImage>> GeneratedImageStore::decoded(QString recordID, QString fileName,
                                                                std::optional<int> maxPixel,
                                                                QPointer<store::ModelContext> context) const {
    const GeneratedImageStore self = *this;  // the caller's store may be gone after a wait
    const QString folder = self.directory();
    if (!fileName.isEmpty() && GeneratedImageRecord::isBareFileName(fileName)) {
        const QString path = folder + QLatin1Char('/') + fileName;
        std::function<std::optional<QImage>()> work = [path, maxPixel] { return ImageDownsampler::image(path, maxPixel); };
        auto decoding = async::onPool<std::optional<QImage>>(std::move(work));
        auto fromFile = co_await std::move(decoding);
        if (fromFile) co_return fromFile;
    }
    // QPointer becomes null if the context was destroyed during the wait, so this test has to come
    // after it.
    if (!context) co_return std::nullopt;
    const auto bytes = self.loadOrRestore(recordID, fileName, *context);
    if (!bytes) co_return std::nullopt;
    // The bytes were fetched outside the pool because that step uses the context; the closure
    // holds its own QByteArray, leaving just the decoding to the pool.
    std::function<std::optional<QImage>()> work = [data = *bytes, maxPixel] { return ImageDownsampler::image(data, maxPixel); };
    auto decoding = async::onPool<std::optional<QImage>>(std::move(work));
    co_return co_await std::move(decoding);
}

// A cache hit returns without touching disk or context. The key has no record id, so calls with
// the same file name and size share one entry.
QCoro::Task<std::optional<QImage>> GeneratedImageStore::thumbnail(QString recordID, QString fileName, int maxPixel,
                                                                  QPointer<store::ModelContext> context,
                                                                  std::shared_ptr<GeneratedImageThumbnailCache> cache) const {
    const QString key = GeneratedImageThumbnailCache::key(fileName, maxPixel);
    if (auto cached = cache->image(key)) co_return cached;
    auto decoding = decoded(recordID, fileName, maxPixel, context);
    auto image = co_await std::move(decoding);
    // A failure is not cached, so a later call tries again, for instance after the file has
    // arrived.
    if (image) cache->store(*image, key);
    co_return image;
}

// Passing nullopt as the size asks for the unscaled picture.
QCoro::Task<std::optional<QImage>> GeneratedImageStore::fullImage(QString recordID, QString fileName,
                                                                  QPointer<store::ModelContext> context) const {
    auto decoding = decoded(std::move(recordID), std::move(fileName), std::nullopt, context);
    co_return co_await std::move(decoding);
}

}  // namespace pellix::imagegen
