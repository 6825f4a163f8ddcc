/*
 * Runs a real HandoffServer on a loopback port and talks to it over TCP and TLS with LANTransport,
 * a hand-driven socket, openssl, curl and Python. The fixture joins identity, tokens, pairing
 * codes, log and a scripted back end to one router and hands that to the server; startServer()
 * must come before anything that needs the port. The tests watch the bytes on the wire, the
 * server's open connections and the router's chats in flight. Those counts can drop a little after
 * a reply arrives, so they are mostly polled, and tests that need exact connection counts first
 * wait for the pairing's own connection to go.
 */
#include "sharing/handoffserver.h"

#include "lan/lantransport.h"
#include "lan/servercertificate.h"
#include "network/curltransport.h"
#include "platform/keychainbackend.h"
#include "scriptedbackend.h"
#include "support/testsupport.h"
#include "text/json.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <iostream>

using namespace pellix;
using namespace pellix::sharing;
using pellix::sharing::fakes::ScriptedBackend;
namespace ptest = pellix::test;

namespace {

// The identity, the router's answers and the client's LANTransport are all given this one value.
constexpr const char *kInstall = "5E1F0A2B-1111-4222-8333-444455556666";

// The key lives in the keychain passed in, so a second, empty keychain gives an identity with
// another fingerprint. The tests for a wrong pin depend on that. The result is dereferenced
// unchecked: creation is expected to succeed.
HandoffIdentity makeIdentity(std::shared_ptr<platform::InMemoryKeychainBackend> keychain) {
    HandoffIdentityStore store(std::move(keychain), "test.identity", 365, [] { return QDateTime::currentMSecsSinceEpoch(); });
    return *store.loadOrCreate(kInstall, "Desk");
}

// A raw TLS peer for byte-level cases; it trusts anything (the pin is the client's business,
// tested through LANTransport).
class RawClient {
public:
    // Plain: the TCP connection only; TLS begins at startTls().
    enum class Start { tls, plain };
    explicit RawClient(quint16 port, const QString &source = "127.0.0.1", Start start = Start::tls) {
        m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket.bind(QHostAddress(source));
        if (start == Start::tls)
            m_socket.connectToHostEncrypted("127.0.0.1", port);
        else
            m_socket.connectToHost("127.0.0.1", port);
    }
    bool connected() { return m_socket.state() == QAbstractSocket::ConnectedState || m_socket.waitForConnected(10'000); }
    void startTls() {
        // A connection that the server has already dropped is skipped, and encrypted() then
        // reports false for it. The burst test relies on this for the peers that were turned away.
        if (m_socket.state() == QAbstractSocket::ConnectedState) m_socket.startClientEncryption();
    }
    // The present state is looked at first, because waitForEncrypted() waits for a handshake still
    // to finish and does not report success for one already done.
    bool encrypted() { return m_socket.isEncrypted() || m_socket.waitForEncrypted(10'000); }
    void send(const QByteArray &bytes) {
        // write() only fills the socket's buffer; flush() pushes out what it can at once, without
        // waiting for an event loop to run.
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Everything until the server closes (or the time runs out).
    QByteArray readToClose(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        QElapsedTimer clock;
        clock.start();
        // Waiting in steps of 100 ms lets both the close and the time limit be noticed soon after
        // they occur.
        while (m_socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < limit.count()) {
            m_socket.waitForReadyRead(100);
            m_received += m_socket.readAll();
        }
        // Bytes that arrived together with the close are picked up here, after the loop has ended.
        // m_received keeps growing over the client's whole life, so the result also holds what
        // earlier reads returned.
        m_received += m_socket.readAll();
        return m_received;
    }
    QByteArray readUntil(const QByteArray &marker, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        QElapsedTimer clock;
        clock.start();
        // When the time runs out, what has arrived so far is returned without the marker, so the
        // caller has to check the content.
        while (!m_received.contains(marker) && clock.elapsed() < limit.count()) {
            m_socket.waitForReadyRead(100);
            m_received += m_socket.readAll();
        }
        return m_received;
    }
    bool closedByPeer(std::chrono::milliseconds limit) {
        // Reading goes on while waiting, so an answer that comes before the close is kept for a
        // later readToClose(). A call that ends in false has lasted the whole limit, which lets
        // callers use it as a pause too.
        readToClose(limit);
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    // abort() drops the connection at once and discards unsent data, as a client that vanishes
    // would, instead of closing in an orderly way.
    void close() { m_socket.abort(); }
    QSslSocket &socket() { return m_socket; }

private:
    QSslSocket m_socket;
    QByteArray m_received;
};

// The order of the members matters: the identity is made from the keychain, and the router from
// the tokens, codes and log above it. The server is declared after the router and therefore
// destroyed before it. Unlike the router's own tests, these run on the real clock.
class SharingServer : public testing::Test {
protected:
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    HandoffIdentity identity = makeIdentity(keychain);
    std::shared_ptr<HandoffTokenStore> tokens = std::make_shared<HandoffTokenStore>(keychain, "test.devices", [] { return QDateTime::currentMSecsSinceEpoch(); });
    std::shared_ptr<HandoffPairingCodes> codes = std::make_shared<HandoffPairingCodes>(
        300'000, 5, [] { return QDateTime::currentMSecsSinceEpoch(); }, HandoffPairingCodes::secureRandom());
    std::shared_ptr<HandoffRequestLog> log = std::make_shared<HandoffRequestLog>(200);
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(HandoffModelSource::ollama, QStringList{"model-a"});
    // The callbacks read the fixture's members when they are called, so they depend on the fixture
    // outliving the router's work. The limits are 120 requests, 20 pairing tries and 2 chats at
    // once, and a single model is shared.
    std::shared_ptr<HandoffRouter> router = std::make_shared<HandoffRouter>(
        [] { return HandoffRouter::Identity{"Desk", kInstall}; }, tokens, codes, log,
        [this] { return QList<std::shared_ptr<HandoffBackend>>{backend}; }, [] { return QSet<QString>{"ollama|model-a"}; },
        [this] { return HandoffRouter::TransportInfo{true, identity.fingerprint().text()}; }, 120, 20, 2,
        [] { return QDateTime::currentMSecsSinceEpoch(); });
    std::unique_ptr<HandoffServer> server;
    std::shared_ptr<network::HttpTransport> curl = std::make_shared<network::CurlTransport>();

    void startServer(HandoffServer::Options options = {}) {
        // Address and port are overwritten whatever the caller passed; the options are for
        // time-outs. Port 0 lets the system choose a free port, so origin() and server->port()
        // mean something only after start().
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        server = std::make_unique<HandoffServer>(identity, router, options);
        ASSERT_TRUE(server->start());
    }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(server->port()); }
    network::HttpRequest request(const QString &path, const QByteArray &method = "GET", const QByteArray &body = {}) {
        network::HttpRequest r;
        r.url = QUrl(origin() + path);
        r.method = method;
        r.body = body;
        if (!body.isEmpty()) r.headers.set("Content-Type", "application/json");
        // Longer than the slowest scripted answer, so that a request which fails was ended by the
        // server and not by this client.
        r.idleTimeout = std::chrono::seconds(20);
        return r;
    }
    QString pair(lan::LANTransport &transport) {
        // The code is taken straight from the object that the router shares, while the request
        // itself goes over TLS. The connection used may still be open on the server when this
        // returns. If the reply does not parse, the token is empty.
        const QString code = codes->regenerate();
        auto reply = ptest::await(transport.data(request("/pellix/v1/pair", "POST", R"({"code":")" + code.toUtf8() + R"(","device":"Phone"})")));
        EXPECT_EQ(reply.response.status, 200) << reply.body.toStdString();
        const auto json = text::parseJson(reply.body);
        return json ? QString::fromStdString((*json)["token"].get<std::string>()) : QString();
    }
    // The announced length is independent of what the test then sends, which allows a body that is
    // late, short or missing. Text in extra must end with its own line break, since the blank line
    // that closes the head follows directly.
    static QByteArray chatHead(const QString &token, qint64 length, const QByteArray &extra = {}) {
        return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8()
               + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n" + extra + "\r\n";
    }
};

QByteArray chatBody(bool stream) {
    return QByteArray(R"({"model":"model-a","messages":[{"role":"user","content":"hi"}],"stream":)") + (stream ? "true" : "false") + "}";
}

}  // namespace

TEST_F(SharingServer, APairedLANTransportIsServedAndAnotherKeyIsRefused) {
    startServer();
    // The client accepts the server by its key's fingerprint, which must be that of the identity
    // the server was started with.
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const auto info = ptest::await(transport.data(request("/pellix/v1/info")));
    EXPECT_EQ(info.response.status, 200);
    EXPECT_TRUE(info.body.contains(("\"fp\":\"" + identity.fingerprint().text() + "\"").toUtf8()));
    // The connection serves one request and is then closed, which is why readToClose() can collect
    // a whole reply in the tests below.
    EXPECT_EQ(info.response.headers.value("connection"), QByteArray("close"));

    const QString token = pair(transport);
    ASSERT_FALSE(token.isEmpty());
    auto models = request("/v1/models");
    models.headers.set("Authorization", "Bearer " + token.toUtf8());
    const auto listed = ptest::await(transport.data(models));
    EXPECT_EQ(listed.response.status, 200);
    EXPECT_TRUE(listed.body.contains("\"id\":\"model-a\""));

    auto chat = request("/v1/chat/completions", "POST", chatBody(false));
    chat.headers.set("Authorization", "Bearer " + token.toUtf8());
    const auto answered = ptest::await(transport.data(chat));
    EXPECT_EQ(answered.response.status, 200);
    EXPECT_EQ(answered.body, R"({"ok":true})");

    auto unpair = request("/pellix/v1/unpair", "POST");
    unpair.headers.set("Authorization", "Bearer " + token.toUtf8());
    EXPECT_EQ(ptest::await(transport.data(unpair)).response.status, 204);
    // The very request that was answered with 200 before now gets 401, because unpairing made its
    // token invalid.
    EXPECT_EQ(ptest::await(transport.data(models)).response.status, 401);

    // A device that paired with another key refuses this server before sending a byte.
    auto otherKeychain = std::make_shared<platform::InMemoryKeychainBackend>();
    const auto other = makeIdentity(otherKeychain);
    lan::LANTransport pinnedElsewhere(curl, other.fingerprint().text(), kInstall);
    // The unchanged size of the log shows that the failure came in the handshake: no request
    // reached the router.
    const auto before = log->snapshot().size();
    EXPECT_THROW(ptest::await(pinnedElsewhere.data(request("/pellix/v1/info"))), network::URLError);
    EXPECT_EQ(log->snapshot().size(), before);
}

TEST_F(SharingServer, OpenSslHandshakesWithTls12And13) {
    startServer();
    for (const char *version : {"-tls1_2", "-tls1_3"}) {
        QProcess openssl;
        openssl.start("openssl", {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(server->port()), version, "-brief"});
        openssl.waitForStarted();
        // End of input makes s_client leave once the handshake is done; with its input open it
        // would wait until the time-out.
        openssl.closeWriteChannel();
        ASSERT_TRUE(openssl.waitForFinished(20'000));
        const QByteArray out = openssl.readAllStandardOutput() + openssl.readAllStandardError();
        EXPECT_TRUE(out.contains("CONNECTION ESTABLISHED")) << version << out.toStdString();
        // Index 6 is the last character of "-tls1_2" or "-tls1_3", so it picks the version name to
        // look for in the output.
        EXPECT_TRUE(out.contains(version[6] == '2' ? "TLSv1.2" : "TLSv1.3")) << out.toStdString();
    }
    QProcess old;
    old.start("openssl", {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(server->port()), "-tls1_1", "-brief"});
    old.closeWriteChannel();
    ASSERT_TRUE(old.waitForFinished(20'000));
    EXPECT_FALSE((old.readAllStandardOutput() + old.readAllStandardError()).contains("CONNECTION ESTABLISHED"));
}

TEST_F(SharingServer, ARefusedHeadIsAnsweredWithoutItsBody) {
    startServer();
    RawClient client(server->port());
    ASSERT_TRUE(client.encrypted());
    // A token-less chat that announces 16 MiB: answered from the head, no body byte waited for.
    client.send(chatHead("px_none", 16 << 20));
    const QByteArray reply = client.readToClose();
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 401 Unauthorized\r\n")) << reply.toStdString();
    EXPECT_TRUE(reply.contains("That token is not recognised"));

    RawClient large(server->port());
    ASSERT_TRUE(large.encrypted());
    // 17,000 bytes in one header and no blank line to end the head: the server has to give up on
    // size, since waiting for the end of the head would go on until a time-out.
    large.send("GET / HTTP/1.1\r\nX: " + QByteArray(17'000, 'a'));
    const QByteArray tooLarge = large.readToClose();
    EXPECT_TRUE(tooLarge.startsWith("HTTP/1.1 400 Bad Request\r\n")) << tooLarge.left(200).toStdString();
    EXPECT_TRUE(tooLarge.contains("The request headers are too large."));

    RawClient chunked(server->port());
    ASSERT_TRUE(chunked.encrypted());
    // This request carries no token either, yet it gets 411 and not 401: a body without a stated
    // length is refused first.
    chunked.send("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_TRUE(chunked.readToClose().startsWith("HTTP/1.1 411 Length Required\r\n"));
}

// The Host rule on the wire: what a C reader would cut at the NUL, an empty port and one past
// 65535 are refused like any other name the listener does not answer for.
TEST_F(SharingServer, HostsWithANulOrABadPortAreRefused) {
    startServer();
    const std::pair<QByteArray, bool> rows[] = {
        {QByteArray("127.0.0.1\0.evil.example", 23), false}, {"127.0.0.1:", false}, {"127.0.0.1:65536", false},
        {"[::1]:", false}, {"127.0.0.1:65535", true}};
    for (const auto &[host, served] : rows) {
        RawClient client(server->port());
        ASSERT_TRUE(client.encrypted());
        client.send("GET /pellix/v1/info HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        // A refusal lingers before it closes; its sentence is enough.
        const QByteArray reply = served ? client.readToClose() : client.readUntil("This address is not accepted.");
        const std::string shown = QByteArray(host).replace('\0', "<NUL>").toStdString();
        if (served) {
            EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << shown << ": " << reply.left(200).toStdString();
            continue;
        }
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 400 Bad Request\r\n")) << shown << ": " << reply.left(200).toStdString();
        EXPECT_TRUE(reply.contains("This address is not accepted.")) << shown;
    }
}

TEST_F(SharingServer, ATokenlessPostSendingItsSixteenMiBIsRefusedAfterAHeadsWorth) {
    startServer();
    RawClient client(server->port());
    ASSERT_TRUE(client.encrypted());
    // The body follows the head at once, as a client that never waits for an answer sends it.
    client.send(chatHead("px_none", 16 << 20) + QByteArray(16 << 20, '['));
    const QByteArray reply = client.readToClose();
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 401 Unauthorized\r\n")) << reply.left(200).toStdString();
    // The head was read, so the count is above zero, but of the 16,777,216 body bytes no more than
    // a small part may be taken: 20 * 1024 is 20,480. This bounds what a peer without a token can
    // make the server read.
    EXPECT_GT(server->requestBytesTaken(), 0);
    EXPECT_LT(server->requestBytesTaken(), 20 * 1024);
}

TEST_F(SharingServer, ContinueComesOnlyAfterAdmission) {
    startServer();
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const QString token = pair(transport);
    const QByteArray body = chatBody(false);

    RawClient refused(server->port());
    ASSERT_TRUE(refused.encrypted());
    // The body is announced but not sent. The 401 must come without it, and without an invitation
    // to send it.
    refused.send(chatHead("px_wrong", body.size(), "Expect: 100-continue\r\n"));
    const QByteArray noContinue = refused.readToClose();
    EXPECT_FALSE(noContinue.contains("100 Continue"));
    EXPECT_TRUE(noContinue.startsWith("HTTP/1.1 401"));

    RawClient client(server->port());
    ASSERT_TRUE(client.encrypted());
    client.send(chatHead(token, body.size(), "Expect: 100-continue\r\n"));
    // The client holds its body back until this interim answer has come, so a server that waited
    // for the body first would stall here until the time-out.
    EXPECT_TRUE(client.readUntil("\r\n\r\n").startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
    client.send(body);
    const QByteArray reply = client.readToClose();
    // The result still begins with the interim answer, as the client keeps what it has received;
    // hence contains() and not startsWith().
    EXPECT_TRUE(reply.contains("HTTP/1.1 200 OK\r\n")) << reply.toStdString();
    EXPECT_TRUE(reply.endsWith(R"({"ok":true})"));
}

TEST_F(SharingServer, SlowPeersAreClosedAndCannotCrowdOutOthers) {
    HandoffServer::Options options;
    // The head's deadline is longer than the idle time, so the dribbling client below, which is
    // never idle for a second, can show the deadline at work by itself.
    options.headTimeout = std::chrono::milliseconds(1500);
    options.idleTimeout = std::chrono::milliseconds(1000);
    startServer(options);
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const QString token = pair(transport);

    // The pairing's own connection has to be gone, or the exact counts below would be off by one.
    EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 0; }, std::chrono::seconds(3))) << "after pairing " << server->openConnections();
    // A head dribbled a byte at a time, each within the idle time: closed at the head's deadline.
    RawClient dribble(server->port());
    ASSERT_TRUE(dribble.encrypted());
    QElapsedTimer clock;
    clock.start();
    const QByteArray head = "GET /pellix/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The 47 bytes, one per 100 ms, would take about 4.7 seconds and do not even complete the
    // head. The deadline of 1.5 seconds ends it much earlier, so the loop also stops when the
    // connection is no longer up.
    for (qsizetype i = 0; i < head.size() && dribble.socket().state() == QAbstractSocket::ConnectedState; ++i) {
        dribble.send(head.mid(i, 1));
        dribble.socket().waitForReadyRead(100);
    }
    EXPECT_TRUE(dribble.closedByPeer(std::chrono::seconds(5)));
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 0; }, std::chrono::seconds(3))) << "after dribble " << server->openConnections();

    // Slow connections from another address: eight are held, the ninth is closed at once, and
    // a paired device on 127.0.0.1 is still served.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<RawClient>(server->port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->encrypted()) << i;
        // One byte starts a head that is never finished, so the connection stays occupied until a
        // time-out closes it.
        slow.back()->send("G");
    }
    EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 8; })) << server->openConnections();
    RawClient ninth(server->port(), "127.0.0.2");
    // The ninth is dropped before its handshake completes, so it shows as a failed handshake and
    // not as an HTTP refusal.
    EXPECT_FALSE(ninth.encrypted());
    auto models = request("/v1/models");
    models.headers.set("Authorization", "Bearer " + token.toUtf8());
    EXPECT_EQ(ptest::await(transport.data(models)).response.status, 200);
    for (auto &client : slow) EXPECT_TRUE(client->closedByPeer(std::chrono::seconds(5)));

    // A body below the minimum rate is closed.
    RawClient trickle(server->port());
    ASSERT_TRUE(trickle.encrypted());
    trickle.send(chatHead(token, 100'000));
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i) {
        trickle.send("x");
        // The wait of 200 ms is also the pause between bytes. At about five bytes a second the
        // client stays well inside the idle time, so that cannot be what closes it; 40 rounds
        // allow some 8 seconds.
        closed = trickle.closedByPeer(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(closed);
}

TEST_F(SharingServer, ANonStreamedAnswerMayTakeLongerThanTheIdleTime) {
    HandoffServer::Options options;
    options.idleTimeout = std::chrono::milliseconds(500);
    startServer(options);
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const QString token = pair(transport);
    // The back end takes four times the idle time to answer. While the server waits for it nothing
    // moves on the connection, and that silence must not count as the client being idle. The delay
    // is set after pairing, which needs no back end.
    backend->delay = std::chrono::milliseconds(2000);
    auto chat = request("/v1/chat/completions", "POST", chatBody(false));
    chat.headers.set("Authorization", "Bearer " + token.toUtf8());
    const auto answered = ptest::await(transport.data(chat));
    EXPECT_EQ(answered.response.status, 200);
    EXPECT_EQ(answered.body, R"({"ok":true})");
}

TEST_F(SharingServer, StreamedRepliesAreChunkedAndADisconnectFreesTheSlot) {
    startServer();
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const QString token = pair(transport);
    backend->mode = ScriptedBackend::Mode::stream;
    const QByteArray body = chatBody(true);

    RawClient client(server->port());
    ASSERT_TRUE(client.encrypted());
    client.send(chatHead(token, body.size()) + body);
    // The sender exists once the chat has reached the back end; using it earlier would reach for a
    // stream that is not there.
    ASSERT_TRUE(ptest::runUntil([&] { return backend->senderCount() == 1; }));
    backend->sender(0).send("data: a\n");
    // An empty piece must be left out. Written as a chunk it would have size 0, which ends a
    // chunked body, and the client would miss the 26 bytes after it.
    backend->sender(0).send({});
    backend->sender(0).send(QByteArray(26, 'z'));
    backend->sender(0).finish();
    const QByteArray reply = client.readToClose();
    EXPECT_TRUE(reply.contains("Transfer-Encoding: chunked\r\n"));
    // Chunk sizes are in hexadecimal: "data: a\n" has 8 bytes, and 26 becomes 1a. The zero chunk
    // closes the body.
    EXPECT_TRUE(reply.endsWith("\r\n\r\n8\r\ndata: a\n\r\n1a\r\n" + QByteArray(26, 'z') + "\r\n0\r\n\r\n")) << reply.toStdString();
    EXPECT_TRUE(ptest::runUntil([&] { return router->inFlight() == 0; }));

    RawClient leaving(server->port());
    ASSERT_TRUE(leaving.encrypted());
    leaving.send(chatHead(token, body.size()) + body);
    ASSERT_TRUE(ptest::runUntil([&] { return backend->senderCount() == 2; }));
    backend->sender(1).send("data: first\n");
    // Waiting for the first chunk makes sure the reply is under way when the client leaves, so
    // this tests a broken stream and not a refused request.
    leaving.readUntil("data: first");
    EXPECT_EQ(router->inFlight(), 1);
    leaving.close();
    // Each poll offers another chunk, so the server keeps having something to write to the
    // connection that went away. The slot has to come back, and the back end's stream has to be
    // let go as well.
    EXPECT_TRUE(ptest::runUntil([&] {
        backend->sender(1).send("data: more\n");
        return router->inFlight() == 0;
    }));
    EXPECT_TRUE(ptest::runUntil([&] { return backend->sender(1).consumerGone(); }));
}


namespace {

// Runs a command to its end with the main thread blocked: the server answers from its own.
struct Run {
    // Stays -1 when the program does not finish in time, so a check for a given exit code fails
    // then, and the output is empty.
    int exitCode = -1;
    QByteArray out;
};
Run run(const QString &program, const QStringList &arguments, int limitMs = 30'000) {
    QProcess process;
    process.start(program, arguments);
    process.closeWriteChannel();
    Run result;
    if (!process.waitForFinished(limitMs)) {
        // The second wait collects the killed process before its QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    // Both channels are joined, so a test finds an error message or a reply wherever the program
    // wrote it.
    result.out = process.readAllStandardOutput() + process.readAllStandardError();
    return result;
}

// A Python ssl client for byte-level cases; it prints what the server sent, as repr().
constexpr const char *kPythonClient = R"PY(
import socket, ssl, sys, time
port, case, token = int(sys.argv[1]), sys.argv[2], sys.argv[3]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
raw = socket.create_connection(("127.0.0.1", port))
s = context.wrap_socket(raw)
s.settimeout(20)
body = b'{"model":"model-a","messages":[{"role":"user","content":"hi"}],"stream":false}'
def head(length, extra=b""):
    return (b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.encode()
            + b"\r\nContent-Length: " + str(length).encode() + b"\r\n" + extra + b"\r\n")
def read_all():
    out = b""
    while True:
        try:
            piece = s.recv(65536)
        except (ConnectionError, ssl.SSLError, socket.timeout):
            break
        if not piece:
            break
        out += piece
    return out
if case == "continue":
    # The head in pieces, the body after the interim answer, itself in three pieces.
    whole = head(len(body), b"Expect: 100-continue\r\n")
    for i in range(0, len(whole), 17):
        s.sendall(whole[i:i + 17])
        time.sleep(0.01)
    interim = b""
    while b"\r\n\r\n" not in interim:
        interim += s.recv(1)
    print(repr(interim))
    third = len(body) // 3
    for piece in (body[:third], body[third:2 * third], body[2 * third:]):
        s.sendall(piece)
        time.sleep(0.05)
    print(repr(read_all()))
elif case == "partial":
    # Half a body, then the client goes away.
    s.sendall(head(len(body)) + body[:len(body) // 2])
    time.sleep(0.3)
    s.close()
    print(repr(b"left"))
)PY";

}  // namespace

TEST_F(SharingServer, CurlWithThePinnedKeyIsServedAndAnotherPinRefused) {
    startServer();
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const QString token = pair(transport);
    // curl expects "sha256//" followed by the Base64 hash of the server's public key.
    const QString pin = "sha256//" + QString::fromLatin1(lan::ServerCertificate::transportPin(identity.fingerprint().text()));
    const QString base = origin();
    // -k only skips the chain check: the pin is still checked against the key the server shows.
    const auto info = run("curl", {"-sS", "-k", "--pinnedpubkey", pin, base + "/pellix/v1/info"});
    EXPECT_EQ(info.exitCode, 0) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains(("\"fp\":\"" + identity.fingerprint().text() + "\"").toUtf8())) << info.out.toStdString();

    const auto models = run("curl", {"-sS", "-k", "--pinnedpubkey", pin, "-H", "Authorization: Bearer " + token, base + "/v1/models"});
    EXPECT_TRUE(models.out.contains("\"id\":\"model-a\"")) << models.out.toStdString();
    // The -w text puts the status on a line of its own after the body, so one comparison of the
    // end covers both.
    const auto chat = run("curl", {"-sS", "-k", "--pinnedpubkey", pin, "-H", "Authorization: Bearer " + token, "-H",
                                   "Content-Type: application/json", "--data-binary", QString::fromUtf8(chatBody(false)),
                                   "-w", "\n%{http_code}", base + "/v1/chat/completions"});
    EXPECT_TRUE(chat.out.endsWith("{\"ok\":true}\n200")) << chat.out.toStdString();

    auto otherKeychain = std::make_shared<platform::InMemoryKeychainBackend>();
    const QString otherPin = "sha256//" + QString::fromLatin1(lan::ServerCertificate::transportPin(makeIdentity(otherKeychain).fingerprint().text()));
    // As the log does not grow, curl stopped before its request, and so the token in it, reached
    // the router.
    const auto before = log->snapshot().size();
    const auto refused = run("curl", {"-sS", "-k", "--pinnedpubkey", otherPin, "-H", "Authorization: Bearer " + token, base + "/v1/models"});
    EXPECT_EQ(refused.exitCode, 90) << refused.out.toStdString();  // CURLE_SSL_PINNEDPUBKEYNOTMATCH
    EXPECT_EQ(log->snapshot().size(), before);
}

TEST_F(SharingServer, APythonClientSendingInPiecesOrLeavingMidBody) {
    startServer();
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const QString token = pair(transport);
    const QString port = QString::number(server->port());

    const auto pieces = run("python3", {"-c", kPythonClient, port, "continue", token});
    ASSERT_EQ(pieces.exitCode, 0) << pieces.out.toStdString();
    // Python prints bytes in their repr() form, so line ends appear as a backslash and a letter,
    // which is why the backslashes are doubled here.
    EXPECT_TRUE(pieces.out.startsWith("b'HTTP/1.1 100 Continue\\r\\n\\r\\n'\n")) << pieces.out.toStdString();
    EXPECT_TRUE(pieces.out.contains("HTTP/1.1 200 OK\\r\\n")) << pieces.out.toStdString();
    // The closing quote follows the body directly, which shows that nothing came after it.
    EXPECT_TRUE(pieces.out.contains("{\"ok\":true}'")) << pieces.out.toStdString();
    // The three pieces were put together and handed on as one body, in a single call.
    ASSERT_EQ(backend->bodies.size(), 1);
    EXPECT_TRUE(backend->bodies[0].contains("\"content\":\"hi\""));

    const auto left = run("python3", {"-c", kPythonClient, port, "partial", token});
    EXPECT_EQ(left.exitCode, 0) << left.out.toStdString();
    EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 0; }, std::chrono::seconds(10))) << server->openConnections();
    EXPECT_EQ(backend->bodies.size(), 1);  // half a body never reaches a back end
    EXPECT_EQ(router->inFlight(), 0);
}

// Eight slow peers on each of four addresses fill the server; the next is closed before its
// handshake whatever its address, and once the slow ones are closed a paired device is served.
TEST_F(SharingServer, TheWholeServerHoldsThirtyTwoConnections) {
    HandoffServer::Options options;
    // Long enough for 32 handshakes to finish one after another before the first connection
    // reaches its deadline, and short enough to free the slots within the waits below.
    options.headTimeout = std::chrono::milliseconds(4000);
    startServer(options);
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const QString token = pair(transport);
    EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 0; }, std::chrono::seconds(3)));

    std::vector<std::unique_ptr<RawClient>> slow;
    for (const char *source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        for (int i = 0; i < 8; ++i) {
            slow.push_back(std::make_unique<RawClient>(server->port(), source));
            ASSERT_TRUE(slow.back()->encrypted()) << source << " " << i;
            slow.back()->send("G");
        }
    EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 32; })) << server->openConnections();
    // This address has no connection yet, so its own limit of eight does not apply: what turns it
    // away is the total of 4 * 8 = 32.
    RawClient extra(server->port(), "127.0.0.6");
    EXPECT_FALSE(extra.encrypted());
    RawClient local(server->port(), "127.0.0.1");
    EXPECT_FALSE(local.encrypted());

