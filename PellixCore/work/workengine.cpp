/*
 * Runs one job at a time: it opens a project's folders, asks a model for a plan, then keeps asking
 * for an action and carrying it out until the model finishes or a limit, failure or stop ends the
 * run. Records are in m_runs, live state in m_active, and stopped runs whose tool call is still
 * out in m_draining. The coroutines hold the engine weakly and look it up again after a wait.
 * Callers go from startRun to beginExecution once the plan is ready; recoverAfterLaunch settles
 * records left unfinished by an earlier session.
 */
#include "work/workengine.h"

#include "async/asyncevent.h"
#include "async/exceptions.h"
#include "async/executor.h"
#include "async/poolwork.h"
#include "text/textutil.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "work/worklimits.h"
#include "work/worktext.h"
#include "work/worktoolarguments.h"

#include <QDateTime>

#include <algorithm>
#include <climits>
#include <cmath>

namespace pellix::work {

using toolapproval::ToolApprovalPolicy;
using toolapproval::ToolVerdict;

namespace {

constexpr std::int64_t kGoalChars = 2000;
// Bounds the copy kept in the step record; execute is given the uncut argsJSON.
constexpr std::int64_t kStepArgsChars = 4000;
constexpr std::int64_t kRefusedArgsChars = 2000;
constexpr std::int64_t kToolNameChars = 64;
constexpr std::int64_t kRefusedTitleChars = 80;
constexpr std::int64_t kNoteChars = 500;
// Counted per folder, so a project with 3 folders can list up to 150 entries.
constexpr std::int64_t kListingEntries = 50;
// One timer runs at most this long (QTimer takes int milliseconds); longer waits are chained.
constexpr std::int64_t kLongestSleepMs = INT_MAX;

// Names runs and approvals. These ids are later compared exactly, so they are kept in one letter
// case.
QString newId() { return text::makeUUIDString().toLower(); }

// Prefers the model's own message, then the text of another exception, then a fixed sentence, and
// limits the result to what a run record holds.
QString failureText(const std::exception_ptr &error) {
    QString text;
    if (const auto failure = async::exceptionAs<WorkModelFailure>(error)) text = failure->message();
    else if (const auto what = async::exceptionMessage(error)) text = QString::fromStdString(*what);
    else text = QStringLiteral("The assistant could not be reached.");
    return WorkText::line(text, WorkLimits::errorChars);
}

// Builds the folder overview that plan gives the model, one level deep.
QString rootListing(const WorkSandbox &sandbox) {
    QString out;
    for (const auto &root : sandbox.roots()) {
        out += root.name + QStringLiteral("/\n");
        // The limit applies before protected names are dropped, so 50 returned entries with 2
        // protected ones show 48 lines. A folder that cannot be listed still shows its name.
        const auto listing = sandbox.list(WorkLocation{root, {}}, kListingEntries);
        if (!listing) continue;
        for (const auto &entry : listing->entries) {
            if (WorkProtectedPaths::isProtected(QStringList{entry.name})) continue;
            out += QStringLiteral("  ") + entry.name +
                   (entry.kind == WorkSandbox::Entry::Kind::directory ? QStringLiteral("/") : QString()) + u'\n';
        }
        if (listing->truncated) out += QStringLiteral("  ...\n");
    }
    return out;
}

// The pointer goes stale once run.steps grows or the run is removed, so use it at once and not
// across a wait or a persist.
WorkStep *stepNumbered(WorkRun &run, std::int64_t n) {
    for (auto &s : run.steps)
        if (s.n == n) return &s;
    return nullptr;
}

}  // namespace

QString WorkStartError::message() const {
    switch (kind) {
    case Kind::folder: return text;
    case Kind::busy: return QStringLiteral("Another Work run is still going. Wait for it to finish or stop it first.");
    case Kind::noFolders: return QStringLiteral("Add a folder to this project first.");
    case Kind::emptyGoal: return QStringLiteral("Write what you want done first.");
    }
    return {};
}

// State of a live run, shared between the engine's maps and the run's coroutines, which keep it
// alive after teardown has taken it out of m_active. The coroutines compare their pointer with the
// one in m_active to learn whether the run is still live.
struct WorkEngine::Active {
    struct ApprovalWait {
        async::AsyncEvent event;
        // Starts as stopped, so a wait that ended without an answer would not be read as consent.
        WorkApprovalResolution value = WorkApprovalResolution::stopped;
    };
    std::shared_ptr<WorkModel> model;
    std::shared_ptr<const WorkFileService> service;
    std::shared_ptr<toolapproval::ToolApprovalSession> session;
    // One callable per opened folder, with a no-op where the folder brought none. They are run
    // once, guarded by released.
    std::vector<std::function<void()>> stops;
    std::optional<async::TaskHandle> task;
    // A request, not a state: loop acts on it before its next question to the model.
    bool pauseRequested = false;
    bool stopRequested = false;
    // Set while loop is parked in a pause; setting the event wakes it.
    std::shared_ptr<async::AsyncEvent> resumeCont;
    // Set from the start of a wait until its answer. Null means nobody is waiting, and
    // resolveApproval then returns false.
    std::shared_ptr<ApprovalWait> approvalCont;
    std::optional<async::TaskHandle> timeoutTask;
    // A tool call on the pool: the folders stay open, and a deletion is repeated, until it returns.
    bool executing = false;
    // True once the folders have been closed. execute reads it to keep an approved call from
    // starting after a stop.
    bool released = false;
    bool deleteWhenIdle = false;
};

std::shared_ptr<WorkEngine> WorkEngine::make(std::shared_ptr<WorkStore> store, std::shared_ptr<WorkFolderAccessing> access,
                                             std::shared_ptr<ToolApprovalPolicy> policy, Config config, Clock now,
                                             async::SleepFunction sleep) {
    // The coroutines get the engine through weak_from_this, which works only on an object owned by
    // a shared_ptr. For a plain instance the pointer would be empty and the coroutines would find
    // no engine.
    return std::shared_ptr<WorkEngine>(
        new WorkEngine(std::move(store), std::move(access), std::move(policy), config, std::move(now), std::move(sleep)));
}

WorkEngine::WorkEngine(std::shared_ptr<WorkStore> store, std::shared_ptr<WorkFolderAccessing> access,
                       std::shared_ptr<ToolApprovalPolicy> policy, Config config, Clock now, async::SleepFunction sleep)
    : m_store(std::move(store)),
      m_access(std::move(access)),
      m_policy(std::move(policy)),
      m_config(config),
      m_now(std::move(now)),
      m_sleep(std::move(sleep)) {
    // Loaded as stored: unfinished runs keep their old state until recoverAfterLaunch settles
    // them.
    for (auto &run : m_store->loadRuns()) m_runs.insert(run.id, std::move(run));
}

WorkEngine::~WorkEngine() = default;

WorkEngine::Clock WorkEngine::standardClock() {
    return [] { return std::int64_t(QDateTime::currentMSecsSinceEpoch()); };
}

// Turns the approval timeout into whole milliseconds: 1.5 gives 1500 and 0.0004 gives 0. Zero,
// negative, NaN and infinite values give 0 too, and with 0 expire skips its sleep and goes
// straight to the expiry.
std::int64_t WorkEngine::expiryMilliseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    const double ms = seconds * 1000.0;
    // The largest int64 is about 9.22e18 and converting a larger double is undefined, so the cut
    // comes just below it.
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(ms);
}

