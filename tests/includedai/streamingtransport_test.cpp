// The line transport over a scripted server, byte for byte.
#include "async/exceptions.h"
#include "includedai/plusstreamingtransport.h"
#include "network/curltransport.h"
#include "scriptedserver.h"
#include "support/qtprinters.h"
#include "support/streamcollect.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::includedai;
using test::Reply;
using test::ScriptedServer;

namespace {

// Both members can be filled at once: a stream that delivers "ok" and then breaks the line cap
// leaves one value and an error.
struct Lines {
    std::vector<QByteArray> values;
    std::exception_ptr error;
};

// Every line of the stream, as a reader takes them: those at hand, then a wait for more.
QCoro::Task<Lines> collectLines(PlusLineStream &stream, size_t atMost = SIZE_MAX) {
    Lines out;
    bool ended = false;
    try {
        for (;;) {
            // Empties what has already arrived before waiting again, since one wait can bring
            // several lines.
            while (out.values.size() < atMost) {
                const auto line = stream.bufferedLine();
                if (!line) break;
                // Copied out, so the values stay valid after the stream has moved on or is gone.
                out.values.push_back(line->toByteArray());
            }
            // Tested after the inner loop, so that a stream that has ended is drained once more.
            // For "a\nb" the last line, which has no LF, can become available only with the end,
            // and leaving as soon as more() says false would lose it.
            if (ended || out.values.size() >= atMost) break;
            auto reading = stream.more({});
            const bool more = co_await std::move(reading);
            ended = !more;
        }
    } catch (...) {
        // Kept instead of thrown on, so the lines read before the failure can still be compared.
        out.error = std::current_exception();
    }
    co_return out;
}

// Gives each test its own server and transport. Members are destroyed in reverse order, so the
// transport goes before the server it talks to.
class StreamingTransport : public ::testing::Test {
protected:
    account::PlusHTTPRequest request(const QString &path = QStringLiteral("/v1/ai/chat")) {
        return account::PlusHTTPRequest{"POST", QUrl(server.url(path)), {{"Accept", "text/event-stream"}}, QByteArray("{}")};
    }
    PlusStreamOutcome open(qint64 maxErrorBytes = 65536, qint64 maxLineBytes = 65536) {
        return test::await(transport->open(request(), maxErrorBytes, maxLineBytes, {}));
    }
    // Takes the outcome by value, which keeps the stream alive until the last line is collected.
    // If the outcome is an HTTP response instead, the test is marked as failed and an empty result
    // is returned.
    Lines lines(PlusStreamOutcome outcome) {
        auto *lines = std::get_if<PlusStreamLines>(&outcome);
        EXPECT_TRUE(lines);
        if (!lines) return {};
        return test::await(collectLines(*lines->lines));
    }

