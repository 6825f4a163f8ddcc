/*
 * Exercises the MCP client manager, and the tool registry on top of it, with scripted in-memory
 * clients. A test builds a config with server(), which files a FakeClient under the config's id,
 * and the manager's factory looks it up there. Discovery then performs the handshake and the
 * listing, and leaves behind names, routes and a status; a registry call follows the route back to
 * the same fake. Tests change the fake's replies between calls and read what it recorded, so
 * discovery has to come before any call.
 */
#include "async/sleep.h"
#include "mcp/mcplocaltrust.h"
#include "network/urlerror.h"
#include "platform/defaults.h"
#include "platform/mcpsecretstore.h"
#include "store/mcpserverconfig.h"
#include "support/memorysecrets.h"
#include "support/testsupport.h"
#include "tools/mcpclientmanager.h"
#include "tools/toolregistry.h"

#include <gtest/gtest.h>

using namespace pellix::tools;
using pellix::JSONObject;
using pellix::mcp::MCPServerStatusCenter;
using pellix::store::MCPServerConfig;
using pellix::text::Json;
using pellix::test::await;

namespace {

// A server that answers "tools/list" with a fixed reply, after a delay, or never.
class FakeClient final : public pellix::mcp::MCPClientProtocol {
public:
    // The delay holds back only "tools/list"; the handshake and tool calls are answered at once.
    FakeClient(QString id, Json reply, std::chrono::milliseconds delay = {}) : id(std::move(id)), reply(std::move(reply)), delay(delay) {}
    QString serverId() const override { return id; }
    QCoro::Task<void> start(std::stop_token) override {
        ++starts;
        co_return;
    }
    void stop() override { ++stops; }
    // The method is noted before anything can fail, so even a failed request shows up in methods.
    // For a listing the delay comes first, then failWith, then the reply.
    QCoro::Task<JSONObject> sendRequest(QString method, std::optional<JSONObject> params, std::stop_token stop) override {
        methods << method;
        if (method == "tools/list" && delay.count() > 0) {
            // A false result means the stop token ended the sleep early. That surfaces as a
            // cancelled error, so an abandoned listing never delivers its reply.
            const bool slept = co_await pellix::async::sleepFor(delay, stop);  // not in the `if`: g++ 12
            if (!slept)
                throw pellix::network::URLError(pellix::network::URLErrorKind::cancelled);
        }
        if (method == "tools/list" && !failWith.empty()) throw std::runtime_error(failWith);
        JSONObject out;
        if (method == "tools/call") {
            // Recorded before callFailure is thrown, so calls also holds the ones that failed.
            calls.push_back(params->value);
            if (!callFailure.empty()) throw std::runtime_error(callFailure);
        }
        // Every method but "tools/list" gets callReply, "initialize" included. Its default is an
        // empty result, which lets the handshake pass.
        out.value = method == "tools/list" ? reply : callReply;
        co_return out;
    }
    QCoro::Task<void> sendNotification(QString method, std::optional<JSONObject>, std::stop_token) override {
        methods << method;
        co_return;
    }
    QString id;
    Json reply;
    std::chrono::milliseconds delay;
    int starts = 0;
    int stops = 0;
    QStringList methods;
    // Empty means no failure; otherwise this is the text of the exception thrown for a listing.
    // callFailure does the same for tool calls.
    std::string failWith;
    Json callReply = Json{{"result", Json::object()}};
    std::string callFailure;
    std::vector<Json> calls;
};

// The two switches leave out a field, to build entries that discovery must reject.
Json tool(const std::string &name, bool withDescription = true, bool withSchema = true) {
    Json t{{"name", name}};
    if (withDescription) t["description"] = "does " + name;
    if (withSchema) t["inputSchema"] = Json{{"type", "object"}, {"properties", Json::object()}};
    return t;
}

Json listing(std::vector<Json> tools) { return Json{{"jsonrpc", "2.0"}, {"id", "1"}, {"result", {{"tools", tools}}}}; }

QStringList names(const std::vector<pellix::llm::LLMTool> &tools) {
    QStringList out;
    for (const auto &t : tools) out << t.function.name;
    return out;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MCPClientManager::Dependencies deps;
        deps.defaults = &defaults;
        deps.secrets = secretStore;
        deps.statusCenter = &statuses;
        // Counts each request for a client and keeps the pairs it came with, so tests can tell
        // whether the manager got as far as making one. An id that was not registered through
        // server() yields null.
        deps.makeClient = [this](const MCPServerConfig &config,
                                 const QHash<QString, QString> &pairs) -> std::shared_ptr<pellix::mcp::MCPClientProtocol> {
            ++made;
            lastPairs = pairs;
            auto it = clients.find(config.id());
            return it == clients.end() ? nullptr : it->second;
        };
        // Reads the member at each call, so a test can shorten the timeout after the manager has
        // been built.
        deps.timeout = [this](const QString &) { return timeout; };
        manager = MCPClientManager::make(deps);
    }

