#include "lan/lancopy.h"
#include "lan/localityguard.h"
#include "lan/localityguardedclient.h"
#include "lan/lantransport.h"
#include "lan/redirectdelegates.h"
#include "lan/servercertificate.h"
#include "lantestclients.h"
#include "network/curltransport.h"
#include "support/testsupport.h"
#include "tlstestserver.h"

#include <gtest/gtest.h>

using namespace pellix::lan;
using namespace pellix::lan::test;
using pellix::network::HttpRequest;
using pellix::network::URLError;
using pellix::network::URLErrorCause;
using pellix::network::URLErrorKind;
namespace ptest = pellix::test;

namespace {

constexpr const char *kInstall = "7C1D2E3F-AAAA-4BBB-8CCC-0123456789AB";

class PinnedConnection : public testing::Test {
protected:
    TestIdentity identity = TestIdentity::generate(ServerCertificate::sanName(kInstall));
    QString pin = *ServerCertificate::fingerprint(identity.certificateDER);
    std::shared_ptr<pellix::network::HttpTransport> curl = std::make_shared<pellix::network::CurlTransport>();

    static HttpRequest get(const QString &url) {
        HttpRequest request;
        request.url = QUrl(url);
        request.idleTimeout = std::chrono::seconds(10);
        return request;
    }

    static std::optional<URLError> failureOf(pellix::network::HttpTransport &transport, HttpRequest request) {
        try {
            auto body = ptest::await(transport.bytes(std::move(request)));
            ptest::await(body->readAll());
        } catch (const URLError &e) {
            return e;
        }
        return std::nullopt;
    }
};

TEST_F(PinnedConnection, MatchingPinAndInstallIdAreUsed) {
    TlsTestServer server(identity, [](const QByteArray &head) {
        return TlsTestServer::reply(200, head.startsWith("GET /pellix/v1/info ") ? R"({"v":1})" : "{}");
    });
    LANTransport transport(curl, pin, kInstall);
    for (int i = 0; i < 2; ++i) {
        auto reply = ptest::await(transport.data(get(server.origin() + "/pellix/v1/info")));
        EXPECT_EQ(reply.response.status, 200);
        EXPECT_EQ(reply.body, R"({"v":1})");
    }
    // One handshake checks the certificate, then each request goes through the pinned transfer.
    EXPECT_EQ(server.handshakes(), 3);
    EXPECT_EQ(server.received().count("GET /pellix/v1/info "), 2);
}

TEST_F(PinnedConnection, WrongKeyOrWrongInstallIsRefusedBeforeAnyRequestByte) {
    const auto otherKey = TestIdentity::generate(ServerCertificate::sanName(kInstall));
    const auto otherInstall = TestIdentity::generate(ServerCertificate::sanName("0000-OTHER"));
    struct Case {
        const char *name;
        const TestIdentity &served;
        QString expectedPin;
        QString message;
    };
    const QString otherInstallPin = *ServerCertificate::fingerprint(otherInstall.certificateDER);
    for (const Case &c : {Case{"another key", otherKey, pin, LANCopy::pinMismatch()},
                          Case{"another install id", otherInstall, otherInstallPin, LANCopy::wrongInstall()}}) {
        TlsTestServer server(c.served, [](const QByteArray &) { return TlsTestServer::reply(200, "{}"); });
        LANTransport transport(curl, c.expectedPin, kInstall);
        const auto error = failureOf(transport, get(server.origin() + "/pellix/v1/info"));
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), URLErrorKind::secureConnectionFailed) << c.name;
        EXPECT_EQ(error->cause(), URLErrorCause::pinMismatch) << c.name;
        EXPECT_EQ(error->detail(), c.message) << c.name;
        // The server finishes its side of the handshake on its own thread, maybe after we return.
        EXPECT_TRUE(pellix::test::runUntil([&] { return server.handshakes() >= 1; }, std::chrono::seconds(5))) << c.name;
        EXPECT_TRUE(server.received().isEmpty()) << c.name;
    }
}

TEST_F(PinnedConnection, TransportPinAloneGatesEveryTransfer) {
    const auto otherKey = TestIdentity::generate(ServerCertificate::sanName(kInstall));
    struct Case {
        const TestIdentity &served;
        bool accepted;
    };
    for (const Case &c : {Case{identity, true}, Case{otherKey, false}}) {
        TlsTestServer server(c.served, [](const QByteArray &) { return TlsTestServer::reply(200, "pinned"); });
        auto request = get(server.origin() + "/v1/models");
        request.pinnedPublicKeys = {ServerCertificate::transportPin(pin)};
        const auto error = failureOf(*curl, request);
        EXPECT_EQ(!error, c.accepted);
        if (error) {
            EXPECT_EQ(error->cause(), URLErrorCause::pinMismatch);
        }
        EXPECT_EQ(server.received().isEmpty(), !c.accepted);
    }
}

