#pragma once

#include "Pellix_Mac/agentscreens/agenteditorviewmodel.h"
#include "Pellix_Mac/agentscreens/agentlistviewmodel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace pellix::agentscreens {

// Hands the agent screens their view models over the root's services; each sheet's view model
// lives until the sheet is dismissed.
class AgentScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QObject *agentList READ agentListObject CONSTANT)
public:
    AgentScreens(AgentEditorServices editorServices, shell::MainWindowViewModel *window, QObject *parent = nullptr);

    AgentListViewModel *agentList() const { return m_list; }
    QObject *agentListObject() const { return m_list; }

    // An empty id makes a new agent.
    Q_INVOKABLE pellix::agentscreens::AgentEditorViewModel *makeEditor(const QString &agentId);

private:
    AgentEditorServices m_editorServices;
    AgentListViewModel *m_list;
};

}  // namespace pellix::agentscreens
