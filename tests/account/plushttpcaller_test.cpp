// The account-server caller against the reference account server: caps, headers, retries, the
// token renewal, redirects, unreadable answers, cancellation and the request id.
#include "accountfixture.h"

#include "async/exceptions.h"
#include "network/urlerror.h"

#include <QRegularExpression>

using namespace pellix;
using namespace pellix::account;
using test::AccountPeerTest;

namespace {

using Call = PlusHTTPCaller::Call;

// Builds a GET with no query, headers or body. The braces fill Call by position: method, path
// segments, query, headers, body, authenticated. A test that needs query items or headers sets
// them on the result afterwards.
Call get(QStringList path, bool authenticated = false) {
    return Call{"GET", std::move(path), {}, {}, std::nullopt, authenticated};
}

// Reduces an exchange to its HTTP status. An exception from exchange passes through to whoever
// awaits this task. The call is taken by value and lives in the coroutine frame, but the caller is
// only referenced, so it must outlive the task.
QCoro::Task<int> statusOf(const PlusHTTPCaller &caller, Call call, std::stop_token stop = {}) {
    auto answer = co_await caller.exchange(std::move(call), stop);
    co_return answer.response.status;
}

class Caller : public AccountPeerTest {};

TEST_F(Caller, ExactlyTheRequestCapIsSentOneMoreIsRefusedBeforeTheWire) {
    // A single attempt keeps the log to one request per call.
    const auto c = caller(1);
    Call atCap{"POST", {u"v1"_qs, u"echo"_qs}, {}, {}, QByteArray(c.maxRequestBytes, 'a'), false};
    const auto sent = test::apiErrorOf(test::failureOf(c.exchange(atCap, {})));
    ASSERT_TRUE(sent);
    // A refusal by the cap would be tooLarge, as below. A 404 can only be the peer's answer to a
    // body it was sent.
    EXPECT_EQ(sent->status(), 404);  // it reached the server
    auto log = peer.requests(u"POST /v1/echo"_qs);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["bodySize"], c.maxRequestBytes);

    // One byte more, on a path of its own, so that the log can show that nothing of this call
    // arrived.
    Call over{"POST", {u"v1"_qs, u"over"_qs}, {}, {}, QByteArray(c.maxRequestBytes + 1, 'a'), false};
    EXPECT_EQ(test::apiErrorOf(test::failureOf(c.exchange(over, {}))), PlusAPIError::tooLarge(true));
    EXPECT_TRUE(peer.requests(u"POST /v1/over"_qs).empty());
}

