/*
 * Hands the data portability screens their working folder and the functions for backup, restore,
 * chat import and vault export. These functions are thin: they pass the sheet's choices, progress
 * sink and stop token to the root's own services and return the outcome unchanged. Restore and
 * import also announce a change to the store watch when they end. The backup services must be
 * installed first, because both the exporter and the restore are taken from m_backup here.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotbackup.h"
#include "Pellix_Mac/approotrestore.h"
#include "Pellix_Mac/dataportability/dataportabilitycopy.h"
#include "Pellix_Mac/dataportability/dataportabilityscreens.h"
#include "Pellix_Mac/dataportability/portabilitysupport.h"

#include "Pellix_Mac/shell/storewatch.h"
#include "platform/paths.h"
#include "store/modelcontext.h"

#include <QCoreApplication>
#include <QPointer>

namespace pellix::app {

namespace {

// Moves the path, passphrase, progress sink and previewed data out of the call, so the passphrase
// is not copied here. Preview and restore both go through this, which keeps their runs filled in
// the same way.
RestoreServices::Run runFor(dataportability::RestoreCall call) {
    RestoreServices::Run run;
    run.path = std::move(call.path);
    run.passphrase = std::move(call.passphrase);
    run.options = call.options;
    run.progress = std::move(call.progress);
    run.stop = call.stop;
    run.previewed = std::move(call.previewed);
    return run;
}

}  // namespace

// The four sheets of "Backup & import" over the root's exporter, archive with its sync guard,
// chat importer and vault exporter; their working folders sit in the cache's private working
// folder, and those a crash left are removed here.
void AppRoot::installDataPortabilityScreens() {
    dataportability::DataPortabilityServices services;
    services.workingParent = platform::DataFolders::workingCache();
    (void)platform::DataFolders::ensurePrivateFolder(services.workingParent);
    // Runs before the screens are made, so it cannot remove a folder that one of this root's own
    // sheets is using. Only the two known prefixes are passed, one call for each kind of folder.
    dataportability::removeWorkingFolders(services.workingParent, dataportability::DataPortabilityCopy::backupFolderPrefix);
    dataportability::removeWorkingFolders(services.workingParent, dataportability::DataPortabilityCopy::obsidianFolderPrefix);

    // A plain pointer into the root: m_backup has to stay in place for as long as the screens can
    // start an export.
    const BackupServices *backup = m_backup.get();
    services.exportBackup = [backup](backup::BackupExportOptions options, QString directory,
                                     dataportability::ProgressSink progress, std::stop_token stop)
        -> QCoro::Task<std::expected<backup::BackupExportResult, backup::BackupError>> {
        // Start from the root's request, which brings the container, settings, secrets, meetings
        // and images, then add what belongs to this run. The reverse order would lose the sheet's
        // choices, as the call returns a whole new request.
        auto request = backup->exportRequest();
        request.options = std::move(options);
        request.directory = std::move(directory);
        request.appVersion = QCoreApplication::applicationVersion();
        request.progress = std::move(progress);
        request.stop = stop;
        auto exporting = backup::BackupExporter::exportBackup(std::move(request));
        co_return co_await std::move(exporting);
    };
    // A restore and an import write through contexts of their own: the lists over the root's
    // context read the store again once they end, whatever the outcome (saved batches stay).
    QPointer<shell::StoreWatch> watch(m_storeWatch.get());
    // Shared with the functions below, so the restore services live as long as the screens hold
    // those functions.
    std::shared_ptr<RestoreServices> restore = m_backup->restore;
    // Unlike the restore below, a preview announces nothing to the store watch.
    services.previewRestore = [restore](dataportability::RestoreCall call)
        -> QCoro::Task<std::expected<backup::RestorePreview, backup::BackupError>> {
        auto previewing = restore->preview(runFor(std::move(call)));
        co_return co_await std::move(previewing);
    };
    services.restore = [restore, watch](dataportability::RestoreCall call)
        -> QCoro::Task<std::expected<backup::RestoreResult, backup::BackupError>> {
        auto restoring = restore->restore(runFor(std::move(call)));
        auto result = co_await std::move(restoring);
        // Checked after the await, because the watch may have been destroyed while the restore
        // ran. The result goes back to the sheet either way.
        if (watch) watch->announce();
        co_return result;
    };
    // A missing guard, or a guard without a syncIsOn function, counts as sync being off. The
    // question is put to the guard at each call, so a switch made after the install is seen.
    services.syncIsOn = [guard = restore->syncGuard] { return guard && guard->syncIsOn && guard->syncIsOn(); };
    services.scanChats = [this](QString path, std::stop_token stop) -> QCoro::Task<chatimport::ImportResult> {
        // The empty argument stands where the import passes its progress sink, so a scan reports
        // no progress.
        auto scanning = scanChatExport(std::move(path), {}, stop);
        co_return co_await std::move(scanning);
    };
    services.importChats = [this, watch](QString path, dataportability::ProgressSink progress,
                                         std::stop_token stop) -> QCoro::Task<chatimport::ImportResult> {
        auto importing = importChatExport(std::move(path), std::move(progress), stop);
        auto result = co_await std::move(importing);
        if (watch) watch->announce();
        co_return result;
    };
    services.exportVault = [this](vaultexport::ObsidianDestination to, vaultexport::ObsidianExportOptions options,
                                  dataportability::ProgressSink progress,
                                  std::stop_token stop) -> QCoro::Task<vaultexport::ObsidianExportOutcome> {
        auto exporting = exportVault(std::move(to), std::move(options), std::move(progress), stop);
        co_return co_await std::move(exporting);
    };
    // Writes pending edits of the root's context to the store, and skips the save when there are
    // none. The result is discarded, so a failed save is not reported to the screens.
    services.saveContext = [this] {
        if (m_context->hasChanges()) (void)m_context->save();
    };
    m_dataPortability = std::make_unique<dataportability::DataPortabilityScreens>(std::move(services));
}

QObject *AppRoot::dataPortabilityObject() const { return m_dataPortability.get(); }

}  // namespace pellix::app
