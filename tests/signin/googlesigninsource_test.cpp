// Google sign-in in a browser (curl following the peer's redirects) with the loopback listener,
// and the listener's refusals.
#include "Pellix_Mac/signin/googlesigninsource.h"

#include "signinfixture.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

using namespace pellix;
using namespace pellix::account;
using namespace pellix::signin;
using test::SignInPeerTest;

namespace {

// The browser step and the sleep can be replaced per test. `opened` is filled by curlBrowser
// alone, so a test that passes its own opener leaves it empty.
class GoogleSignIn : public SignInPeerTest {
protected:
    // The browser: curl following the authorization server's redirect to the listener.
    GoogleSignInSource::Opener curlBrowser() {
        // Returns once curl has been asked to start, without waiting for it, so the sign-in can go
        // on to await its callback while curl is still following redirects.
        return [this](const QUrl &url) {
            opened.push_back(url);
            auto *curl = new QProcess(&browsers);
            // -L carries curl from the peer's answer on to the listener, and --noproxy * keeps a
            // proxy set in the environment from taking these loopback requests.
            curl->start(u"curl"_qs, {u"-s"_qs, u"-L"_qs, u"--noproxy"_qs, u"*"_qs, u"-o"_qs, u"/dev/null"_qs,
                                     url.toString(QUrl::FullyEncoded)});
            return true;
        };
    }
    // An empty opener or sleep selects the default, so a test replaces just the part it needs.
    std::shared_ptr<GoogleSignInSource> source(GoogleSignInSource::Opener opener = {}, async::SleepFunction sleep = {}) {
        return std::make_shared<GoogleSignInSource>(deployment.google, http, opener ? opener : curlBrowser(),
                                                    sleep ? sleep : async::realSleep());
    }
    // The setting lasts into later flows, so a test must set approval again before relying on it.
    // A failed ASSERT leaves this helper only, and the calling test runs on.
    void consent(const char *how) { ASSERT_TRUE(peer.control(u"config"_qs, {{"google", {{"consent", how}}}})); }

    QObject browsers;
    std::vector<QUrl> opened;
};

TEST_F(GoogleSignIn, TheBrowserFlowSignsInWithThePeersUser) {
    auto s = service(source());
    const auto result = test::await(s->signInWithGoogle());
    ASSERT_EQ(result.kind, SignInResult::Kind::success) << int(result.error.value_or(AccountError::unknown));
    EXPECT_EQ(result.user->method, SignInMethod::google);
    EXPECT_EQ(result.user->email, u"person@example.test"_qs);
    ASSERT_EQ(opened.size(), 1u);
    // The values read with FullyDecoded hold spaces, colons or slashes, which may be
    // percent-encoded in the URL. The redirect is compared up to the port, which belongs to the
    // running listener.
    const QUrlQuery query(opened[0]);
    EXPECT_EQ(query.queryItemValue(u"response_type"_qs), u"code"_qs);
    EXPECT_EQ(query.queryItemValue(u"code_challenge_method"_qs), u"S256"_qs);
    EXPECT_EQ(query.queryItemValue(u"scope"_qs, QUrl::FullyDecoded), u"openid email profile"_qs);
    EXPECT_TRUE(query.queryItemValue(u"redirect_uri"_qs, QUrl::FullyDecoded).startsWith(u"http://127.0.0.1:"_qs));
    // The same Google user again is the same account.
    const auto again = test::await(s->signInWithGoogle());
    ASSERT_EQ(again.kind, SignInResult::Kind::success);
    EXPECT_EQ(again.user->uid, result.user->uid);
}

TEST_F(GoogleSignIn, OutcomesOfTheFlow) {
    auto s = service(source());
    // Denied consent counts as a cancellation, while an approval that brings no ID token is an
    // error.
    consent("deny");
    EXPECT_EQ(test::await(s->signInWithGoogle()), SignInResult::cancelled());
    consent("noIdToken");
    EXPECT_EQ(test::await(s->signInWithGoogle()), SignInResult::failed(AccountError::credentialUnavailable));

    // Approval is restored first, or the flow would still end at the missing ID token. User g-2
    // then carries an e-mail that already belongs to a password account, and the sign-in is
    // refused instead of joining the two.
    consent("approve");
    ASSERT_TRUE(peer.control(u"users"_qs, {{"email", "taken@example.test"}, {"providers", {"password"}}}));
    ASSERT_TRUE(peer.control(u"config"_qs, {{"google", {{"user", {{"sub", "g-2"}, {"email", "taken@example.test"}}}}}}));
    EXPECT_EQ(test::await(s->signInWithGoogle()), SignInResult::failed(AccountError::accountExistsWithOtherMethod));

    // The source is called directly from here on, so the results are of its own type. An opener
    // that returns false fails the flow instead of leaving it to wait for a callback.
    auto unconfigured = std::make_shared<GoogleSignInSource>(std::nullopt, http, curlBrowser());
    EXPECT_EQ(test::await(unconfigured->signIn()), GoogleSignInResult::failed(AccountError::notConfigured));
    auto noBrowser = source([](const QUrl &) { return false; });
    EXPECT_EQ(test::await(noBrowser->signIn()), GoogleSignInResult::failed(AccountError::unknown));
}

TEST_F(GoogleSignIn, AnUnansweredFlowEndsAfterFiveMinutesOrAtSignOut) {
    std::vector<std::chrono::milliseconds> slept;
    // The opener claims success but nothing ever calls back. The fake sleep notes the requested
    // time and returns at once, so the five-minute limit is reached without waiting for it.
    auto timedOut = source([](const QUrl &) { return true; },
                           [&slept](std::chrono::milliseconds d, std::stop_token) -> QCoro::Task<bool> {
                               slept.push_back(d);
                               co_return true;
                           });
    EXPECT_EQ(test::await(timedOut->signIn()), GoogleSignInResult::cancelled());
    EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{std::chrono::minutes(5)});

