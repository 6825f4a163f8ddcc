// The remote client against a scripted server: the modern era (which no released server
// speaks yet), the probe's error codes, reply checks, header parameters and sign-in recovery.
#include "async/sleep.h"
#include "async/taskhandle.h"
#include "network/curltransport.h"
#include "network/urlerror.h"
#include "remotemcp/mcpremoteclient.h"
#include "remotemcp/mcpremoteerror.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace pellix::remotemcp;
using pellix::JSONObject;
using pellix::test::await;
using pellix::test::ReceivedRequest;
using pellix::test::Reply;
using pellix::test::ScriptedServer;
using pellix::text::Json;
using EraKind = MCPRemoteClient::EraKind;

namespace {

Json bodyOf(const ReceivedRequest &request) { return Json::parse(request.body.toStdString(), nullptr, false); }
std::string methodOf(const ReceivedRequest &request) {
    const Json body = bodyOf(request);
    return body.is_object() && body.contains("method") ? body["method"].get<std::string>() : std::string();
}
Reply json(const ReceivedRequest &request, Json result, QList<std::pair<QByteArray, QByteArray>> headers = {}) {
    headers.emplaceBack("Content-Type", "application/json");
    Json reply{{"jsonrpc", "2.0"}, {"id", bodyOf(request)["id"]}};
    if (result.is_object() && result.contains("error")) reply["error"] = result["error"];
    else reply["result"] = result;
    return Reply::text(200, QByteArray::fromStdString(reply.dump()), headers);
}
Reply modernDiscover(const ReceivedRequest &request) {
    return json(request, {{"supportedVersions", {"2026-07-28"}}, {"capabilities", {{"tools", Json::object()}}},
                          {"instructions", "be kind"}});
}

// A server scripted by method name; every request is kept.
class FakeServer {
public:
    using Handler = std::function<Reply(const ReceivedRequest &)>;
    FakeServer() {
        server.setHandler([this](const ReceivedRequest &request) {
            const auto method = methodOf(request);
            std::lock_guard lock(mutex);
            const auto it = handlers.find(method);
            if (it == handlers.end()) return Reply::text(202, "");
            return it->second(request);
        });
    }
    void on(const std::string &method, Handler handler) {
        std::lock_guard lock(mutex);
        handlers[method] = std::move(handler);
    }
    std::vector<ReceivedRequest> requests(const std::string &method) const {
        std::vector<ReceivedRequest> out;
        for (const auto &r : server.requests())
            if (methodOf(r) == method) out.push_back(r);
        return out;
    }
    QUrl url() const { return QUrl(server.url("/mcp")); }
    ScriptedServer server;

private:
    std::mutex mutex;
    std::map<std::string, Handler> handlers;
};

class ScriptedTokens final : public MCPAccessTokenProviding {
public:
    QCoro::Task<std::optional<QString>> currentAccessToken() override { co_return std::optional<QString>(token); }
    QCoro::Task<QString> recoverFromUnauthorized(std::optional<MCPWWWAuthenticate>, std::optional<QString>) override {
        ++unauthorized;
        token = QStringLiteral("fresh-%1").arg(unauthorized);
        co_return QString(*token);
    }
    QCoro::Task<QString> recoverFromInsufficientScope(MCPWWWAuthenticate challenge) override {
        ++scope;
        lastScopes = challenge.scopes();
        co_return QString(*token);
    }
    std::optional<QString> token = QStringLiteral("stale");
    int unauthorized = 0;
    int scope = 0;
    QStringList lastScopes;
};

class RemoteClientTest : public ::testing::Test {
protected:
    // stop() ends a legacy session with a DELETE sent on a later turn; let it finish before the
    // transport goes.
    void TearDown() override { pellix::test::spinFor(std::chrono::milliseconds(300)); }
    std::shared_ptr<MCPRemoteClient> client(std::shared_ptr<MCPAccessTokenProviding> auth = nullptr) {
        return MCPRemoteClient::make("fake", fake.url(), {{"X-Extra", "1"}}, MCPRemoteURLPolicy::Origin::userTyped(),
                                     std::move(auth), MCPSSEParser::Limits(1 << 20, 4 << 20, 64 << 20), transport, {});
    }
    MCPRemoteError startFails(const std::shared_ptr<MCPRemoteClient> &remote) {
        try {
            await(remote->start());
        } catch (const MCPRemoteError &e) {
            return e;
        }
        ADD_FAILURE() << "started";
        return MCPRemoteError::notStarted();
    }
    MCPRemoteError requestFails(const std::shared_ptr<MCPRemoteClient> &remote, const QString &method, Json params = Json::object()) {
        try {
            await(remote->sendRequest(method, JSONObject{params}));
        } catch (const MCPRemoteError &e) {
            return e;
        }
        ADD_FAILURE() << "succeeded";
        return MCPRemoteError::notStarted();
    }
    FakeServer fake;
    std::shared_ptr<pellix::network::CurlTransport> transport = std::make_shared<pellix::network::CurlTransport>();
};

}  // namespace

