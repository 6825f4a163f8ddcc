// The transport's own life: built, used and destroyed again and again, with and without a
// transfer running. Small enough to run under the thread sanitizer on its own.
#include "network/curltransport.h"

#include "scriptedserver.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace pellix;
using namespace pellix::network;
using pellix::test::Reply;
using pellix::test::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// "/body" answers one line and then nothing; anything else nothing at all. A request the
// transport never sent leaves no reply behind for the next one.
void serve(ScriptedServer &server) {
    server.setHandler([](const auto &request) {
        return request.target == "/body" ? Reply::chunkedHead(200).chunk("first\n").silence() : Reply().silence();
    });
}

HttpRequest streaming(const ScriptedServer &server, const QString &path = QStringLiteral("/body")) {
    HttpRequest r;
    r.url = QUrl(server.url(path));
    r.idleTimeout = 5s;
    return r;
}

template <class T>
std::optional<URLError> failureOf(QCoro::Task<T> task) {
    try {
        test::await(std::move(task));
    } catch (const URLError &e) {
        return e;
    }
    return std::nullopt;
}

TEST(CurlTransportLifetime, DestroyedIdleMidBodyOrBeforeTheHeadAgainAndAgain) {
    ScriptedServer server;
    serve(server);
    for (int round = 0; round < 30; ++round) {
        { CurlTransport idle; }

        // Mid-body: the reader holds the body past the transport.
        HttpBodyStreamPtr body;
        {
            CurlTransport transport;
            body = test::await(transport.bytes(streaming(server)));
            ASSERT_EQ(test::await(body->nextLine()), QByteArray("first")) << "round " << round;
        }
        const auto midBody = failureOf(body->nextLine());
        ASSERT_TRUE(midBody.has_value()) << "round " << round;
        EXPECT_EQ(midBody->kind(), URLErrorKind::cancelled) << "round " << round;
        body.reset();

        // Before the head: the request is still being started or waits on a silent server.
        std::optional<QCoro::Task<HttpBodyStreamPtr>> pending;
        {
            CurlTransport transport;
            pending.emplace(transport.bytes(streaming(server, QStringLiteral("/silent"))));
            if (round % 2) test::spinFor(5ms);
        }
        const auto beforeHead = failureOf(std::move(*pending));
        ASSERT_TRUE(beforeHead.has_value()) << "round " << round;
        EXPECT_EQ(beforeHead->kind(), URLErrorKind::cancelled) << "round " << round;
    }
    EXPECT_TRUE(test::runUntil([&] { return server.openConnections() == 0; }, 3s));
}

// The last owner can be any thread, and the reader may outlive the transport there too.
TEST(CurlTransportLifetime, TheLastOwnerLetsGoOnAnotherThread) {
    ScriptedServer server;
    serve(server);
    for (int round = 0; round < 20; ++round) {
        auto transport = std::make_shared<CurlTransport>();
        auto body = test::await(transport->bytes(streaming(server)));
        ASSERT_EQ(test::await(body->nextLine()), QByteArray("first")) << "round " << round;
        std::thread([t = std::move(transport)]() mutable { t.reset(); }).join();
        const auto error = failureOf(body->nextLine());
        ASSERT_TRUE(error.has_value()) << "round " << round;
        EXPECT_EQ(error->kind(), URLErrorKind::cancelled) << "round " << round;
    }
}

}  // namespace
