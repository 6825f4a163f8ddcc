#pragma once

#include "Pellix_Mac/agentscreens/agentscreenrows.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::agents {
class AutonomousAgentEngine;
}
namespace pellix::platform {
class Clock;
}
namespace pellix::store {
class ModelContext;
class OwnedWork;
}  // namespace pellix::store
namespace pellix::shell {
class AppNotificationCenter;
class StoreWatch;
}  // namespace pellix::shell

namespace pellix::agentscreens {

struct AutonomousScreenServices {
    store::ModelContext *context = nullptr;
    store::OwnedWork *ownedWork = nullptr;  // none: runs are not deleted
    shell::StoreWatch *storeWatch = nullptr;
    shell::AppNotificationCenter *center = nullptr;  // the kill switch is posted there
    std::shared_ptr<const platform::Clock> clock;
    // A run view's own engine.
    std::function<std::shared_ptr<agents::AutonomousAgentEngine>()> makeEngine;
};

// The word of a run's status in the list and the colour token it is drawn in.
struct RunStatusLabel {
    QString word;
    QString color;
};
RunStatusLabel runStatusLabel(store::AutonomousAgentRunStatus status);

// A step's result as the trace draws it: a long result is cut here, before any text item has to
// lay out (and elide) the whole of it.
QString traceResultText(const QString &result);

struct StepRow {
    std::shared_ptr<store::AutonomousAgentStep> step;
};

// One run shown live over an engine of its own: the goal, the trace, the step waiting for an
// answer, Stop. A new run starts the first time the view is shown, and only then.
class AutonomousRunViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the autonomous agents list and setup")
    Q_PROPERTY(QString goal READ goal CONSTANT)
    Q_PROPERTY(QAbstractItemModel *steps READ stepsModel CONSTANT)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY changed)
    Q_PROPERTY(bool showsThinking READ showsThinking NOTIFY changed)
    Q_PROPERTY(bool hasPendingStep READ hasPendingStep NOTIFY changed)
    Q_PROPERTY(bool canAnswer READ canAnswer NOTIFY changed)
    Q_PROPERTY(QString pendingToolName READ pendingToolName NOTIFY changed)
    Q_PROPERTY(QString pendingArguments READ pendingArguments NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool showingDenySheet READ showingDenySheet NOTIFY changed)
    Q_PROPERTY(QString denyReason READ denyReason WRITE setDenyReason NOTIFY changed)
public:
    struct StartNew {
        QString goal;
        std::shared_ptr<store::AgentProfile> agent;
        qint64 stepLimit = 25;
    };
    struct Resume {
        std::shared_ptr<store::AutonomousAgentRun> run;
        std::shared_ptr<store::AgentProfile> agent;  // none: the run's agent is gone
    };

    AutonomousRunViewModel(const AutonomousScreenServices &services, StartNew mode, QObject *parent = nullptr);
    AutonomousRunViewModel(const AutonomousScreenServices &services, Resume mode, QObject *parent = nullptr);
    // Leaving the view stops a run that works; one that waits for an answer is left waiting.
    ~AutonomousRunViewModel() override;

    QString goal() const { return m_goal; }
    QAbstractItemModel *stepsModel() const { return m_steps; }
    agents::AutonomousAgentEngine &engine() const { return *m_engine; }
    bool isRunning() const;
    bool showsThinking() const;
    bool hasPendingStep() const;
    // Approve and Deny are offered only while the run itself waits for them.
    bool canAnswer() const;
    QString pendingToolName() const;
    QString pendingArguments() const;
    QString errorMessage() const;
    bool showingDenySheet() const { return m_showingDeny; }
    QString denyReason() const { return m_denyReason; }
    void setDenyReason(const QString &reason);

    // The view is on screen: the run starts or resumes the first time.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void leave();
    Q_INVOKABLE void approve();
    Q_INVOKABLE void askToDeny();
    // Closes the confirmation; what was typed stays.
    Q_INVOKABLE void cancelDeny();
    Q_INVOKABLE void confirmDeny();

Q_SIGNALS:
    void changed();

private:
    AutonomousRunViewModel(const AutonomousScreenServices &services, QString goal, QObject *parent);
    void refresh();

    AutonomousScreenServices m_services;
    std::shared_ptr<agents::AutonomousAgentEngine> m_engine;
    std::optional<StartNew> m_startNew;
    std::optional<Resume> m_resume;
    QString m_goal;
    bool m_started = false;
    bool m_showingDeny = false;
    QString m_denyReason;
    AgentScreenRows<StepRow> *m_steps;
};

