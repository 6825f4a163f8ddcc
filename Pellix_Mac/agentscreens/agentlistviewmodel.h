#pragma once

#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"

#include <QAbstractListModel>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace pellix::agentscreens {

// Rows of one kind, read through their roles; the whole list is replaced when the store changes.
template <typename Row>
class AgentScreenRows : public QAbstractListModel {
public:
    using Roles = std::vector<std::pair<QByteArray, std::function<QVariant(const Row &)>>>;
    AgentScreenRows(Roles roles, QObject *parent) : QAbstractListModel(parent), m_roles(std::move(roles)) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
        const int at = role - Qt::UserRole;
        if (role == Qt::DisplayRole) return m_roles.front().second(m_rows[size_t(index.row())]);
        if (at < 0 || at >= int(m_roles.size())) return {};
        return m_roles[size_t(at)].second(m_rows[size_t(index.row())]);
    }
    QHash<int, QByteArray> roleNames() const override {
        QHash<int, QByteArray> names;
        for (int i = 0; i < int(m_roles.size()); ++i) names.insert(Qt::UserRole + i, m_roles[size_t(i)].first);
        return names;
    }
    void replace(std::vector<Row> rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const std::vector<Row> &rows() const { return m_rows; }

private:
    Roles m_roles;
    std::vector<Row> m_rows;
};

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

Q_SIGNALS:
    void changed();

private:
    void reopen(const std::shared_ptr<store::ChatThread> &thread);
    void showError(const QString &message);
    std::shared_ptr<store::ChatThread> discussionById(const QString &id) const;

    shell::MainWindowViewModel *m_window;
    AgentScreenRows<AgentListRow> *m_agents;
    AgentScreenRows<DiscussionListRow> *m_discussions;
    bool m_showError = false;
    QString m_errorMessage;
};

}  // namespace pellix::agentscreens
