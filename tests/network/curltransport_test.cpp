/*
 * Runs real transfers through a CurlTransport against scripted loopback servers and compares what
 * the caller gets with what the server saw. A transfer test first scripts its server, with enqueue
 * for replies used up in order or setHandler for one made per request, then starts a request and
 * blocks on its coroutine with test::await. Streamed bodies come from bytes() and are read piece
 * by piece, whole replies from data(). A failed transfer surfaces as a URLError thrown by the
 * awaited task, which failureOf turns into a value to inspect. The server's counters of
 * connections, requests and bytes show what a result alone can't: that a connection was reused,
 * held back, closed or never written to.
 */
#include "network/curltransport.h"

#include "scriptedserver.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <memory>
#include <thread>

using namespace pellix;
using namespace pellix::network;
using pellix::test::Reply;
using pellix::test::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// The 5 s idle limit keeps a stuck transfer from hanging a test. It must stay longer than any
// silence a script puts into a stream that is meant to succeed, such as the 2 s pause in the
// held-pieces test.
HttpRequest get(const QString &url) {
    HttpRequest r;
    r.url = QUrl(url);
    r.idleTimeout = 5s;
    return r;
}

// Takes the stream pointer by value, so the coroutine frame holds its own copy while it is
// suspended. An empty optional marks the end of the body; a failure leaves the loop as an
// exception, and the lines gathered so far are lost with it.
QCoro::Task<std::vector<QByteArray>> readLines(HttpBodyStreamPtr body) {
    std::vector<QByteArray> lines;
    while (true) {
        auto line = co_await body->nextLine();
        if (!line) break;
        lines.push_back(*line);
    }
    co_return lines;
}

// The error a task ends with, or nothing.
template <class T>
std::optional<URLError> failureOf(QCoro::Task<T> task) {
    try {
        // The task's result is dropped, since its error is what matters here. An exception of
        // another type isn't caught and escapes into the test, so it can't pass for a URLError.
        test::await(std::move(task));
    } catch (const URLError &e) {
        return e;
    }
    return std::nullopt;
}

// The transport is held by reference and must outlive the returned task, while the request is
// owned by the coroutine. Errors from opening the stream and from reading it leave by the same
// way, so callers need not know at which stage a transfer failed.
QCoro::Task<std::vector<QByteArray>> fetchLines(HttpTransport &t, HttpRequest r, std::stop_token stop = {}) {
    auto body = co_await t.bytes(std::move(r), stop);
    co_return co_await readLines(body);
}

// The tight-loop way: views of buffered lines, a wait only when none is ready.
QCoro::Task<std::vector<QByteArray>> fetchViews(HttpTransport &t, HttpRequest r) {
    // A view points into the stream's own buffer, so each is copied before the next read. The two
    // ways of reading alternate: the inner loop empties what is buffered, nextLine waits for one
    // more line, and the loop then looks for others that came with it. Only an empty result of
    // nextLine ends the loop, because an empty view merely means that no line is ready yet.
    auto body = co_await t.bytes(std::move(r));
    std::vector<QByteArray> lines;
    for (;;) {
        while (auto view = body->bufferedLineView()) lines.push_back(view->toByteArray());
        auto line = co_await body->nextLine();
        if (!line) break;
        lines.push_back(*line);
    }
    co_return lines;
}

// One body cut into the pieces the server sends, with the lines a reader must get whatever the
// cuts. The name labels a failed comparison.
struct LinesCase {
    const char *name;
    std::vector<QByteArray> pieces;
    std::vector<QByteArray> lines;
};

// Lines of 1 to 70 bytes ending in LF, CRLF and CR by turns: ends fall on every offset of the
// 64-byte blocks in which the network thread marks them, and the cuts between pieces fall
// inside lines and endings.
LinesCase manyShortLines() {
    LinesCase c{"many short lines, mixed endings", {}, {}};
    const char *endings[] = {"\n", "\r\n", "\r"};
    QByteArray all;
    for (int i = 0; i < 300; ++i) {
        // 37 and 70 share no factor, so 70 lines in a row take each length from 1 to 70 once: i =
        // 0, 1, 2 give 1, 38 and 5. No line is empty, so a lone CR is followed by a letter and
        // can't merge with a following LF into one CRLF.
        const QByteArray line(1 + (i * 37) % 70, char('a' + i % 26));
        c.lines.push_back(line);
        // The ending cycles with i, and the last line, i = 299, gets index 2, the CR that the
        // final piece relies on.
        all += line + endings[i % 3];
    }
    // The last piece is the final byte alone (a CR).
    c.pieces = {all.left(100), all.mid(100, 2901), all.mid(3001, all.size() - 3002), all.right(1)};
    return c;
}

}  // namespace

