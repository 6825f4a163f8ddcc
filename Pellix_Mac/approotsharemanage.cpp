#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"

#include "share/sharehost.h"
#include "shareviews/shareentrypoints.h"
#include "shareviews/shareflow.h"

namespace pellix::app {

// The settings page of share links and the received-link sheet, over the share host when the
// account tier made one; without it the page says this build has none.
void AppRoot::installShareEntryPoints() {
    shareviews::ShareScreenServices services;
    services.context = m_context.get();
    services.keychain = m_keychain;  // the API keys: a suggested model needs its provider's key
    if (m_shareFlow) services.actions = m_shareFlow->actions();  // the browser opening keeps the key off command lines
    if (m_account) services.supportEmail = m_account->deployment.supportEmail.value_or(QString());
    m_shareEntries = std::make_unique<shareviews::ShareEntryPoints>(m_account ? m_account->share : nullptr,
                                                                     std::move(services));
}

QObject *AppRoot::shareEntryPointsObject() const { return m_shareEntries.get(); }

}  // namespace pellix::app
