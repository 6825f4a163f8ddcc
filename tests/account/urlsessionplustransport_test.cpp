// The standard transport against the reference account server and openssl s_server: redirects
// delivered, the response cap, lower-case names, no cookies, no injected header lines, the TLS floor.
#include "accountfixture.h"

#include "async/exceptions.h"
#include "network/urlerror.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <csignal>

using namespace pellix;
using namespace pellix::account;
using test::AccountPeerTest;

namespace {

// Requests are bodyless GETs to a path on the scripted peer. The cap defaults to 1000 bytes, which
// is why the cap test below uses bodies of 1000 and 1001.
class Transport : public AccountPeerTest {
protected:
    PlusHTTPRequest request(const QString &path, PlusRequestHeaders headers = {}) {
        return PlusHTTPRequest{"GET", QUrl(peer.baseUrl().toString() + path), std::move(headers), std::nullopt};
    }
    QCoro::Task<PlusHTTPResponse> send(PlusHTTPRequest r, qint64 cap = 1000) { return transport->send(std::move(r), cap, {}); }
};

TEST_F(Transport, ARedirectIsTheAnswerAndNamesComeInLowerCase) {
    // The target path is on the same peer, so a transport that followed the redirect would leave
    // an entry in the peer's log; the empty log at the end is the proof that it did not.
    fault({{"route", "GET /v1/flags"}, {"redirect", "/v1/target"}, {"headers", {{"X-Request-Id", "srv-1"}}}});
    const auto response = test::await(send(request(u"/v1/flags"_qs)));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.headers.value(u"location"_qs), u"/v1/target");
    EXPECT_EQ(response.headers.value(u"x-request-id"_qs), u"srv-1");
    EXPECT_TRUE(peer.requests(u"GET /v1/target"_qs).empty());
}

// Two ways of learning the size, declared up front or counted on arrival, are each tried one byte
// over the cap and exactly on it.
TEST_F(Transport, TheResponseCapOnTheDeclaredLengthAndWhileTheBodyArrives) {
    // Declared over the cap: the call ends at the head although the peer holds the body back.
    fault({{"route", "GET /v1/a"}, {"status", 200}, {"bodyBytes", 1001}, {"holdBodyMs", 120000}});
    // The wait of 30 seconds is shorter than the 120 the peer holds the body, so this passes only
    // if the refusal comes from the declared length of 1001.
    EXPECT_EQ(test::apiErrorOf(test::failureOf(send(request(u"/v1/a"_qs)), std::chrono::seconds(30))),
              PlusAPIError::tooLarge(false));
    // Without a declared length the head gives no reason to refuse, so the cap has to be applied
    // to the bytes as they come in.
    fault({{"route", "GET /v1/b"}, {"status", 200}, {"bodyBytes", 1001}, {"declareLength", false}});
    EXPECT_EQ(test::apiErrorOf(test::failureOf(send(request(u"/v1/b"_qs)))), PlusAPIError::tooLarge(false));
    // The cap is inclusive: 1000 bytes under a cap of 1000 are delivered whole.
    fault({{"route", "GET /v1/c"}, {"status", 200}, {"bodyBytes", 1000}, {"declareLength", false}});
    EXPECT_EQ(test::await(send(request(u"/v1/c"_qs))).body.size(), 1000);
    fault({{"route", "GET /v1/d"}, {"status", 200}, {"bodyBytes", 1000}});
    EXPECT_EQ(test::await(send(request(u"/v1/d"_qs))).body.size(), 1000);
}

TEST_F(Transport, AConnectionClosedInsideTheBodyIsAURLError) {
    // The head has already said 200 when the connection drops after 10 bytes. The caller must get
    // a failure here, not a short body that looks like a success.
    fault({{"route", "GET /v1/flags"}, {"status", 200}, {"closeAfterBytes", 10}});
    const auto failure = test::failureOf(send(request(u"/v1/flags"_qs)));
    EXPECT_TRUE(async::exceptionAs<network::URLError>(failure));
}

TEST_F(Transport, ACookieIsNeverSentBack) {
    fault({{"route", "GET /v1/flags"}, {"status", 200}, {"body", "{}"}, {"headers", {{"Set-Cookie", "session=abc; Path=/"}}}});
    EXPECT_EQ(test::await(send(request(u"/v1/flags"_qs))).headers.value(u"set-cookie"_qs), u"session=abc; Path=/");
    (void)test::await(send(request(u"/v1/flags"_qs)));
    // The second request is the one that could carry the cookie set by the first answer. The size
    // is asserted first because log[1] is read next.
    const auto log = peer.requests(u"GET /v1/flags"_qs);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(header(log[1], "Cookie"));
}

TEST_F(Transport, AHeaderWithALineBreakOrNulIsRefusedBeforeAByteIsSent) {
    // A complete extra header line, a bare line feed, and a NUL in the middle of the value. The
    // NUL is added as a QChar; QString keeps its own length, so the text does not end there.
    for (const QString &value : {u"a\r\nX-Injected: 1"_qs, u"a\nb"_qs, QStringLiteral("a") + QChar(0) + u"b"_qs}) {
        const auto failure = test::failureOf(send(request(u"/v1/flags"_qs, {{u"X-Value"_qs, value}})));
        const auto error = async::exceptionAs<network::URLError>(failure);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), network::URLErrorKind::badURL);
    }
    EXPECT_TRUE(test::failureOf(send(request(u"/v1/flags"_qs, {{u"X-Bad\r\nName"_qs, u"1"_qs}}))));
    // No route is given, so this covers the three bad values and the bad name together.
    EXPECT_TRUE(peer.requests().empty());
    // Through the caller it is a network error.
    const auto c = caller(1);
    PlusHTTPCaller::Call call{"GET", {u"v1"_qs, u"flags"_qs}, {}, {{u"X-Id"_qs, u"1\r\n2"_qs}}, std::nullopt, false};
    EXPECT_EQ(test::apiErrorOf(test::failureOf(c.exchange(call, {}))), PlusAPIError::network(network::URLErrorKind::badURL));
}

