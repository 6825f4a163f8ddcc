#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"

#include "Pellix_Mac/signin/firebaseauthgateway.h"
#include "Pellix_Mac/signin/googlesigninsource.h"
#include "account/urlsessionplustransport.h"
#include "async/sleep.h"
#include "async/taskhandle.h"
#include "cloudagents/agentlocalstore.h"
#include "includedai/includedaihost.h"
#include "platform/installidentity.h"
#include "platform/installscopedkeychainbackend.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "syncstore/syncstorecontainer.h"
#include "worksync/workviewstore.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrlQuery>

namespace pellix::app {

QUrl unwrapSignInHandOver(const QUrl &url) {
    if (url.scheme() != u"pellix" || url.host() != u"signin" || !(url.path().isEmpty() || url.path() == u"/") ||
        url.hasFragment() || !url.userInfo().isEmpty() || url.port() != -1)
        return url;
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    if (items.size() != 1 || items.front().first != u"link") return url;
    const QUrl inner(items.front().second, QUrl::StrictMode);
    if (!inner.isValid() || inner.scheme() != u"https" || inner.host().isEmpty()) return url;
    return inner;
}

std::optional<account::PlusDeployment> AppRoot::Environment::loadDeployment(const account::PlusEnvironment &environment) {
    auto loaded = account::PlusDeployment::load(environment);
    if (!account::PlusBuildSwitch::isEnabled(loaded)) return std::nullopt;
    return *loaded;
}

std::function<bool(const QUrl &)> AppRoot::Environment::desktopOpener() {
    return [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

namespace {

// Whether this data root's own files show that the account tier ran here: a sync's node id, the
// cloud agents' sealed results (sent only to a registered device), or the Work exchange's views.
bool holdsAccountState() {
    return syncstore::SyncStoreContainer::holdsNodeId(syncstore::SyncStoreContainer::defaultURL()) ||
           cloudagents::AgentLocalStore::holdsSealed(cloudagents::AgentLocalStore::defaultDirectory()) ||
           QFileInfo::exists(worksync::WorkFileViewStore::defaultPath());
}

// The items are named by this data root's install. Those an earlier build kept under bare names
// are taken up only by the data root whose own state shows that the account tier ran there,
// decided once when its install file is made: a new data root never inherits another's sign-in
// or key ring. A data root copied elsewhere is a new install, signed in and joined anew, and
// syncs under a node id of its own: under the original's, either would take the other's edits
// for its own earlier ones and drop them. The same folder under another path stays the install.
// Without an install file nothing of the tier can be kept, as with a locked keychain.
std::shared_ptr<platform::KeychainBackend> installKeychain(std::shared_ptr<platform::KeychainBackend> shared) {
    const auto identity = platform::InstallIdentity::loadOrMake(platform::InstallIdentity::defaultPath(), holdsAccountState, [] {
        return syncstore::SyncStoreContainer::forgetNodeId(syncstore::SyncStoreContainer::defaultURL());
    });
    if (!identity) {
        auto refusing = std::make_shared<platform::InMemoryKeychainBackend>();
        refusing->setAvailable(false);
        return refusing;
    }
    return std::make_shared<platform::InstallScopedKeychainBackend>(std::move(shared), identity->id, identity->ownsBareItems);
}

}  // namespace

// The deployment is read once per launch; with the switch off nothing of the tier is made.
void AppRoot::installAccount() {
    const bool switchOn = m_plusDeployment && account::PlusBuildSwitch::isEnabled(*m_plusDeployment);
    m_plusHost = std::make_unique<account::PlusHost>(switchOn);
    installAccountServices();
    installCloudAgents();
    if (m_account) installShare(*m_account, m_transport);
    accountviews::PlusLinks links;
    if (m_account) {
        links.termsURL = m_account->config.termsURL;
        links.privacyURL = m_account->config.privacyURL;
    }
    links.openURL = m_openURL;
    m_plusSettings = std::make_unique<accountviews::PlusSettingsEntries>(m_plusHost.get(), std::move(links));
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) accountServicesBecameActive();
        });
    }
}