TEST_F(RemoteClientTest, TheModernEraNeedsNoHandshakeAndFramesEveryRequest) {
    fake.on("server/discover", modernDiscover);
    const Json schema = {
        {"type", "object"},
        {"properties",
         {{"region", {{"type", "string"}, {"x-mcp-header", "Region"}}},
          {"opts", {{"type", "object"}, {"properties", {{"flag", {{"type", "boolean"}, {"x-mcp-header", "Flag"}}}}}}},
          {"count", {{"type", "integer"}, {"x-mcp-header", "Count"}}}}}};
    const Json tools = Json::array({
        {{"name", "good"}, {"inputSchema", schema}},
        {{"name", "twice"}, {"inputSchema", {{"properties", {{"a", {{"type", "string"}, {"x-mcp-header", "Dup"}}},
                                                              {"b", {{"type", "string"}, {"x-mcp-header", "dup"}}}}}}}},
        {{"name", "root"}, {"inputSchema", {{"type", "string"}, {"x-mcp-header", "Root"}}}},
        {{"name", "untyped"}, {"inputSchema", {{"properties", {{"a", {{"x-mcp-header", "A"}}}}}}}},
        {{"name", "inItems"}, {"inputSchema", {{"properties", {{"l", {{"type", "array"}, {"items", {{"type", "string"}, {"x-mcp-header", "L"}}}}}}}}}},
        {{"name", "badToken"}, {"inputSchema", {{"properties", {{"a", {{"type", "string"}, {"x-mcp-header", "a b"}}}}}}}},
        {{"name", "textSchema"}, {"inputSchema", "not an object"}},
        {{"name", "plain"}},
    });
    fake.on("tools/list", [&](const ReceivedRequest &r) { return json(r, {{"tools", tools}}); });
    fake.on("tools/call", [](const ReceivedRequest &r) { return json(r, {{"content", Json::array()}, {"resultType", "complete"}}); });

    auto remote = client();
    await(remote->start());
    EXPECT_EQ(remote->era(), (MCPRemoteClient::Era{EraKind::modern, "2026-07-28"}));
    EXPECT_EQ(remote->serverInstructions(), QStringLiteral("be kind"));
    EXPECT_TRUE(fake.requests("initialize").empty());
    const auto discover = fake.requests("server/discover").at(0);
    EXPECT_EQ(discover.header("MCP-Protocol-Version"), "2026-07-28");
    EXPECT_EQ(discover.header("Mcp-Method"), "server/discover");
    EXPECT_EQ(discover.header("X-Extra"), "1");
    const Json meta = bodyOf(discover)["params"]["_meta"];
    EXPECT_EQ(meta["io.modelcontextprotocol/protocolVersion"], "2026-07-28");
    EXPECT_EQ(meta["io.modelcontextprotocol/clientInfo"]["name"], "Pellix");
    EXPECT_TRUE(bodyOf(discover)["id"].get<std::string>().ends_with("-1"));

    const auto listed = await(remote->sendRequest("tools/list", std::nullopt));
    QStringList names;
    for (const auto &tool : listed.value["result"]["tools"]) names << QString::fromStdString(tool["name"].get<std::string>());
    EXPECT_EQ(names, (QStringList{"good", "textSchema", "plain"}));
    ASSERT_TRUE(pellix::test::runUntil([&] { return remote->toolHeaderParams().contains("good"); }));

    await(remote->sendRequest("tools/call", JSONObject{{{"name", "good"},
                                                        {"arguments", {{"region", "Zürich"}, {"opts", {{"flag", true}}}, {"count", 3.0}}}}}));
    const auto called = fake.requests("tools/call").at(0);
    EXPECT_EQ(called.header("Mcp-Name"), "good");
    EXPECT_EQ(called.header("Mcp-Param-Region"), "=?base64?" + QByteArray("Zürich").toBase64() + "?=");
    EXPECT_EQ(called.header("Mcp-Param-Flag"), "true");
    EXPECT_EQ(called.header("Mcp-Param-Count"), "3");

    // Notifications are not sent in this era.
    const auto before = fake.server.requests().size();
    await(remote->sendNotification("notifications/initialized", std::nullopt));
    EXPECT_EQ(fake.server.requests().size(), before);
}