    for (auto &client : slow) EXPECT_TRUE(client->closedByPeer(std::chrono::seconds(10)));
    auto models = request("/v1/models");
    models.headers.set("Authorization", "Bearer " + token.toUtf8());
    EXPECT_EQ(ptest::await(transport.data(models)).response.status, 200);
}

// The caps hold from the moment a connection is accepted, not from its first TLS bytes: a burst
// from one address that starts TLS only later gets its eight connections and no more, and a
// paired device on another address is served meanwhile.
TEST_F(SharingServer, ABurstFromOneAddressIsCappedWhenAccepted) {
    HandoffServer::Options options;
    // With both time-outs at a minute, no time-out can free a slot during the test. A count of
    // eight is then due to the cap alone.
    options.handshakeTimeout = std::chrono::seconds(60);
    options.headTimeout = std::chrono::seconds(60);
    startServer(options);
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const QString token = pair(transport);
    ASSERT_TRUE(ptest::runUntil([&] { return server->openConnections() == 0; }, std::chrono::seconds(5)));

    std::vector<std::unique_ptr<RawClient>> burst;
    for (int i = 0; i < 32; ++i) burst.push_back(std::make_unique<RawClient>(server->port(), "127.0.0.2", RawClient::Start::plain));
    // The TCP connection is completed by the system before the server decides about it, so peers
    // that are about to be dropped count as connected here too.
    for (auto &client : burst) ASSERT_TRUE(client->connected());
    // Accepted in the order they connected: once this is answered, the whole burst was accepted.
    auto models = request("/v1/models");
    models.headers.set("Authorization", "Bearer " + token.toUtf8());
    EXPECT_EQ(ptest::await(transport.data(models)).response.status, 200);
    EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 8; }, std::chrono::seconds(10)))
        << "held before any TLS byte: " << server->openConnections();

    for (auto &client : burst) client->startTls();
    int completed = 0;
    for (auto &client : burst) completed += client->encrypted() ? 1 : 0;
    // The twenty-four others lost their connection when it was accepted. Starting TLS later gains
    // them nothing, and it does not cost the eight their place.
    EXPECT_EQ(completed, 8);

    // The slots come back when the peers go, also from peers that leave before any TLS byte.
    burst.clear();
    ASSERT_TRUE(ptest::runUntil([&] { return server->openConnections() == 0; }, std::chrono::seconds(10))) << server->openConnections();
    for (int i = 0; i < 8; ++i) {
        // The client is destroyed at the end of each round, so its connection closes without
        // having sent a byte. Had those slots leaked, the address would be at its limit of eight
        // and the last client would be refused.
        RawClient leaving(server->port(), "127.0.0.2", RawClient::Start::plain);
        ASSERT_TRUE(leaving.connected());
    }
    EXPECT_EQ(ptest::await(transport.data(models)).response.status, 200);  // all eight accepted by now
    EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 0; }, std::chrono::seconds(10))) << server->openConnections();
    RawClient again(server->port(), "127.0.0.2");
    EXPECT_TRUE(again.encrypted());
}

