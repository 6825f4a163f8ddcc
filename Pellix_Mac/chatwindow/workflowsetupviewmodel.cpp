/*
 * Edits a thread's workflow as a list of step drafts and writes it back as the thread's stored
 * configuration. Each draft carries its current values beside those it was loaded with, and
 * rerunFlags() compares the two to decide which steps lose their result. The same comparison feeds
 * the warning on a row and the status written by save(), so the user sees beforehand what saving
 * will reset. Edits touch only the drafts until save() is called.
 */
#include "Pellix_Mac/chatwindow/workflowsetupviewmodel.h"

#include "providerdefaults/modeldefaults.h"
#include "text/textutil.h"

namespace pellix::chatwindow {

namespace {

// A missing id, an empty one and "default" all mean the default agent. Folding them into one value
// keeps rerunFlags() from seeing a change between two spellings of the same choice.
std::optional<QString> normalisedAgent(const std::optional<QString> &id) {
    if (!id || id->isEmpty() || *id == QLatin1String("default")) return std::nullopt;
    return id;
}

StepDraft newDraft(const QString &text) {
    StepDraft d;
    d.id = text::makeUUIDString();
    d.taskDescription = text;
    // The original equals the text, so the description counts as edited only once the user changes
    // it.
    d.originalDescription = text;
    return d;
}

}  // namespace

// A step must run again when it is new, edited, given another agent or placed after a different
// step, and so must every step after it. With stored steps A, B and C, editing B gives false,
// true, true. Removing B instead gives false for A and true for C, whose predecessor was B and is
// now A.
std::vector<bool> rerunFlags(const std::vector<StepDraft> &steps) {
    std::vector<bool> flags;
    flags.reserve(steps.size());
    std::optional<QString> previousId;
    bool previous = false;
    for (const auto &s : steps) {
        const bool flag = previous || s.isNew || s.originalPrevId != previousId || s.taskDescription != s.originalDescription ||
                          s.agentId != s.originalAgentId;
        flags.push_back(flag);
        previous = flag;
        previousId = s.id;
    }
    return flags;
}

QVariantList workflowPills(const std::vector<agents::WorkflowStep> &steps) {
    QVariantList out;
    for (size_t i = 0; i < steps.size(); ++i) {
        const QString description = steps[i].taskDescription;
        // Numbers start at 1. A step without a description shows its number alone, such as "2.",
        // and the last pill is marked.
        out.append(QVariantMap{{"number", int(i + 1)},
                               {"label", description.isEmpty() ? QStringLiteral("%1.").arg(i + 1)
                                                               : QStringLiteral("%1. %2").arg(i + 1).arg(description)},
                               {"symbol", agents::iconName(steps[i].status)},
                               {"tone", agents::iconColor(steps[i].status)},
                               {"last", i + 1 == steps.size()}});
    }
    return out;
}

bool WorkflowSetupViewModel::opensOn(const store::ChatThread &thread) {
    const auto mode = thread.mode();
    return mode == store::ThreadMode::singleChat || mode == store::ThreadMode::workflow;
}

WorkflowSetupViewModel::WorkflowSetupViewModel(std::shared_ptr<store::ChatThread> thread, WorkflowSetupServices services,
                                               QObject *parent)
    : QAbstractListModel(parent), m_thread(std::move(thread)), m_services(std::move(services)) {
    if (m_services.context) {
        store::FetchDescriptor<store::AgentProfile> byName;
        byName.sortBy = {store::SortDescriptor{QStringLiteral("name"), true}};
        // If the fetch fails the agent list stays empty, and only the default choice is offered.
        if (auto rows = m_services.context->fetch(byName)) m_agents = *rows;
    }
    const auto stored = agents::WorkflowSteps::fromJSON(m_thread->discussionConfigJSON());
    // A stored but empty list is treated like none and gets the three starter steps below.
    if (stored && !stored->empty()) {
        m_hadExisting = true;
        std::optional<QString> previous;
        for (const auto &step : *stored) {
            StepDraft d;
            d.id = step.id;
            d.taskDescription = d.originalDescription = step.taskDescription;
            d.agentId = d.originalAgentId = normalisedAgent(step.agentId);
            d.isNew = false;
            // A step stored as in progress is loaded as pending; otherwise an unedited one would
            // be saved as running again.
            d.originalStatus = step.status == agents::StepStatus::inProgress ? agents::StepStatus::pending : step.status;
            d.originalOutput = step.output;
            // The predecessor is taken from the order of the list, with none for the first step.
            // This is what rerunFlags() later compares against.
            d.originalPrevId = previous;
            previous = step.id;
            m_steps.push_back(std::move(d));
        }
    } else {
        for (const char *text : {"Data Extraction", "Analysis", "Summary"}) m_steps.push_back(newDraft(QString::fromLatin1(text)));
    }
}

QVariant WorkflowSetupViewModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto &d = m_steps[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case descriptionRole: return d.taskDescription;
    case stepIdRole: return d.id;
    case numberRole: return index.row() + 1;
    case agentIdRole: return d.agentId.value_or(QString());
    case agentLabelRole: return agentLabel(d.agentId);
    case symbolRole: return agents::iconName(d.originalStatus);
    case toneRole: return agents::iconColor(d.originalStatus);
    // Only a step with a status other than pending has something to lose, so a pending one shows
    // no warning even when flagged. The flags are worked out for the whole list because they carry
    // down from above.
    case warningRole: return rerunFlags(m_steps)[size_t(index.row())] && d.originalStatus != agents::StepStatus::pending;
    default: return {};
    }
}