    // Returns a config whose client is already in place. The address only has to be a valid URL,
    // since the fake answers instead of a connection.
    std::shared_ptr<MCPServerConfig> server(const QString &name, Json reply, std::chrono::milliseconds delay = {},
                                            QHash<QString, QString> env = {}) {
        auto config = MCPServerConfig::make(name, "sse", std::nullopt, QStringList{}, QString("http://127.0.0.1:1/sse"));
        // The id must be final before the client is made, because both the fake and the clients
        // map are keyed by it.
        config->setId(QStringLiteral("ID-") + name);
        if (!env.isEmpty()) config->setEnv(env, *secretStore);
        auto client = std::make_shared<FakeClient>(config->id(), std::move(reply), delay);
        clients[config->id()] = client;
        return config;
    }
    // Throws for a config that did not come from server(), as no fake is filed under its id.
    FakeClient &client(const std::shared_ptr<MCPServerConfig> &config) { return *clients.at(config->id()); }
    std::optional<MCPServerStatusCenter::Status> status(const std::shared_ptr<MCPServerConfig> &config) {
        return statuses.status(config->id());
    }

    pellix::platform::InMemoryDefaults defaults;
    // Held apart from the store that wraps it, so tests can reset and read its counters.
    std::shared_ptr<pellix::test::MemorySecrets> memorySecrets = std::make_shared<pellix::test::MemorySecrets>();
    std::shared_ptr<pellix::platform::MCPSecretStore> secretStore =
        std::make_shared<pellix::platform::MCPSecretStore>(memorySecrets);
    QHash<QString, QString> lastPairs;  // what the factory was handed last
    MCPServerStatusCenter statuses;
    std::map<QString, std::shared_ptr<FakeClient>> clients;
    std::chrono::milliseconds timeout{5000};
    int made = 0;
    // Declared last, so the fixture drops it before the defaults, the statuses and the clients its
    // dependencies point to.
    std::shared_ptr<MCPClientManager> manager;
};

}  // namespace

TEST_F(ManagerTest, NamesAreCheckedAndEntriesFiltered) {
    // Six entries, one usable. The others lack a description, lack a schema, have a space in the
    // name, reach 78 characters once "MyTools_" is put before the 70, or are no object at all.
    // Both spaces in the server's name vanish from the prefix, but serverInfo keeps the name as
    // given.
    auto s = server("My  Tools", listing({tool("read"), tool("nodesc", false), tool("noschema", true, false),
                                          tool("bad name"), tool(std::string(70, 'x')), Json("not an object")}));
    const auto tools = await(manager->discoverTools(s));
    EXPECT_EQ(names(tools), QStringList({"MyTools_read"}));
    ASSERT_TRUE(manager->route("MyTools_read"));
    EXPECT_EQ(manager->route("MyTools_read")->originalName, "read");
    EXPECT_EQ(manager->serverInfo("MyTools_read")->name, "My  Tools");
    // The order is part of the protocol: the server is initialized and told so before it is asked
    // for its tools.
    EXPECT_EQ(client(s).methods, QStringList({"initialize", "notifications/initialized", "tools/list"}));
    // The copy has to be kept in a variable, because get_if returns a pointer into it.
    const auto ready_ = status(s);
    const auto *ready = std::get_if<MCPServerStatusCenter::Ready>(&*ready_);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->toolCount, 1);
    EXPECT_TRUE(ready->note.contains("MyTools_bad name")) << ready->note.toStdString();

    // Cached: a second gathering neither makes nor lists again.
    EXPECT_EQ(names(await(manager->discoverTools(s))), QStringList({"MyTools_read"}));
    EXPECT_EQ(made, 1);
}