// What does not become a TLS session goes, and its slot with it: plain HTTP is closed without an
// answer, and a peer that says nothing is closed at the handshake's time-out.
TEST_F(SharingServer, PeersThatDoNotSpeakTlsAreClosedAndFreeTheirSlots) {
    HandoffServer::Options options;
    // The head's deadline is far away, so the silent peer can be closed in time only by the
    // handshake's time-out.
    options.handshakeTimeout = std::chrono::milliseconds(1000);
    options.headTimeout = std::chrono::seconds(30);
    startServer(options);
    for (const QByteArray &bytes : {QByteArray("GET /pellix/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), QByteArray()}) {
        RawClient peer(server->port(), "127.0.0.2", RawClient::Start::plain);
        ASSERT_TRUE(peer.connected());
        EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 1; })) << server->openConnections();
        QElapsedTimer clock;
        clock.start();
        if (!bytes.isEmpty()) peer.send(bytes);
        EXPECT_TRUE(peer.closedByPeer(std::chrono::seconds(5))) << bytes.toStdString();
        // A limit of zero skips the waiting and returns what has been collected so far, with
        // anything still buffered.
        EXPECT_FALSE(peer.readToClose(std::chrono::milliseconds(0)).contains("HTTP/")) << bytes.toStdString();
        // The clock starts only after the server has been seen to hold the connection, so part of
        // the 1000 ms may already be over; 900 leaves room for that.
        if (bytes.isEmpty()) EXPECT_GE(clock.elapsed(), 900);
        EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 0; }, std::chrono::seconds(3))) << server->openConnections();
    }
    RawClient again(server->port(), "127.0.0.2");
    EXPECT_TRUE(again.encrypted());
}