TEST(CurlTransport, ReadsLinesAcrossAwkwardChunkBoundaries) {
    using Case = LinesCase;
    const QByteArray euro = "\xE2\x82\xAC";
    // The expected lines carry no endings, and CRLF counts as one ending even when cut in two. In
    // the blank-line case the bytes after "a" and its LF are LF, CRLF and CR, which makes three
    // empty lines before "b". Bytes after the last ending still form a line, but an ending at the
    // very end adds no empty one.
    const std::vector<Case> cases = {
        {"CRLF split between chunks", {"data: a\r", "\ndata: b\r\n"}, {"data: a", "data: b"}},
        {"lone CR endings", {"one\rtwo\r", "three"}, {"one", "two", "three"}},
        {"blank lines kept", {"a\n\n", "\r\n\rb\n"}, {"a", "", "", "", "b"}},
        {"UTF-8 sequence split", {"x" + euro.left(1), euro.mid(1, 1), euro.mid(2) + "y\n"}, {"x" + euro + "y"}},
        {"line spread over many chunks", {"da", "ta", ": ", "{}", "\n"}, {"data: {}"}},
        {"last line without ending", {"a\nb"}, {"a", "b"}},
        {"CR at the very end", {"a\r"}, {"a"}},
        {"a line begun after others runs on", {"a\nbc", "d\ne", "f\n"}, {"a", "bcd", "ef"}},
        {"CRLF split after other lines", {"x\ny\r", "\nz"}, {"x", "y", "z"}},
        manyShortLines(),
    };
    ScriptedServer server;
    CurlTransport transport;
    for (const auto &c : cases) {
        Reply reply = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
        // The pause gives each piece time to arrive by itself; sent back to back, pieces could
        // reach the transport in one read and the cuts would test nothing.
        for (const auto &p : c.pieces) reply.chunk(p).pause(15ms);
        server.enqueue(reply.endChunks());
        const auto lines = test::await(fetchLines(transport, get(server.url("/sse"))));
        EXPECT_EQ(lines, c.lines) << c.name;
        // The same bytes in one piece, read as views.
        QByteArray all;
        for (const auto &p : c.pieces) all += p;
        // Sending everything as one chunk lets several lines be buffered together, which is what
        // the view path needs to be exercised. Both paths must agree on the same expected lines.
        server.enqueue(Reply::chunkedHead(200).chunk(all).endChunks());
        EXPECT_EQ(test::await(fetchViews(transport, get(server.url("/sse")))), c.lines) << c.name << " (views)";
    }
}

// An HTTP error status is an answer, not a failure: the 503 comes back as a normal reply with its
// headers and body, and no URLError is thrown.
TEST(CurlTransport, GivesStatusHeadersAndWholeBody) {
    ScriptedServer server;
    server.enqueue(Reply::text(503, "busy", {{"Retry-After", "7"}, {"X-Thing", "a"}}));
    CurlTransport transport;
    HttpRequest r = get(server.url("/v1/chat"));
    r.method = "POST";
    r.headers.add("Content-Type", "application/json");
    r.body = R"({"k":1})";
    const auto reply = test::await(transport.data(r));
    EXPECT_EQ(reply.response.status, 503);
    // Asked for in lower case though sent as "Retry-After", so the lookup must ignore case.
    EXPECT_EQ(reply.response.headers.value("retry-after"), QByteArray("7"));
    EXPECT_EQ(reply.body, "busy");
    const auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/v1/chat");
    EXPECT_EQ(got[0].body, R"({"k":1})");
    EXPECT_EQ(got[0].header("content-type"), QByteArray("application/json"));
    // libcurl can add "Expect: 100-continue" to a POST by itself and then wait for an interim
    // answer before it sends the body; the request must go out without that header.
    EXPECT_FALSE(got[0].header("Expect").has_value());
}

