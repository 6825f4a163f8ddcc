/*
 * Holds what the agents screens read and turns their actions into service calls. With a service,
 * an action runs as a spawned coroutine that awaits the service and then, where needed, recomputes
 * the inbox and availability or reloads the devices; the state itself arrives over the service's
 * stream. Without a service the runtime stands on a fixture and answers from its own values.
 * Setters compare first and signal through m_batch, so an unchanged value stays silent.
 */
#include "cloudagents/agentsruntime.h"

#include "cloudagents/agentscopy.h"
#include "cloudagents/agentsvisibility.h"

#include <algorithm>

namespace pellix::cloudagents {

// The service must be set, as start() uses it without a test; a missing notifier is replaced, so
// later calls need no check.
std::shared_ptr<AgentsRuntime> AgentsRuntime::make(Services services) {
    std::shared_ptr<AgentsRuntime> runtime(new AgentsRuntime());
    if (!services.notifier) services.notifier = std::make_shared<NoAgentsNotifier>();
    runtime->m_services = std::move(services);
    // Not done in the constructor: weak_from_this() and shared_from_this() work only once the
    // shared_ptr owns the object.
    runtime->start();
    return runtime;
}

std::shared_ptr<AgentsRuntime> AgentsRuntime::make(AgentsFixtureData fixture) {
    std::shared_ptr<AgentsRuntime> runtime(new AgentsRuntime());
    runtime->m_availability = fixture.availability;
    runtime->m_visible = fixture.availability != AgentsAvailability::hidden;
    runtime->m_state = fixture.state;
    runtime->m_inbox = fixture.inbox;
    runtime->m_devices = fixture.devices;
    runtime->m_deviceId = fixture.deviceId;
    // Moved last, because the lines above still read from it. The fixture stays as the source for
    // rows, results and proposals.
    runtime->m_fixture = std::move(fixture);
    // Told directly, since a fixture runs neither start() nor recompute(), which would otherwise
    // pass it on.
    AgentsVisibility::setShown(runtime->m_visible);
    return runtime;
}

// Ends the stream loop, which holds the runtime only weakly and would otherwise go on waiting for
// states.
AgentsRuntime::~AgentsRuntime() { m_streamTask.cancel(); }

void AgentsRuntime::start() {
    auto service = m_services.service;
    // Assigned without signals: make() has not returned yet, so nobody can be connected.
    m_state = service->current();
    m_visible = service->isVisible();
    std::weak_ptr<AgentsRuntime> weak = weak_from_this();
    // The key ring is read on the keychain lane; only the id comes back here.
    async::spawnOnMain([weak, service](std::stop_token) -> QCoro::Task<void> {
        auto reading = service->thisDeviceId();
        const std::optional<QString> id = co_await std::move(reading);
        auto self = weak.lock();
        if (!self || !id || *id == self->m_deviceId) co_return;
        self->m_deviceId = *id;
        // The closure goes into the runtime's own batch, so it takes a raw pointer; a strong one
        // could keep the runtime alive through its own member.
        self->m_batch.notify(kDeviceId, [raw = self.get()] { Q_EMIT raw->deviceIdChanged(); });
    });
    // The one handle that is kept, because this loop has no end of its own; the other tasks finish
    // by themselves.
    m_streamTask = async::spawnOnMain([weak, service](std::stop_token stop) { return follow(weak, service, stop); });
    // Fills the availability and the inbox, which the lines above do not read.
    command([](std::shared_ptr<AgentsRuntime> self) -> QCoro::Task<void> {
        auto computing = self->recompute();
        co_await std::move(computing);
    });
}

QCoro::Task<void> AgentsRuntime::follow(std::weak_ptr<AgentsRuntime> weak, std::shared_ptr<AgentsService> service, std::stop_token stop) {
    auto states = service->stream();
    while (true) {
        auto next = co_await states.next(stop);
        if (!next || stop.stop_requested()) co_return;
        auto self = weak.lock();
        if (!self) continue;
        // Stored before the recompute, so the state's signal does not wait for the gate and the
        // inbox.
        self->setState(*next);
        auto computing = self->recompute();
        co_await std::move(computing);
    }
}

// Holds the runtime strongly until the work is done, so an action once started finishes even if
// its screen has let go. Commands are not queued: two of them can interleave at their waits.
void AgentsRuntime::command(std::function<QCoro::Task<void>(std::shared_ptr<AgentsRuntime>)> work) {
    async::spawnOnMain([self = shared_from_this(), work = std::move(work)](std::stop_token) -> QCoro::Task<void> {
        auto running = work(self);
        co_await std::move(running);
    });
}

void AgentsRuntime::setState(AgentsState state) {
    if (state == m_state) return;
    // Stored before the signal goes out, so a slot that reads back finds the new value. The other
    // setters do the same.
    m_state = std::move(state);
    m_batch.notify(kState, [this] { Q_EMIT stateChanged(); });
}

void AgentsRuntime::setAvailability(AgentsAvailability availability) {
    if (availability == m_availability) return;
    m_availability = availability;
    m_batch.notify(kAvailability, [this] { Q_EMIT availabilityChanged(); });
}

void AgentsRuntime::setVisible(bool visible) {
    // Passed on even when unchanged: start() sets m_visible without telling AgentsVisibility, so a
    // return before this line would leave it untold when the first recompute finds the same value.
    AgentsVisibility::setShown(visible);
    if (visible == m_visible) return;
    m_visible = visible;
    m_batch.notify(kVisible, [this] { Q_EMIT visibleChanged(); });
}

void AgentsRuntime::setInbox(QList<AgentInboxRow> inbox) {
    if (inbox == m_inbox) return;
    m_inbox = std::move(inbox);
    m_batch.notify(kInbox, [this] { Q_EMIT inboxChanged(); });
}

void AgentsRuntime::setBanner(std::optional<QString> banner) {
    if (banner == m_banner) return;
    m_banner = std::move(banner);
    m_batch.notify(kBanner, [this] { Q_EMIT bannerChanged(); });
}

void AgentsRuntime::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    m_batch.notify(kBusy, [this] { Q_EMIT busyChanged(); });
}