    auto waiting = source([](const QUrl &) { return true; });
    // A timer does the sign-out because the flow has to be running inside await by then. The sleep
    // is real here, and the 10 s limit is far below five minutes, so the timeout cannot be what
    // ends the flow.
    QTimer::singleShot(50, [waiting] { waiting->signOut(); });
    EXPECT_EQ(test::await(waiting->signIn(), std::chrono::seconds(10)), GoogleSignInResult::cancelled());
}

TEST_F(GoogleSignIn, ThePeerRefusesAWrongVerifier) {
    // The code from the redirect, without following it.
    QUrl authorization = deployment.google->authorizationEndpoint;
    const QString verifier = GoogleSignInSource::makeVerifier();
    QUrlQuery q;
    q.addQueryItem(u"client_id"_qs, deployment.google->clientId);
    // Nothing has to listen at this address: curl runs without -L, and the exchange merely repeats
    // the same value.
    q.addQueryItem(u"redirect_uri"_qs, u"http://127.0.0.1:9/cb"_qs);
    q.addQueryItem(u"response_type"_qs, u"code"_qs);
    q.addQueryItem(u"scope"_qs, u"openid"_qs);
    q.addQueryItem(u"code_challenge"_qs, GoogleSignInSource::challenge(verifier));
    q.addQueryItem(u"code_challenge_method"_qs, u"S256"_qs);
    q.addQueryItem(u"state"_qs, u"s"_qs);
    authorization.setQuery(q);
    auto codeOf = [&] {
        QProcess curl;
        // -w %{redirect_url} prints the address curl would have gone to next, and the code is read
        // from its query. Without a redirect the result is empty.
        curl.start(u"curl"_qs, {u"-s"_qs, u"--noproxy"_qs, u"*"_qs, u"-o"_qs, u"/dev/null"_qs, u"-w"_qs, u"%{redirect_url}"_qs,
                                authorization.toString(QUrl::FullyEncoded)});
        EXPECT_TRUE(curl.waitForFinished(20000));
        return QUrlQuery(QUrl(QString::fromUtf8(curl.readAllStandardOutput()))).queryItemValue(u"code"_qs);
    };
    auto exchange = [&](const QString &code, const QString &v) {
        network::HttpRequest request;
        request.url = deployment.google->tokenEndpoint;
        request.method = "POST";
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
        QUrlQuery form;
        form.addQueryItem(u"grant_type"_qs, u"authorization_code"_qs);
        form.addQueryItem(u"code"_qs, code);
        form.addQueryItem(u"code_verifier"_qs, v);
        form.addQueryItem(u"redirect_uri"_qs, u"http://127.0.0.1:9/cb"_qs);
        form.addQueryItem(u"client_id"_qs, deployment.google->clientId);
        request.body = form.toString(QUrl::FullyEncoded).toUtf8();
        return test::await(http->data(std::move(request))).response.status;
    };
    // One code per attempt, so whatever the refused exchange does to its code cannot affect the
    // second. The empty check matters because a missing code could bring a 400 too, and the wrong
    // verifier would seem to have been caught.
    const QString first = codeOf(), second = codeOf();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(exchange(first, GoogleSignInSource::makeVerifier()), 400);
    EXPECT_EQ(exchange(second, verifier), 200);
}

