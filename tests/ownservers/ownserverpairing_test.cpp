// The pairing client against the real sharing listener on 127.0.0.1, and against a Python ssl
// relay with a certificate of its own standing in the middle.
#include "ownservers/ownserverpairing.h"

#include "lan/lantransport.h"
#include "network/curltransport.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "sharing/handoffserver.h"
#include "support/memorysecrets.h"
#include "support/testsupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::ownservers;
using namespace pellix::sharing;
namespace ptest = pellix::test;

namespace {

constexpr const char *kInstall = "7E2A1B3C-4D5E-4F60-8172-93A4B5C6D7E8";

// The one clock handed to the identity store, the token store, the pairing codes and the router,
// so that they all measure time on the same base.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// A key store whose writes can be refused, as a locked keychain refuses them.
class RefusingSecrets final : public platform::SecretStorage {
public:
    std::optional<QString> getKey(const QString &account) override { return inner.getKey(account); }
    // The flag is read on each call, so a test can turn refusal on after SetUp has built the
    // client. A refused write leaves inner untouched, so nothing of the token remains to be found
    // there.
    bool saveKey(const QString &value, const QString &account) override {
        if (refuseWrites) return false;
        return inner.saveKey(value, account);
    }
    void deleteKey(const QString &account) override { inner.deleteKey(account); }
    ptest::MemorySecrets inner;
    // Atomic because the test thread sets it while saveKey may run on another thread: the pairing
    // test expects no key write on the main thread.
    std::atomic<bool> refuseWrites{false};
};

// A TLS relay with its own certificate: forwards to upstream, or answers every request with a
// body of `big` bytes. It appends the size of every piece a client sent after the handshake to
// the log file, so a test can tell whether any request byte reached it.
constexpr const char *kRelay = R"PY(
import socket, ssl, sys, threading
cert, key, log, upstream, big = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
server = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
server.load_cert_chain(cert, key)
client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
client.check_hostname = False
client.verify_mode = ssl.CERT_NONE
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
lock = threading.Lock()
def note(n):
    with lock, open(log, "a") as f:
        f.write("%d\n" % n)
def pump(src, dst, count):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if count:
                note(len(data))
            dst.sendall(data)
    except Exception:
        pass
    for s in (src, dst):
        try:
            s.close()
        except Exception:
            pass
def serve(raw):
    try:
        tls = server.wrap_socket(raw, server_side=True)
    except Exception:
        return
    if big:
        head = b""
        while b"\r\n\r\n" not in head:
            data = tls.recv(65536)
            if not data:
                return
            note(len(data))
            head += data
        body = b'{"id":"X","pad":"' + b"a" * big + b'"}'
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        tls.close()
        return
    host, port = upstream.split(":")
    up = client.wrap_socket(socket.create_connection((host, int(port))))
    threading.Thread(target=pump, args=(up, tls, False), daemon=True).start()
    pump(tls, up, True)
while True:
    raw, _ = listener.accept()
    threading.Thread(target=serve, args=(raw,), daemon=True).start()
)PY";