std::optional<WorkRun> WorkEngine::run(const QString &runId) const {
    const auto it = m_runs.constFind(runId);
    if (it == m_runs.constEnd()) return std::nullopt;
    return *it;
}

// Newest first; the id breaks ties so that runs created in the same millisecond keep a fixed
// order.
std::vector<WorkRun> WorkEngine::allRuns() const {
    std::vector<WorkRun> out(m_runs.begin(), m_runs.end());
    std::sort(out.begin(), out.end(), [](const WorkRun &a, const WorkRun &b) {
        return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id < b.id;
    });
    return out;
}

// startRun lets one run be active at a time, so the first key is the one. A draining run is not
// reported here, although startRun still answers busy because of it.
std::optional<QString> WorkEngine::activeRunId() const {
    if (m_active.isEmpty()) return std::nullopt;
    return m_active.begin().key();
}

// --- records ---

void WorkEngine::persist(const QString &runId) {
    // Iterators into m_runs may be invalid after this call, since the callback can add or remove
    // runs. Look the run up again before touching it.
    const auto it = m_runs.constFind(runId);
    if (it == m_runs.constEnd()) return;
    const WorkRun copy = *it;  // the callback may change the engine
    m_store->saveRun(copy);
    if (m_onRunChanged) m_onRunChanged(copy);
}

// A move that canMove refuses is dropped silently, so a caller that depends on the new state must
// read it back. Moving to the current state is allowed and refreshes updatedAt.
void WorkEngine::move(const QString &runId, WorkRunState to) {
    auto it = m_runs.find(runId);
    if (it == m_runs.end()) return;
    if (it->state != to && !WorkRunStates::canMove(it->state, to)) return;
    it->state = to;
    it->updatedAt = m_now();
    persist(runId);
}

// Changes the record only; end adds updatedAt, saves and tears down. A pending approval is dropped
// here without an entry in the history, so stop resolves it first.
void WorkEngine::close(WorkRun &run, WorkRunState state, const std::optional<QString> &error) {
    run.state = state;
    run.finishedAt = m_now();
    run.approval.reset();
    if (error) run.error = WorkText::line(*error, WorkLimits::errorChars);
    for (auto &s : run.steps)
        if (s.status == WorkStepStatus::pending || s.status == WorkStepStatus::running) s.status = WorkStepStatus::skipped;
}

// The first ending wins, because a terminal run is left alone. The state is already terminal when
// persist runs, so a callback that calls stop finds nothing to do.
void WorkEngine::end(const QString &runId, WorkRunState state, const std::optional<QString> &error) {
    auto it = m_runs.find(runId);
    if (it == m_runs.end() || WorkRunStates::isTerminal(it->state)) return;
    close(*it, state, error);
    it->updatedAt = m_now();
    persist(runId);
    teardown(runId);
}

// Taking the entry out of m_active is what tells the coroutines that the run is over. A second
// call finds no entry and returns.
void WorkEngine::teardown(const QString &runId) {
    const auto a = m_active.take(runId);
    if (!a) return;
    if (a->timeoutTask) a->timeoutTask->cancel();
    // A call still executing keeps its folders until it returns, and the run counts as live.
    if (a->executing) m_draining.insert(runId, a);
    else release(a);
    // Messages and results serve the model's next question, so they go with the live run; the step
    // records keep their excerpts.
    m_traceMessages.remove(runId);
    m_results.remove(runId);
}

// Several paths lead here, and the flag keeps the folders from being closed twice.
void WorkEngine::release(const std::shared_ptr<Active> &a) {
    if (a->released) return;
    a->released = true;
    for (const auto &stopAccess : a->stops) stopAccess();
}

// The message is kept only while the run is live, so a late call leaves no entry behind after
// teardown. The save happens either way.
void WorkEngine::setAppMessage(const QString &runId, std::int64_t stepN, const QString &text) {
    if (m_active.contains(runId)) m_traceMessages[runId][stepN] = text;
    persist(runId);
}

