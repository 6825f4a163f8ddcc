/*
 * Creates a new view model for each sheet opening and passes its ownership to the QML engine. The
 * four make methods follow one path: construct with the shared m_services, then mark the object
 * through handedToQml before returning it.
 */
#include "Pellix_Mac/dataportability/dataportabilityscreens.h"

#include "Pellix_Mac/dataportability/backupexportviewmodel.h"
#include "Pellix_Mac/dataportability/importchatsviewmodel.h"
#include "Pellix_Mac/dataportability/obsidianexportviewmodel.h"
#include "Pellix_Mac/dataportability/restorebackupviewmodel.h"
#include "chatviews/policycopy.h"

#include <QQmlEngine>

namespace pellix::dataportability {

namespace {

// The sheet's QML owns the screen and lets it go when it closes.
template <class T>
T *handedToQml(T *screen) {
    // The screens are created without a parent, because the engine does not collect an object that
    // has one. For a backup export, that collection runs the destructor and with it the clean-up.
    QQmlEngine::setObjectOwnership(screen, QQmlEngine::JavaScriptOwnership);
    return screen;
}

}  // namespace

DataPortabilityScreens::DataPortabilityScreens(DataPortabilityServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {}

QString DataPortabilityScreens::footer() const {
    return chatviews::PolicyCopy::backupAndImport(chatviews::PolicyCopy::Platform::mac);
}

BackupExportViewModel *DataPortabilityScreens::makeBackupExport() { return handedToQml(new BackupExportViewModel(m_services)); }
RestoreBackupViewModel *DataPortabilityScreens::makeRestore() { return handedToQml(new RestoreBackupViewModel(m_services)); }
ImportChatsViewModel *DataPortabilityScreens::makeImport() { return handedToQml(new ImportChatsViewModel(m_services)); }
ObsidianExportViewModel *DataPortabilityScreens::makeObsidianExport() {
    return handedToQml(new ObsidianExportViewModel(m_services));
}

}  // namespace pellix::dataportability