// The server's pairs are read on the keychain lane, never on the main thread, and the client,
// the trust check and the redaction get what was read there.
TEST_F(ManagerTest, TheSecretsAreReadOnTheKeychainLane) {
    const QHash<QString, QString> env{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok-123456")}};
    auto s = server("Keyed", listing({tool("read")}), {}, env);
    // Reset only now, because setting up the config uses the secret store as well and would blur
    // the count.
    memorySecrets->reads = memorySecrets->mainThreadReads = 0;
    EXPECT_EQ(names(await(manager->discoverTools(s))), QStringList({"Keyed_read"}));
    EXPECT_GE(memorySecrets->reads, 1);
    EXPECT_EQ(memorySecrets->mainThreadReads, 0);
    EXPECT_EQ(lastPairs, env);
    // The token is listed without its "Bearer" scheme, so it can be masked where it turns up
    // alone.
    EXPECT_TRUE(manager->secrets(s->id()).contains(QStringLiteral("tok-123456")));

    // A local server's trust check reads the same way.
    auto local = MCPServerConfig::make("Local", "stdio", QStringLiteral("my-server"), QStringList{}, std::nullopt);
    local->setId(QStringLiteral("ID-Local"));
    local->setEnv({{QStringLiteral("API_KEY"), QStringLiteral("k")}}, *secretStore);
    memorySecrets->mainThreadReads = 0;
    EXPECT_TRUE(await(manager->discoverTools(local)).empty());
    EXPECT_EQ(memorySecrets->mainThreadReads, 0);
    const auto refused = status(local);
    ASSERT_TRUE(refused && std::get_if<MCPServerStatusCenter::Failed>(&*refused)) << "not trusted on this machine";
}

TEST_F(ManagerTest, BuiltInNamesAndEmptyRepliesAndCollisions) {
    // A server named "mcp" produces the prefix the built-in tools use. "mcp_calculator" is a
    // built-in name and is dropped, while "mcp_other" is free and stays.
    auto mcpServer = server("mcp", listing({tool("calculator"), tool("other")}));
    EXPECT_EQ(names(await(manager->discoverTools(mcpServer))), QStringList({"mcp_other"}));
    EXPECT_FALSE(manager->serverInfo("mcp_calculator"));

    // A reply with neither result nor error counts as a server without tools: it is ready and
    // active with a count of zero, not failed.
    auto empty = server("Empty", Json{{"jsonrpc", "2.0"}, {"id", "1"}});
    EXPECT_TRUE(await(manager->discoverTools(empty)).empty());
    EXPECT_TRUE(manager->isActive(empty->id()));
    EXPECT_EQ(std::get<MCPServerStatusCenter::Ready>(*status(empty)).toolCount, 0);

    // Names that differ only in spaces meet on one offered name: the later server's tool is
    // renamed, and each name still reaches its own server. A server offering a name twice too.
    auto first = server("File Tools", listing({tool("list")}));
    auto second = server("FileTools", listing({tool("list"), tool("list")}));
    EXPECT_EQ(names(await(manager->discoverTools(first))), QStringList({"FileTools_list"}));
    // "FileTools_list" belongs to the first server, so the second one's two entries take the next
    // free numbers, 2 and 3.
    EXPECT_EQ(names(await(manager->discoverTools(second))), QStringList({"FileTools_list_2", "FileTools_list_3"}));
    EXPECT_EQ(manager->route("FileTools_list")->serverId, first->id());
    EXPECT_EQ(manager->route("FileTools_list_2")->serverId, second->id());
    EXPECT_EQ(manager->route("FileTools_list_3")->originalName, "list");
    EXPECT_TRUE(std::get<MCPServerStatusCenter::Ready>(*status(second)).note.contains("FileTools_list as FileTools_list_2"));

    // Rediscovering the first keeps its own name: a server never collides with itself.
    EXPECT_EQ(names(await(manager->rediscover(first))), QStringList({"FileTools_list"}));
    EXPECT_EQ(manager->route("FileTools_list_2")->serverId, second->id());
}

TEST_F(ManagerTest, DiscoveryRacingItsTimeout) {
    // The slow listing would take 30 s and the quick one 20 ms, so 200 ms separates them clearly.
    // The 5 s allowed for the wait below shows that the timeout ended the slow discovery, not its
    // reply.
    timeout = std::chrono::milliseconds(200);
    auto slow = server("Slow", listing({tool("a")}), std::chrono::seconds(30));
    auto quick = server("Quick", listing({tool("a")}), std::chrono::milliseconds(20));
    EXPECT_TRUE(await(manager->discoverTools(slow), std::chrono::seconds(5)).empty());
    const auto slowStatus = status(slow);
    const auto *failed = std::get_if<MCPServerStatusCenter::Failed>(&*slowStatus);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->message.isEmpty());
    // A timeout also stops the client, so no started server is left running behind a failed
    // status.
    EXPECT_GE(client(slow).stops, 1);
    EXPECT_FALSE(manager->isActive(slow->id()));
    // Failed stays failed without another start until invalidated.
    await(manager->discoverTools(slow));
    EXPECT_EQ(client(slow).starts, 1);

    EXPECT_EQ(names(await(manager->discoverTools(quick))), QStringList({"Quick_a"}));

    // With the delay gone the server can answer. Rediscovery clears the remembered failure, which
    // a plain gathering respects, and so starts the client a second time.
    client(slow).delay = {};
    EXPECT_EQ(names(await(manager->rediscover(slow))), QStringList({"Slow_a"}));
    EXPECT_EQ(client(slow).starts, 2);
}