// Joins the saved steps with the live results and messages by step number. An executed step brings
// a result, a refused or declined one an app message; what is absent stays nullopt.
std::vector<WorkTraceItem> WorkEngine::traceItems(const WorkRun &run) const {
    std::vector<WorkStep> steps = run.steps;
    std::stable_sort(steps.begin(), steps.end(), [](const auto &a, const auto &b) { return a.n < b.n; });
    const auto results = m_results.value(run.id);
    const auto messages = m_traceMessages.value(run.id);
    std::vector<WorkTraceItem> items;
    for (const auto &s : steps) {
        WorkTraceItem item{s.n, s.tool, s.argsJSON, s.note, std::nullopt, std::nullopt};
        if (results.contains(s.n)) item.resultJSON = results.value(s.n);
        if (messages.contains(s.n)) item.appMessage = messages.value(s.n);
        items.push_back(std::move(item));
    }
    return items;
}

// --- runs ---

std::expected<QString, WorkStartError> WorkEngine::startRun(const WorkProject &project, const QString &goal,
                                                            const QString &providerId, const QString &model,
                                                            std::shared_ptr<WorkModel> workModel) {
    Q_ASSERT(async::isMainThread());
    const QString trimmedGoal = WorkText::cut(goal.trimmed(), kGoalChars);
    if (trimmedGoal.isEmpty()) return std::unexpected(WorkStartError::of(WorkStartError::Kind::emptyGoal));
    // A stopped run whose tool call has not returned also counts as busy, since its folders are
    // still open.
    if (!m_active.isEmpty() || !m_draining.isEmpty()) return std::unexpected(WorkStartError::of(WorkStartError::Kind::busy));
    if (project.folders.empty()) return std::unexpected(WorkStartError::of(WorkStartError::Kind::noFolders));

    std::vector<WorkRoot> roots;
    std::vector<std::function<void()>> stops;
    // Either each folder opens or the run is not created: at the first failure the ones already
    // open are closed. With three folders and the second failing, one stop is called.
    for (const auto &folder : project.folders) {
        std::optional<QString> failure;
        try {
            auto opened = m_access->open(folder);
            if (opened) {
                roots.push_back(WorkRoot{folder.id, folder.name, opened->url, opened->handle});
                // A missing stop becomes a no-op, so later code can invoke each entry without
                // testing it.
                stops.push_back(opened->stop ? opened->stop : [] {});
            } else {
                failure = opened.error().message();
            }
        } catch (...) {
            failure = QStringLiteral("A folder could not be opened.");
        }
        if (failure) {
            for (const auto &s : stops) s();
            return std::unexpected(WorkStartError::folder(*failure));
        }
    }

    const QString runId = newId();
    WorkRun run;
    run.id = runId;
    run.projectId = project.id;
    run.projectName = WorkText::line(project.name, WorkLimits::projectChars);
    run.goal = trimmedGoal;
    run.state = WorkRunState::planning;
    run.createdAt = m_now();
    run.updatedAt = m_now();
    run.providerId = providerId;
    run.model = model;
    run.stepLimit = m_config.stepLimit;
    // Has to happen before roots is moved into the sandbox below, which leaves nothing to read the
    // names from.
    for (const auto &r : roots) run.folderNames << r.name;

    auto a = std::make_shared<Active>();
    a->model = std::move(workModel);
    a->service = std::make_shared<const WorkFileService>(WorkSandbox(std::move(roots)), m_store, runId, m_now);
    a->session = std::make_shared<toolapproval::ToolApprovalSession>();
    a->stops = std::move(stops);
    // Both maps are filled before persist, so a callback already finds the run live. If it stops
    // the run, plan sees that the entry is missing and returns.
    m_runs.insert(runId, run);
    m_active.insert(runId, a);
    persist(runId);

    std::weak_ptr<WorkEngine> weak = weak_from_this();
    // The task holds the engine weakly, so a run in progress does not keep it alive, while a is
    // held strongly.
    a->task = async::spawnOnMain([weak, runId, a](std::stop_token stop) { return plan(weak, runId, a, stop); });
    return runId;
}

// Takes a run from planning to planReady or failed. The goal and names are copied out in a short
// scope, so no strong engine pointer is held during the listing or the model call.
QCoro::Task<void> WorkEngine::plan(std::weak_ptr<WorkEngine> weak, QString runId, std::shared_ptr<Active> a,
                                   std::stop_token stop) {
    QString goal;
    QStringList folderNames;
    {
        auto self = weak.lock();
        if (!self || !self->m_active.contains(runId) || !self->m_runs.contains(runId)) co_return;
        goal = self->m_runs.value(runId).goal;
        folderNames = self->m_runs.value(runId).folderNames;
    }
    const WorkSandbox sandbox = a->service->sandbox();
    // Listing reads the disk, so it works on a copy of the sandbox away from the main thread.
    auto listing = async::onPool<QString>([sandbox] { return rootListing(sandbox); });
    const QString rootText = co_await std::move(listing);

    QStringList steps;
    std::exception_ptr error;
    try {
        auto planning = a->model->makePlan(goal, folderNames, rootText, stop);
        steps = co_await std::move(planning);
    } catch (...) {
        // The exception is carried out of the block so that modelCallEnded can judge it together
        // with the stop state.
        error = std::current_exception();
    }
    auto self = weak.lock();
    if (!self || self->modelCallEnded(runId, *a, stop, error)) co_return;
    if (steps.isEmpty()) {
        self->end(runId, WorkRunState::failed,
                  QStringLiteral("The assistant did not write a plan. Try again with a clearer goal."));
        co_return;
    }
    QStringList kept;
    // The limit counts lines before blanks are dropped: with a limit of 3, the lines a, blank, b,
    // c keep a and b.
    for (qsizetype i = 0; i < steps.size() && i < WorkLimits::planLines; ++i) {
        const QString line = WorkText::line(steps[i], WorkLimits::planLineChars);
        if (!line.isEmpty()) kept << line;
    }
    auto it = self->m_runs.find(runId);
    if (it != self->m_runs.end()) {
        it->plan = kept;
        it->updatedAt = self->m_now();
        self->persist(runId);
    }
    // The run now waits for beginExecution; nothing here starts the loop.
    self->move(runId, WorkRunState::planReady);
}

