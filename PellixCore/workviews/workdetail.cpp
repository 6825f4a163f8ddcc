/*
 * Presents the selected project and its run to the detail pane and turns the pane's buttons into
 * calls on the runtime. Most getters go through shownRun, which reads the runtime afresh, so the
 * model keeps no copy of a run that could grow stale. Its own state is the typed goal, the picked
 * agent and a cached agent list. Planning takes the goal and the chosen agent, has the supplied
 * factory make a model, and hands both to startRun. The changes column is a second model on the
 * same runtime, owned here.
 */
#include "workviews/workdetail.h"

#include "store/agentprofile.h"
#include "store/modelcontext.h"
#include "work/workengine.h"
#include "work/workmodel.h"
#include "workruntime/workcopy.h"
#include "workruntime/workruntime.h"
#include "workviews/workchanges.h"

#include <QDir>
#include <QVariantMap>

namespace pellix::workviews {

using workruntime::WorkCopy;

// The column must be built from m_runtime, not from the parameter, which is empty once it has been
// moved from.
WorkDetailModel::WorkDetailModel(std::shared_ptr<workruntime::WorkRuntime> runtime, store::ModelContext *context,
                                 MakeModel makeModel, QObject *parent)
    : QObject(parent),
      m_runtime(std::move(runtime)),
      m_context(context),
      m_makeModel(std::move(makeModel)),
      m_changes(std::make_unique<WorkChangesColumnModel>(m_runtime)) {
    for (auto signal : {&workruntime::WorkRuntime::projectsChanged, &workruntime::WorkRuntime::runsChanged,
                        &workruntime::WorkRuntime::selectionChanged, &workruntime::WorkRuntime::bannerChanged})
        connect(m_runtime.get(), signal, this, &WorkDetailModel::changed);
    // The context may be null; the agent list is then empty and no plan can be made. Otherwise a
    // save or a merge reloads the list, so added, renamed or deleted agents show up.
    if (m_context) {
        connect(m_context, &store::ModelContext::didSave, this, &WorkDetailModel::reloadAgents);
        connect(m_context, &store::ModelContext::didMergeChanges, this, &WorkDetailModel::reloadAgents);
    }
    m_agents = loadAgents();
}

// Defined here, where WorkChangesColumnModel is a complete type, because destroying a unique_ptr
// to it needs that.
WorkDetailModel::~WorkDetailModel() = default;

QObject *WorkDetailModel::changesColumn() const { return m_changes.get(); }

std::optional<work::WorkProject> WorkDetailModel::project() const { return m_runtime->project(m_runtime->selectedProjectId()); }

// The selection may point to a run of another project, and then this returns nothing. Actions
// built on it therefore cannot reach a run the pane does not show. The changes column has no such
// check and follows the selected run whatever its project.
std::optional<work::WorkRun> WorkDetailModel::shownRun() const {
    const auto shown = project();
    if (!shown) return std::nullopt;
    auto run = m_runtime->run(m_runtime->selectedRunId());
    if (!run || run->projectId != shown->id) return std::nullopt;
    return run;
}

QString WorkDetailModel::navigationTitle() const {
    const auto shown = project();
    return shown ? shown->name + QStringLiteral(" \u00B7 ") + WorkCopy::title : WorkCopy::title;
}

QString WorkDetailModel::banner() const { return m_runtime->bannerText(); }

QVariantList WorkDetailModel::folders() const {
    QVariantList out;
    if (const auto shown = project())
        for (const auto &f : shown->folders)
            out.append(QVariantMap{{QStringLiteral("folderId"), f.id}, {QStringLiteral("name"), f.name}});
    return out;
}

void WorkDetailModel::setGoal(const QString &goal) {
    // Skipping an equal value keeps a bound text field from setting off signals in a circle.
    if (goal == m_goal) return;
    m_goal = goal;
    Q_EMIT changed();
}

// A failed fetch gives the same empty list as having no agents.
std::vector<std::shared_ptr<store::AgentProfile>> WorkDetailModel::loadAgents() const {
    if (!m_context) return {};
    store::FetchDescriptor<store::AgentProfile> all;
    all.sortBy = {{QStringLiteral("name"), true}};
    auto rows = m_context->fetch(all);
    return rows ? std::move(*rows) : std::vector<std::shared_ptr<store::AgentProfile>>{};
}

void WorkDetailModel::reloadAgents() {
    m_agents = loadAgents();
    Q_EMIT changed();
}

QVariantList WorkDetailModel::agents() const {
    QVariantList out;
    for (const auto &a : m_agents) out.append(QVariantMap{{QStringLiteral("agentId"), a->id()}, {QStringLiteral("name"), a->name()}});
    return out;
}

// The id is stored even if no loaded agent has it; agentIndex decides at each read whether it
// matches.
void WorkDetailModel::setAgentId(const QString &id) {
    if (m_agentId == id) return;
    m_agentId = id;
    Q_EMIT changed();
}

// Gives -1 when nothing was picked or the picked agent is gone. The pick is an id and not a
// position, so it stays on the same agent when a reload reorders the list.
int WorkDetailModel::agentIndex() const {
    if (!m_agentId) return -1;
    for (size_t i = 0; i < m_agents.size(); ++i)
        if (m_agents[i]->id() == *m_agentId) return int(i);
    return -1;
}

// The picked agent while it exists, otherwise the first by name.
std::shared_ptr<store::AgentProfile> WorkDetailModel::chosenAgent() const {
    if (m_agents.empty()) return nullptr;
    const int picked = agentIndex();
    // If the picked agent was deleted, picked is -1 and index 0 is used. The empty list was ruled
    // out above, so index 0 exists.
    return m_agents[picked >= 0 ? size_t(picked) : 0];
}

// A goal of blanks counts as empty. An active run in the engine blocks planning whichever project
// it belongs to, as the check does not look at the shown project.
bool WorkDetailModel::canMakePlan() const {
    if (m_goal.trimmed().isEmpty() || !chosenAgent()) return false;
    const auto &engine = m_runtime->engine();
    return !(engine && engine->activeRunId());
}

void WorkDetailModel::makePlan() {
    const auto agent = chosenAgent();
    if (!agent || !m_makeModel) return;
    const auto made = m_makeModel(*agent);
    // Must be read before startRun, because the comparison below is the one sign here that a run
    // was started.
    const auto before = m_runtime->selectedRunId();
    m_runtime->startRun(m_goal, made.providerId, made.modelName, made.model);
    // Only a start that selected its new run consumes the goal: a refused one keeps it even
    // while another project's run is still selected.
    const auto after = m_runtime->selectedRunId();
    // With r1 selected before, r2 afterwards clears the goal, while r1 again or no selection keeps
    // the typed text.
    if (after && after != before) setGoal(QString());
}

QString WorkDetailModel::runGoal() const {
    const auto run = shownRun();
    return run ? run->goal : QString();
}

QString WorkDetailModel::runState() const {
    const auto run = shownRun();
    return run ? work::rawValue(run->state) : QString();
}

QString WorkDetailModel::planHeader() const {
    const auto run = shownRun();
    return run ? WorkCopy::planHeader(int(run->plan.size())) : QString();
}

// Numbers the lines from 1, so the first entry "Read files" becomes "1. Read files".
QStringList WorkDetailModel::planLines() const {
    QStringList out;
    if (const auto run = shownRun())
        for (qsizetype i = 0; i < run->plan.size(); ++i) out << QString::number(i + 1) + QStringLiteral(". ") + run->plan[i];
    return out;
}

QVariantList WorkDetailModel::steps() const {
    QVariantList out;
    if (const auto run = shownRun())
        for (const auto &s : run->steps)
            out.append(QVariantMap{{QStringLiteral("n"), qint64(s.n)},
                                   {QStringLiteral("title"), s.title},
                                   {QStringLiteral("status"), work::rawValue(s.status)}});
    return out;
}

// An approval that is already resolved may still be on the run, so its presence alone is not
// enough. The title, detail and note below rely on this check before they dereference.
bool WorkDetailModel::hasApproval() const {
    const auto run = shownRun();
    return run && run->approval && run->approval->isPending();
}

QString WorkDetailModel::approvalTitle() const { return hasApproval() ? shownRun()->approval->title : QString(); }
QString WorkDetailModel::approvalDetail() const { return hasApproval() ? shownRun()->approval->detail : QString(); }

QString WorkDetailModel::approvalNote() const {
    if (!hasApproval()) return {};
    // Copied on purpose: shownRun returns a temporary, and a reference into it would dangle after
    // this statement.
    const auto approval = *shownRun()->approval;
    const auto shortened = work::WorkApprovalTruncation::note(approval.tool, approval.argsJSON);
    // If the arguments were shortened, that note comes first and the snapshot note follows on its
    // own line.
    return shortened ? *shortened + QLatin1Char('\n') + WorkCopy::snapshotNote : WorkCopy::snapshotNote;
}

QString WorkDetailModel::summary() const {
    const auto run = shownRun();
    return run ? run->summary.value_or(QString()) : QString();
}

QString WorkDetailModel::error() const {
    const auto run = shownRun();
    return run ? run->error.value_or(QString()) : QString();
}

// The names tell the view which buttons to show. A running run gives pause and stop, a paused one
// resume and stop, and a planReady one stop alone.
QStringList WorkDetailModel::controls() const {
    const auto run = shownRun();
    if (!run) return {};
    using S = work::WorkRunState;
    // Finished runs leave here, so stop is never offered for them and newRun is offered for no
    // others.
    if (work::WorkRunStates::isTerminal(run->state)) return {QStringLiteral("newRun")};
    QStringList out;
    if (run->state == S::running || run->state == S::waitingApproval) out << QStringLiteral("pause");
    if (run->state == S::paused) out << QStringLiteral("resume");
    out << QStringLiteral("stop");
    return out;
}

// Looks at the latest resolved approval alone, so an earlier one from the phone stops counting
// once another is resolved elsewhere. The emptiness check has to come before back(), which is
// undefined on an empty list.
bool WorkDetailModel::approvedFromPhone() const {
    const auto run = shownRun();
    return run && run->state == work::WorkRunState::running && !run->approvalHistory.empty() &&
           run->approvalHistory.back().resolvedBy == work::WorkDecisionSource::phone;
}

void WorkDetailModel::dismissBanner() { m_runtime->setBanner(std::nullopt); }

void WorkDetailModel::addFolder(const QUrl &folder) {
    const auto shown = project();
    // toLocalFile gives an empty string for a URL that is not a file URL, so a plain path without
    // a scheme is taken through toString instead.
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    if (shown && !path.isEmpty()) m_runtime->addFolder(shown->id, path);
}

void WorkDetailModel::removeFolder(const QString &folderId) {
    if (const auto shown = project()) m_runtime->removeFolder(shown->id, folderId);
}

void WorkDetailModel::runPlan() {
    // The state is checked again at the click, since the run may have moved on after the button
    // was drawn.
    if (const auto run = shownRun(); run && run->state == work::WorkRunState::planReady) m_runtime->beginRun(run->id);
}
// Dropping a plan is a stop on a run that has not begun; the planReady check keeps this button
// from stopping one already under way.
void WorkDetailModel::discard() {
    if (const auto run = shownRun(); run && run->state == work::WorkRunState::planReady) m_runtime->stop(run->id);
}
void WorkDetailModel::approve() {
    // Approve and deny differ in the flag alone. Neither checks hasApproval, so a late click still
    // reaches the runtime's decide.
    if (const auto run = shownRun()) m_runtime->decide(run->id, true);
}
void WorkDetailModel::deny() {
    if (const auto run = shownRun()) m_runtime->decide(run->id, false);
}
void WorkDetailModel::pause() {
    if (const auto run = shownRun()) m_runtime->pause(run->id);
}
void WorkDetailModel::resume() {
    if (const auto run = shownRun()) m_runtime->resume(run->id);
}
void WorkDetailModel::stop() {
    if (const auto run = shownRun()) m_runtime->stop(run->id);
}
// Clears the selection and leaves the finished run in place. With nothing selected, shownRun is
// empty and so are the run's texts and controls.
void WorkDetailModel::newRun() {
    if (const auto run = shownRun(); run && work::WorkRunStates::isTerminal(run->state)) m_runtime->setSelectedRunId(std::nullopt);
}

}  // namespace pellix::workviews
