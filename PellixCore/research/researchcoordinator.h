#pragma once

#include "async/taskhandle.h"
#include "context/boostservice.h"
#include "research/researchpipeline.h"
#include "research/researchreport.h"
#include "research/researchsources.h"
#include "research/researchstore.h"
#include "store/storeboundtasks.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::knowledge {
class KnowledgeBaseService;
}
namespace pellix::platform {
class Defaults;
}
namespace pellix::store {
class ModelContext;
class StandingAgent;
}  // namespace pellix::store

namespace pellix::research {

// Deep research for the whole application: the saved reports, at most one run at a time with
// its progress, the monthly budget's hold on web runs, and the filing of every finished report
// into the knowledge base "Research". Main thread; every change is announced by changed().
class ResearchCoordinator final : public QObject {
    Q_OBJECT

public:
    static inline const QString knowledgeBaseName = QStringLiteral("Research");

    struct Dependencies {
        std::shared_ptr<knowledge::KnowledgeBaseService> knowledge;
        std::shared_ptr<platform::Defaults> defaults;  // the monthly budget
        std::function<double()> monthSpend;            // this month's spend so far, in dollars
        QString locale;                                // for amounts; empty: the user's
        // The web's sources for a new web run.
        std::function<std::shared_ptr<ResearchSourceProvider>()> webSources;
        // Every model call of a run, with the consent and cap of the memory's completion.
        context::RunCompletion completion;
        std::function<QDateTime()> now;  // none: the system clock
    };

    ResearchCoordinator(ResearchStore store, Dependencies dependencies, store::ModelContext *context,
                        QObject *parent = nullptr);
    ~ResearchCoordinator() override;

    void start(store::ModelContext &context);

    const QList<ResearchReport> &reports() const { return m_reports; }
    const std::optional<ResearchProgress> &progress() const { return m_progress; }
    const std::optional<QString> &runningQuestion() const { return m_runningQuestion; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    bool isRunning() const { return m_task.has_value(); }
    const ResearchStore &researchStore() const { return m_store; }

    std::optional<ResearchReport> report(const QString &id) const;
    std::optional<QString> budgetBlockReason(ResearchReport::Mode mode) const;

    struct RunRequest {
        QString question;
        ResearchReport::Mode mode = ResearchReport::Mode::web;
        ResearchReport::Depth depth = ResearchReport::Depth::standard;
        QStringList knowledgeBaseIds;
        QString providerId;
        QString model;
        std::optional<QString> compareWith;
        std::shared_ptr<ResearchSourceProvider> sourceProvider;  // none: chosen by mode
    };
    // Returns at once; nothing happens while a run is in flight or for a blank question.
    void run(RunRequest request);
    void cancel();

    void save(const ResearchReport &report);
    void fileInKnowledgeBase(const ResearchReport &report);
    // The report, its file and its filed text; a filing still under way is cancelled first.
    void remove(const QString &id);

    std::shared_ptr<store::StandingAgent> createWeeklyStandingAgent(const ResearchReport &report);
    // The written PDF's path.
    static std::optional<QString> exportPDF(const ResearchReport &report);

    // The name a report would be filed under now.
    QString sourceNameFor(const ResearchReport &report) const;

    QCoro::Task<void> waitUntilIdle();
    QCoro::Task<void> quiesce();

Q_SIGNALS:
    void changed();

private:
    QDateTime now() const;
    void replaceOrInsert(const ResearchReport &report);
    std::optional<QString> filingBaseId();
    void finishRun(ResearchReport ended, std::optional<QString> compareWith);

    ResearchStore m_store;
    Dependencies m_deps;
    QPointer<store::ModelContext> m_context;
    QList<ResearchReport> m_reports;
    std::optional<ResearchProgress> m_progress;
    std::optional<QString> m_runningQuestion;
    std::optional<QString> m_lastError;
    std::optional<async::TaskHandle> m_task;
    // Names chosen by filings that have not yet recorded them on their report.
    QSet<QString> m_reservedNames;
    struct Filing {
        QString reportId;
        async::TaskHandle handle;
        QString baseId;
        QString sourceName;
        bool deleting = false;  // a deletion awaits it and then removes its text
    };
    QHash<quint64, Filing> m_filings;
    quint64 m_nextFiling = 0;
    store::StoreBoundTasks m_bound;
};

}  // namespace pellix::research
