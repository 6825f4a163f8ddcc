#pragma once

#include "researchviews/researchreportmodel.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace pellix::budget {
class AIConsentManager;
}
namespace pellix::store {
class ModelContext;
}

namespace pellix::researchviews {

// The deep-research screen: the composer, the run in progress, the last error and the saved
// reports, all read from the one coordinator; the sheet of one report.
class ResearchScreenModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QString question READ question WRITE setQuestion NOTIFY changed)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)  // "web" or "local"
    Q_PROPERTY(QString depth READ depth WRITE setDepth NOTIFY changed)
    // {raw, text}
    Q_PROPERTY(QVariantList depthChoices READ depthChoices CONSTANT)
    // {id, name, symbol, selected}, newest first
    Q_PROPERTY(QVariantList knowledgeBases READ knowledgeBases NOTIFY changed)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    Q_PROPERTY(bool needsConsent READ needsConsent NOTIFY changed)
    Q_PROPERTY(QString consentTitle READ consentTitle CONSTANT)
    Q_PROPERTY(QString consentBody READ consentBody NOTIFY changed)
    Q_PROPERTY(bool canStart READ canStart NOTIFY changed)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(QString startTitle READ startTitle NOTIFY changed)
    Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY changed)
    Q_PROPERTY(QString progressHeader READ progressHeader NOTIFY changed)
    Q_PROPERTY(QString stageText READ stageText NOTIFY changed)
    Q_PROPERTY(QString progressCounts READ progressCounts NOTIFY changed)
    // {text, done}
    Q_PROPERTY(QVariantList subQuestionRows READ subQuestionRows NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
    // {id, question, caption}
    Q_PROPERTY(QVariantList reports READ reports NOTIFY changed)
    Q_PROPERTY(bool reportOpen READ reportOpen NOTIFY changed)
    Q_PROPERTY(pellix::researchviews::ResearchReportModel *report READ report CONSTANT)

public:
    static inline const QString noKnowledgeBasesNote =
        QStringLiteral("No knowledge bases yet — add a watched folder or a knowledge base first.");
    static inline const QString emptyReportsNote = QStringLiteral(
        "Reports you run are kept here, filed in the “Research” knowledge base, and can be attached to any chat.");

    struct Model {
        QString providerId;
        QString model;
    };
    struct Dependencies {
        research::ResearchCoordinator *coordinator = nullptr;
        store::ModelContext *context = nullptr;
        budget::AIConsentManager *consent = nullptr;
        // The default agent's provider and model, asked afresh at each use.
        std::function<std::optional<Model>()> defaultModel;
        std::function<bool(const QString &knowledgeBaseId)> hasWatchedFolder;
    };

    explicit ResearchScreenModel(Dependencies dependencies, QObject *parent = nullptr);

    const QString &question() const { return m_question; }
    void setQuestion(const QString &question);
    QString mode() const;
    void setMode(const QString &mode);
    QString depth() const;
    void setDepth(const QString &depth);
    static QVariantList depthChoices();
    QVariantList knowledgeBases() const;
    QString footer() const;
    bool needsConsent() const;
    static QString consentTitle();
    QString consentBody() const;
    bool canStart() const;
    bool isRunning() const;
    QString startTitle() const;
    bool showsProgress() const;
    QString progressHeader() const;
    QString stageText() const;
    QString progressCounts() const;
    QVariantList subQuestionRows() const;
    QString lastError() const;
    QVariantList reports() const;
    bool reportOpen() const { return !m_selected.isEmpty(); }
    ResearchReportModel *report() const { return m_report.get(); }

    // The screen came up: the coordinator takes its context and reloads the reports.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void setKnowledgeBaseSelected(const QString &id, bool selected);
    Q_INVOKABLE void answerConsent(bool agreed);
    Q_INVOKABLE void start();
    Q_INVOKABLE void cancel();
    // The list's delete action: positions in the reports as listed now.
    Q_INVOKABLE void deleteReports(const QList<int> &positions);
    Q_INVOKABLE void openReport(const QString &id);
    Q_INVOKABLE void closeReport();

Q_SIGNALS:
    void changed();

private:
    struct Base {
        QString id;
        QString name;
        bool watched = false;
    };
    void reloadBases();
    void rerun(const QString &reportId);
    std::optional<Model> defaultModel() const;

    Dependencies m_deps;
    QPointer<store::ModelContext> m_context;
    std::unique_ptr<ResearchReportModel> m_report;
    QString m_question;
    bool m_local = false;
    int m_depth = 1;  // standard
    QSet<QString> m_selectedBases;
    QList<Base> m_bases;
    QString m_selected;
};

}  // namespace pellix::researchviews