// True tells the caller to return at once. A reply that arrives after a stop is dropped even if it
// succeeded, since stop has already ended the run.
bool WorkEngine::modelCallEnded(const QString &runId, const Active &a, const std::stop_token &stop,
                                const std::exception_ptr &error) {
    if (a.stopRequested) return true;
    if (!error) return false;
    // A failure while the run is being stopped is the stop's own doing.
    if (!stop.stop_requested()) end(runId, WorkRunState::failed, failureText(error));
    return true;
}

void WorkEngine::beginExecution(const QString &runId) {
    Q_ASSERT(async::isMainThread());
    const auto a = m_active.value(runId);
    const auto it = m_runs.constFind(runId);
    // Once the run has moved on to running, a second call returns here and does not start a second
    // loop.
    if (!a || it == m_runs.constEnd() || it->state != WorkRunState::planReady) return;
    move(runId, WorkRunState::running);
    std::weak_ptr<WorkEngine> weak = weak_from_this();
    a->task = async::spawnOnMain([weak, runId, a](std::stop_token stop) { return loop(weak, runId, a, stop); });
}

// Each pass checks for a stop, a pause and the step limit, copies the run and its trace, asks the
// model and carries out one action. The copies are taken afresh each time, so the model sees the
// outcome of the step before.
QCoro::Task<void> WorkEngine::loop(std::weak_ptr<WorkEngine> weak, QString runId, std::shared_ptr<Active> a,
                                   std::stop_token stop) {
    std::int64_t refusals = 0;
    while (true) {
        WorkRun run;
        std::vector<WorkTraceItem> trace;
        {
            auto self = weak.lock();
            if (!self || self->m_active.value(runId) != a || a->stopRequested) co_return;
            // A pause takes hold between steps: a call that is running or waiting for approval is
            // finished first.
            if (a->pauseRequested) {
                self->move(runId, WorkRunState::paused);
                auto resumed = std::make_shared<async::AsyncEvent>();
                a->resumeCont = resumed;
                // Held across the wait, this pointer would keep the engine alive for as long as
                // the pause lasts.
                self.reset();
                co_await resumed->wait();
                self = weak.lock();
                // stop wakes the same event as resume, so the flag tells the two apart.
                if (!self || a->stopRequested) co_return;
                self->move(runId, WorkRunState::running);
            }
            // move runs the change callback, which may have ended or removed the run, so the
            // record is read afresh.
            const auto it = self->m_runs.constFind(runId);
            if (it == self->m_runs.constEnd() || it->state != WorkRunState::running) co_return;
            // Refused and declined steps are in steps too and count. With a limit of 30 the run
            // fails once 30 steps are recorded, even if the model would have finished next.
            if (std::int64_t(it->steps.size()) >= it->stepLimit) {
                self->end(runId, WorkRunState::failed,
                          QStringLiteral("The run stopped after ") + QString::number(it->stepLimit) +
                              QStringLiteral(" steps, the limit for one run. Nothing else was changed."));
                co_return;
            }
            run = *it;
            trace = self->traceItems(run);
        }

        WorkAction action;
        std::exception_ptr error;
        try {
            auto asking = a->model->nextAction(run.goal, run.plan, run.folderNames, trace, stop);
            action = co_await std::move(asking);
        } catch (...) {
            error = std::current_exception();
        }
        auto self = weak.lock();
        if (!self || self->modelCallEnded(runId, *a, stop, error)) co_return;
        if (action.kind == WorkAction::Kind::finish) {
            auto it = self->m_runs.find(runId);
            if (it != self->m_runs.end()) {
                // The summary is saved while the run is still open, because end leaves a terminal
                // run alone and does not take a summary itself.
                it->summary = WorkText::clean(action.summary, WorkLimits::summaryChars);
                it->updatedAt = self->m_now();
                self->persist(runId);
            }
            self->end(runId, WorkRunState::completed, std::nullopt);
            co_return;
        }
        self.reset();
        auto turn = runStep(weak, runId, a, action.name, action.argsJSON, action.note);
        const bool ran = co_await std::move(turn);
        self = weak.lock();
        if (!self) co_return;
        // Counts refusals in a row: refused, refused, ran, refused gives 1, 2, 0, 1. A call the
        // user declined returns true from runStep, so it resets the count as well.
        refusals = ran ? 0 : refusals + 1;
        // The first test keeps a limit of 0 from ending a run after a step that was not refused.
        if (refusals > 0 && refusals >= self->m_config.maxConsecutiveRefusals) {
            self->end(runId, WorkRunState::failed,
                      QStringLiteral("The assistant kept asking for something that is not allowed, so the run was stopped."));
            co_return;
        }
    }
}

// Leaves the state as it is; loop sets paused when it gets there. A run that is still planning
// cannot be paused.
void WorkEngine::pause(const QString &runId) {
    Q_ASSERT(async::isMainThread());
    const auto a = m_active.value(runId);
    const auto it = m_runs.constFind(runId);
    if (!a || it == m_runs.constEnd()) return;
    if (it->state == WorkRunState::running || it->state == WorkRunState::waitingApproval) a->pauseRequested = true;
}

// A resume that comes before loop has noticed the pause just clears the flag, and the run goes on
// without a break. The event is taken out before it is set, so a second resume has nothing to
// wake.
void WorkEngine::resume(const QString &runId) {
    Q_ASSERT(async::isMainThread());
    const auto a = m_active.value(runId);
    if (!a) return;
    a->pauseRequested = false;
    if (auto resumed = std::exchange(a->resumeCont, nullptr)) resumed->set();
}

