/*
 * Runs the MCP client manager against a real server script, over stdio and over HTTP, instead of
 * against fakes. The fixture wires the manager to live clients, in-memory settings and secrets,
 * and a status center the tests read directly. A local server has to be trusted before discovery;
 * after it, tool names resolve through routes, and the registry uses those to call the server.
 */
#include "mcp/mcplocaltrust.h"
#include "network/curltransport.h"
#include "peers/mcp/mcppeer.h"
#include "platform/defaults.h"
#include "platform/mcpsecretstore.h"
#include "store/mcpserverconfig.h"
#include "support/memorysecrets.h"
#include "support/testsupport.h"
#include "tools/mcpclientmanager.h"
#include "tools/toolregistry.h"

#include <gtest/gtest.h>

using namespace pellix::tools;
using pellix::mcp::MCPServerStatusCenter;
using pellix::store::MCPServerConfig;
using pellix::test::await;
using pellix::test::McpPeers::everythingScript;

namespace {

class ManagerPeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString missing = pellix::test::McpPeers::missing();
        // A missing prerequisite ends the setup before a manager exists. TearDown still runs then,
        // but ids is empty, so the null manager is not touched.
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        MCPClientManager::Dependencies deps;
        deps.defaults = &defaults;
        deps.secrets = secretStore;
        deps.statusCenter = &statuses;
        deps.makeClient = MCPClientManager::liveClients(std::make_shared<pellix::network::CurlTransport>());
        manager = MCPClientManager::make(deps);
    }
    void TearDown() override {
        for (const QString &id : ids) manager->invalidate(id);
        // The condition never holds, so this waits the full 200 ms after the invalidations, before
        // the members are destroyed.
        pellix::test::runUntil([] { return false; }, std::chrono::milliseconds(200));
    }

    QStringList discover(const std::shared_ptr<MCPServerConfig> &config) {
        // Noted before the wait, so a server whose discovery fails is invalidated in TearDown as
        // well.
        ids << config->id();
        QStringList out;
        for (const auto &t : await(manager->discoverTools(config), std::chrono::seconds(90))) out << t.function.name;
        return out;
    }

    // The manager is handed plain pointers to the defaults and the statuses. Both are declared
    // before it, so the fixture lets go of the manager first.
    pellix::platform::InMemoryDefaults defaults;
    std::shared_ptr<pellix::platform::MCPSecretStore> secretStore =
        std::make_shared<pellix::platform::MCPSecretStore>(std::make_shared<pellix::test::MemorySecrets>());
    MCPServerStatusCenter statuses;
    std::shared_ptr<MCPClientManager> manager;
    QStringList ids;
};

}  // namespace

TEST_F(ManagerPeersTest, EverythingOverStdio) {
    auto config = MCPServerConfig::make("Every Thing", "stdio", pellix::test::McpPeers::node(),
                                        QStringList{everythingScript(), "stdio"}, std::nullopt);
    // Without this the manager refuses a stdio server and discovery returns no tools.
    pellix::mcp::MCPLocalTrust::trust(defaults, *config);
    const QStringList tools = discover(config);
    // The space in the server's name is dropped from the prefix: "Every Thing" and "echo" become
    // "EveryThing_echo".
    EXPECT_TRUE(tools.contains("EveryThing_echo") && tools.contains("EveryThing_get-env")) << tools.join(",").toStdString();
    const auto route = manager->route("EveryThing_echo");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->originalName, "echo");
    EXPECT_EQ(std::get<MCPServerStatusCenter::Ready>(*statuses.status(config->id())).toolCount, tools.size());
    ToolRegistry registry(manager);
    EXPECT_EQ(await(registry.executeToolCall("EveryThing_echo", "{\"message\": \"hi\"}", {})).result,
              "{\"content\":\"Echo: hi\"}");

    manager->invalidate(config->id());
    EXPECT_FALSE(manager->route("EveryThing_echo"));
    EXPECT_FALSE(statuses.status(config->id()));
}

TEST_F(ManagerPeersTest, EverythingOverStreamableHttpBesideStdio) {
    pellix::test::McpHttpPeer peer(everythingScript(), {"streamableHttp"});
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    auto remote = MCPServerConfig::make("Every", "http", std::nullopt, QStringList{}, peer.url("/mcp").toString());
    auto local = MCPServerConfig::make("Every", "stdio", pellix::test::McpPeers::node(),
                                       QStringList{everythingScript(), "stdio"}, std::nullopt);
    pellix::mcp::MCPLocalTrust::trust(defaults, *local);
    // The order matters: the server discovered first gets the plain name, and the later one is
    // numbered.
    EXPECT_TRUE(discover(remote).contains("Every_echo"));
    // The same server twice: the second copy's names are numbered, never routed to the first.
    EXPECT_TRUE(discover(local).contains("Every_echo_2"));
    EXPECT_EQ(manager->route("Every_echo")->serverId, remote->id());
    EXPECT_EQ(manager->route("Every_echo_2")->serverId, local->id());
}
