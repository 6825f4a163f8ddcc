#include "sharing/handoffserver.h"

#include "lan/lantransport.h"
#include "network/curltransport.h"
#include "platform/keychainbackend.h"
#include "scriptedbackend.h"
#include "support/testsupport.h"
#include "text/json.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSslSocket>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::sharing;
using pellix::sharing::fakes::ScriptedBackend;
namespace ptest = pellix::test;

namespace {

constexpr const char *kInstall = "5E1F0A2B-1111-4222-8333-444455556666";

HandoffIdentity makeIdentity(std::shared_ptr<platform::InMemoryKeychainBackend> keychain) {
    HandoffIdentityStore store(std::move(keychain), "test.identity", 365, [] { return QDateTime::currentMSecsSinceEpoch(); });
    return *store.loadOrCreate(kInstall, "Desk");
}

// A raw TLS peer for byte-level cases; it trusts anything (the pin is the client's business,
// tested through LANTransport).
class RawClient {
public:
    explicit RawClient(quint16 port, const QString &source = "127.0.0.1") {
        m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket.bind(QHostAddress(source));
        m_socket.connectToHostEncrypted("127.0.0.1", port);
    }
    bool encrypted() { return m_socket.isEncrypted() || m_socket.waitForEncrypted(10'000); }
    void send(const QByteArray &bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Everything until the server closes (or the time runs out).
    QByteArray readToClose(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        QElapsedTimer clock;
        clock.start();
        while (m_socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < limit.count()) {
            m_socket.waitForReadyRead(100);
            m_received += m_socket.readAll();
        }
        m_received += m_socket.readAll();
        return m_received;
    }
    QByteArray readUntil(const QByteArray &marker, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        QElapsedTimer clock;
        clock.start();
        while (!m_received.contains(marker) && clock.elapsed() < limit.count()) {
            m_socket.waitForReadyRead(100);
            m_received += m_socket.readAll();
        }
        return m_received;
    }
    bool closedByPeer(std::chrono::milliseconds limit) {
        readToClose(limit);
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    void close() { m_socket.abort(); }
    QSslSocket &socket() { return m_socket; }

private:
    QSslSocket m_socket;
    QByteArray m_received;
};

class SharingServer : public testing::Test {
protected:
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    HandoffIdentity identity = makeIdentity(keychain);
    std::shared_ptr<HandoffTokenStore> tokens = std::make_shared<HandoffTokenStore>(keychain, "test.devices", [] { return QDateTime::currentMSecsSinceEpoch(); });
    std::shared_ptr<HandoffPairingCodes> codes = std::make_shared<HandoffPairingCodes>(
        300'000, 5, [] { return QDateTime::currentMSecsSinceEpoch(); }, HandoffPairingCodes::secureRandom());
    std::shared_ptr<HandoffRequestLog> log = std::make_shared<HandoffRequestLog>(200);
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(HandoffModelSource::ollama, QStringList{"model-a"});
    std::shared_ptr<HandoffRouter> router = std::make_shared<HandoffRouter>(
        [] { return HandoffRouter::Identity{"Desk", kInstall}; }, tokens, codes, log,
        [this] { return QList<std::shared_ptr<HandoffBackend>>{backend}; }, [] { return QSet<QString>{"ollama|model-a"}; },
        [this] { return HandoffRouter::TransportInfo{true, identity.fingerprint().text()}; }, 120, 20, 2,
        [] { return QDateTime::currentMSecsSinceEpoch(); });
    std::unique_ptr<HandoffServer> server;
    std::shared_ptr<network::HttpTransport> curl = std::make_shared<network::CurlTransport>();

    void startServer(HandoffServer::Options options = {}) {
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
        r.idleTimeout = std::chrono::seconds(20);
        return r;
    }
    QString pair(lan::LANTransport &transport) {
        const QString code = codes->regenerate();
        auto reply = ptest::await(transport.data(request("/pellix/v1/pair", "POST", R"({"code":")" + code.toUtf8() + R"(","device":"Phone"})")));
        EXPECT_EQ(reply.response.status, 200) << reply.body.toStdString();
        const auto json = text::parseJson(reply.body);
        return json ? QString::fromStdString((*json)["token"].get<std::string>()) : QString();
    }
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
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const auto info = ptest::await(transport.data(request("/pellix/v1/info")));
    EXPECT_EQ(info.response.status, 200);
    EXPECT_TRUE(info.body.contains(("\"fp\":\"" + identity.fingerprint().text() + "\"").toUtf8()));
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
    EXPECT_EQ(ptest::await(transport.data(models)).response.status, 401);

    // A device that paired with another key refuses this server before sending a byte.
    auto otherKeychain = std::make_shared<platform::InMemoryKeychainBackend>();
    const auto other = makeIdentity(otherKeychain);
    lan::LANTransport pinnedElsewhere(curl, other.fingerprint().text(), kInstall);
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
        openssl.closeWriteChannel();
        ASSERT_TRUE(openssl.waitForFinished(20'000));
        const QByteArray out = openssl.readAllStandardOutput() + openssl.readAllStandardError();
        EXPECT_TRUE(out.contains("CONNECTION ESTABLISHED")) << version << out.toStdString();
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
    large.send("GET / HTTP/1.1\r\nX: " + QByteArray(17'000, 'a'));
    const QByteArray tooLarge = large.readToClose();
    EXPECT_TRUE(tooLarge.startsWith("HTTP/1.1 400 Bad Request\r\n")) << tooLarge.left(200).toStdString();
    EXPECT_TRUE(tooLarge.contains("The request headers are too large."));

    RawClient chunked(server->port());
    ASSERT_TRUE(chunked.encrypted());
    chunked.send("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_TRUE(chunked.readToClose().startsWith("HTTP/1.1 411 Length Required\r\n"));
}

TEST_F(SharingServer, ContinueComesOnlyAfterAdmission) {
    startServer();
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const QString token = pair(transport);
    const QByteArray body = chatBody(false);

    RawClient refused(server->port());
    ASSERT_TRUE(refused.encrypted());
    refused.send(chatHead("px_wrong", body.size(), "Expect: 100-continue\r\n"));
    const QByteArray noContinue = refused.readToClose();
    EXPECT_FALSE(noContinue.contains("100 Continue"));
    EXPECT_TRUE(noContinue.startsWith("HTTP/1.1 401"));

    RawClient client(server->port());
    ASSERT_TRUE(client.encrypted());
    client.send(chatHead(token, body.size(), "Expect: 100-continue\r\n"));
    EXPECT_TRUE(client.readUntil("\r\n\r\n").startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
    client.send(body);
    const QByteArray reply = client.readToClose();
    EXPECT_TRUE(reply.contains("HTTP/1.1 200 OK\r\n")) << reply.toStdString();
    EXPECT_TRUE(reply.endsWith(R"({"ok":true})"));
}

TEST_F(SharingServer, SlowPeersAreClosedAndCannotCrowdOutOthers) {
    HandoffServer::Options options;
    options.headTimeout = std::chrono::milliseconds(1500);
    options.idleTimeout = std::chrono::milliseconds(1000);
    startServer(options);
    lan::LANTransport transport(curl, identity.fingerprint().text(), kInstall);
    const QString token = pair(transport);

    EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 0; }, std::chrono::seconds(3))) << "after pairing " << server->openConnections();
    // A head dribbled a byte at a time, each within the idle time: closed at the head's deadline.
    RawClient dribble(server->port());
    ASSERT_TRUE(dribble.encrypted());
    QElapsedTimer clock;
    clock.start();
    const QByteArray head = "GET /pellix/v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\n";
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
        slow.back()->send("G");
    }
    EXPECT_TRUE(ptest::runUntil([&] { return server->openConnections() == 8; })) << server->openConnections();
    RawClient ninth(server->port(), "127.0.0.2");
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
    ASSERT_TRUE(ptest::runUntil([&] { return backend->senderCount() == 1; }));
    backend->sender(0).send("data: a\n");
    backend->sender(0).send({});
    backend->sender(0).send(QByteArray(26, 'z'));
    backend->sender(0).finish();
    const QByteArray reply = client.readToClose();
    EXPECT_TRUE(reply.contains("Transfer-Encoding: chunked\r\n"));
    EXPECT_TRUE(reply.endsWith("\r\n\r\n8\r\ndata: a\n\r\n1a\r\n" + QByteArray(26, 'z') + "\r\n0\r\n\r\n")) << reply.toStdString();
    EXPECT_TRUE(ptest::runUntil([&] { return router->inFlight() == 0; }));

    RawClient leaving(server->port());
    ASSERT_TRUE(leaving.encrypted());
    leaving.send(chatHead(token, body.size()) + body);
    ASSERT_TRUE(ptest::runUntil([&] { return backend->senderCount() == 2; }));
    backend->sender(1).send("data: first\n");
    leaving.readUntil("data: first");
    EXPECT_EQ(router->inFlight(), 1);
    leaving.close();
    EXPECT_TRUE(ptest::runUntil([&] {
        backend->sender(1).send("data: more\n");
        return router->inFlight() == 0;
    }));
    EXPECT_TRUE(ptest::runUntil([&] { return backend->sender(1).consumerGone(); }));
}


TEST(HandoffServerPeers, AddressTextAndThePublicInternet) {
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