TEST_F(ManagerTest, InvalidationDuringDiscoveryRecordsNothing) {
    auto s = server("Tools", listing({tool("a")}), std::chrono::milliseconds(200));
    std::optional<std::vector<pellix::llm::LLMTool>> result;
    // The lambda is a named variable because its captures live in the closure, not in the
    // coroutine. It has to exist until the task has finished.
    auto run = [&]() -> QCoro::Task<void> { result = co_await manager->discoverTools(s); };
    auto task = run();
    // A status appears once discovery is under way, and the 200 ms delay keeps the listing open,
    // so the invalidation lands in the middle.
    ASSERT_TRUE(pellix::test::runUntil([&] { return status(s).has_value(); }));
    manager->invalidate(s->id());
    ASSERT_TRUE(pellix::test::runUntil([&] { return result.has_value(); }));
    // The waiting caller still gets an answer, an empty list, and the late reply must not bring
    // back the route or the status.
    EXPECT_TRUE(result->empty());
    EXPECT_FALSE(manager->isActive(s->id()));
    EXPECT_FALSE(manager->route("Tools_a"));
    EXPECT_FALSE(status(s));
    // Not cached as failed either: the next gathering discovers afresh.
    EXPECT_EQ(names(await(manager->discoverTools(s))), QStringList({"Tools_a"}));

    manager->invalidate(s->id());
    EXPECT_FALSE(manager->serverInfo("Tools_a"));
    EXPECT_FALSE(status(s));
}

TEST_F(ManagerTest, StatusesMaskTheServersSecrets) {
    // The two values lie on either side of the length limit: six characters are masked, five are
    // not. Masking very short values would blot out ordinary words in messages.
    auto s = server("Secretive", listing({}), {}, {{"TOKEN", "abcdef"}, {"SHORT", "abcde"}});
    client(s).failWith = "refused abcdef and abcde";
    await(manager->discoverTools(s));
    EXPECT_EQ(manager->secrets(s->id()), QStringList({"abcdef"}));
    const auto sStatus = status(s);
    const auto *failed = std::get_if<MCPServerStatusCenter::Failed>(&*sStatus);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->message.contains("abcdef")) << failed->message.toStdString();
    EXPECT_TRUE(failed->message.contains("abcde")) << failed->message.toStdString();
    EXPECT_TRUE(await(manager->discoverTools(s)).empty());
    EXPECT_FALSE(manager->isActive(s->id()));
}

