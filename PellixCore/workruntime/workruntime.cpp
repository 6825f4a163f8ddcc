#include "workruntime/workruntime.h"

#include "async/runon.h"
#include "async/taskhandle.h"
#include "platform/defaults.h"
#include "text/textutil.h"
#include "work/workfolderaccess.h"
#include "work/workstore.h"
#include "work/worktext.h"
#include "workruntime/workcopy.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <chrono>

namespace pellix::workruntime {

namespace {

constexpr std::int64_t nameLimit = 80;

QString newId() { return text::makeUUIDString().toLower(); }

// Blanks and tabs only: a new line at an end stays, and becomes a blank in the name.
QString trimBlanks(const QString &s) {
    qsizetype from = 0, to = s.size();
    while (from < to && (s[from] == u' ' || s[from] == u'\t')) ++from;
    while (to > from && (s[to - 1] == u' ' || s[to - 1] == u'\t')) --to;
    return s.mid(from, to - from);
}

void newestFirst(std::vector<work::WorkRun> &runs) {
    std::stable_sort(runs.begin(), runs.end(), [](const auto &a, const auto &b) { return a.createdAt > b.createdAt; });
}

}  // namespace

bool WorkVisibility::isVisible() const {
    std::lock_guard lock(m_mutex);
    return m_visible;
}

void WorkVisibility::setVisible(bool visible) {
    bool flipped = false;
    {
        std::lock_guard lock(m_mutex);
        flipped = m_visible != visible;
        m_visible = visible;
    }
    if (flipped && m_announce) m_announce();
}

WorkRuntime::WorkRuntime(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_gate([] { return WorkAvailability::available; }) {
    if (!m_services.access) m_services.access = std::make_shared<work::PlainPathFolderAccess>();
    if (m_services.defaults) m_shareOn = m_services.defaults->value(shareKey).toBool();
    if (m_services.store) m_projects = m_services.store->loadProjects();
    if (!m_projects.empty()) m_selectedProjectId = m_projects.front().id;
    if (auto &engine = m_services.engine) {
        reloadRuns();
        QPointer<WorkRuntime> self(this);
        engine->setOnRunChanged([self](const work::WorkRun &run) {
            if (self) self->onRunChanged(run);
        });
        engine->recoverAfterLaunch();
        reloadRuns();
    }
}

WorkRuntime::WorkRuntime(WorkFixtureData fixture, Role role, std::shared_ptr<WorkVisibility> visibility, QObject *parent)
    : QObject(parent), m_gate([] { return WorkAvailability::available; }) {
    m_services.role = role;
    m_services.access = std::make_shared<work::PlainPathFolderAccess>();
    m_services.defaults = std::make_shared<platform::InMemoryDefaults>();
    m_services.visibility = std::move(visibility);
    m_availability = fixture.availability;
    m_shareOn = fixture.shareOn;
    m_projects = fixture.projects;
    m_runs = fixture.runs;
    m_remote = fixture.remote;
    if (!m_projects.empty()) m_selectedProjectId = m_projects.front().id;
    if (!m_runs.empty()) m_selectedRunId = m_runs.front().id;
    m_fixture = std::move(fixture);
    if (m_services.visibility) m_services.visibility->setVisible(m_availability != WorkAvailability::hidden);
}

WorkRuntime::~WorkRuntime() {
    m_pollTask.cancel();
    if (m_services.engine) m_services.engine->setOnRunChanged({});
}

template <class T>
QCoro::Task<T> WorkRuntime::onChannel(std::function<QCoro::Task<T>(worksync::WorkSyncChannel &)> work) {
    std::function<QCoro::Task<T>()> body = [channel = m_services.channel, work = std::move(work)]() { return work(*channel); };
    auto running = async::runOn<T>(m_services.channel->context(), std::move(body));
    co_return co_await std::move(running);
}

QCoro::Task<void> WorkRuntime::callOnChannel(std::function<void(worksync::WorkSyncChannel &)> call) {
    std::function<QCoro::Task<void>(worksync::WorkSyncChannel &)> body = [call = std::move(call)](worksync::WorkSyncChannel &c) -> QCoro::Task<void> {
        call(c);
        co_return;
    };
    auto running = onChannel<void>(std::move(body));
    co_await std::move(running);
}

std::int64_t WorkRuntime::monotonicNowMs() const {
    if (m_services.monotonicMs) return m_services.monotonicMs();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void WorkRuntime::onRunChanged(const work::WorkRun &run) {
    reloadRuns();
    if (!m_services.channel || !m_shareOn) return;
    async::spawnOnMain([self = QPointer(this), run](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        std::function<void(worksync::WorkSyncChannel &)> note = [run](worksync::WorkSyncChannel &c) { c.noteRun(run); };
        auto noting = self->callOnChannel(std::move(note));
        co_await std::move(noting);
        if (!self) co_return;
        // One flush at a time: a version noted while one is written would otherwise race it to
        // the server, lose on the etag and wait for a change that never comes (a waiting run).
        if (self->m_flushing) {
            self->m_flushAgain = true;
            co_return;
        }
        self->m_flushing = true;
        do {
            self->m_flushAgain = false;
            std::function<QCoro::Task<void>(worksync::WorkSyncChannel &)> flush = [](worksync::WorkSyncChannel &c) {
                return c.flush(false);
            };
            auto flushing = self->onChannel<void>(std::move(flush));
            co_await std::move(flushing);
            if (!self) co_return;
        } while (self->m_flushAgain);
        self->m_flushing = false;
    });
}

std::int64_t WorkRuntime::nowMs() const {
    return m_services.now ? m_services.now() : QDateTime::currentMSecsSinceEpoch();
}

void WorkRuntime::reloadRuns() {
    if (!m_services.engine) return;
    m_runs = m_services.engine->allRuns();
    newestFirst(m_runs);
    Q_EMIT runsChanged();
}

void WorkRuntime::save() {
    if (m_services.store) m_services.store->saveProjects(m_projects);
}

void WorkRuntime::setProjects(std::vector<work::WorkProject> projects) {
    m_projects = std::move(projects);
    save();
    Q_EMIT projectsChanged();
}

void WorkRuntime::setSelectedProjectId(std::optional<QString> id) {
    if (id == m_selectedProjectId) return;
    m_selectedProjectId = std::move(id);
    Q_EMIT selectionChanged();
}

void WorkRuntime::setSelectedRunId(std::optional<QString> id) {
    if (id == m_selectedRunId) return;
    m_selectedRunId = std::move(id);
    Q_EMIT selectionChanged();
}

void WorkRuntime::setBanner(std::optional<QString> banner) {
    m_banner = std::move(banner);
    Q_EMIT bannerChanged();
}

void WorkRuntime::applyGate() {
    if (m_fixture) return;  // the fixture's availability stays
    m_availability = m_gate ? m_gate() : WorkAvailability::hidden;
    Q_EMIT availabilityChanged();
    if (m_services.visibility) m_services.visibility->setVisible(m_availability != WorkAvailability::hidden);
}

QCoro::Task<void> WorkRuntime::recompute() {
    applyGate();
    if (!m_services.channel) co_return;
    // The runtime may end while the channel's thread answers.
    const QPointer<WorkRuntime> self(this);

    struct Reading {
        std::vector<worksync::WorkRunView> views;
        bool needsSync = false;
    };
    std::function<QCoro::Task<Reading>(worksync::WorkSyncChannel &)> read = [](worksync::WorkSyncChannel &c) -> QCoro::Task<Reading> {
        Reading r;
        r.views = c.views();
        r.needsSync = c.keyringMissing();
        co_return r;
    };
    auto reading = onChannel<Reading>(std::move(read));
    Reading got = co_await std::move(reading);
    if (!self) co_return;
    m_remote = std::move(got.views);
    m_followNeedsSync = got.needsSync;
    Q_EMIT remoteChanged();

    // Built from the list just published, even if it changes while the channel answers.
    QStringList approvalIds;
    for (const auto &v : m_remote)
        if (v.approval) approvalIds.append(v.approval->id);
    std::function<QCoro::Task<QSet<QString>>(worksync::WorkSyncChannel &)> check =
        [approvalIds](worksync::WorkSyncChannel &c) -> QCoro::Task<QSet<QString>> {
        QSet<QString> out;
        for (const auto &id : approvalIds)
            if (c.hasAnswered(id)) out.insert(id);
        co_return out;
    };
    auto checking = onChannel<QSet<QString>>(std::move(check));
    QSet<QString> answered = co_await std::move(checking);
    if (!self) co_return;
    m_answered = std::move(answered);
    Q_EMIT answeredChanged();
}

void WorkRuntime::requestRecompute() {
    async::spawnOnMain([self = QPointer(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        co_await self->recompute();
    });
}

// ---- Remote runs and sharing.

void WorkRuntime::refreshRemote(std::int64_t throttleSeconds) {
    if (!m_services.channel) return;
    const std::int64_t now = monotonicNowMs();
    if (now - m_lastCycleMs < throttleSeconds * 1000) return;
    m_lastCycleMs = now;
    async::spawnOnMain([self = QPointer(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        std::function<QCoro::Task<worksync::WorkSyncCycleResult>(worksync::WorkSyncChannel &)> cycle =
            [](worksync::WorkSyncChannel &c) { return c.runCycle(); };
        auto cycling = self->onChannel<worksync::WorkSyncCycleResult>(std::move(cycle));
        const auto cycled = co_await std::move(cycling);
        (void)cycled;
        if (!self) co_return;
        co_await self->recompute();
    });
}

void WorkRuntime::refreshRemoteNow() {
    m_lastCycleMs = 0;
    refreshRemote(0);
}

void WorkRuntime::setShare(bool on) {
    m_shareOn = on;
    if (m_services.defaults) m_services.defaults->setValue(shareKey, on);
    Q_EMIT shareChanged();
    if (!m_services.channel) return;
    // One switch at a time: runs going out again beside a withdrawal still waiting for the server
    // were refused (its delete changed the record's tag) or deleted after they went out.
    const std::optional<async::AsyncEvent> before = std::exchange(m_shareChanged, async::AsyncEvent());
    async::spawnOnMain([self = QPointer(this), on, before, done = *m_shareChanged](std::stop_token) -> QCoro::Task<void> {
        const auto settled = qScopeGuard([&done] { done.set(); });
        if (before) co_await before->wait();
        if (!self) co_return;
        std::function<QCoro::Task<void>(worksync::WorkSyncChannel &)> change;
        if (on) {
            change = [runs = self->m_runs](worksync::WorkSyncChannel &c) -> QCoro::Task<void> {
                for (const auto &r : runs) c.noteRun(r);
                co_await c.flush(true);
            };
        } else {
            change = [](worksync::WorkSyncChannel &c) { return c.removeAllOwnRecords(); };
        }
        auto changing = self->onChannel<void>(std::move(change));
        co_await std::move(changing);
        if (!self) co_return;
        co_await self->recompute();
    });
}

QCoro::Task<worksync::WorkDecisionSendResult> WorkRuntime::answer(QString runId, bool approve) {
    if (m_fixture) {
        const auto it = std::find_if(m_remote.begin(), m_remote.end(), [&](const auto &v) { return v.id == runId; });
        if (it != m_remote.end() && it->approval) {
            m_answered.insert(it->approval->id);
            Q_EMIT answeredChanged();
        }
        co_return worksync::WorkDecisionSendResult::sent;
    }
    if (!m_services.channel) co_return worksync::WorkDecisionSendResult::notAllowed;
    std::function<QCoro::Task<worksync::WorkDecisionSendResult>(worksync::WorkSyncChannel &)> send =
        [runId, approve](worksync::WorkSyncChannel &c) { return c.sendDecision(runId, approve); };
    const QPointer<WorkRuntime> self(this);
    auto sending = onChannel<worksync::WorkDecisionSendResult>(std::move(send));
    const auto result = co_await std::move(sending);
    if (!self) co_return result;
    co_await recompute();
    co_return result;
}

void WorkRuntime::requestAnswer(const QString &runId, bool approve) {
    async::spawnOnMain([self = QPointer(this), runId, approve](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto answering = self->answer(runId, approve);
        const auto result = co_await std::move(answering);
        if (self) Q_EMIT self->answerFinished(runId, static_cast<int>(result));
    });
}

void WorkRuntime::hideRemote(const QString &runId) {
    std::erase_if(m_remote, [&](const auto &v) { return v.id == runId; });
    Q_EMIT remoteChanged();
    if (!m_services.channel) return;
    async::spawnOnMain([self = QPointer(this), runId](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        std::function<void(worksync::WorkSyncChannel &)> hide = [runId](worksync::WorkSyncChannel &c) { c.hideLocally(runId); };
        auto hiding = self->callOnChannel(std::move(hide));
        co_await std::move(hiding);
    });
}

void WorkRuntime::startPoll() {
    m_pollTask.cancel();
    const auto sleep = m_services.sleep ? m_services.sleep : async::realSleep();
    m_pollTask = async::spawnOnMain([self = QPointer(this), sleep](std::stop_token stop) -> QCoro::Task<void> {
        for (;;) {
            if (stop.stop_requested()) co_return;
            auto sleeping = sleep(pollInterval, stop);
            const bool slept = co_await std::move(sleeping);
            (void)slept;
            if (!self || !self->m_services.engine || !self->m_services.engine->activeRunId()) co_return;
            if (self->m_shareOn && self->m_services.channel) {
                std::function<QCoro::Task<worksync::WorkSyncCycleResult>(worksync::WorkSyncChannel &)> cycle =
                    [](worksync::WorkSyncChannel &c) { return c.runCycle(); };
                auto cycling = self->onChannel<worksync::WorkSyncCycleResult>(std::move(cycle));
                const auto cycled = co_await std::move(cycling);
                (void)cycled;
            }
        }
    });
}

// ---- Queries.

std::optional<work::WorkProject> WorkRuntime::project(const std::optional<QString> &id) const {
    if (!id) return std::nullopt;
    for (const auto &p : m_projects)
        if (p.id == *id) return p;
    return std::nullopt;
}

std::vector<work::WorkRun> WorkRuntime::runsOf(const std::optional<QString> &projectId) const {
    std::vector<work::WorkRun> out;
    if (!projectId) return out;
    for (const auto &r : m_runs)
        if (r.projectId == *projectId) out.push_back(r);
    newestFirst(out);
    return out;
}

std::optional<work::WorkRun> WorkRuntime::run(const std::optional<QString> &id) const {
    if (!id) return std::nullopt;
    for (const auto &r : m_runs)
        if (r.id == *id) return r;
    return std::nullopt;
}

QString WorkRuntime::diff(const QString &runId, const work::WorkChange &change) const {
    if (m_fixture) {
        const auto it = m_fixture->diffs.find(change.id);
        return it == m_fixture->diffs.end() ? QString() : it->second;
    }
    if (change.hasDiff)
        return m_services.store ? m_services.store->readDiff(runId, change.id).value_or(QString()) : QString();
    if (change.kind == work::WorkChangeKind::move) return QStringLiteral("Moved to ") + change.label;
    return {};
}

// ---- Projects.

void WorkRuntime::appendFolder(work::WorkProject &project, const QString &folderPath) const {
    const QString label = work::WorkLabels::folderName(QFileInfo(QDir::cleanPath(folderPath)).fileName());
    QStringList names;
    for (const auto &f : project.folders) names.append(f.name);
    names.append(label);
    work::WorkFolder folder;
    folder.name = work::WorkLabels::uniqueNames(names).constLast();
    folder.bookmark = m_services.access->makeBookmark(folderPath);
    folder.path = folderPath;
    folder.id = newId();
    project.folders.push_back(std::move(folder));
}

work::WorkProject WorkRuntime::createProject(const QString &name, const QStringList &folderPaths) {
    work::WorkProject project;
    project.name = work::WorkText::line(trimBlanks(name), nameLimit);
    if (project.name.isEmpty()) project.name = QStringLiteral("Untitled project");
    project.createdAt = nowMs();
    project.id = newId();
    for (const QString &path : folderPaths) appendFolder(project, path);
    auto projects = m_projects;
    projects.push_back(project);
    setProjects(std::move(projects));
    setSelectedProjectId(project.id);
    return project;
}

void WorkRuntime::addFolder(const QString &projectId, const QString &folderPath) {
    auto projects = m_projects;
    auto it = std::find_if(projects.begin(), projects.end(), [&](const auto &p) { return p.id == projectId; });
    if (it == projects.end()) return;
    appendFolder(*it, folderPath);
    setProjects(std::move(projects));
}

void WorkRuntime::removeFolder(const QString &projectId, const QString &folderId) {
    auto projects = m_projects;
    auto it = std::find_if(projects.begin(), projects.end(), [&](const auto &p) { return p.id == projectId; });
    if (it == projects.end()) return;
    std::erase_if(it->folders, [&](const auto &f) { return f.id == folderId; });
    setProjects(std::move(projects));
}

void WorkRuntime::renameProject(const QString &projectId, const QString &name) {
    auto projects = m_projects;
    auto it = std::find_if(projects.begin(), projects.end(), [&](const auto &p) { return p.id == projectId; });
    if (it == projects.end()) return;
    it->name = work::WorkText::line(name, nameLimit);
    setProjects(std::move(projects));
}

void WorkRuntime::deleteProject(const QString &projectId) {
    const auto before = m_runs;
    for (const auto &r : before)
        if (r.projectId == projectId) deleteRun(r.id);
    auto projects = m_projects;
    std::erase_if(projects, [&](const auto &p) { return p.id == projectId; });
    setProjects(std::move(projects));
    if (m_selectedProjectId == projectId)
        setSelectedProjectId(m_projects.empty() ? std::nullopt : std::optional<QString>(m_projects.front().id));
}

// ---- Runs.

void WorkRuntime::startRun(const QString &goal, const QString &providerId, const QString &model,
                           std::shared_ptr<work::WorkModel> workModel) {
    auto &engine = m_services.engine;
    if (!engine) return;
    const auto chosen = project(m_selectedProjectId);
    if (!chosen) return;
    if (m_availability != WorkAvailability::available) {
        setBanner(unavailableNotice);
        return;
    }
    try {
        auto id = engine->startRun(*chosen, goal, providerId, model, std::move(workModel));
        if (id) {
            setSelectedRunId(*id);
            startPoll();
        } else {
            setBanner(id.error().message());
        }
    } catch (...) {
        setBanner(WorkCopy::genericFailure);
    }
}

void WorkRuntime::beginRun(const QString &runId) {
    if (m_services.engine) m_services.engine->beginExecution(runId);
}
void WorkRuntime::pause(const QString &runId) {
    if (m_services.engine) m_services.engine->pause(runId);
}
void WorkRuntime::resume(const QString &runId) {
    if (m_services.engine) m_services.engine->resume(runId);
}
void WorkRuntime::stop(const QString &runId) {
    if (m_services.engine) m_services.engine->stop(runId);
}

void WorkRuntime::decide(const QString &runId, bool approve) {
    // Without a channel there is nowhere else to send a decision: only the waiting one counts.
    auto &engine = m_services.engine;
    if (engine) {
        const auto known = engine->run(runId);
        if (known && known->approval) {
            if (known->state == work::WorkRunState::waitingApproval && known->approval->isPending())
                (void)engine->decide(runId, known->approval->id, approve, work::WorkDecisionSource::mac);
            return;
        }
    }
    if (!m_services.channel) return;
    async::spawnOnMain([self = QPointer(this), runId, approve](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto answering = self->answer(runId, approve);
        const auto answered = co_await std::move(answering);
        (void)answered;
    });
}

void WorkRuntime::undo(const QString &runId, const QString &changeId, bool force) {
    if (!m_services.engine) return;
    // The engine reads and writes on the pool; the banner follows once it has.
    async::spawnOnMain([self = QPointer(this), engine = std::weak_ptr(m_services.engine), runId, changeId,
                        force](std::stop_token) -> QCoro::Task<void> {
        const auto live = engine.lock();
        if (!live) co_return;
        auto undoing = live->undo(runId, changeId, force);
        const auto result = co_await std::move(undoing);
        if (!self) co_return;
        using K = work::WorkFileService::UndoResult::Kind;
        switch (result.kind) {
        case K::refused: self->setBanner(WorkCopy::undoRefused); break;
        case K::failed: self->setBanner(result.error ? result.error->message() : WorkCopy::genericFailure); break;
        case K::undone: self->setBanner(WorkCopy::undone); break;
        }
    });
}

void WorkRuntime::deleteRun(const QString &runId) {
    if (m_services.engine) {
        m_services.engine->deleteRun(runId);
        reloadRuns();
    } else {
        std::erase_if(m_runs, [&](const auto &r) { return r.id == runId; });
        Q_EMIT runsChanged();
    }
    if (m_selectedRunId == runId) setSelectedRunId(std::nullopt);
    if (!m_services.channel) return;
    async::spawnOnMain([self = QPointer(this), runId](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        std::function<QCoro::Task<void>(worksync::WorkSyncChannel &)> remove = [runId](worksync::WorkSyncChannel &c) {
            return c.deleteRun(runId);
        };
        auto removing = self->onChannel<void>(std::move(remove));
        co_await std::move(removing);
    });
}

void WorkRuntime::wipeLocalState() {
    if (m_services.engine) m_services.engine->wipeAll();
    m_runs.clear();
    Q_EMIT runsChanged();
    m_projects.clear();
    Q_EMIT projectsChanged();
    m_remote.clear();
    Q_EMIT remoteChanged();
    if (!m_services.channel) return;
    // Withdrawn from the server first: forgetting alone would leave every shared run there.
    async::spawnOnMain([self = QPointer(this)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        std::function<QCoro::Task<void>(worksync::WorkSyncChannel &)> wipe = [](worksync::WorkSyncChannel &c) -> QCoro::Task<void> {
            co_await c.removeAllOwnRecords();
            c.forgetEverythingLocal();
        };
        auto wiping = self->onChannel<void>(std::move(wipe));
        co_await std::move(wiping);
    });
}

}  // namespace pellix::workruntime
