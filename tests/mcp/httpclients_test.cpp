/*
 * Runs two MCP clients, one that reads an event stream and posts to an address announced there,
 * and one for streamable HTTP, against example servers and scripted ones. The tests with example
 * servers go through handshake, tool listing and tool calls, one of them through a proxy that cuts
 * a connection in mid-reply. The edge tests choose the reply bytes themselves, which lets them
 * produce odd statuses, split events and streams that fall silent. Client errors reach a test as
 * exceptions out of await, and the clients of a test share one transport.
 */
#include "mcp/mcperrors.h"
#include "mcp/sseclient.h"
#include "mcp/streamablehttpclient.h"
#include "network/curltransport.h"
#include "network/urlerror.h"
#include "peers/mcp/mcppeer.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace pellix::mcp;
using pellix::test::McpHttpPeer;
using pellix::test::McpPeers::everythingScript;
using pellix::test::McpPeers::sdkExample;
using pellix::test::Reply;
using pellix::test::ScriptedServer;
using pellix::text::Json;
using pellix::test::await;

namespace {

// A braced list of string-keyed pairs becomes a JSON object, so callers can write {{"name",
// "Ada"}}. A tool without arguments gets Json::object(), since a default Json would be sent as
// null.
JSONObject call(const char *tool, Json arguments) {
    JSONObject params;
    params.value = {{"name", tool}, {"arguments", std::move(arguments)}};
    return params;
}

// Takes the whole JSON-RPC message, not just its result. The reply must hold at least one text
// entry: on a const value, [] doesn't create what is missing.
QString firstText(const JSONObject &response) {
    return QString::fromStdString(response.value["result"]["content"][0]["text"].get<std::string>());
}

QStringList toolNames(const JSONObject &response) {
    QStringList names;
    for (const auto &tool : response.value["result"]["tools"]) names.append(QString::fromStdString(tool["name"].get<std::string>()));
    return names;
}

// Forwards loopback connections to a peer and, once, cuts the connection of a request that
// holds `requestMarker` right after the server sent `replyMarker`, as a network drop would.
class DroppingProxy {
public:
    DroppingProxy(int upstreamPort, QByteArray requestMarker, QByteArray replyMarker)
        : m_port(upstreamPort), m_requestMarker(std::move(requestMarker)), m_replyMarker(std::move(replyMarker)) {
        // Listening on port 0 lets the system pick a free one. It is known as soon as the
        // constructor returns, so port() can go straight into a client's URL.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    int port() const { return m_server.serverPort(); }
    int drops() const { return m_drops; }

private:
    void accept() {
        // One newConnection signal can stand for several waiting sockets, so the queue is emptied
        // each time.
        while (QTcpSocket *down = m_server.nextPendingConnection()) {
            // The upstream socket is a child of the client's socket and is deleted with it, so one
            // deleteLater below frees the pair.
            auto *up = new QTcpSocket(down);
            // A marker may be split over two reads, say "multi-" and then "greet", so each
            // connection gathers its bytes in both directions and searches the whole.
            auto sent = std::make_shared<QByteArray>();
            auto answered = std::make_shared<QByteArray>();
            QObject::connect(down, &QTcpSocket::readyRead, up, [down, up, sent] {
                const QByteArray bytes = down->readAll();
                *sent += bytes;
                up->write(bytes);
            });
            QObject::connect(up, &QTcpSocket::readyRead, down, [this, down, up, sent, answered] {
                const QByteArray bytes = up->readAll();
                down->write(bytes);
                *answered += bytes;
                // Both markers have to be seen on the same connection, so the handshake passes
                // untouched. The counter goes up before the sockets are aborted and keeps later
                // connections, such as the resumed stream, from being cut.
                if (m_drops == 0 && sent->contains(m_requestMarker) && answered->contains(m_replyMarker)) {
                    ++m_drops;
                    // abort() throws away what is still unwritten. The client must get the first
                    // event before the cut, because its id is what the client resumes from.
                    down->flush();
                    down->abort();
                    up->abort();
                }
            });
            // abort() emits disconnected while the handler above is still using both sockets, so
            // deletion has to wait for the event loop.
            QObject::connect(down, &QTcpSocket::disconnected, down, &QObject::deleteLater);
            // When the server ends the connection, the client's side is closed gently:
            // disconnectFromHost sends the remaining bytes first.
            QObject::connect(up, &QTcpSocket::disconnected, down, [down] { down->disconnectFromHost(); });
            // The client's bytes may come before this connection stands. The socket buffers them
            // and sends them once it is connected.
            up->connectToHost(QHostAddress::LocalHost, m_port);
        }
    }
    QTcpServer m_server;
    int m_port;
    QByteArray m_requestMarker;
    QByteArray m_replyMarker;
    int m_drops = 0;
};

class HttpClientsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a machine without the peers
    // reports what is missing instead of a row of connection errors.
    void SetUp() override {
        const QString missing = pellix::test::McpPeers::missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    }
    std::shared_ptr<pellix::network::CurlTransport> transport = std::make_shared<pellix::network::CurlTransport>();
};

}  // namespace

