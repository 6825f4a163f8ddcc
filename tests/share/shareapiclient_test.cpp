// The share API client through the reference account server's shares module.
#include "share/shareapiclient.h"

#include "../account/accountfixture.h"
#include "share/sharedocument.h"

using namespace pellix;
using namespace pellix::account;
using namespace pellix::share;

namespace {

// The client treats this as plain text, and the round trip expects the same characters back.
const QString blob = u"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA="_qs;

class ShareClient : public test::AccountPeerTest {
protected:
    // Shares are switched on and the server is told which host to put into viewer links. A fatal
    // failure here keeps the test body from running against a server that is not set up.
    void SetUp() override {
        AccountPeerTest::SetUp();
        ASSERT_TRUE(peer.control(u"config"_qs, {{"account", {{"flags", {{"sharesEnabled", true}}}}},
                                                {"shares", {{"shareHost", "share.example.test"}}}}));
    }
    // Builds a client whose retries take no real time. The first callback records the upper bound
    // of a wait and returns half of it, where a random share would make the result vary. The
    // second records the wait and returns at once. Both capture the fixture, so a client must not
    // outlive the test.
    ShareAPIClient client(PlusTransportFactory factory = {}) {
        // The transport is looked up when the factory runs, not when the client is built.
        if (!factory) factory = [this] { return std::static_pointer_cast<PlusHTTPTransport>(transport); };
        return ShareAPIClient(PlusEndpoint(peer.baseUrl(), false), tokens, std::move(factory),
                              ShareAPIClient::hostRetryPolicy(), QString::fromLatin1(ShareAPIClient::hostClientTag),
                              [this](double bound) {
                                  ceilings.push_back(bound);
                                  return bound / 2;
                              },
                              [this](std::chrono::milliseconds d, std::stop_token) -> QCoro::Task<bool> {
                                  slept.push_back(d);
                                  co_return true;
                              });
    }
    // Queues a fixed answer in place of the server's own. The tests queue one before each call it
    // is meant for.
    void reply(const QString &route, int status, const std::string &body) {
        fault({{"route", route.toStdString()}, {"status", status}, {"body", body}});
    }
    template <class T>
    std::optional<PlusAPIError> errorOf(QCoro::Task<T> &&task) {
        return test::apiErrorOf(test::failureOf(std::move(task)));
    }
    // A failed control call gives an empty array, so the size check that follows reports it.
    text::Json all() { return peer.controlGet(u"shares/all"_qs).value_or(text::Json::array()); }
};

TEST_F(ShareClient, ARoundTripOfEveryOperationAndTheReplayedCreate) {
    auto api = client();
    const ShareCreated created = test::await(api.createShare(blob, 7, u"idem-key-1"_qs));
    EXPECT_TRUE(ShareAPIClient::isShareId(created.id));
    EXPECT_FALSE(created.replayed);
    ASSERT_TRUE(created.deleteToken);
    EXPECT_EQ(created.deleteToken->size(), 43);
    EXPECT_EQ(created.viewerUrl, u"https://share.example.test/s/"_qs + created.id);
    ASSERT_TRUE(created.createdAt && created.expiresAt);
    // Seven days of 86,400,000 milliseconds, 604,800,000 in all, so the server applied exactly the
    // lifetime that was asked for.
    EXPECT_EQ(created.createdAt->msecsTo(*created.expiresAt), 7 * 86'400'000LL);
    // Printed as it would be in a log line. Whoever holds the delete token can revoke the share,
    // so it must not show up there.
    const QString printed = [&] {
        QString text;
        QDebug(&text) << created;
        return text;
    }();
    EXPECT_FALSE(printed.contains(*created.deleteToken));

    // Repeating the key with the same content returns the first share again, marked as replayed,
    // and the server still holds just one.
    const ShareCreated again = test::await(api.createShare(blob, 7, u"idem-key-1"_qs));
    EXPECT_TRUE(again.replayed);
    EXPECT_EQ(again.id, created.id);
    EXPECT_EQ(all().size(), 1u);
    // The same key with another lifetime is a different request, so it is a conflict and not a
    // replay.
    const auto conflict = errorOf(api.createShare(blob, 30, u"idem-key-1"_qs));
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->code(), PlusErrorCode::conflict);

