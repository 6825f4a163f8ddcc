/*
 * Builds the view models behind the agent screens from one set of services. The list model is made
 * once, with this object, while each make call returns a new sheet model. Sheets pass through
 * untilDismissed, which ties their life to their dismissed signal; having this object as parent
 * covers those never dismissed.
 */
#include "Pellix_Mac/agentscreens/agentscreens.h"

#include <QQmlEngine>

namespace pellix::agentscreens {

AgentScreens::AgentScreens(AgentScreensServices services, shell::MainWindowViewModel *window, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_list(new AgentListViewModel(window, this)) {
    // Filled in before any sheet is made, so no standing sheet is handed a null manualRun.
    if (!m_services.standing.manualRun) m_services.standing.manualRun = std::make_shared<ManualStandingRun>();
}

template <typename Sheet>
Sheet *AgentScreens::untilDismissed(Sheet *sheet) {
    // Kept by this object, not the script that asked: the sheet lets go of it on dismissal.
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::CppOwnership);
    // deleteLater waits for the event loop, so a sheet that emits dismissed from its own method
    // can still finish that method.
    connect(sheet, &Sheet::dismissed, sheet, &QObject::deleteLater);
    return sheet;
}

AgentEditorViewModel *AgentScreens::makeEditor(const QString &agentId) {
    return untilDismissed(new AgentEditorViewModel(m_services.editor,
                                                   agentId.isEmpty() ? std::nullopt : std::optional<QString>(agentId), this));
}

AutonomousRunsViewModel *AgentScreens::makeAutonomousRuns() {
    return untilDismissed(new AutonomousRunsViewModel(m_services.autonomous, this));
}

StandingAgentsViewModel *AgentScreens::makeStandingAgents() {
    return untilDismissed(new StandingAgentsViewModel(m_services.standing, this));
}

TemplateMarketplaceViewModel *AgentScreens::makeMarketplace() {
    return untilDismissed(new TemplateMarketplaceViewModel(m_services.marketplace, this));
}

}  // namespace pellix::agentscreens