TEST_F(RemoteClientTest, RepliesAreChecked) {
    fake.on("server/discover", modernDiscover);
    fake.on("a", [](const ReceivedRequest &r) { return json(r, {{"resultType", "input_required"}}); });
    fake.on("b", [](const ReceivedRequest &r) { return json(r, {{"resultType", "partial"}}); });
    fake.on("c", [](const ReceivedRequest &r) { return json(r, {{"error", Json::object()}}); });
    fake.on("d", [](const ReceivedRequest &r) {
        return json(r, {{"error", {{"code", -32000}, {"message", "key sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123 bad"}}}});
    });
    auto remote = client();
    await(remote->start());
    EXPECT_EQ(requestFails(remote, "a").kind(), MCPRemoteError::Case::inputRequired);
    auto e = requestFails(remote, "b");
    EXPECT_EQ(e.code(), -32600);
    EXPECT_EQ(e.description(), "Unrecognised result type");
    e = requestFails(remote, "c");
    EXPECT_EQ(e.code(), 0);
    EXPECT_EQ(e.description(), "Unknown error");
    e = requestFails(remote, "d");
    EXPECT_EQ(e.code(), -32000);
    EXPECT_FALSE(e.description().contains("abcdefghijklmnop")) << e.description().toStdString();
}

TEST_F(RemoteClientTest, TheProbeFollowsTheServersErrorCodes) {
    struct Row {
        const char *name;
        std::function<Reply(const ReceivedRequest &)> discover;
        std::optional<std::string> offered;  // the "initialize" that follows, if any
        std::optional<MCPRemoteError::Case> failure;
    };
    const auto error = [](Json e) { return [e](const ReceivedRequest &r) { return json(r, {{"error", e}}); }; };
    const std::vector<Row> rows{
        {"unknown method", error({{"code", -32601}, {"message", "no"}}), "2025-11-25", std::nullopt},
        {"-32022 older", error({{"code", -32022}, {"data", {{"supported", {"2025-06-18"}}}}}), "2025-06-18", std::nullopt},
        {"-32022 modern", error({{"code", -32022}, {"data", {{"supported", {"2026-07-28"}}}}}), std::nullopt, std::nullopt},
        {"-32022 none", error({{"code", -32022}, {"data", {{"supported", {"1999-01-01"}}}}}), std::nullopt,
         MCPRemoteError::Case::noCommonProtocolVersion},
        {"-32020", error({{"code", -32020}}), std::nullopt, MCPRemoteError::Case::rpc},
        {"no versions in common", [](const ReceivedRequest &r) { return json(r, {{"supportedVersions", {"2030-01-01"}}}); },
         std::nullopt, MCPRemoteError::Case::noCommonProtocolVersion},
        {"older versions listed", [](const ReceivedRequest &r) { return json(r, {{"supportedVersions", {"2025-03-26", "2025-06-18"}}}); },
         "2025-06-18", std::nullopt},
        {"415", [](const ReceivedRequest &) { return Reply::text(415, "no"); }, "2025-11-25", std::nullopt},
        {"500", [](const ReceivedRequest &) { return Reply::text(500, "broken"); }, std::nullopt, MCPRemoteError::Case::httpStatus},
        {"500 with json-rpc error", [](const ReceivedRequest &) {
             return Reply::text(500, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"inner"}})");
         }, std::nullopt, MCPRemoteError::Case::rpc},
    };
    for (const auto &row : rows) {
        FakeServer server;
        server.on("server/discover", row.discover);
        server.on("initialize", [](const ReceivedRequest &r) {
            return json(r, {{"protocolVersion", bodyOf(r)["params"]["protocolVersion"]}, {"capabilities", Json::object()}},
                        {{"Mcp-Session-Id", "S1"}});
        });
        auto remote = MCPRemoteClient::make("fake", server.url(), {}, MCPRemoteURLPolicy::Origin::userTyped(), nullptr,
                                            MCPSSEParser::Limits(1 << 20, 4 << 20, 64 << 20), transport, {});
        std::optional<MCPRemoteError> failed;
        try {
            await(remote->start());
        } catch (const MCPRemoteError &e) {
            failed = e;
        }
        EXPECT_EQ(failed ? std::optional(failed->kind()) : std::nullopt, row.failure) << row.name;
        const auto inits = server.requests("initialize");
        EXPECT_EQ(inits.empty() ? std::nullopt : std::optional(bodyOf(inits[0])["params"]["protocolVersion"].get<std::string>()),
                  row.offered) << row.name;
        if (row.offered) {
            EXPECT_EQ(remote->era(), (MCPRemoteClient::Era{EraKind::legacy, QString::fromStdString(*row.offered)})) << row.name;
            EXPECT_EQ(remote->sessionId(), QStringLiteral("S1"));
            EXPECT_TRUE(bodyOf(inits[0])["id"].get<std::string>().ends_with("-2"));
            EXPECT_FALSE(inits[0].header("MCP-Protocol-Version")) << row.name;
        }
    }
    {
        FakeServer server;
        server.on("server/discover", [](const ReceivedRequest &) { return Reply::text(500, "broken"); });
        auto remote = MCPRemoteClient::make("fake", server.url(), {}, MCPRemoteURLPolicy::Origin::userTyped(), nullptr,
                                            MCPSSEParser::Limits(1 << 20, 4 << 20, 64 << 20), transport, {});
        try {
            await(remote->start());
        } catch (const MCPRemoteError &e) {
            EXPECT_EQ(e.description(), "The server answered HTTP 500: broken");
        }
    }
}