// A tool call already on the pool is not waited for: teardown parks the run in m_draining, and
// execute records the outcome when the call returns.
void WorkEngine::stop(const QString &runId) {
    Q_ASSERT(async::isMainThread());
    const auto a = m_active.value(runId);
    const auto it = m_runs.constFind(runId);
    if (!a || it == m_runs.constEnd() || WorkRunStates::isTerminal(it->state)) return;
    // Set before a wait is woken, because the woken loop reads it to know that it must return.
    a->stopRequested = true;
    if (a->task) a->task->cancel();
    if (auto resumed = std::exchange(a->resumeCont, nullptr)) resumed->set();
    // Has to come before end, which clears the approval and takes the run out of m_active;
    // resolveApproval needs both.
    if (a->approvalCont) resolveApproval(runId, WorkApprovalResolution::stopped, WorkDecisionSource::mac);
    end(runId, WorkRunState::stopped, std::nullopt);
}

// --- tool turns ---

QCoro::Task<bool> WorkEngine::runStep(std::weak_ptr<WorkEngine> weak, QString runId, std::shared_ptr<Active> a,
                                      QString name, QString argsJSON, std::optional<QString> note) {
    // Carries out one action. The result is false only when the policy rejects the call, which
    // loop counts as a refusal; bad arguments, a denial and an expiry return true.
    std::int64_t n = 1;
    ToolVerdict verdict;
    QString title;
    {
        auto self = weak.lock();
        if (!self) co_return true;
        // Steps are appended and not removed, so the count plus one is a fresh number: after 4
        // steps the next is 5. The step is found again by this number later, since pointers into
        // the record do not last across the waits.
        if (const auto it = self->m_runs.constFind(runId); it != self->m_runs.constEnd())
            n = std::int64_t(it->steps.size()) + 1;
        if (note) note = WorkText::clean(*note, kNoteChars);
        verdict = self->m_policy->evaluate(name, argsJSON, WorkTools::allSet(), *a->session);
        // The service is asked for a title only when the name is a known tool.
        title = WorkTools::allSet().contains(name) ? a->service->title(name, argsJSON)
                                                   : WorkText::line(QStringLiteral("Refused: ") + name, kRefusedTitleChars);
        const auto now = self->m_now();

        // A rejected call still gets a step, so the model finds it in its next trace with the
        // reason as an app message.
        if (verdict.kind == ToolVerdict::Kind::reject) {
            if (auto it = self->m_runs.find(runId); it != self->m_runs.end()) {
                it->steps.push_back(WorkStep{n, WorkText::line(name, kToolNameChars), title, WorkStepStatus::skipped, now,
                                             WorkText::cut(argsJSON, kRefusedArgsChars),
                                             WorkText::clean(verdict.message, WorkLimits::resultExcerpt), note,
                                             std::nullopt});
                it->updatedAt = self->m_now();
                self->persist(runId);
                self->setAppMessage(runId, n, ToolApprovalPolicy::errorText(verdict.message));
            }
            co_return false;
        }

        if (verdict.kind == ToolVerdict::Kind::allow) {
            if (auto it = self->m_runs.find(runId); it != self->m_runs.end()) {
                // Saved as running before the call starts, so if the app closes midway the record
                // shows it and recoverAfterLaunch can close it.
                it->steps.push_back(WorkStep{n, name, title, WorkStepStatus::running, now,
                                             WorkText::cut(argsJSON, kStepArgsChars), std::nullopt, note, std::nullopt});
                it->updatedAt = self->m_now();
                self->persist(runId);
            }
        }
    }
    if (verdict.kind == ToolVerdict::Kind::allow) {
        auto running = execute(weak, runId, a, name, argsJSON, n);
        co_await std::move(running);
        co_return true;
    }

    // Held for approval, unless the tool would refuse its arguments (a key twice, a wrong type):
    // the person is never asked about a call the card and the tool would read differently.
    if (const auto args = WorkToolArguments::read(name, argsJSON); !args) {
        auto self = weak.lock();
        if (!self) co_return true;
        const QString message = args.error().message();
        // Goes back to the model like a tool result, so its next action can take the error into
        // account.
        if (self->m_active.value(runId) == a) self->m_results[runId][n] = ToolApprovalPolicy::errorText(message);
        if (auto it = self->m_runs.find(runId); it != self->m_runs.end()) {
            it->steps.push_back(WorkStep{n, name, title, WorkStepStatus::failed, self->m_now(),
                                         WorkText::cut(argsJSON, kStepArgsChars),
                                         WorkText::clean(message, WorkLimits::resultExcerpt), note, std::nullopt});
            it->updatedAt = self->m_now();
            self->persist(runId);
        }
        co_return true;
    }
    {
        auto self = weak.lock();
        if (!self) co_return true;
        // The preview is made from the same uncut arguments that execute receives after an
        // approval.
        const WorkPreview preview = a->service->preview(name, argsJSON);
        WorkApproval approval;
        approval.id = newId();
        approval.stepN = n;
        approval.tool = name;
        approval.title = preview.title;
        approval.detail = preview.detail;
        // Ties the answer to this run, approval, step, tool and arguments. applyRemoteDecision
        // compares the digest it is given with this one.
        approval.digest = WorkApprovalDigest::compute(runId, approval.id, n, name, argsJSON);
        approval.argsJSON = WorkApprovalDigest::canonicalArgs(argsJSON);
        approval.requestedAt = self->m_now();
        approval.reason = toolapproval::rawValue(verdict.reason);
        if (auto it = self->m_runs.find(runId); it != self->m_runs.end()) {
            it->steps.push_back(WorkStep{n, name, title, WorkStepStatus::pending, self->m_now(),
                                         WorkText::cut(argsJSON, kStepArgsChars), std::nullopt, note, std::nullopt});
            // The step and its approval are saved before the state changes, because decide expects
            // an approval to be present in waitingApproval.
            it->approval = approval;
            it->updatedAt = self->m_now();
            self->persist(runId);
        }
        self->move(runId, WorkRunState::waitingApproval);
    }
    auto waiting = waitForApproval(weak, runId, a);
    const WorkApprovalResolution resolution = co_await std::move(waiting);

    auto self = weak.lock();
    if (!self) co_return true;
    // After an answer or an expiry the run goes on, so the state returns to running. A stopped run
    // is left for end to close.
    if (resolution != WorkApprovalResolution::stopped) {
        const auto it = self->m_runs.constFind(runId);
        if (it != self->m_runs.constEnd() && it->state == WorkRunState::waitingApproval)
            self->move(runId, WorkRunState::running);
    }
    if (resolution == WorkApprovalResolution::approved) {
        if (auto it = self->m_runs.find(runId); it != self->m_runs.end()) {
            if (auto *step = stepNumbered(*it, n)) step->status = WorkStepStatus::running;
            it->updatedAt = self->m_now();
            self->persist(runId);
        }
        // Dropped so that the engine is not kept alive by this frame while the tool runs.
        self.reset();
        auto running = execute(weak, runId, a, name, argsJSON, n);
        co_await std::move(running);
        co_return true;
    }
    const QString message = resolution == WorkApprovalResolution::denied
                                ? QStringLiteral("The user declined to run '") + name + QStringLiteral("'.")
                            : resolution == WorkApprovalResolution::expired
                                ? QStringLiteral("The approval request expired because the user did not answer.")
                                : QStringLiteral("The run was stopped.");
    if (auto it = self->m_runs.find(runId); it != self->m_runs.end()) {
        if (auto *step = stepNumbered(*it, n)) {
            // An expiry is recorded as denied; skipped is kept for a stopped run, which matches
            // what close does with open steps.
            step->status = resolution == WorkApprovalResolution::stopped ? WorkStepStatus::skipped : WorkStepStatus::denied;
            step->resultExcerpt = message;
        }
        it->updatedAt = self->m_now();
        self->persist(runId);
    }
    self->setAppMessage(runId, n, ToolApprovalPolicy::errorText(message));
    co_return true;
}

