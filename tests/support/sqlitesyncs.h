#pragma once

#include <QFileInfo>
#include <QString>

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>

namespace pellix::test {

// SQLite's own file layer with a record of each file's length at its last sync to disk (what a
// power cut is sure to keep) and of how many syncs it had. The default while it lives, for the
// files opened meanwhile.
class SyncedLengths {
public:
    SyncedLengths() {
        std::lock_guard guard(lock());
        real() = sqlite3_vfs_find(nullptr);
        vfs() = *real();
        vfs().zName = "pellix-synced-lengths";
        vfs().pNext = nullptr;
        vfs().xOpen = open;
        sqlite3_vfs_register(&vfs(), 1);
    }
    ~SyncedLengths() {
        sqlite3_vfs_register(real(), 1);
        sqlite3_vfs_unregister(&vfs());
    }
    static qint64 of(const QString &path) {
        std::lock_guard guard(lock());
        for (const QString &name : {path, QFileInfo(path).canonicalFilePath()})
            if (const auto found = synced().find(name.toStdString()); found != synced().end()) return found->second;
        return 0;
    }
    // How many syncs to disk the files whose names begin so have had.
    static int syncsUnder(const QString &prefix) {
        std::lock_guard guard(lock());
        int n = 0;
        for (const QString &name : {prefix, QFileInfo(prefix).canonicalFilePath()}) {
            if (name.isEmpty()) continue;
            for (const auto &[file, count] : syncs())
                if (QString::fromStdString(file).startsWith(name)) n += count;
            if (n > 0) break;
        }
        return n;
    }

private:
    static std::mutex &lock() { static std::mutex m; return m; }
    static sqlite3_vfs *&real() { static sqlite3_vfs *v = nullptr; return v; }
    static sqlite3_vfs &vfs() { static sqlite3_vfs v{}; return v; }
    static std::map<std::string, sqlite3_int64> &synced() { static std::map<std::string, sqlite3_int64> m; return m; }
    static std::map<std::string, int> &syncs() { static std::map<std::string, int> m; return m; }
    // Each file's name and its own methods; the methods it is given instead, by its own.
    static std::map<sqlite3_file *, std::pair<std::string, const sqlite3_io_methods *>> &files() {
        static std::map<sqlite3_file *, std::pair<std::string, const sqlite3_io_methods *>> m;
        return m;
    }
    static std::map<const sqlite3_io_methods *, sqlite3_io_methods> &wrapped() {
        static std::map<const sqlite3_io_methods *, sqlite3_io_methods> m;
        return m;
    }
    static const sqlite3_io_methods *own(sqlite3_file *file) {
        std::lock_guard guard(lock());
        return files().at(file).second;
    }
    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags) {
        const int rc = real()->xOpen(real(), name, file, flags, outFlags);
        if (rc != SQLITE_OK || !file->pMethods) return rc;
        std::lock_guard guard(lock());
        const sqlite3_io_methods *methods = file->pMethods;
        files()[file] = {name ? std::string(name) : std::string(), methods};
        auto [entry, made] = wrapped().try_emplace(methods, *methods);
        if (made) {
            entry->second.xSync = sync;
            entry->second.xClose = close;
        }
        file->pMethods = &entry->second;
        return rc;
    }
    static int sync(sqlite3_file *file, int flags) {
        const sqlite3_io_methods *methods = own(file);
        const int rc = methods->xSync(file, flags);
        sqlite3_int64 size = 0;
        if (rc == SQLITE_OK && methods->xFileSize(file, &size) == SQLITE_OK) {
            std::lock_guard guard(lock());
            synced()[files().at(file).first] = size;
            ++syncs()[files().at(file).first];
        }
        return rc;
    }
    static int close(sqlite3_file *file) {
        const sqlite3_io_methods *methods = own(file);
        {
            std::lock_guard guard(lock());
            files().erase(file);
        }
        return methods->xClose(file);
    }
};

}  // namespace pellix::test