TEST(CurlTransport, FailureKinds) {
    // The kind is the broad class of an error and the cause tells apart failures that share one: a
    // line and a body above their caps are both badServerResponse. setUp scripts the server and
    // adjusts the request together, as a case may need either or both.
    struct Case {
        const char *name;
        std::function<void(ScriptedServer &, HttpRequest &)> setUp;
        URLErrorKind kind;
        URLErrorCause cause;
    };
    const std::vector<Case> cases = {
        {"idle time-out while the body is silent",
         [](ScriptedServer &s, HttpRequest &r) {
             // One line arrives and the body then never ends, so the limit has to count from the
             // last bytes received and not just cover the wait for the head.
             s.enqueue(Reply::chunkedHead(200).chunk("data: 1\n").silence());
             r.idleTimeout = 300ms;
         },
         URLErrorKind::timedOut, URLErrorCause::transport},
        {"idle time-out before any head",
         [](ScriptedServer &s, HttpRequest &r) {
             s.enqueue(Reply().silence());
             r.idleTimeout = 300ms;
         },
         URLErrorKind::timedOut, URLErrorCause::transport},
        {"total time-out while bytes keep coming",
         [](ScriptedServer &s, HttpRequest &r) {
             // The script runs for about 40 x 50 ms = 2 s with gaps far below the 1 s idle limit,
             // so nothing but the 400 ms total limit can end it.
             Reply reply = Reply::chunkedHead(200);
             for (int i = 0; i < 40; ++i) reply.chunk("data: x\n").pause(50ms);
             s.enqueue(reply.endChunks());
             r.idleTimeout = 1s;
             r.totalTimeout = 400ms;
         },
         URLErrorKind::timedOut, URLErrorCause::transport},
        {"refused connection",
         [](ScriptedServer &, HttpRequest &r) {
             r.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(ScriptedServer::refusedPort()));
         },
         URLErrorKind::cannotConnectToHost, URLErrorCause::transport},
        {"closed mid-stream",
         [](ScriptedServer &s, HttpRequest &) { s.enqueue(Reply::chunkedHead(200).chunk("data: 1\n").close()); },
         URLErrorKind::networkConnectionLost, URLErrorCause::transport},
        {"line above the cap",
         [](ScriptedServer &s, HttpRequest &r) {
             // The 600 bytes hold no line ending. The first 300 fit under the cap of 512 and the
             // second 300 pass it, so the length must be counted across chunks and checked before
             // an ending is found.
             s.enqueue(Reply::chunkedHead(200).chunk(QByteArray(300, 'a')).chunk(QByteArray(300, 'b')).endChunks());
             r.maxLineBytes = 512;
         },
         URLErrorKind::badServerResponse, URLErrorCause::lineTooLong},
        {"body above the cap",
         [](ScriptedServer &s, HttpRequest &r) {
             // The body is 4097 bytes against a cap of 1000. It does end in a newline, and no line
             // cap is set by the case, so the expected cause is the size of the body.
             s.enqueue(Reply::text(200, QByteArray(4096, 'x') + "\n"));
             r.maxBodyBytes = 1000;
         },
         URLErrorKind::badServerResponse, URLErrorCause::bodyTooLarge},
        {"not an HTTP URL",
         [](ScriptedServer &, HttpRequest &r) { r.url = QUrl("ftp://127.0.0.1/x"); },
         URLErrorKind::badURL, URLErrorCause::transport},
    };
    CurlTransport transport;
    for (const auto &c : cases) {
        // A fresh server for each case keeps an unfinished script from answering the next one,
        // while the shared transport must go on working after each failure.
        ScriptedServer server;
        HttpRequest r = get(server.url("/"));
        c.setUp(server, r);
        const auto error = failureOf(fetchLines(transport, r));
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->kind(), c.kind) << c.name << ": " << error->detail().toStdString();
        EXPECT_EQ(error->cause(), c.cause) << c.name;
    }
}

// Requests add up on the one server through three stages: one for the first, one for the second,
// and two for the third, /start and /next. That is why the followed hop is found at index 3.
TEST(CurlTransport, RedirectsFollowOnlyWhenThePolicySaysSo) {
    ScriptedServer server;
    CurlTransport transport;
    const QByteArray location = server.url("/next").toUtf8();

    // No policy: the 3xx is the answer.
    server.enqueue(Reply::text(302, "", {{"Location", location}}));
    auto plain = test::await(transport.data(get(server.url("/start"))));
    EXPECT_EQ(plain.response.status, 302);

    // A policy that refuses: the 3xx is the answer, and the policy saw the hop.
    std::vector<RedirectHop> seen;
    HttpRequest refused = get(server.url("/start"));
    // The policy is asked before the hop is fetched, and false hands the 3xx itself to the caller
    // instead of raising an error.
    refused.redirectPolicy = [&](const RedirectHop &hop) {
        seen.push_back(hop);
        return false;
    };
    server.enqueue(Reply::text(307, "", {{"Location", "/next"}}));
    auto reply = test::await(transport.data(refused));
    EXPECT_EQ(reply.response.status, 307);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, 307);
    // The Location header was relative; the hop given to the policy already holds the full URL, so
    // a policy can judge host and port.
    EXPECT_EQ(seen[0].to.toString(), server.url("/next"));
    EXPECT_EQ(server.requests().size(), 2u);  // nothing fetched from /next

    // A policy that allows: the hop is taken; a POST after 303 becomes a GET without body.
    HttpRequest allowed = get(server.url("/start"));
    allowed.method = "POST";
    allowed.body = "payload";
    allowed.redirectPolicy = [](const RedirectHop &) { return true; };
    server.enqueue(Reply::text(303, "", {{"Location", "/next"}}));
    server.enqueue(Reply::text(200, "arrived"));
    auto followed = test::await(transport.data(allowed));
    EXPECT_EQ(followed.response.status, 200);
    EXPECT_EQ(followed.body, "arrived");
    // The response reports the URL that finally answered, not the one asked for.
    EXPECT_EQ(followed.response.url.path(), "/next");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].method, "GET");
    EXPECT_EQ(requests[3].target, "/next");
    EXPECT_TRUE(requests[3].body.isEmpty());
}

