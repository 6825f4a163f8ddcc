#pragma once

#include "Pellix_Mac/dataportability/dataportabilityservices.h"
#include "async/taskhandle.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::dataportability {

// "Restore from a backup": the file, its passphrase, the dry run shown as the preview with its
// choices, the confirmation of a replace, the restore and its outcome.
class RestoreBackupViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by DataPortabilityScreens")
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY changed)
    Q_PROPERTY(QString passphraseMessage READ passphraseMessage NOTIFY changed)
    Q_PROPERTY(bool canUnlock READ canUnlock NOTIFY changed)
    Q_PROPERTY(bool replace READ replace WRITE setReplace NOTIFY changed)
    Q_PROPERTY(bool restoreSettings READ restoreSettings WRITE setRestoreSettings NOTIFY changed)
    Q_PROPERTY(bool restoreKeys READ restoreKeys WRITE setRestoreKeys NOTIFY changed)
    Q_PROPERTY(bool activate READ activate WRITE setActivate NOTIFY changed)
    Q_PROPERTY(bool confirmReplace READ confirmReplace NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QVariantList detailRows READ detailRows NOTIFY changed)
    Q_PROPERTY(QString activationSentence READ activationSentence NOTIFY changed)
    Q_PROPERTY(QString activationNote READ activationNote NOTIFY changed)
    Q_PROPERTY(QString keysIgnoredLine READ keysIgnoredLine NOTIFY changed)
    Q_PROPERTY(QString settingsSwitchTitle READ settingsSwitchTitle NOTIFY changed)
    Q_PROPERTY(QString keysSwitchTitle READ keysSwitchTitle NOTIFY changed)
    Q_PROPERTY(QString keysNote READ keysNote NOTIFY changed)
    Q_PROPERTY(QString madeLine READ madeLine NOTIFY changed)
    Q_PROPERTY(QString restoreButtonTitle READ restoreButtonTitle NOTIFY changed)
    Q_PROPERTY(bool restoreEnabled READ restoreEnabled NOTIFY changed)
    Q_PROPERTY(QString confirmationMessage READ confirmationMessage NOTIFY changed)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString resultLine READ resultLine NOTIFY changed)
    Q_PROPERTY(QString settingsAppliedLine READ settingsAppliedLine NOTIFY changed)
    Q_PROPERTY(QString keysRestoredLine READ keysRestoredLine NOTIFY changed)
    Q_PROPERTY(QString turnedOffLine READ turnedOffLine NOTIFY changed)
    Q_PROPERTY(QString reembedLine READ reembedLine NOTIFY changed)
    Q_PROPERTY(QString failedMessage READ failedMessage NOTIFY changed)

public:
    enum class Phase { pick, opening, askPassphrase, preview, restoring, done, failed };

    explicit RestoreBackupViewModel(DataPortabilityServices services, QObject *parent = nullptr);
    ~RestoreBackupViewModel() override;

    Phase phase() const { return m_phase; }
    QString phaseName() const;
    bool busy() const { return m_phase == Phase::opening || m_phase == Phase::restoring; }
    QString passphrase() const { return m_passphrase; }
    void setPassphrase(const QString &text);
    QString passphraseMessage() const { return m_passphraseMessage; }
    bool canUnlock() const { return !m_passphrase.isEmpty(); }
    bool replace() const { return m_mode == backup::RestoreMode::replace; }
    void setReplace(bool on);
    bool restoreSettings() const { return m_restoreSettings; }
    void setRestoreSettings(bool on);
    bool restoreKeys() const { return m_restoreKeys; }
    void setRestoreKeys(bool on);
    bool activate() const { return m_activate; }
    void setActivate(bool on);
    bool confirmReplace() const { return m_confirmReplace; }

    const std::optional<backup::RestorePreview> &preview() const { return m_preview; }
    QString summary() const;
    // {title, line} per table with rows in the file or rows to remove, in the tables' order.
    QVariantList detailRows() const;
    QString activationSentence() const;
    QString activationNote() const;
    QString keysIgnoredLine() const;
    QString settingsSwitchTitle() const;
    QString keysSwitchTitle() const;
    QString keysNote() const;
    QString madeLine() const;
    QString restoreButtonTitle() const { return replace() ? QStringLiteral("Replace…") : QStringLiteral("Restore"); }
    bool restoreEnabled() const;
    QString confirmationMessage() const;
    double progressValue() const { return m_progress.fraction(); }
    QString progressText() const;
    const std::optional<backup::RestoreResult> &result() const { return m_result; }
    QString resultLine() const;
    QString settingsAppliedLine() const;
    QString keysRestoredLine() const;
    QString turnedOffLine() const;
    QString reembedLine() const;
    QString failedMessage() const { return m_failedMessage; }

    // The file picker's choice (a path or a file URL): opened without a passphrase.
    Q_INVOKABLE void chooseFile(const QString &path);
    // The picker failed: its description.
    Q_INVOKABLE void pickerFailed(const QString &description);
    // "Unlock backup": nothing while the field is empty.
    Q_INVOKABLE void unlock();
    // Return in the field: tries whatever it holds, also nothing.
    Q_INVOKABLE void submitPassphrase();
    // The restore button: a merge starts, a replace asks first.
    Q_INVOKABLE void pressRestore();
    // The confirmation's "Replace everything" and "Cancel".
    Q_INVOKABLE void confirmReplaceNow();
    Q_INVOKABLE void cancelConfirmation();
    Q_INVOKABLE void cancel();
    // "Choose another file…": back to the picker, which opens (pickerRequested).
    Q_INVOKABLE void chooseAnother();
    Q_INVOKABLE bool close();

Q_SIGNALS:
    void changed();
    void dismissed();
    void pickerRequested();

private:
    void setPhase(Phase phase);
    void open(std::optional<QString> passphrase);
    void recompute();
    void startRestore();
    void release();
    RestoreCall call() const;

    DataPortabilityServices m_services;
    QString m_path;
    QString m_passphrase;
    std::optional<QString> m_openedWith;  // the passphrase that opened the file
    // The file as this sheet opened it, until it closes or picks another.
    std::shared_ptr<backup::PreviewedArchive> m_previewed;
    QString m_passphraseMessage;
    Phase m_phase = Phase::pick;
    backup::RestoreMode m_mode = backup::RestoreMode::merge;
    bool m_restoreSettings = true;
    bool m_restoreKeys = false;
    bool m_activate = false;
    bool m_confirmReplace = false;
    std::optional<backup::RestorePreview> m_preview;
    backup::BackupProgress m_progress;
    std::optional<backup::RestoreResult> m_result;
    QString m_failedMessage;
    std::optional<async::TaskHandle> m_task;
    std::optional<async::TaskHandle> m_previewTask;
    int m_run = 0;
    int m_previewRun = 0;
};

}  // namespace pellix::dataportability
