#pragma once

#include "Pellix_Mac/agentscreens/agentscreenrows.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/persona.h"
#include "shareviews/shareflow.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace pellix::agentscreens {

struct AgentListRow {
    std::shared_ptr<store::AgentProfile> agent;
};
struct DiscussionListRow {
    std::shared_ptr<store::ChatThread> thread;
    qsizetype messageCount = 0;
    QString when;
};

// The Agents section's middle column: the group discussions, newest first, and the agents by
// name. Its selections are the main window's; each selecting action clears the other two.
class AgentListViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QAbstractItemModel *agents READ agentsModel CONSTANT)
    Q_PROPERTY(QAbstractItemModel *discussions READ discussionsModel CONSTANT)
    Q_PROPERTY(QString newDiscussionCaption READ newDiscussionCaption NOTIFY changed)
    Q_PROPERTY(QString selectedAgentId READ selectedAgentId NOTIFY changed)
    Q_PROPERTY(bool showOrchestratorError READ showOrchestratorError NOTIFY changed)
    Q_PROPERTY(QString orchestratorErrorMessage READ orchestratorErrorMessage NOTIFY changed)
    // The toolbar's "Share agents as a link…", while sharing is available.
    Q_PROPERTY(bool canShare READ canShare NOTIFY changed)
    Q_PROPERTY(QString shareTitle READ shareTitle CONSTANT)
public:
    static const QString missingConfigurationMessage;

    AgentListViewModel(shell::MainWindowViewModel *window, QObject *parent = nullptr);

    QAbstractItemModel *agentsModel() const { return m_agents; }
    QAbstractItemModel *discussionsModel() const { return m_discussions; }
    QString newDiscussionCaption() const;
    QString selectedAgentId() const;
    bool showOrchestratorError() const { return m_showError; }
    QString orchestratorErrorMessage() const { return m_errorMessage; }
    // The pill of a stored state: {word, tone}; an empty word for none.
    static QVariantMap pill(store::DiscussionState state);

    Q_INVOKABLE void reload();
    Q_INVOKABLE void selectAgent(const QString &agentId);
    // What a click on a discussion row does for its state: replay, reopen or open.
    Q_INVOKABLE void activateDiscussion(const QString &threadId);
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void deleteAgent(const QString &agentId);
    Q_INVOKABLE void deleteDiscussion(const QString &threadId);

    void setShareFlow(shareviews::ShareFlow *flow);
    bool canShare() const { return m_shareFlow && m_shareFlow->available(); }
    QString shareTitle() const;
    // Starts the share flow over every agent and persona; nothing while all there is are the
    // built-in personas.
    Q_INVOKABLE void shareAgents();
    // The pack: the agents and personas in their order by name, as "My agents"; none without an
    // agent and with only built-in personas.
    static std::optional<share::ShareReviewSource> agentPackSource(const QList<std::shared_ptr<store::AgentProfile>> &agents,
                                                                   const QList<std::shared_ptr<store::Persona>> &personas);

Q_SIGNALS:
    void changed();

private:
    void reopen(const std::shared_ptr<store::ChatThread> &thread);
    void showRebuilt(const std::shared_ptr<store::ChatThread> &thread);
    void showError(const QString &message);
    std::shared_ptr<store::ChatThread> discussionById(const QString &id) const;

    shell::MainWindowViewModel *m_window;
    AgentScreenRows<AgentListRow> *m_agents;
    AgentScreenRows<DiscussionListRow> *m_discussions;
    bool m_showError = false;
    QString m_errorMessage;
    quint64 m_reopenTicket = 0;
    QPointer<shareviews::ShareFlow> m_shareFlow;
};

}  // namespace pellix::agentscreens