    const ShareListPage page = test::await(api.listShares(20, std::nullopt));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items[0].id, created.id);
    EXPECT_EQ(page.items[0].status, ShareStatus::active);
    // One share fits well within the 20 asked for, so there is no further page.
    EXPECT_FALSE(page.nextCursor);

    const SharePublic share = test::await(api.fetchShare(created.id));
    EXPECT_EQ(share.ciphertext, blob);
    // The fetch itself counts as the first view.
    EXPECT_EQ(share.viewCount, 1);
    test::await(api.reportShare(created.id, ShareReportReason::spamOrScam, std::nullopt));
    // Revoked by its delete token, which needs no account; the share can no longer be fetched
    // afterwards.
    test::await(api.revokeShare(created.id, *created.deleteToken));
    const auto gone = errorOf(api.fetchShare(created.id));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status(), 404);

    const ShareCreated second = test::await(api.createShare(blob, 1, u"idem-key-2"_qs));
    // Without a delete token the revoke goes through the account, so this request has to carry an
    // authorization header.
    test::await(api.revokeShare(second.id));
    // Both shares are revoked by now, so the check does not depend on the order of the list.
    EXPECT_EQ(test::await(api.listShares(20, std::nullopt)).items[0].status, ShareStatus::revoked);

    // The public calls never ask for a token or carry one; the delete token goes in its header only.
    const auto log = peer.requests();
    int unauthenticated = 0;
    for (const auto &request : log) {
        const QString method = QString::fromStdString(request.at("method").get<std::string>());
        const QString path = QString::fromStdString(request.at("path").get<std::string>());
        // The two DELETE requests are told apart by id: the first share was revoked by token and
        // counts as public, the second through the account and falls into the other branch.
        const bool isPublic = (method == u"GET" && path.contains(created.id)) || path.endsWith(u"/report") ||
                              (method == u"DELETE" && path.contains(created.id));
        if (isPublic) {
            ++unauthenticated;
            EXPECT_FALSE(header(request, "Authorization")) << path.toStdString();
        } else {
            EXPECT_TRUE(header(request, "Authorization")) << path.toStdString();
        }
        EXPECT_TRUE(header(request, "X-Request-Id")->startsWith(u"linux-"_qs));
        // Paths and queries tend to end up in server logs, so the token must not appear in either.
        EXPECT_FALSE(path.contains(*created.deleteToken));
        EXPECT_FALSE(QString::fromStdString(request.at("query").get<std::string>()).contains(*created.deleteToken));
    }
    // The fetch, the report, the revoke by token, and the second fetch that ended in 404.
    EXPECT_EQ(unauthenticated, 4);
    const auto reports = peer.controlGet(u"shares/reports"_qs);
    ASSERT_TRUE(reports && reports->size() == 1);
    EXPECT_EQ((*reports)[0].at("reason"), "spam_or_scam");
    // Details that were not given arrive as null, not as an empty text.
    EXPECT_TRUE((*reports)[0].at("details").is_null());
}