TEST_F(ManagerTest, UntrustedAndUnreachableServers) {
    auto local = MCPServerConfig::make("Local", "stdio", QString("/bin/true"), QStringList{}, std::nullopt);
    EXPECT_TRUE(await(manager->discoverTools(local)).empty());
    EXPECT_EQ(std::get<MCPServerStatusCenter::Failed>(*statuses.status(local->id())).message,
              pellix::mcp::MCPLocalTrust::untrustedMessage());
    // The trust check comes before the factory, so a refused server never gets a client.
    EXPECT_EQ(made, 0);  // nothing started

    // Text that is no URL gives no tools and, unlike a missing trust, leaves no status at all.
    auto noURL = MCPServerConfig::make("Remote", "sse", std::nullopt, QStringList{}, QString("not a url"));
    EXPECT_TRUE(await(manager->discoverTools(noURL)).empty());
    EXPECT_FALSE(statuses.status(noURL->id()));
}

TEST_F(ManagerTest, GeneratedImageIsTakenOnce) {
    manager->setPendingGeneratedImage(pellix::store::ChatAttachment::make("a.png", "image/png", "AAAA"));
    // Taking the image also clears it, so it cannot be attached a second time.
    EXPECT_EQ(manager->consumeGeneratedImage()->base64Data, "AAAA");
    EXPECT_FALSE(manager->consumeGeneratedImage());
}

TEST_F(ManagerTest, CallsReachTheirServerAndComeBackMasked) {
    auto s = server("Srv", listing({tool("go")}), {}, {{"TOKEN", "sekrit-value"}});
    // Discovery creates the route; without it the call below would end as an unknown tool name.
    await(manager->discoverTools(s));
    ToolRegistry registry(manager);
    auto call = [&](const char *arguments = "{\"x\": [1]}") {
        return await(registry.executeToolCall("Srv_go", arguments, {})).result;
    };
    struct Case {
        Json reply;
        const char *expected;
    };
    // In the first row the image part is skipped and the texts are joined with a line feed.
    // Trimming comes after joining: " a " and "b" lose the leading space but keep the one before
    // the line feed. An empty content list gives empty content, while a result without content, or
    // an error without a message, gives "Success".
    const std::vector<Case> table = {
        {{{"result", {{"content", {{{"type", "text"}, {"text", " a "}}, {{"type", "image"}, {"data", "AAAA"}},
                                   {{"type", "text"}, {"text", "b"}}}}}}},
         "{\"content\":\"a \\nb\"}"},
        {{{"result", {{"content", {{{"type", "text"}, {"text", "token is sekrit-value"}}}}}}},
         "{\"content\":\"token is [redacted]\"}"},
        {{{"result", {{"content", Json::array()}}}}, "{\"content\":\"\"}"},
        {{{"result", Json::object()}}, "{\"content\": \"Success\"}"},
        {{{"error", {{"code", -32601}}}}, "{\"content\": \"Success\"}"},
        {{{"error", {{"message", "bad sekrit-value"}}}}, "{\"error\":\"bad [redacted]\"}"},
        // An invisible that the fence drops would bring the value back together.
        {{{"result", {{"content", {{{"type", "text"}, {"text", "token is sekrit\u200B-value"}}}}}}},
         "{\"content\":\"token is [redacted]\"}"},
        {{{"error", {{"message", "bad sek\u00ADrit-val\uFEFFue"}}}}, "{\"error\":\"bad [redacted]\"}"},
    };
    for (const auto &c : table) {
        // The fake reads callReply at every call, so one discovery serves the whole table.
        client(s).callReply = c.reply;
        EXPECT_EQ(call(), c.expected) << c.reply.dump();
    }
    // The server's own name and the arguments exactly as parsed.
    EXPECT_EQ(client(s).calls.back(), Json({{"name", "go"}, {"arguments", {{"x", {1}}}}}));

    // An exception from the client becomes an error answer, and its text is masked like a reply.
    client(s).callFailure = "pipe closed after sekrit-value";
    EXPECT_EQ(call(), "{\"error\":\"Tool Execution failed: pipe closed after [redacted]\"}");

    // Built-in names are routed first and never reach a server; a stopped server is unknown.
    EXPECT_EQ(await(registry.executeToolCall("mcp_calculator", "{}", {})).result,
              "{\"error\":\"Unknown tool name: mcp_calculator\"}");
    manager->invalidate(s->id());
    EXPECT_EQ(call(), "{\"error\":\"Unknown tool name: Srv_go\"}");
}