TEST_F(RemoteClientTest, AnInitializeNamingTheModernVersionIsRefused) {
    fake.on("server/discover", [](const ReceivedRequest &) { return Reply::text(404, "no"); });
    fake.on("initialize", [](const ReceivedRequest &r) { return json(r, {{"protocolVersion", "2026-07-28"}}); });
    auto e = startFails(client());
    EXPECT_EQ(e.kind(), MCPRemoteError::Case::noCommonProtocolVersion);
    EXPECT_EQ(e.values(), QStringList{"2026-07-28"});
    EXPECT_EQ(e.description(), "This server and Pellix have no MCP version in common (the server supports: 2026-07-28).");
    EXPECT_EQ(MCPRemoteError::noCommonProtocolVersion({"2030-01-01", "2031-01-01"}).description(),
              "This server and Pellix have no MCP version in common (the server supports: 2030-01-01, 2031-01-01).");
}

TEST_F(RemoteClientTest, AForgottenLegacySessionIsReestablishedOnce) {
    fake.on("server/discover", [](const ReceivedRequest &) { return Reply::text(400, "no"); });
    std::atomic<int> sessions = 0;
    fake.on("initialize", [&](const ReceivedRequest &r) {
        return json(r, {{"protocolVersion", "2025-11-25"}}, {{"Mcp-Session-Id", QByteArray::number(++sessions)}});
    });
    fake.on("tools/list", [](const ReceivedRequest &r) {
        if (r.header("MCP-Session-Id") == "1") return Reply::text(404, "gone");
        return json(r, {{"tools", Json::array()}});
    });
    auto remote = client();
    await(remote->start());
    await(remote->sendRequest("tools/list", std::nullopt));
    EXPECT_EQ(sessions.load(), 2);
    const auto lists = fake.requests("tools/list");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(bodyOf(lists[0])["id"], bodyOf(lists[1])["id"]);  // the repeat keeps its id
}