TEST_F(ShareClient, LocalRefusalsSendNothing) {
    auto api = client();
    // An id of the right form, so the cases that use it can fail only because of their other
    // argument.
    const QString id = QString(22, u'A');
    // The calls return different types, so each is wrapped in a Task<void>. A coroutine lambda
    // keeps its captures in the closure and not in the coroutine frame, so this vector has to
    // outlive every task it starts; it does, as each one is finished inside the loop. Keys of 7
    // and 65 characters lie just outside the accepted 8 to 64.
    const std::vector<std::pair<const char *, std::function<QCoro::Task<void>()>>> cases{
        {"7-character key", [&]() -> QCoro::Task<void> { auto r = co_await api.createShare(blob, 7, u"abcdefg"_qs); (void)r; }},
        {"65-character key", [&]() -> QCoro::Task<void> { auto r = co_await api.createShare(blob, 7, QString(65, u'a')); (void)r; }},
        {"plus in key", [&]() -> QCoro::Task<void> { auto r = co_await api.createShare(blob, 7, u"abcd+efgh"_qs); (void)r; }},
        {"equals in key", [&]() -> QCoro::Task<void> { auto r = co_await api.createShare(blob, 7, u"abcdefgh="_qs); (void)r; }},
        {"14 days", [&]() -> QCoro::Task<void> { auto r = co_await api.createShare(blob, 14, u"abcdefgh"_qs); (void)r; }},
        {"empty ciphertext", [&]() -> QCoro::Task<void> { auto r = co_await api.createShare(QString(), 7, u"abcdefgh"_qs); (void)r; }},
        {"21-character id", [&]() -> QCoro::Task<void> { auto r = co_await api.fetchShare(QString(21, u'A')); (void)r; }},
        {"id with a slash", [&]() -> QCoro::Task<void> { const QString slashed = QString(21, u'A') + u'/'; co_await api.revokeShare(slashed); }},
        {"42-character token", [&]() -> QCoro::Task<void> { co_await api.revokeShare(id, QString(42, u'A')); }},
        {"token with a dot", [&]() -> QCoro::Task<void> { const QString dotted = QString(42, u'A') + u'.'; co_await api.revokeShare(id, dotted); }},
        {"report id", [&]() -> QCoro::Task<void> { co_await api.reportShare(u"x"_qs, ShareReportReason::other, std::nullopt); }},
    };
    for (const auto &[name, run] : cases) {
        const auto error = errorOf(run());
        ASSERT_TRUE(error) << name;
        ASSERT_TRUE(error->serverError()) << name;
        // A local refusal looks like the server's own validation error, so callers handle one
        // form. The absent request id shows that no server produced it.
        EXPECT_EQ(error->status(), 422) << name;
        EXPECT_EQ(error->code(), PlusErrorCode::validationError) << name;
        EXPECT_FALSE(error->serverError()->requestId) << name;
    }
    // An overlong report is a different error: too large, and marked as outbound because it
    // concerns the request and not the reply.
    const auto tooLong = errorOf(api.reportShare(id, ShareReportReason::other, QString(4100, u'x')));
    ASSERT_TRUE(tooLong);
    EXPECT_EQ(tooLong->kind(), PlusAPIError::Kind::tooLarge);
    EXPECT_TRUE(tooLong->isOutbound());
    // Checked before the valid create below, which does reach the server. No token was asked for
    // either, so a refusal cannot set off a refresh.
    EXPECT_EQ(peer.requests().size(), 0u);
    EXPECT_TRUE(tokens->asked.empty());

    // The longest key and the longest lifetime are taken.
    EXPECT_FALSE(test::await(api.createShare(blob, 30, QString(64, u'k'))).replayed);
}

TEST_F(ShareClient, TheListingClampsItsLimitAndDropsCursorsItCannotSend) {
    auto api = client();
    const QString c128(128, u'c');
    // The limit is moved into 1 to 100: 0 becomes 1 and 250 becomes 100. An empty cursor or one of
    // 129 characters is left out and the first page is asked for, while 128 characters still go
    // through. Plus and ampersand are percent-encoded, or the ampersand would end the value and
    // begin a new parameter.
    const std::vector<std::tuple<int, std::optional<QString>, std::string>> cases{
        {0, std::nullopt, "limit=1"},
        {250, std::nullopt, "limit=100"},
        {5, QString(), "limit=5"},
        {5, QString(129, u'c'), "limit=5"},
        {5, c128, "limit=5&cursor=" + c128.toStdString()},
        {5, u"a+b&c"_qs, "limit=5&cursor=a%2Bb%26c"},
    };
    for (const auto &[limit, cursor, query] : cases) {
        // A fixed answer, because the server did not issue these cursors; only the query that was
        // sent matters.
        reply(u"GET /v1/shares"_qs, 200, R"({"items":[]})");
        (void)test::await(api.listShares(limit, cursor));
        const auto log = peer.requests(u"GET /v1/shares"_qs);
        EXPECT_EQ(log.back().at("query").get<std::string>(), query);
    }
}

