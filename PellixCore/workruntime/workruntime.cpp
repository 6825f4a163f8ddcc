#include "workruntime/workruntime.h"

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

#include <algorithm>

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
        engine->setOnRunChanged([self](const work::WorkRun &) {
            if (self) self->reloadRuns();
        });
        engine->recoverAfterLaunch();
        reloadRuns();
    }
}

WorkRuntime::~WorkRuntime() {
    if (m_services.engine) m_services.engine->setOnRunChanged({});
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

void WorkRuntime::recompute() {
    m_availability = m_gate ? m_gate() : WorkAvailability::hidden;
    Q_EMIT availabilityChanged();
    if (m_services.visibility) m_services.visibility->setVisible(m_availability != WorkAvailability::hidden);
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
        if (id) setSelectedRunId(*id);
        else setBanner(id.error().message());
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
    if (!engine) return;
    const auto known = engine->run(runId);
    if (!known || !known->approval) return;
    if (known->state != work::WorkRunState::waitingApproval || !known->approval->isPending()) return;
    (void)engine->decide(runId, known->approval->id, approve, work::WorkDecisionSource::mac);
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
}

void WorkRuntime::wipeLocalState() {
    if (m_services.engine) m_services.engine->wipeAll();
    m_runs.clear();
    Q_EMIT runsChanged();
    m_projects.clear();
    Q_EMIT projectsChanged();
}

}  // namespace pellix::workruntime
