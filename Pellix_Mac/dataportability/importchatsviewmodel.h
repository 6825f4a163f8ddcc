/*
 * Declares the QML-facing state of the chat import screen: read-only properties that share the one
 * changed() signal, and invokables that move the phase. A change to any property's source must
 * therefore end in changed(), or QML keeps showing the old value.
 */
#pragma once

#include "Pellix_Mac/dataportability/dataportabilityservices.h"
#include "async/taskhandle.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::dataportability {

// "Import from ChatGPT or Claude": a dry run of the chosen export, then the import with its
// running count, then the outcome.
class ImportChatsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by DataPortabilityScreens")
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString skippedLine READ skippedLine NOTIFY changed)
    Q_PROPERTY(QString importButtonTitle READ importButtonTitle NOTIFY changed)
    Q_PROPERTY(bool canImport READ canImport NOTIFY changed)
    Q_PROPERTY(QString importingText READ importingText NOTIFY changed)
    Q_PROPERTY(QString folderLine READ folderLine NOTIFY changed)
    Q_PROPERTY(QString failedMessage READ failedMessage NOTIFY changed)

public:
    // The usual path is pick, scanning, preview, importing, done. failed follows a scan, an import
    // or a picker error, and chooseAnother() leads from there back to pick.
    enum class Phase { pick, scanning, preview, importing, done, failed };

    explicit ImportChatsViewModel(DataPortabilityServices services, QObject *parent = nullptr);
    ~ImportChatsViewModel() override;

    Phase phase() const { return m_phase; }
    QString phaseName() const;
    bool busy() const { return m_phase == Phase::scanning || m_phase == Phase::importing; }
    const std::optional<chatimport::ImportReport> &report() const { return m_report; }
    qint64 importedSoFar() const { return m_count; }
    QString heading() const;
    QString summary() const { return m_report ? m_report->summary() : QString(); }
    QString skippedLine() const;
    QString importButtonTitle() const;
    // The phase test matters besides the report: m_report keeps an earlier file's result while a
    // new scan runs, and that must not enable the button.
    bool canImport() const { return m_phase == Phase::preview && m_report && m_report->newConversations > 0; }
    QString importingText() const;
    QString folderLine() const;
    QString failedMessage() const { return m_failedMessage; }

    Q_INVOKABLE void chooseFile(const QString &path);
    Q_INVOKABLE void pickerFailed(const QString &description);
    Q_INVOKABLE void startImport();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void chooseAnother();
    // Returns false and emits nothing while a scan or import runs; the caller has to cancel and
    // wait for the outcome first.
    Q_INVOKABLE bool close();

Q_SIGNALS:
    void changed();
    void dismissed();
    void pickerRequested();

private:
    void setPhase(Phase phase);
    void finish(int run, Phase expected, chatimport::ImportResult outcome);

    DataPortabilityServices m_services;
    QString m_path;
    Phase m_phase = Phase::pick;
    // Empty until the first scan succeeds, so each getter that reads it needs an answer for that
    // case.
    std::optional<chatimport::ImportReport> m_report;
    qint64 m_count = 0;
    QString m_failedMessage;
    std::optional<async::TaskHandle> m_task;
    // Raised for each scan and import; tasks and progress callbacks carry their own copy and are
    // ignored once the two differ.
    int m_run = 0;
};

}  // namespace pellix::dataportability