// Owns the script's process and the folder with its certificate, key and log. The folder is
// declared before the process, so it is destroyed after it and the script never loses its files
// while it runs.
class Relay {
public:
    // upstreamPort 0 with big > 0: the relay answers by itself.
    bool start(quint16 upstreamPort, int big = 0) {
        if (!m_dir.isValid()) return false;
        const QString cert = m_dir.filePath("relay.pem"), key = m_dir.filePath("relay.key");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                  "-subj", "/CN=Pellix Desk", "-days", "1", "-keyout", key, "-out", cert});
        // waitForFinished also returns false when openssl could not be started, so a missing
        // program ends here and not later with a certificate that does not exist.
        if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0) return false;
        m_process.start("python3", {"-c", kRelay, cert, key, logPath(), QStringLiteral("127.0.0.1:%1").arg(upstreamPort),
                                    QString::number(big)});
        // The script prints its port only after listen(), so once there is output to read, clients
        // can connect without a retry.
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(20'000)) return false;
        // Text that is not a number, such as an error message, converts to 0, which the return
        // below reports as a failed start.
        m_port = m_process.readLine().trimmed().toUShort();
        return m_port != 0;
    }
    ~Relay() {
        // The script loops forever, so it has to be killed. Waiting for its end lets the members
        // be destroyed without a running child that still writes to the log.
        m_process.kill();
        m_process.waitForFinished();
    }
    quint16 port() const { return m_port; }
    // Bytes clients sent through the relay after their handshakes.
    qint64 requestBytes() const {
        QFile f(logPath());
        // The script creates the log with its first entry, so a file that cannot be opened is the
        // normal state when no client has sent anything, and counts as 0.
        if (!f.open(QIODevice::ReadOnly)) return 0;
        qint64 total = 0;
        // One number per line: "120\n35\n" splits into "120", "35" and an empty piece, which
        // converts to 0, and gives 155.
        for (const QByteArray &line : f.readAll().split('\n')) total += line.toLongLong();
        return total;
    }

private:
    QString logPath() const { return m_dir.filePath("relay.log"); }
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Sets up both sides of a pairing in one process: a real listener with its tokens, codes and
// request log, and a client with its own secrets and settings. Tests act through the client and
// then look into the server's stores to see what really arrived. Only the storage is in memory;
// the connection is real TLS over loopback.
class PairingClient : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<platform::InMemoryKeychainBackend>();
        // Has to come first: the router reports this identity's fingerprint, the server is built
        // with it, and details() hands the same fingerprint to the client as the key to expect.
        identity = *HandoffIdentityStore(keychain, "pairing.identity", 365, nowMs).loadOrCreate(kInstall, "Desk");
        tokens = std::make_shared<HandoffTokenStore>(keychain, "pairing.devices", nowMs);
        codes = std::make_shared<HandoffPairingCodes>(300'000, 5, nowMs, HandoffPairingCodes::secureRandom());
        log = std::make_shared<HandoffRequestLog>(200);
        // The router's callback holds its own copy of the text and so does not depend on the
        // fixture's identity member.
        const QString fp = identity.fingerprint().text();
        // The backend list is empty, so a model list request needs no model server and its status
        // depends on the token alone.
        router = std::make_shared<HandoffRouter>(
            [] { return HandoffRouter::Identity{"Desk", kInstall}; }, tokens, codes, log,
            [] { return QList<std::shared_ptr<HandoffBackend>>{}; }, [] { return QSet<QString>{}; },
            [fp] { return HandoffRouter::TransportInfo{true, fp}; }, 120, 20, 2, nowMs);
        HandoffServer::Options options;
        options.address = QHostAddress::LocalHost;
        // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
        // real number is known only after start(), through server->port().
        options.port = 0;
        server = std::make_unique<HandoffServer>(identity, router, options);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with the
        // client pointer still null.
        ASSERT_TRUE(server->start());

        // From here on the client's side. Its secrets are separate from the server's keychain, so
        // a token found in them can only have come over the connection.
        secrets = std::make_shared<RefusingSecrets>();
        defaults = std::make_shared<platform::InMemoryDefaults>();
        servers = std::make_shared<lan::SavedLANServerStore>(defaults);
        OwnServerPairing::Services services;
        services.transport = curl;
        services.secrets = secrets;
        services.servers = servers;
        services.deviceName = "Laptop";
        client = std::make_unique<OwnServerPairing>(services);
    }

    // Builds what the server's owner would pass on, with a new code on each call. The port is a
    // parameter so that a test can aim the details at a relay while fingerprint and install id
    // stay those of the real server.
    PairDetails details(quint16 port) {
        PairDetails d;
        d.name = "Desk";
        d.addresses = {"127.0.0.1"};
        d.port = port;
        d.code = codes->regenerate();
        d.fingerprint = identity.fingerprint().text();
        d.installId = kInstall;
        return d;
    }

    // What a paired device's token gets from the model list.
    int modelListStatus(const lan::SavedLANServer &saved, const QString &token) {
        lan::LANTransport device(curl, saved.spkiSHA256, saved.installId);
        network::HttpRequest r;
        r.url = QUrl(saved.baseURL + "/v1/models");
        r.headers.set("Authorization", "Bearer " + token.toLatin1());
        return ptest::await(device.data(r)).response.status;
    }

    std::shared_ptr<network::HttpTransport> curl = std::make_shared<network::CurlTransport>();
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain;
    HandoffIdentity identity;
    std::shared_ptr<HandoffTokenStore> tokens;
    std::shared_ptr<HandoffPairingCodes> codes;
    std::shared_ptr<HandoffRequestLog> log;
    std::shared_ptr<HandoffRouter> router;
    std::unique_ptr<HandoffServer> server;
    std::shared_ptr<RefusingSecrets> secrets;
    std::shared_ptr<platform::InMemoryDefaults> defaults;
    std::shared_ptr<lan::SavedLANServerStore> servers;
    // Declared last and so destroyed first, while the server and the stores it uses still exist.
    std::unique_ptr<OwnServerPairing> client;
};

}  // namespace

