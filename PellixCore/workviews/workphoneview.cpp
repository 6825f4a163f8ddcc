/*
 * Lists the runs other computers share and decides which of three states the page is in. reload()
 * turns the runtime's remote views into rows, once at construction and again at each
 * remoteChanged, while content() is worked out from the runtime whenever it is read. Coming on
 * screen asks for a throttled refresh and then a recompute; refresh() asks without the throttle.
 * Pages made by makeRun() share this runtime and sleep function.
 */
#include "workviews/workphoneview.h"

#include "async/taskhandle.h"
#include "chatviews/rowsmodel.h"
#include "workruntime/workcopy.h"
#include "workruntime/workruntime.h"
#include "workviews/workphonerunview.h"
#include "workviews/workviewtext.h"

namespace pellix::workviews {

using workruntime::WorkAvailability;
using workruntime::WorkCopy;

WorkPhoneViewModel::WorkPhoneViewModel(std::shared_ptr<workruntime::WorkRuntime> runtime, async::SleepFunction sleep,
                                       QObject *parent)
    : QObject(parent),
      m_runtime(std::move(runtime)),
      m_sleep(std::move(sleep)),
      m_runs(std::make_unique<chatviews::RowsModel>(
          QByteArrayList{"runId", "title", "goal", "refreshing", "status", "rawState", "accessibleName"})) {
    connect(m_runtime.get(), &workruntime::WorkRuntime::remoteChanged, this, &WorkPhoneViewModel::reload);
    connect(m_runtime.get(), &workruntime::WorkRuntime::availabilityChanged, this, &WorkPhoneViewModel::changed);
    reload();
}

WorkPhoneViewModel::~WorkPhoneViewModel() = default;

// Sync off here leaves a runner available, yet nothing can arrive: the notice shows then too.
QString WorkPhoneViewModel::content() const {
    const auto availability = m_runtime->availability();
    // Tested first, so hidden wins even when following would also need sync.
    if (availability == WorkAvailability::hidden) return QStringLiteral("hidden");
    if (availability == WorkAvailability::needsSync || m_runtime->followNeedsSync()) return QStringLiteral("needsSync");
    return QStringLiteral("list");
}

QObject *WorkPhoneViewModel::runsObject() const { return m_runs.get(); }
bool WorkPhoneViewModel::empty() const { return m_runs->count() == 0; }

void WorkPhoneViewModel::reload() {
    QList<QVariantMap> rows;
    for (const auto &v : m_runtime->remote()) {
        const QString title = v.project.isEmpty() ? WorkCopy::title : v.project;
        // The refreshing text takes the place of the state here only; rawState in the same row
        // still carries the state as received.
        const QString status = v.waitingForMacToRefresh ? WorkCopy::refreshing : WorkViewText::stateText(v.stateRaw);
        QString spoken = title + QStringLiteral(", ") + status;
        // An empty goal is left out, so a project "Site" is spoken as "Site, " and its status,
        // with no trailing comma.
        if (!v.goal.isEmpty()) spoken += QStringLiteral(", ") + v.goal;
        rows.append({{QStringLiteral("runId"), v.id},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("goal"), v.goal},
                     {QStringLiteral("refreshing"), v.waitingForMacToRefresh},
                     {QStringLiteral("status"), status},
                     {QStringLiteral("rawState"), v.stateRaw},
                     {QStringLiteral("accessibleName"), spoken}});
    }
    // Set before changed is emitted, because empty() counts these rows.
    m_runs->setRows(std::move(rows));
    Q_EMIT changed();
}

void WorkPhoneViewModel::setOnScreen(bool on) {
    if (on == m_onScreen) return;
    m_onScreen = on;
    Q_EMIT onScreenChanged();
    if (!on) return;
    // The task captures the runtime and not this object, so the list may be closed while
    // recompute() is still awaited.
    async::spawnOnMain([runtime = m_runtime](std::stop_token) -> QCoro::Task<void> {
        runtime->refreshRemote(appearanceThrottleSeconds);
        auto recomputing = runtime->recompute();
        co_await std::move(recomputing);
    });
}

void WorkPhoneViewModel::refresh() { m_runtime->refreshRemoteNow(); }

QObject *WorkPhoneViewModel::makeRun(const QString &runId, QObject *owner) const {
    // The list keeps no pointer to the page. An id that is not among the remote views still gives
    // a page, whose exists() is false until such a view arrives.
    return new WorkPhoneRunViewModel(m_runtime, runId, m_sleep, owner);
}

QString WorkPhoneViewModel::title() { return WorkCopy::title; }
QString WorkPhoneViewModel::note() { return WorkCopy::macOnly; }
QString WorkPhoneViewModel::noRunsTitle() { return WorkCopy::noRuns; }
QString WorkPhoneViewModel::needsSyncMessage() { return WorkCopy::needsSync; }

}  // namespace pellix::workviews