    ScriptedServer server;
    std::shared_ptr<network::CurlTransport> http = std::make_shared<network::CurlTransport>();
    // The 5 is the idle timeout in seconds; TheRequestItSends sees it as 5000 ms.
    std::shared_ptr<URLSessionStreamingTransport> transport = std::make_shared<URLSessionStreamingTransport>(5, http);
};

TEST_F(StreamingTransport, FramesLines) {
    struct Row {
        const char *name;
        std::vector<QByteArray> pieces;  // HTTP chunks, as they arrive
        qint64 maxLineBytes;
        std::vector<QByteArray> lines;
        bool tooLong;
    };
    // The cap counts the bytes before the LF, a CR included: with a cap of 4, "abcd\n" passes but
    // "abcd\r\n" does not. It applies without waiting for an LF, as "ab", "cd", "e" shows. The
    // literal "a\xff" "b" is split because a hex escape would otherwise take the b as another
    // digit.
    const std::vector<Row> rows = {
        {"CR LF, LF, an empty line and a last line without LF", {"a\r\nb\n\nc"}, 65536, {"a", "b", "", "c"}, false},
        {"a lone CR is an ordinary byte", {"a\rb\n"}, 65536, {"a\rb"}, false},
        {"a last line ending in CR keeps it", {"x\r"}, 65536, {"x\r"}, false},
        {"a final LF makes no extra line", {"a\n"}, 65536, {"a"}, false},
        {"CR and LF in different chunks", {"a\r", "\nb", "c\n"}, 65536, {"a", "bc"}, false},
        {"a line of exactly the cap", {"abcd\n"}, 4, {"abcd"}, false},
        {"one byte past the cap", {"ok\nabcde\n"}, 4, {"ok"}, true},
        {"the CR counts towards the cap", {"abcd\r\n"}, 4, {}, true},
        {"the cap across chunks", {"ab", "cd", "e"}, 4, {}, true},
        {"bytes that are not UTF-8 pass as they came", {"a\xff" "b\n\xc3\n"}, 65536, {"a\xff" "b", "\xc3"}, false},
        {"UTF-8 split across chunks", {"\xc3", "\xa9\n"}, 65536, {"\xc3\xa9"}, false},
        {"a line across three chunks", {"da", "ta: x", "yz\r\nnext\n"}, 65536, {"data: xyz", "next"}, false},
    };
    for (const Row &row : rows) {
        Reply reply = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
        // The pause after each piece makes it likely that the pieces arrive in separate reads,
        // which the rows about split lines depend on.
        for (const QByteArray &piece : row.pieces) reply.chunk(piece).pause(std::chrono::milliseconds(20));
        server.enqueue(reply.endChunks());
        auto got = lines(open(65536, row.maxLineBytes));
        EXPECT_EQ(got.values, row.lines) << row.name;
        // Compares both ways: a row that isn't too long must not raise this error, and the check
        // below it rules out any other.
        EXPECT_EQ(async::holds<PlusStreamLineTooLong>(got.error), row.tooLong) << row.name;
        if (!row.tooLong) {
            EXPECT_FALSE(got.error) << row.name;
        }
    }
}

TEST_F(StreamingTransport, AnswersOtherThan2xx) {
    // 204 is still a 2xx, so it opens as a stream; with no body that stream ends at once, without
    // lines and without an error.
    server.enqueue(Reply::text(204, {}));
    auto empty = open();
    ASSERT_TRUE(std::holds_alternative<PlusStreamLines>(empty));
    EXPECT_EQ(std::get<PlusStreamLines>(empty).status, 204);
    const auto none = lines(std::move(empty));
    EXPECT_TRUE(none.values.empty());
    EXPECT_FALSE(none.error);

    // A redirect is handed back as a finished response, with its status, body and Location for the
    // caller to judge.
    server.enqueue(Reply::text(302, "moved", {{"Location", "/elsewhere"}}));
    const auto redirect = open();
    ASSERT_TRUE(std::holds_alternative<account::PlusHTTPResponse>(redirect));
    EXPECT_EQ(std::get<account::PlusHTTPResponse>(redirect).status, 302);
    EXPECT_EQ(std::get<account::PlusHTTPResponse>(redirect).body, "moved");
    EXPECT_EQ(std::get<account::PlusHTTPResponse>(redirect).headers.value("location"), u"/elsewhere");

    QByteArray big(100000, 'e');
    // A repeating alphabet instead of one letter, so a lost or shifted block would show in the
    // comparison.
    for (int i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    server.enqueue(Reply::text(500, big, {{"X-Request-Id", "srv-9"}, {"Content-Type", "text/html"}}));
    const auto error = open(65536);
    ASSERT_TRUE(std::holds_alternative<account::PlusHTTPResponse>(error));
    const auto &answer = std::get<account::PlusHTTPResponse>(error);
    EXPECT_EQ(answer.status, 500);
    // An error body past the cap is cut to its first 65536 bytes and is not itself an error.
    EXPECT_EQ(answer.body, big.left(65536));
    EXPECT_EQ(answer.headers.value("x-request-id"), u"srv-9");
    EXPECT_EQ(answer.headers.value("content-type"), u"text/html");
    // Header names are kept in lower case and looked up as written, so callers must ask for
    // "content-type".
    EXPECT_FALSE(answer.headers.contains("Content-Type"));

    server.enqueue(Reply::text(503, {}));
    const auto bare = open();
    ASSERT_TRUE(std::holds_alternative<account::PlusHTTPResponse>(bare));
    EXPECT_TRUE(std::get<account::PlusHTTPResponse>(bare).body.isEmpty());

    const auto requests = server.requests();
    for (const auto &r : requests) EXPECT_EQ(r.target, "/v1/ai/chat");  // the redirect was never followed
}

TEST_F(StreamingTransport, DroppingTheLinesClosesTheConnection) {
    int sent = 0;
    // The feed never returns nullopt, so the reply has no end of its own and the connection can
    // close only from the client's side.
    server.enqueue(Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).feed([&sent]() -> std::optional<QByteArray> {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++sent;
        return QByteArray("data: x\n\n");
    }));
    auto outcome = open();
    ASSERT_TRUE(std::holds_alternative<PlusStreamLines>(outcome));
    {
        // Moved out of the outcome into this block, so that the closing brace destroys the stream
        // in the middle of the reply.
        auto stream = std::move(std::get<PlusStreamLines>(outcome).lines);
        const auto first = test::await(collectLines(*stream, 1));
        EXPECT_EQ(first.values, std::vector<QByteArray>{"data: x"});
    }
    // Polls for up to ten seconds, because the server learns of the close some time after the
    // stream is destroyed.
    EXPECT_TRUE(test::runUntil([&] { return server.openConnections() == 0; }, std::chrono::seconds(10)));
}

// Looks at the built request without sending it. The idle limit ends a silent connection after 5
// seconds, while a reply that keeps moving may take up to 900000 ms, fifteen minutes.
TEST_F(StreamingTransport, TheRequestItSends) {
    const auto http = transport->httpRequest(request());
    EXPECT_EQ(http.idleTimeout, std::chrono::milliseconds(5000));
    EXPECT_EQ(http.totalTimeout, std::chrono::milliseconds(900000));
    // No policy set means that redirects are not followed, which the 302 case above shows over a
    // real connection.
    EXPECT_FALSE(http.redirectPolicy);
    EXPECT_TRUE(http.requireTls12);
    EXPECT_EQ(http.method, "POST");
    EXPECT_EQ(http.body, "{}");
    EXPECT_EQ(http.headers.value("accept"), "text/event-stream");
}

TEST_F(StreamingTransport, NoHeadIsAURLError) {
    // Nothing listens on this port, so the attempt fails before there is any status to report.
    const auto refused = account::PlusHTTPRequest{"POST", QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(ScriptedServer::refusedPort())), {}, {}};
    std::exception_ptr failure;
    try {
        (void)test::await(transport->open(refused, 10, 10, {}));
    } catch (...) {
        failure = std::current_exception();
    }
    // Failing to connect is thrown as a URLError, unlike an error status, which comes back as an
    // outcome. Callers therefore need to handle both.
    const auto error = async::exceptionAs<network::URLError>(failure);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), network::URLErrorKind::cannotConnectToHost);
}

}  // namespace