TEST_F(Caller, StandardHeadersAndTheirReplacementRules) {
    const auto c = caller();
    // Sets its own value for each standard header on an authenticated call with a body. The id and
    // Accept survive, while Authorization and Content-Type are replaced. Only the recorded request
    // matters, so the outcome of the call is discarded.
    Call call{"POST",
              {u"v1"_qs, u"echo"_qs},
              {},
              {{u"X-Request-Id"_qs, u"custom-id"_qs},
               {u"Accept"_qs, u"text/plain"_qs},
               {u"Authorization"_qs, u"Basic abc"_qs},
               {u"Content-Type"_qs, u"text/plain"_qs},
               {u"X-Extra"_qs, u"1"_qs}},
              QByteArray("{}"),
              true};
    (void)test::failureOf(c.exchange(call, {}));
    // The counterpart: no token and no body, with an Authorization header of its own.
    Call plain = get({u"v1"_qs, u"flags"_qs});
    plain.headers = {{u"Authorization"_qs, u"Basic abc"_qs}};
    EXPECT_EQ(test::await(statusOf(c, plain)), 200);

    const auto log = peer.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(header(log[0], "X-Request-Id"), u"custom-id"_qs);
    EXPECT_EQ(header(log[0], "Accept"), u"text/plain"_qs);
    EXPECT_EQ(header(log[0], "Authorization"), u"Bearer "_qs + tokens->current);
    EXPECT_EQ(header(log[0], "Content-Type"), u"application/json; charset=utf-8"_qs);
    EXPECT_EQ(header(log[0], "X-Extra"), u"1"_qs);
    // Not authenticated: the caller adds no token and leaves the caller's own header alone.
    EXPECT_EQ(header(log[1], "Authorization"), u"Basic abc"_qs);
    EXPECT_EQ(header(log[1], "Accept"), u"application/json"_qs);
    // Without a body no Content-Type is sent.
    EXPECT_FALSE(header(log[1], "Content-Type"));
    // A generated id is "mac-" followed by lowercase hex groups of 8, 4, 4, 4 and 12 digits, the
    // layout of a UUID.
    static const QRegularExpression id(u"^mac-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_qs);
    EXPECT_TRUE(id.match(*header(log[1], "X-Request-Id")).hasMatch());
}

TEST_F(Caller, UnavailableIsRetriedUnlessTheModuleIsDisabled) {
    // Three attempts are allowed, so a wrong retry of the disabled module would show as a second
    // request.
    const auto c = caller(3);
    fault({{"route", "GET /v1/flags"}, {"status", 503}, {"code", "module_disabled"}});
    auto error = test::apiErrorOf(test::failureOf(statusOf(c, get({u"v1"_qs, u"flags"_qs}))));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), PlusErrorCode::moduleDisabled);
    EXPECT_EQ(peer.requests(u"GET /v1/flags"_qs).size(), 1u);

    // Faults on one route are used up in the order they were set, one per request. The messages
    // therefore number the attempts, and "three" in the final error shows that the last failure is
    // the one reported.
    for (const char *message : {"one", "two", "three"})
        fault({{"route", "GET /v1/account"}, {"status", 503}, {"code", "upstream_error"}, {"message", message}});
    error = test::apiErrorOf(test::failureOf(statusOf(c, get({u"v1"_qs, u"account"_qs}, true))));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->serverError()->serverMessage, u"three"_qs);
    const auto log = peer.requests(u"GET /v1/account"_qs);
    ASSERT_EQ(log.size(), 3u);
    // One id for every attempt of the call, another for the next call.
    EXPECT_EQ(header(log[0], "X-Request-Id"), header(log[2], "X-Request-Id"));
    // The peer's error carries back the id that was sent, so a reported failure can be matched
    // with its request.
    EXPECT_EQ(error->serverError()->requestId, header(log[0], "X-Request-Id"));
    EXPECT_NE(header(log[0], "X-Request-Id"), header(peer.requests(u"GET /v1/flags"_qs)[0], "X-Request-Id"));
    // Three attempts have two waits between them. The ceiling doubles from 0.5 s to 1 s, and the
    // fixture's jitter takes half of each: 250 ms and 500 ms. Both lists cover the whole test, so
    // they also show that the disabled module caused no wait.
    EXPECT_EQ(ceilings, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250), std::chrono::milliseconds(500)}));
}