QHash<int, QByteArray> WorkflowSetupViewModel::roleNames() const {
    return {{stepIdRole, "stepId"},         {numberRole, "number"}, {descriptionRole, "taskDescription"},
            {agentIdRole, "agentId"},       {agentLabelRole, "agentLabel"}, {symbolRole, "statusSymbol"},
            {toneRole, "statusTone"},       {warningRole, "showsRerunWarning"}};
}

bool WorkflowSetupViewModel::canSave() const {
    // The running check is optional, and without it the pipeline counts as stopped.
    return !m_steps.empty() && !(m_services.isRunning && m_services.isRunning());
}

QString WorkflowSetupViewModel::blockedText() const {
    return m_services.isRunning && m_services.isRunning() ? QStringLiteral("Stop the pipeline to edit it") : QString();
}

QString WorkflowSetupViewModel::agentLabel(const std::optional<QString> &agentId) const {
    // An id that matches no loaded agent falls through to the default label, though the draft
    // keeps that id. The default names the thread's own provider and model where they are set.
    if (agentId)
        for (const auto &a : m_agents)
            if (a->id() == *agentId) return a->name();
    return QStringLiteral("Default (%1 \u00B7 %2)")
        .arg(m_thread->selectedProviderId().value_or(QStringLiteral("openai")),
             m_thread->selectedModel().value_or(providers::ModelDefaults::openAI));
}

QVariantList WorkflowSetupViewModel::agentOptions() const {
    // The empty id of the first entry is what setAgent() turns back into no agent.
    QVariantList out{QVariantMap{{"id", QString()}, {"label", agentLabel(std::nullopt)}}};
    for (const auto &a : m_agents)
        out.append(QVariantMap{{"id", a->id()},
                               {"label", QStringLiteral("%1 (%2 \u00B7 %3)").arg(a->name(), a->providerId(), a->model())}});
    return out;
}

void WorkflowSetupViewModel::rowsChanged() {
    // Every row's warning may follow from an edit above it.
    if (!m_steps.empty()) Q_EMIT dataChanged(index(0), index(int(m_steps.size()) - 1));
    Q_EMIT changed();
}

void WorkflowSetupViewModel::addStep(const QString &text) {
    if (text.isEmpty()) return;
    beginInsertRows({}, int(m_steps.size()), int(m_steps.size()));
    m_steps.push_back(newDraft(text));
    endInsertRows();
    rowsChanged();
}

void WorkflowSetupViewModel::removeStep(const QString &stepId) {
    // Runs from the end so that erasing a row does not shift those still to be visited.
    for (int row = int(m_steps.size()) - 1; row >= 0; --row) {
        if (m_steps[size_t(row)].id != stepId) continue;
        beginRemoveRows({}, row, row);
        m_steps.erase(m_steps.begin() + row);
        endRemoveRows();
    }
    rowsChanged();
}

// Moving row 0 to row 2 in A, B, C announces destination 3 to Qt. Erasing leaves B, C, and
// inserting at 2 gives B, C, A. Moving up needs no adjustment.
void WorkflowSetupViewModel::moveStep(int from, int to) {
    const int n = int(m_steps.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    // Qt counts the destination before the move: one past the target when moving down.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    auto draft = std::move(m_steps[size_t(from)]);
    m_steps.erase(m_steps.begin() + from);
    m_steps.insert(m_steps.begin() + to, std::move(draft));
    endMoveRows();
    rowsChanged();
}

void WorkflowSetupViewModel::setDescription(int row, const QString &text) {
    // Setting the same text again is ignored, so a field that echoes its value back causes no
    // further signals.
    if (row < 0 || row >= int(m_steps.size()) || m_steps[size_t(row)].taskDescription == text) return;
    m_steps[size_t(row)].taskDescription = text;
    rowsChanged();
}

void WorkflowSetupViewModel::setAgent(int row, const QString &agentId) {
    if (row < 0 || row >= int(m_steps.size())) return;
    // Choosing the original agent again withdraws the change, since flags are computed from the
    // current values and not recorded per edit.
    m_steps[size_t(row)].agentId = agentId.isEmpty() ? std::nullopt : std::optional<QString>(agentId);
    rowsChanged();
}

bool WorkflowSetupViewModel::save() {
    // Checked again here, because the pipeline may have started since the button was last drawn.
    if (!canSave() || !m_services.context) return false;
    const auto flags = rerunFlags(m_steps);
    std::vector<agents::WorkflowStep> out;
    for (size_t i = 0; i < m_steps.size(); ++i) {
        const auto &d = m_steps[i];
        agents::WorkflowStep step;
        step.id = d.id;
        step.agentId = d.agentId;
        step.taskDescription = d.taskDescription;
        // Dependencies are rebuilt from the current order as a plain chain: each step depends on
        // the one before it and the first on none.
        if (i > 0) step.dependsOn = QStringList{m_steps[i - 1].id};
        // Status and output are reset together. If A and B were both finished and only B was
        // edited, A keeps its status and output while B is saved as pending with no output.
        step.status = flags[i] ? agents::StepStatus::pending : d.originalStatus;
        step.output = flags[i] ? std::nullopt : d.originalOutput;
        out.push_back(std::move(step));
    }
    m_thread->setDiscussionConfigJSON(agents::WorkflowSteps::toJSON(out));
    // A thread opened as a single chat becomes a workflow thread at this point.
    m_thread->setMode(store::ThreadMode::workflow);
    (void)(m_services.saveStore ? m_services.saveStore() : m_services.context->save());  // the sheet closes either way
    Q_EMIT dismissed();
    return true;
}

}  // namespace pellix::chatwindow