TEST_F(ShareClient, RepliesThatBreakTheRecordsAreMalformed) {
    auto api = client();
    const std::string id(22, 'B');
    const std::string date = "2026-01-02T03:04:05Z";
    // An absent error counts as not malformed, so a call that wrongly succeeds fails the check
    // without dereferencing anything.
    const auto malformed = [](const std::optional<PlusAPIError> &e) {
        return e && e->kind() == PlusAPIError::Kind::malformedResponse;
    };
    // The three replies that follow each break one rule: an id of 21 characters, no viewer
    // address, and a date without a time.
    reply(u"POST /v1/shares"_qs, 201, R"({"id":")" + std::string(21, 'B') + R"(","viewerUrl":"https://x/s/1"})");
    EXPECT_TRUE(malformed(errorOf(api.createShare(blob, 7, u"abcdefgh"_qs))));
    reply(u"POST /v1/shares"_qs, 201, R"({"id":")" + id + R"("})");
    EXPECT_TRUE(malformed(errorOf(api.createShare(blob, 7, u"abcdefgh"_qs))));
    reply(u"POST /v1/shares"_qs, 201, R"({"id":")" + id + R"(","viewerUrl":"v","createdAt":"2026-01-02"})");
    EXPECT_TRUE(malformed(errorOf(api.createShare(blob, 7, u"abcdefgh"_qs))));
    // The least that is accepted. A null delete token counts as none, and status 201 means the
    // share is new.
    reply(u"POST /v1/shares"_qs, 201, R"({"id":")" + id + R"(","viewerUrl":"v","deleteToken":null})");
    const ShareCreated bare = test::await(api.createShare(blob, 7, u"abcdefgh"_qs));
    EXPECT_EQ(bare, (ShareCreated{QString::fromStdString(id), {}, u"v"_qs, {}, {}, false}));
    reply(u"POST /v1/shares"_qs, 200, R"({"id":")" + id + R"(","viewerUrl":"v"})");
    // The same body with status 200: the status alone marks a create as replayed.
    EXPECT_TRUE(test::await(api.createShare(blob, 7, u"abcdefgh"_qs)).replayed);

    // Left without its closing brace, so that each case can append members of its own.
    const std::string row = R"({"id":")" + id + R"(","createdAt":")" + date + R"(","expiresAt":")" + date + R"(")";
    reply(u"GET /v1/shares"_qs, 200, R"({"items":[)" + row + R"(,"status":"paused"}]})");
    const auto page = test::await(api.listShares(10, std::nullopt));
    ASSERT_EQ(page.items.size(), 1);
    // A status this client does not know becomes unknown instead of spoiling the list, and counts
    // that are not given are zero.
    EXPECT_EQ(page.items[0].status, ShareStatus::unknown);
    EXPECT_EQ(page.items[0].viewCount, 0);
    EXPECT_EQ(page.items[0].sizeBytes, 0);
    EXPECT_FALSE(page.nextCursor);
    // One bad item is enough to refuse the whole list: the second item of the first body has no
    // expiry date. A count written as text is refused too, not converted.
    const std::string brokenLists[] = {
        R"({"items":[)" + row + R"(},{"id":")" + id + R"(","createdAt":")" + date + R"("}]})",
        R"({"nextCursor":"x"})",
        R"({"items":[)" + row + R"(,"viewCount":"3"}]})",
        "not json",
    };
    for (const auto &body : brokenLists) {
        reply(u"GET /v1/shares"_qs, 200, body);
        EXPECT_TRUE(malformed(errorOf(api.listShares(10, std::nullopt)))) << body;
    }

    const QString wanted = QString(22, u'C');
    // The record is well formed but carries another id than the one asked for, so it must not be
    // shown as the wanted share.
    reply(u"GET /v1/shares/"_qs + wanted, 200, R"({"id":")" + id + R"(","ciphertext":"AAAA"})");
    EXPECT_TRUE(malformed(errorOf(api.fetchShare(wanted))));
    fault({{"route", "GET /v1/shares/" + wanted.toStdString()}, {"status", 200}, {"bodyBytes", 3'300'001}});
    const auto big = errorOf(api.fetchShare(wanted));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->kind(), PlusAPIError::Kind::tooLarge);
    // Too large again, but this time the reply is at fault, which the direction tells apart from
    // the overlong report.
    EXPECT_FALSE(big->isOutbound());
}

// A transport that fails every send with one URL error.
struct FailingTransport final : PlusHTTPTransport {
    network::URLErrorKind kind;
    // Shared with the test, because each attempt gets a transport of its own and a plain member
    // would start again from zero.
    std::shared_ptr<int> sends;
    FailingTransport(network::URLErrorKind kind, std::shared_ptr<int> sends) : kind(kind), sends(std::move(sends)) {}
    QCoro::Task<PlusHTTPResponse> send(PlusHTTPRequest, qint64, std::stop_token) override {
        ++*sends;
        throw network::URLError(kind);
        // Not reached, but it makes this function a coroutine. The error is therefore kept in the
        // task and thrown where it is awaited, as with a real transport, and not from the call to
        // send.
        co_return {};
    }
};