// Counted from the inbox on each call, so it cannot drift from the rows: tabs waiting, decided,
// waiting give 2.
int AgentsRuntime::waitingCount() const {
    return int(std::count_if(m_inbox.cbegin(), m_inbox.cend(), [](const AgentInboxRow &r) { return r.tab == AgentInboxTab::waiting; }));
}

// Reads availability, visibility and inbox from the service and publishes them together. It does
// nothing for a fixture, whose values are changed in place.
QCoro::Task<void> AgentsRuntime::recompute() {
    auto service = m_services.service;
    if (!service) co_return;
    auto self = shared_from_this();
    // The gate answers from cached consent, so the cache is refilled first; otherwise the
    // availability below would rest on the consent of an earlier pass.
    if (m_services.refreshGate) {
        auto refreshing = m_services.refreshGate();
        co_await std::move(refreshing);
    }
    const AgentsAvailability availability = service->availability();
    const bool visible = service->isVisible();
    auto building = service->inboxRows();
    QList<AgentInboxRow> inbox = co_await std::move(building);
    // Opened after the last wait, so the batch covers only the three setters and does not stay
    // open while the coroutine is suspended.
    const async::NotifyBatch batch(m_batch);
    setAvailability(availability);
    setVisible(visible);
    setInbox(std::move(inbox));
}

QCoro::Task<void> AgentsRuntime::loadDevices() {
    auto service = m_services.service;
    if (!service) co_return;
    auto self = shared_from_this();
    auto listing = service->devices();
    AgentsService::DeviceList list = co_await std::move(listing);
    const async::NotifyBatch batch(m_batch);
    // The list and its failure share one signal, so the same list with a new failure is still
    // reported. The list is taken over even when a failure comes with it.
    if (list.devices != m_devices || list.failure != m_devicesFailure) {
        m_devices = std::move(list.devices);
        m_devicesFailure = list.failure;
        m_batch.notify(kDevices, [this] { Q_EMIT devicesChanged(); });
    }
}

void AgentsRuntime::screenAppeared() {
    if (!m_services.service) return;
    // Opening the screen makes the notification pointless, so it is closed at once and not after
    // the refresh.
    m_services.notifier->clear();
    command([](std::shared_ptr<AgentsRuntime> self) -> QCoro::Task<void> {
        auto service = self->m_services.service;
        auto refreshing = service->refresh(AgentsRefreshReason::screen);
        co_await std::move(refreshing);
        auto computing = self->recompute();
        co_await std::move(computing);
        // Last, so that the inbox does not wait for the device list.
        auto loading = self->loadDevices();
        co_await std::move(loading);
    });
}

void AgentsRuntime::refreshNow() {
    if (!m_services.service) return;
    command([](std::shared_ptr<AgentsRuntime> self) -> QCoro::Task<void> {
        auto service = self->m_services.service;
        // Unlike screenAppeared(), this leaves the device list and the notification alone.
        auto refreshing = service->refresh(AgentsRefreshReason::manual);
        co_await std::move(refreshing);
        auto computing = self->recompute();
        co_await std::move(computing);
    });
}

