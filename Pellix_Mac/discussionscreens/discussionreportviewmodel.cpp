/*
 * Makes, stores and presents the report of a discussion. A sheet's view model looks for a running
 * report, then a stored one, and otherwise starts a run through the registry, which hands the same
 * running job to every sheet of that thread. The run works in a main-thread coroutine, writes the
 * JSON to the thread and signals the end; the sheet listens, keeps its own copy of the report and
 * derives its lists from that copy on each read. The run belongs to the registry and not to the
 * sheet, so closing a sheet does not stop it.
 */
#include "Pellix_Mac/discussionscreens/discussionreportviewmodel.h"

#include "share/sharesources.h"

#include "store/chatmessage.h"
#include "store/modelliveness.h"

#include <QDesktopServices>
#include <QFile>
#include <QLocale>

#include <algorithm>

namespace pellix::discussionscreens {

namespace {

// Messages under this agent name are not counted as a participant's; the comparison is exact,
// including case.
const QString orchestratorName = QStringLiteral("Orchestrator");

QVariantMap stanceLook(discussion::AgentStance stance) {
    switch (stance) {
    case discussion::AgentStance::agree: return {{"symbol", "checkmark.circle.fill"}, {"tone", "systemGreen"}};
    case discussion::AgentStance::disagree: return {{"symbol", "xmark.circle.fill"}, {"tone", "systemRed"}};
    case discussion::AgentStance::neutral: return {{"symbol", "minus.circle.fill"}, {"tone", "systemGray"}};
    case discussion::AgentStance::unaddressed: break;
    }
    // Reached for an unaddressed stance, and for a value outside the enum, so a chip always has a
    // symbol and a tone.
    return {{"symbol", "questionmark.circle"}, {"tone", "textSecondary"}};
}

}  // namespace

// ---- ReportRun

ReportRun::ReportRun(std::unique_ptr<discussion::DiscussionReportGenerator> generator, QObject *parent)
    : QObject(parent), m_generator(std::move(generator)) {
    connect(m_generator.get(), &discussion::DiscussionReportGenerator::progressChanged, this, &ReportRun::progressChanged);
}

// Asks the coroutine to stop. It holds only a QPointer to the run, so when it resumes after the
// deletion it finds null and leaves without touching members.
ReportRun::~ReportRun() {
    if (m_task) m_task->cancel();
}

// Marks the run as running before the task is spawned, so a second caller sees it at once. Nothing
// here checks for a run in progress: the caller must test isRunning() first, as startRun() does,
// because a second call would replace the task handle.
void ReportRun::start(std::shared_ptr<store::ChatThread> thread, QStringList participants, QString providerId, QString model,
                      QList<store::DiscussionConfig::CustomProviderEntry> customProviders,
                      QPointer<store::ModelContext> context) {
    m_running = true;
    QPointer<ReportRun> self(this);
    m_task = async::spawnOnMain([self, thread, participants, providerId, model, customProviders,
                                 context](std::stop_token stop) -> QCoro::Task<void> {
        if (!self) co_return;
        // Kept as a plain string because the thread may be deleted during the wait, and the lookup
        // afterwards goes by id.
        const QString id = thread->id();
        auto generating = self->m_generator->generateReport(thread, participants, providerId, model, customProviders, stop);
        discussion::DiscussionReport report = co_await std::move(generating);
        // The run may have been destroyed while the report was being generated, so self has to be
        // tested again before any member is used.
        if (!self) co_return;
        // Cleared before finished is emitted, since listeners read state() in response and would
        // otherwise still get "generating".
        self->m_running = false;
        // The fallback of a refused or failed call is not the discussion's report: keep what was stored.
        if (const auto failure = self->m_generator->lastFailure()) {
            Q_EMIT self->finished(report, *failure, false);
            co_return;
        }
        // Fetches the thread anew from the context: null when the context is gone or the thread
        // was deleted during the wait. The report is then still handed to the sheet, but with
        // stored false.
        const auto live = context ? store::liveModel<store::ChatThread>(*context, id) : nullptr;
        if (!live || stop.stop_requested()) {
            Q_EMIT self->finished(report, QString(), false);
            co_return;
        }
        live->setReportDataJSON(report.toJSON());
        (void)context->save();  // a failed save leaves it pending for the next one
        Q_EMIT self->finished(report, QString(), true);
        // Comes after finished, so the sheet shows the report without waiting for the decisions to
        // be saved.
        auto saving = self->m_generator->saveDecisions(report, live, context, stop);
        co_await std::move(saving);
    });
}

// ---- ReportRuns

ReportRun *ReportRuns::running(const QString &threadId) const {
    // An unknown id yields a null QPointer. Finished runs stay in the hash until the next begin()
    // for that thread, hence the test of isRunning() as well.
    const auto run = m_runs.value(threadId);
    return run && run->isRunning() ? run.data() : nullptr;
}

// Gives back the run in progress, or replaces a finished one with a new run that has not been
// started. The old run goes through deleteLater, so it survives until control returns to the event
// loop.
ReportRun *ReportRuns::begin(const QString &threadId) {
    if (auto *run = running(threadId)) return run;
    if (auto old = m_runs.value(threadId)) old->deleteLater();
    auto *run = new ReportRun(m_makeGenerator(), this);
    m_runs.insert(threadId, run);
    return run;
}

// ---- DiscussionReportViewModel

void DiscussionReportViewModel::setShareFlow(shareviews::ShareFlow *flow) {
    // Drops the connections to the former flow first, so that its changes no longer refresh this
    // sheet. A null flow is accepted and makes canShare() false.
    if (m_shareFlow) disconnect(m_shareFlow, nullptr, this, nullptr);
    m_shareFlow = flow;
    if (flow) connect(flow, &shareviews::ShareFlow::availableChanged, this, &DiscussionReportViewModel::changed);
    Q_EMIT changed();
}

// The source is built from the report on show and the thread's title, and is empty when either the
// report or the thread is absent.
void DiscussionReportViewModel::shareDecision() {
    shareviews::ShareMenuButton button(QStringLiteral("Share decision record as a link\u2026"), QStringLiteral("link"), m_shareFlow,
                                       [this]() -> std::optional<share::ShareReviewSource> {
                                           if (!m_report || !m_inputs.thread) return std::nullopt;
                                           return share::ShareSources::decision(*m_report, m_inputs.thread->title());
                                       });
    if (canShare()) button.press();
}

void DiscussionReportViewModel::shareConversation() {
    shareviews::ShareMenuButton button(QStringLiteral("Share conversation as a link\u2026"), QStringLiteral("link"), m_shareFlow,
                                       [this]() -> std::optional<share::ShareReviewSource> {
                                           if (!m_inputs.thread) return std::nullopt;
                                           return share::ShareSources::transcript(*m_inputs.thread);
                                       });
    if (canShare()) button.press();
}

DiscussionReportViewModel::DiscussionReportViewModel(ReportSheetInputs inputs, store::ModelContext *context, ReportRuns *runs,
                                                     QObject *parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_context(context), m_runs(runs) {}

// The order decides: a run in progress hides a report, and a report hides a failure. After a
// failed regeneration over a stored report, for instance, this stays "report" while failureText()
// gives the reason.
QString DiscussionReportViewModel::state() const {
    if (m_run && m_run->isRunning()) return QStringLiteral("generating");
    if (m_report) return QStringLiteral("report");
    if (!m_failure.isEmpty()) return QStringLiteral("failed");
    return QStringLiteral("empty");
}

QString DiscussionReportViewModel::progressText() const {
    const QString p = m_run ? m_run->progress() : QString();
    return p.isEmpty() ? QStringLiteral("Analyzing discussion...") : p;
}

QString DiscussionReportViewModel::generatedText() const {
    if (!m_report) return {};
    const QLocale locale;
    const QDateTime at = store::toQDateTime(m_report->generatedAt).toLocalTime();
    return QStringLiteral("Generated ") + locale.toString(at.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(at.time(), QLocale::ShortFormat);
}

// Numbers start at 1 for display: the point at index 0 gets number 1.
QVariantList DiscussionReportViewModel::keyPoints() const {
    QVariantList out;
    if (!m_report) return out;
    for (qsizetype i = 0; i < m_report->keyPoints.size(); ++i)
        out.append(QVariantMap{{"number", int(i + 1)},
                               {"point", m_report->keyPoints[i].point},
                               {"raisedBy", QStringLiteral("\u2014 ") + m_report->keyPoints[i].raisedBy}});
    return out;
}

QVariantList DiscussionReportViewModel::actionItems() const {
    QVariantList out;
    if (!m_report) return out;
    for (const auto &a : m_report->actionItems) out.append(QVariantMap{{"item", a.item}, {"assignee", a.assignee}});
    return out;
}

QVariantList DiscussionReportViewModel::contributions() const {
    QVariantList out;
    if (!m_report || m_report->agentContributions.isEmpty()) return out;
    // The divider is left out where the name equals the last one: with agents A, B and C, A and B
    // get a divider and C gets none.
    const QString last = m_report->agentContributions.last().agentName;
    for (const auto &c : m_report->agentContributions)
        out.append(QVariantMap{{"agentName", c.agentName},
                               {"summary", c.summary},
                               {"countText", QStringLiteral("%1 msgs").arg(c.messageCount)},
                               {"divider", c.agentName != last}});
    return out;
}

// Missing JSON and a decoded list without items both give nullopt, so a caller holding a value may
// call last() on it.
std::optional<QList<discussion::ConsensusItem>> DiscussionReportViewModel::consensusItems() const {
    const auto json = m_inputs.thread ? m_inputs.thread->consensusDataJSON() : std::nullopt;
    if (!json) return std::nullopt;
    auto items = discussion::ConsensusTracker::decodeItems(*json);
    if (items.isEmpty()) return std::nullopt;
    return items;
}

QVariantList DiscussionReportViewModel::consensus() const {
    QVariantList out;
    const auto items = consensusItems();
    // The items come from the thread, yet they are shown only beside a report.
    if (!m_report || !items) return out;
    const QString lastId = items->last().id;
    for (const auto &item : *items) {
        QVariantList stances;
        // QMap keeps its keys in order: the chips come by agent name.
        for (auto it = item.stances.cbegin(); it != item.stances.cend(); ++it) {
            QVariantMap chip = stanceLook(it.value());
            chip.insert("name", it.key());
            stances.append(chip);
        }
        out.append(QVariantMap{{"id", item.id},
                               {"claim", item.claim},
                               {"raisedByText", QStringLiteral("Raised by ") + item.raisedBy},
                               {"divider", item.id != lastId},
                               {"stances", stances}});
    }
    return out;
}

// Only assistant messages with an agent name count. Messages from Ann, Orchestrator, Bob, Ann give
// Ann, Bob.
QStringList DiscussionReportViewModel::participantNames(const store::ChatThread &thread) {
    QStringList out;
    for (const auto &m : thread.messages()) {
        if (m->role() != store::MessageRole::assistant) continue;
        const auto name = m->agentName();
        if (!name || *name == orchestratorName || out.contains(*name)) continue;
        out << *name;
    }
    return out;
}

// Listens to one run at a time; following the same run again adds no second connection, which
// would handle each signal twice. The connections end with this object, so a closed sheet hears
// nothing more from a run that goes on.
void DiscussionReportViewModel::follow(ReportRun *run) {
    if (m_run == run) return;
    if (m_run) disconnect(m_run, nullptr, this, nullptr);
    m_run = run;
    if (!run) return;
    connect(run, &ReportRun::progressChanged, this, &DiscussionReportViewModel::changed);
    connect(run, &ReportRun::finished, this,
            [this](std::optional<discussion::DiscussionReport> report, const QString &failure, bool) {
                m_failure = failure;
                // A failed run keeps what the sheet showed (the stored report) and says why.
                if (failure.isEmpty() && report) m_report = std::move(report);
                Q_EMIT changed();
            });
}

void DiscussionReportViewModel::appeared() {
    if (!m_inputs.thread) return;
    // A sheet reopened while its thread's report is being made shows that run.
    if (auto *run = m_runs->running(m_inputs.thread->id())) {
        follow(run);
        Q_EMIT changed();
        return;
    }
    // Stored JSON that cannot be parsed falls through to a new run, just as if nothing had been
    // stored.
    if (const auto json = m_inputs.thread->reportDataJSON())
        if (auto stored = discussion::DiscussionReport::fromJSON(*json)) {
            m_report = std::move(stored);
            Q_EMIT changed();
            return;
        }
    startRun();
}

// Ignored while a run for this thread is in progress, even one begun by another sheet. The PDF
// path is dropped because it belongs to the former report; m_report itself stays until a
// successful run replaces it.
void DiscussionReportViewModel::regenerate() {
    if (!m_inputs.thread || m_runs->running(m_inputs.thread->id())) return;
    m_pdf.reset();
    startRun();
}

void DiscussionReportViewModel::startRun() {
    m_failure.clear();
    auto *run = m_runs->begin(m_inputs.thread->id());
    // Followed before the start, so that no signal of the run is missed. begin() may return a run
    // already in progress, which must not be started twice.
    follow(run);
    if (!run->isRunning())
        run->start(m_inputs.thread, participantNames(*m_inputs.thread), m_inputs.providerId, m_inputs.model,
                   m_inputs.customProviders, m_context);
    Q_EMIT changed();
}

// Renders with a generator of its own, apart from any run. The result replaces the earlier path
// even when rendering gives none, and hasPDF() then turns false.
bool DiscussionReportViewModel::exportPDF() {
    if (!m_report || !m_inputs.thread) return false;
    const auto generator = m_runs->makeGenerator();
    m_pdf = generator->renderPDF(*m_report, m_inputs.thread->title(), participantNames(*m_inputs.thread), consensusItems());
    Q_EMIT changed();
    return m_pdf.has_value();
}

bool DiscussionReportViewModel::savePDFAs(const QUrl &file) {
    if (!m_pdf || !file.isLocalFile()) return false;
    const QString target = file.toLocalFile();
    // QFile::copy refuses to overwrite, so an existing target has to be removed first.
    if (QFile::exists(target) && !QFile::remove(target)) return false;
    return QFile::copy(*m_pdf, target);
}

void DiscussionReportViewModel::openPDF() const {
    if (m_pdf) QDesktopServices::openUrl(QUrl::fromLocalFile(*m_pdf));
}

}  // namespace pellix::discussionscreens