// Both servers share a host and differ in port, which is enough to make another origin. The policy
// agrees to the hop without looking at the headers, so removing Authorization is the transport's
// own duty, and unrelated headers must survive it.
TEST(CurlTransport, RedirectToAnotherOriginDropsCredentials) {
    ScriptedServer first, second;
    CurlTransport transport;
    HttpRequest r = get(first.url("/a"));
    r.headers.add("Authorization", "Bearer secret");
    r.headers.add("X-Keep", "1");
    r.redirectPolicy = [](const RedirectHop &) { return true; };
    first.enqueue(Reply::text(307, "", {{"Location", second.url("/b").toUtf8()}}));
    second.enqueue(Reply::text(200, "ok"));
    EXPECT_EQ(test::await(transport.data(r)).body, "ok");
    const auto got = second.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].header("Authorization").has_value());
    EXPECT_EQ(got[0].header("X-Keep"), QByteArray("1"));
}

// The check falls between connecting and sending: the peer's address is known by then, and a
// refusal must end the transfer before the request line, headers or body are written.
TEST(CurlTransport, PeerVetoSendsNoRequestByte) {
    ScriptedServer server;
    server.setHandler([](const auto &) { return Reply::text(200, "should not be asked"); });
    CurlTransport transport;
    std::vector<PeerAddress> peers;
    std::mutex peersMutex;
    HttpRequest r = get(server.url("/secret"));
    r.method = "POST";
    r.body = "private";
    r.peerCheck = [&](const PeerAddress &peer) {
        // The lock covers a check called from a thread other than the test's. The vector is read
        // further down once the transfer has ended.
        std::lock_guard lock(peersMutex);
        peers.push_back(peer);
        return false;
    };
    const auto error = failureOf(transport.data(r));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), URLErrorKind::cancelled);
    EXPECT_EQ(error->cause(), URLErrorCause::peerRefused);
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].ip, "127.0.0.1");
    EXPECT_EQ(peers[0].port, server.port());
    // The connection was made, yet nothing reached the server.
    ASSERT_TRUE(test::runUntil([&] { return server.acceptedConnections() == 1; }, 2s));
    // The server counts on its own time, so a zero read at once would prove little; the wait gives
    // stray bytes a chance to show up.
    test::spinFor(100ms);
    EXPECT_EQ(server.bytesReceived(), 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST(CurlTransport, PeerCheckRunsOnAReusedConnectionToo) {
    ScriptedServer server;
    server.setHandler([](const auto &) { return Reply::text(200, "ok"); });
    CurlTransport transport;
    std::atomic<int> checks{0};
    HttpRequest r = get(server.url("/"));
    // The counter makes the first call return true and the second false. A transport that checked
    // peers just when opening a connection could let the second request through unchecked.
    r.peerCheck = [&](const PeerAddress &) { return ++checks == 1; };
    EXPECT_EQ(test::await(transport.data(r)).body, "ok");
    const auto error = failureOf(transport.data(r));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->cause(), URLErrorCause::peerRefused);
    // One check per request, and the refused one never reaches the server, hence a single request
    // in its record.
    EXPECT_EQ(checks.load(), 2);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A hop is connected only once the policy let it through, so a policy may leave the rule the
// hop's peer is held to (the remote MCP delegate does): here the hop's peer is refused.
TEST(CurlTransport, AHopsPeerIsCheckedAfterThePolicyLetItThrough) {
    ScriptedServer first, second;
    CurlTransport transport;
    std::atomic<bool> hopAllowed{false};
    std::vector<std::pair<int, bool>> checks;  // port, whether the hop had been let through
    std::mutex checksMutex;
    HttpRequest r = get(first.url("/a"));
    r.redirectPolicy = [&](const RedirectHop &) {
        hopAllowed = true;
        return true;
    };
    // Each check records whether the policy had already run, and the answer flips with it: the
    // first peer passes while the flag is false, the hop's peer is refused once it is true. Were
    // the hop connected before the policy was asked, its entry would read false and it would be
    // let through.
    r.peerCheck = [&](const PeerAddress &peer) {
        std::lock_guard lock(checksMutex);
        checks.emplace_back(peer.port, hopAllowed.load());
        return !hopAllowed.load();
    };
    first.enqueue(Reply::text(302, "", {{"Location", second.url("/b").toUtf8()}}));
    second.setHandler([](const auto &) { return Reply::text(200, "should not be asked"); });
    const auto error = failureOf(transport.data(r));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->cause(), URLErrorCause::peerRefused);
    std::lock_guard lock(checksMutex);
    // The comparison covers order as well as content, so a repeated check on either peer would
    // fail it too.
    EXPECT_EQ(checks, (std::vector<std::pair<int, bool>>{{first.port(), false}, {second.port(), true}}));
    EXPECT_EQ(second.bytesReceived(), 0);
}

