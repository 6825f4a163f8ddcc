#pragma once

#include "Pellix_Mac/dataportability/dataportabilityservices.h"
#include "async/taskhandle.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace pellix::dataportability {

// "Export as Obsidian notes": every chat as a note, into a chosen folder or a ZIP made in a
// private working folder and then saved from there.
class ObsidianExportViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by DataPortabilityScreens")
    Q_PROPERTY(bool includeAttachments READ includeAttachments WRITE setIncludeAttachments NOTIFY changed)
    Q_PROPERTY(bool includeReasoning READ includeReasoning WRITE setIncludeReasoning NOTIFY changed)
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString workingText READ workingText NOTIFY changed)
    Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
    Q_PROPERTY(bool zipDone READ zipDone NOTIFY changed)
    Q_PROPERTY(bool showZipExporter READ showZipExporter NOTIFY changed)
    Q_PROPERTY(QString failedMessage READ failedMessage NOTIFY changed)

public:
    enum class Phase { options, working, done, failed };

    explicit ObsidianExportViewModel(DataPortabilityServices services, QObject *parent = nullptr);
    ~ObsidianExportViewModel() override;

    bool includeAttachments() const { return m_includeAttachments; }
    void setIncludeAttachments(bool on);
    bool includeReasoning() const { return m_includeReasoning; }
    void setIncludeReasoning(bool on);
    Phase phase() const { return m_phase; }
    QString phaseName() const;
    bool busy() const { return m_phase == Phase::working; }
    QString workingText() const { return QStringLiteral("Writing notes… ") + QString::number(m_count); }
    QString resultText() const;
    bool zipDone() const { return m_phase == Phase::done && m_zipRun; }
    bool showZipExporter() const { return m_showZipExporter; }
    QString failedMessage() const { return m_failedMessage; }
    const QString &zipPath() const { return m_zipPath; }
    // Every working folder this screen made; all go when it closes.
    const QStringList &workingFolders() const { return m_workingFolders; }

    // The folder picker's choice (a path or a file URL).
    Q_INVOKABLE void chooseFolder(const QString &path);
    // "Make a ZIP instead…".
    Q_INVOKABLE void makeZip();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void tryAgain();
    // The save dialog's destination for the ZIP; its outcome is not shown.
    Q_INVOKABLE void saveTo(const QString &destination);
    // The save dialog closed, whichever way.
    Q_INVOKABLE void zipExporterClosed();
    Q_INVOKABLE bool close();

Q_SIGNALS:
    void changed();
    void dismissed();

private:
    void setPhase(Phase phase);
    void start(vaultexport::ObsidianDestination to, QString label, bool zip);
    void cleanUp();

    DataPortabilityServices m_services;
    bool m_includeAttachments = true;
    bool m_includeReasoning = true;
    Phase m_phase = Phase::options;
    int m_count = 0;
    std::optional<vaultexport::ObsidianExportResult> m_result;
    QString m_label;
    bool m_zipRun = false;
    bool m_showZipExporter = false;
    QString m_zipPath;
    QStringList m_workingFolders;
    QString m_failedMessage;
    std::optional<async::TaskHandle> m_task;
    int m_run = 0;
};

}  // namespace pellix::dataportability