TEST_F(RemoteClientTest, AModernStreamThatDropsIsLostAndAToolCallIsNeverRepeated) {
    fake.on("server/discover", modernDiscover);
    fake.on("tools/call", [](const ReceivedRequest &) {
        return Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).chunk("id: 1\ndata: {}\n\n").close();
    });
    fake.on("resources/list", [](const ReceivedRequest &) {
        return Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).chunk(": hi\n\n").close();
    });
    auto remote = client();
    await(remote->start());
    auto e = requestFails(remote, "tools/call", {{"name", "t"}});
    EXPECT_EQ(e.kind(), MCPRemoteError::Case::connectionLost);
    EXPECT_TRUE(e.toolMayHaveRun());
    EXPECT_EQ(fake.requests("tools/call").size(), 1u);
    e = requestFails(remote, "resources/list");
    EXPECT_FALSE(e.toolMayHaveRun());
    EXPECT_EQ(fake.requests("resources/list").size(), 2u);  // repeated once with a new id
}

TEST_F(RemoteClientTest, ALineAboveTheLimitStopsTheRequest) {
    fake.on("server/discover", modernDiscover);
    fake.on("big", [](const ReceivedRequest &) {
        return Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).chunk("data: " + QByteArray(2000, 'x')).silence();
    });
    auto remote = MCPRemoteClient::make("fake", fake.url(), {}, MCPRemoteURLPolicy::Origin::userTyped(), nullptr,
                                        MCPSSEParser::Limits(1000, 4000, 1 << 20), transport, {});
    await(remote->start());
    EXPECT_EQ(requestFails(remote, "big").kind(), MCPRemoteError::Case::eventTooLarge);
}

TEST_F(RemoteClientTest, SignInRecoveryIsBounded) {
    fake.on("server/discover", modernDiscover);
    auto remote = client();
    await(remote->start());
    fake.on("guarded", [](const ReceivedRequest &) { return Reply::text(401, "", {{"WWW-Authenticate", "Bearer"}}); });
    fake.on("scoped", [](const ReceivedRequest &) {
        return Reply::text(403, "", {{"WWW-Authenticate", R"(Bearer error="insufficient_scope", scope="a b")"}});
    });
    fake.on("forbidden", [](const ReceivedRequest &) { return Reply::text(403, "nope"); });

    // Without a token source the user is told at once.
    auto e = requestFails(remote, "guarded");
    EXPECT_EQ(e.description(), "This server needs you to sign in or add a key in its headers.");

    auto tokens = std::make_shared<ScriptedTokens>();
    FakeServer second;
    second.on("server/discover", modernDiscover);
    second.on("guarded", [](const ReceivedRequest &) { return Reply::text(401, ""); });
    second.on("scoped", [](const ReceivedRequest &) {
        return Reply::text(403, "", {{"WWW-Authenticate", R"(Bearer error="insufficient_scope", scope="a b")"}});
    });
    second.on("forbidden", [](const ReceivedRequest &) { return Reply::text(403, "nope"); });
    auto signedIn = MCPRemoteClient::make("fake", second.url(), {}, MCPRemoteURLPolicy::Origin::userTyped(), tokens,
                                          MCPSSEParser::Limits(1 << 20, 4 << 20, 64 << 20), transport, {});
    await(signedIn->start());
    e = requestFails(signedIn, "guarded");
    EXPECT_EQ(e.kind(), MCPRemoteError::Case::signInRequired);
    EXPECT_EQ(e.description(), "Sign in to use this server.");
    EXPECT_EQ(tokens->unauthorized, 2);
    const auto guarded = second.requests("guarded");
    ASSERT_EQ(guarded.size(), 3u);
    EXPECT_EQ(guarded[2].header("Authorization"), "Bearer fresh-2");

    e = requestFails(signedIn, "scoped");
    EXPECT_EQ(e.kind(), MCPRemoteError::Case::insufficientScope);
    EXPECT_EQ(e.values(), (QStringList{"a", "b"}));
    EXPECT_EQ(tokens->scope, 2);
    e = requestFails(signedIn, "forbidden");
    EXPECT_EQ(e.kind(), MCPRemoteError::Case::httpStatus);
    EXPECT_EQ(e.status(), 403);
}

