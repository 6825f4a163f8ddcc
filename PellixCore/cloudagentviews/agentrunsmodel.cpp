/*
 * Feeds two screens: the recent runs of a job, and one stored result with its text and sources.
 * Both models fetch from the runtime in a coroutine started on the main thread, store the answer
 * and then emit changed, after which QML reads the derived rows and texts again. The coroutines
 * hold the model through a QPointer and the runtime through a shared pointer, so the model may be
 * destroyed while an answer is awaited. Source links share the confirmation of the Markdown model
 * that AgentResultModel owns.
 */
#include "cloudagentviews/agentrunsmodel.h"

#include "async/taskhandle.h"
#include "cloudagents/agentscopy.h"
#include "cloudagentviews/agentsviewformat.h"

#include <QPointer>
#include <QUuid>

namespace pellix::cloudagentviews {

using namespace cloudagents;
namespace C = AgentsCopy;

namespace {

// Both pointers refer to string literals, which live as long as the program, so the struct can be
// returned by value.
struct OutcomeLook {
    const char *symbol;
    const char *status;  // the tint, as a status or token name
};

// The two skipped outcomes share one look, so only the title and subtitle made in rows() can tell
// them apart.
OutcomeLook look(AgentRunOutcome o) {
    switch (o) {
    case AgentRunOutcome::delivered: return {"checkmark.circle.fill", "success"};
    case AgentRunOutcome::didNotFinish: return {"xmark.octagon.fill", "danger"};
    case AgentRunOutcome::notConfirmed: return {"questionmark.circle.fill", "warning"};
    case AgentRunOutcome::skippedAllowance:
    case AgentRunOutcome::skippedNoDevice: return {"forward.circle.fill", "warning"};
    case AgentRunOutcome::running: return {"clock.fill", "accent"};
    case AgentRunOutcome::unknown: break;
    }
    return {"questionmark.circle", "secondary"};
}

}  // namespace

AgentRunsModel::AgentRunsModel(std::shared_ptr<AgentsRuntime> runtime, QString jobId, QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)), m_jobId(std::move(jobId)) {
    // State changes reload the runs only after a first load has finished, so a model whose load()
    // was never called fetches nothing. Passing this as the context ends the connection when the
    // model is destroyed.
    connect(m_runtime.get(), &AgentsRuntime::stateChanged, this, [this] {
        if (m_loaded) load();
    });
}

QVariantList AgentRunsModel::rows() const {
    QVariantList out;
    const auto &resumesAt = m_runtime->state().allowanceResumesAt;
    // Worked out once, outside the loop, because the same day applies to every row; it stays empty
    // while the state has no resume time.
    const std::optional<QString> resumes = resumesAt ? std::optional(agentsDayText(*resumesAt)) : std::nullopt;
    for (const AgentRunRow &r : m_rows) {
        // atMs counts milliseconds since the epoch and is read as UTC. A run without it gets an
        // empty time.
        const QString time = r.atMs ? agentsDateText(QDateTime::fromMSecsSinceEpoch(*r.atMs, QTimeZone::utc())) : QString();
        const OutcomeLook l = look(r.outcome);
        out.append(QVariantMap{{QStringLiteral("runId"), r.runId},
                               {QStringLiteral("title"), C::outcomeTitle(r.outcome)},
                               {QStringLiteral("subtitle"), C::outcomeSubtitle(r.outcome, time, resumes)},
                               {QStringLiteral("symbol"), QString::fromLatin1(l.symbol)},
                               {QStringLiteral("status"), QString::fromLatin1(l.status)},
                               {QStringLiteral("hasResult"), r.hasResult}});
    }
    return out;
}

QString AgentRunsModel::title() { return C::runsTitle(); }
QString AgentRunsModel::emptyText() { return C::runsEmpty(); }

void AgentRunsModel::load() {
    // Each load takes the next number. If load 1 is still waiting when load 2 starts, m_generation
    // is 2 by the time load 1 answers, and its rows are dropped even if they arrive last.
    const int generation = ++m_generation;
    const QPointer<AgentRunsModel> self(this);
    // This copy keeps the runtime alive across the suspension even when the model, and its own
    // pointer, are gone.
    const std::shared_ptr<AgentsRuntime> runtime = m_runtime;
    async::spawnOnMain([self, runtime, generation](std::stop_token) -> QCoro::Task<void> {
        // The model can disappear before the coroutine starts and again during the co_await, so
        // self is tested at both points before it is used.
        if (!self) co_return;
        auto task = runtime->runRows(self->m_jobId);
        QList<AgentRunRow> rows = co_await std::move(task);
        // A later revision's load supersedes this one.
        if (!self || self->m_generation != generation) co_return;
        self->m_rows = std::move(rows);
        // Set only when rows have arrived, which lets empty() tell a job without runs from a list
        // still loading.
        self->m_loaded = true;
        Q_EMIT self->changed();
    });
}

