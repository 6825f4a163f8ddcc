#pragma once

#include "backup/backuparchive.h"
#include "backup/backuperrors.h"
#include "backup/backupsecrets.h"
#include "backup/portablesettings.h"
#include "backup/restorerecords.h"

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>

namespace pellix::store {
class ModelContainer;
class OwnedWork;
}  // namespace pellix::store
namespace pellix::meetings {
class MeetingStore;
}

namespace pellix::backup {

// Where restore meets sync: whether sync is on, and pausing it around a restore. The root owns
// one and hands it to every restore; until sync installs its own, sync reads as off and pause
// and resume return at once. Main thread only.
class BackupSyncGuard {
public:
    std::function<bool()> syncIsOn;
    std::function<QCoro::Task<void>()> pause;
    std::function<QCoro::Task<void>()> resume;

    struct Mode {
        RestoreMode mode;
        bool downgraded;
    };
    // A replace while sync is on becomes a merge: a replace's deletions would reach every device.
    Mode effectiveMode(RestoreMode requested) const;
    QCoro::Task<void> pauseSync() const;
    QCoro::Task<void> resumeSync() const;
};

// The archive a preview opened, kept for the restore that follows it: the restore then reads the
// file the user confirmed (its descriptor and derived key), whatever the path names by then.
// Filled once a preview succeeded, so its index is built; main thread only.
struct PreviewedArchive {
    std::shared_ptr<BackupArchive> archive;
};

struct RestoreRequest {
    std::shared_ptr<store::ModelContainer> container;
    RestoreOptions options;  // the mode as the sync guard settled it
    bool downgraded = false;
    std::shared_ptr<BackupSettingsStore> settings;
    std::shared_ptr<BackupSecretsStore> secrets;
    std::shared_ptr<const meetings::MeetingStore> meetingStore;
    std::function<void(const BackupProgress &)> progress;  // on the restoring thread
    std::stop_token stop;
    // Tests only: after each page is written, inside the held transaction.
    std::function<void(BackupTable table, qint64 completed)> afterPage;
    // Tests only: the free space the disk check sees (bytes); the file system's when empty.
    std::function<qint64()> freeBytes;
};

namespace BackupRestore {

// The dry run on the calling thread with a context made there: counts everything, writes nothing.
std::expected<RestorePreview, BackupError> previewNow(BackupArchive &archive, const RestoreRequest &request);
// The restore on the calling thread with a context made there, in one write transaction from
// the first deletion to the commit. Before the commit it checks the file's foreign keys and
// pages, every table's rows against its tallies and every table's rows read against the index;
// any failure, cancellation or crash leaves the store as it was. Meetings are staged in a
// private folder inside the meeting store's and installed after the commit.
std::expected<RestoreResult, BackupError> restoreNow(BackupArchive &archive, const RestoreRequest &request);

// The same from the main thread: the mode settled by the guard there, the work on a pool
// thread, awaited. A restore pauses sync first and resumes it on every way out, and in replace
// mode quiesces the store's background work before anything is deleted.
QCoro::Task<std::expected<RestorePreview, BackupError>> preview(std::shared_ptr<BackupArchive> archive,
                                                                BackupSyncGuard guard, RestoreMode mode,
                                                                RestoreRequest request);
QCoro::Task<std::expected<RestoreResult, BackupError>> restore(std::shared_ptr<BackupArchive> archive,
                                                               BackupSyncGuard guard, store::OwnedWork *ownedWork,
                                                               RestoreRequest request);

}  // namespace BackupRestore

}  // namespace pellix::backup
