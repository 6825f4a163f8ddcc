/*
 * Connects the MCP connector catalogue, the remote hub and the client manager to the connectors
 * screen, the sign-in sections and the chat's extras bar. The screen and the sections share the
 * same sign-in and rediscover tasks, built by the helpers below, so both behave alike. The hub is
 * handed to most callbacks as a plain pointer, so it has to outlive the screen and the sections;
 * the chat bar's lookup checks for it instead. The catalogue, hub and manager must be set before
 * the screen is installed, since it takes them as they are then.
 */
#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "mcpconnectors/mcpchatextrasmodel.h"
#include "mcpconnectors/mcpconnector.h"
#include "mcpviews/mcpchatextrasbarmodel.h"
#include "mcpviews/mcpconnectorsviewmodel.h"
#include "mcpviews/mcpsigninsectionmodel.h"
#include "platform/keychainlane.h"
#include "remotemcp/mcpremotehub.h"
#include "remotemcp/mcpremoteurlpolicy.h"
#include "remotemcp/mcpwebauthenticator.h"
#include "store/mcpserverconfig.h"
#include "tools/mcpclientmanager.h"

#include <QPointer>

namespace pellix::app {

namespace {
// The last field, the server's name-value pairs, is left empty here. Sign-in, sign-out and the
// signed-in check use this entry; only the chat lookup below resolves the pairs, which means
// reading secrets.
remotemcp::MCPRemoteServerEntry entryOf(const store::MCPServerConfig &server) {
    return remotemcp::MCPRemoteServerEntry{server.id(), server.sseURL(), server.catalogId(), {}};
}

mcpviews::MCPSignInSectionModel::ServerTask signInThrough(remotemcp::MCPRemoteHub *hub,
                                                          std::shared_ptr<remotemcp::BrowserWebAuthenticator> web) {
    // The server is taken by value, so the coroutine holds its own reference to the config until
    // the sign-in ends, even if the caller lets go of it.
    return [hub, web](std::shared_ptr<store::MCPServerConfig> server) -> QCoro::Task<void> {
        auto signingIn = hub->signIn(entryOf(*server), web);
        co_await std::move(signingIn);
    };
}

mcpviews::MCPSignInSectionModel::ServerTask rediscoverThrough(std::shared_ptr<tools::MCPClientManager> manager) {
    return [manager](std::shared_ptr<store::MCPServerConfig> server) -> QCoro::Task<void> {
        auto asking = manager->rediscover(std::move(server));
        auto found = co_await std::move(asking);
        // The result is dropped on purpose, because a ServerTask returns nothing. The caller
        // learns only that rediscovery has ended, not what it found.
        Q_UNUSED(found);
    };
}
}  // namespace

// Entries in the environment replace the built-in catalogue and are not added to it: with two
// entries given, the catalogue is built from just those two.
void AppRoot::installConnectors(const Environment &environment) {
    // A test hands in entries on loopback, so nothing here reaches a vendor's host.
    m_connectors = environment.connectors.empty()
                       ? std::make_shared<const mcpconnectors::MCPConnectors>()
                       : std::make_shared<const mcpconnectors::MCPConnectors>(environment.connectors);
}

QObject *AppRoot::connectorsScreenObject() const { return m_connectorsScreen.get(); }

void AppRoot::installConnectorsScreen() {
    mcpviews::MCPConnectorsViewModel::Services services;
    services.catalogue = m_connectors;
    services.context = m_context.get();
    services.secrets = m_mcpSecrets;
    // The trust object is captured itself, not through the root, so recording a typed address
    // needs nothing else from the root.
    services.recordTyped = [trust = m_remoteTrust](const QString &id, const std::optional<QString> &url) {
        trust->recordTyped(id, url);
    };
    remotemcp::MCPRemoteHub *hub = m_remoteHub.get();
    services.signIn = signInThrough(hub, m_webSignIn);
    services.rediscover = rediscoverThrough(m_mcpManager);
    services.makeSignInSection = [this](std::shared_ptr<store::MCPServerConfig> server, QObject *parent) {
        return makeSignInSection(std::move(server), parent);
    };
    m_connectorsScreen = std::make_unique<mcpviews::MCPConnectorsViewModel>(std::move(services));
}

// Builds one section for one server. The section is a child of the given parent, which deletes it;
// with a null parent the caller has to delete it.
mcpviews::MCPSignInSectionModel *AppRoot::makeSignInSection(std::shared_ptr<store::MCPServerConfig> server,
                                                            QObject *parent) {
    remotemcp::MCPRemoteHub *hub = m_remoteHub.get();
    mcpviews::MCPSignInSectionModel::Services s;
    s.catalogue = m_connectors;
    s.context = m_context.get();
    // The token store answers from the keychain: read on its lane, never on the UI thread.
    s.isSignedIn = [hub](std::shared_ptr<store::MCPServerConfig> server) -> QCoro::Task<bool> {
        // A server for which the hub has no OAuth manager counts as not signed in, and the
        // keychain is not touched.
        auto manager = hub->oauth(entryOf(*server));
        if (!manager) co_return false;
        auto reading = platform::onKeychainLane<bool, const remotemcp::MCPOAuthManager>(
            manager, [](const remotemcp::MCPOAuthManager &m) { return m.isSignedIn(); });
        const bool signedIn = co_await std::move(reading);
        co_return signedIn;
    };
    // Asks the hub anew at each call, so the answer follows the hub's current set of server ids
    // and is not a copy from when the section was made.
    s.needsSignIn = [hub](const QString &id) { return hub->needsSignIn().contains(id); };
    s.signIn = signInThrough(hub, m_webSignIn);
    s.signOut = [hub](std::shared_ptr<store::MCPServerConfig> server) -> QCoro::Task<void> {
        auto leaving = hub->signOut(entryOf(*server));
        co_await std::move(leaving);
    };
    s.rediscover = rediscoverThrough(m_mcpManager);
    s.invalidate = [manager = m_mcpManager](const QString &id) { manager->invalidate(id); };
    auto *section = new mcpviews::MCPSignInSectionModel(std::move(s), std::move(server), parent);
    // Signal to signal: a change in the hub is passed on as the section's own signal. It does not
    // say which server changed, so sections of other servers emit too. Qt drops the connection
    // when either end is destroyed.
    QObject::connect(hub, &remotemcp::MCPRemoteHub::signInStateChanged, section,
                     &mcpviews::MCPSignInSectionModel::signInStateChanged);
    return section;
}

void AppRoot::installConnectorsChatHooks(chatwindow::ChatScreenServices &screenServices) {
    // The bar's connections are the hub's clients, with the server's own name-value pairs.
    screenServices.makeMCPExtras = [this](std::shared_ptr<chat::ChatViewModel> viewModel, QObject *parent) -> QObject * {
        // Finds the connection for one server in three steps: none if the hub is gone or the
        // server is not of type "http", then the hub's existing client, and only then a new one
        // from the hub. The order matters, since only the last step resolves the pairs through the
        // secret store.
        auto lookup = [hub = QPointer(m_remoteHub.get()), secrets = m_mcpSecrets](const store::MCPServerConfig &server)
            -> std::shared_ptr<mcpconnectors::MCPChatExtrasModel::Connection> {
            if (!hub || server.serverType() != QLatin1String("http")) return nullptr;
            // The tools' client when there is one, so its pairs are not read again here.
            if (auto existing = hub->existingClient(server.id())) return mcpconnectors::MCPChatExtrasModel::remote(existing);
            return mcpconnectors::MCPChatExtrasModel::remote(hub->client(remotemcp::MCPRemoteServerEntry{
                server.id(), server.sseURL(), server.catalogId(), server.resolvedEnv(*secrets)}));
        };
        return new mcpviews::MCPChatExtrasBarModel(std::move(viewModel), m_context.get(), std::move(lookup), parent);
    };
}

}  // namespace pellix::app