// All three requests share one transport, and a connection opened under the first set of pins may
// still be open. It must not serve a request with other pins or none, which is why the matching
// request comes first.
TEST(CurlTransport, PinnedKeyDecidesTrust) {
    const auto identity = test::TlsIdentity::generate();
    const auto other = test::TlsIdentity::generate();
    ScriptedServer server(identity);
    server.setHandler([](const auto &) { return Reply::text(200, "pinned hello"); });
    CurlTransport transport;

    HttpRequest match = get(server.url("/"));
    // The right key stands second, so one match anywhere in the list is enough.
    match.pinnedPublicKeys = {other.spkiSha256Base64, identity.spkiSha256Base64};
    EXPECT_EQ(test::await(transport.data(match)).body, "pinned hello");

    HttpRequest mismatch = get(server.url("/"));
    mismatch.pinnedPublicKeys = {other.spkiSha256Base64};
    const auto error = failureOf(transport.data(mismatch));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), URLErrorKind::secureConnectionFailed);
    EXPECT_EQ(error->cause(), URLErrorCause::pinMismatch);

    // Without a pin the self-signed certificate is not trusted at all.
    const auto unpinned = failureOf(transport.data(get(server.url("/"))));
    ASSERT_TRUE(unpinned.has_value());
    EXPECT_EQ(unpinned->kind(), URLErrorKind::secureConnectionFailed);
    // Just the matching request got through; the two failures ended before anything was asked of
    // the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

// A connection can be used again once its reply is read to the end. Three whole replies and one
// streamed one make four requests, all recorded on connection 1.
TEST(CurlTransport, SecondRequestReusesTheConnection) {
    ScriptedServer server;
    server.setHandler([](const auto &) { return Reply::text(200, "ok"); });
    CurlTransport transport;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(test::await(transport.data(get(server.url("/")))).body, "ok");
    // A streamed reply read to its end leaves the connection reusable too.
    server.setHandler([](const auto &) { return Reply::chunkedHead(200).chunk("a\nb\n").endChunks(); });
    EXPECT_EQ(test::await(fetchLines(transport, get(server.url("/")))).size(), 2u);
    EXPECT_EQ(server.acceptedConnections(), 1);
    const auto got = server.requests();
    ASSERT_EQ(got.size(), 4u);
    for (const auto &r : got) EXPECT_EQ(r.connection, 1);
}

namespace {
// Goes on reading after it asks for the stop, so the cancellation shows as an exception from a
// later nextLine. The count is returned only if the body ends normally. The stop source is held by
// reference and must outlive the task.
QCoro::Task<int> readThenStop(HttpTransport &t, HttpRequest r, std::stop_source &stop, int after) {
    auto body = co_await t.bytes(std::move(r), stop.get_token());
    int n = 0;
    while (true) {
        auto line = co_await body->nextLine();
        if (!line) break;
        if (++n == after) stop.request_stop();
    }
    co_return n;
}
}  // namespace

// The script lasts about 200 x 20 ms = 4 s, and the stop comes with the third line. Keeping the
// whole test under 3 s shows that the connection closed because of the stop and not because the
// script ran out.
TEST(CurlTransport, StopTokenAbortsMidStream) {
    ScriptedServer server;
    Reply reply = Reply::chunkedHead(200);
    for (int i = 0; i < 200; ++i) reply.chunk("data: tick\n").pause(20ms);
    server.enqueue(reply.endChunks());
    CurlTransport transport;
    std::stop_source stop;
    QElapsedTimer timer;
    timer.start();
    const auto error = failureOf(readThenStop(transport, get(server.url("/")), stop, 3));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), URLErrorKind::cancelled);
    // The server sees the client go long before its script would end.
    EXPECT_TRUE(test::runUntil([&] { return server.openConnections() == 0; }, 3s));
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST(CurlTransport, StopBeforeTheHeadAndDroppingTheReaderBothEndTheTransfer) {
    ScriptedServer server;
    CurlTransport transport;

    // No head is ever sent, so the task is still waiting inside bytes() when the stop comes,
    // before the caller has a stream on which to call cancel.
    server.enqueue(Reply().silence());
    std::stop_source stop;
    auto task = transport.bytes(get(server.url("/")), stop.get_token());
    test::spinFor(100ms);
    stop.request_stop();
    const auto error = failureOf(std::move(task));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), URLErrorKind::cancelled);

    Reply endless = Reply::chunkedHead(200);
    // About 5 s of data, longer than the 3 s allowed for closing below. The reader is dropped
    // without a call to cancel, so letting go of the stream must itself end the transfer.
    for (int i = 0; i < 500; ++i) endless.chunk("data: x\n").pause(10ms);
    server.enqueue(endless.endChunks());
    {
        auto body = test::await(transport.bytes(get(server.url("/"))));
        EXPECT_TRUE(test::await(body->nextLine()).has_value());
    }  // dropped here
    // Zero open connections covers both halves of the test, the stopped request as well as the
    // dropped one.
    EXPECT_TRUE(test::runUntil([&] { return server.openConnections() == 0; }, 3s));
}