// The form of a new run: an agent, a goal and a step limit. Each Start opens a run view of its
// own; the one before it is left (and stopped, if it still works).
class AutonomousSetupViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the autonomous agents list")
    // {id, name}, by name
    Q_PROPERTY(QVariantList agents READ agentOptions CONSTANT)
    Q_PROPERTY(QString selectedAgentId READ selectedAgentId WRITE setSelectedAgentId NOTIFY changed)
    Q_PROPERTY(QString goal READ goal WRITE setGoal NOTIFY changed)
    Q_PROPERTY(int stepLimit READ stepLimit WRITE setStepLimit NOTIFY changed)
    Q_PROPERTY(bool canStart READ canStart NOTIFY changed)
    Q_PROPERTY(pellix::agentscreens::AutonomousRunViewModel *run READ run NOTIFY changed)
public:
    static constexpr int minimumSteps = 5, maximumSteps = 100, stepIncrement = 5;

    AutonomousSetupViewModel(const AutonomousScreenServices &services, std::vector<std::shared_ptr<store::AgentProfile>> agents,
                             QObject *parent = nullptr);

    QVariantList agentOptions() const;
    QString selectedAgentId() const { return m_selectedAgentId; }
    void setSelectedAgentId(const QString &id);
    QString goal() const { return m_goal; }
    void setGoal(const QString &goal);
    int stepLimit() const { return m_stepLimit; }
    // Kept within the range, on the increments.
    void setStepLimit(int limit);
    bool canStart() const;
    AutonomousRunViewModel *run() const { return m_run; }

    Q_INVOKABLE void increaseStepLimit() { setStepLimit(m_stepLimit + stepIncrement); }
    Q_INVOKABLE void decreaseStepLimit() { setStepLimit(m_stepLimit - stepIncrement); }
    // Opens a new run's view; nothing is written until it is shown.
    Q_INVOKABLE void start();
    // Back to the form: the run view goes.
    Q_INVOKABLE void back();

Q_SIGNALS:
    void changed();

private:
    AutonomousScreenServices m_services;
    std::vector<std::shared_ptr<store::AgentProfile>> m_agents;
    QString m_selectedAgentId;
    QString m_goal;
    int m_stepLimit = 25;
    QPointer<AutonomousRunViewModel> m_run;
};

struct RunListRow {
    std::shared_ptr<store::AutonomousAgentRun> run;
    QString when;
};

// Every stored run, newest first; opens one in a run view, deletes runs, and sets up new ones.
class AutonomousRunsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the agent screens")
    Q_PROPERTY(QAbstractItemModel *runs READ runsModel CONSTANT)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    Q_PROPERTY(pellix::agentscreens::AutonomousRunViewModel *openRun READ openRun NOTIFY changed)
    Q_PROPERTY(pellix::agentscreens::AutonomousSetupViewModel *setup READ setup NOTIFY changed)
public:
    AutonomousRunsViewModel(AutonomousScreenServices services, QObject *parent = nullptr);
    ~AutonomousRunsViewModel() override;

    QAbstractItemModel *runsModel() const { return m_runs; }
    bool canCreate() const { return !m_agents.empty(); }
    AutonomousRunViewModel *openRun() const { return m_openRun; }
    AutonomousSetupViewModel *setup() const { return m_setup; }
    const std::vector<std::shared_ptr<store::AgentProfile>> &agents() const { return m_agents; }

    Q_INVOKABLE void reload();
    // Shows a stored run; false, and no view, when it was deleted meanwhile.
    Q_INVOKABLE bool open(const QString &runId);
    Q_INVOKABLE void closeRun();
    // A fresh form each time.
    Q_INVOKABLE void showSetup();
    Q_INVOKABLE void closeSetup();
    Q_INVOKABLE void deleteRuns(const QStringList &runIds);
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();
    void dismissed();

private:
    AutonomousScreenServices m_services;
    AgentScreenRows<RunListRow> *m_runs;
    std::vector<std::shared_ptr<store::AgentProfile>> m_agents;
    QPointer<AutonomousRunViewModel> m_openRun;
    QPointer<AutonomousSetupViewModel> m_setup;
};

}  // namespace pellix::agentscreens
