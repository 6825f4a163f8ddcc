// The server in front of two real llama-servers standing in for Ollama and LM Studio, both
// serving the same model, reached by a paired device through the landed client transport.
#include "sharing/handoffserver.h"
#include "sharing/loopbackopenaibackend.h"

#include "lan/lantransport.h"
#include "network/curltransport.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/keychainbackend.h"
#include "support/testsupport.h"
#include "text/json.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::sharing;
namespace ptest = pellix::test;

namespace {

// The server's identity, the router's description of itself and the device's transport all get
// this one id, so that the three speak of the same install.
constexpr const char *kInstall = "0D9C8B7A-2222-4333-8444-555566667777";

// One clock in milliseconds since the epoch for the identity, the tokens, the pairing codes and
// the router, so the times they compare are on the same scale.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

// Follows a device from pairing to a finished stream. The order matters: the pairing reply carries
// the token that the list and both chat requests need, and the log is read last because its newest
// entry must be the streamed request.
TEST(SharingPeers, TwoLoopbackServersShareOneModel) {
    ptest::LlamaServerPeer ollamaPeer, lmStudioPeer;
    ASSERT_TRUE(ollamaPeer.start()) << ollamaPeer.errorString().toStdString();
    ASSERT_TRUE(lmStudioPeer.start()) << lmStudioPeer.errorString().toStdString();
    const QString model = ollamaPeer.modelName();

    auto keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    // The keychain starts empty, so the identity is made here, not loaded. The token store below
    // uses the same keychain under a name of its own.
    const auto identity = *HandoffIdentityStore(keychain, "peers.identity", 365, nowMs).loadOrCreate(kInstall, "Desk");
    auto tokens = std::make_shared<HandoffTokenStore>(keychain, "peers.devices", nowMs);
    auto codes = std::make_shared<HandoffPairingCodes>(300'000, 5, nowMs, HandoffPairingCodes::secureRandom());
    auto log = std::make_shared<HandoffRequestLog>(200);
    std::shared_ptr<network::HttpTransport> curl = std::make_shared<network::CurlTransport>();
    const quint16 ollamaPort = ollamaPeer.port(), lmStudioPort = lmStudioPeer.port();
    auto router = std::make_shared<HandoffRouter>(
        [] { return HandoffRouter::Identity{"Desk", kInstall}; }, tokens, codes, log,
        [=] {
            // Ollama comes first, and the model list below is checked in that order. The captures
            // are copies, so the router can call this without relying on the test's locals.
            return QList<std::shared_ptr<HandoffBackend>>{LoopbackOpenAIBackend::ollama(ollamaPort, curl),
                                                          LoopbackOpenAIBackend::lmStudio(lmStudioPort, curl)};
        },
        [model] { return QSet<QString>{"ollama|" + model, "lmStudio|" + model}; },
        [&] { return HandoffRouter::TransportInfo{true, identity.fingerprint().text()}; }, 120, 20, 2, nowMs);
    HandoffServer::Options options;
    options.address = QHostAddress::LocalHost;
    // Port 0 lets the system pick a free one, so the real port is known only from server.port()
    // once start() has succeeded.
    options.port = 0;
    HandoffServer server(identity, router, options);
    ASSERT_TRUE(server.start());

    // The device is given the fingerprint of the very identity the server was built with; one from
    // another identity would not match this server.
    lan::LANTransport device(curl, identity.fingerprint().text(), kInstall);
    // Reads the server's port at the time of the call, so it must not be used before the server
    // has started. A request without a body gets no Content-Type.
    const auto request = [&](const QString &path, const QByteArray &method = "GET", const QByteArray &body = {}) {
        network::HttpRequest r;
        r.url = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.port()) + path);
        r.method = method;
        r.body = body;
        r.idleTimeout = std::chrono::seconds(60);
        if (!body.isEmpty()) r.headers.set("Content-Type", "application/json");
        return r;
    };
    const QString code = codes->regenerate();
    const auto paired = ptest::await(device.data(request("/pellix/v1/pair", "POST", R"({"code":")" + code.toUtf8() + R"("})")));
    ASSERT_EQ(paired.response.status, 200);
    // Pairing itself goes out without an Authorization header; the token it returns is what the
    // later requests carry.
    const QByteArray bearer = "Bearer " + QByteArray::fromStdString((*text::parseJson(paired.body))["token"].get<std::string>());

    auto list = request("/v1/models");
    list.headers.set("Authorization", bearer);
    const auto listed = *text::parseJson(ptest::await(device.data(list)).body);
    // The same model on two servers gives two entries, not one. For a model "m" the ids are "m"
    // and "lmStudio/m", so a client can tell them apart.
    ASSERT_EQ(listed["data"].size(), 2u);
    EXPECT_EQ(QString::fromStdString(listed["data"][0]["id"].get<std::string>()), model);
    EXPECT_EQ(QString::fromStdString(listed["data"][1]["id"].get<std::string>()), "lmStudio/" + model);

    // Asks for the prefixed id, while the streamed request below asks for the bare one, so both
    // listed forms are used for a chat.
    const QByteArray body = R"({"model":"lmStudio/)" + model.toUtf8() + R"(","max_tokens":4,"messages":[{"role":"user","content":"hi"}]})";
    auto chat = request("/v1/chat/completions", "POST", body);
    chat.headers.set("Authorization", bearer);
    const auto answered = ptest::await(device.data(chat));
    EXPECT_EQ(answered.response.status, 200) << answered.body.toStdString();
    const auto json = text::parseJson(answered.body);
    ASSERT_TRUE(json);
    EXPECT_TRUE((*json)["choices"].is_array());

    auto streamed = request("/v1/chat/completions", "POST",
                            R"({"model":")" + model.toUtf8() + R"(","stream":true,"max_tokens":4,"messages":[{"role":"user","content":"hi"}]})");
    streamed.headers.set("Authorization", bearer);
    const auto events = ptest::await(device.data(streamed));
    EXPECT_EQ(events.response.status, 200);
    // The closing event shows that the stream was passed on to its end and not cut short after the
    // first chunks.
    EXPECT_TRUE(events.body.contains("data: [DONE]")) << events.body.toStdString();
    // The device can see the end of the reply before the server has finished its own accounting,
    // so the count is polled before the log is read.
    EXPECT_TRUE(ptest::runUntil([&] { return router->inFlight() == 0; }));
    // The bare id marks the streamed request; the chat before it named "lmStudio/" and the model.
    EXPECT_EQ(log->snapshot().last().model, QString(model));
}
