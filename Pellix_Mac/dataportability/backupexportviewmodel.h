#pragma once

#include "Pellix_Mac/dataportability/dataportabilityservices.h"
#include "async/taskhandle.h"
#include "backup/passphrasestrength.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::dataportability {

// "Back up everything": the choices, the export into a private working folder, its result and
// the copy saved from it. One change signal per state change, so QML never sees half of one.
class BackupExportViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by DataPortabilityScreens")
    Q_PROPERTY(bool encrypt READ encrypt WRITE setEncrypt NOTIFY changed)
    Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY changed)
    Q_PROPERTY(QString confirm READ confirm WRITE setConfirm NOTIFY changed)
    Q_PROPERTY(bool includeKeys READ includeKeys WRITE setIncludeKeys NOTIFY changed)
    Q_PROPERTY(bool includeImages READ includeImages WRITE setIncludeImages NOTIFY changed)
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool canStart READ canStart NOTIFY changed)
    Q_PROPERTY(bool meterShown READ meterShown NOTIFY changed)
    Q_PROPERTY(int meterLevel READ meterLevel NOTIFY changed)
    Q_PROPERTY(QString meterLabel READ meterLabel NOTIFY changed)
    Q_PROPERTY(QString meterWarning READ meterWarning NOTIFY changed)
    Q_PROPERTY(bool mismatch READ mismatch NOTIFY changed)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString doneSummary READ doneSummary NOTIFY changed)
    Q_PROPERTY(QString keysInsideLine READ keysInsideLine NOTIFY changed)
    Q_PROPERTY(QString savedMessage READ savedMessage NOTIFY changed)
    Q_PROPERTY(QString failedMessage READ failedMessage NOTIFY changed)
    Q_PROPERTY(QString defaultFileName READ defaultFileName NOTIFY changed)

public:
    enum class Phase { working, done, failed, options };

    explicit BackupExportViewModel(DataPortabilityServices services, QObject *parent = nullptr);
    ~BackupExportViewModel() override;

    bool encrypt() const { return m_encrypt; }
    void setEncrypt(bool on);
    QString passphrase() const { return m_passphrase; }
    void setPassphrase(const QString &text);
    QString confirm() const { return m_confirm; }
    void setConfirm(const QString &text);
    bool includeKeys() const { return m_includeKeys; }
    void setIncludeKeys(bool on);
    bool includeImages() const { return m_includeImages; }
    void setIncludeImages(bool on);

    Phase phase() const { return m_phase; }
    QString phaseName() const;
    bool busy() const { return m_phase == Phase::working; }
    bool canStart() const;
    bool meterShown() const { return !m_passphrase.isEmpty(); }
    const backup::PassphraseAssessment &assessment() const { return m_assessment; }
    int meterLevel() const { return int(m_assessment.level); }
    QString meterLabel() const { return m_assessment.label(); }
    QString meterWarning() const;
    bool mismatch() const { return !m_confirm.isEmpty() && m_confirm != m_passphrase; }
    double progressValue() const { return m_progress.fraction(); }
    QString progressText() const;
    const backup::BackupProgress &progress() const { return m_progress; }
    QString doneSummary() const;
    QString keysInsideLine() const;
    QString savedMessage() const { return m_savedMessage; }
    QString failedMessage() const { return m_failedMessage; }
    const std::optional<backup::BackupExportResult> &result() const { return m_result; }
    // The file's name without its extension, for the save panel.
    QString defaultFileName() const;
    // The options a start hands to the exporter now.
    backup::BackupExportOptions exportOptions() const;

    // "Create backup"; nothing while the start rule does not hold.
    Q_INVOKABLE void start();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void tryAgain();
    // The save panel's destination (a path or a file URL): a private copy of the backup.
    Q_INVOKABLE void saveTo(const QString &destination);
    // "Close" and Escape: nothing while busy; otherwise the clean-up, then dismissed().
    Q_INVOKABLE bool close();

Q_SIGNALS:
    void changed();
    void dismissed();

private:
    void setPhase(Phase phase);
    void cleanUp();

    DataPortabilityServices m_services;
    bool m_encrypt = false;
    QString m_passphrase;
    QString m_confirm;
    bool m_includeKeys = false;
    bool m_includeImages = true;
    backup::PassphraseAssessment m_assessment;
    Phase m_phase = Phase::options;
    backup::BackupProgress m_progress;
    std::optional<backup::BackupExportResult> m_result;
    QString m_failedMessage;
    QString m_savedMessage;
    QString m_workingFolder;
    std::optional<async::TaskHandle> m_task;
    int m_run = 0;
};

}  // namespace pellix::dataportability
