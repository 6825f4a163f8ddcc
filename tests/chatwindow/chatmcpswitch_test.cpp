// A server switched on in the chat's Tools menu reaches the next request through the MCP
// client manager: the pinned reference server is started over stdio and its tools are offered;
// a configured server left off is never started.
#include "Pellix_Mac/chatwindow/macchatview.h"

#include "chatwindow/chatscreenfixture.h"
#include "mcp/mcplocaltrust.h"
#include "network/curltransport.h"
#include "peers/mcp/mcppeer.h"
#include "platform/mcpsecretstore.h"
#include "tools/mcpclientmanager.h"
#include "tools/toolregistry.h"

#include <gtest/gtest.h>

using namespace pellix;
using pellix::chatwindow::MacChatView;

namespace {

// Gives the screen fixture a real client manager that starts servers as child processes, working
// on the fixture's own defaults and status centre.
class ChatMCPSwitch : public chatwindow::test::ChatScreenFixture {
protected:
    void SetUp() override {
        ChatScreenFixture::SetUp();
        // A non-empty answer says what the reference server lacks on this machine, and fails the
        // test with that text.
        const QString missing = pellix::test::McpPeers::missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        auto secrets = std::make_shared<platform::MCPSecretStore>(std::make_shared<pellix::test::MemorySecrets>());
        tools::MCPClientManager::Dependencies deps;
        deps.defaults = defaults.get();
        deps.secrets = secrets;
        deps.statusCenter = &statuses;
        deps.makeClient = tools::MCPClientManager::liveClients(std::make_shared<network::CurlTransport>());
        manager = tools::MCPClientManager::make(deps);
    }
    void TearDown() override {
        // Servers are invalidated first, then the event loop gets 200 ms to act on it, and the
        // base is taken down last.
        for (const auto &server : servers) manager->invalidate(server->id());
        pellix::test::spinFor(std::chrono::milliseconds(200));
        ChatScreenFixture::TearDown();
    }
    // Makes a server entry that runs the reference script with node. It is inserted but not saved,
    // so the caller saves the context. Entries differ in name, not in command.
    std::shared_ptr<store::MCPServerConfig> everything(const QString &name) {
        auto config = store::MCPServerConfig::make(name, QStringLiteral("stdio"), pellix::test::McpPeers::node(),
                                                   QStringList{pellix::test::McpPeers::everythingScript(), QStringLiteral("stdio")},
                                                   std::nullopt);
        // The trust goes into the same defaults the manager was given.
        mcp::MCPLocalTrust::trust(*defaults, *config);
        context->insert(config);
        servers.push_back(config);
        return config;
    }

    // Declared before the manager, whose dependencies carry its address: members are destroyed in
    // reverse order, so the manager's pointer goes first.
    mcp::MCPServerStatusCenter statuses;
    std::shared_ptr<tools::MCPClientManager> manager;
    std::vector<std::shared_ptr<store::MCPServerConfig>> servers;
};

TEST_F(ChatMCPSwitch, OnlyTheServerSwitchedOnForThisChatIsStartedAndOffered) {
    const auto on = everything(QStringLiteral("Every Thing"));
    const auto off = everything(QStringLiteral("Left Off"));
    ASSERT_TRUE(context->save().has_value());
    auto s = services();
    // The registry has to be in the services before the view model is made from them.
    s->tools = std::make_shared<tools::ToolRegistry>(manager);
    MacChatView view(thread, *context, std::nullopt, chat::ChatViewModel::make(thread, s, *context));

    view.toolbar()->trigger(QStringLiteral("mcpServer"), QVariantMap{{"id", on->id()}, {"on", true}});
    view.setInputText(QStringLiteral("Echo hi, please."));
    view.sendOrStop();
    // The node process must start and list its tools before the request goes out, hence the long
    // limit.
    ASSERT_TRUE(pellix::test::runUntil([&] { return !client->requests.empty(); }, std::chrono::seconds(90)));
    settle(view.chatViewModel().shared_from_this());

    QStringList offered;
    // A request without tools counts as an empty list, so the check below fails with a message.
    for (const auto &tool : client->requests[0].tools.value_or(std::vector<llm::LLMTool>{}))
        offered.append(tool.function.name);
    // Tool names carry the server's name with the space taken out: "Every Thing" gives
    // EveryThing_echo.
    EXPECT_TRUE(offered.contains(QStringLiteral("EveryThing_echo"))) << offered.join(u',').toStdString();
    EXPECT_TRUE(offered.filter(QStringLiteral("LeftOff_")).isEmpty());
    EXPECT_TRUE(manager->isActive(on->id()));
    EXPECT_FALSE(manager->isActive(off->id()));
}

}  // namespace