TEST(PairDetailsLink, ReadsWhatItWritesAndRefusesUnusableLinks) {
    PairDetails d;
    // The '&' and the spaces would break up the query if link() wrote the name unescaped. The
    // second address has the same purpose with its colons.
    d.name = "Anna's Desk & Co";
    d.addresses = {"192.168.1.20", "fe80::1", "desk.local"};
    d.port = 11500;
    d.code = "12345678";
    // 43 characters is what 32 bytes take in base64 without padding: 256 bits at 6 bits a
    // character, rounded up.
    d.fingerprint = QString(43, u'A');
    d.installId = kInstall;
    const QString link = d.link();
    EXPECT_TRUE(link.startsWith("pellix://pair?")) << link.toStdString();
    EXPECT_EQ(PairDetails::fromLink(link), d);

    // Swaps the value of one key and leaves the rest of the link valid, so a refusal can only come
    // from that value. For "port" it finds "port=", then replaces 11500 up to the next '&'. The
    // first match of the text counts, so a key must not be the ending of one that stands earlier
    // in the link.
    const auto with = [&](const char *key, const QString &value) {
        QString changed = link;
        const QString from = QString::fromLatin1(key) + '=';
        const qsizetype at = changed.indexOf(from) + from.size();
        // The last key has no '&' after it; indexOf then gives -1 and the replacement runs to the
        // end of the link.
        const qsizetype end = changed.indexOf('&', at);
        // The value is encoded, so the '/' and '@' of the bad addresses reach fromLink as part of
        // the address and not as link syntax.
        return changed.replace(at, (end < 0 ? changed.size() : end) - at, QUrl::toPercentEncoding(value));
    };
    const std::vector<std::pair<QString, const char *>> refused = {
        {with("port", "0"), "port 0"},
        {with("port", "70000"), "port above 65535"},
        {with("code", "1234"), "short code"},
        {with("fingerprint", "abc"), "fingerprint not 32 bytes"},
        {with("id", ""), "no install id"},
        {with("addresses", "evil.example/path"), "address with a path"},
        {with("addresses", "user@host"), "address with a user"},
        {with("addresses", ""), "no address"},
        {QString(link).replace("pellix://pair", "https://pair"), "another scheme"},
        {QString(link).replace("pellix://pair", "pellix://other"), "another action"},
    };
    for (const auto &[text, why] : refused) EXPECT_FALSE(PairDetails::fromLink(text)) << why << ": " << text.toStdString();

    // A name with control characters is shown without them.
    EXPECT_EQ(PairDetails::fromLink(with("name", "Desk\u0007\n\u202EX"))->name, "DeskX");
}