TEST(MCPRemoteClientHeaders, ValuesAreSentPlainOrEncoded) {
    struct Row {
        QString value;
        bool plain;
    };
    const std::vector<Row> rows{{"word", true},         {" lead", false},     {"tab\there", false}, {"Zürich", false},
                                {"=?base64?x?=", false}, {"=?base64?x", true}, {"trail ", false},    {"", true}};
    for (const auto &row : rows) {
        const QString sent = MCPRemoteClient::encodeHeaderValue(row.value);
        if (row.plain) EXPECT_EQ(sent, row.value) << row.value.toStdString();
        else EXPECT_EQ(sent, "=?base64?" + QString::fromLatin1(row.value.toUtf8().toBase64()) + "?=") << row.value.toStdString();
    }
    EXPECT_EQ(MCPRemoteClient::headerText(Json(3.0)), QStringLiteral("3"));
    EXPECT_EQ(MCPRemoteClient::headerText(Json(false)), QStringLiteral("false"));
    EXPECT_FALSE(MCPRemoteClient::headerText(Json(3.5)));
    EXPECT_FALSE(MCPRemoteClient::headerText(Json::array()));
    EXPECT_FALSE(MCPRemoteClient::headerText(Json(nullptr)));
    EXPECT_EQ(MCPRemoteClient::nameHeaderValue("resources/read", {{"uri", "file:///a"}}), QStringLiteral("file:///a"));
    EXPECT_FALSE(MCPRemoteClient::nameHeaderValue("tools/list", {{"name", "x"}}));
}

// A legacy stream that drops after an event with an id is resumed with "Last-Event-ID", after
// the wait its "retry" asked for (capped at 5 s); a server request on the stream is answered.
TEST_F(RemoteClientTest, ALegacyStreamIsResumedFromItsLastEvent) {
    std::atomic<int> calls = 0;
    std::atomic<int> resumes = 0;
    std::mutex idMutex;
    std::string lastId;
    fake.server.setHandler([&](const ReceivedRequest &r) {
        std::lock_guard lock(idMutex);
        if (r.method == "GET") {
            ++resumes;
            if (r.header("Last-Event-ID") != "7" || r.header("MCP-Session-Id") != "S") return Reply::text(400, "");
            return Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
                .chunk(QByteArray::fromStdString("data: " + Json{{"jsonrpc", "2.0"}, {"id", lastId}, {"result", {{"content", Json::array()}}}}.dump() +
                                                 "\n\n"))
                .close();
        }
        const auto method = methodOf(r);
        if (method == "server/discover") return Reply::text(404, "");
        if (method == "initialize") return json(r, {{"protocolVersion", "2025-11-25"}}, {{"Mcp-Session-Id", "S"}});
        if (method == "tools/call") {
            ++calls;
            lastId = bodyOf(r)["id"].get<std::string>();
            return Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
                .chunk("id: 7\nretry: 10000\ndata: {\"jsonrpc\":\"2.0\",\"id\":\"srv\",\"method\":\"ping\"}\n\n")
                .close();
        }
        return Reply::text(202, "");
    });
    std::vector<std::chrono::milliseconds> waits;
    MCPRemoteClient::Options options;
    options.resumeWait = [&](std::chrono::milliseconds wait) {
        waits.push_back(wait);
        return std::chrono::milliseconds(1);
    };
    auto remote = MCPRemoteClient::make("fake", fake.url(), {}, MCPRemoteURLPolicy::Origin::userTyped(), nullptr,
                                        MCPSSEParser::Limits(1 << 20, 4 << 20, 64 << 20), transport, options);
    await(remote->start());
    const auto reply = await(remote->sendRequest("tools/call", JSONObject{{{"name", "t"}}}));
    EXPECT_TRUE(reply.value["result"].contains("content"));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(resumes.load(), 1);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(5)}));
    // The server's ping was answered with an empty result by a POST of its own.
    ASSERT_TRUE(pellix::test::runUntil([&] {
        for (const auto &r : fake.server.requests())
            if (bodyOf(r).is_object() && bodyOf(r).value("id", Json()) == "srv") return bodyOf(r)["result"] == Json::object();
        return false;
    }));
}