TEST_F(Caller, ARefusedTokenIsRenewedOnceEvenWithOneAttempt) {
    // With one attempt the resend can only happen if the renewal is not counted as a retry.
    const auto c = caller(1);
    ASSERT_TRUE(peer.control(u"tokens/expire"_qs, {{"uid", uid.toStdString()}}));
    tokens->fresh = issueToken();
    EXPECT_EQ(test::await(statusOf(c, get({u"v1"_qs, u"account"_qs}, true))), 200);
    // Each entry is the flag of one request to the provider: first the token at hand, then a
    // forced renewal.
    EXPECT_EQ(tokens->asked, (std::vector<bool>{false, true}));
    auto log = peer.requests(u"GET /v1/account"_qs);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(header(log[0], "X-Request-Id"), header(log[1], "X-Request-Id"));
    EXPECT_EQ(header(log[1], "Authorization"), u"Bearer "_qs + tokens->fresh);

    // A second expiry in the same call is reported, without another renewal.
    ASSERT_TRUE(peer.control(u"tokens/expire"_qs, {{"uid", uid.toStdString()}}));
    // This token has just been expired as well, and it is also what a renewal returns. Both the
    // first send and the resend are therefore refused.
    tokens->current = tokens->fresh;
    const auto twiceExpired = caller(3);
    const auto error = test::apiErrorOf(test::failureOf(statusOf(twiceExpired, get({u"v1"_qs, u"account"_qs}, true))));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), PlusErrorCode::tokenExpired);
    // An expired token alone does not ask for a new sign-in, unlike the unauthenticated refusal at
    // the end of this test.
    EXPECT_FALSE(error->needsSignIn());
    // Two earlier requests and two from this call. The three attempts allowed do not add further
    // sends after a refused token.
    EXPECT_EQ(peer.requests(u"GET /v1/account"_qs).size(), 4u);
    // The freshly issued token was refused too: the provider hears it, once.
    EXPECT_EQ(tokens->refused, std::vector<QString>{tokens->fresh});
    // Emptied so that the next case can show that the provider hears of no refusal when the resend
    // succeeds.
    tokens->refused.clear();

    // Any other 401 too (a token signed under a key the server no longer has): one resend with a
    // fresh token, which answers it.
    tokens->current = u"a token the server no longer knows"_qs;
    tokens->fresh = issueToken();
    tokens->asked.clear();
    const auto unknownKey = caller(1);
    EXPECT_EQ(test::await(statusOf(unknownKey, get({u"v1"_qs, u"account"_qs}, true))), 200);
    EXPECT_EQ(tokens->asked, (std::vector<bool>{false, true}));
    // Four so far, plus the refused send and the resend that was answered.
    EXPECT_EQ(peer.requests(u"GET /v1/account"_qs).size(), 6u);
    EXPECT_TRUE(tokens->refused.empty());

    // Refused with the fresh one as well: reported for a new sign-in, without another renewal.
    fault({{"route", "GET /v1/account"}, {"status", 401}, {"code", "unauthenticated"}, {"count", 2}});
    // The fault answers two requests, which covers the first send and the resend. A third send
    // would get past it and succeed, and the check for an error would fail.
    const auto unauthenticated = caller(3);
    const auto other = test::apiErrorOf(test::failureOf(statusOf(unauthenticated, get({u"v1"_qs, u"account"_qs}, true))));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->needsSignIn());
    EXPECT_EQ(peer.requests(u"GET /v1/account"_qs).size(), 8u);
    EXPECT_EQ(tokens->refused, std::vector<QString>{tokens->fresh});
}

TEST_F(Caller, RetryAfterIsHonouredUpToItsCeilingAndNeverShortensTheBackoff) {
    // Each sleep is recorded and lasts until the test fires it, so the chosen durations can be
    // checked without waiting for them.
    test::ManualSleep sleep;
    const auto c = caller(3, sleep.function());
    // The wait is the longer of the backoff and the capped Retry-After. Here 60 s is cut to 20 s,
    // which exceeds the first backoff. The second fault asks for 0 s, so the 500 ms backoff
    // stands.
    fault({{"route", "GET /v1/flags"}, {"status", 429}, {"code", "rate_limited"}, {"retryAfter", "60"}});
    fault({{"route", "GET /v1/flags"}, {"status", 429}, {"code", "rate_limited"}, {"retryAfter", "0"}});
    int status = 0;
    bool done = false;
    const Call flags = get({u"v1"_qs, u"flags"_qs});
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame. The
    // lambda needs its name here so that it is still alive when the task resumes.
    auto run = [&]() -> QCoro::Task<void> {
        status = co_await statusOf(c, flags);
        done = true;
    };
    auto task = run();
    // These 20 s limit how long the test itself waits, and are unrelated to the Retry-After
    // ceiling checked next.
    ASSERT_TRUE(sleep.waitForCalls(1, std::chrono::seconds(20)));
    EXPECT_EQ(sleep.calls[0]->duration, std::chrono::seconds(20));
    sleep.fire(0);
    ASSERT_TRUE(sleep.waitForCalls(2, std::chrono::seconds(20)));
    EXPECT_EQ(sleep.calls[1]->duration, std::chrono::milliseconds(500));  // the jitter of the 1 s ceiling
    sleep.fire(1);
    ASSERT_TRUE(test::runUntil([&] { return done; }, std::chrono::seconds(20)));
    EXPECT_EQ(status, 200);
}

TEST_F(Caller, ARedirectIsRefusedAndItsTargetNeverRequested) {
    // The target is on the same server, so even a redirect that stays on the host is refused.
    fault({{"route", "GET /v1/flags"}, {"redirect", (peer.baseUrl().toString() + u"/v1/target"_qs).toStdString()}});
    const auto redirected = caller();
    EXPECT_EQ(test::apiErrorOf(test::failureOf(statusOf(redirected, get({u"v1"_qs, u"flags"_qs})))),
              PlusAPIError::endpointRefused());
    EXPECT_TRUE(peer.requests(u"GET /v1/target"_qs).empty());
}

