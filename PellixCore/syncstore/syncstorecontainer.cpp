/*
 * Opens the sync state's SQLite file and decides what happens when that fails. make does one
 * attempt and marks its error as replaceable or not; openOrRepair acts on that mark, deleting and
 * retrying once, or else falls back to memory; openStore wraps the result for the store. The two
 * node id functions open their own short connection straight to the file and do not go through
 * make, so they create no file and prepare no tables.
 */
#include "syncstore/syncstorecontainer.h"

#include "platform/backupexclusion.h"
#include "platform/paths.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncrecordstate.h"
#include "syncstore/syncstatedatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::syncstore::SyncStoreContainer {

namespace {

// Extended codes keep the primary code in their low byte, so the mask catches the variants too:
// SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11, SQLITE_CORRUPT. SQLITE_BUSY, 5, answers false
// and the file stays.
bool replaceableCode(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// The file holds decrypted record content: readable by the user alone from its first byte.
bool ensurePrivateFile(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    // Made before SQLite opens it, so SQLite does not create the file itself with a wider mode.
    // Without O_TRUNC an existing store keeps its content, and O_NOFOLLOW refuses a symbolic link
    // in its place.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open counts only for a file it creates; this narrows one that was already
    // there.
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

QString defaultURL() {
    return QDir(platform::DataFolders::applicationSupport()).filePath(QLatin1String(folderName) + u'/' + QLatin1String(fileName));
}

std::expected<std::unique_ptr<SQLite::Database>, MakeError> make(const std::optional<QString> &path) {
    try {
        std::unique_ptr<SQLite::Database> db;
        if (!path) {
            db = std::make_unique<SQLite::Database>(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        } else {
            const QString folder = QFileInfo(*path).absolutePath();
            if (!platform::DataFolders::ensurePrivateFolder(folder))
                return std::unexpected(MakeError{QStringLiteral("could not create the folder %1").arg(folder), false});
            platform::BackupExclusion::mark(folder);  // a file system without user attributes keeps no mark
            if (!ensurePrivateFile(*path))
                return std::unexpected(MakeError{QStringLiteral("could not open %1").arg(*path), false});
            db = std::make_unique<SQLite::Database>(QFile::encodeName(*path).toStdString(),
                                                    SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        }
        // Set before prepare, so that its reads and writes can wait for another connection's lock
        // instead of failing at once.
        db->setBusyTimeout(busyTimeoutMs);
        if (SyncStateDatabase::prepare(*db) == SyncStateDatabase::Layout::foreign)
            return std::unexpected(MakeError{QStringLiteral("the file holds another schema"), true});
        return db;
    } catch (const SQLite::Exception &e) {
        // SQLite::Exception derives from std::exception, so it has to be caught first, or the
        // error code that decides replacement is lost.
        return std::unexpected(MakeError{QString::fromUtf8(e.what()), replaceableCode(e.getExtendedErrorCode())});
    } catch (const std::exception &e) {
        return std::unexpected(MakeError{QString::fromUtf8(e.what()), false});
    }
}

bool holdsNodeId(const QString &path) {
    if (!QFileInfo(path).isFile()) return false;
    try {
        SQLite::Database db(QFile::encodeName(path).toStdString(), SQLite::OPEN_READONLY);
        db.setBusyTimeout(busyTimeoutMs);
        // Without the table this constructor throws, which answers false as well.
        SQLite::Statement query(db, "SELECT 1 FROM SyncMetaEntity WHERE key = ? AND value <> '' LIMIT 1");
        query.bind(1, SyncMetaKey::nodeId.toStdString());
        return query.executeStep();
    } catch (const std::exception &) {
        return false;
    }
}

bool forgetNodeId(const QString &path) {
    if (!QFileInfo(path).isFile()) return true;
    try {
        SQLite::Database db(QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(busyTimeoutMs);
        SQLite::Statement remove(db, "DELETE FROM SyncMetaEntity WHERE key = ?");
        remove.bind(1, SyncMetaKey::nodeId.toStdString());
        // Deleting no row is also a success, so a file without the id answers true.
        remove.exec();
        return true;
    } catch (const SQLite::Exception &e) {
        return replaceableCode(e.getExtendedErrorCode()) || !holdsNodeId(path);
    } catch (const std::exception &) {
        return !holdsNodeId(path);
    }
}

void destroyFiles(const QString &path) {
    for (const QString &p : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) QFile::remove(p);
}

Opened openOrRepair(const QString &path) {
    auto first = make(path);
    if (first) return Opened{std::move(*first), false, false};
    if (first.error().replaceable) {
        // The failed connection was closed when make returned, so this attempt has no handle left
        // on the files being removed.
        destroyFiles(path);
        auto second = make(path);
        if (second) return Opened{std::move(*second), false, true};
    }
    qWarning("sync state kept in memory: %s", qPrintable(first.error().message));
    auto memory = make(std::nullopt);
    return Opened{memory ? std::move(*memory) : nullptr, true, false};
}

std::shared_ptr<SwiftDataSyncStateStore> openStore(const QString &path) {
    auto opened = openOrRepair(path);
    return std::make_shared<SwiftDataSyncStateStore>(std::make_unique<SyncStateDatabase>(std::move(opened.db)),
                                                     opened.inMemory);
}

}  // namespace pellix::syncstore::SyncStoreContainer