// The Markdown model is a child of this object and is deleted with it. The copy function may be
// empty; copyText() tests it.
AgentResultModel::AgentResultModel(std::shared_ptr<AgentsRuntime> runtime, QString runId, AgentsURLOpener opener, Copy copy,
                                   QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)), m_runId(std::move(runId)), m_copy(std::move(copy)),
      m_markdown(new AgentMarkdownModel(std::move(opener), this)) {}

QString AgentResultModel::state() const {
    // No stored answer means loading. Otherwise the kind decides, and missing takes the return
    // below the switch.
    if (!m_opened) return QStringLiteral("loading");
    using K = AgentResultOpen::Kind;
    switch (m_opened->kind) {
    case K::ok: return QStringLiteral("ok");
    case K::notForThisDevice: return QStringLiteral("notForThisDevice");
    case K::needsNewerVersion: return QStringLiteral("needsNewerVersion");
    case K::couldNotOpen: return QStringLiteral("couldNotOpen");
    case K::missing: break;
    }
    return QStringLiteral("missing");
}

QString AgentResultModel::stateText() const {
    if (!m_opened) return C::loading();
    using K = AgentResultOpen::Kind;
    switch (m_opened->kind) {
    // An opened result has its own text to show, so there is no state line.
    case K::ok: return {};
    case K::notForThisDevice: return C::resultNotForDevice();
    case K::needsNewerVersion: return C::resultNewer();
    case K::couldNotOpen: return C::resultCantOpen();
    case K::missing: break;
    }
    return C::resultMissing();
}

QString AgentResultModel::finishedText() const {
    // Each step is tested before the next is read: an answer may lack content, and content may
    // lack a finishing time.
    if (!m_opened || !m_opened->content || !m_opened->content->finishedAt) return {};
    return agentsDateText(*m_opened->content->finishedAt);
}

QVariantList AgentResultModel::sources() const {
    QVariantList out;
    if (!m_opened || !m_opened->content) return out;
    // One row per source, none skipped, so a row's index is the index that activateSource()
    // expects.
    for (const AgentSource &s : m_opened->content->sources) {
        const QString title = AgentSafeMarkdown::clean(s.title);
        // A title that is empty after cleaning gives way to the cleaned address. The policy judges
        // the raw address, the same string that activateSource() checks and passes on.
        out.append(QVariantMap{{QStringLiteral("label"), title.isEmpty() ? AgentSafeMarkdown::clean(s.url) : title},
                               {QStringLiteral("url"), AgentSafeMarkdown::clean(s.url)},
                               {QStringLiteral("tappable"), markdown::AgentLinkPolicy::classify(s.url).tappable}});
    }
    return out;
}

QString AgentResultModel::copyTitle() const { return m_copied ? C::copied() : C::copyText(); }

QVariantMap AgentResultModel::texts() {
    return {{QStringLiteral("title"), C::resultTitle()},       {QStringLiteral("untrusted"), C::resultUntrusted()},
            {QStringLiteral("sources"), C::resultSources()},   {QStringLiteral("deleteFromDevice"), C::deleteFromDevice()},
            {QStringLiteral("cancel"), C::cancel()},           {QStringLiteral("loading"), C::loading()}};
}

void AgentResultModel::open() {
    const QPointer<AgentResultModel> self(this);
    const std::shared_ptr<AgentsRuntime> runtime = m_runtime;
    async::spawnOnMain([self, runtime](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto task = runtime->openResult(self->m_runId);
        AgentResultOpen opened = co_await std::move(task);
        if (!self) co_return;
        self->m_opened = std::move(opened);
        // A result without content sets an empty text, which replaces the text of an earlier
        // open(). The Markdown is ready before changed tells QML to read the new state.
        self->m_markdown->setText(self->m_opened->content ? self->m_opened->content->text : QString());
        Q_EMIT self->changed();
    });
}

bool AgentResultModel::activateSource(int index) {
    // The index comes from QML and is checked against the current sources before use.
    if (!m_opened || !m_opened->content || index < 0 || index >= m_opened->content->sources.size()) return false;
    const QString url = m_opened->content->sources[index].url;
    // Judged again at the click, and a host is required as well, because the confirmation shows
    // it.
    const auto verdict = markdown::AgentLinkPolicy::classify(url);
    if (!verdict.tappable || !verdict.host) return false;
    m_markdown->confirm({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), url, *verdict.host});
    return true;
}

void AgentResultModel::copyText() {
    if (!m_opened || !m_opened->content) return;
    // The clipboard function gets the cleaned Markdown source, not the rich text built for
    // display.
    if (m_copy) m_copy(AgentSafeMarkdown::clean(m_opened->content->text));
    m_copied = true;
    Q_EMIT changed();
}

void AgentResultModel::askDelete() {
    m_confirmDelete = true;
    Q_EMIT changed();
}

void AgentResultModel::cancelDelete() {
    m_confirmDelete = false;
    Q_EMIT changed();
}

void AgentResultModel::confirmDelete() {
    m_confirmDelete = false;
    m_runtime->deleteLocalResult(m_runId);
    Q_EMIT changed();
    // Emitted last: a receiver may drop this model in response, and no member is touched
    // afterwards.
    Q_EMIT closeRequested();
}

}  // namespace pellix::cloudagentviews