// Two peers that connect in one order and start TLS in the other are each served, logged and
// limited under their own address.
TEST_F(SharingServer, EachConnectionKeepsTheAddressItWasAcceptedFrom) {
    startServer();
    RawClient first(server->port(), "127.0.0.2", RawClient::Start::plain);
    ASSERT_TRUE(first.connected());
    RawClient second(server->port(), "127.0.0.3", RawClient::Start::plain);
    ASSERT_TRUE(second.connected());
    // Accepted in order: once this is answered, both were accepted.
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    EXPECT_EQ(ptest::await(transport.data(request("/pellix/v1/info"))).response.status, 200);

    const QByteArray info = "GET /pellix/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The order is turned round on purpose. An address tied to the order in which TLS starts would
    // go to the wrong peer.
    for (RawClient *client : {&second, &first}) {
        client->startTls();
        ASSERT_TRUE(client->encrypted());
        client->send(info);
        EXPECT_TRUE(client->readToClose().startsWith("HTTP/1.1 200 OK\r\n"));
    }
    QStringList remotes;
    for (const HandoffLogEntry &entry : log->snapshot()) remotes << entry.remote;
    EXPECT_EQ(remotes.join(' ').toStdString(), "127.0.0.1 127.0.0.3 127.0.0.2");
}