TEST_F(RemoteClientTest, AResumptionTheServerRefusesLosesTheToolCall) {
    fake.server.setHandler([&](const ReceivedRequest &r) {
        if (r.method == "GET") return Reply::text(404, "");
        const auto method = methodOf(r);
        if (method == "server/discover") return Reply::text(404, "");
        if (method == "initialize") return json(r, {{"protocolVersion", "2025-11-25"}});
        if (method == "tools/call")
            return Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).chunk("id: 1\ndata: x\n\n").close();
        return Reply::text(202, "");
    });
    MCPRemoteClient::Options options;
    options.resumeWait = [](std::chrono::milliseconds wait) {
        EXPECT_EQ(wait, std::chrono::milliseconds(500));  // no retry field
        return std::chrono::milliseconds(1);
    };
    auto remote = MCPRemoteClient::make("fake", fake.url(), {}, MCPRemoteURLPolicy::Origin::userTyped(), nullptr,
                                        MCPSSEParser::Limits(1 << 20, 4 << 20, 64 << 20), transport, options);
    await(remote->start());
    const auto e = requestFails(remote, "tools/call", {{"name", "t"}});
    EXPECT_EQ(e.kind(), MCPRemoteError::Case::connectionLost);
    EXPECT_TRUE(e.toolMayHaveRun());
}

// For an address that must stay public, the connected peer is checked before anything is sent.
TEST_F(RemoteClientTest, APrivatePeerIsRefusedBeforeTheRequestIsSent) {
    MCPRemoteClient::Options options;
    options.delegateOriginForTests = MCPRemoteURLPolicy::Origin::catalogue();
    auto remote = MCPRemoteClient::make("fake", fake.url(), {}, MCPRemoteURLPolicy::Origin::userTyped(), nullptr,
                                        MCPSSEParser::Limits(1 << 20, 4 << 20, 64 << 20), transport, options);
    EXPECT_ANY_THROW(await(remote->start()));
    EXPECT_EQ(fake.server.bytesReceived(), 0);
}

TEST_F(RemoteClientTest, ACancelledLegacyRequestIsCancelledAtTheServerToo) {
    fake.on("server/discover", [](const ReceivedRequest &) { return Reply::text(404, ""); });
    fake.on("initialize", [](const ReceivedRequest &r) { return json(r, {{"protocolVersion", "2025-06-18"}}); });
    fake.on("slow", [](const ReceivedRequest &) { return Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).silence(); });
    auto remote = client();
    await(remote->start());
    std::stop_source stop;
    pellix::async::spawnOnMain([&](std::stop_token) -> QCoro::Task<void> {
        const std::chrono::milliseconds pause(100);
        co_await pellix::async::sleepFor(pause);
        stop.request_stop();
    });
    EXPECT_THROW(await(remote->sendRequest("slow", std::nullopt, stop.get_token())), pellix::network::URLError);
    ASSERT_TRUE(pellix::test::runUntil([&] { return !fake.requests("notifications/cancelled").empty(); }));
    const Json params = bodyOf(fake.requests("notifications/cancelled")[0])["params"];
    EXPECT_EQ(params["requestId"], bodyOf(fake.requests("slow")[0])["id"]);
    EXPECT_EQ(params["reason"], "cancelled by the user");
}