TEST_F(HttpClientsTest, EverythingOverSSE) {
    McpHttpPeer peer(everythingScript(), {"sse"});
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    auto client = SSEClient::make("everything", peer.url("/sse"), transport);
    await(client->start());
    // The post address was not given to the client; it came in over the stream during start().
    EXPECT_EQ(client->postEndpoint()->port(), peer.port());
    EXPECT_TRUE(client->postEndpoint()->path() == "/message");
    // For this client the handshake is a step of its own after start(). The streamable client does
    // it within start(), which is why its negotiated version can be read right afterwards.
    await(performInitializeHandshake(*client, "2025-06-18"));
    const QStringList tools = toolNames(await(client->sendRequest("tools/list", std::nullopt)));
    EXPECT_TRUE(tools.contains("echo") && tools.contains("get-env")) << tools.join(",").toStdString();
    EXPECT_EQ(firstText(await(client->sendRequest("tools/call", call("echo", {{"message", "over sse"}})))), "Echo: over sse");
    // The tool's answer is text that is itself a JSON document, so it is parsed a second time.
    const Json env = Json::parse(firstText(await(client->sendRequest("tools/call", call("get-env", Json::object())))).toStdString());
    EXPECT_TRUE(env.contains("PATH"));
    client->stop();
    // A request on a stopped client has to fail, not wait for an answer that can't come.
    EXPECT_THROW(await(client->sendRequest("tools/list", std::nullopt)), SSEError);
}

TEST_F(HttpClientsTest, EverythingOverStreamableHttp) {
    McpHttpPeer peer(everythingScript(), {"streamableHttp"});
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    auto client = StreamableHTTPClient::make("everything", peer.url("/mcp"), {}, transport);
    await(client->start());
    EXPECT_TRUE(client->sessionId().has_value());
    EXPECT_EQ(client->negotiatedProtocolVersion(), "2025-06-18");
    const QStringList tools = toolNames(await(client->sendRequest("tools/list", std::nullopt)));
    EXPECT_TRUE(tools.contains("echo") && tools.contains("get-env"));
    EXPECT_EQ(firstText(await(client->sendRequest("tools/call", call("echo", {{"message", "streamed"}})))), "Echo: streamed");
    EXPECT_TRUE(Json::parse(firstText(await(client->sendRequest("tools/call", call("get-env", Json::object())))).toStdString()).contains("PATH"));
    // Copied now, because stop() clears the client's session id.
    const QString session = *client->sessionId();
    client->stop();
    EXPECT_FALSE(client->sessionId());
    EXPECT_THROW(await(client->sendRequest("tools/list", std::nullopt)), StreamableHTTPError);

    // The DELETE ended the session on the server: the old id is unknown there now.
    auto stale = StreamableHTTPClient::make("everything", peer.url("/mcp"), {{"Mcp-Session-Id", session}}, transport);
    // The server may handle the DELETE some time after stop() has returned. While the session
    // lives, the notification succeeds and the loop goes on; the first status of 400 or more ends
    // it.
    ASSERT_TRUE(pellix::test::runUntil([&] {
        try {
            await(stale->sendNotification("notifications/initialized", std::nullopt));
            return false;
        } catch (const StreamableHTTPError &e) {
            return e.status() >= 400;
        }
    }));
}