void AgentsRuntime::acceptConsent() {
    if (!m_services.service) {
        setAvailability(AgentsAvailability::available);
        return;
    }
    // Set before the task is spawned, so the screen is busy as soon as this call returns.
    setBusy(true);
    command([](std::shared_ptr<AgentsRuntime> self) -> QCoro::Task<void> {
        auto service = self->m_services.service;
        auto accepting = service->acceptConsent();
        const std::optional<AgentsFailure> failure = co_await std::move(accepting);
        {
            // Puts the end of busy and the banner into one batch. The block closes it before the
            // next wait.
            const async::NotifyBatch batch(self->m_batch);
            self->setBusy(false);
            if (failure && *failure != AgentsFailure::offline) self->setBanner(AgentsCopy::failure(*failure));
        }
        // Picks up the new consent through the gate's refresh, so the screen can change before the
        // longer refresh below. The second recompute then takes in what that refresh brought. Both
        // also run after a failure.
        auto computing = self->recompute();
        co_await std::move(computing);
        auto refreshing = service->refresh(AgentsRefreshReason::manual);
        co_await std::move(refreshing);
        auto again = self->recompute();
        co_await std::move(again);
    });
}

void AgentsRuntime::rotateKey() {
    if (!m_services.service) {
        setBanner(AgentsCopy::deviceResetDone());
        return;
    }
    setBusy(true);
    command([](std::shared_ptr<AgentsRuntime> self) -> QCoro::Task<void> {
        auto service = self->m_services.service;
        auto rotating = service->rotateKey();
        const std::optional<AgentsFailure> failure = co_await std::move(rotating);
        {
            const async::NotifyBatch batch(self->m_batch);
            self->setBusy(false);
            // A reset reports either way, unlike the other actions, which show a banner only on
            // failure.
            self->setBanner(failure ? AgentsCopy::deviceResetFailed() : AgentsCopy::deviceResetDone());
        }
        // Read again after a failure too, so the list shows what the service now holds.
        auto loading = self->loadDevices();
        co_await std::move(loading);
    });
}

void AgentsRuntime::removeDevice(const QString &deviceId) {
    if (!m_services.service) {
        // An id that matches nothing leaves the size as it was, and no signal goes out.
        const auto before = m_devices.size();
        m_devices.removeIf([&](const AgentDeviceInfo &d) { return d.deviceId == deviceId; });
        if (m_devices.size() != before) m_batch.notify(kDevices, [this] { Q_EMIT devicesChanged(); });
        return;
    }
    command([deviceId](std::shared_ptr<AgentsRuntime> self) -> QCoro::Task<void> {
        auto service = self->m_services.service;
        auto removing = service->removeDevice(deviceId);
        const std::optional<AgentsFailure> failure = co_await std::move(removing);
        if (failure) self->setBanner(AgentsCopy::failure(*failure));
        // Nothing is taken out of m_devices here; the row goes once the service's list comes back
        // without it.
        auto loading = self->loadDevices();
        co_await std::move(loading);
    });
}

void AgentsRuntime::setEnabled(const QString &jobId, bool on) {
    if (!m_services.service) {
        // Changed in a copy, because setState() compares with m_state: a job switched in place
        // would look unchanged and raise no signal.
        AgentsState next = m_state;
        for (AgentJob &job : next.jobs) {
            if (job.id != jobId) continue;
            job.enabled = on;
            break;
        }
        setState(std::move(next));
        return;
    }
    // The id is copied into the closure, since the caller's string may be gone when the coroutine
    // runs.
    command([jobId, on](std::shared_ptr<AgentsRuntime> self) -> QCoro::Task<void> {
        auto service = self->m_services.service;
        auto switching = service->setJobEnabled(jobId, on);
        const std::optional<AgentsFailure> failure = co_await std::move(switching);
        if (failure) self->setBanner(AgentsCopy::jobChangeFailed());
        // Brings the inbox and availability up to date. The job's own switch is not set here but
        // comes with the state from the stream.
        auto computing = self->recompute();
        co_await std::move(computing);
    });
}

void AgentsRuntime::deleteJob(const QString &jobId) {
    if (!m_services.service) {
        AgentsState next = m_state;
        // An unknown id leaves the copy equal to m_state, so setState() stays silent.
        next.jobs.removeIf([&](const AgentJob &j) { return j.id == jobId; });
        setState(std::move(next));
        return;
    }
    command([jobId](std::shared_ptr<AgentsRuntime> self) -> QCoro::Task<void> {
        auto service = self->m_services.service;
        auto deleting = service->deleteJob(jobId);
        const std::optional<AgentsFailure> failure = co_await std::move(deleting);
        if (failure) self->setBanner(AgentsCopy::failure(*failure));
        auto computing = self->recompute();
        co_await std::move(computing);
    });
}

void AgentsRuntime::deleteLocalResult(const QString &runId) {
    // A fixture keeps its results; there is nothing to delete.
    if (!m_services.service) return;
    // The new revision reaches `state` through the stream.
    command([runId](std::shared_ptr<AgentsRuntime> self) -> QCoro::Task<void> {
        auto service = self->m_services.service;
        auto deleting = service->deleteLocalResult(runId);
        co_await std::move(deleting);
    });
}

