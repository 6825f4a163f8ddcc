#pragma once

#include "Pellix_Mac/agentscreens/agenteditorviewmodel.h"
#include "Pellix_Mac/agentscreens/agentlistviewmodel.h"
#include "Pellix_Mac/agentscreens/autonomousscreens.h"
#include "Pellix_Mac/agentscreens/standingscreens.h"
#include "Pellix_Mac/agentscreens/templatemarketplace.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace pellix::agentscreens {

struct AgentScreensServices {
    AgentEditorServices editor;
    AutonomousScreenServices autonomous;
    StandingScreenServices standing;
    MarketplaceServices marketplace;
    // The decoded pictures a run's screenshots are drawn from.
    std::shared_ptr<QObject> attachmentPictures;
};

// Hands the agent screens their view models over the root's services; each sheet's view model
// lives until the sheet is dismissed.
class AgentScreens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QObject *agentList READ agentListObject CONSTANT)
    Q_PROPERTY(QObject *attachmentPictures READ attachmentPictures CONSTANT)
public:
    AgentScreens(AgentScreensServices services, shell::MainWindowViewModel *window, QObject *parent = nullptr);

    AgentListViewModel *agentList() const { return m_list; }
    QObject *agentListObject() const { return m_list; }
    QObject *attachmentPictures() const { return m_services.attachmentPictures.get(); }

    // An empty id makes a new agent.
    Q_INVOKABLE pellix::agentscreens::AgentEditorViewModel *makeEditor(const QString &agentId);
    Q_INVOKABLE pellix::agentscreens::AutonomousRunsViewModel *makeAutonomousRuns();
    Q_INVOKABLE pellix::agentscreens::StandingAgentsViewModel *makeStandingAgents();
    Q_INVOKABLE pellix::agentscreens::TemplateMarketplaceViewModel *makeMarketplace();

private:
    template <typename Sheet>
    Sheet *untilDismissed(Sheet *sheet);

    AgentScreensServices m_services;
    AgentListViewModel *m_list;
};

}  // namespace pellix::agentscreens