QCoro::Task<void> WorkEngine::execute(std::weak_ptr<WorkEngine> weak, QString runId, std::shared_ptr<Active> a,
                                      QString name, QString argsJSON, std::int64_t n) {
    WorkToolOutcome outcome;
    if (a->released) {
        // Approved, then stopped before it started: the folders are closed, nothing runs.
        outcome.json = ToolApprovalPolicy::errorText(QStringLiteral("The run was stopped."));
        outcome.summary = QStringLiteral("The run was stopped.");
    } else {
        // Set before the wait, because teardown reads it to decide whether the folders can be
        // closed at once or must stay open for the call.
        a->executing = true;
        auto service = a->service;
        // The lambda holds the service and not the engine, so the call can finish even if the
        // engine goes away.
        auto work = async::onPool<WorkToolOutcome>([service, name, argsJSON, n] { return service->execute(name, argsJSON, n); });
        outcome = co_await std::move(work);
        a->executing = false;
    }
    auto self = weak.lock();
    if (!self) {
        // The engine is gone: nothing records the outcome, but the folders are still released.
        if (!a->released) {
            a->released = true;
            for (const auto &stopAccess : a->stops) stopAccess();
        }
        co_return;
    }
    // For a run stopped meanwhile the live results are already gone, so none are added. The step
    // and its change are still recorded below.
    if (self->m_active.value(runId) == a) self->m_results[runId][n] = outcome.json;
    if (auto it = self->m_runs.find(runId); it != self->m_runs.end()) {
        if (auto *step = stepNumbered(*it, n)) {
            // If the run was stopped during the call, close has marked this step skipped; this
            // replaces that with what really happened.
            step->status = outcome.ok ? WorkStepStatus::done : WorkStepStatus::failed;
            step->resultExcerpt = WorkText::clean(outcome.ok ? outcome.summary + u'\n' + outcome.json : outcome.summary,
                                                  WorkLimits::resultExcerpt);
            step->changeId = outcome.change ? std::optional<QString>(outcome.change->id) : std::nullopt;
        }
        // undo finds a change through this list, also for a run that was stopped while the call
        // was out.
        if (outcome.change) it->changes.push_back(*outcome.change);
        it->updatedAt = self->m_now();
        self->persist(runId);
    }
    // True when teardown parked the run during the call, which makes this the place where the
    // folders are closed.
    if (self->m_draining.value(runId) == a) {
        self->m_draining.remove(runId);
        self->release(a);
        // Its undo copy or diff may have recreated the folder of a run deleted meanwhile.
        if (a->deleteWhenIdle) self->m_store->deleteRun(runId);
    }
}

namespace {

// Sleeps in chunks and then calls onExpiry: 3000000000 ms becomes a sleep of 2147483647 and one of
// 852516353.
QCoro::Task<void> expire(std::weak_ptr<WorkEngine> weak, std::function<void(WorkEngine &)> onExpiry, std::int64_t ms,
                         async::SleepFunction sleep, std::stop_token stop) {
    for (std::int64_t remaining = ms; remaining > 0;) {
        // The expiry starts on a later turn: an engine gone by then has nothing to expire, and
        // its sleep may belong to an owner that went with it.
        if (weak.expired()) co_return;
        const std::int64_t chunk = std::min(remaining, kLongestSleepMs);
        auto sleeping = sleep(std::chrono::milliseconds(chunk), stop);
        const bool slept = co_await std::move(sleeping);  // not in the `if`: g++ 12
        // When sleep returns false the timer ends without expiring the approval.
        if (!slept) co_return;
        remaining -= chunk;
    }
    // Covers a cancel that arrives as the last chunk runs out, and one that comes when ms is 0 and
    // the loop is skipped.
    if (stop.stop_requested()) co_return;
    if (auto self = weak.lock()) onExpiry(*self);
}

}  // namespace

