#pragma once

#include "Pellix_Mac/dataportability/backupexportviewmodel.h"
#include "Pellix_Mac/dataportability/dataportabilityservices.h"
#include "Pellix_Mac/dataportability/importchatsviewmodel.h"
#include "Pellix_Mac/dataportability/obsidianexportviewmodel.h"
#include "Pellix_Mac/dataportability/restorebackupviewmodel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace pellix::dataportability {

// The "Backup & import" section's maker of screens: each opening gets a new screen in its first
// state, owned by the sheet that shows it.
class DataPortabilityScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QString footer READ footer CONSTANT)

public:
    explicit DataPortabilityScreens(DataPortabilityServices services, QObject *parent = nullptr);

    // The help article under the section.
    QString footer() const;

    Q_INVOKABLE pellix::dataportability::BackupExportViewModel *makeBackupExport();
    Q_INVOKABLE pellix::dataportability::RestoreBackupViewModel *makeRestore();
    Q_INVOKABLE pellix::dataportability::ImportChatsViewModel *makeImport();
    Q_INVOKABLE pellix::dataportability::ObsidianExportViewModel *makeObsidianExport();

    const DataPortabilityServices &services() const { return m_services; }

private:
    DataPortabilityServices m_services;
};

}  // namespace pellix::dataportability
