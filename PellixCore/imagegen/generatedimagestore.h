#pragma once

#include "imagegen/generatedimagethumbnailcache.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pellix::store {
class GeneratedImageRecord;
class ModelContainer;
class ModelContext;
}  // namespace pellix::store

namespace pellix::imagegen {

// The file-system calls of the orphan sweep, so it can run against a fake folder.
class GeneratedImageFileSystem {
public:
    struct RegularFile {
        QString path;
        QDateTime modified;
    };
    virtual ~GeneratedImageFileSystem() = default;
    virtual bool directoryExists(const QString &path) const = 0;
    // Nothing when the folder cannot be listed.
    virtual std::optional<std::vector<RegularFile>> regularFiles(const QString &folder) const = 0;
    virtual bool remove(const QString &path) = 0;
};

// Only regular files that are not links and carry a modification time are listed.
class SystemGeneratedImageFileSystem final : public GeneratedImageFileSystem {
public:
    bool directoryExists(const QString &path) const override;
    std::optional<std::vector<GeneratedImageFileSystem::RegularFile>> regularFiles(const QString &folder) const override;
    bool remove(const QString &path) override;
};

// The once-only mark of the lazy sweep: set before the sweep runs, so a second call made
// while the first still runs does nothing either.
class SweepOnceFlag {
public:
    // True for the first caller only.
    bool claim();
    static SweepOnceFlag &process();

private:
    std::mutex m_mutex;
    bool m_swept = false;
};

// The record whose id this is, unless deleted; unsaved insertions of the context count.
std::shared_ptr<store::GeneratedImageRecord> liveImageRecord(store::ModelContext &context, const QString &id);

// The flat folder of generated pictures, one file per record. Every file it touches is named
// by a bare file name (store::GeneratedImageRecord::isBareFileName): a name from a restore or
// sync that reaches elsewhere is never read, written or deleted.
class GeneratedImageStore {
public:
    static constexpr qint64 orphanMinimumAgeSeconds = 86400;

    // "GeneratedImages" in the application's support folder.
    static QString defaultLocation();
    explicit GeneratedImageStore(QString location = defaultLocation());

    // The folder; not created.
    const QString &locationURL() const { return m_location; }
    // The folder, created when missing (a failure is ignored).
    QString directory() const;

    // A new upper-case UUID name plus ".png"; the error is the file system's sentence.
    std::expected<QString, QString> save(const QByteArray &bytes) const;
    std::optional<QByteArray> load(const QString &fileName) const;
    void remove(const QString &fileName) const;
    std::expected<void, QString> write(const QByteArray &bytes, const QString &fileName) const;

    // The file's bytes, or the record's inline copy, which is written back under the name.
    std::optional<QByteArray> loadOrRestore(const store::GeneratedImageRecord &record) const;
    std::optional<QByteArray> loadOrRestore(const QString &recordID, const QString &fileName,
                                            store::ModelContext &context) const;

    // Removes the files directly in the folder that no record names and that are at least
    // minimumAgeSeconds old; answers how many were removed.
    static int removeOrphanedFiles(const QSet<QString> &referencedFileNames, qint64 minimumAgeSeconds,
                                   const QDateTime &now, const QString &folder, GeneratedImageFileSystem &fileSystem);
    // The records' names are read on a context of its own; the folder work runs off this thread.
    QCoro::Task<int> sweepOrphansLazily(std::shared_ptr<store::ModelContainer> container,
                                        std::optional<QString> folder, bool once,
                                        std::shared_ptr<GeneratedImageFileSystem> fileSystem,
                                        SweepOnceFlag *flag = nullptr) const;

    // A preview whose longer side is at most maxPixel, cached by name and size; decoded off
    // this thread. Nothing when neither the file nor the record's bytes give a picture.
    QCoro::Task<std::optional<QImage>> thumbnail(QString recordID, QString fileName, int maxPixel,
                                                 QPointer<store::ModelContext> context,
                                                 std::shared_ptr<GeneratedImageThumbnailCache> cache) const;
    // The whole picture, never cached.
    QCoro::Task<std::optional<QImage>> fullImage(QString recordID, QString fileName,
                                                 QPointer<store::ModelContext> context) const;

private:
    QCoro::Task<std::optional<QImage>> decoded(QString recordID, QString fileName, std::optional<int> maxPixel,
                                               QPointer<store::ModelContext> context) const;
    std::optional<QString> pathFor(const QString &fileName) const;
    std::optional<QByteArray> restore(const std::optional<QByteArray> &inline_, const QString &fileName) const;

    QString m_location;
};

}  // namespace pellix::imagegen
