#include "llm/httpretry.h"

#include "network/curltransport.h"
#include "scriptedserver.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <cmath>

using namespace pellix;
using namespace pellix::llm;
using network::HttpResponse;
using network::URLError;
using network::URLErrorKind;
using namespace std::chrono_literals;

namespace {

HttpResponse responseWith(int status, network::HttpHeaders headers = {}) {
    return HttpResponse{status, std::move(headers), QUrl("http://127.0.0.1/")};
}

// One scripted outcome of an attempt: a response or a thrown error.
struct Outcome {
    int status = 200;
    network::HttpHeaders headers;
    std::optional<URLErrorKind> error;
    double takesSeconds = 0;  // the clock moves this much during the attempt
};

class FakeBody final : public network::HttpBodyStream {
public:
    explicit FakeBody(HttpResponse r) : m_response(std::move(r)) {}
    const HttpResponse &response() const override { return m_response; }
    QCoro::Task<std::optional<QByteArray>> nextLine() override { co_return std::nullopt; }
    std::optional<QByteArray> bufferedLine() override { return std::nullopt; }
    QCoro::Task<std::optional<QByteArray>> nextChunk() override { co_return std::nullopt; }
    QCoro::Task<QByteArray> readAll() override { co_return QByteArray("body"); }
    void cancel() override { ++cancels; }
    int cancels = 0;

private:
    HttpResponse m_response;
};

class FakeTransport final : public network::HttpTransport {
public:
    FakeTransport(std::vector<Outcome> script, platform::TestClock &clock) : m_script(std::move(script)), m_clock(clock) {}

    QCoro::Task<network::HttpBodyStreamPtr> bytes(network::HttpRequest, std::stop_token) override {
        const Outcome o = m_script.at(std::min(size_t(attempts), m_script.size() - 1));
        ++attempts;
        m_clock.advance(std::chrono::milliseconds(qint64(o.takesSeconds * 1000)));
        if (o.error) throw URLError(*o.error);
        auto body = std::make_shared<FakeBody>(responseWith(o.status, o.headers));
        bodies.push_back(body);
        co_return body;
    }

    int attempts = 0;
    std::vector<std::shared_ptr<FakeBody>> bodies;

private:
    std::vector<Outcome> m_script;
    platform::TestClock &m_clock;
};

// The sleep the tests inject: records waits and moves the clock; may stop the caller.
struct FakeSleep {
    platform::TestClock &clock;
    std::vector<double> waits;
    std::stop_source *stopDuringSleep = nullptr;

    HTTPRetry::Sleep function() {
        return [this](double s, std::stop_token stop) -> QCoro::Task<void> {
            waits.push_back(s);
            clock.advance(std::chrono::milliseconds(qint64(std::llround(s * 1000))));
            if (stopDuringSleep) stopDuringSleep->request_stop();
            if (stop.stop_requested()) throw URLError(URLErrorKind::cancelled);
            co_return;
        };
    }
};

Outcome status(int s, network::HttpHeaders h = {}, double takes = 0) { return Outcome{s, std::move(h), std::nullopt, takes}; }
Outcome failure(URLErrorKind k, double takes = 0) { return Outcome{0, {}, k, takes}; }

}  // namespace

TEST(HTTPRetry, RetryableStatuses) {
    for (int s : {429, 500, 502, 503, 504, 529}) EXPECT_TRUE(HTTPRetry::isRetryableStatus(s)) << s;
    for (int s : {200, 301, 400, 401, 404, 408, 501, 505, 530}) EXPECT_FALSE(HTTPRetry::isRetryableStatus(s)) << s;
}