TEST_F(ShareClient, ACreateIsRepeatedOnlyWhenItSurelyNeverReachedTheServer) {
    struct Case {
        network::URLErrorKind kind;
        int attempts;
    };
    // With the first four kinds no connection was made, so repeating cannot create a second share.
    // A timeout or a lost connection may come after the server has already acted, so those are
    // tried once.
    const Case cases[] = {
        {network::URLErrorKind::notConnectedToInternet, 3}, {network::URLErrorKind::cannotConnectToHost, 3},
        {network::URLErrorKind::cannotFindHost, 3},         {network::URLErrorKind::dnsLookupFailed, 3},
        {network::URLErrorKind::timedOut, 1},               {network::URLErrorKind::networkConnectionLost, 1},
    };
    for (const Case &c : cases) {
        auto sends = std::make_shared<int>(0);
        int made = 0;
        // Both lists belong to the fixture and would otherwise carry over from the case before.
        ceilings.clear();
        slept.clear();
        auto api = client([&] {
            ++made;
            return std::make_shared<FailingTransport>(c.kind, sends);
        });
        const auto error = errorOf(api.createShare(blob, 7, u"abcdefgh"_qs));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), PlusAPIError::Kind::network);
        EXPECT_EQ(error->networkKind(), c.kind);
        EXPECT_EQ(*sends, c.attempts) << int(c.kind);
        // The factory runs once for each attempt, so a retry does not reuse the transport that
        // failed.
        EXPECT_EQ(made, c.attempts);
        if (c.attempts == 3) {
            // Three attempts have two waits between them. Their bounds double from 0.5 to 1.0
            // seconds, and the fixture's half of each gives 250 and 500 milliseconds.
            EXPECT_EQ(ceilings, (std::vector<double>{0.5, 1.0}));
            EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250),
                                                                       std::chrono::milliseconds(500)}));
        } else {
            EXPECT_TRUE(ceilings.empty());
        }
    }

    // A 503 comes straight back; the list, under the host policy, tries three times.
    auto api = client();
    // Three failures are queued so that a repeated create would meet another 503 and show in the
    // request count. One request proves that it was not repeated.
    fault({{"route", "POST /v1/shares"}, {"status", 503}, {"code", "internal_error"}, {"count", 3}});
    const auto unavailable = errorOf(api.createShare(blob, 7, u"abcdefgh"_qs));
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->status(), 503);
    EXPECT_EQ(peer.requests(u"POST /v1/shares"_qs).size(), 1u);
    // Listing changes nothing on the server, so it can be repeated after a 503.
    fault({{"route", "GET /v1/shares"}, {"status", 503}, {"code", "internal_error"}, {"count", 3}});
    EXPECT_EQ(errorOf(api.listShares(5, std::nullopt))->status(), 503);
    EXPECT_EQ(peer.requests(u"GET /v1/shares"_qs).size(), 3u);
}

TEST_F(ShareClient, TheBodiesAreWrittenAsTheServerExpectsThem) {
    // Compared as exact bytes, while the reports below are parsed first, so the order of their
    // members is left free.
    EXPECT_EQ(ShareAPIClient::createBody(u"QUJD"_qs, 30), R"({"ciphertext":"QUJD","expiresInDays":30})");
    // Details that are not given are left out of the body rather than sent as null.
    EXPECT_EQ(text::Json::parse(ShareAPIClient::reportBody(ShareReportReason::illegalContent, std::nullopt).toStdString()),
              (text::Json{{"reason", "illegal_content"}}));
    // Quotes and the line break have to be escaped in the body and come back unchanged when it is
    // parsed.
    EXPECT_EQ(text::Json::parse(ShareAPIClient::reportBody(ShareReportReason::other, u"say \"hi\"\n"_qs).toStdString()),
              (text::Json{{"reason", "other"}, {"details", "say \"hi\"\n"}}));
    // Covers each reason in the list, so a new one without a matching raw value fails here.
    for (const ShareReportReason reason : ShareReportReasons::allCases())
        EXPECT_EQ(ShareReportReasons::fromRawValue(ShareReportReasons::rawValue(reason)), reason);
    // Raw values are matched by exact case; a text that does not match gives no value instead of a
    // default.
    EXPECT_FALSE(ShareReportReasons::fromRawValue(u"Malware"_qs));
    EXPECT_EQ(ShareStatuses::fromRawValue(u"hidden"_qs), ShareStatus::hidden);
    EXPECT_FALSE(ShareStatuses::fromRawValue(u"Active"_qs));
}

}  // namespace
