#include "Pellix_Mac/approotaccount.h"

#include "account/plusruntime.h"
#include "share/sharehost.h"

namespace pellix::app {

// The service is built only over a runtime and the deployment's share host; without one the
// host still takes no link.
void installShare(AccountServices &services, std::shared_ptr<network::HttpTransport> http) {
    services.share = std::make_shared<share::ShareHost>(true, services.deployment.shareHost);
    if (!services.runtime) return;
    share::ShareHost::Platform platform;
    platform.kv = services.kv;  // the account store's ".plus" keychain service
    platform.endpoint = services.endpoint;
    platform.makeTransport = share::ShareAPIClient::standardTransport(std::move(http));
    platform.clock = services.clock;
    services.share->start(services.runtime, std::move(platform));
}

}  // namespace pellix::app
