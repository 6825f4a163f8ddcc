#pragma once

#include "backup/backupexporter.h"
#include "backup/restoredriver.h"
#include "backup/restorerecords.h"
#include "chatimport/chatimporter.h"
#include "vaultexport/obsidianexporter.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

namespace pellix::dataportability {

using ProgressSink = std::function<void(const backup::BackupProgress &)>;  // any thread

// One opening, dry run or restore of a backup file.
struct RestoreCall {
    QString path;
    std::optional<QString> passphrase;
    backup::RestoreOptions options;
    ProgressSink progress;
    std::stop_token stop;
    // The file as the sheet's first preview opened it, for the later previews and the restore.
    std::shared_ptr<backup::PreviewedArchive> previewed;
};

// What the four screens call; the root hands in its store's exporter, archive, importer and
// vault exporter, tests their own.
struct DataPortabilityServices {
    // Writes a backup of the library into directory (the file's name is the exporter's).
    std::function<QCoro::Task<std::expected<backup::BackupExportResult, backup::BackupError>>(
        backup::BackupExportOptions options, QString directory, ProgressSink progress, std::stop_token stop)>
        exportBackup;
    std::function<QCoro::Task<std::expected<backup::RestorePreview, backup::BackupError>>(RestoreCall)> previewRestore;
    std::function<QCoro::Task<std::expected<backup::RestoreResult, backup::BackupError>>(RestoreCall)> restore;
    // Whether sync is on now (a replace is then carried out as a merge).
    std::function<bool()> syncIsOn;
    std::function<QCoro::Task<chatimport::ImportResult>(QString path, std::stop_token stop)> scanChats;
    std::function<QCoro::Task<chatimport::ImportResult>(QString path, ProgressSink progress, std::stop_token stop)>
        importChats;
    std::function<QCoro::Task<vaultexport::ObsidianExportOutcome>(
        vaultexport::ObsidianDestination to, vaultexport::ObsidianExportOptions options, ProgressSink progress,
        std::stop_token stop)>
        exportVault;
    // Saves the settings window's pending changes before a run that reads or writes through
    // another context; a failure is ignored.
    std::function<void()> saveContext;
    // The private folder the screens' working folders go in (a 0700 folder on disk).
    QString workingParent;
};

}  // namespace pellix::dataportability