TEST_F(PairingClient, PairsWithTheDetailsKeepsTheTokenInTheKeychainAndForgetUnpairs) {
    const auto outcome = ptest::await(client->pair(details(server->port())));
    ASSERT_TRUE(outcome.ok()) << outcome.message.toStdString();
    // Copied because forget() removes the entry, and the last check still needs its address and
    // key.
    const lan::SavedLANServer saved = *outcome.server;
    EXPECT_EQ(saved.name, "Desk");
    EXPECT_EQ(saved.spkiSHA256, identity.fingerprint().text());
    EXPECT_EQ(saved.baseURL, QStringLiteral("https://127.0.0.1:%1").arg(server->port()));
    EXPECT_EQ(servers->server(saved.id), saved);

    // The token is in the keychain under the server's id and nowhere in the settings.
    const auto token = secrets->inner.values.at(saved.id);
    EXPECT_TRUE(token.startsWith("px_"));
    EXPECT_FALSE(defaults->value(lan::SavedLANServerStore::defaultsKey).toString().contains(token));
    // A keychain can block while it waits for the user, so the client has to write the token on
    // another thread.
    EXPECT_EQ(secrets->inner.mainThreadWrites, 0);
    ASSERT_EQ(tokens->devices().size(), 1);
    EXPECT_EQ(tokens->devices().first().name, "Laptop");
    EXPECT_EQ(modelListStatus(saved, token), 200);

    EXPECT_TRUE(ptest::await(client->forget(saved.id)));
    EXPECT_TRUE(tokens->devices().isEmpty());
    EXPECT_FALSE(servers->server(saved.id));
    EXPECT_FALSE(secrets->inner.values.contains(saved.id));
    // The client has dropped the entry and the token by now; this request uses the test's copies.
    // The 401 therefore shows that the server itself revoked the token.
    EXPECT_EQ(modelListStatus(saved, token), 401);
}

TEST_F(PairingClient, ByAddressTheOfferedFingerprintIsShownBeforeTheCodeIsSent) {
    const auto offer = ptest::await(client->offer("127.0.0.1", server->port()));
    ASSERT_EQ(offer.failure, OwnServerPairing::Failure::none) << offer.message.toStdString();
    EXPECT_EQ(offer.fingerprint, identity.fingerprint().text());
    EXPECT_EQ(offer.shortForm, shortFingerprint(identity.fingerprint().text()));
    EXPECT_EQ(offer.shortForm.size(), 19);
    EXPECT_TRUE(log->snapshot().isEmpty());  // a handshake only: no request reached the router

    const QString code = codes->regenerate();
    QString wrongCode = code;
    // Changes just the first digit, so the code is sure to be wrong but keeps its form: 7...
    // becomes 0..., and 0... becomes 1.... The 401 below then comes from the server and not from a
    // check of the format.
    wrongCode[0] = code[0] == u'0' ? u'1' : u'0';
    const auto wrong = ptest::await(client->pairConfirmed("127.0.0.1", server->port(), wrongCode, offer.fingerprint));
    EXPECT_EQ(wrong.failure, OwnServerPairing::Failure::refused);
    EXPECT_EQ(wrong.status, 401);
    EXPECT_FALSE(wrong.message.isEmpty());
    EXPECT_FALSE(wrong.message.contains("HTTP")) << "the server's own sentence: " << wrong.message.toStdString();

    // The code is given as people type it, "1234 5678", and the client has to cope with the space.
    // It is also the code the wrong try was made against, so one failure must not use it up.
    const auto outcome = ptest::await(client->pairConfirmed("127.0.0.1", server->port(), code.left(4) + " " + code.mid(4), offer.fingerprint));
    ASSERT_TRUE(outcome.ok()) << outcome.message.toStdString();
    EXPECT_EQ(outcome.server->installId, kInstall);
    EXPECT_EQ(tokens->devices().size(), 1);
}

