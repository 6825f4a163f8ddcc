#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"

#include "Pellix_Mac/agentscreens/agentscreens.h"
#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "Pellix_Mac/discussionscreens/discussionscreens.h"
#include "accountviews/plusview.h"
#include "share/sharehost.h"
#include "shareviews/sharebrowser.h"
#include "shareviews/shareflow.h"

namespace pellix::app {

// The share flow over the account tier's share host; without the tier its gate stays closed and
// no share entry shows.
void AppRoot::installShareScreens() {
    std::shared_ptr<share::ShareHost> host = m_account ? m_account->share : nullptr;
    std::optional<QString> hostName = m_account ? m_account->deployment.shareHost : std::nullopt;
    m_shareFlow = std::make_unique<shareviews::ShareFlow>(std::move(host), std::move(hostName),
                                                          [] { return QDateTime::currentDateTimeUtc(); });
    m_shareFlow->setAccountScreens(m_plusSettings.get());  // signed out, the sheet leads to sign-in
    // Pages of a run that ended within their minute.
    shareviews::ShareBrowser::removeLeftOverPages();
}

// The share entries of the agent list and of the discussion reports.
void AppRoot::installShareEntries() {
    if (m_agentScreens) m_agentScreens->agentList()->setShareFlow(m_shareFlow.get());
    if (m_discussionScreens) m_discussionScreens->setShareFlow(m_shareFlow.get());
}

void AppRoot::installShareChatHooks(chatwindow::ChatScreenServices &screenServices) {
    screenServices.shareFlow = m_shareFlow.get();
}

QObject *AppRoot::shareFlowObject() const { return m_shareFlow.get(); }

}  // namespace pellix::app