QCoro::Task<AgentJobSave> AgentsRuntime::saveJob(std::optional<QString> existingId, AgentJobDraft draft) {
    if (!m_services.service) {
        // A fixture can prescribe the answer, for example a failed save. Otherwise a saved job is
        // made from the draft and returned without being added to the state.
        if (m_fixture->saveAnswer) co_return AgentJobSave(*m_fixture->saveAnswer);
        AgentJob job;
        job.id = existingId.value_or(QStringLiteral("fixture"));
        job.name = draft.name;
        job.prompt = draft.prompt;
        job.schedule = draft.schedule;
        job.allowedTools = draft.allowedTools;
        job.enabled = true;
        // A fixed time and not the current one, so the same draft gives the same job on each call.
        job.createdAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        job.updatedAt = job.createdAt;
        co_return AgentJobSave::saved(std::move(job));
    }
    auto self = shared_from_this();
    auto service = m_services.service;
    // Noted before existingId is moved into the call.
    const bool creating = !existingId;
    auto saving = service->saveJob(std::move(existingId), std::move(draft));
    AgentJobSave saved = co_await std::move(saving);
    // Asked only after a new job was really saved; an edit or a refused save does not bring up the
    // question.
    if (saved.kind == AgentJobSave::Kind::saved && creating) {
        // The permission is asked on its own turn; the save does not wait for it.
        async::spawnOnMain([notifier = m_services.notifier](std::stop_token) -> QCoro::Task<void> {
            (void)notifier->requestAuthorizationIfNeeded();
            co_return;
        });
    }
    // Runs whatever the outcome, as a refused save may mean that the availability has changed.
    auto computing = recompute();
    co_await std::move(computing);
    co_return saved;
}

QCoro::Task<QList<AgentRunRow>> AgentsRuntime::runRows(QString jobId) {
    // A job id the fixture does not know gives an empty list.
    if (!m_services.service) co_return m_fixture->runRows.value(jobId);
    // Keeps the runtime alive until the answer is back, even if the caller lets go of it
    // meanwhile.
    auto self = shared_from_this();
    auto service = m_services.service;
    auto listing = service->runRows(std::move(jobId));
    QList<AgentRunRow> rows = co_await std::move(listing);
    co_return rows;
}

QCoro::Task<AgentResultOpen> AgentsRuntime::openResult(QString runId) {
    if (!m_services.service) co_return m_fixture->results.value(runId, AgentResultOpen::of(AgentResultOpen::Kind::missing));
    auto self = shared_from_this();
    auto service = m_services.service;
    auto opening = service->openResult(std::move(runId));
    AgentResultOpen opened = co_await std::move(opening);
    co_return opened;
}

QCoro::Task<AgentProposalOpen> AgentsRuntime::openProposal(QString itemId) {
    if (!m_services.service) co_return m_fixture->proposals.value(itemId, AgentProposalOpen::of(AgentProposalOpen::Kind::missing));
    auto self = shared_from_this();
    auto service = m_services.service;
    auto opening = service->openProposal(std::move(itemId));
    AgentProposalOpen opened = co_await std::move(opening);
    co_return opened;
}

QCoro::Task<AgentDecision> AgentsRuntime::decide(QString itemId, bool approve) {
    if (!m_services.service) {
        // A copy again, so that setInbox() sees a difference. An unknown id changes no row, yet
        // the answer is still the one asked for.
        QList<AgentInboxRow> inbox = m_inbox;
        for (AgentInboxRow &row : inbox) {
            if (row.itemId != itemId) continue;
            row.tab = AgentInboxTab::decided;
            row.approved = approve;
            row.canDecide = false;
            break;
        }
        setInbox(std::move(inbox));
        // No draft comes with a fixture's approval, so nothing is handed to a chat.
        co_return approve ? AgentDecision::approved(std::nullopt) : AgentDecision::of(AgentDecision::Kind::denied);
    }
    auto self = shared_from_this();
    auto service = m_services.service;
    auto deciding = service->decide(std::move(itemId), approve);
    AgentDecision decision = co_await std::move(deciding);
    // Both tests count: an approval may come without a draft when another call won the hand-off.
    // The draft is handed over before the recompute, so the new chat does not wait for it.
    if (decision.kind == AgentDecision::Kind::approved && decision.draft && m_services.handDraft) m_services.handDraft(*decision.draft);
    // After any outcome, since an item that proved expired or already decided belongs under
    // another tab too.
    auto computing = recompute();
    co_await std::move(computing);
    co_return decision;
}

}  // namespace pellix::cloudagents