TEST_F(HttpClientsTest, SdkExamples) {
    struct Example {
        const char *script;
        bool sessions;
    } examples[] = {{"server/jsonResponseStreamableHttp", true}, {"server/simpleStatelessStreamableHttp", false}};
    for (const auto &example : examples) {
        McpHttpPeer peer(sdkExample(example.script));
        ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
        auto client = StreamableHTTPClient::make("sdk", peer.url("/mcp"), {}, transport);
        await(client->start());
        // The first example hands out session ids and the second keeps none, and a client must
        // work either way.
        EXPECT_EQ(client->sessionId().has_value(), example.sessions) << example.script;
        const QStringList tools = toolNames(await(client->sendRequest("tools/list", std::nullopt)));
        EXPECT_FALSE(tools.isEmpty()) << example.script;
        // The servers offer different tools, so the call is chosen from the list just received.
        if (tools.contains("greet"))
            EXPECT_EQ(firstText(await(client->sendRequest("tools/call", call("greet", {{"name", "Ada"}})))), "Hello, Ada!");
        else
            EXPECT_TRUE(firstText(await(client->sendRequest("tools/call", call("start-notification-stream", {{"interval", 10}, {"count", 3}}))))
                            .startsWith("Started sending periodic notifications"));
        client->stop();
    }

    McpHttpPeer old(sdkExample("server/simpleSseServer"));
    ASSERT_TRUE(old.start()) << old.errorString().toStdString();
    auto sse = SSEClient::make("sdk-sse", old.url("/mcp"), transport);
    await(sse->start());
    await(performInitializeHandshake(*sse, "2025-06-18"));
    EXPECT_EQ(toolNames(await(sse->sendRequest("tools/list", std::nullopt))), QStringList{"start-notification-stream"});
    // This answer comes after the three notifications were sent, so the client has to pass over
    // them to find its reply.
    EXPECT_EQ(firstText(await(sse->sendRequest("tools/call", call("start-notification-stream", {{"interval", 10}, {"count", 3}})))),
              "Completed sending 3 notifications every 10ms");
    sse->stop();
}

// The SDK's servers number their stream events (and say so with a first, empty event) for
// clients of revision 2025-11-25 and later.
TEST_F(HttpClientsTest, AStreamDroppedMidReplyIsResumedFromTheLastEvent) {
    McpHttpPeer peer(sdkExample("server/simpleStreamableHttp"));
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    // The request marker picks out the tool call, and the reply marker is the empty first event.
    // The cut thus falls after the client has an event id but before it has the answer.
    DroppingProxy proxy(peer.port(), "multi-greet", "data: \n\n");
    StreamableHTTPClientOptions options;
    options.requestedProtocolVersion = "2025-11-25";
    auto client = StreamableHTTPClient::make("sdk", QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(proxy.port())), {},
                                             transport, options);
    await(client->start());
    EXPECT_EQ(client->negotiatedProtocolVersion(), "2025-11-25");
    const auto reply = await(client->sendRequest("tools/call", call("multi-greet", {{"name", "Ada"}})));
    // Shows that the cut took place. Without this check, a reply that came through undisturbed
    // would match the text below as well.
    EXPECT_EQ(proxy.drops(), 1);
    EXPECT_EQ(client->resumptions(), 1);
    EXPECT_EQ(firstText(reply), "Good morning, Ada!");
    client->stop();
}

TEST_F(HttpClientsTest, AStreamTheServerClosesIsPolledUntilTheAnswer) {
    McpHttpPeer peer(sdkExample("server/ssePollingExample"));
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    StreamableHTTPClientOptions options;
    options.requestedProtocolVersion = "2025-11-25";
    auto client = StreamableHTTPClient::make("sdk", peer.url("/mcp"), {}, transport, options);
    await(client->start());
    const auto reply = await(client->sendRequest("tools/call", call("long-task", Json::object())));
    EXPECT_EQ(firstText(reply), "Long task completed successfully!");
    // No proxy is involved here: the server itself ends the stream before the answer. The client
    // must take that as a pause and reconnect, not as a failed request.
    EXPECT_EQ(client->resumptions(), 1);
    client->stop();
}

