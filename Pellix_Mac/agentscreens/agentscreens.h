#pragma once

#include "Pellix_Mac/agentscreens/agenteditorviewmodel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace pellix::agentscreens {

// Hands the agent screens their view models over the root's services; each sheet's view model
// lives until the sheet is dismissed.
class AgentScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
public:
    explicit AgentScreens(AgentEditorServices editorServices, QObject *parent = nullptr);

    // An empty id makes a new agent.
    Q_INVOKABLE pellix::agentscreens::AgentEditorViewModel *makeEditor(const QString &agentId);

private:
    AgentEditorServices m_editorServices;
};

}  // namespace pellix::agentscreens
