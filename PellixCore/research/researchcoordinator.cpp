/*
 * Starts research runs, keeps the list of reports in step with the store, and files the text of
 * ended runs in a knowledge base. run() spawns the pipeline, whose end leads to finishRun(), which
 * saves the report and starts its filing as a second task. m_task marks the run in flight, while
 * m_filings and m_reservedNames track filings that have not ended, so that remove() can stop them.
 * Task bodies hold the coordinator through a QPointer and test it after each wait, as it may be
 * destroyed meanwhile.
 */
#include "research/researchcoordinator.h"

#include "budget/approxmoney.h"
#include "budget/budgetmanager.h"
#include "export/markdownpdf.h"
#include "knowledge/knowledgebaseservice.h"
#include "research/researchdiff.h"
#include "store/knowledgebase.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "store/standingagent.h"
#include "text/textutil.h"

#include <QLocale>

#include <algorithm>

namespace pellix::research {

namespace {

// Reports keep only the id of their base, which may have been deleted since, so it is looked up
// before documents are removed from it.
bool liveBase(store::ModelContext &context, const QString &id) {
    return store::liveModel<store::KnowledgeBase>(context, id) != nullptr;
}

}  // namespace

// The saved reports are loaded even without a context; start() can bind one later.
ResearchCoordinator::ResearchCoordinator(ResearchStore store, Dependencies dependencies, store::ModelContext *context,
                                         QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_deps(std::move(dependencies)), m_context(context) {
    if (context) m_bound.bind(*context);
    m_reports = m_store.loadAll();
}

ResearchCoordinator::~ResearchCoordinator() = default;

QDateTime ResearchCoordinator::now() const { return m_deps.now ? m_deps.now() : QDateTime::currentDateTimeUtc(); }

// Binds the context and reads the reports from the store again, replacing the list in memory.
void ResearchCoordinator::start(store::ModelContext &context) {
    m_context = &context;
    m_bound.bind(context);
    m_reports = m_store.loadAll();
    Q_EMIT changed();
}

// Answers a copy, so it stays valid when the list changes; edits to it count only once they go
// through save().
std::optional<ResearchReport> ResearchCoordinator::report(const QString &id) const {
    for (const ResearchReport &r : m_reports)
        if (r.id == id) return r;
    return std::nullopt;
}

std::optional<QString> ResearchCoordinator::budgetBlockReason(ResearchReport::Mode mode) const {
    // A run over the user's own files is never held.
    if (mode == ResearchReport::Mode::local || !m_deps.defaults) return std::nullopt;
    const budget::BudgetManager manager(m_deps.defaults);
    const double budget = manager.monthlyBudgetUSD();
    // A budget of zero or less means no limit, not that nothing may be spent.
    if (budget <= 0) return std::nullopt;
    // Without a spend function the month counts as unspent.
    const double spend = m_deps.monthSpend ? m_deps.monthSpend() : 0;
    if (manager.fractionUsed(spend) < 1) return std::nullopt;
    const QString locale = m_deps.locale.isEmpty() ? budget::ApproxMoney::currentLocale() : m_deps.locale;
    return QStringLiteral("Your monthly budget (") + budget::ApproxMoney::displayUSD(budget, 2, locale) +
           QStringLiteral(") is used up. A web research run makes several model calls — raise the budget in "
                          "Settings or run against your files instead.");
}

void ResearchCoordinator::run(RunRequest request) {
    // A cancelled run still counts as in flight until its task has really ended, so a new one
    // cannot overlap it.
    if (m_task) return;
    const QString question = request.question.trimmed();
    if (question.isEmpty()) return;
    // Judged by mode alone, so a web run that brings its own source provider is held as well.
    if (auto reason = budgetBlockReason(request.mode)) {
        m_lastError = reason;
        Q_EMIT changed();
        return;
    }

    std::shared_ptr<ResearchSourceProvider> provider = request.sourceProvider;
    if (!provider && request.mode == ResearchReport::Mode::local) {
        // The bases in the store's order; ids that name none are passed over.
        QList<LocalResearchSourceProvider::KnowledgeBase> bases;
        if (m_context)
            if (auto rows = m_context->fetch(store::FetchDescriptor<store::KnowledgeBase>()))
                for (const auto &base : *rows)
                    if (request.knowledgeBaseIds.contains(base->id()))
                        bases.append({base->id(), base->embeddingProvider()});
        provider = std::make_shared<LocalResearchSourceProvider>(std::move(bases), m_deps.knowledge, m_context);
    } else if (!provider && m_deps.webSources) {
        provider = m_deps.webSources();
    }
    // A local run has a provider by now; this is reached when a web run has neither its own nor a
    // factory that yields one.
    if (!provider) {
        m_lastError = QStringLiteral("Web research is not available.");
        Q_EMIT changed();
        return;
    }

    m_lastError.reset();
    m_runningQuestion = question;
    m_progress = ResearchProgress{};

    ResearchPipeline::Run run;
    run.question = question;
    run.mode = request.mode;
    run.knowledgeBaseIds = request.knowledgeBaseIds;
    run.providerId = request.providerId;
    run.model = request.model;
    run.provider = provider;
    run.options.depth = request.depth;
    run.runCompletion = m_deps.completion;
    QPointer<ResearchCoordinator> self(this);
    // Snapshots are posted; one that arrives after its run has ended is dropped.
    auto live = std::make_shared<bool>(true);
    // The weak pointer covers a destroyed coordinator and the flag an ended run. Without the flag,
    // a late snapshot would set m_progress again after finishRun() cleared it, or overwrite that
    // of the next run.
    run.onProgress = [self, live](const ResearchProgress &snapshot) {
        if (!self || !*live) return;
        self->m_progress = snapshot;
        Q_EMIT self->changed();
    };
    const std::optional<QString> compareWith = request.compareWith;
    m_task = m_bound.spawn(std::nullopt, m_bound.boundContainer(),
                           [self, run, live, compareWith](std::stop_token stop) -> QCoro::Task<void> {
                               auto running = ResearchPipeline::run(run, stop);
                               ResearchReport report = co_await std::move(running);
                               *live = false;
                               if (!self) co_return;  // released meanwhile: nothing is kept
                               self->finishRun(std::move(report), compareWith);
                           });
    Q_EMIT changed();
}

// The order matters: the comparison is made first so that it is saved with the report, and the
// report is listed before it is filed because the filing looks it up by id to record where its
// text went.
void ResearchCoordinator::finishRun(ResearchReport ended, std::optional<QString> compareWith) {
    if (compareWith)
        if (const auto previous = report(*compareWith)) {
            ended.comparedToReportId = *compareWith;
            ended.diffSummary = ResearchDiff::summary(*previous, ended);
        }
    save(ended);
    fileInKnowledgeBase(ended);
    // A report that carries an error is saved and filed like the others; the error is shown in
    // addition.
    if (ended.error) m_lastError = ended.error;
    m_progress.reset();
    m_runningQuestion.reset();
    m_task.reset();
    Q_EMIT changed();
}

// Only asks the run to stop. The running state stays until the task has ended, cleared by
// finishRun() if the body ran through, otherwise by the follow-up below.
void ResearchCoordinator::cancel() {
    if (!m_task) return;
    m_task->cancel();
    // A run cancelled before its turn came never starts its body, which is what clears it.
    async::spawnOnMain([self = QPointer(this), task = *m_task](std::stop_token) -> QCoro::Task<void> {
        auto ended = task.waitUntilDone();
        co_await std::move(ended);
        // By now finishRun() may have cleared the run and a new one may have begun; comparing the
        // handles keeps this from wiping the newer run's state.
        if (!self || !self->m_task || !(*self->m_task == task)) co_return;
        self->m_progress.reset();
        self->m_runningQuestion.reset();
        self->m_task.reset();
        Q_EMIT self->changed();
    });
}

// Keeps one entry for each id, newest first. The sort is stable, so a new report put in front
// stays ahead of others with the same creation time.
void ResearchCoordinator::replaceOrInsert(const ResearchReport &report) {
    const auto it = std::find_if(m_reports.begin(), m_reports.end(), [&](const ResearchReport &r) { return r.id == report.id; });
    if (it != m_reports.end()) *it = report;
    else m_reports.prepend(report);
    std::stable_sort(m_reports.begin(), m_reports.end(),
                     [](const ResearchReport &a, const ResearchReport &b) { return a.createdAt > b.createdAt; });
}

void ResearchCoordinator::save(const ResearchReport &report) {
    (void)m_store.save(report);  // a failed write keeps the report listed all the same
    replaceOrInsert(report);
    Q_EMIT changed();
}

// The base is found by its name, not by a stored id, so after a rename or deletion the next filing
// creates a new one.
std::optional<QString> ResearchCoordinator::filingBaseId() {
    if (!m_context) return std::nullopt;
    if (auto rows = m_context->fetch(store::FetchDescriptor<store::KnowledgeBase>(
            store::Predicate::equal(QStringLiteral("name"), knowledgeBaseName))))
        if (!rows->empty()) return rows->front()->id();
    auto base = store::KnowledgeBase::make(text::makeUUIDString(), knowledgeBaseName, store::fromQDateTime(now()),
                                           QStringLiteral("local"), 0, 0);
    m_context->insert(base);
    (void)m_context->save();
    return base->id();
}

// The first free name is taken: if the plain one is in use the next is " (2)", then " (3)". A name
// already recorded on this same report does not count as taken. Names must differ because
// removeDocument() finds a filed text by name and base.
QString ResearchCoordinator::sourceNameFor(const ResearchReport &report) const {
    const QDate day = report.createdAt.toLocalTime().date();
    const QString base = QLocale().toString(day, QStringLiteral("MMM d, yyyy")) + QStringLiteral(" — ") + report.question;
    // Names on other reports and names that filings under way have chosen.
    QSet<QString> taken = m_reservedNames;
    for (const ResearchReport &r : m_reports)
        if (r.id != report.id && r.knowledgeSourceName) taken.insert(*r.knowledgeSourceName);
    if (!taken.contains(base)) return base;
    for (int n = 2;; ++n) {
        const QString name = base + QStringLiteral(" (") + QString::number(n) + u')';
        if (!taken.contains(name)) return name;
    }
}

void ResearchCoordinator::fileInKnowledgeBase(const ResearchReport &report) {
    if (!m_deps.knowledge) return;
    const auto baseId = filingBaseId();
    if (!baseId) return;
    const QString name = sourceNameFor(report);
    // Reserved before the import starts, so that a second report on the same question and day,
    // filed while this one is under way, gets another name.
    m_reservedNames.insert(name);
    // Filings are keyed by serial and not by report id, as one report can be filed more than once.
    const quint64 serial = ++m_nextFiling;
    QPointer<ResearchCoordinator> self(this);
    auto knowledge = m_deps.knowledge;
    QPointer<store::ModelContext> context = m_context;
    const QString text = report.fullMarkdown();
    const QString reportId = report.id;
    const QString kb = *baseId;
    auto handle = m_bound.spawn(
        std::nullopt, m_bound.boundContainer(),
        [self, knowledge, context, text, name, reportId, kb, serial](std::stop_token stop) -> QCoro::Task<void> {
            if (!stop.stop_requested()) {
                auto importing = knowledge->importTextCore(text, name, kb, context, std::nullopt, stop);
                co_await std::move(importing);
            }
            if (!self) co_return;
            // Looked up only after the wait, since the hash may have changed while the import ran.
            const auto it = self->m_filings.find(serial);
            // A deletion that cancelled this filing removes its text and frees the name itself.
            if (it == self->m_filings.end() || it->deleting) co_return;
            self->m_filings.erase(it);
            // Nothing suspends between this and the save below, so no other filing can take the
            // name before the report itself carries it.
            self->m_reservedNames.remove(name);
            if (stop.stop_requested()) co_return;
            // Read afresh rather than captured: changes made during the import are kept, and a
            // report that is gone is not brought back.
            if (auto current = self->report(reportId)) {
                current->knowledgeBaseId = kb;
                current->knowledgeSourceName = name;
                self->save(*current);
            }
        });
    // The task finds its entry by this serial, so the entry must be in place before the body gets
    // to its lookup.
    m_filings.insert(serial, Filing{reportId, handle, kb, name, false});
}

// Text already filed is removed at once; text of a filing under way is removed by a task that
// waits for it. The report itself leaves the store and the list without waiting for either.
void ResearchCoordinator::remove(const QString &id) {
    const auto found = report(id);
    if (!found) return;
    if (m_context && m_deps.knowledge && found->knowledgeBaseId && found->knowledgeSourceName)
        if (liveBase(*m_context, *found->knowledgeBaseId))
            m_deps.knowledge->removeDocument(*found->knowledgeSourceName, *found->knowledgeBaseId, *m_context);

    // A filing still under way would leave its text searchable for good: it is stopped, and once
    // it has ended whatever it stored under its name goes too.
    QPointer<ResearchCoordinator> self(this);
    for (auto it = m_filings.begin(); it != m_filings.end(); ++it) {
        if (it->reportId != id || it->deleting) continue;
        // Set before the cancel, so that the filing's own body leaves its entry and name to the
        // task below.
        it->deleting = true;
        it->handle.cancel();
        const quint64 serial = it.key();
        // A copy, because the iterator will not survive changes to the hash during the wait.
        const Filing filing = *it;
        auto knowledge = m_deps.knowledge;
        m_bound.spawn(std::nullopt, m_bound.boundContainer(),
                      [self, knowledge, filing, serial](std::stop_token) -> QCoro::Task<void> {
                          // The name stays reserved until the text is gone. If it were freed
                          // earlier, a new filing could take it and have its own text removed
                          // here.
                          co_await filing.handle.waitUntilDone();
                          if (!self) co_return;
                          // Checked again after the wait, as the base may have been deleted in the
                          // meantime.
                          if (self->m_context && knowledge && liveBase(*self->m_context, filing.baseId))
                              knowledge->removeDocument(filing.sourceName, filing.baseId, *self->m_context);
                          self->m_filings.remove(serial);
                          self->m_reservedNames.remove(filing.sourceName);
                      });
    }

    m_store.remove(id);
    m_reports.removeIf([&](const ResearchReport &r) { return r.id == id; });
    Q_EMIT changed();
}

// The title holds at most 40 graphemes of the question, the instructions all of it. Without a
// context the agent is still returned but not stored.
std::shared_ptr<store::StandingAgent> ResearchCoordinator::createWeeklyStandingAgent(const ResearchReport &report) {
    auto agent = store::StandingAgent::make(
        text::makeUUIDString(), QStringLiteral("Research: ") + text::graphemePrefix(report.question, 40),
        QStringLiteral("Research this question again and report only what has changed since the last run, with "
                       "sources: ") +
            report.question,
        report.providerId, report.model, true, store::StandingAgentFrequency::weekly, 8, std::nullopt, std::nullopt,
        store::fromQDateTime(now()), std::nullopt, QStringLiteral("doc.text.magnifyingglass"),
        QStringLiteral("#5E5CE6"));
    if (m_context) {
        m_context->insert(agent);
        (void)m_context->save();
    }
    return agent;
}

std::optional<QString> ResearchCoordinator::exportPDF(const ResearchReport &report) {
    const auto styled = exports::MarkdownPDF::attributed(report.question, report.fullMarkdown());
    return exports::MarkdownPDF::render(report.question, styled,
                                        QStringLiteral("Research — ") + text::graphemePrefix(report.question, 60));
}

// Runs, filings and the clean-up after a deletion are all spawned through m_bound, so this one
// wait covers them.
QCoro::Task<void> ResearchCoordinator::waitUntilIdle() {
    auto draining = m_bound.drain();
    co_await std::move(draining);
}

// A run stopped this way may never reach finishRun(), so its state is cleared here, once the tasks
// are done and only if the coordinator still exists.
QCoro::Task<void> ResearchCoordinator::quiesce() {
    QPointer<ResearchCoordinator> self(this);
    auto quiescing = m_bound.quiesce();
    co_await std::move(quiescing);
    if (!self) co_return;
    m_task.reset();
    m_progress.reset();
    m_runningQuestion.reset();
    Q_EMIT changed();
}

}  // namespace pellix::research