// The runtime first, then each feature host in its order (sync, cloud agents, Work, share,
// included AI), each registering its clean-up with the runtime.
void AppRoot::installAccountServices() {
    if (!m_plusHost->switchOn()) return;
    const account::PlusDeployment &deployment = *m_plusDeployment;
    auto services = std::make_unique<AccountServices>(AccountServices{
        deployment, account::PlusConfig::from(deployment), account::PlusEndpoint(QUrl(), true), nullptr, nullptr, m_clock, {}, {}, {}});
    services->endpoint = account::PlusEndpoint::current(account::processEnvironment(), services->config);
    services->transport = std::make_shared<account::URLSessionPlusTransport>(30, m_transport);
    services->keychain = installKeychain(m_keychainBackend);
    services->kv = std::make_shared<account::KeychainPlusStore>(account::KeychainPlusStore::serviceName(),
                                                                services->keychain, m_clock);
    services->makeAPI = [endpoint = services->endpoint, transport = services->transport](
                            std::shared_ptr<account::PlusIdTokenProvider> tokens) -> std::shared_ptr<account::PlusAPI> {
        return std::make_shared<account::PlusAPIClient>(
            endpoint, std::move(tokens), transport, account::PlusRetryPolicy(3, 0.5, 8, 20),
            QString::fromLatin1(account::PlusAPIClient::defaultClientTag), account::standardPlusRandom(),
            async::realSleep());
    };
    if (deployment.auth) {
        auto keychain = std::make_shared<platform::KeychainManager>(
            signin::FirebaseAuthGateway::keychainService(), platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly,
            false, services->keychain, m_clock);
        services->gateway = std::make_shared<signin::FirebaseAuthGateway>(*deployment.auth, m_transport, keychain, m_clock);
        // The stored user is read on the keychain lane; it reaches the runtime through the stream.
        async::spawnOnMain([gateway = services->gateway](std::stop_token) -> QCoro::Task<void> {
            auto starting = gateway->start();
            co_await std::move(starting);
        });
    }
    services->runtime = m_plusHost->install([&]() {
        account::PlusDependencies d;
        d.platform = account::PlusPlatform::mac;
        d.configured = services->gateway != nullptr;
        d.googleConfigured = deployment.google.has_value();
        d.auth = services->gateway ? std::static_pointer_cast<account::AuthGateway>(services->gateway)
                                   : std::make_shared<account::UnconfiguredAuthGateway>();
        d.apple = std::make_shared<account::UnconfiguredAppleSource>();
        if (deployment.google)
            d.google = std::make_shared<signin::GoogleSignInSource>(deployment.google, m_transport, m_openURL);
        else
            d.google = std::make_shared<account::UnconfiguredGoogleSource>();
        d.makeAPI = services->makeAPI;
        d.kv = services->kv;
        d.clock = m_clock;
        d.config = services->config;
        d.flagsLifetime = m_plusFlagsLifetime;
        return d;
    });
    m_account = std::move(services);
    installIncludedAI();
}

bool AppRoot::handleAccountURL(const QUrl &url) {
    if (!m_plusHost || !m_plusHost->switchOn() || !m_plusHost->runtime()) return false;
    // The loopback listener receives Google's redirect itself: nothing here is Google's.
    return m_plusHost->runtime()->handleIncoming(unwrapSignInHandOver(url));
}

void AppRoot::accountServicesBecameActive() {
    if (m_plusHost && m_plusHost->runtime()) m_plusHost->runtime()->appBecameActive();
    syncBecameActive();
    if (m_includedHost) m_includedHost->appBecameActive();
    cloudAgentsBecameActive();
}

QObject *AppRoot::plusSettingsObject() const { return m_plusSettings.get(); }

}  // namespace pellix::app
