/*
 * Keeps the page of one shared run in step with the runtime and sends the person's decision on its
 * approval. reload() copies the run with this id out of the runtime's remote list and refills the
 * three row models; the getters read that copy and fall back to empty or general text while there
 * is none. Decisions and periodic refreshes run as tasks on the main thread. They do not touch the
 * copied run: newer data reaches the page through remoteChanged and another reload().
 */
#include "workviews/workphonerunview.h"

#include "chatviews/rowsmodel.h"
#include "workruntime/workcopy.h"
#include "workruntime/workruntime.h"

#include <QPointer>

namespace pellix::workviews {

using workruntime::WorkCopy;
using worksync::WorkDecisionSendResult;

WorkPhoneRunViewModel::WorkPhoneRunViewModel(std::shared_ptr<workruntime::WorkRuntime> runtime, QString runId,
                                             async::SleepFunction sleep, QObject *parent)
    : QObject(parent),
      m_runtime(std::move(runtime)),
      m_runId(std::move(runId)),
      m_sleep(sleep ? std::move(sleep) : async::realSleep()),
      m_plan(std::make_unique<chatviews::RowsModel>(QByteArrayList{"line"})),
      m_steps(std::make_unique<chatviews::RowsModel>(QByteArrayList{"n", "title", "status"})),
      m_changes(std::make_unique<chatviews::RowsModel>(QByteArrayList{"path", "kindLine", "accessibleName"})) {
    connect(m_runtime.get(), &workruntime::WorkRuntime::remoteChanged, this, &WorkPhoneRunViewModel::reload);
    // No lookup is needed here: approvalSent() reads the runtime's answered set directly, so it is
    // enough that the properties are read again.
    connect(m_runtime.get(), &workruntime::WorkRuntime::answeredChanged, this, &WorkPhoneRunViewModel::changed);
    reload();
}

// The loop holds the runtime and the sleep function but no pointer to this page, so it could go on
// without it; the cancel asks it to end.
WorkPhoneRunViewModel::~WorkPhoneRunViewModel() { m_loop.cancel(); }

void WorkPhoneRunViewModel::reload() {
    const auto &remote = m_runtime->remote();
    const auto it = std::find_if(remote.begin(), remote.end(), [&](const auto &v) { return v.id == m_runId; });
    // A run that has left the list is dropped here too. exists() then turns false and the models
    // below are filled with no rows.
    if (it == remote.end()) m_run.reset();
    else m_run = *it;

    QList<QVariantMap> plan, steps, changes;
    if (m_run) {
        // Plan lines are numbered from 1, so index 0 becomes "1. " and its text.
        for (qsizetype i = 0; i < m_run->plan.size(); ++i)
            plan.append({{QStringLiteral("line"), QString::number(i + 1) + QStringLiteral(". ") + m_run->plan[i]}});
        for (const auto &s : m_run->steps)
            steps.append({{QStringLiteral("n"), qint64(s.n)}, {QStringLiteral("title"), s.title}, {QStringLiteral("status"), s.status}});
        for (const auto &c : m_run->changes) {
            const QString kind = WorkCopy::changeKind(c.kind) + (c.undone ? QStringLiteral(" \u00B7 undone") : QString());
            changes.append({{QStringLiteral("path"), c.path},
                            {QStringLiteral("kindLine"), kind},
                            {QStringLiteral("accessibleName"), c.path + QStringLiteral(", ") + kind}});
        }
    }
    // The models are refilled rather than replaced, because their properties are CONSTANT and a
    // view keeps the pointers it first read. changed follows last, so whoever reacts to it finds
    // rows that match the run.
    m_plan->setRows(std::move(plan));
    m_steps->setRows(std::move(steps));
    m_changes->setRows(std::move(changes));
    Q_EMIT changed();
}

QString WorkPhoneRunViewModel::navigationTitle() const {
    return m_run && !m_run->project.isEmpty() ? m_run->project : WorkCopy::title;
}
bool WorkPhoneRunViewModel::refreshing() const { return m_run && m_run->waitingForMacToRefresh; }
QString WorkPhoneRunViewModel::rawState() const { return m_run ? m_run->stateRaw : QString(); }
QString WorkPhoneRunViewModel::goal() const { return m_run ? m_run->goal : QString(); }
bool WorkPhoneRunViewModel::needsNewerVersion() const { return m_run && m_run->needsNewerVersion; }
// approvalSent(), approvalTitle() and approvalDetail() dereference the approval on the strength of
// this test, so isWaitingForApproval() must be true only when an approval is present. A run still
// waiting for its refresh shows none.
bool WorkPhoneRunViewModel::showsApproval() const { return m_run && !refreshing() && m_run->isWaitingForApproval(); }

bool WorkPhoneRunViewModel::approvalSent() const {
    // Looked up by the approval's id and not the run's, so a later approval with a new id in the
    // same run starts as unanswered.
    return showsApproval() && m_runtime->answered().contains(m_run->approval->id);
}

// A decision kept for later is not sent yet: the line says so rather than "Sent".
QString WorkPhoneRunViewModel::sentText() const {
    // An unset last result compares unequal to queued, so an approval answered before this page
    // was made reads as sent.
    return m_lastResult == WorkDecisionSendResult::queued ? WorkCopy::queued : WorkCopy::sent;
}
QString WorkPhoneRunViewModel::sentTone() const {
    return m_lastResult == WorkDecisionSendResult::queued ? QStringLiteral("info") : QStringLiteral("success");
}

QString WorkPhoneRunViewModel::approvalTitle() const { return showsApproval() ? m_run->approval->title : QString(); }
QString WorkPhoneRunViewModel::approvalDetail() const { return showsApproval() ? m_run->approval->detail : QString(); }
QString WorkPhoneRunViewModel::cardNote() const { return m_note.value_or(WorkCopy::waitingForMac); }
QString WorkPhoneRunViewModel::planHeader() const { return m_run ? WorkCopy::planHeader(int(m_run->plan.size())) : QString(); }
QObject *WorkPhoneRunViewModel::planObject() const { return m_plan.get(); }
QObject *WorkPhoneRunViewModel::stepsObject() const { return m_steps.get(); }
QObject *WorkPhoneRunViewModel::changesObject() const { return m_changes.get(); }
bool WorkPhoneRunViewModel::hasSummary() const { return m_run && m_run->summary.has_value(); }
QString WorkPhoneRunViewModel::summary() const { return hasSummary() ? *m_run->summary : QString(); }
bool WorkPhoneRunViewModel::hasError() const { return m_run && m_run->error.has_value(); }
QString WorkPhoneRunViewModel::error() const { return hasError() ? *m_run->error : QString(); }

QString WorkPhoneRunViewModel::noteFor(WorkDecisionSendResult result) {
    switch (result) {
    case WorkDecisionSendResult::sent: return WorkCopy::sent;
    case WorkDecisionSendResult::alreadyAnswered: return WorkCopy::alreadyAnswered;
    case WorkDecisionSendResult::queued: return WorkCopy::queued;
    case WorkDecisionSendResult::notWaiting: return WorkCopy::notWaiting;
    case WorkDecisionSendResult::notAllowed: return WorkCopy::notAllowed;
    }
    // Reached only by a value outside the listed ones. The switch has no default, which lets a
    // compiler warn when a new result is added without its text.
    return WorkCopy::notAllowed;
}

QVariantMap WorkPhoneRunViewModel::copy() {
    return {{QStringLiteral("noRunSelected"), WorkCopy::noRunSelected},
            {QStringLiteral("refreshing"), WorkCopy::refreshing},
            {QStringLiteral("goalLabel"), WorkCopy::goalLabel},
            {QStringLiteral("needsNewerVersion"), WorkCopy::needsNewerVersion},
            {QStringLiteral("steps"), WorkCopy::steps},
            {QStringLiteral("changes"), WorkCopy::changes},
            {QStringLiteral("summary"), QStringLiteral("Summary")},
            {QStringLiteral("back"), QStringLiteral("Back")}};
}

void WorkPhoneRunViewModel::answer(bool approve) {
    // m_busy drops a second press until the first answer is back, so this page has at most one
    // decision under way.
    if (!m_run || m_busy) return;
    m_busy = true;
    Q_EMIT changed();
    // The page may be destroyed while the answer is awaited. The task therefore owns a share of
    // the runtime and a copy of the id, and looks at the page through the QPointer only after the
    // wait.
    async::spawnOnMain([self = QPointer(this), runtime = m_runtime, runId = m_run->id, approve](std::stop_token) -> QCoro::Task<void> {
        auto answering = runtime->answer(runId, approve);
        const WorkDecisionSendResult result = co_await std::move(answering);
        if (!self) co_return;
        self->m_busy = false;
        self->m_lastResult = result;
        self->m_note = noteFor(result);
        Q_EMIT self->changed();
    });
}

void WorkPhoneRunViewModel::setOnScreen(bool on) {
    // Without this check a repeated true would cancel the running loop and start its 15 s wait
    // over.
    if (on == m_onScreen) return;
    m_onScreen = on;
    Q_EMIT onScreenChanged();
    if (!on) {
        // The loop wakes, asks once more and ends.
        m_loop.cancel();
        return;
    }
    m_loop.cancel();
    m_loop = async::spawnOnMain([runtime = m_runtime, sleep = m_sleep](std::stop_token stop) -> QCoro::Task<void> {
        // The wait comes first, so showing the page does not refresh by itself. A stop is noticed
        // only at the loop's head, after one more request: a page shown at 0 s and left at 20 s
        // asks at 15 s and again at 20 s, the second falling inside the 10 s throttle.
        while (!stop.stop_requested()) {
            auto sleeping = sleep(refreshEvery, stop);
            const bool slept = co_await std::move(sleeping);
            (void)slept;
            runtime->refreshRemote(refreshThrottleSeconds);
        }
    });
}

}  // namespace pellix::workviews
