// The remote client against real servers: the SDK's example servers and server-everything.
#include "mcp/mcperrors.h"
#include "network/curltransport.h"
#include "peers/mcp/mcppeer.h"
#include "remotemcp/mcpremoteclient.h"
#include "remotemcp/mcpremoteerror.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix::remotemcp;
using pellix::JSONObject;
using pellix::test::await;
using pellix::test::McpHttpPeer;
using pellix::test::McpPeers::everythingScript;
using pellix::test::McpPeers::sdkExample;
using pellix::text::Json;
using Era = MCPRemoteClient::Era;
using EraKind = MCPRemoteClient::EraKind;

namespace {

JSONObject call(const char *tool, Json arguments) {
    JSONObject params;
    params.value = {{"name", tool}, {"arguments", std::move(arguments)}};
    return params;
}

QString firstText(const JSONObject &response) {
    return QString::fromStdString(response.value["result"]["content"][0]["text"].get<std::string>());
}

QStringList toolNames(const JSONObject &response) {
    QStringList names;
    for (const auto &tool : response.value["result"]["tools"]) names.append(QString::fromStdString(tool["name"].get<std::string>()));
    return names;
}

class RemoteClientPeers : public ::testing::Test {
protected:
    // stop() ends a legacy session with a DELETE sent on a later turn; let it finish before the
    // transport goes.
    void TearDown() override { pellix::test::spinFor(std::chrono::milliseconds(300)); }
    void SetUp() override {
        const QString missing = pellix::test::McpPeers::missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    }
    std::shared_ptr<MCPRemoteClient> client(const QUrl &url) {
        return MCPRemoteClient::make("peer", url, {}, MCPRemoteURLPolicy::Origin::userTyped(), nullptr,
                                     MCPSSEParser::Limits(1 << 20, 4 << 20, 64 << 20), transport, {});
    }
    std::shared_ptr<pellix::network::CurlTransport> transport = std::make_shared<pellix::network::CurlTransport>();
};

}  // namespace

// Today's servers do not know "server/discover": the probe falls back to "initialize" with the
// newest legacy version, and the servers' sessions (or their absence) are honoured.
TEST_F(RemoteClientPeers, SdkExampleServersFallBackToTheLegacyEra) {
    struct Example {
        const char *script;
        bool sessions;
    } examples[] = {{"server/simpleStreamableHttp", true},
                    {"server/simpleStatelessStreamableHttp", false},
                    {"server/jsonResponseStreamableHttp", true}};
    for (const auto &example : examples) {
        McpHttpPeer peer(sdkExample(example.script));
        ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
        auto remote = client(peer.url("/mcp"));
        await(remote->start());
        EXPECT_EQ(remote->era(), (Era{EraKind::legacy, "2025-11-25"})) << example.script;
        EXPECT_EQ(remote->sessionId().has_value(), example.sessions) << example.script;
        EXPECT_TRUE(remote->serverCapabilities().contains("tools")) << example.script;
        const QStringList tools = toolNames(await(remote->sendRequest("tools/list", std::nullopt)));
        ASSERT_FALSE(tools.isEmpty()) << example.script;
        if (tools.contains("greet"))
            EXPECT_EQ(firstText(await(remote->sendRequest("tools/call", call("greet", {{"name", "Ada"}})))), "Hello, Ada!");
        else
            EXPECT_TRUE(firstText(await(remote->sendRequest("tools/call", call("start-notification-stream", {{"interval", 10}, {"count", 2}}))))
                            .startsWith("Started sending periodic notifications"));
        remote->stop();
        EXPECT_EQ(remote->era().kind, EraKind::unknown);
        EXPECT_THROW(await(remote->sendRequest("tools/list", std::nullopt)), MCPRemoteError);
    }
}

TEST_F(RemoteClientPeers, EverythingOverStreamableHttpAndOverTheOldSSETransport) {
    {
        McpHttpPeer peer(everythingScript(), {"streamableHttp"});
        ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
        auto remote = client(peer.url("/mcp"));
        await(remote->start());
        EXPECT_EQ(remote->era().kind, EraKind::legacy);
        EXPECT_TRUE(remote->sessionId().has_value());
        EXPECT_EQ(firstText(await(remote->sendRequest("tools/call", call("echo", {{"message", "remote"}})))), "Echo: remote");
        remote->stop();
    }
    {
        // POSTs to the stream's address are refused, so the client falls back to HTTP+SSE.
        McpHttpPeer peer(everythingScript(), {"sse"});
        ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
        auto remote = client(peer.url("/sse"));
        await(remote->start());
        EXPECT_EQ(remote->era().kind, EraKind::httpSSE);
        const QStringList tools = toolNames(await(remote->sendRequest("tools/list", std::nullopt)));
        EXPECT_TRUE(tools.contains("echo")) << tools.join(",").toStdString();
        EXPECT_EQ(firstText(await(remote->sendRequest("tools/call", call("echo", {{"message", "old"}})))), "Echo: old");
        await(remote->sendNotification("notifications/initialized", std::nullopt));  // skipped, not forwarded

        // Once the server's stream has ended, a request fails at once instead of waiting out
        // its response time-out.
        peer.stop();
        ASSERT_TRUE(pellix::test::runUntil([&] {
            try {
                await(remote->sendRequest("tools/list", std::nullopt), std::chrono::seconds(5));
                return false;
            } catch (const MCPRemoteError &e) {
                return e.kind() == MCPRemoteError::Case::streamEnded;
            } catch (...) {
                return false;
            }
        }));
        remote->stop();
    }
}

// The server closes the reply stream mid-task and expects the client to come back with
// "Last-Event-ID"; the answer arrives on the resumed stream.
TEST_F(RemoteClientPeers, ALegacyStreamTheServerClosesIsResumed) {
    McpHttpPeer peer(sdkExample("server/ssePollingExample"));
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    auto remote = client(peer.url("/mcp"));
    await(remote->start());
    EXPECT_EQ(remote->era(), (Era{EraKind::legacy, "2025-11-25"}));
    const auto reply = await(remote->sendRequest("tools/call", call("long-task", Json::object())));
    EXPECT_EQ(firstText(reply), "Long task completed successfully!");
    remote->stop();
}

TEST_F(RemoteClientPeers, AServerThatDoesNotSpeakMCPGivesAPlainSentence) {
    McpHttpPeer peer(sdkExample("server/simpleStreamableHttp"));
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    auto remote = client(peer.url("/nothing-here"));
    try {
        await(remote->start());
        FAIL() << "started";
    } catch (const MCPRemoteError &e) {
        EXPECT_EQ(e.kind(), MCPRemoteError::Case::legacyTransportFailed);
        EXPECT_TRUE(e.description().startsWith("The server could not be reached with any MCP transport: "))
            << e.description().toStdString();
    }
    EXPECT_FALSE(remote->isStarted());
}
