#pragma once

#include "account/plusapiclient.h"
#include "account/plusclock.h"
#include "account/plusconfig.h"
#include "account/pluskeyvaluestore.h"
#include "account/plusruntime.h"
#include "accountviews/plusview.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::platform {
class KeychainBackend;
}
namespace pellix::network {
class HttpTransport;
}
namespace pellix::share {
class ShareHost;
}
namespace pellix::signin {
class FirebaseAuthGateway;
}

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
    // retry-after honoured up to 20 s, client tag "linux".
    std::function<std::shared_ptr<account::PlusAPI>(std::shared_ptr<account::PlusIdTokenProvider>)> makeAPI;
    // The hosted sign-in service's client, when the deployment has an "auth" section.
    std::shared_ptr<signin::FirebaseAuthGateway> gateway;
    // The one runtime every account-tier host installs against.
    std::shared_ptr<account::PlusRuntime> runtime;
    // Share links: the host takes links of the deployment's share host and, with one, runs the
    // share service (approotshare.cpp).
    std::shared_ptr<share::ShareHost> share;
    // The keychain of every account-tier item (sign-in, sync key ring and settings, cloud-agent
    // device keys, Work state): scoped by this data root's install, so another data root of the
    // same user, on the same Secret Service, never takes them up.
    std::shared_ptr<platform::KeychainBackend> keychain;
};

// Builds the share host over the tier's runtime, store and transport, after the cloud agents.
void installShare(AccountServices &services, std::shared_ptr<network::HttpTransport> http);

// A "pellix://signin?link=<https link>" hand-over (what a deployment's finishing page can give a
// desktop) as the https link it carries: exactly one "link" parameter and nothing else. Any
// other URL comes back unchanged.
QUrl unwrapSignInHandOver(const QUrl &url);

}  // namespace pellix::app
