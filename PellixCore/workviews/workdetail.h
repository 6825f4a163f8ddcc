#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include "work/workrecord.h"
#include "workruntime/workmodelfactory.h"

namespace pellix::store {
class AgentProfile;
class ModelContext;
}  // namespace pellix::store
namespace pellix::workruntime {
class WorkRuntime;
}

namespace pellix::workviews {

class WorkChangesColumnModel;

// The Work detail pane over the runtime: the selected project's folders, the composer of a new
// run (its goal and assistant are the pane's only state) or the selected run with the controls
// its state allows. Every button is one call on the runtime.
class WorkDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root over its Work runtime")
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY changed)
    Q_PROPERTY(QString navigationTitle READ navigationTitle NOTIFY changed)
    Q_PROPERTY(QString banner READ banner NOTIFY changed)
    Q_PROPERTY(QVariantList folders READ folders NOTIFY changed)
    Q_PROPERTY(QString goal READ goal WRITE setGoal NOTIFY changed)
    Q_PROPERTY(bool showsGoalHint READ showsGoalHint NOTIFY changed)
    Q_PROPERTY(QVariantList agents READ agents NOTIFY changed)
    Q_PROPERTY(QString agentId READ agentId WRITE setAgentId NOTIFY changed)
    Q_PROPERTY(int agentIndex READ agentIndex NOTIFY changed)
    Q_PROPERTY(bool canMakePlan READ canMakePlan NOTIFY changed)
    Q_PROPERTY(bool showsRun READ showsRun NOTIFY changed)
    Q_PROPERTY(QString runGoal READ runGoal NOTIFY changed)
    Q_PROPERTY(QString runState READ runState NOTIFY changed)
    Q_PROPERTY(QString planHeader READ planHeader NOTIFY changed)
    Q_PROPERTY(QStringList planLines READ planLines NOTIFY changed)
    Q_PROPERTY(QVariantList steps READ steps NOTIFY changed)
    Q_PROPERTY(bool hasApproval READ hasApproval NOTIFY changed)
    Q_PROPERTY(QString approvalTitle READ approvalTitle NOTIFY changed)
    Q_PROPERTY(QString approvalDetail READ approvalDetail NOTIFY changed)
    Q_PROPERTY(QString approvalNote READ approvalNote NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QStringList controls READ controls NOTIFY changed)
    Q_PROPERTY(bool approvedFromPhone READ approvedFromPhone NOTIFY changed)
    Q_PROPERTY(QObject *changesColumn READ changesColumn CONSTANT)

public:
    using MakeModel = std::function<workruntime::WorkModelFactory::Made(const store::AgentProfile &)>;
    static inline const QString noAgentNote =
        QStringLiteral("Create an agent first (Agents tab) so Work Mode knows which model to use.");
    static inline const QString phoneNote = QStringLiteral("Approved from your other computer.");

    // `context` gives the agents (by name, followed as they change); `makeModel` the chosen
    // agent's model. Both outlive the pane.
    WorkDetailModel(std::shared_ptr<workruntime::WorkRuntime> runtime, store::ModelContext *context,
                    MakeModel makeModel, QObject *parent = nullptr);
    ~WorkDetailModel() override;

    bool hasProject() const { return project().has_value(); }
    QString navigationTitle() const;
    QString banner() const;
    QVariantList folders() const;  // {folderId, name}
    QString goal() const { return m_goal; }
    void setGoal(const QString &goal);
    bool showsGoalHint() const { return m_goal.isEmpty(); }
    QVariantList agents() const;  // {agentId, name}, by name
    QString agentId() const { return m_agentId.value_or(QString()); }
    void setAgentId(const QString &id);
    int agentIndex() const;  // the picked agent's row, -1 while nothing is picked
    bool canMakePlan() const;

    bool showsRun() const { return shownRun().has_value(); }
    QString runGoal() const;
    QString runState() const;
    QString planHeader() const;
    QStringList planLines() const;  // "1. ..." in order
    QVariantList steps() const;     // {n, title, status}
    bool hasApproval() const;
    QString approvalTitle() const;
    QString approvalDetail() const;
    QString approvalNote() const;
    QString summary() const;
    QString error() const;
    // The run controls the state allows, in order: "pause", "resume", "stop", "newRun".
    QStringList controls() const;
    bool approvedFromPhone() const;
    QObject *changesColumn() const;
    WorkChangesColumnModel &changes() const { return *m_changes; }

    Q_INVOKABLE void dismissBanner();
    Q_INVOKABLE void addFolder(const QUrl &folder);
    Q_INVOKABLE void removeFolder(const QString &folderId);
    Q_INVOKABLE void makePlan();
    Q_INVOKABLE void runPlan();
    Q_INVOKABLE void discard();
    Q_INVOKABLE void approve();
    Q_INVOKABLE void deny();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void newRun();

Q_SIGNALS:
    void changed();

private:
    std::optional<work::WorkProject> project() const;
    // The selected run when it belongs to the shown project.
    std::optional<work::WorkRun> shownRun() const;
    std::shared_ptr<store::AgentProfile> chosenAgent() const;
    std::vector<std::shared_ptr<store::AgentProfile>> loadAgents() const;
    void reloadAgents();

    std::shared_ptr<workruntime::WorkRuntime> m_runtime;
    store::ModelContext *m_context;
    MakeModel m_makeModel;
    std::unique_ptr<WorkChangesColumnModel> m_changes;
    std::vector<std::shared_ptr<store::AgentProfile>> m_agents;
    QString m_goal;
    std::optional<QString> m_agentId;
};

}  // namespace pellix::workviews
