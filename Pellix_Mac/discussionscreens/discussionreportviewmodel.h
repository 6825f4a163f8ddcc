#pragma once

#include "async/taskhandle.h"
#include "discussion/consensustracker.h"
#include "discussion/discussionreport.h"
#include "discussion/discussionreportgenerator.h"
#include "store/chatthread.h"
#include "shareviews/shareflow.h"
#include "store/discussionconfig.h"
#include "store/modelcontext.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::discussionscreens {

// One report being made for one thread. It outlives the sheet that asked for it: the report is
// stored when it arrives, unless the model call failed (the fallback text is not a report) or
// the thread was deleted meanwhile.
class ReportRun : public QObject {
    Q_OBJECT
public:
    ReportRun(std::unique_ptr<discussion::DiscussionReportGenerator> generator, QObject *parent = nullptr);
    ~ReportRun() override;

    void start(std::shared_ptr<store::ChatThread> thread, QStringList participants, QString providerId, QString model,
               QList<store::DiscussionConfig::CustomProviderEntry> customProviders, QPointer<store::ModelContext> context);
    bool isRunning() const { return m_running; }
    QString progress() const { return m_generator->progress(); }
    const discussion::DiscussionReportGenerator &generator() const { return *m_generator; }

Q_SIGNALS:
    void progressChanged();
    // The report made (stored when `stored`), or why none was.
    void finished(std::optional<pellix::discussion::DiscussionReport> report, QString failure, bool stored);

private:
    std::unique_ptr<discussion::DiscussionReportGenerator> m_generator;
    std::optional<async::TaskHandle> m_task;
    bool m_running = false;
};

// At most one run per thread, shared by every sheet opened for it.
class ReportRuns : public QObject {
    Q_OBJECT
public:
    explicit ReportRuns(std::function<std::unique_ptr<discussion::DiscussionReportGenerator>()> makeGenerator,
                        QObject *parent = nullptr)
        : QObject(parent), m_makeGenerator(std::move(makeGenerator)) {}
    ReportRun *running(const QString &threadId) const;
    ReportRun *begin(const QString &threadId);
    // A generator for what a sheet does itself (the PDF).
    std::unique_ptr<discussion::DiscussionReportGenerator> makeGenerator() const { return m_makeGenerator(); }

private:
    std::function<std::unique_ptr<discussion::DiscussionReportGenerator>()> m_makeGenerator;
    QHash<QString, QPointer<ReportRun>> m_runs;
};

struct ReportSheetInputs {
    std::shared_ptr<store::ChatThread> thread;
    QString providerId;
    QString model;
    QList<store::DiscussionConfig::CustomProviderEntry> customProviders;
};

// The report sheet of one discussion: the stored report at once, else one made and stored; a
// regeneration keeps the stored report until its successor is stored; the PDF saved or opened.
class DiscussionReportViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the discussion screens")
    // "generating", "empty", "failed" or "report"
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(QString generatedText READ generatedText NOTIFY changed)
    Q_PROPERTY(QString executiveSummary READ executiveSummary NOTIFY changed)
    // {number, point, raisedBy}
    Q_PROPERTY(QVariantList keyPoints READ keyPoints NOTIFY changed)
    Q_PROPERTY(QStringList decisions READ decisions NOTIFY changed)
    // {item, assignee}
    Q_PROPERTY(QVariantList actionItems READ actionItems NOTIFY changed)
    // {agentName, summary, countText, divider}
    Q_PROPERTY(QVariantList contributions READ contributions NOTIFY changed)
    // {id, claim, raisedByText, divider, stances: [{name, symbol, tone}]}
    Q_PROPERTY(QVariantList consensus READ consensus NOTIFY changed)
    Q_PROPERTY(bool hasPDF READ hasPDF NOTIFY changed)
    // The menu's share entries, while sharing is available (the decision record's with a report).
    Q_PROPERTY(bool canShare READ canShare NOTIFY changed)
public:
    DiscussionReportViewModel(ReportSheetInputs inputs, store::ModelContext *context, ReportRuns *runs,
                              QObject *parent = nullptr);

    QString state() const;
    QString progressText() const;
    QString failureText() const { return m_failure; }
    QString generatedText() const;
    QString executiveSummary() const { return m_report ? m_report->executiveSummary : QString(); }
    QVariantList keyPoints() const;
    QStringList decisions() const { return m_report ? m_report->decisions : QStringList(); }
    QVariantList actionItems() const;
    QVariantList contributions() const;
    QVariantList consensus() const;
    bool hasPDF() const { return m_pdf.has_value(); }
    std::optional<discussion::DiscussionReport> report() const { return m_report; }
    std::optional<QString> pdfPath() const { return m_pdf; }

    // The agents that spoke, each once, in order of first appearance.
    static QStringList participantNames(const store::ChatThread &thread);

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void regenerate();
    Q_INVOKABLE bool exportPDF();
    // No share sheet here: the PDF is saved where the user says, or opened.
    Q_INVOKABLE bool savePDFAs(const QUrl &file);
    Q_INVOKABLE void openPDF() const;
    void setShareFlow(shareviews::ShareFlow *flow);
    bool canShare() const { return m_shareFlow && m_shareFlow->available(); }
    // "Share decision record as a link…": the shown report under the thread's title; nothing
    // while no report is shown.
    Q_INVOKABLE void shareDecision();
    // "Share conversation as a link…": the discussion's transcript.
    Q_INVOKABLE void shareConversation();
    // The sheet closed: its view model goes; a run it started goes on.
    Q_INVOKABLE void close() { deleteLater(); }

Q_SIGNALS:
    void changed();

private:
    void follow(ReportRun *run);
    void startRun();
    std::optional<QList<discussion::ConsensusItem>> consensusItems() const;

    ReportSheetInputs m_inputs;
    QPointer<store::ModelContext> m_context;
    ReportRuns *m_runs;
    QPointer<ReportRun> m_run;
    std::optional<discussion::DiscussionReport> m_report;
    QString m_failure;
    std::optional<QString> m_pdf;
    QPointer<shareviews::ShareFlow> m_shareFlow;
};

}  // namespace pellix::discussionscreens
