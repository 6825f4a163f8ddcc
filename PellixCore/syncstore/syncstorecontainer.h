#pragma once

#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace SQLite {
class Database;
}

namespace pellix::syncstore {

class SwiftDataSyncStateStore;

// The sync state's own SQLite file: where it lies, how it is opened, when a broken one is
// replaced, and the in-memory fallback. Never the application's store.
namespace SyncStoreContainer {

inline constexpr const char *folderName = "Pellix-Sync";
inline constexpr const char *fileName = "sync-state.store";
inline constexpr int busyTimeoutMs = 2000;

// "sync-state.store" in "Pellix-Sync" under the application support folder; touches nothing.
QString defaultURL();

struct MakeError {
    QString message;
    // The file is no database, is damaged, or belongs to another schema: only then may it go.
    bool replaceable = false;
};

// Opens the file at path (its folder made 0700 and kept out of backups, the file 0600), or a
// fresh store in memory without a path; the tables are in place on success.
std::expected<std::unique_ptr<SQLite::Database>, MakeError> make(const std::optional<QString> &path);

// Whether the file at path holds this device's node id, which only a sync that ran here
// writes. Read only; a file that cannot be read answers false.
bool holdsNodeId(const QString &path);

// Removes this device's node id from the file at path, so that the next sync makes a new one (a
// data root copied with its sync state must not sign its edits as the original's). True when
// no node id is left for a sync to read: none was there, or the file is no database and would
// be replaced when opened.
bool forgetNodeId(const QString &path);

// Removes the file and its "-wal" and "-shm" companions; each failure is ignored.
void destroyFiles(const QString &path);

struct Opened {
    std::unique_ptr<SQLite::Database> db;
    bool inMemory = false;
    bool replaced = false;  // a broken file was deleted and made anew
};

// Opens the file; replaces it only when SQLite calls it no database, damaged, or of another
// schema. Any other failure (a busy lock, no permission, a full disk, no folder) keeps the
// file and uses memory for this process.
Opened openOrRepair(const QString &path);

// What LazySyncStateStore opens with: a store over what openOrRepair gives.
std::shared_ptr<SwiftDataSyncStateStore> openStore(const QString &path);

}  // namespace SyncStoreContainer

}  // namespace pellix::syncstore