TEST(CurlTransport, CancelEndsReadsAtOnce) {
    ScriptedServer server;
    server.enqueue(Reply::chunkedHead(200).chunk("one\ntwo\n").silence());
    CurlTransport transport;
    auto body = test::await(transport.bytes(get(server.url("/"))));
    EXPECT_EQ(test::await(body->nextLine()), QByteArray("one"));
    // "two" was sent in the same chunk as "one" and may be buffered already. The next read must
    // still throw, as cancelling takes precedence over lines that are ready.
    body->cancel();
    const auto error = failureOf(body->nextLine());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), URLErrorKind::cancelled);
}

// The set keeps one copy of each text, so its size equals the number of kinds only if no two share
// a description. The list is written by hand: a new kind has to be added here to be covered.
TEST(UrlError, EveryKindHasItsOwnFixedDescription) {
    const std::vector<URLErrorKind> kinds = {
        URLErrorKind::timedOut,         URLErrorKind::cannotFindHost,       URLErrorKind::cannotConnectToHost,
        URLErrorKind::networkConnectionLost, URLErrorKind::dnsLookupFailed, URLErrorKind::notConnectedToInternet,
        URLErrorKind::badURL,           URLErrorKind::badServerResponse,    URLErrorKind::secureConnectionFailed,
        URLErrorKind::cancelled};
    QSet<QString> texts;
    for (auto k : kinds) {
        const QString d = urlErrorDescription(k);
        EXPECT_TRUE(d.endsWith('.')) << d.toStdString();
        texts.insert(d);
        EXPECT_EQ(QString::fromStdString(URLError(k).what()), d);
    }
    EXPECT_EQ(texts.size(), qsizetype(kinds.size()));
    EXPECT_EQ(urlErrorDescription(URLErrorKind::timedOut), "The request timed out.");
}

// The policy always agrees and the server always redirects, so the limit alone ends the loop. With
// maxRedirects = 3 the first request and three hops are sent, four in all, and the fourth 302
// raises the error.
TEST(CurlTransport, RedirectLoopStopsAtTheLimit) {
    ScriptedServer server;
    server.setHandler([](const auto &) { return Reply::text(302, "", {{"Location", "/again"}}); });
    CurlTransport transport;
    HttpRequest r = get(server.url("/"));
    r.maxRedirects = 3;
    r.redirectPolicy = [](const RedirectHop &) { return true; };
    const auto error = failureOf(transport.data(r));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), URLErrorKind::badServerResponse);
    EXPECT_EQ(error->cause(), URLErrorCause::tooManyRedirects);
    EXPECT_EQ(server.requests().size(), 4u);
}

// The stream may outlive its transport. A read after the transport is gone must end as cancelled;
// waiting on the silent server instead would run into the 5 s limit and give timedOut.
TEST(CurlTransport, DestroyingTheTransportCancelsWhatRuns) {
    ScriptedServer server;
    server.enqueue(Reply::chunkedHead(200).chunk("first\n").silence());
    HttpBodyStreamPtr body;
    {
        CurlTransport transport;
        body = test::await(transport.bytes(get(server.url("/"))));
        EXPECT_EQ(test::await(body->nextLine()), QByteArray("first"));
    }
    const auto error = failureOf(body->nextLine());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), URLErrorKind::cancelled);
}

