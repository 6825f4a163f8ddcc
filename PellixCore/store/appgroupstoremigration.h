#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::store {

// The file operations the store's placement needs, passed in so that failures can be driven.
class StoreFileManager {
public:
    virtual ~StoreFileManager() = default;

    // The user's support folder (the parent of the own "Pellix" folder).
    virtual QString applicationSupportFolder() = 0;
    // The folder shared with the widgets; nothing when the system gives none.
    virtual std::optional<QString> sharedContainerFolder() = 0;

    virtual bool exists(const QString &path) = 0;
    virtual bool createFolder(const QString &path) = 0;  // with its parents; true when it exists
    virtual bool writeFile(const QString &path, const QByteArray &data) = 0;
    virtual std::optional<QByteArray> readFile(const QString &path) = 0;
    // A file or a whole folder.
    virtual bool copyItem(const QString &from, const QString &to) = 0;
    // A consistent copy of the SQLite store at from (its log included) into a new file at to.
    virtual bool copyStore(const QString &from, const QString &to) = 0;
    virtual bool moveItem(const QString &from, const QString &to) = 0;
    virtual bool removeItem(const QString &path) = 0;  // a file or a whole folder
};

// The real file system: the support folder is DataFolders::applicationSupport(), the shared
// container the shared data folder.
class LocalStoreFileManager : public StoreFileManager {
public:
    QString applicationSupportFolder() override;
    std::optional<QString> sharedContainerFolder() override;
    bool exists(const QString &path) override;
    bool createFolder(const QString &path) override;
    bool writeFile(const QString &path, const QByteArray &data) override;
    std::optional<QByteArray> readFile(const QString &path) override;
    bool copyItem(const QString &from, const QString &to) override;
    bool copyStore(const QString &from, const QString &to) override;
    bool moveItem(const QString &from, const QString &to) override;
    bool removeItem(const QString &path) override;
};

// Copies a store still in the application's own folder into the shared container, once. The
// old files are never changed; the destination store file appears last and whole (written
// under a temporary name, then renamed), so it marks a finished copy.
class AppGroupStoreMigrator {
public:
    enum class Outcome { nothingToDo, copied, failed };

    // True only when a copy was made and completed.
    static bool migrateIfNeeded(const QString &storeName, const QString &from, const QString &to,
                                StoreFileManager &fileManager);
    static Outcome migrate(const QString &storeName, const QString &from, const QString &to,
                           StoreFileManager &fileManager);
};

}  // namespace pellix::store
