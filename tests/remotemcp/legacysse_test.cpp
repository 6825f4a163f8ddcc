// The old HTTP+SSE fallback against a scripted server: the handshake, the server's headers and
// token on every request, sign-in on a refused stream and the session policy on every request.
#include "network/curltransport.h"
#include "remotemcp/mcpremoteclient.h"
#include "remotemcp/mcpremoteerror.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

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

// A server of the old transport only: POSTs to /mcp are refused, a GET there opens the event
// stream, whose first event names /messages; the answer to every request posted there goes out
// on the stream.
class OldSSEServer {
public:
    OldSSEServer() {
        server.setHandler([this](const ReceivedRequest &r) { return handle(r); });
    }
    ~OldSSEServer() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        ready.notify_all();
        server.stop();
    }
    QUrl url() const { return QUrl(server.url("/mcp")); }
    std::vector<ReceivedRequest> posted() const {
        std::vector<ReceivedRequest> out;
        for (const auto &r : server.requests())
            if (r.target.startsWith("/messages")) out.push_back(r);
        return out;
    }
    std::optional<ReceivedRequest> stream() const {
        for (const auto &r : server.requests())
            if (r.method == "GET") return r;
        return std::nullopt;
    }

    int streamStatus = 200;
    QByteArray endpoint = "/messages?session=1";
    std::function<Json(const Json &request)> result = [](const Json &) { return Json::object(); };
    ScriptedServer server;

private:
    Reply handle(const ReceivedRequest &r) {
        if (r.method == "GET") {
            if (streamStatus != 200) return Reply::text(streamStatus, "");
            auto events = std::make_shared<std::deque<QByteArray>>();
            {
                std::lock_guard lock(mutex);
                streams.push_back(events);
            }
            push("event: endpoint\ndata:  " + endpoint + " \n\n");
            return Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).feed([this, events] { return next(*events); });
        }
        if (!r.target.startsWith("/messages")) return Reply::text(404, "");
        const Json request = bodyOf(r);
        if (request.contains("id")) {
            const Json reply{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result(request)}};
            push("event: message\ndata: " + QByteArray::fromStdString(reply.dump()) + "\n\n");
        }
        return Reply::text(202, "");
    }
    // Events go out on the newest stream; an older one is no longer read.
    void push(QByteArray event) {
        {
            std::lock_guard lock(mutex);
            streams.back()->push_back(std::move(event));
        }
        ready.notify_all();
    }
    std::optional<QByteArray> next(std::deque<QByteArray> &events) {
        std::unique_lock lock(mutex);
        ready.wait_for(lock, std::chrono::milliseconds(50), [&] { return ended || !events.empty(); });
        if (ended) return std::nullopt;
        if (events.empty()) return QByteArray();
        QByteArray event = std::move(events.front());
        events.pop_front();
        return event;
    }

    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::shared_ptr<std::deque<QByteArray>>> streams;
    bool ended = false;
};

class FixedToken final : public MCPAccessTokenProviding {
public:
    QCoro::Task<std::optional<QString>> currentAccessToken() override { co_return QStringLiteral("tok"); }
    QCoro::Task<QString> recoverFromUnauthorized(std::optional<MCPWWWAuthenticate>, std::optional<QString>) override {
        ++recoveries;
        co_return QStringLiteral("tok");
    }
    QCoro::Task<QString> recoverFromInsufficientScope(MCPWWWAuthenticate) override { co_return QStringLiteral("tok"); }
    int recoveries = 0;
};

// Passes every request on without its peer check (the scripted server is on loopback, which a
// public-only check refuses) and records what that check would have said of outside peers.
class PeerRecordingTransport final : public pellix::network::HttpTransport {
public:
    struct Seen {
        QByteArray method;
        QString path;
        bool refusesPrivatePeer = false;
        bool acceptsPublicPeer = false;
        bool vetsRedirects = false;
    };
    QCoro::Task<pellix::network::HttpBodyStreamPtr> bytes(pellix::network::HttpRequest request, std::stop_token stop) override {
        Seen seen{request.method, request.url.path()};
        if (request.peerCheck) {
            seen.refusesPrivatePeer = !request.peerCheck({QStringLiteral("10.0.0.7"), 443, {}, 0});
            seen.acceptsPublicPeer = request.peerCheck({QStringLiteral("93.184.216.34"), 443, {}, 0});
        }
        seen.vetsRedirects = static_cast<bool>(request.redirectPolicy);
        this->seen.push_back(seen);
        request.peerCheck = {};
        return inner->bytes(std::move(request), stop);
    }
    std::vector<Seen> seen;
    std::shared_ptr<pellix::network::CurlTransport> inner = std::make_shared<pellix::network::CurlTransport>();
};

class LegacySSETest : public ::testing::Test {
protected:
    std::shared_ptr<MCPRemoteClient> client(std::shared_ptr<MCPAccessTokenProviding> auth,
                                            std::shared_ptr<pellix::network::HttpTransport> via = nullptr,
                                            MCPRemoteClient::Options options = {}) {
        return MCPRemoteClient::make("old", old.url(), {{"X-Extra", "1"}}, MCPRemoteURLPolicy::Origin::userTyped(),
                                     std::move(auth), MCPSSEParser::Limits(1 << 20, 4 << 20, 64 << 20),
                                     via ? via : transport, std::move(options));
    }
    OldSSEServer old;
    std::shared_ptr<pellix::network::CurlTransport> transport = std::make_shared<pellix::network::CurlTransport>();
};

}  // namespace