// The token can be saved only after the server has issued it, so at the point of failure the
// server already lists the device. The client has to unpair again, or an entry would remain there
// whose token nobody holds.
TEST_F(PairingClient, APairingWhoseTokenCannotBeKeptIsUndoneAtTheServer) {
    secrets->refuseWrites = true;
    const auto outcome = ptest::await(client->pair(details(server->port())));
    EXPECT_EQ(outcome.failure, OwnServerPairing::Failure::keychain);
    EXPECT_FALSE(outcome.message.isEmpty());
    EXPECT_FALSE(outcome.server);
    EXPECT_TRUE(servers->all().isEmpty());
    EXPECT_TRUE(tokens->devices().isEmpty());  // the server was told to forget the device
}

TEST_F(PairingClient, ThroughAManInTheMiddleNoCodeIsSentAndTheOfferedKeyDiffers) {
    Relay relay;
    ASSERT_TRUE(relay.start(server->port()));

    // With the pair details: the relay's key is not the pinned one, so not a byte of request.
    PairDetails viaRelay = details(relay.port());
    const auto outcome = ptest::await(client->pair(viaRelay));
    EXPECT_EQ(outcome.failure, OwnServerPairing::Failure::identityMismatch);
    EXPECT_FALSE(outcome.codeSent);
    // Zero means the key was compared before the first request byte. A check made after the
    // request would come too late, as the relay could have read the code by then.
    EXPECT_EQ(relay.requestBytes(), 0);
    EXPECT_TRUE(log->snapshot().isEmpty());
    EXPECT_TRUE(servers->all().isEmpty());

    // By address: the fingerprint shown for comparing is the relay's, unlike the sharing screen's.
    const auto offer = ptest::await(client->offer("127.0.0.1", relay.port()));
    ASSERT_EQ(offer.failure, OwnServerPairing::Failure::none) << offer.message.toStdString();
    EXPECT_NE(offer.shortForm, shortFingerprint(identity.fingerprint().text()));
    EXPECT_EQ(relay.requestBytes(), 0);

    // Confirmed anyway with the real key: the pinned connection refuses the relay.
    const auto pinned = ptest::await(client->pairConfirmed("127.0.0.1", relay.port(), viaRelay.code, identity.fingerprint().text()));
    EXPECT_EQ(pinned.failure, OwnServerPairing::Failure::identityMismatch);
    EXPECT_EQ(relay.requestBytes(), 0);
}

TEST_F(PairingClient, AnAnswerLargerThanSixtyFourKiBIsNotRead) {
    Relay large;
    // The padding alone is 204800 bytes, well above the limit of 65536. Upstream port 0 is never
    // dialled, since the relay answers by itself.
    ASSERT_TRUE(large.start(0, 200 * 1024));
    const auto offer = ptest::await(client->offer("127.0.0.1", large.port()));
    ASSERT_EQ(offer.failure, OwnServerPairing::Failure::none);
    const auto outcome = ptest::await(client->pairConfirmed("127.0.0.1", large.port(), "12345678", offer.fingerprint));
    EXPECT_EQ(outcome.failure, OwnServerPairing::Failure::badAnswer) << outcome.message.toStdString();
    // The relay gives this answer to whatever is asked first, so a code still unsent shows that
    // the client reads an answer from the server before it sends the code.
    EXPECT_FALSE(outcome.codeSent);

    Relay small;
    // The counterpart with 1024 bytes of padding: same relay, same kind of answer, only the size
    // differs, so badAnswer above is down to the size.
    ASSERT_TRUE(small.start(0, 1024));
    const auto smallOffer = ptest::await(client->offer("127.0.0.1", small.port()));
    const auto read = ptest::await(client->pairConfirmed("127.0.0.1", small.port(), "12345678", smallOffer.fingerprint));
    // Read whole, then refused for another reason: its certificate names no install id "X".
    EXPECT_NE(read.failure, OwnServerPairing::Failure::badAnswer) << read.message.toStdString();
}