TEST(HTTPRetry, TransientKindsAndTheirDescriptions) {
    struct Case {
        URLErrorKind kind;
        bool transient;
        const char *text;
    };
    const std::vector<Case> cases = {
        {URLErrorKind::timedOut, true, "The request timed out"},
        {URLErrorKind::networkConnectionLost, true, "The connection was lost"},
        {URLErrorKind::cannotConnectToHost, true, "Could not reach the server"},
        {URLErrorKind::cannotFindHost, true, "Could not reach the server"},
        {URLErrorKind::dnsLookupFailed, true, "Could not reach the server"},
        {URLErrorKind::notConnectedToInternet, false, "Network error"},
        {URLErrorKind::secureConnectionFailed, false, "Network error"},
        {URLErrorKind::badServerResponse, false, "Network error"},
        {URLErrorKind::badURL, false, "Network error"},
        {URLErrorKind::cancelled, false, "Network error"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HTTPRetry::isTransient(std::make_exception_ptr(URLError(c.kind))), c.transient);
        EXPECT_EQ(HTTPRetry::transientDescription(c.kind), c.text);
    }
    EXPECT_FALSE(HTTPRetry::isTransient(std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_EQ(HTTPRetry::transientDescription(std::make_exception_ptr(std::runtime_error("x"))), "Network error");
}

TEST(HTTPRetry, StatusDescriptions) {
    EXPECT_EQ(HTTPRetry::statusDescription(429), "Rate limited by the provider (429)");
    for (int s : {500, 502, 503, 504})
        EXPECT_EQ(HTTPRetry::statusDescription(s), QString("The provider is busy or temporarily down (%1)").arg(s));
    EXPECT_EQ(HTTPRetry::statusDescription(529), "Request failed (529)");
    EXPECT_EQ(HTTPRetry::statusDescription(404), "Request failed (404)");
}

TEST(HTTPRetry, Backoff) {
    const RetryPolicy p = RetryPolicy::standard();
    struct Case {
        int retry;
        double random;
        double expected;
    };
    const std::vector<Case> cases = {
        {1, 0.0, 0.5}, {1, 0.5, 0.75}, {2, 1.0, 2.0}, {3, 0.0, 2.0},  {5, 1.0, 16.0},
        {6, 1.0, 20.0}, {10, 0.0, 10.0}, {1, 7.0, 1.0}, {1, -3.0, 0.5},
    };
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(HTTPRetry::backoff(c.retry, p, c.random), c.expected) << c.retry;
    EXPECT_EQ(p, (RetryPolicy{3, 1, 20, 60}));
}

TEST(HTTPRetry, RetryAfter) {
    const qint64 now = QDateTime(QDate(2026, 12, 19), QTime(10, 0, 0), Qt::UTC).toMSecsSinceEpoch();
    struct Case {
        const char *name;
        network::HttpHeaders headers;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"milliseconds", {{"retry-after-ms", " 1500 "}}, 1.5},
        {"milliseconds win over seconds", {{"retry-after-ms", "250"}, {"Retry-After", "9"}}, 0.25},
        {"negative milliseconds fall through", {{"retry-after-ms", "-5"}, {"Retry-After", "2"}}, 2.0},
        {"bad milliseconds fall through", {{"retry-after-ms", "soon"}, {"Retry-After", "3"}}, 3.0},
        {"seconds", {{"Retry-After", "7"}}, 7.0},
        {"fractional seconds", {{"retry-after", " 0.5 "}}, 0.5},
        {"negative seconds are no number, nor a date", {{"Retry-After", "-1"}}, std::nullopt},
        {"blank", {{"Retry-After", "  "}}, std::nullopt},
        {"garbage", {{"Retry-After", "later"}}, std::nullopt},
        {"IMF date", {{"Retry-After", "Sat, 19 Dec 2026 10:00:30 GMT"}}, 30.0},
        {"RFC 850 date", {{"Retry-After", "Saturday, 19-Dec-26 10:01:00 GMT"}}, 60.0},
        {"asctime date", {{"Retry-After", "Sat Dec 19 10:00:12 2026"}}, 12.0},
        {"asctime with a padded day", {{"Retry-After", "Sat Dec  5 10:00:00 2026"}}, 0.0},
        {"date in the past gives 0", {{"Retry-After", "Fri, 18 Dec 2026 10:00:00 GMT"}}, 0.0},
        {"impossible date", {{"Retry-After", "Sat, 32 Dec 2026 10:00:00 GMT"}}, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto got = HTTPRetry::retryAfter(responseWith(503, c.headers), now);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-9) << c.name;
        }
    }
}