TEST_F(Caller, AnUnreadableSuccessCarriesTheServersIdElseTheOneSent) {
    const auto c = caller();
    // Any exception from the decoder counts as an unreadable answer. Its own text is lost, and the
    // error carries only a request id.
    auto decode = [](const PlusHTTPResponse &r) -> int {
        if (r.body != "ok") throw std::runtime_error("unreadable");
        return 1;
    };
    // The first answer brings an id of its own and the second has none, which leaves the id that
    // was sent.
    fault({{"route", "GET /v1/flags"}, {"status", 200}, {"body", "nope"}, {"headers", {{"x-request-id", "srv-7"}}}});
    fault({{"route", "GET /v1/flags"}, {"status", 200}, {"body", "nope"}});
    auto first = test::apiErrorOf(test::failureOf(c.send<int>(get({u"v1"_qs, u"flags"_qs}), decode, {})));
    EXPECT_EQ(first, PlusAPIError::malformedResponse(u"srv-7"_qs));
    auto second = test::apiErrorOf(test::failureOf(c.send<int>(get({u"v1"_qs, u"flags"_qs}), decode, {})));
    const auto log = peer.requests(u"GET /v1/flags"_qs);
    // Two sends and two requests: an unreadable success is not tried again.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(second, PlusAPIError::malformedResponse(header(log[1], "X-Request-Id")));
}

TEST_F(Caller, TokenProviderFailures) {
    // A URL error is retried like the network's; an ordinary one means nobody is signed in.
    tokens->fail = [] { throw network::URLError(network::URLErrorKind::notConnectedToInternet); };
    const auto offline = caller(3);
    EXPECT_EQ(test::await(statusOf(offline, get({u"v1"_qs, u"account"_qs}, true))), 200);
    // The provider failed once and the second attempt got its token, with one backoff in between.
    EXPECT_EQ(slept.size(), 1u);
    tokens->fail = [] { throw network::URLError(network::URLErrorKind::timedOut); };
    // With no attempt left the URL error is reported under its own kind.
    const auto timingOut = caller(1);
    EXPECT_EQ(test::apiErrorOf(test::failureOf(statusOf(timingOut, get({u"v1"_qs, u"account"_qs}, true)))),
              PlusAPIError::network(network::URLErrorKind::timedOut));
    tokens->fail = [] { throw std::runtime_error("no user"); };
    const auto noUser = caller(3);
    EXPECT_EQ(test::apiErrorOf(test::failureOf(statusOf(noUser, get({u"v1"_qs, u"account"_qs}, true)))),
              PlusAPIError::notSignedIn());
    // An error that is already a PlusAPIError passes through unchanged, and is not turned into
    // notSignedIn.
    tokens->fail = [] { throw PlusAPIError::tooLarge(true); };
    const auto tooLarge = caller(3);
    EXPECT_EQ(test::apiErrorOf(test::failureOf(statusOf(tooLarge, get({u"v1"_qs, u"account"_qs}, true)))),
              PlusAPIError::tooLarge(true));
    // Only the first call ever had a token to send. The other three ended before the wire.
    EXPECT_EQ(peer.requests(u"GET /v1/account"_qs).size(), 1u);
}

TEST_F(Caller, APathComponentThatIsNotOneSegmentIsRefusedOrEncoded) {
    const auto c = caller(1);
    // An empty or dot segment would change which path is addressed once the URL is normalised, and
    // encoding cannot help, so the call is refused.
    for (const QString &bad : {u".."_qs, u"."_qs, QString()})
        EXPECT_EQ(test::apiErrorOf(test::failureOf(statusOf(c, get({u"v1"_qs, bad})))), PlusAPIError::endpointRefused());
    (void)test::failureOf(statusOf(c, get({u"v1"_qs, u"../account"_qs}, true)));
    (void)test::failureOf(statusOf(c, get({u"v1"_qs, u"a?b#c%d e"_qs})));
    const auto log = peer.requests();
    // Five calls but two records: the three refused ones never left.
    ASSERT_EQ(log.size(), 2u);
    // The slash is encoded, so the text stays one segment and does not climb to /v1/account.
    EXPECT_EQ(log[0]["path"], "/v1/..%2Faccount");
    // The characters ?, #, % and space become %3F, %23, %25 and %20. The empty query below
    // confirms that the question mark did not start one.
    EXPECT_EQ(log[1]["path"], "/v1/a%3Fb%23c%25d%20e");
    EXPECT_EQ(log[1]["query"], "");
    EXPECT_TRUE(peer.requests(u"GET /v1/account"_qs).empty());
}