TEST(SSEClientEdges, EndpointsMustStayOnTheStreamsOrigin) {
    // A relative address is resolved against the stream's URL and accepted. The second case has
    // the server's own host but port 1, so a different port is enough for a refusal.
    struct Case {
        QByteArray endpoint;
        bool accepted;
    } cases[] = {{"/messages?session=1", true}, {"http://127.0.0.1:1/messages", false}, {"http://evil.example/x", false}};
    auto transport = std::make_shared<pellix::network::CurlTransport>();
    for (const auto &c : cases) {
        ScriptedServer server;
        server.setHandler([&](const pellix::test::ReceivedRequest &) {
            // The stream stays open and silent after the endpoint event, so the outcome rests on
            // that event alone.
            return Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).chunk("event: endpoint\ndata: " + c.endpoint + "\n\n").silence();
        });
        // 25 polls of 20 ms bound the wait for an endpoint to about half a second.
        auto client = SSEClient::make("edge", QUrl(server.url("/sse")), transport, {.endpointPoll = std::chrono::milliseconds(20), .endpointPolls = 25});
        if (c.accepted) {
            await(client->start());
            EXPECT_EQ(client->postEndpoint()->toString(), server.url("/messages?session=1"));
        } else {
            try {
                await(client->start());
                // Reached just when start() let the address through, which for this case is the
                // failure.
                ADD_FAILURE() << c.endpoint.toStdString();
            } catch (const SSEError &e) {
                EXPECT_EQ(e.kind(), SSEError::Case::endpointRefused);
            }
        }
        client->stop();
        server.stop();
    }
}

TEST(SSEClientEdges, ErrorsOfTheStreamAndOfPosts) {
    auto transport = std::make_shared<pellix::network::CurlTransport>();
    ScriptedServer server;
    server.setHandler([](const pellix::test::ReceivedRequest &r) {
        // A line that starts with a colon is a comment in an event stream. The connection is alive
        // but never names an endpoint, so start() gives up after 20 polls of 10 ms.
        if (r.method == "GET" && r.target == "/quiet") return Reply::chunkedHead(200).chunk(": nothing here\n\n").silence();
        if (r.method == "GET" && r.target == "/created") return Reply::text(201, "");
        // The 400 ms leave time to post a request while the stream is still open. It then ends
        // inside an event: half a JSON object, with no blank line to complete it.
        if (r.method == "GET")
            return Reply::chunkedHead(200).chunk("event: endpoint\ndata: /post\n\n").pause(std::chrono::milliseconds(400))
                .chunk("data: {\"jsonrpc\":\"2.0\",\"id\":\"late\",\n").close();
        return Reply::text(404, "");
    });
    const SSEClientOptions quick{.endpointPoll = std::chrono::milliseconds(10), .endpointPolls = 20};
    auto quiet = SSEClient::make("e", QUrl(server.url("/quiet")), transport, quick);
    EXPECT_THROW(await(quiet->start()), SSEError);
    auto created = SSEClient::make("e", QUrl(server.url("/created")), transport, quick);
    try {
        await(created->start());
    } catch (const SSEError &e) {
        EXPECT_EQ(e.description(), "Failed to establish SSE connection.");
    }
    auto client = SSEClient::make("e", QUrl(server.url("/stream")), transport, quick);
    await(client->start());
    try {
        await(client->sendRequest("tools/list", std::nullopt));
        ADD_FAILURE();
    } catch (const SSEError &e) {
        EXPECT_EQ(e.kind(), SSEError::Case::connectionFailed) << "a 404 to the POST fails the request at once";
    }
    // The client forgets the post address once the stream has ended, which is the sign awaited
    // here. By then neither the refused request nor the half event may have left anything pending.
    ASSERT_TRUE(pellix::test::runUntil([&] { return !client->postEndpoint(); }));
    EXPECT_EQ(client->pendingRequestCount(), 0);
}

