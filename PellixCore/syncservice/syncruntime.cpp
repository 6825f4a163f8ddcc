/*
 * Holds what a sync screen shows (state, banner, lists and the open flow) and turns user actions
 * into coroutines that run jobs on the SyncService. New states arrive through the service's stream
 * and setState; jobs go out through onService, and their results are applied to the members with a
 * change signal. A runtime built from a fixture has no service, so its actions edit the members
 * directly or do nothing. An enable or rotation flow keeps its session and phrase from the start
 * call until verifyAndConfirm closes it. The coroutines hold the runtime by QPointer and test it
 * again after waiting, because it can be destroyed meanwhile.
 */
#include "syncservice/syncruntime.h"

#include "syncservice/synccopy.h"

namespace pellix::syncservice {

using Kind = SyncFlowState::Kind;
using Step = SyncFlowState::Step;

namespace {

// A job for onService: it is given the service and returns the task to await. The call sites spell
// out T, since it cannot be deduced from a lambda.
template <class T>
using Work = std::function<QCoro::Task<T>(SyncService &)>;

// The enum-to-name helpers here have no default label, so a compiler can warn when a new
// enumerator lacks a name. A value outside the enum falls through to an empty string.
QString kindName(Kind k) {
    switch (k) {
    case Kind::enable: return QStringLiteral("enable");
    case Kind::rotate: return QStringLiteral("rotate");
    case Kind::join: return QStringLiteral("join");
    case Kind::unlock: return QStringLiteral("unlock");
    }
    return {};
}

QString stepName(Step s) {
    switch (s) {
    case Step::choose: return QStringLiteral("choose");
    case Step::phrase: return QStringLiteral("phrase");
    case Step::verify: return QStringLiteral("verify");
    case Step::input: return QStringLiteral("input");
    case Step::working: return QStringLiteral("working");
    case Step::result: return QStringLiteral("result");
    }
    return {};
}

QString phaseName(SyncPhase p) {
    switch (p) {
    case SyncPhase::idle: return QStringLiteral("idle");
    case SyncPhase::syncing: return QStringLiteral("syncing");
    case SyncPhase::quotaFull: return QStringLiteral("quotaFull");
    case SyncPhase::keyChanged: return QStringLiteral("keyChanged");
    case SyncPhase::waitingRetry: return QStringLiteral("waitingRetry");
    case SyncPhase::signedOutError: return QStringLiteral("signedOutError");
    case SyncPhase::clockWrong: return QStringLiteral("clockWrong");
    }
    return {};
}

QString availabilityName(SyncAvailability a) {
    switch (a) {
    case SyncAvailability::signedOut: return QStringLiteral("signedOut");
    case SyncAvailability::serverOff: return QStringLiteral("serverOff");
    case SyncAvailability::available: return QStringLiteral("available");
    }
    return {};
}

QString noticeName(SyncNotice n) {
    switch (n) {
    case SyncNotice::wipedElsewhere: return QStringLiteral("wipedElsewhere");
    case SyncNotice::deletedMyData: return QStringLiteral("deletedMyData");
    case SyncNotice::turnedOff: return QStringLiteral("turnedOff");
    case SyncNotice::bundleRolledBack: return QStringLiteral("bundleRolledBack");
    }
    return {};
}

// Walks allCases rather than the set, because a QSet has no stable order. The names therefore come
// out in the same order each time for the same set.
QStringList categoryNames(const QSet<sync::SyncCategory> &set) {
    QStringList out;
    for (auto c : sync::SyncCategories::allCases)
        if (set.contains(c)) out << sync::SyncCategories::wire(c);
    return out;
}

// The choice used when nothing narrower is known: resuming with no stored categories, joining
// without an open flow, and the fixture.
const QSet<sync::SyncCategory> allCategories{sync::SyncCategories::allCases.begin(), sync::SyncCategories::allCases.end()};

}  // namespace

// The service must not be null here: current() is called in the initialiser list and stream()
// right after. The call goes through m_service because the parameter has been moved from by then.
// Members are initialised in declaration order, so m_service has to stay declared ahead of
// m_state.
SyncRuntime::SyncRuntime(std::shared_ptr<SyncService> service, QObject *context, RefreshFlags refreshFlags, QObject *parent)
    : QObject(parent), m_service(std::move(service)), m_context(context), m_refreshFlags(std::move(refreshFlags)),
      m_state(m_service->current()) {
    startListening();
}

// Leaves m_service empty, which is what the other methods test to recognise a fixture. No stream
// is listened to, so the state changes only through the actions themselves.
SyncRuntime::SyncRuntime(SyncUiState fixture, sync::SyncRecoveryPhrase phrase, QObject *parent)
    : QObject(parent), m_state(std::move(fixture)), m_fixturePhrase(std::move(phrase)) {}

// The listening task may be waiting for the next state, so it has to be told to stop. A fixture
// never started one, hence the test.
SyncRuntime::~SyncRuntime() {
    if (m_streamTask) m_streamTask->cancel();
}

// Builds a runtime with fixed sample data and no service. The counts in the state match the lists
// filled in below: conflicts = 2 goes with two entries, notSynced = 1 with one problem. Keep them
// in step when changing either.
std::unique_ptr<SyncRuntime> SyncRuntime::makeFixture(QObject *parent) {
    SyncUiState s;
    s.availability = SyncAvailability::available;
    s.enabled = true;
    s.categories = allCategories;
    s.lastSyncMs = 1'700'000'000'000;
    s.pending = 3;
    s.conflicts = 2;
    s.notSynced = 1;
    s.usage = SyncUsage{12'345'678, 104'857'600, 421};
    auto runtime = std::make_unique<SyncRuntime>(s, sync::SyncRecoveryPhrase::generate(QByteArray(32, '\x5a')), parent);
    syncstore::SyncConflict first;
    first.id = 1;
    first.kind = syncstore::SyncConflict::Kind::copy;
    first.label = QStringLiteral("Trip to Lisbon");
    syncstore::SyncConflict second;
    second.id = 2;
    second.kind = syncstore::SyncConflict::Kind::newer;
    second.label = QStringLiteral("Theme");
    // The lists are set without a signal, since the caller does not have the object yet and
    // nothing can be connected to it.
    runtime->m_conflicts = {first, second};
    syncstore::SyncRecordState problem;
    problem.recordId = QStringLiteral("fixture-message");
    problem.type = QStringLiteral("message");
    problem.status = syncstore::SyncRecordState::Status::tooLarge;
    runtime->m_problems = {problem};
    return runtime;
}

void SyncRuntime::startListening() {
    // The stream alone: it ends with the service, which this task must not keep alive.
    auto states = std::make_shared<async::AsyncStream<SyncUiState>>(m_service->stream());
    // Takes states one at a time and in order. An empty result means the stream has ended. The
    // stop token is tested again after the wait, because cancellation can come while next() is
    // pending and that state must no longer be delivered.
    m_streamTask = async::spawnOnMain([states, self = QPointer<SyncRuntime>(this)](std::stop_token stop) -> QCoro::Task<void> {
        while (!stop.stop_requested()) {
            auto next = co_await states->next();
            if (!next || stop.stop_requested()) break;
            if (!self) continue;
            self->setState(std::move(*next));
        }
    });
}

// Stores the state and announces it before touching the banner, so a handler of bannerChanged
// already reads the new state. The notice is applied last and wins over the clearing above it.
void SyncRuntime::setState(SyncUiState state) {
    m_state = std::move(state);
    Q_EMIT stateChanged();
    // "Sync is on…" no longer holds once the server switched it off; the status says why.
    if (serverSwitchedOff(m_state) && m_banner && (*m_banner == SyncCopy::enabledMsg || *m_banner == SyncCopy::joinedMsg))
        setBanner(std::nullopt);
    applyNotice();
}

// Without a notice the banner is left alone, so messages set by flows survive ordinary state
// updates. A notice that stays in the state sets its banner again with each new state, which is
// why dismissBanner also has to tell the service.
void SyncRuntime::applyNotice() {
    if (!m_state.notice) return;
    switch (*m_state.notice) {
    case SyncNotice::wipedElsewhere: setBanner(SyncCopy::wipedElsewhere); break;
    case SyncNotice::deletedMyData: setBanner(SyncCopy::deleted); break;
    case SyncNotice::turnedOff: setBanner(SyncCopy::turnedOff); break;
    case SyncNotice::bundleRolledBack: setBanner(SyncCopy::bundleRolledBack); break;
    }
}

// Replaces the whole flow and signals once. The step methods copy the current flow, edit the copy
// and pass it here, so a listener never sees a half-changed one.
void SyncRuntime::setFlow(std::optional<SyncFlowState> flow) {
    m_flow = std::move(flow);
    Q_EMIT flowChanged();
}

void SyncRuntime::setBanner(std::optional<QString> banner) {
    m_banner = std::move(banner);
    Q_EMIT bannerChanged();
}

// Signals only on a real change, unlike setFlow and setBanner, which signal on each call.
void SyncRuntime::setBusy(bool busy) {
    if (m_busy == busy) return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

// Gives words only while a phrase is held, that is from the start of an enable or rotation flow
// until clearFlow. Join and unlock flows do not set one.
QStringList SyncRuntime::phraseWords() const { return m_phraseHolder ? m_phraseHolder->wordsList() : QStringList{}; }

// Flattens the state for a reader that works with string keys. An unknown lastSyncMs or
// rotationRemaining is present as an invalid QVariant, so it can be told from zero, while a
// missing notice or lastError becomes an empty string.
QVariantMap SyncRuntime::stateMap() const {
    QVariantMap m;
    m[QStringLiteral("availability")] = availabilityName(m_state.availability);
    m[QStringLiteral("enabled")] = m_state.enabled;
    m[QStringLiteral("phase")] = phaseName(m_state.phase);
    m[QStringLiteral("categories")] = categoryNames(m_state.categories);
    m[QStringLiteral("wifiOnly")] = m_state.wifiOnly;
    m[QStringLiteral("lastSyncMs")] = m_state.lastSyncMs ? QVariant(*m_state.lastSyncMs) : QVariant();
    m[QStringLiteral("pending")] = m_state.pending;
    m[QStringLiteral("conflicts")] = m_state.conflicts;
    m[QStringLiteral("notSynced")] = m_state.notSynced;
    // Unlike the other optional values, the three usage keys are left out altogether while the
    // usage is unknown.
    if (m_state.usage) {
        m[QStringLiteral("usedBytes")] = m_state.usage->usedBytes;
        m[QStringLiteral("quotaBytes")] = m_state.usage->quotaBytes;
        m[QStringLiteral("recordCount")] = m_state.usage->recordCount;
    }
    m[QStringLiteral("clockWarning")] = m_state.clockWarning;
    m[QStringLiteral("aheadWarning")] = m_state.aheadWarning;
    m[QStringLiteral("replaysIgnored")] = m_state.replaysIgnored;
    m[QStringLiteral("notice")] = m_state.notice ? noticeName(*m_state.notice) : QString();
    m[QStringLiteral("rotationRemaining")] = m_state.rotation ? QVariant(m_state.rotation->remaining) : QVariant();
    m[QStringLiteral("lastError")] = m_state.lastError.value_or(QString());
    return m;
}

// An empty map means that no flow is open. Inside an open flow an empty error or result string
// means there is none.
QVariantMap SyncRuntime::flowMap() const {
    if (!m_flow) return {};
    QVariantMap m;
    m[QStringLiteral("kind")] = kindName(m_flow->kind);
    m[QStringLiteral("step")] = stepName(m_flow->step);
    m[QStringLiteral("categories")] = categoryNames(m_flow->categories);
    QVariantList positions;
    for (int p : m_flow->checkPositions) positions << p;
    m[QStringLiteral("checkPositions")] = positions;
    m[QStringLiteral("verifyFailed")] = m_flow->verifyFailed;
    m[QStringLiteral("error")] = m_flow->error.value_or(QString());
    m[QStringLiteral("result")] = m_flow->result.value_or(QString());
    return m;
}

QVariantList SyncRuntime::conflictsList() const {
    QVariantList out;
    for (const auto &c : m_conflicts) {
        QVariantMap m;
        m[QStringLiteral("id")] = c.id;
        m[QStringLiteral("text")] = SyncCopy::conflict(c.kind, c.label);
        m[QStringLiteral("from")] = SyncCopy::conflictFrom(c.loserPlatform);
        out << m;
    }
    return out;
}

QVariantList SyncRuntime::problemsList() const {
    QVariantList out;
    for (const auto &p : m_problems) {
        QVariantMap m;
        m[QStringLiteral("recordId")] = p.recordId;
        m[QStringLiteral("text")] = SyncCopy::problem(p.status, p.type);
        out << m;
    }
    return out;
}

QString SyncRuntime::errorText(const SyncError &error) const {
    // A rotation from a ring that has not met the account's newest key: the screen offers the
    // new phrase, and says why.
    if (error.kind == SyncError::Kind::server && error.code == QStringLiteral("key_changed")) return SyncCopy::statusKeyChanged;
    return SyncCopy::message(error);
}

// --- lists, banner, settings -------------------------------------------------------------

void SyncRuntime::reloadLists() {
    if (!m_service) return;
    // The ticket is taken when the reload is asked for, not when the coroutine runs or the answer
    // arrives. Later requests therefore always carry higher numbers, and showConflicts can drop
    // answers that have been overtaken.
    async::spawnOnMain([self = QPointer<SyncRuntime>(this), ticket = ++m_conflictsAsked](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<std::vector<syncstore::SyncConflict>> listConflicts = [](SyncService &s) { return s.conflicts(); };
        auto loading = self->onService<std::vector<syncstore::SyncConflict>>(std::move(listConflicts));
        auto conflicts = co_await std::move(loading);
        // The runtime can be destroyed during any wait, so the pointer is tested after each one
        // before a member is touched.
        if (!self) co_return;
        self->showConflicts(ticket, std::move(conflicts));
        Work<std::vector<syncstore::SyncRecordState>> listProblems = [](SyncService &s) { return s.problems(problemLimit); };
        auto loadingProblems = self->onService<std::vector<syncstore::SyncRecordState>>(std::move(listProblems));
        auto problems = co_await std::move(loadingProblems);
        if (!self) co_return;
        // Holds the list to problemLimit even if the service hands back more entries than were
        // asked for.
        if (problems.size() > std::size_t(problemLimit)) problems.resize(problemLimit);
        self->m_problems = std::move(problems);
        Q_EMIT self->problemsChanged();
    });
    // Started beside the coroutine above rather than after it, so held deletions do not wait for
    // the conflicts and problems to be read. They have their own ticket counter for the same
    // reason.
    reloadDeleted();
}

// Has no fixture check of its own: reloadLists and restoreDeleted test m_service before they call
// it, and a new caller must do so too.
void SyncRuntime::reloadDeleted() {
    async::spawnOnMain([self = QPointer<SyncRuntime>(this), ticket = ++m_deletedAsked](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<std::vector<syncstore::SyncHeldDeletion>> listing = [](SyncService &s) { return s.deletedElsewhere(); };
        auto loading = self->onService<std::vector<syncstore::SyncHeldDeletion>>(std::move(listing));
        auto deleted = co_await std::move(loading);
        if (self) self->showDeleted(ticket, std::move(deleted));
    });
}

// Drops an answer older than the one on show: if ticket 7 was shown first, a late ticket 6 is
// ignored. The ticket is recorded even when the list is unchanged, so an older answer still cannot
// come in afterwards; only the signal is spared.
void SyncRuntime::showDeleted(quint64 ticket, std::vector<syncstore::SyncHeldDeletion> deleted) {
    if (ticket < m_deletedShown) return;
    m_deletedShown = ticket;
    if (deleted == m_deleted) return;
    m_deleted = std::move(deleted);
    Q_EMIT deletedChanged();
}

void SyncRuntime::restoreDeleted(const QString &recordId) {
    if (!m_service) return;
    async::spawnOnMain([self = QPointer<SyncRuntime>(this), recordId](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<bool> restoring = [recordId](SyncService &s) { return s.restoreDeleted(recordId); };
        auto task = self->onService<bool>(std::move(restoring));
        const bool restored = co_await std::move(task);
        if (!self) co_return;
        if (!restored) self->setBanner(SyncCopy::restoreFailed);
        // Reads the list again whether or not the restore worked, so the screen shows what the
        // service holds now instead of a guess based on the result.
        self->reloadDeleted();
    });
}

// The refresh is awaited before the lists are asked for, so they are read from the service after
// it has finished.
void SyncRuntime::screenAppeared() {
    if (!m_service) return;
    async::spawnOnMain([self = QPointer<SyncRuntime>(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<void> refreshing = [](SyncService &s) { return s.refresh(); };
        auto task = self->onService<void>(std::move(refreshing));
        co_await std::move(task);
        if (self) self->reloadLists();
    });
}

void SyncRuntime::syncNow() {
    if (!m_service) return;
    // The refresh function is copied into the coroutine, so it can run without reaching through
    // the runtime, which is tested only afterwards. It may be empty, and then the sync starts
    // straight away.
    async::spawnOnMain([self = QPointer<SyncRuntime>(this), refresh = m_refreshFlags](std::stop_token) -> QCoro::Task<void> {
        if (refresh) {
            auto refreshing = refresh();
            co_await std::move(refreshing);
        }
        if (!self) co_return;
        Work<std::optional<syncengine::SyncCycleResult>> cycling = [](SyncService &s) { return s.syncNowAndRetry(); };
        auto task = self->onService<std::optional<syncengine::SyncCycleResult>>(std::move(cycling));
        const auto result = co_await std::move(task);
        (void)result;
        if (self) self->reloadLists();
    });
}

// Clears the banner at once, then has the service dismiss its notice. Clearing alone would not
// last, because applyNotice would set the text again from the next state that still carries the
// notice.
void SyncRuntime::dismissBanner() {
    setBanner(std::nullopt);
    if (!m_service) return;
    async::spawnOnMain([self = QPointer<SyncRuntime>(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<void> dismissing = [](SyncService &s) { return s.dismissNotice(); };
        auto task = self->onService<void>(std::move(dismissing));
        co_await std::move(task);
    });
}

void SyncRuntime::setCategory(sync::SyncCategory category, bool on) {
    if (!m_service) {
        if (on)
            m_state.categories.insert(category);
        else
            m_state.categories.remove(category);
        Q_EMIT stateChanged();
        return;
    }
    // With a service, m_state is not edited here: the setting goes to the service, and the screen
    // changes when a state comes back through the stream. The fixture branch above makes the same
    // change by hand.
    async::spawnOnMain([self = QPointer<SyncRuntime>(this), category, on](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<void> setting = [category, on](SyncService &s) { return s.setCategory(category, on); };
        auto task = self->onService<void>(std::move(setting));
        co_await std::move(task);
    });
}

// A name that is not a known category is ignored without a message.
void SyncRuntime::setCategory(const QString &category, bool on) {
    if (auto c = sync::SyncCategories::fromRawValue(category)) setCategory(*c, on);
}

void SyncRuntime::setWifiOnly(bool on) {
    if (!m_service) {
        m_state.wifiOnly = on;
        Q_EMIT stateChanged();
        return;
    }
    async::spawnOnMain([self = QPointer<SyncRuntime>(this), on](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<void> setting = [on](SyncService &s) { return s.setWifiOnly(on); };
        auto task = self->onService<void>(std::move(setting));
        co_await std::move(task);
    });
}

// The fixture branch does by hand what a live state would cause: it sets the notice and the banner
// applyNotice would choose for it. With a service the banner is left to that path, so nothing is
// shown until such a state arrives.
void SyncRuntime::turnOff() {
    if (!m_service) {
        m_state.enabled = false;
        m_state.notice = SyncNotice::turnedOff;
        Q_EMIT stateChanged();
        setBanner(SyncCopy::turnedOff);
        return;
    }
    async::spawnOnMain([self = QPointer<SyncRuntime>(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<void> turning = [](SyncService &s) { return s.turnOff(); };
        auto task = self->onService<void>(std::move(turning));
        co_await std::move(task);
    });
}

void SyncRuntime::deleteMyData() {
    if (!m_service) {
        m_state.enabled = false;
        m_state.notice = SyncNotice::deletedMyData;
        Q_EMIT stateChanged();
        setBanner(SyncCopy::deleted);
        return;
    }
    // Busy is raised before the coroutine is spawned, so the screen can show it at once, and
    // lowered as soon as the service answers, whether or not it failed. Only an error sets a
    // banner here.
    setBusy(true);
    async::spawnOnMain([self = QPointer<SyncRuntime>(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<std::optional<SyncError>> deleting = [](SyncService &s) { return s.deleteMyData(); };
        auto task = self->onService<std::optional<SyncError>>(std::move(deleting));
        const auto error = co_await std::move(task);
        if (!self) co_return;
        self->setBusy(false);
        if (error) self->setBanner(self->errorText(*error));
    });
}

// Takes the list only if its ticket is at least as high as the last one shown. Say a reload draws
// ticket 4 and a dismissal ticket 5: if 5 arrives first, m_conflictsShown becomes 5 and the late
// answer for 4 is dropped.
void SyncRuntime::showConflicts(quint64 ticket, std::vector<syncstore::SyncConflict> conflicts) {
    // Lists read on the service come back in any order: one read before a dismissal must not
    // bring the dismissed entry back over the list read after it.
    if (ticket < m_conflictsShown) return;
    m_conflictsShown = ticket;
    m_conflicts = std::move(conflicts);
    Q_EMIT conflictsChanged();
}

void SyncRuntime::dismissConflict(qint64 id) {
    if (!m_service) {
        std::erase_if(m_conflicts, [id](const syncstore::SyncConflict &c) { return c.id == id; });
        Q_EMIT conflictsChanged();
        return;
    }
    // A dismissal draws from the same counter as reloadLists because its answer is a full list
    // too. That puts it in order with any reload asked for before or after it.
    async::spawnOnMain([self = QPointer<SyncRuntime>(this), id, ticket = ++m_conflictsAsked](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<std::vector<syncstore::SyncConflict>> dismissing = [id](SyncService &s) -> QCoro::Task<std::vector<syncstore::SyncConflict>> {
            // The coroutine lambda captures nothing and gets the service and the id as parameters,
            // which live in the coroutine's own frame. Captures would live in the lambda object,
            // which can be gone by the time the coroutine resumes after its first wait.
            return [](SyncService &svc, qint64 which) -> QCoro::Task<std::vector<syncstore::SyncConflict>> {
                auto d = svc.dismissConflict(which);
                co_await std::move(d);
                // Read in the same job, after the dismissal has completed, so the list handed back
                // already reflects it and no second round trip is needed.
                auto listing = svc.conflicts();
                co_return co_await std::move(listing);
            }(s, id);
        };
        auto task = self->onService<std::vector<syncstore::SyncConflict>>(std::move(dismissing));
        auto conflicts = co_await std::move(task);
        if (!self) co_return;
        self->showConflicts(ticket, std::move(conflicts));
    });
}

void SyncRuntime::dismissAllConflicts() {
    if (!m_service) {
        m_conflicts.clear();
        Q_EMIT conflictsChanged();
        return;
    }
    async::spawnOnMain([self = QPointer<SyncRuntime>(this), ticket = ++m_conflictsAsked](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        // Built like the job in dismissConflict: dismiss, wait, then list, with the service passed
        // as a parameter to a lambda without captures.
        Work<std::vector<syncstore::SyncConflict>> dismissing = [](SyncService &s) -> QCoro::Task<std::vector<syncstore::SyncConflict>> {
            return [](SyncService &svc) -> QCoro::Task<std::vector<syncstore::SyncConflict>> {
                auto d = svc.dismissAllConflicts();
                co_await std::move(d);
                auto listing = svc.conflicts();
                co_return co_await std::move(listing);
            }(s);
        };
        auto task = self->onService<std::vector<syncstore::SyncConflict>>(std::move(dismissing));
        auto conflicts = co_await std::move(task);
        if (!self) co_return;
        self->showConflicts(ticket, std::move(conflicts));
    });
}

// --- flows -------------------------------------------------------------------------------

void SyncRuntime::clearFlow() {
    // The sessions and the phrase go before the flow, because setFlow signals: a handler that asks
    // for phraseWords at that point must already get an empty list.
    m_enableSession.reset();
    m_rotationSession.reset();
    m_phraseHolder.reset();
    setFlow(std::nullopt);
}

// Ends a flow with a message. The banner is set after the flow has gone, and the lists are read
// again because the flow may have changed what the service holds. For a fixture the reload does
// nothing.
void SyncRuntime::finish(const QString &message) {
    clearFlow();
    setBanner(message);
    reloadLists();
}

// Starts a fresh flow in place of any open one, without earlier errors or check positions. It
// signals, so callers set the session and phrase holder first, letting the screen read the words
// as soon as it hears of the flow.
void SyncRuntime::openFlow(Kind kind, Step step) { setFlow(SyncFlowState(kind, step)); }

// A bundle fetched by an earlier attempt could be stale by now: each join starts afresh.
void SyncRuntime::forgetJoinCache() {
    if (!m_service) return;
    async::spawnOnMain([self = QPointer<SyncRuntime>(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<void> forgetting = [](SyncService &s) -> QCoro::Task<void> {
            s.forgetJoinCache();
            // forgetJoinCache on the service is a plain call with nothing to await. The empty
            // coroutine is there only to give the job the task that Work<void> has to return.
            return []() -> QCoro::Task<void> { co_return; }();
        };
        auto task = self->onService<void>(std::move(forgetting));
        co_await std::move(task);
    });
}

// Asks the service how sync can be turned on and branches on the answer: a new key opens the
// enable flow, an existing bundle leads to the join flow, and a resumable set-up is resumed
// without a flow. A failure only sets the banner.
void SyncRuntime::startEnable() {
    if (!m_service) {
        m_phraseHolder = m_fixturePhrase;
        openFlow(Kind::enable, Step::choose);
        return;
    }
    setBusy(true);
    async::spawnOnMain([self = QPointer<SyncRuntime>(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<SyncEnableStart> preparing = [](SyncService &s) { return s.prepareEnable(); };
        auto task = self->onService<SyncEnableStart>(std::move(preparing));
        const auto start = co_await std::move(task);
        if (!self) co_return;
        self->setBusy(false);
        switch (start.kind) {
        case SyncEnableStart::Kind::newKey:
            // Kept for verifyAndConfirm, which hands this same session back to the service once
            // the words have been checked. The phrase to show comes from it as well.
            self->m_enableSession = start.session;
            self->m_phraseHolder = start.session->phrase;
            self->openFlow(Kind::enable, Step::choose);
            break;
        case SyncEnableStart::Kind::failed: self->setBanner(self->errorText(start.error)); break;
        case SyncEnableStart::Kind::bundleExists:
            self->forgetJoinCache();
            self->openFlow(Kind::join, Step::input);
            break;
        case SyncEnableStart::Kind::canResume: {
            // Busy was lowered after the first answer and is raised again for this second call to
            // the service.
            self->setBusy(true);
            // Copied before the wait, so a state that arrives meanwhile does not alter the
            // request. An empty set would resume with nothing to sync, so it is replaced by all
            // categories.
            const auto categories = self->m_state.categories.isEmpty() ? allCategories : self->m_state.categories;
            Work<bool> resuming = [categories](SyncService &s) { return s.resume(categories); };
            auto resumingTask = self->onService<bool>(std::move(resuming));
            const bool on = co_await std::move(resumingTask);
            if (!self) co_return;
            self->setBusy(false);
            self->setBanner(on ? SyncCopy::enabledMsg : SyncCopy::errSignedOut);
            break;
        }
        }
    });
}

// The cache is cleared by a spawned job that is not awaited; the input step opens at once. For a
// fixture only the flow opens.
void SyncRuntime::startJoin() {
    forgetJoinCache();
    openFlow(Kind::join, Step::input);
}

void SyncRuntime::startUnlock() {
    forgetJoinCache();
    openFlow(Kind::unlock, Step::input);
}

// Like startEnable, but a rotation has no categories to choose, so the flow opens directly at the
// phrase step. Session and phrase are stored before openFlow signals.
void SyncRuntime::startRotation() {
    if (!m_service) {
        m_phraseHolder = m_fixturePhrase;
        openFlow(Kind::rotate, Step::phrase);
        return;
    }
    setBusy(true);
    async::spawnOnMain([self = QPointer<SyncRuntime>(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<SyncRotationStart> starting = [](SyncService &s) { return s.startRotation(); };
        auto task = self->onService<SyncRotationStart>(std::move(starting));
        const auto start = co_await std::move(task);
        if (!self) co_return;
        self->setBusy(false);
        if (start.kind == SyncRotationStart::Kind::ready) {
            self->m_rotationSession = start.session;
            self->m_phraseHolder = start.session->phrase;
            self->openFlow(Kind::rotate, Step::phrase);
        } else {
            self->setBanner(self->errorText(start.error));
        }
    });
}

// An empty choice is refused and the flow stays where it is, so it cannot move on to the phrase
// with nothing selected.
void SyncRuntime::chooseCategories(const QSet<sync::SyncCategory> &categories) {
    if (!m_flow || categories.isEmpty()) return;
    auto f = *m_flow;
    f.categories = categories;
    f.step = Step::phrase;
    setFlow(f);
}

// Unknown names are skipped. If none is known, the set stays empty and the overload above leaves
// the flow unchanged.
void SyncRuntime::chooseCategories(const QStringList &categories) {
    QSet<sync::SyncCategory> set;
    for (const auto &name : categories)
        if (auto c = sync::SyncCategories::fromRawValue(name)) set.insert(*c);
    chooseCategories(set);
}

// Draws new check positions each time, so going back to the phrase and forward again does not
// simply repeat the earlier question. An old verifyFailed is cleared, since it belonged to the
// previous positions.
void SyncRuntime::phraseWritten() {
    if (!m_flow) return;
    auto f = *m_flow;
    f.checkPositions = sync::SyncRecoveryPhrase::randomCheckPositions();
    f.verifyFailed = false;
    f.step = Step::verify;
    setFlow(f);
}

void SyncRuntime::backToPhrase() {
    if (!m_flow) return;
    auto f = *m_flow;
    f.step = Step::phrase;
    f.verifyFailed = false;
    setFlow(f);
}

// Returns the flow from working to verify with the error. The session and phrase are kept, so
// typing the words again retries with the same session. If the flow was closed during the wait,
// the text goes to the banner instead.
void SyncRuntime::failConfirm(const QString &text) {
    if (m_flow) {
        auto f = *m_flow;
        f.step = Step::verify;
        f.error = text;
        setFlow(f);
    } else {
        setBanner(text);
    }
}

// Checks the typed words against the held phrase first. A mismatch only marks the flow and never
// reaches the service; a match moves it to working and confirms the session that belongs to its
// kind.
void SyncRuntime::verifyAndConfirm(const QStringList &typed) {
    if (!m_flow || !m_phraseHolder) return;
    auto f = *m_flow;
    if (!m_phraseHolder->verify(f.checkPositions, typed)) {
        f.verifyFailed = true;
        setFlow(f);
        return;
    }
    f.verifyFailed = false;
    f.step = Step::working;
    setFlow(f);
    if (f.kind == Kind::enable) {
        // Without a service there is nothing to confirm, so a fixture closes the flow as if it had
        // worked.
        if (!m_service || !m_enableSession) return finish(SyncCopy::enabledMsg);
        // Session and categories are copied into the coroutine, because cancelFlow can reset
        // m_enableSession and the flow while the service is still working.
        async::spawnOnMain([self = QPointer<SyncRuntime>(this), session = m_enableSession,
                            categories = f.categories](std::stop_token) -> QCoro::Task<void> {
            if (!self) co_return;
            Work<SyncConfirmResult> confirming = [session, categories](SyncService &s) { return s.confirmEnable(session, categories); };
            auto task = self->onService<SyncConfirmResult>(std::move(confirming));
            const auto result = co_await std::move(task);
            if (!self) co_return;
            switch (result.kind) {
            case SyncConfirmResult::Kind::done: self->finish(SyncCopy::enabledMsg); break;
            case SyncConfirmResult::Kind::bundleAppeared:
                // The new phrase is of no use once the account has a bundle, so it is dropped with
                // its session before the join flow opens. The banner stays to explain the change
                // of flow, as openFlow does not touch it.
                self->clearFlow();
                self->setBanner(SyncCopy::errBundleAppeared);
                self->forgetJoinCache();
                self->openFlow(Kind::join, Step::input);
                break;
            case SyncConfirmResult::Kind::failed: self->failConfirm(self->errorText(result.error)); break;
            // Here the flow stays open for another try, unlike the rotation case of the same name
            // below, which closes it.
            case SyncConfirmResult::Kind::keyNotKept: self->failConfirm(SyncCopy::errKeyringWrite); break;
            }
        });
    } else if (f.kind == Kind::rotate) {
        if (!m_service || !m_rotationSession) return finish(SyncCopy::rotateDone);
        async::spawnOnMain([self = QPointer<SyncRuntime>(this), session = m_rotationSession](std::stop_token) -> QCoro::Task<void> {
            if (!self) co_return;
            Work<SyncRotationResult> confirming = [session](SyncService &s) { return s.confirmRotation(session); };
            auto task = self->onService<SyncRotationResult>(std::move(confirming));
            const auto result = co_await std::move(task);
            if (!self) co_return;
            switch (result.kind) {
            case SyncRotationResult::Kind::done: self->finish(SyncCopy::rotateDone); break;
            // Closes the flow like a success, but the message tells how many are still remaining.
            case SyncRotationResult::Kind::incomplete: self->finish(SyncCopy::rotateIncomplete(result.remaining)); break;
            case SyncRotationResult::Kind::bundleChanged:
                // The session is dropped here, so the user has to start a new rotation; a plain
                // failure keeps it and goes back to verify.
                self->clearFlow();
                self->setBanner(SyncCopy::rotateChanged);
                break;
            case SyncRotationResult::Kind::failed: self->failConfirm(self->errorText(result.error)); break;
            // The server holds the new key already: the new phrase is what the other devices
            // need, so the flow closes with the keyring's trouble in the banner.
            case SyncRotationResult::Kind::keyNotKept: self->finish(SyncCopy::errKeyringWrite); break;
            }
        });
    }
}

void SyncRuntime::join(const QString &typed) {
    if (!m_service) return finish(SyncCopy::joinedMsg);
    // Kind and categories are read before the wait, because the flow may be gone when the answer
    // comes. Without a flow this counts as a join with all categories.
    const Kind kind = m_flow ? m_flow->kind : Kind::join;
    const auto categories = m_flow ? m_flow->categories : allCategories;
    // Clears the previous attempt's error, so an old message does not stand beside the new attempt
    // while it runs.
    if (m_flow) {
        auto f = *m_flow;
        f.error.reset();
        setFlow(f);
    }
    setBusy(true);
    async::spawnOnMain([self = QPointer<SyncRuntime>(this), typed, kind, categories](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        Work<SyncJoinResult> joining = [typed, categories](SyncService &s) { return s.join(typed, categories); };
        auto task = self->onService<SyncJoinResult>(std::move(joining));
        const auto result = co_await std::move(task);
        if (!self) co_return;
        self->setBusy(false);
        QString error;
        switch (result.kind) {
        case SyncJoinResult::Kind::done: {
            self->finish(SyncCopy::joinedMsg);
            // The flow is already closed when the first sync starts, so the user does not have to
            // wait for it with the phrase input open.
            Work<std::optional<syncengine::SyncCycleResult>> cycling = [](SyncService &s) { return s.syncNowAndRetry(); };
            auto syncing = self->onService<std::optional<syncengine::SyncCycleResult>>(std::move(cycling));
            const auto cycled = co_await std::move(syncing);
            (void)cycled;
            // finish has read the lists before this sync ran, so they are read once more to
            // include what it changed.
            if (self) self->reloadLists();
            co_return;
        }
        case SyncJoinResult::Kind::wrongWordCount: error = SyncCopy::errWordCount(result.count); break;
        // In this case count is a position starting at 0, not a total: 4 is reported as word 5.
        case SyncJoinResult::Kind::unknownWord: error = SyncCopy::errWordUnknown(result.count + 1); break;
        case SyncJoinResult::Kind::badChecksum: error = SyncCopy::errChecksum; break;
        case SyncJoinResult::Kind::wrongPhrase: error = SyncCopy::errWrongPhrase; break;
        case SyncJoinResult::Kind::noBundle: error = SyncCopy::errNoBundle; break;
        case SyncJoinResult::Kind::unsupported: error = SyncCopy::errUnsupported; break;
        case SyncJoinResult::Kind::failed: error = self->errorText(result.error); break;
        case SyncJoinResult::Kind::keyNotKept: error = SyncCopy::errKeyringWrite; break;
        }
        // The cases that break out of the switch end here with their text. An open flow keeps its
        // step and gets the error; if it was closed during the wait, a new one of the same kind
        // opens at input to carry it.
        auto f = self->m_flow ? *self->m_flow : SyncFlowState(kind, Step::input);
        f.error = error;
        self->setFlow(f);
    });
}

void SyncRuntime::cancelFlow() {
    // Has to be worked out before clearFlow, which empties m_flow. Only join and unlock flows use
    // the join cache, so cancelling an enable or rotation flow leaves it alone.
    const bool joining = m_flow && (m_flow->kind == Kind::join || m_flow->kind == Kind::unlock);
    clearFlow();
    if (joining) forgetJoinCache();
}

}  // namespace pellix::syncservice
