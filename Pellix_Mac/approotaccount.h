#pragma once

#include "account/plusapiclient.h"
#include "account/plusclock.h"
#include "account/plusconfig.h"
#include "account/pluskeyvaluestore.h"

#include <functional>
#include <memory>

namespace pellix::app {

// The account tier's base, made once when this installation's deployment switches it on: what
// the sign-in service, the runtime and every cloud feature are built over.
struct AccountServices {
    account::PlusDeployment deployment;
    account::PlusConfig config;
    account::PlusEndpoint endpoint;
    // One transport for every account-server client: 30-second request time-out.
    std::shared_ptr<account::PlusHTTPTransport> transport;
    // The account runtime's and sharing's store: keychain service "<bundle id>.plus".
    std::shared_ptr<account::KeychainPlusStore> kv;
    std::shared_ptr<const account::PlusClock> clock;
    // The account-server client over a token provider: three attempts, back-off 0.5 s to 8 s,
    // retry-after honoured up to 20 s, client tag "mac".
    std::function<std::shared_ptr<account::PlusAPI>(std::shared_ptr<account::PlusIdTokenProvider>)> makeAPI;
};

}  // namespace pellix::app