QCoro::Task<WorkApprovalResolution> WorkEngine::waitForApproval(std::weak_ptr<WorkEngine> weak, QString runId,
                                                                std::shared_ptr<Active> a) {
    // The callback run by move may have stopped the run before this wait exists. That stop found
    // no approvalCont to resolve, so waiting now would never end.
    if (a->stopRequested) co_return WorkApprovalResolution::stopped;
    auto wait = std::make_shared<Active::ApprovalWait>();
    {
        auto self = weak.lock();
        if (!self) co_return WorkApprovalResolution::stopped;
        // In place before the timer starts, since resolveApproval ignores an expiry that finds no
        // wait.
        a->approvalCont = wait;
        const std::int64_t ms = expiryMilliseconds(self->m_config.approvalTimeout);
        auto sleep = self->m_sleep;
        std::function<void(WorkEngine &)> onExpiry = [runId](WorkEngine &e) {
            e.resolveApproval(runId, WorkApprovalResolution::expired, WorkDecisionSource::mac);
        };
        a->timeoutTask = async::spawnOnMain(
            [weak, onExpiry, ms, sleep](std::stop_token stop) { return expire(weak, onExpiry, ms, sleep, stop); });
    }
    co_await wait->event.wait();
    // The answer may have come before the expiry, so the timer can still be sleeping.
    if (a->timeoutTask) a->timeoutTask->cancel();
    a->timeoutTask.reset();
    co_return WorkApprovalResolution(wait->value);
}

// A user's answer, an expiry and a stop come through here, and the first one wins: it clears the
// approval and the wait, so later ones get false.
bool WorkEngine::resolveApproval(const QString &runId, WorkApprovalResolution resolution, WorkDecisionSource source) {
    const auto a = m_active.value(runId);
    if (!a || !a->approvalCont) return false;
    auto it = m_runs.find(runId);
    if (it == m_runs.end() || !it->approval) return false;
    WorkApproval answered = *it->approval;
    answered.resolution = resolution;
    answered.resolvedBy = source;
    answered.resolvedAt = m_now();
    it->approvalHistory.push_back(answered);
    // Cleared before persist, so a callback that tries to answer again is turned away.
    it->approval.reset();
    it->updatedAt = m_now();
    persist(runId);
    // The waiter is woken last, when the answer is already in the saved record.
    const auto wait = std::exchange(a->approvalCont, nullptr);
    wait->value = resolution;
    wait->event.set();
    return true;
}

// --- decisions, recovery, undo, deletion ---

WorkDecisionResult WorkEngine::decide(const QString &runId, const QString &approvalId, bool approve,
                                      WorkDecisionSource source) {
    Q_ASSERT(async::isMainThread());
    // Matching the approval id keeps an answer to an earlier card from deciding a newer one in the
    // same run.
    const auto it = m_runs.constFind(runId);
    if (it == m_runs.constEnd() || it->state != WorkRunState::waitingApproval || !it->approval ||
        it->approval->id != approvalId || !it->approval->isPending())
        return WorkDecisionResult::ignored(WorkEngineCopy::notWaiting);
    const auto resolution = approve ? WorkApprovalResolution::approved : WorkApprovalResolution::denied;
    if (!resolveApproval(runId, resolution, source)) return WorkDecisionResult::ignored(WorkEngineCopy::notWaiting);
    return WorkDecisionResult::applied(resolution);
}

WorkDecisionResult WorkEngine::applyRemoteDecision(const QString &runId, const QString &approvalId, std::int64_t stepN,
                                                   const QString &decision, const QString &digest) {
    Q_ASSERT(async::isMainThread());
    // Only the two exact words count; "Approve" or "" is ignored and not read as a denial, so the
    // approval stays open.
    if (decision != QStringLiteral("approve") && decision != QStringLiteral("deny"))
        return WorkDecisionResult::ignored(WorkEngineCopy::notValid);
    const auto it = m_runs.constFind(runId);
    if (it == m_runs.constEnd() || it->state != WorkRunState::waitingApproval || !it->approval || !it->approval->isPending())
        return WorkDecisionResult::ignored(WorkEngineCopy::notWaiting);
    if (it->approval->id != approvalId || it->approval->stepN != stepN) return WorkDecisionResult::ignored(WorkEngineCopy::noMatch);
    // A different digest means the decision was made about other content, so it gets the same
    // answer as a wrong id.
    if (!constantTimeEqual(digest, it->approval->digest)) return WorkDecisionResult::ignored(WorkEngineCopy::noMatch);
    return decide(runId, approvalId, decision == QStringLiteral("approve"), WorkDecisionSource::phone);
}

// Walks the full longer length wherever the first difference is, so the number of rounds does not
// tell how much matched.
bool WorkEngine::constantTimeEqual(const QString &a, const QString &b) {
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    const qsizetype n = std::max(x.size(), y.size());
    // The lengths are folded in because the shorter side is padded with zero bytes. "ab" against
    // "ab" plus a zero byte has no differing byte, but 2 ^ 3 = 1 keeps acc from being 0.
    unsigned acc = unsigned(x.size() ^ y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char p = i < x.size() ? uchar(x[i]) : 0, q = i < y.size() ? uchar(y[i]) : 0;
        acc |= unsigned(p ^ q);
    }
    return acc == 0;
}

