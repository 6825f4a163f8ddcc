#include "Pellix_Mac/approot.h"

#include "mcpconnectors/mcpconnector.h"
#include "mcpviews/mcpconnectorsviewmodel.h"
#include "remotemcp/mcpremotehub.h"
#include "remotemcp/mcpremoteurlpolicy.h"
#include "remotemcp/mcpwebauthenticator.h"
#include "store/mcpserverconfig.h"
#include "tools/mcpclientmanager.h"

namespace pellix::app {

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
    services.recordTyped = [trust = m_remoteTrust](const QString &id, const std::optional<QString> &url) {
        trust->recordTyped(id, url);
    };
    remotemcp::MCPRemoteHub *hub = m_remoteHub.get();
    services.signIn = [hub, web = m_webSignIn](std::shared_ptr<store::MCPServerConfig> server) -> QCoro::Task<void> {
        auto signingIn =
            hub->signIn(remotemcp::MCPRemoteServerEntry{server->id(), server->sseURL(), server->catalogId(), {}}, web);
        co_await std::move(signingIn);
    };
    services.rediscover = [manager = m_mcpManager](std::shared_ptr<store::MCPServerConfig> server) -> QCoro::Task<void> {
        auto asking = manager->rediscover(std::move(server));
        (void)co_await std::move(asking);
    };
    m_connectorsScreen = std::make_unique<mcpviews::MCPConnectorsViewModel>(std::move(services));
}

}  // namespace pellix::app