TEST_F(Caller, QueryItemsAreEncoded) {
    Call call = get({u"v1"_qs, u"flags"_qs});
    // The value contains both separators of a query string, and an item with no value must appear
    // as its bare name, without an equals sign.
    call.query = {{u"a"_qs, u"1&b=2"_qs}, {u"flag"_qs, std::nullopt}};
    const auto encoding = caller();
    EXPECT_EQ(test::await(statusOf(encoding, call)), 200);
    EXPECT_EQ(peer.requests(u"GET /v1/flags"_qs)[0]["query"], "a=1%26b%3D2&flag");
}

TEST_F(Caller, AStopEndsTheCallAsCancelledBeforeDuringASleepAndDuringATransfer) {
    std::stop_source before;
    before.request_stop();
    const auto stopped = caller();
    EXPECT_TRUE(async::holds<PlusCancelled>(test::failureOf(statusOf(stopped, get({u"v1"_qs, u"flags"_qs}), before.get_token()))));
    EXPECT_TRUE(peer.requests().empty());

    test::ManualSleep sleep;
    const auto sleeping = caller(3, sleep.function());
    // A 502 is retried, which brings the call into its backoff sleep.
    fault({{"route", "GET /v1/flags"}, {"status", 502}});
    std::stop_source duringSleep;
    std::exception_ptr failure;
    bool done = false;
    // Runs a call and keeps its exception for the test to inspect. The flag is set last, so once
    // it is true the failure is complete. It works on the captured locals, which must outlive each
    // task.
    auto run = [&](const PlusHTTPCaller &c, Call call, std::stop_token stop) -> QCoro::Task<void> {
        try {
            co_await statusOf(c, std::move(call), stop);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    auto first = run(sleeping, get({u"v1"_qs, u"flags"_qs}), duringSleep.get_token());
    // Stopping before the sleep has begun would test an earlier point of the call.
    ASSERT_TRUE(sleep.waitForCalls(1, std::chrono::seconds(20)));
    duringSleep.request_stop();
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    EXPECT_TRUE(async::holds<PlusCancelled>(failure));
    EXPECT_EQ(peer.requests(u"GET /v1/flags"_qs).size(), 1u);

    // The peer holds its answer back for a minute; the stop ends the transfer at once.
    fault({{"route", "GET /v1/account"}, {"status", 200}, {"delayMs", 60000}});
    std::stop_source duringTransfer;
    // Reset before the second run, because a QCoro task starts running as soon as it is called.
    done = false;
    failure = nullptr;
    const auto plain = caller(3);
    auto second = run(plain, get({u"v1"_qs, u"account"_qs}, true), duringTransfer.get_token());
    // Polls for up to 10 s (200 times 50 ms) until the peer has the request, so that the stop
    // falls within the transfer.
    for (int i = 0; i < 200 && peer.requests(u"GET /v1/account"_qs).empty(); ++i) test::spinFor(std::chrono::milliseconds(50));
    ASSERT_EQ(peer.requests(u"GET /v1/account"_qs).size(), 1u);
    duringTransfer.request_stop();
    // The limit is well below the minute the peer holds back, so passing means the stop ended the
    // call and not the answer.
    ASSERT_TRUE(test::runUntil([&] { return done; }, std::chrono::seconds(20)));
    EXPECT_TRUE(async::holds<PlusCancelled>(failure));
    // The fixture's own sleep was never used: a cancelled transfer is not retried.
    EXPECT_TRUE(slept.empty());
}

TEST_F(Caller, AnUnreachableServerIsANetworkErrorAfterEveryAttempt) {
    const auto c = caller(3);
    peer.stop();
    const auto error = test::apiErrorOf(test::failureOf(statusOf(c, get({u"v1"_qs, u"flags"_qs}))));
    EXPECT_EQ(error, PlusAPIError::network(network::URLErrorKind::cannotConnectToHost));
    // Two waits for three attempts: no sleep follows the last failure.
    EXPECT_EQ(slept.size(), 2u);
}

}  // namespace