TEST_F(PinnedConnection, PlainHttpAndBadPinsAreNeverSent) {
    LANTransport http(curl, pin, kInstall);
    const auto plain = failureOf(http, get("http://127.0.0.1:9/pellix/v1/info"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->detail(), LANCopy::pairedServerNeedsHTTPS());
    LANTransport broken(curl, "not-a-pin", kInstall);
    const auto bad = failureOf(broken, get("https://127.0.0.1:9/"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->kind(), URLErrorKind::secureConnectionFailed);
}

TEST_F(PinnedConnection, RedirectsLeaveOnlyForTheLocalNetwork) {
    QByteArray publicTarget = "http://models.example.invalid/v1/chat";
    QString localTarget;
    TlsTestServer server(identity, [&](const QByteArray &head) {
        if (head.startsWith("GET /to-public ")) return TlsTestServer::reply(302, "", "Location: " + publicTarget + "\r\n");
        if (head.startsWith("GET /to-local ")) return TlsTestServer::reply(307, "", "Location: /landed\r\n");
        return TlsTestServer::reply(200, "landed");
    });
    // Records the guard's answers; a hop it would follow off this machine is stopped here, so
    // even a broken guard sends nothing beyond 127.0.0.1.
    struct Recorder final : pellix::network::HttpTransport {
        std::shared_ptr<pellix::network::HttpTransport> inner;
        std::vector<std::pair<QUrl, bool>> answers;
        QCoro::Task<pellix::network::HttpBodyStreamPtr> bytes(HttpRequest request, std::stop_token stop) override {
            request.redirectPolicy = [this, policy = request.redirectPolicy](const pellix::network::RedirectHop &hop) {
                const bool follow = policy && policy(hop);
                answers.emplace_back(hop.to, follow);
                return follow && hop.to.host() == u"127.0.0.1";
            };
            co_return co_await inner->bytes(std::move(request), std::move(stop));
        }
    };
    auto recorder = std::make_shared<Recorder>();
    recorder->inner = std::make_shared<LANTransport>(curl, pin, kInstall);
    auto guard = std::make_shared<LocalityGuard>(false, HostResolver{});
    LocalityGuardedTransport transport(recorder, guard);

    auto refused = ptest::await(transport.data(get(server.origin() + "/to-public")));
    EXPECT_EQ(refused.response.status, 302);
    ASSERT_EQ(recorder->answers.size(), 1u);
    EXPECT_EQ(recorder->answers[0].first.toString(), QString::fromLatin1(publicTarget));
    EXPECT_FALSE(recorder->answers[0].second);

    auto followed = ptest::await(transport.data(get(server.origin() + "/to-local")));
    EXPECT_EQ(followed.response.status, 200);
    EXPECT_EQ(followed.body, "landed");
    ASSERT_EQ(recorder->answers.size(), 2u);
    EXPECT_TRUE(recorder->answers[1].second);
}

TEST_F(PinnedConnection, NameResolvingToAPublicAddressIsRefusedByTheGuard) {
    TlsTestServer server(identity, [](const QByteArray &) { return TlsTestServer::reply(200, "should not be asked"); });
    HostResolver resolver = [](QString host, std::stop_token) -> QCoro::Task<std::vector<IPAddress>> {
        if (host == u"studio") co_return std::vector<IPAddress>{*parseIPAddress("203.0.113.9")};
        co_return std::vector<IPAddress>{*parseIPAddress("127.0.0.1")};
    };
    auto guard = std::make_shared<LocalityGuard>(false, resolver);
    auto guarded = std::make_shared<LocalityGuardedTransport>(std::make_shared<LANTransport>(curl, pin, kInstall), guard);
    const QString url = QStringLiteral("https://studio:%1/v1/chat/completions").arg(server.port());
    LocalityGuardedClient client(std::make_shared<TransportClient>(guarded, QUrl(url)), "studio", guard);

    const auto result = ptest::await(collect(client.stream({}, {})));
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0].tokenDelta, LANCopy::localityRefused());
    EXPECT_TRUE(result.events[0].isStop);
    EXPECT_EQ(server.connections(), 0);

    // The same stack reaches the server when the name stays on this machine.
    const QString localURL = QStringLiteral("https://localhost:%1/v1/chat/completions").arg(server.port());
    LocalityGuardedClient local(std::make_shared<TransportClient>(guarded, QUrl(localURL)), "localhost", guard);
    const auto answered = ptest::await(collect(local.stream({}, {})));
    EXPECT_FALSE(answered.error);
    EXPECT_EQ(answered.text(), "should not be asked");
}

}  // namespace
