/*
 * Builds the connector and tool layer in two steps. installRemoteMCP makes the curl transport, the
 * sign-in token store, the trust record and the hub for remote servers; installTools then builds
 * the client manager, the registry and the built-in tools over them. The second step copies the
 * transport and borrows the hub, so it has to run after the first, and it also reads the defaults,
 * the connector secrets and the image services, which must be set by then.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"

#include "async/exceptions.h"
#include "imagegen/imagegenerationservice.h"
#include "mcp/mcpserverstatuscenter.h"
#include "mcp/websearchmcp.h"
#include "network/curltransport.h"
#include "platform/keychainmanager.h"
#include "platform/mcpsecretstore.h"
#include "remotemcp/mcpoauthtokenstore.h"
#include "remotemcp/mcpremoteerror.h"
#include "remotemcp/mcpremotehub.h"
#include "remotemcp/mcpwebauthenticator.h"
#include "store/mcpserverconfig.h"
#include "tools/builtintools.h"
#include "tools/mcpclientmanager.h"
#include "tools/mcpservercatalog.h"
#include "tools/toolregistry.h"
#include "PellixJS/jssandbox.h"

namespace pellix::app {

void AppRoot::installRemoteMCP() {
    m_transport = std::make_shared<network::CurlTransport>();
    // Sign-in tokens live in a keychain service of their own, read afresh every time.
    auto oauthKeychain = std::make_shared<platform::KeychainManager>(
        platform::KeychainManager::serviceName(QStringLiteral(".mcpoauth")),
        platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly, false, m_keychainBackend, m_clock);
    // The defaults are dereferenced here, so they have to exist before this step.
    m_remoteTrust = std::make_shared<remotemcp::MCPRemoteTrust>(*m_defaults);
    // The environment's opener when it has one, so a test's browser follows the redirects.
    m_webSignIn = m_openURL ? std::make_shared<remotemcp::BrowserWebAuthenticator>(m_openURL)
                            : std::make_shared<remotemcp::BrowserWebAuthenticator>();
    m_oauthTokens = std::make_shared<remotemcp::MCPOAuthTokenStore>(oauthKeychain);
    remotemcp::MCPRemoteHub::Services hubServices{m_transport, m_oauthTokens, m_remoteTrust};
    // Captures the connectors pointer as it is now, not the root: one assigned later would not be
    // seen, and it is called without a null check.
    hubServices.isBuiltInConnector = [connectors = m_connectors](const QString &catalogId,
                                                                const std::optional<QString> &address) {
        return connectors->isBuiltInConnector(catalogId, address);
    };
    m_remoteHub = std::make_unique<remotemcp::MCPRemoteHub>(std::move(hubServices));
}

void AppRoot::installTools(const Environment &environment) {
    m_mcpStatus = std::make_unique<mcp::MCPServerStatusCenter>();
    tools::MCPClientManager::Dependencies deps;
    // The defaults and the status centre are lent as plain pointers; the root keeps them and must
    // hold them for as long as the manager uses them.
    deps.defaults = m_defaults.get();
    deps.secrets = m_mcpSecrets;
    deps.statusCenter = m_mcpStatus.get();
    deps.catalogue = tools::MCPCatalog::trustCheckEntries();
    // Local and SSE servers by their own transports; "http" servers through the remote hub,
    // which signs in and negotiates the session itself.
    auto live = tools::MCPClientManager::liveClients(m_transport);
    // The callbacks below keep this plain pointer, so the hub has to outlive each call made
    // through them. Replacing m_remoteHub after this step would leave them pointing at the old
    // one.
    remotemcp::MCPRemoteHub *hub = m_remoteHub.get();
    deps.makeClient = [live, hub](const store::MCPServerConfig &config,
                                  const QHash<QString, QString> &pairs) -> std::shared_ptr<mcp::MCPClientProtocol> {
        // The match is exact and case-sensitive: "http" goes on to the hub, while "sse", or even
        // "HTTP", is handed to the live factory.
        if (config.serverType() != QLatin1String("http")) return live(config, pairs);
        return hub->client(remotemcp::MCPRemoteServerEntry{config.id(), config.sseURL(), config.catalogId(), pairs});
    };
    deps.forgetRemote = [hub](const QString &id) { hub->invalidate(id); };
    deps.markSignInNeeded = [hub](const QString &id) { hub->markSignInNeeded(id); };
    deps.isSignInRequired = [](const std::exception_ptr &error) {
        // An error of another type gives a null result here and counts as no sign-in request, as
        // does a remote error of a different kind.
        const auto remote = async::exceptionAs<remotemcp::MCPRemoteError>(error);
        return remote && remote->kind() == remotemcp::MCPRemoteError::Case::signInRequired;
    };
    m_mcpManager = tools::MCPClientManager::make(std::move(deps));
    m_tools = std::make_shared<tools::ToolRegistry>(m_mcpManager);
    tools::BuiltInTools::Options builtIns;
    builtIns.weather = std::make_shared<tools::BuiltInWeatherTool>(m_transport, m_defaults);
    mcp::WebSearchMCP::Options web;
    web.transport = m_transport;
    // Without an engine in the environment the options keep their own defaults. With one, address
    // and redirect host are both replaced, but the allowed value only if it is set.
    if (environment.webSearchEngine) {
        web.searchEngine = environment.webSearchEngine->address;
        web.redirectHost = environment.webSearchEngine->redirectHost;
        if (environment.webSearchEngine->allowed) web.allowed = environment.webSearchEngine->allowed;
    }
    builtIns.webSearch = std::make_shared<mcp::WebSearchMCP>(web);
    // Kept before the options are moved into the install call below; read from them afterwards,
    // the pointer could be empty.
    m_webSearch = builtIns.webSearch;
    // Calendars, reminders and contacts are asked for once each, through a desktop notification.
    auto prompter = std::make_shared<tools::FreedesktopAccessPrompter>();
    auto access = std::make_shared<tools::PersonalDataAccess>(
        m_defaults, [prompter](tools::PersonalDataKind kind, std::stop_token stop) { return prompter->ask(kind, stop); });
    builtIns.personalData = std::make_shared<tools::BuiltInPersonalDataTools>(m_defaults, std::move(access));
    // Scripts: the worker process, else the one in-process sandbox of the application.
    m_scripts = js::JSSandbox::standard();
    builtIns.javascript = m_scripts;
    builtIns.imageGenerator = m_images->generation;
    tools::BuiltInTools::install(*m_tools, std::move(builtIns));
}

}  // namespace pellix::app