TEST_F(LegacySSETest, TheFallbackShakesHandsWithTheServersHeadersAndToken) {
    old.result = [](const Json &request) {
        if (request["method"] == "initialize")
            return Json{{"protocolVersion", "2024-11-05"}, {"capabilities", {{"tools", Json::object()}}}};
        return Json{{"tools", Json::array({{{"name", "kept"}},
                                           {{"name", "dropped"}, {"inputSchema", {{"type", "string"}, {"x-mcp-header", "Top"}}}}})}};
    };
    auto remote = client(std::make_shared<FixedToken>());
    await(remote->start());
    EXPECT_EQ(remote->era().kind, EraKind::httpSSE);
    EXPECT_TRUE(remote->serverCapabilities().contains("tools"));

    const auto stream = old.stream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->header("Accept"), "text/event-stream");
    EXPECT_EQ(stream->header("X-Extra"), "1");
    EXPECT_EQ(stream->header("Authorization"), "Bearer tok");

    auto posted = old.posted();
    ASSERT_EQ(posted.size(), 2u);
    const Json initialize = bodyOf(posted[0]);
    EXPECT_EQ(initialize["method"], "initialize");
    EXPECT_EQ(initialize["id"], "sse-1");
    EXPECT_EQ(initialize["params"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(initialize["params"]["clientInfo"]["name"], "Pellix");
    const Json initialized = bodyOf(posted[1]);
    EXPECT_EQ(initialized["method"], "notifications/initialized");
    EXPECT_FALSE(initialized.contains("id"));

    // The reply check knows the method, so the tool list is screened as on the other transports.
    const auto tools = await(remote->sendRequest("tools/list", std::nullopt));
    ASSERT_EQ(tools.value["result"]["tools"].size(), 1u);
    EXPECT_EQ(tools.value["result"]["tools"][0]["name"], "kept");
    posted = old.posted();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(bodyOf(posted[2])["id"], "sse-2");
    for (const auto &post : posted) {
        EXPECT_EQ(post.header("X-Extra"), "1");
        EXPECT_EQ(post.header("Authorization"), "Bearer tok");
        EXPECT_EQ(post.header("Content-Type"), "application/json");
    }
    remote->stop();
}

// Refused the stream, the client asks the user to sign in (the hub marks the server on this
// error) instead of reporting one more transport that failed.
TEST_F(LegacySSETest, AStreamRefusedWith401AsksForSignIn) {
    for (const int status : {401, 403}) {
        old.streamStatus = status;
        auto tokens = std::make_shared<FixedToken>();
        auto remote = client(tokens);
        try {
            await(remote->start());
            ADD_FAILURE() << "started";
        } catch (const MCPRemoteError &e) {
            EXPECT_EQ(e.kind(), MCPRemoteError::Case::signInRequired) << status << " " << e.description().toStdString();
            EXPECT_EQ(e.description(), RemoteCopy::signInOrHeaders());
        }
        EXPECT_EQ(tokens->recoveries, 0);
        EXPECT_FALSE(remote->isStarted());
    }
}

// A name that resolves to a public address when checked may connect to a private one: every
// request of the fallback, the stream included, carries the check of the connected peer.
TEST_F(LegacySSETest, EveryRequestOfTheFallbackVetsItsPeerAndRedirects) {
    auto recording = std::make_shared<PeerRecordingTransport>();
    MCPRemoteClient::Options options;
    options.delegateOriginForTests = MCPRemoteURLPolicy::Origin::catalogue();
    auto remote = client(nullptr, recording, std::move(options));
    await(remote->start());
    ASSERT_EQ(remote->era().kind, EraKind::httpSSE);
    bool sawStream = false;
    for (const auto &seen : recording->seen) {
        const std::string what = seen.method.toStdString() + " " + seen.path.toStdString();
        EXPECT_TRUE(seen.refusesPrivatePeer) << what;
        EXPECT_TRUE(seen.acceptsPublicPeer) << what;
        EXPECT_TRUE(seen.vetsRedirects) << what;
        sawStream = sawStream || seen.method == "GET";
    }
    EXPECT_TRUE(sawStream);
    remote->stop();
}

// The stream may name only a place on its own origin; anything else ends the start with the
// policy's refusal, and nothing is posted.
TEST_F(LegacySSETest, AnEndpointElsewhereIsRefused) {
    const struct {
        QByteArray endpoint;
        MCPRemoteURLPolicy::Refusal::Case refusal;
    } rows[] = {
        {"http://127.0.0.1:" + QByteArray::number(ScriptedServer::refusedPort()) + "/messages",
         MCPRemoteURLPolicy::Refusal::Case::redirectToAnotherOrigin},
        {"http://[::1/messages", MCPRemoteURLPolicy::Refusal::Case::invalidURL},
    };
    for (const auto &row : rows) {
        old.endpoint = row.endpoint;
        auto remote = client(nullptr);
        try {
            await(remote->start());
            ADD_FAILURE() << "started";
        } catch (const MCPRemoteError &e) {
            EXPECT_EQ(e.kind(), MCPRemoteError::Case::legacyTransportFailed);
            EXPECT_TRUE(e.description().endsWith(MCPRemoteURLPolicy::Refusal(row.refusal).description()))
                << e.description().toStdString();
        }
    }
    EXPECT_TRUE(old.posted().empty());
}
