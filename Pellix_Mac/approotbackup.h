#pragma once

#include "backup/backupexporter.h"

#include <memory>

namespace pellix::backup {
class PortableSettings;
class KeychainBackupSecrets;
}  // namespace pellix::backup
namespace pellix::meetings {
class MeetingStore;
}

namespace pellix::app {

struct RestoreServices;

// Backups as the root builds them once: the portable settings over the root's defaults, the API
// keys over its keychain manager and the meetings of the default folder.
struct BackupServices {
    std::shared_ptr<backup::PortableSettings> settings;
    std::shared_ptr<backup::KeychainBackupSecrets> secrets;
    std::shared_ptr<const meetings::MeetingStore> meetings;
    // An export of this library with those, the image folder and the MCP servers' secrets, for
    // "linux"; the caller sets the options, folder, name, progress and stop, and runs it with
    // BackupExporter::exportBackup (on a pool thread).
    std::function<backup::BackupExporter::Request()> exportRequest;
    // Restores of a backup file into this library, with the sync guard.
    std::shared_ptr<RestoreServices> restore;
};

}  // namespace pellix::app