// The listener on its own, probed with raw connections.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(listener.listen()); }
    // Sends bytes on a new connection; the status line answered, or nothing when none came.
    QByteArray send(const QByteArray &bytes, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(listener.redirectURI().port()));
        // Running the event loop, instead of blocking in the socket, lets the listener on this
        // same thread accept and answer.
        test::runUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, std::chrono::seconds(5));
        socket.write(bytes);
        QByteArray answer;
        test::runUntil([&] {
            answer += socket.readAll();
            return answer.contains("\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        }, wait);
        // Without a line end indexOf gives -1, and QByteArray::left takes a negative length as
        // zero, so a connection closed with no answer yields an empty array.
        return answer.left(answer.indexOf("\r\n"));
    }
    QByteArray get(const QString &target) { return send("GET " + target.toLatin1() + " HTTP/1.1\r\nHost: x\r\n\r\n"); }
    QString path() const { return listener.redirectURI().path(); }

    // Declared before the listener and so destroyed after it: the callback cannot reach a vector
    // that is already gone.
    std::vector<LoopbackCallback> got;
    LoopbackRedirect listener{u"the-state"_qs, [this](LoopbackCallback c) { got.push_back(std::move(c)); },
                              std::chrono::milliseconds(300)};
};

TEST_F(Loopback, OnlyItsOwnPathWithTheRightStateEndsTheWaitAndOnlyOnce) {
    EXPECT_EQ(listener.redirectURI().host(), u"127.0.0.1"_qs);
    // The refused requests have, in turn, another path, a state with its last letter changed, a
    // state one letter short, no state, and POST for GET. None of them uses up the single
    // callback, which the correct request then gets.
    EXPECT_EQ(get(u"/elsewhere?state=the-state&code=c"_qs), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(get(path() + u"?state=the-statf&code=c"_qs), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(get(path() + u"?state=the-stat&code=c"_qs), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(get(path() + u"?code=c"_qs), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(send("POST " + path().toLatin1() + "?state=the-state&code=c HTTP/1.1\r\n\r\n"), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(get(path() + u"?state=the-state&code=the-code"_qs), "HTTP/1.1 200 OK");
    EXPECT_EQ(got, (std::vector<LoopbackCallback>{{u"the-code"_qs, std::nullopt}}));
    EXPECT_EQ(get(path() + u"?state=the-state&code=other"_qs), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(Loopback, AnOversizedHeadAndASilentConnectionAreDropped) {
    // The request line alone would be accepted, so it is the 9 KiB header that gets this one
    // refused.
    EXPECT_EQ(send("GET " + path().toLatin1() + "?state=the-state&code=c HTTP/1.1\r\nX: " + QByteArray(9 * 1024, 'a') +
                   "\r\n\r\n"),
              "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(send("GET " + path().toLatin1(), std::chrono::seconds(3)), "");  // closed after its time, no answer
    EXPECT_TRUE(got.empty());
    // Neither dropped connection ended the wait: an error with the right state still gets through,
    // and it arrives without a code.
    EXPECT_EQ(get(path() + u"?state=the-state&error=access_denied"_qs), "HTTP/1.1 200 OK");
    EXPECT_EQ(got, (std::vector<LoopbackCallback>{{std::nullopt, u"access_denied"_qs}}));
}

TEST(RequestHeads, Reader) {
    using S = RequestHead::Status;
    EXPECT_EQ(readRequestHead("GET /a?b HTTP/1.1\r\n\r\n", 8192).status, S::complete);
    EXPECT_EQ(readRequestHead("GET /a?b HTTP/1.1\r\n\r\n", 8192).target, "/a?b");
    // With no blank line yet, more bytes may still complete the head. The next case reaches the
    // limit without an end and is refused, so a caller does not go on collecting forever.
    EXPECT_EQ(readRequestHead("GET /a HTTP/1.1\r\nHost: x\r\n", 8192).status, S::incomplete);
    EXPECT_EQ(readRequestHead(QByteArray(8192, 'a'), 8192).status, S::refused);
    EXPECT_EQ(readRequestHead("GET a HTTP/1.1\r\n\r\n", 8192).status, S::refused);
    EXPECT_EQ(readRequestHead("GET /a HTTP/2\r\n\r\n", 8192).status, S::refused);
    EXPECT_EQ(readRequestHead("GET  /a HTTP/1.1\r\n\r\n", 8192).status, S::refused);
    EXPECT_EQ(readRequestHead("\r\n\r\n", 8192).status, S::refused);
}

TEST(Pkce, VerifierAndChallenge) {
    const QString v = GoogleSignInSource::makeVerifier();
    EXPECT_EQ(v.size(), 43);
    EXPECT_NE(v, GoogleSignInSource::makeVerifier());
    // RFC 7636, appendix B.
    EXPECT_EQ(GoogleSignInSource::challenge(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_qs),
              u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_qs);
}

}  // namespace