TEST(TransportSettings, TimeOutsFloorAndNoRedirectPolicy) {
    // No request is sent here: httpRequest only translates, and the test reads the settings it
    // chose. The 30 passed in becomes the idle limit, with 60 seconds for the whole transfer.
    const URLSessionPlusTransport t(30, std::make_shared<network::CurlTransport>());
    const auto http = t.httpRequest(PlusHTTPRequest{"GET", QUrl(u"https://a.test/"_qs), {{u"A"_qs, u"1"_qs}, {u"a"_qs, u"2"_qs}}, std::nullopt}, 100);
    EXPECT_EQ(http.idleTimeout, std::chrono::seconds(30));
    EXPECT_EQ(http.totalTimeout, std::chrono::seconds(60));
    EXPECT_TRUE(http.requireTls12);
    EXPECT_FALSE(http.redirectPolicy);
    EXPECT_EQ(http.headers.fields().size(), 1);
    EXPECT_EQ(http.headers.value("A"), QByteArray("2"));  // of two names that differ in case the later wins
}

// openssl s_server on a key of its own, offering one TLS version.
class TlsServer {
public:
    // Makes a key and a self-signed certificate, computes the pin, picks a port, then runs the
    // server until it accepts. True means the process is still running at the end of the wait.
    bool start(const QString &versionFlag) {
        if (!m_dir.isValid()) return false;
        const QString key = m_dir.filePath(u"key.pem"_qs), cert = m_dir.filePath(u"cert.pem"_qs);
        QProcess req;
        req.start(u"openssl"_qs, {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs,
                                              u"-keyout"_qs, key, u"-out"_qs, cert, u"-days"_qs, u"1"_qs, u"-subj"_qs,
                                              u"/CN=127.0.0.1"_qs});
        if (!req.waitForFinished(60000) || req.exitCode() != 0) return false;
        QProcess pin;
        // The pin is the base64 of the SHA-256 over the DER form of the public key, not over the
        // certificate.
        pin.start(u"sh"_qs, {u"-c"_qs, u"openssl x509 -in '%1' -pubkey -noout | openssl pkey -pubin -outform der | "
                                       "openssl dgst -sha256 -binary | base64"_qs.arg(cert)});
        pin.waitForFinished();
        m_pin = pin.readAllStandardOutput().trimmed();
        QTcpServer probe;
        // Listening without a port number lets the system choose a free one. The probe must close
        // before openssl can bind the same port.
        if (!probe.listen(QHostAddress::LocalHost)) return false;
        m_port = probe.serverPort();
        probe.close();
        m_process.setProgram(u"openssl"_qs);
        // OpenSSL's stricter security levels can rule out TLS 1.1 on the server side. Level 0 lets
        // it be offered, so that a refusal comes from the client. With -www the server answers a
        // GET with a status page.
        m_process.setArguments({u"s_server"_qs, u"-accept"_qs, u"127.0.0.1:%1"_qs.arg(m_port), u"-key"_qs, key,
                                u"-cert"_qs, cert, versionFlag, u"-cipher"_qs, u"DEFAULT@SECLEVEL=0"_qs, u"-www"_qs});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child before openssl starts: if the test process dies without reaching the
        // destructor, the kernel ends the server too.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        // Also stops when the process exits early, so a flag openssl rejects fails at once instead
        // of after 10 seconds.
        test::runUntil([&] { return m_process.state() == QProcess::NotRunning || m_accepting(); }, std::chrono::seconds(10));
        return m_process.state() == QProcess::Running;
    }
    ~TlsServer() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    int port() const { return m_port; }
    QByteArray pin() const { return m_pin; }

private:
    bool m_accepting() {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        return socket.waitForConnected(200);
    }
    // Declared before m_process and so destroyed after it: the key and certificate files outlive
    // the server that uses them.
    QTemporaryDir m_dir{QDir(qEnvironmentVariable("PELLIX_DATA_ROOT")).filePath(u"tls-XXXXXX"_qs)};
    QProcess m_process;
    int m_port = 0;
    QByteArray m_pin;
};

TEST(TransportTls, AServerBelowTlsOneTwoIsRefusedTheSameAtOneTwoIsReached) {
    // The 1.2 row is the control. It has the same setup and pinning, so if the pin or certificate
    // were at fault that row would fail as well.
    for (const auto &[flag, reached] : {std::pair{u"-tls1_1"_qs, false}, std::pair{u"-tls1_2"_qs, true}}) {
        TlsServer server;
        ASSERT_TRUE(server.start(flag)) << flag.toStdString();
        URLSessionPlusTransport t(10, std::make_shared<network::CurlTransport>());
        t.pinPublicKeys({server.pin()});  // trust this key alone: only the floor can refuse
        const PlusHTTPRequest r{"GET", QUrl(u"https://127.0.0.1:%1/"_qs.arg(server.port())), {}, std::nullopt};
        const auto failure = test::failureOf(t.send(r, 1 << 20, {}));
        if (reached) {
            EXPECT_FALSE(failure) << flag.toStdString();
        } else {
            const auto error = async::exceptionAs<network::URLError>(failure);
            ASSERT_TRUE(error) << flag.toStdString();
            EXPECT_EQ(error->kind(), network::URLErrorKind::secureConnectionFailed);
        }
    }
}

}  // namespace