// A client that stops reading holds the back end's stream back (the relay's and the socket's
// backlogs fill, then the producer waits) and still receives every byte once it reads again.
TEST_F(SharingServer, AReaderThatStopsHoldsTheStreamBackAndGetsAllOfItLater) {
    startServer();
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const QString token = pair(transport);
    backend->mode = ScriptedBackend::Mode::stream;
    backend->capacity = 64 * 1024;
    const QByteArray body = chatBody(true);

    RawClient client(server->port());
    // A full buffer of 16 KiB makes the socket stop reading, so the pressure passes through the
    // system's buffers back to the server.
    client.socket().setReadBufferSize(16 * 1024);
    ASSERT_TRUE(client.encrypted());
    client.send(chatHead(token, body.size()) + body);
    ASSERT_TRUE(ptest::runUntil([&] { return backend->senderCount() == 1; }));

    constexpr qint64 chunk = 64 * 1024, total = 48LL << 20;
    auto produced = std::make_shared<std::atomic<qint64>>(0);
    // Sender and counter are parameters and not captures: a coroutine keeps its parameters in its
    // own frame, while captures belong to the lambda object.
    auto producing = [](async::AsyncSender<QByteArray> sender, std::shared_ptr<std::atomic<qint64>> produced) -> QCoro::Task<void> {
        const QByteArray piece(chunk, 'x');
        for (qint64 sent = 0; sent < total; sent += chunk) {
            // put() waits while the stream is full, and that wait is what this test measures.
            // False means that nobody receives any more, so the producer stops. The counter grows
            // only after a piece has been taken.
            const bool taken = co_await sender.put(piece);
            if (!taken) co_return;
            *produced += chunk;
        }
        sender.finish();
    };
    auto task = producing(backend->sender(0), produced);
    // Nothing reads: the amount taken stops growing well below what is offered.
    const auto settle = [](int ms) {
        QElapsedTimer clock;
        clock.start();
        // The event loop runs during the pause, so the producer can go on if there is room; plain
        // sleeping would make it look stalled.
        ptest::runUntil([&] { return clock.elapsed() >= ms; });
    };
    qint64 last = -1;
    // Ends when two readings half a second apart are equal. Zero does not count as settled, or a
    // slow start would pass for a stall. After 40 rounds, about 20 seconds, it gives up and the
    // check below decides.
    for (int i = 0; i < 40 && (*produced == 0 || *produced != last); ++i) {
        last = *produced;
        settle(500);
    }
    EXPECT_EQ(*produced, last);
    std::cout << "taken while nobody read: " << *produced << " bytes\n";
    // 20,971,520 of the 50,331,648 bytes offered. The bound leaves room for the system's socket
    // buffers, whose size the test does not set.
    EXPECT_LT(*produced, 20LL << 20) << *produced;

    // Zero lifts the limit, so the client reads without holding the sender back.
    client.socket().setReadBufferSize(0);
    qint64 payload = 0;
    QByteArray received;
    EXPECT_TRUE(ptest::runUntil([&] {
        received += client.socket().readAll();
        // The line break before the zero belongs to the last data chunk, so the match is the
        // closing chunk and not a size that happens to end in 0.
        return received.endsWith("\r\n0\r\n\r\n");
    }, std::chrono::seconds(60)));
    // The head is skipped because its own text may contain an "x". After it, chunk sizes are
    // hexadecimal digits, so each "x" counted is a payload byte.
    payload = received.mid(received.indexOf("\r\n\r\n")).count('x');
    EXPECT_EQ(payload, total);
    EXPECT_EQ(*produced, total);
    EXPECT_TRUE(ptest::runUntil([&] { return router->inFlight() == 0; }));
}

TEST(HandoffServerPeers, AddressTextAndThePublicInternet) {
    // An IPv4 address in its IPv6-mapped form is written as plain IPv4, and a zone after "%" is
    // dropped, so one peer has one text for the log and the limits.
    EXPECT_EQ(HandoffServer::addressText(QHostAddress("::ffff:192.168.1.2")), "192.168.1.2");
    EXPECT_EQ(HandoffServer::addressText(QHostAddress("fe80::1%1")), "fe80::1");
    EXPECT_EQ(HandoffServer::addressText(QHostAddress("127.0.0.1")), "127.0.0.1");
    const std::pair<const char *, bool> peers[] = {
        {"192.168.1.2", true}, {"10.0.0.5", true}, {"127.0.0.1", true}, {"fe80::1", true}, {"100.64.0.7", true},
        {"8.8.8.8", false}, {"2001:4860:4860::8888", false}, {"unknown", false},
    };
    for (const auto &[peer, allowed] : peers) EXPECT_EQ(HandoffServer::isNotPublic(peer), allowed) << peer;
    // A mapped public address is read as IPv4 before it is judged.
    EXPECT_FALSE(HandoffServer::isNotPublic(HandoffServer::addressText(QHostAddress("::ffff:8.8.8.8"))));
}