TEST(HTTPRetry, RetryAfterIgnoresADecimalCommaLocale) {
    test::DecimalCommaLocale comma;
    ASSERT_TRUE(comma.ok()) << "run scripts/bootstrap.sh to generate " << comma.name;
    const struct {
        const char *name, *value;
        std::optional<double> expected;
    } cases[] = {
        {"Retry-After", "2.5", 2.5},
        {"Retry-After", "20.5", 20.5},
        {"retry-after-ms", "1500.5", 1.5005},
        {"Retry-After", "2,5", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto got = HTTPRetry::retryAfter(responseWith(503, {{c.name, c.value}}), 0);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.value;
        if (got) EXPECT_NEAR(*got, *c.expected, 1e-9);
    }
}

TEST(HTTPRetry, Decisions) {
    struct Case {
        const char *name;
        std::vector<Outcome> script;
        int attempts;
        std::vector<double> waits;
        std::vector<QString> reasons;
        std::optional<int> finalStatus;  // or, when absent, the error kind below
        std::optional<URLErrorKind> finalError;
        RetryPolicy policy = RetryPolicy::standard();
    };
    const QString busy503 = "The provider is busy or temporarily down (503)";
    const std::vector<Case> cases = {
        {"200 at once", {status(200)}, 1, {}, {}, 200, {}},
        {"404 is not retried", {status(404)}, 1, {}, {}, 404, {}},
        {"503 then 200 with backoff", {status(503), status(200)}, 2, {0.75}, {busy503}, 200, {}},
        {"503 three times gives the last response", {status(503)}, 3, {0.75, 1.5}, {busy503, busy503}, 503, {}},
        {"529 retried with its own reason", {status(529), status(200)}, 2, {0.75}, {"Request failed (529)"}, 200, {}},
        {"Retry-After seconds", {status(429, {{"Retry-After", "3"}}), status(200)}, 2, {3.0},
         {"Rate limited by the provider (429)"}, 200, {}},
        {"retry-after-ms", {status(503, {{"retry-after-ms", "1500"}}), status(200)}, 2, {1.5}, {busy503}, 200, {}},
        {"Retry-After 0 raised to 0.05", {status(503, {{"Retry-After", "0"}}), status(200)}, 2, {0.05}, {busy503}, 200, {}},
        {"Retry-After at maxDelay still waits", {status(503, {{"Retry-After", "20"}}), status(200)}, 2, {20.0},
         {busy503}, 200, {}},
        {"Retry-After above maxDelay returns at once", {status(503, {{"Retry-After", "21"}})}, 1, {}, {}, 503, {}},
        {"budget cut-off returns the response", {status(503, {}, 59.5)}, 1, {}, {}, 503, {}},
        {"budget exactly met still retries", {status(503, {}, 59.25), status(200)}, 2, {0.75}, {busy503}, 200, {}},
        {"budget spent on the second attempt", {status(503, {}, 30), status(503, {}, 29)}, 2, {0.75}, {busy503}, 503, {}},
        {"transient error then 200", {failure(URLErrorKind::timedOut), status(200)}, 2, {0.75},
         {"The request timed out"}, 200, {}},
        {"connection lost then cannot connect then 200",
         {failure(URLErrorKind::networkConnectionLost), failure(URLErrorKind::cannotConnectToHost), status(200)}, 3,
         {0.75, 1.5}, {"The connection was lost", "Could not reach the server"}, 200, {}},
        {"transient errors to the end rethrow", {failure(URLErrorKind::cannotFindHost)}, 3, {0.75, 1.5},
         {"Could not reach the server", "Could not reach the server"}, {}, URLErrorKind::cannotFindHost},
        {"transient error past the budget rethrows", {failure(URLErrorKind::timedOut, 60)}, 1, {}, {}, {},
         URLErrorKind::timedOut},
        {"non-transient error rethrows at once", {failure(URLErrorKind::secureConnectionFailed)}, 1, {}, {}, {},
         URLErrorKind::secureConnectionFailed},
        {"offline is not transient", {failure(URLErrorKind::notConnectedToInternet)}, 1, {}, {}, {},
         URLErrorKind::notConnectedToInternet},
        {"one attempt only", {status(503)}, 1, {}, {}, 503, {}, RetryPolicy{1, 1, 20, 60}},
    };
    for (const auto &c : cases) {
        platform::TestClock clock;
        FakeTransport transport(c.script, clock);
        FakeSleep sleep{clock};
        std::vector<RetryNotice> notices;
        network::HttpRequest request;
        request.url = QUrl("http://127.0.0.1/");
        std::optional<int> finalStatus;
        std::optional<URLErrorKind> finalError;
        try {
            auto body = test::await(HTTPRetry::bytes(
                request, transport, c.policy, sleep.function(), [] { return 0.5; },
                [&](const RetryNotice &n) { notices.push_back(n); }, {}, &clock));
            finalStatus = body->response().status;
        } catch (const URLError &e) {
            finalError = e.kind();
        }
        EXPECT_EQ(transport.attempts, c.attempts) << c.name;
        EXPECT_EQ(sleep.waits, c.waits) << c.name;
        ASSERT_EQ(notices.size(), c.reasons.size()) << c.name;
        for (size_t i = 0; i < notices.size(); ++i) {
            EXPECT_EQ(notices[i].reason, c.reasons[i]) << c.name;
            EXPECT_EQ(notices[i].retry, int(i) + 1) << c.name;
            EXPECT_EQ(notices[i].maxRetries, c.policy.maxAttempts - 1) << c.name;
            EXPECT_DOUBLE_EQ(notices[i].delay, c.waits[i]) << c.name;
        }
        EXPECT_EQ(finalStatus, c.finalStatus) << c.name;
        EXPECT_EQ(finalError, c.finalError) << c.name;
        // Every retried reply was cancelled; the one handed back was not.
        for (size_t i = 0; i < transport.bodies.size(); ++i) {
            const bool returned = finalStatus && i + 1 == transport.bodies.size();
            EXPECT_EQ(transport.bodies[i]->cancels, returned ? 0 : 1) << c.name << " body " << i;
        }
    }
}

TEST(HTTPRetry, CancellationEndsTheAttempts) {
    platform::TestClock clock;
    {
        // Stopped while sleeping: no further attempt.
        FakeTransport transport({status(503)}, clock);
        std::stop_source stop;
        FakeSleep sleep{clock, {}, &stop};
        network::HttpRequest request;
        auto task = HTTPRetry::bytes(request, transport, RetryPolicy::standard(), sleep.function(),
                                     [] { return 0.0; }, {}, stop.get_token(), &clock);
        EXPECT_THROW(
            {
                try {
                    test::await(std::move(task));
                } catch (const URLError &e) {
                    EXPECT_EQ(e.kind(), URLErrorKind::cancelled);
                    throw;
                }
            },
            URLError);
        EXPECT_EQ(transport.attempts, 1);
        EXPECT_EQ(sleep.waits.size(), 1u);
    }
    {
        // Stopped before the first attempt: nothing is sent.
        FakeTransport transport({status(200)}, clock);
        std::stop_source stop;
        stop.request_stop();
        FakeSleep sleep{clock};
        EXPECT_THROW(test::await(HTTPRetry::data({}, transport, RetryPolicy::standard(), sleep.function(), {}, {},
                                                 stop.get_token(), &clock)),
                     URLError);
        EXPECT_EQ(transport.attempts, 0);
    }
}

TEST(HTTPRetry, DefaultSleepWaitsAndStops) {
    auto sleep = HTTPRetry::defaultSleep();
    test::await(sleep(-1.0, {}));  // a negative wait counts as none
    std::stop_source stop;
    QTimer::singleShot(50, [&] { stop.request_stop(); });
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(test::await(sleep(30.0, stop.get_token())), URLError);
    EXPECT_LT(t.elapsed(), 5000);
    const double r = HTTPRetry::defaultRandom()();
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
}

TEST(HTTPRetry, OverTheRealTransport) {
    test::ScriptedServer server;
    server.enqueue(test::Reply::text(503, "busy", {{"retry-after-ms", "10"}}));
    server.enqueue(test::Reply::text(200, "fine"));
    network::CurlTransport transport;
    network::HttpRequest request;
    request.url = QUrl(server.url("/v1/models"));
    std::vector<RetryNotice> notices;
    const auto reply = test::await(HTTPRetry::data(request, transport, RetryPolicy::standard(), {}, {},
                                                   [&](const RetryNotice &n) { notices.push_back(n); }));
    EXPECT_EQ(reply.response.status, 200);
    EXPECT_EQ(reply.body, "fine");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_DOUBLE_EQ(notices[0].delay, 0.05);
    EXPECT_EQ(server.requests().size(), 2u);
}