TEST(StreamableHTTPEdges, RepliesStatusesAndSessions) {
    auto transport = std::make_shared<pellix::network::CurlTransport>();
    ScriptedServer server;
    server.setHandler([](const pellix::test::ReceivedRequest &r) {
        // With exceptions off, a body that isn't JSON, such as an empty one, gives a discarded
        // value. The is_object() checks then turn it into an empty method name.
        const auto message = Json::parse(r.body.toStdString(), nullptr, false);
        const std::string method = message.is_object() ? message.value("method", "") : "";
        const Json id = message.is_object() && message.contains("id") ? message["id"] : Json();
        if (method == "initialize")
            return Reply::text(401, "", {{"Mcp-Session-Id", "S-1"}, {"Content-Type", "application/json"}});
        // Longer than the 200 characters that an error message quotes, so the cut shows in the
        // description checked below.
        return Reply::text(500, QByteArray(600, 'x'));
    });
    auto client = StreamableHTTPClient::make("s", QUrl(server.url("/mcp")), {{"X-Extra", "1"}}, transport);
    EXPECT_THROW(await(client->sendRequest("tools/list", std::nullopt)), StreamableHTTPError);
    try {
        await(client->start());
    } catch (const StreamableHTTPError &e) {
        EXPECT_EQ(e.description(), "MCP server returned HTTP 401");
    }
    EXPECT_EQ(client->sessionId(), QString("S-1")) << "a session id on an error reply is still adopted";
    // Having a session id is not the same as being initialized: the handshake itself was refused.
    EXPECT_FALSE(client->isInitialized());
    try {
        await(client->sendNotification("notifications/x", std::nullopt));
    } catch (const StreamableHTTPError &e) {
        EXPECT_EQ(e.description(), "MCP server returned HTTP 500: " + QString(200, 'x'));
    }
    // The last request is the notification, sent after the refused handshake. It carries the
    // adopted session id, the caller's extra header and, with nothing negotiated, the default
    // protocol version.
    const auto last = server.requests().back();
    EXPECT_EQ(last.header("Mcp-Session-Id"), QByteArray("S-1"));
    EXPECT_EQ(last.header("X-Extra"), QByteArray("1"));
    EXPECT_EQ(last.header("MCP-Protocol-Version"), QByteArray("2025-06-18"));
}

TEST(StreamableHTTPEdges, EventStreamAnswersSkipTheServersOwnMessages) {
    auto transport = std::make_shared<pellix::network::CurlTransport>();
    ScriptedServer server;
    server.setHandler([](const pellix::test::ReceivedRequest &r) {
        const auto message = Json::parse(r.body.toStdString());
        const std::string method = message["method"];
        // A message without an id is a notification, such as the one that ends the handshake, and
        // gets no JSON-RPC answer.
        if (!message.contains("id")) return Reply::text(202, "");
        // Dumped as JSON, so that a string id keeps its quotes and can be pasted into the replies
        // as it is.
        const QByteArray id = QByteArray::fromStdString(message["id"].dump());
        if (method == "initialize")
            return Reply::text(200, "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":{\"protocolVersion\":\"2025-03-26\"}}",
                               {{"Content-Type", "application/json"}});
        if (method == "accepted") return Reply::text(202, "");
        // The body ends without the blank line that closes an event, and the answer in it must
        // still count. The content type has to be recognised despite its capitals and its charset
        // parameter.
        if (method == "cut")
            return Reply::text(200, "data: {\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":{\"cut\":true}}",
                               {{"Content-Type", "Text/Event-Stream; charset=utf-8"}});
        // A well-formed response, but to another id. The stream then ends, so the request has to
        // fail instead of taking this as its answer.
        if (method == "never")
            return Reply::text(200, "data: {\"jsonrpc\":\"2.0\",\"id\":\"other\",\"result\":{}}\n\n", {{"Content-Type", "text/event-stream"}});
        // Two messages come before the answer: a notification, then a request of the server's own
        // that reuses the client's id and is told apart by its method. The answer is split over
        // two data lines, which are joined by a newline before parsing. The stream then stays
        // open, so the client must return on the answer and not wait for the end.
        return Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
            .chunk("data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{}}\n\n")
            .chunk("data: {\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"sampling/createMessage\"}\n\n")
            .chunk("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + id + ",\n")
            .chunk("data: \"result\":{\"ok\":1}}\nid: 9\n\n")
            .silence();
    });
    auto client = StreamableHTTPClient::make("s", QUrl(server.url("/mcp")), {}, transport);
    await(client->start());
    EXPECT_EQ(client->negotiatedProtocolVersion(), "2025-03-26");
    EXPECT_EQ(await(client->sendRequest("stream", std::nullopt)).value["result"]["ok"], 1);
    EXPECT_EQ(await(client->sendRequest("cut", std::nullopt)).value["result"]["cut"], true);
    // A bare 202 and a stream with nothing for this id end in the same error.
    for (const char *method : {"accepted", "never"}) {
        try {
            await(client->sendRequest(method, std::nullopt));
            ADD_FAILURE() << method;
        } catch (const StreamableHTTPError &e) {
            EXPECT_EQ(e.description(), "MCP server sent no response for the request.") << method;
        }
    }
    // Requests after the handshake name the version the server chose, not the one the client uses
    // by default.
    EXPECT_EQ(server.requests().back().header("MCP-Protocol-Version"), QByteArray("2025-03-26"));
}