// Backpressure has to reach the server: when the reader stops, the transport stops taking bytes,
// the socket buffers fill up and the server can't write any more. Both body framings are tried, as
// the end is marked by a last chunk in one and by closing the connection in the other.
TEST(CurlTransport, AReaderThatFallsBehindHoldsTheServerBack) {
    // 64 MB in 256 KB writes, as fast as the socket takes them; with and without chunks.
    const QByteArray line = QByteArray(1023, 'x') + '\n';
    QByteArray block;
    while (block.size() < 256 * 1024) block += line;
    constexpr int blocks = 256;
    const qint64 total = qint64(blocks) * block.size();
    // What may leave the server while the reader takes nothing: the 8 MB the transport lets wait
    // for its reader, what the sockets' buffers hold, and the head and chunk framing.
    const qint64 buffers = ScriptedServer::socketBuffersMax();
    // With no buffer size known, 16 MB is assumed, giving 8 + 16 + 1 = 25 MB against a body of 64
    // MB. If the bound reached the size of the body, sending all of it would pass as well, so the
    // test is skipped then.
    const qint64 bound = 8LL * 1024 * 1024 + (buffers > 0 ? buffers : 16LL * 1024 * 1024) + 1024 * 1024;
    if (bound >= total) GTEST_SKIP() << "this kernel's socket buffers hold the whole body";
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "close-delimited");
        ScriptedServer server;
        Reply reply = chunked ? Reply::chunkedHead(200) : Reply::closeDelimitedHead(200);
        for (int i = 0; i < blocks; ++i) chunked ? reply.chunk(block) : reply.raw(block);
        server.enqueue(chunked ? reply.endChunks() : reply.close());
        CurlTransport transport;

        auto body = test::await(transport.bytes(get(server.url())));
        ASSERT_TRUE(test::await(body->nextLine()).has_value());
        // The reader takes nothing for a while; the network thread must not take it all in for it.
        test::spinFor(500ms);
        const qint64 sent = server.bytesSent();
        EXPECT_LT(sent, bound) << "the transfer did not pause";
        // Held, not just slow: nothing more leaves the server while the reader still waits.
        test::spinFor(200ms);
        EXPECT_EQ(server.bytesSent(), sent);

        // Once the reader goes on, every line arrives, in order and whole.
        qint64 lines = 1;
        bool intact = true;
        while (auto next = test::await(body->nextLine())) {
            ++lines;
            // Collected in one flag, so a damaged body gives one failure instead of thousands. The
            // line is compared without its LF, which nextLine strips.
            intact = intact && *next == line.chopped(1);
        }
        EXPECT_TRUE(intact);
        EXPECT_EQ(lines, qint64(blocks) * (block.size() / line.size()));
    }
}

TEST(CurlTransport, SmallPiecesHeldForABusyReaderAllArriveInOrder) {
    // The reader looks away while small pieces come, then reads on: pieces the network thread held
    // back meanwhile come whole and in order, and none of them waits for the bytes that follow
    // the stream's long pause.
    ScriptedServer server;
    Reply reply = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    std::vector<QByteArray> expected;
    for (int i = 0; i < 20; ++i) {
        expected.push_back("data: " + QByteArray::number(i));
        reply.chunk(expected.back() + "\n").pause(5ms);
    }
    reply.pause(2s).chunk("data: last\n");
    expected.push_back("data: last");
    server.enqueue(reply.endChunks());
    CurlTransport transport;

    auto body = test::await(transport.bytes(get(server.url("/sse"))));
    // The twenty pieces take about 100 ms to send, so this wait lets them pile up with nobody
    // reading, while the last line is still some 2 s away.
    test::spinFor(150ms);
    std::vector<QByteArray> lines;
    while (lines.size() < expected.size() - 1) {
        auto line = test::await(body->nextLine());
        ASSERT_TRUE(line.has_value());
        lines.push_back(*line);
    }
    // Taken after the twenty early lines are read and before the last one is asked for. Had one of
    // them been released only by the arrival of the last line, all bytes would have left the
    // server by now and the count could not grow afterwards.
    const qint64 sentBeforeLast = server.bytesSent();
    while (auto line = test::await(body->nextLine())) lines.push_back(*line);
    EXPECT_EQ(lines, expected);
    EXPECT_LT(sentBeforeLast, server.bytesSent()) << "a held piece waited for the last line";
}

// The thirty tokens come to 260 bytes. Capacity is summed rather than size, since a small array
// can keep a large allocation alive: if each token came as its own chunk, the 64 KB limit would
// leave about 2 KB for each.
TEST(CurlTransport, KeptChunksOfASlowStreamHoldNoLargeBuffers) {
    // A caller may keep what nextChunk gives: each small piece must come in a buffer of its own
    // size, not in the large one the network thread gathered it in.
    ScriptedServer server;
    Reply reply = Reply::chunkedHead(200);
    QByteArray sent;
    for (int i = 0; i < 30; ++i) {
        const QByteArray token = "token " + QByteArray::number(i) + "\n";
        reply.chunk(token).pause(3ms);
        sent += token;
    }
    server.enqueue(reply.endChunks());
    CurlTransport transport;

    auto body = test::await(transport.bytes(get(server.url())));
    std::vector<QByteArray> kept;
    while (auto chunk = test::await(body->nextChunk())) kept.push_back(*chunk);
    QByteArray all;
    qsizetype room = 0;
    for (const auto &c : kept) {
        all += c;
        room += c.capacity();
    }
    EXPECT_EQ(all, sent);
    EXPECT_LT(room, 64 * 1024) << "kept in " << kept.size() << " chunks";
}

