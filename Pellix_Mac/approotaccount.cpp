#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"

#include "account/urlsessionplustransport.h"
#include "async/sleep.h"
#include "platform/keychainbackend.h"

namespace pellix::app {

// The deployment is read once per launch; with the switch off nothing of the tier is made.
void AppRoot::installAccount() {
    auto loaded = account::PlusDeployment::load(account::processEnvironment());
    if (!account::PlusBuildSwitch::isEnabled(loaded)) return;
    auto services = std::make_unique<AccountServices>(AccountServices{
        *loaded, account::PlusConfig::from(*loaded), account::PlusEndpoint(QUrl(), true), nullptr, nullptr, m_clock, {}});
    services->endpoint = account::PlusEndpoint::current(account::processEnvironment(), services->config);
    services->transport = std::make_shared<account::URLSessionPlusTransport>(30, m_transport);
    services->kv = std::make_shared<account::KeychainPlusStore>(account::KeychainPlusStore::serviceName(),
                                                                m_keychainBackend, m_clock);
    services->makeAPI = [endpoint = services->endpoint, transport = services->transport](
                            std::shared_ptr<account::PlusIdTokenProvider> tokens) -> std::shared_ptr<account::PlusAPI> {
        return std::make_shared<account::PlusAPIClient>(
            endpoint, std::move(tokens), transport, account::PlusRetryPolicy(3, 0.5, 8, 20),
            QString::fromLatin1(account::PlusAPIClient::defaultClientTag), account::standardPlusRandom(),
            async::realSleep());
    };
    m_account = std::move(services);
}

}  // namespace pellix::app
