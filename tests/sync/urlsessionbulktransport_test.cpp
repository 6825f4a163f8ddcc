// The bulk transport against the scripted loopback server: the cap on the announced length and
// on the arriving bytes, a redirect returned as it came, a stop before the transfer, two caps.
#include "sync/urlsessionbulktransport.h"

#include "network/curltransport.h"
#include "scriptedserver.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using account::PlusAPIError;
using account::PlusHTTPRequest;
using account::PlusHTTPResponse;

namespace {

// A new server and transport are made for every test. The idle time-out of 30 seconds is longer
// than the 20 seconds failureOf gives a transfer, so a cap has to act before the transport's own
// time-outs could.
class BulkTransport : public ::testing::Test {
protected:
    test::ScriptedServer server;
    sync::URLSessionBulkTransport transport{30, std::make_shared<network::CurlTransport>()};

    PlusHTTPRequest get(const QString &path) { return PlusHTTPRequest{"GET", QUrl(server.url(path)), {}, std::nullopt}; }
    // Runs the transfer and hands back what it threw, or null when it completed. The exception is
    // kept whatever its type, so a caller that needs the cap's own error passes the result on to
    // isTooLarge.
    std::exception_ptr failureOf(QCoro::Task<PlusHTTPResponse> task) {
        try {
            (void)test::await(std::move(task), std::chrono::seconds(20));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    // Rethrows to get the error's type back. Null skips the rethrow and gives false, as does
    // another exception type or another PlusAPIError, so a completed transfer does not pass for
    // one that was cut.
    static bool isTooLarge(const std::exception_ptr &e) {
        try {
            if (e) std::rethrow_exception(e);
        } catch (const PlusAPIError &error) {
            return error == PlusAPIError::tooLarge(false);
        } catch (...) {
        }
        return false;
    }
};

}  // namespace

TEST_F(BulkTransport, AnnouncedLengthOverTheCapEndsAtTheHead) {
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n";
    // The body would come only after a minute: the call must end before it.
    server.enqueue(test::Reply().raw(head).pause(std::chrono::seconds(60)).raw(QByteArray(1001, 'x')));
    EXPECT_TRUE(isTooLarge(failureOf(transport.send(get(QStringLiteral("/big")), 1000, {}))));
    // No more than the head had gone out when the call failed: the announced 1001 ended it, not a
    // count of received bytes.
    EXPECT_LE(server.bytesSent(), head.size());

    // A length equal to the cap is let through, 1000 where 1001 was not. The header goes out as
    // ETag and is found under its lower-case name.
    server.enqueue(test::Reply::text(200, QByteArray(1000, 'y'), {{"ETag", "\"t\""}}));
    const auto exact = test::await(transport.send(get(QStringLiteral("/exact")), 1000, {}));
    EXPECT_EQ(exact.body, QByteArray(1000, 'y'));
    EXPECT_EQ(exact.headers.value(QStringLiteral("etag")), QStringLiteral("\"t\""));
}

TEST_F(BulkTransport, AnUnannouncedBodyIsCutPastTheCap) {
    // With no length announced the count must come from the bytes: 600 is under the cap, 1200 is
    // over it. The end of the body is a minute away, so it cannot be what ends the call.
    server.enqueue(test::Reply::chunkedHead(200).chunk(QByteArray(600, 'a')).chunk(QByteArray(600, 'b')).pause(std::chrono::seconds(60)).endChunks());
    EXPECT_TRUE(isTooLarge(failureOf(transport.send(get(QStringLiteral("/chunked")), 1000, {}))));
}

TEST_F(BulkTransport, ARedirectIsReturnedAsItCame) {
    server.enqueue(test::Reply::text(302, "moved", {{"Location", "/elsewhere"}}));
    const auto r = test::await(transport.send(get(QStringLiteral("/old")), 1000, {}));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.headers.value(QStringLiteral("location")), QStringLiteral("/elsewhere"));
    EXPECT_EQ(r.body, QByteArray("moved"));
    // A redirect that was followed would show as a second request.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(BulkTransport, AStopBeforeTheTransferSendsNothing) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(failureOf(transport.send(get(QStringLiteral("/never")), 1000, stop.get_token())));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BulkTransport, TwoTransfersCountTheirOwnCaps) {
    // Both transfers get the same 1600 bytes, which pass 1000 but not 2000. A count shared by the
    // two would reach at least 2400 and cut the larger one as well.
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::chunkedHead(200).chunk(QByteArray(800, 'c')).pause(std::chrono::milliseconds(50)).chunk(QByteArray(800, 'd')).endChunks();
    });
    auto small = transport.send(get(QStringLiteral("/a")), 1000, {});
    auto large = transport.send(get(QStringLiteral("/b")), 2000, {});
    EXPECT_TRUE(isTooLarge(failureOf(std::move(small))));
    EXPECT_EQ(test::await(std::move(large)).body.size(), 1600);
}

TEST(BulkTransportSettings, TotalTimeOutIsFourTimesTheIdleOne) {
    const sync::URLSessionBulkTransport t(60, std::make_shared<network::CurlTransport>());
    // Builds the request without sending it, so no server is needed to look at its limits.
    const auto http = t.httpRequest(PlusHTTPRequest{"GET", QUrl(QStringLiteral("https://a.test/")), {}, std::nullopt}, 100);
    EXPECT_EQ(http.idleTimeout, std::chrono::seconds(60));
    EXPECT_EQ(http.totalTimeout, std::chrono::seconds(240));
    EXPECT_TRUE(http.requireTls12);
    EXPECT_FALSE(http.redirectPolicy);
}

// A reply that keeps trickling in outlives twice the idle time-out (the account transport's
// total) but not four times it; a stalled one ends at the idle time-out.
TEST(BulkTransportTimeouts, TrickleWithinFourTimesIdleAndStall) {
    test::ScriptedServer server;
    sync::URLSessionBulkTransport transport(0.5, std::make_shared<network::CurlTransport>());
    auto trickle = test::Reply::chunkedHead(200);
    // Gaps of 250 ms stay inside the idle limit of 500 ms, while the whole reply takes about 1250
    // ms: past twice the idle time (1000 ms) and short of four times it (2000 ms).
    for (int i = 0; i < 5; ++i) trickle.pause(std::chrono::milliseconds(250)).chunk("x");
    server.enqueue(trickle.endChunks());
    const PlusHTTPRequest slow{"GET", QUrl(server.url(QStringLiteral("/slow"))), {}, std::nullopt};
    EXPECT_EQ(test::await(transport.send(slow, 1000, {})).body, QByteArray("xxxxx"));

    server.enqueue(test::Reply::chunkedHead(200).chunk("x").silence());
    const PlusHTTPRequest stalled{"GET", QUrl(server.url(QStringLiteral("/stalled"))), {}, std::nullopt};
    bool failed = false;
    try {
        (void)test::await(transport.send(stalled, 1000, {}), std::chrono::seconds(20));
    } catch (...) {
        failed = true;
    }
    EXPECT_TRUE(failed);
}