// Settles runs that were unfinished when the app last closed and restarts nothing. Settled runs
// end in a closed state, and runs live in this session are skipped.
void WorkEngine::recoverAfterLaunch() {
    Q_ASSERT(async::isMainThread());
    const QStringList ids = m_runs.keys();
    // The ids are a copy and each run is looked up again, because the callback in persist may have
    // removed it.
    for (const auto &id : ids) {
        auto it = m_runs.find(id);
        if (it == m_runs.end() || WorkRunStates::isTerminal(it->state) || m_active.contains(id) || m_draining.contains(id))
            continue;
        switch (it->state) {
        case WorkRunState::planning:
            it->state = WorkRunState::failed;
            it->error = QStringLiteral("The app was closed before the plan was ready.");
            break;
        case WorkRunState::planReady:
            it->state = WorkRunState::stopped;
            it->error = QStringLiteral("The app was closed before the run started.");
            break;
        // Takes the states reached after execution began, such as running, paused and
        // waitingApproval.
        default:
            it->state = WorkRunState::interrupted;
            it->error = QStringLiteral("The app was closed while this run was active. Nothing was resumed.");
            break;
        }
        if (it->approval && it->approval->isPending()) {
            // Goes into the history as stopped, with resolvedBy left as it was, since nobody
            // answered.
            WorkApproval stopped = *it->approval;
            stopped.resolution = WorkApprovalResolution::stopped;
            stopped.resolvedAt = m_now();
            it->approvalHistory.push_back(stopped);
        }
        it->approval.reset();
        for (auto &s : it->steps)
            if (s.status == WorkStepStatus::pending || s.status == WorkStepStatus::running) s.status = WorkStepStatus::skipped;
        it->finishedAt = m_now();
        it->updatedAt = m_now();
        persist(id);
    }
}

// A plain function, so the thread check runs at the call itself. The arguments are copied into the
// coroutine, because references could be gone when it resumes.
QCoro::Task<WorkFileService::UndoResult> WorkEngine::undo(const QString &runId, const QString &changeId, bool force) {
    Q_ASSERT(async::isMainThread());
    return undoing(weak_from_this(), runId, changeId, force);
}

QCoro::Task<WorkFileService::UndoResult> WorkEngine::undoing(std::weak_ptr<WorkEngine> weak, QString runId, QString changeId,
                                                             bool force) {
    using UndoResult = WorkFileService::UndoResult;
    std::shared_ptr<const WorkFileService> service;
    WorkChange target;
    std::vector<std::function<void()>> stops;
    {
        auto self = weak.lock();
        if (!self) co_return UndoResult::failed(WorkFileError::io(QStringLiteral("undo")));
        const auto it = self->m_runs.constFind(runId);
        if (it == self->m_runs.constEnd()) co_return UndoResult::failed(WorkFileError::of(WorkFileError::Kind::notFound));
        const auto change = std::find_if(it->changes.begin(), it->changes.end(), [&](const auto &c) { return c.id == changeId; });
        if (change == it->changes.end()) co_return UndoResult::failed(WorkFileError::of(WorkFileError::Kind::notFound));
        // A copy, because the iterator into the run does not last across the pool call.
        target = *change;
        // One undo of a change at a time: a second press must not restore it twice.
        if (self->m_undoing.contains(changeId))
            co_return UndoResult::failed(WorkFileError::io(QStringLiteral("this change is being undone already")));
        // The folders come from the project as it is stored now, because opening needs the full
        // folder entries and the run was given just their names.
        const auto projects = self->m_store->loadProjects();
        const auto project =
            std::find_if(projects.begin(), projects.end(), [&](const WorkProject &p) { return p.id == it->projectId; });
        if (project == projects.end()) co_return UndoResult::failed(WorkFileError::unknownFolder(QStringLiteral("project")));

        std::vector<WorkRoot> roots;
        for (const auto &folder : project->folders) {
            // Opens the folder the change belongs to and, if it has one, the folder it went to;
            // the project's others stay closed.
            if (folder.id != target.folderId && !(target.toFolderId && folder.id == *target.toFolderId)) continue;
            std::optional<WorkOpenedFolder> opened;
            try {
                if (auto o = self->m_access->open(folder)) opened = std::move(*o);
            } catch (...) {
            }
            if (!opened) {
                // Closes what was opened so far, which is nothing if the first folder failed.
                for (const auto &s : stops) s();
                co_return UndoResult::failed(WorkFileError::unknownFolder(folder.name));
            }
            roots.push_back(WorkRoot{folder.id, folder.name, opened->url, opened->handle});
            stops.push_back(opened->stop ? opened->stop : [] {});
        }
        service = std::make_shared<const WorkFileService>(WorkSandbox(std::move(roots)), self->m_store, runId, self->m_now);
        // Marked after the last early return, so an undo that could not start does not leave the
        // change marked as being undone.
        self->m_undoing.insert(changeId);
    }
    // Reading and hashing up to 20 MiB, and the writes, happen off the UI thread.
    auto working = async::onPool<UndoResult>([service, target, force] { return service->undo(target, force); });
    const UndoResult result = co_await std::move(working);
    // Comes before the engine is looked up, so the folders are closed even if it is gone.
    for (const auto &s : stops) s();
    auto self = weak.lock();
    if (!self) co_return result;
    self->m_undoing.remove(changeId);
    // With another result the record stays as it was, and the change can be tried again.
    if (result.kind == UndoResult::Kind::undone) {
        if (auto run = self->m_runs.find(runId); run != self->m_runs.end()) {
            for (auto &c : run->changes)
                if (c.id == changeId) c.undone = true;
            run->updatedAt = self->m_now();
            self->persist(runId);
        } else {
            // Deleted meanwhile: an aside copy may have made its folder again.
            self->m_store->deleteRun(runId);
        }
    }
    co_return result;
}

void WorkEngine::deleteRun(const QString &runId) {
    Q_ASSERT(async::isMainThread());
    // stop saves the run once more, so it has to come first; after the deletion that save would
    // bring the record back.
    if (m_active.contains(runId)) stop(runId);
    m_runs.remove(runId);
    m_store->deleteRun(runId);
    if (const auto a = m_draining.value(runId)) a->deleteWhenIdle = true;
}

void WorkEngine::wipeAll() {
    Q_ASSERT(async::isMainThread());
    // keys() returns a copy, so stop can take entries out of m_active during the loop.
    for (const auto &id : m_active.keys()) stop(id);
    m_runs.clear();
    m_store->wipe();
    // A call still on the pool may write to the store after the wipe, so execute deletes its run
    // again when it returns.
    for (const auto &a : std::as_const(m_draining)) a->deleteWhenIdle = true;
}

}  // namespace pellix::work
