#pragma once

#include "Pellix_Mac/agentscreens/agentscreenrows.h"
#include "Pellix_Mac/settings/editorsheet.h"
#include "store/standingagent.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::agents {
class StandingAgentRunner;
}
namespace pellix::knowledge {
class KnowledgeIndexCoordinator;
}
namespace pellix::platform {
class Clock;
class Defaults;
}  // namespace pellix::platform
namespace pellix::store {
class ModelContext;
class OwnedWork;
struct StoreError;
}  // namespace pellix::store
namespace pellix::shell {
class StoreWatch;
}

namespace pellix::agentscreens {

// The agent a "Run now" started, kept beside the runner rather than in a sheet: the run goes
// on when the sheet closes, and a sheet opened again still sees it.
class ManualStandingRun : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::optional<QString> agentId;
    void set(std::optional<QString> id) {
        agentId = std::move(id);
        Q_EMIT changed();
    }
Q_SIGNALS:
    void changed();
};

struct StandingScreenServices {
    store::ModelContext *context = nullptr;
    store::OwnedWork *ownedWork = nullptr;
    shell::StoreWatch *storeWatch = nullptr;
    std::shared_ptr<agents::StandingAgentRunner> runner;  // none: Run now does nothing
    std::shared_ptr<platform::Defaults> defaults;           // the folder triggers
    std::shared_ptr<const platform::Clock> clock;
    knowledge::KnowledgeIndexCoordinator *folders = nullptr;  // none: no watched folders
    // Whether notifications can be shown; asked before a run and after a save, answer unused.
    std::function<QCoro::Task<bool>()> requestNotificationAuthorization;
    std::shared_ptr<ManualStandingRun> manualRun;
    // Saves the context; tests put a failing one in.
    std::function<std::expected<void, store::StoreError>()> saveStore;
};

// "Daily · ~8:00 · last 3 hours ago · next ≈ in 17 hours"; the times in the locale given (none:
// the process's).
QString standingAgentCaption(const store::StandingAgent &agent, const QDateTime &now, const char *locale = nullptr);

// A standing agent created or changed: its task, model, schedule and folder trigger.
class StandingAgentEditorViewModel : public settings::EditorSheet {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the standing agents list")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString goal READ goal WRITE setGoal NOTIFY changed)
    Q_PROPERTY(QString providerId READ providerId NOTIFY changed)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY changed)
    Q_PROPERTY(QString frequency READ frequencyRaw WRITE setFrequencyRaw NOTIFY changed)
    Q_PROPERTY(int preferredHour READ preferredHour WRITE setPreferredHour NOTIFY changed)
    Q_PROPERTY(QString triggerFolderId READ triggerFolderId WRITE setTriggerFolderId NOTIFY changed)
    // {id, label}
    Q_PROPERTY(QVariantList providers READ providers CONSTANT)
    // {id, label}: "No folder" first
    Q_PROPERTY(QVariantList folderOptions READ folderOptions NOTIFY changed)
    Q_PROPERTY(QString folderNote READ folderNote NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
public:
    struct Provider {
        QString id, label, defaultModel;
    };
    static const std::vector<Provider> &providerTable();

    StandingAgentEditorViewModel(StandingScreenServices services, std::optional<QString> agentId, QObject *parent = nullptr);

    QString name() const { return m_name; }
    QString goal() const { return m_goal; }
    QString providerId() const { return m_providerId; }
    QString model() const { return m_model; }
    QString frequencyRaw() const { return store::rawValue(m_frequency); }
    int preferredHour() const { return m_hour; }
    QString triggerFolderId() const { return m_folderId; }
    QVariantList providers() const;
    QVariantList folderOptions() const;
    QString folderNote() const;
    bool canSave() const;

    void setName(const QString &v);
    void setGoal(const QString &v);
    void setModel(const QString &v);
    void setFrequencyRaw(const QString &v);
    void setPreferredHour(int hour);
    void setTriggerFolderId(const QString &v);
    // The person's pick: the model becomes that provider's default.
    Q_INVOKABLE void chooseProvider(const QString &id);
    // Writes the agent and its trigger and closes; a refused save keeps the sheet open.
    Q_INVOKABLE bool save();

private:
    StandingScreenServices m_services;
    std::optional<QString> m_agentId;
    QString m_name = QStringLiteral("Morning Brief");
    QString m_goal;
    QString m_providerId = QStringLiteral("openai");
    QString m_model;
    store::StandingAgentFrequency m_frequency = store::StandingAgentFrequency::daily;
    int m_hour = 8;
    QString m_folderId;
};

struct StandingListRow {
    std::shared_ptr<store::StandingAgent> agent;
    QString caption;
};

// Every standing agent, newest first, with its schedule switch, Run now, Edit and Delete.
class StandingAgentsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the agent screens")
    Q_PROPERTY(QAbstractItemModel *agents READ agentsModel CONSTANT)
    Q_PROPERTY(QString runningAgentId READ runningAgentId NOTIFY changed)
    Q_PROPERTY(pellix::agentscreens::StandingAgentEditorViewModel *editor READ editor NOTIFY changed)
    Q_PROPERTY(QString footnote READ footnote CONSTANT)
public:
    StandingAgentsViewModel(StandingScreenServices services, QObject *parent = nullptr);

    QAbstractItemModel *agentsModel() const { return m_agents; }
    QString runningAgentId() const;
    StandingAgentEditorViewModel *editor() const { return m_editor; }
    static QString footnote();

    Q_INVOKABLE void reload();
    // An empty id: a new agent.
    Q_INVOKABLE void edit(const QString &agentId);
    Q_INVOKABLE void setEnabled(const QString &agentId, bool on);
    Q_INVOKABLE void runNow(const QString &agentId);
    Q_INVOKABLE void deleteAgent(const QString &agentId);
    Q_INVOKABLE void dismiss() { Q_EMIT dismissed(); }

Q_SIGNALS:
    void changed();
    void dismissed();

private:
    std::shared_ptr<store::StandingAgent> agentById(const QString &id) const;

    StandingScreenServices m_services;
    AgentScreenRows<StandingListRow> *m_agents;
    QPointer<StandingAgentEditorViewModel> m_editor;
};

}  // namespace pellix::agentscreens