TEST(CurlTransport, ALentChunkKeepsItsBytesUntilTheNextReadAndTheBodyComesWhole) {
    // Pieces of many sizes, the first after a line read, coming faster than they are read:
    // each arrives while the last one is held, in whatever buffer went back to be filled.
    ScriptedServer server;
    Reply reply = Reply::chunkedHead(200).chunk("head line\nrest of the first ");
    // Starts with what follows the first line ending, because the test reads the head line with
    // nextLine and takes the rest as chunks. Bytes left over from a line read must come first and
    // not be lost.
    QByteArray sent = "rest of the first ";
    for (int i = 0; i < 24; ++i) {
        // Sizes jump up and down, for example 1, 7920 and 15839 at first and 39596 for i = 5, so a
        // reused buffer meets pieces both larger and smaller than it held before. The "|" and
        // number make a misplaced piece visible.
        QByteArray piece(qsizetype(1 + (i * 7919) % 40000), char('a' + i % 26));
        piece += "|" + QByteArray::number(i) + "\n";
        reply.chunk(piece).pause(3ms);
        sent += piece;
    }
    server.enqueue(reply.endChunks());
    CurlTransport transport;

    auto body = test::await(transport.bytes(get(server.url())));
    EXPECT_EQ(test::await(body->nextLine()), QByteArray("head line"));
    QByteArray got;
    int pieces = 0;
    for (;;) {
        const auto view = test::await(body->nextChunkView());
        if (!view) break;
        // The view is lent and holds only until the next read. This copy is both the part added to
        // the result and the reference for the check after the wait.
        const QByteArray copy = view->toByteArray();
        got += copy;
        ++pieces;
        test::spinFor(6ms);  // the next piece arrives meanwhile
        ASSERT_EQ(*view, copy) << "piece " << pieces << " changed before the next read";
    }
    EXPECT_EQ(got, sent);
    // A body delivered in a single piece would leave nothing to arrive during a hold, and the
    // check on the view would prove nothing.
    EXPECT_GT(pieces, 1);
}

// The transport's own life: built, used and destroyed again and again, with and without a
// transfer running (small enough to run under the thread sanitizer on its own).
namespace {
// "/body" answers one line and then nothing; anything else nothing at all. A request the
// transport never sent leaves no reply behind for the next one.
void serve(ScriptedServer &server) {
    server.setHandler([](const auto &request) {
        return request.target == "/body" ? Reply::chunkedHead(200).chunk("first\n").silence() : Reply().silence();
    });
}

// The idle limit is far longer than a round should take, so a transport that failed to cancel
// would end in timedOut and fail the check on the kind.
HttpRequest streaming(const ScriptedServer &server, const QString &path = QStringLiteral("/body")) {
    HttpRequest r;
    r.url = QUrl(server.url(path));
    r.idleTimeout = 5s;
    return r;
}

}  // namespace

TEST(CurlTransportLifetime, DestroyedIdleMidBodyOrBeforeTheHeadAgainAndAgain) {
    ScriptedServer server;
    serve(server);
    for (int round = 0; round < 30; ++round) {
        { CurlTransport idle; }

        // Mid-body: the reader holds the body past the transport.
        HttpBodyStreamPtr body;
        {
            // The inner scope destroys the transport while the stream declared outside it lives
            // on. Reading it afterwards must neither hang nor touch what the transport owned.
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
            // The task is made inside the transport's scope and kept in the optional outside it,
            // so it can be awaited once the transport is gone and must still finish, with an
            // error.
            pending.emplace(transport.bytes(streaming(server, QStringLiteral("/silent"))));
            // Even rounds destroy the transport right after the call, odd ones 5 ms later, so both
            // a request just being started and one already waiting for its head are likely to be
            // met.
            if (round % 2) test::spinFor(5ms);
        }
        const auto beforeHead = failureOf(std::move(*pending));
        ASSERT_TRUE(beforeHead.has_value()) << "round " << round;
        EXPECT_EQ(beforeHead->kind(), URLErrorKind::cancelled) << "round " << round;
    }
    // Checked once after all the rounds, so a connection left open by any of them shows up here.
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
        // Moving the pointer into the lambda leaves the new thread as sole owner, so reset() runs
        // the destructor there; mutable allows the captured pointer to be changed. The join comes
        // before the read, so the transport is fully destroyed by then.
        std::thread([t = std::move(transport)]() mutable { t.reset(); }).join();
        const auto error = failureOf(body->nextLine());
        ASSERT_TRUE(error.has_value()) << "round " << round;
        EXPECT_EQ(error->kind(), URLErrorKind::cancelled) << "round " << round;
    }
}
