#pragma once

#include "agents/workflowstep.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"

#include <QAbstractListModel>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::chatwindow {

// One step as the sheet edits it, with what it was when the sheet opened.
struct StepDraft {
    QString id;
    QString taskDescription;
    std::optional<QString> agentId;
    bool isNew = true;
    QString originalDescription;
    std::optional<QString> originalAgentId;
    agents::StepStatus originalStatus = agents::StepStatus::pending;
    std::optional<QString> originalOutput;
    std::optional<QString> originalPrevId;
};

// Whether each step runs again: it is new, moved, edited, on another agent, or after one that does.
std::vector<bool> rerunFlags(const std::vector<StepDraft> &steps);

// The progress strip's pills: {number, description, symbol, tone, last}.
QVariantList workflowPills(const std::vector<agents::WorkflowStep> &steps);

struct WorkflowSetupServices {
    store::ModelContext *context = nullptr;
    // Whether the thread's pipeline runs now: its next save would overwrite the edit.
    std::function<bool()> isRunning;
    // Saves the context; tests put a failing one in.
    std::function<std::expected<void, store::StoreError>()> saveStore;
};

// "Configure Workflow": the thread's steps as drafts; Start or Save writes them back as a chain
// and makes the thread a workflow thread, keeping each unchanged step's result.
class WorkflowSetupViewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen")
    Q_PROPERTY(QString saveTitle READ saveTitle CONSTANT)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString blockedText READ blockedText NOTIFY changed)
    // {id, label}: the default first, then every agent by name.
    Q_PROPERTY(QVariantList agentOptions READ agentOptions NOTIFY changed)
    Q_PROPERTY(bool hasAgents READ hasAgents NOTIFY changed)
public:
    enum Role { stepIdRole = Qt::UserRole + 1, numberRole, descriptionRole, agentIdRole, agentLabelRole, symbolRole, toneRole, warningRole };

    // The sheet opens on single-chat and workflow threads only: a group discussion's settings
    // live in the same field.
    static bool opensOn(const store::ChatThread &thread);

    WorkflowSetupViewModel(std::shared_ptr<store::ChatThread> thread, WorkflowSetupServices services, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_steps.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<StepDraft> &steps() const { return m_steps; }
    QString saveTitle() const { return m_hadExisting ? QStringLiteral("Save") : QStringLiteral("Start"); }
    bool canSave() const;
    QString blockedText() const;
    QVariantList agentOptions() const;
    bool hasAgents() const { return !m_agents.empty(); }
    QString agentLabel(const std::optional<QString> &agentId) const;

    Q_INVOKABLE void addStep(const QString &text);
    Q_INVOKABLE void removeStep(const QString &stepId);
    Q_INVOKABLE void moveStep(int from, int to);
    Q_INVOKABLE void setDescription(int row, const QString &text);
    // An empty id: the thread's own provider and model.
    Q_INVOKABLE void setAgent(int row, const QString &agentId);
    // Writes and closes; false (and nothing written) while the pipeline runs.
    Q_INVOKABLE bool save();
    Q_INVOKABLE void cancel() { Q_EMIT dismissed(); }

Q_SIGNALS:
    void changed();
    void dismissed();

private:
    void rowsChanged();

    std::shared_ptr<store::ChatThread> m_thread;
    WorkflowSetupServices m_services;
    std::vector<StepDraft> m_steps;
    std::vector<std::shared_ptr<store::AgentProfile>> m_agents;
    bool m_hadExisting = false;
};

}  // namespace pellix::chatwindow
