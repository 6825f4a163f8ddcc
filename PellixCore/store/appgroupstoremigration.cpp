#include "store/appgroupstoremigration.h"

#include "platform/paths.h"
#include "text/textutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <utility>
#include <vector>

namespace pellix::store {

namespace {

bool copyFolder(const QString &from, const QString &to) {
    if (!QDir().mkpath(to)) return false;
    QDir source(from);
    const auto entries = source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const auto &entry : entries) {
        QString target = QDir(to).filePath(entry.fileName());
        bool ok = entry.isDir() && !entry.isSymLink() ? copyFolder(entry.filePath(), target)
                                                      : QFile::copy(entry.filePath(), target);
        if (!ok) return false;
    }
    return true;
}

// "name.store" -> "name": everything from the last dot of the last component goes.
QString withoutExtension(const QString &name) {
    qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

}  // namespace

QString LocalStoreFileManager::applicationSupportFolder() { return platform::DataFolders::applicationSupport(); }

std::optional<QString> LocalStoreFileManager::sharedContainerFolder() { return platform::DataFolders::sharedData(); }

bool LocalStoreFileManager::exists(const QString &path) { return QFileInfo::exists(path); }

bool LocalStoreFileManager::createFolder(const QString &path) { return QDir().mkpath(path); }

bool LocalStoreFileManager::writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data) == data.size() && f.flush();
}

std::optional<QByteArray> LocalStoreFileManager::readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

bool LocalStoreFileManager::copyItem(const QString &from, const QString &to) {
    QFileInfo info(from);
    if (info.isDir()) return copyFolder(from, to);
    return QFile::copy(from, to);
}

bool LocalStoreFileManager::copyStore(const QString &from, const QString &to) {
    // Read-only source, so closing it never checkpoints or removes its log.
    sqlite3 *src = nullptr;
    sqlite3 *dst = nullptr;
    bool ok = sqlite3_open_v2(from.toUtf8().constData(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_open_v2(to.toUtf8().constData(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                  SQLITE_OK;
    if (ok) {
        sqlite3_backup *backup = sqlite3_backup_init(dst, "main", src, "main");
        ok = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        if (backup) ok = sqlite3_backup_finish(backup) == SQLITE_OK && ok;
    }
    sqlite3_close(src);
    sqlite3_close(dst);
    if (!ok) {
        QFile::remove(to);
        QFile::remove(to + QStringLiteral("-journal"));
    }
    return ok;
}

bool LocalStoreFileManager::moveItem(const QString &from, const QString &to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool LocalStoreFileManager::removeItem(const QString &path) {
    QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool AppGroupStoreMigrator::migrateIfNeeded(const QString &storeName, const QString &from, const QString &to,
                                            StoreFileManager &fileManager) {
    return migrate(storeName, from, to, fileManager) == Outcome::copied;
}

AppGroupStoreMigrator::Outcome AppGroupStoreMigrator::migrate(const QString &storeName, const QString &from,
                                                              const QString &to, StoreFileManager &fileManager) {
    const QString sourceFile = QDir(from).filePath(storeName);
    const QString destinationFile = QDir(to).filePath(storeName);
    if (!fileManager.exists(sourceFile)) return Outcome::nothingToDo;
    if (fileManager.exists(destinationFile)) return Outcome::nothingToDo;
    (void)fileManager.createFolder(to);

    const QString stem = withoutExtension(storeName);
    std::vector<std::pair<QString, QString>> pairs;
    for (const QString &folder : {QStringLiteral(".") + stem + QStringLiteral("_SUPPORT"), stem + QStringLiteral("_ckAssets")})
        pairs.emplace_back(QDir(from).filePath(folder), QDir(to).filePath(folder));
    for (const char *suffix : {"", "-wal", "-shm"}) {
        if (*suffix == '\0') continue;
        pairs.emplace_back(sourceFile + QLatin1String(suffix), destinationFile + QLatin1String(suffix));
    }
    pairs.emplace_back(sourceFile, destinationFile);

    // The store file goes under a temporary name first and is renamed into place, so a kill
    // at any moment leaves either no store file or a whole one.
    const QString temporary = destinationFile + QStringLiteral(".copying-") + text::makeUUIDString();
    bool failed = false;
    for (size_t i = 0; i < pairs.size() && !failed; ++i) {
        const auto &[source, destination] = pairs[i];
        if (!fileManager.exists(source)) continue;
        if (i + 1 < pairs.size()) {
            failed = !fileManager.copyItem(source, destination);
        } else {
            failed = !fileManager.copyStore(source, temporary) || !fileManager.moveItem(temporary, destination);
        }
    }
    if (!failed) return Outcome::copied;
    for (const auto &pair : pairs) (void)fileManager.removeItem(pair.second);
    (void)fileManager.removeItem(temporary);
    return Outcome::failed;
}

}  // namespace pellix::store
