/*
 * Builds the cloud agents on top of the account runtime and tells them when the app becomes
 * active. Two key-value stores share the account's keychain under separate service names, one for
 * device keys and one for state. They go into a platform description together with the scheduler,
 * notifier, transport and clock, and the host is installed with it. Without an account runtime
 * nothing is made and m_cloudAgents stays as it was.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/approotcloudagents.h"

#include "account/urlsessionplustransport.h"
#include "cloudagents/agentlocalstore.h"

#include <QPointer>

namespace pellix::app {

// After the account runtime, so the host's sign-out hook runs before the account forgets itself.
void AppRoot::installCloudAgents() {
    if (!m_account || !m_account->runtime) return;
    auto services = std::make_unique<CloudAgentsServices>();
    // The device keys get a store of their own, so their entries stay apart from the state records
    // written through stateKv.
    services->keysKv = std::make_shared<account::KeychainPlusStore>(cloudagents::AgentDeviceKeyStore::serviceName(),
                                                                    m_account->keychain, m_clock);
    services->stateKv = std::make_shared<account::KeychainPlusStore>(cloudagents::AgentLocalStore::serviceName(),
                                                                     m_account->keychain, m_clock);
    services->keys = std::make_shared<cloudagents::AgentDeviceKeyStore>(services->keysKv, m_clock);
    services->scheduler = std::make_shared<cloudagents::AgentsPlatformScheduler>();
    // A notifier already set on the root wins; the local one is made only when there is none.
    services->notifier = m_agentsNotifier;
    if (!services->notifier) services->notifier = std::make_shared<cloudagents::AgentsLocalNotifier>();
    services->host = std::make_shared<cloudagents::AgentsHost>();

    cloudagents::AgentsHost::Platform platform{
        .scheduler = services->scheduler,
        .notifier = services->notifier,
        .directory = cloudagents::AgentLocalStore::defaultDirectory(),
        .kv = services->stateKv,
        .keys = services->keys,
        .endpoint = m_account->endpoint,
        // Result records can be large: a minute per request.
        .transport = std::make_shared<account::URLSessionPlusTransport>(60, m_transport),
        .clock = m_clock,
        .sleep = {},
        // The shell is made later; the root may be gone before a decision ends.
        .handDraft = [root = QPointer<AppRoot>(this)](const QString &text) {
            // Both checks run when a draft is handed over: the text is dropped if the root is gone
            // or has no handoff yet.
            if (root && root->m_draftHandoff) root->m_draftHandoff->request(text);
        },
    };
    services->host->install(m_plusHost->switchOn(), m_account->runtime, std::move(platform));
    // Published only after the install, so other methods of the root see either no cloud agents or
    // an installed host.
    m_cloudAgents = std::move(services);
}

void AppRoot::cloudAgentsBecameActive() {
    if (m_cloudAgents && m_account) m_cloudAgents->host->appBecameActive(m_account->runtime);
}

}  // namespace pellix::app
