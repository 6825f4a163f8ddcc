#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"

#include "account/plusconfig.h"
#include "async/sleep.h"
#include "includedai/includedaiclientregistry.h"
#include "includedai/includedaiconsent.h"
#include "includedai/includedaihost.h"
#include "includedai/includedaipccregistry.h"
#include "includedai/plusaiclient.h"
#include "includedai/plusstreamingtransport.h"

namespace pellix::app {

// Before the providers: the consent rule asks the gate, the client factory the registry.
void AppRoot::installIncludedAIBase() {
    using namespace includedai;
    m_includedConsentStore = std::make_shared<IncludedAIConsentStore>(m_defaults);
    m_includedConsentGate = std::make_shared<IncludedAIConsentGate>(m_includedConsentStore);
    m_includedClients = std::make_shared<IncludedAIClientRegistry>();
    m_includedEngines = std::make_shared<IncludedAIPCCRegistry>();
    IncludedAIHost::Environment environment;
    environment.buildEnabled = m_plusDeployment && account::PlusBuildSwitch::isEnabled(*m_plusDeployment);
    environment.clients = m_includedClients;
    environment.gate = m_includedConsentGate;
    environment.clock = m_clock;
    // The chat API over the account server the tier talks to, with the runtime's sign-in: the
    // shared 30-second request transport for the usage query, and a streaming one (75 s idle)
    // over the root's connections for replies.
    environment.makeAPI = [this](const account::PlusRuntime &runtime) -> std::shared_ptr<IncludedAIAPI> {
        if (!m_account) return nullptr;
        auto streamer = std::make_shared<URLSessionStreamingTransport>(75, m_transport);
        return std::make_shared<PlusAIClient>(PlusAIClient::Dependencies{
            m_account->endpoint, runtime.tokens(), m_account->transport, std::move(streamer), AIRetryPolicy{2, 0.6, 2.5, 5.0},
            QString::fromLatin1(account::PlusAPIClient::defaultClientTag), [] { return AILimits::defaults(); },
            account::standardPlusRandom(), async::realSleep()});
    };
    m_includedHost = std::make_unique<IncludedAIHost>(std::move(environment));
    m_includedPicker = std::make_unique<IncludedAIPickerModel>(m_includedHost.get());
}

// The last step of the account tier's install: the provider over the one runtime.
void AppRoot::installIncludedAI() {
    if (!m_account || !m_account->runtime) return;
    m_includedHost->install(m_account->runtime, m_includedEngines->engine(), nullptr, m_includedConsentStore);
}

}  // namespace pellix::app