TEST_F(ManagerTest, RemoteHubIsToldOfSignInAndInvalidation) {
    QStringList signIn, forgotten;
    MCPClientManager::Dependencies deps;
    deps.defaults = &defaults;
    deps.secrets = secretStore;
    deps.statusCenter = &statuses;
    // Here at() throws for an unknown id, where the fixture's factory returns null.
    deps.makeClient = [this](const MCPServerConfig &config, const QHash<QString, QString> &) { return clients.at(config.id()); };
    // An exception_ptr can be examined only by throwing it again. The fake fails with
    // runtime_error here, so its text tells a needed sign-in from any other failure.
    deps.isSignInRequired = [](const std::exception_ptr &e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::runtime_error &r) {
            return std::string(r.what()) == "sign in";
        }
    };
    deps.markSignInNeeded = [&](const QString &id) { signIn << id; };
    deps.forgetRemote = [&](const QString &id) { forgotten << id; };
    auto hubbed = MCPClientManager::make(deps);
    auto s = server("Remote", listing({}));
    client(s).failWith = "sign in";
    await(hubbed->discoverTools(s));
    EXPECT_EQ(signIn, QStringList({s->id()}));
    auto other = server("Other", listing({}));
    client(other).failWith = "refused";
    await(hubbed->discoverTools(other));
    // Still one entry: an ordinary failure must not ask the user to sign in.
    EXPECT_EQ(signIn.size(), 1);
    hubbed->invalidate(s->id());
    // The exact list also shows that neither failed discovery caused a forget; only the
    // invalidation did.
    EXPECT_EQ(forgotten, QStringList({s->id()}));
}

TEST_F(ManagerTest, DeeplyNestedArgumentsStopAtTheReaderNotTheStack) {
    auto s = server("Srv", listing({tool("go")}));
    await(manager->discoverTools(s));
    ToolRegistry registry(manager);
    // The object around the arrays is a level too, so 255 arrays make 256 levels, the deepest the
    // reader accepts.
    auto nested = [](int arrays) { return "{\"x\":" + QString(arrays, u'[') + QString(arrays, u']') + "}"; };
    EXPECT_EQ(await(registry.executeToolCall("Srv_go", nested(100000), {})).result,
              "{\"error\":\"Tool execution failed: JSON is nested deeper than 256 levels\"}");
    // The arguments are refused while being parsed, before anything is sent to the server.
    EXPECT_TRUE(client(s).calls.empty());

    // At the limit the call goes out whole, written as the wire writes it.
    await(registry.executeToolCall("Srv_go", nested(255), {}));
    ASSERT_EQ(client(s).calls.size(), 1u);
    JSONObject params;
    params.value = client(s).calls.back();
    // The request, its params and the arguments object add three levels around the 255 arrays, so
    // the writer has to handle 258, more than the reader's limit.
    const QByteArray wire = pellix::mcp::jsonrpc::encode("tools/call", params, QStringLiteral("1"));
    // All opening brackets directly followed by all closing ones: a value cut short on the way
    // would break this run.
    EXPECT_TRUE(wire.contains(QByteArray(255, '[') + QByteArray(255, ']'))) << wire.left(80).toStdString();
}
