// The in-app back end over the tests' tiny GGUF model on the real llama.cpp libraries, behind
// the real listener, read by the OpenAI-compatible client a paired device uses.
#include "sharing/handoffserver.h"
#include "sharing/inappllmbackend.h"

#include "adapters/openaiadapter.h"
#include "lan/lantransport.h"
#include "local/localllamasupport.h"
#include "network/curltransport.h"
#include "platform/keychainbackend.h"
#include "text/json.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::sharing;
namespace ptest = pellix::test;
using pellix::local::test::collect;

namespace {

// One install id goes to the stored identity, the router's identity and the device's transport, so
// all three name the same machine.
constexpr const char *kInstall = "3A4B5C6D-7777-4888-8999-AAAABBBBCCCC";

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

TEST(SharingInAppModel, TheTinyModelAnswersAStreamAndAWholeReplyThroughTheServer) {
    local::test::TinyModelFixture model;
    ASSERT_FALSE(model.entry.id.isEmpty());
    // Has to run before model.factory is used to make the client below.
    model.makeFactory(model.environment(local::llamaCompletionServices()));
    const QString modelId = model.entry.id;
    auto backend = InAppLLMBackend::make(model.factory->make(QStringLiteral("local")),
                                         [modelId]() -> QCoro::Task<QStringList> { co_return QStringList{modelId}; });
    ASSERT_NE(backend, nullptr);

    // The identity and the device tokens share this in-memory store under separate names, so the
    // test leaves the system keychain alone.
    auto keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    const auto identity = *HandoffIdentityStore(keychain, "inapp.identity", 365, nowMs).loadOrCreate(kInstall, "Desk");
    auto tokens = std::make_shared<HandoffTokenStore>(keychain, "inapp.devices", nowMs);
    auto codes = std::make_shared<HandoffPairingCodes>(300'000, 5, nowMs, HandoffPairingCodes::secureRandom());
    auto log = std::make_shared<HandoffRequestLog>(200);
    // The router gets callbacks for its name, back ends, model keys and transport details. The
    // last one captures identity by reference, so identity must outlive the server; it does, being
    // declared earlier and thus destroyed later.
    auto router = std::make_shared<HandoffRouter>(
        [] { return HandoffRouter::Identity{"Desk", kInstall}; }, tokens, codes, log,
        [backend] { return QList<std::shared_ptr<HandoffBackend>>{backend}; },
        [modelId] { return QSet<QString>{"inApp|" + modelId}; },
        [&] { return HandoffRouter::TransportInfo{true, identity.fingerprint().text()}; }, 120, 20, 2, nowMs);
    HandoffServer::Options options;
    options.address = QHostAddress::LocalHost;
    // Port 0 lets the system pick a free one, so the real port can be read from server.port() only
    // after start() has succeeded.
    options.port = 0;
    HandoffServer server(identity, router, options);
    ASSERT_TRUE(server.start());
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(server.port());

    std::shared_ptr<network::HttpTransport> curl = std::make_shared<network::CurlTransport>();
    // The device is given the fingerprint of the identity the server runs with, just as the router
    // reports it through its transport callback.
    auto device = std::make_shared<lan::LANTransport>(curl, identity.fingerprint().text(), kInstall);
    network::HttpRequest pair;
    pair.url = QUrl(base + "/pellix/v1/pair");
    pair.method = "POST";
    // The code comes from the same HandoffPairingCodes object the router holds. Pairing has to
    // come first, because the token in its answer is what the client sends as its key below.
    pair.body = R"({"code":")" + codes->regenerate().toUtf8() + R"(","device":"Laptop"})";
    pair.headers.set("Content-Type", "application/json");
    const auto paired = ptest::await(device->data(pair));
    ASSERT_EQ(paired.response.status, 200) << paired.body.toStdString();
    const QString token = QString::fromStdString((*text::parseJson(paired.body))["token"].get<std::string>());

    adapters::AdapterEnvironment environment;
    environment.transport = device;
    adapters::OpenAIAdapter client(QStringLiteral("networkServer"), base + "/v1", environment);
    // The same question goes through both reply forms over one pairing, so a difference between
    // the passes comes from the stream flag.
    for (const bool stream : {true, false}) {
        auto request = local::test::userRequest(modelId, QStringLiteral("Tell me about otters."));
        request.stream = stream;
        const auto reply = collect(client.stream(request, token));
        // A real model generates here, hence the long limit. The ASSERT stops the test before it
        // reads a reply that has not ended.
        ASSERT_TRUE(ptest::runUntil([&] { return reply->ended; }, std::chrono::seconds(300))) << stream;
        EXPECT_FALSE(reply->error) << stream;
        EXPECT_FALSE(reply->text().trimmed().isEmpty()) << stream;
        // The client can see its answer end before the router has closed the request. Waiting for
        // zero keeps the two passes apart and lets the router finish before the log is read.
        EXPECT_TRUE(ptest::runUntil([&] { return router->inFlight() == 0; })) << stream;
    }
    const auto entries = log->snapshot();
    // Counts just the successful entries for this model from "Laptop", the name given when
    // pairing, so other log entries cannot disturb the expected two: one streamed, one whole.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [&](const HandoffLogEntry &e) { return e.model == modelId && e.status == 200 && e.device == u"Laptop"; }),
              2);
}
