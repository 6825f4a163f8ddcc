// The account API client through the reference account server, and the readers it owns.
#include "account/plusapiclient.h"

#include "accountfixture.h"

using namespace pellix;
using namespace pellix::account;
using test::AccountPeerTest;

namespace {

// Sends real PlusAPIClient calls to the fixture's peer server and checks both the decoded result
// and the requests the peer logged. Each test builds its client with client(), and where a special
// answer is needed it queues one with reply() before the call that should receive it. The flags,
// account and delete tests share the fixture's tokens object, which records whether a token was
// asked for and can be made to throw. The remaining tests need no server: they call the date
// reader, the identifier check and the flags writer directly.
class Client : public AccountPeerTest {
protected:
    // The client gets the fixture's own tokens and transport, not copies made for the test. That
    // is why setting tokens->fail after the client was built still changes its next call.
    PlusAPIClient client() {
        return PlusAPIClient(PlusEndpoint(peer.baseUrl(), false), tokens, transport, PlusRetryPolicy(1, 0.5, 8, 20),
                             QString::fromLatin1(PlusAPIClient::defaultClientTag), standardPlusRandom(), async::realSleep());
    }
    // Queues one canned answer for a route. An answer is used up by one request, so a test needing
    // two bad replies calls this twice and then makes two calls.
    void reply(const char *route, int status, const char *body) {
        fault({{"route", route}, {"status", status}, {"body", body}});
    }
};

TEST_F(Client, FlagsAreReadWithoutATokenAndEveryKeyIsRequired) {
    auto api = client();
    EXPECT_EQ(test::await(api.getFlags()), PlusFlags{});
    ASSERT_TRUE(peer.control(u"config"_qs, {{"account", {{"flags", {{"syncEnabled", true}, {"creditsEnabled", true}}}}}}));
    // The values stand in the order sync, shares, credits, agents, attestation. The config named
    // just two of them, so the other three stay false.
    EXPECT_EQ(test::await(api.getFlags()), (PlusFlags{true, false, true, false, false}));
    EXPECT_FALSE(header(peer.requests(u"GET /v1/flags"_qs)[0], "Authorization"));
    EXPECT_TRUE(tokens->asked.empty());
    // The first body lacks agentsEnabled and the second gives syncEnabled as the string "true".
    // Neither is repaired: a missing key does not default to false and a string is not read as a
    // bool.
    reply("GET /v1/flags", 200,
          R"({"syncEnabled":true,"sharesEnabled":false,"creditsEnabled":true,"attestationEnforced":false})");
    reply("GET /v1/flags", 200,
          R"({"syncEnabled":"true","sharesEnabled":false,"creditsEnabled":true,"agentsEnabled":false,"attestationEnforced":false})");
    for (int i = 0; i < 2; ++i) {
        const auto error = test::apiErrorOf(test::failureOf(api.getFlags()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), PlusAPIError::Kind::malformedResponse);
    }
}

TEST_F(Client, TheAccountRecordFromTheServerAndItsEdgeCases) {
    auto api = client();
    const PlusAccount live = test::await(api.getAccount());
    EXPECT_EQ(live.userId, uid);
    ASSERT_TRUE(live.createdAt);
    // Allows ten minutes either way, because the record is stamped by the server and compared with
    // the clock here.
    EXPECT_LT(std::abs(live.createdAt->toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()), 600'000);
    EXPECT_EQ(header(peer.requests(u"GET /v1/account"_qs)[0], "Authorization"), u"Bearer "_qs + tokens->current);

    struct Case {
        const char *body;
        PlusAccount expected;
    };
    const QDateTime fraction = QDateTime::fromMSecsSinceEpoch(1714550400123, Qt::UTC);
    // Only userId is required. An unreadable createdAt becomes empty instead of failing the
    // record. The sync part is read as a whole: with usedBytes 5 and quotaBytes "9", the wrong
    // type of the second also drops the first, so both are 0. A null quota just counts as 0 and
    // leaves its neighbours alone. 4294967296000 does not fit in 32 bits, so it guards the width
    // of the byte counts.
    const Case cases[] = {
        {R"({"userId":"u1"})", PlusAccount{u"u1"_qs, {}, 0, 0, 0}},
        {R"({"userId":"u1","createdAt":"2024-05-01T08:00:00.123Z"})", PlusAccount{u"u1"_qs, fraction, 0, 0, 0}},
        {R"({"userId":"u1","createdAt":"2024-05-01","sync":{"usedBytes":1}})", PlusAccount{u"u1"_qs, {}, 1, 0, 0}},
        {R"({"userId":"u1","createdAt":5,"sync":{"usedBytes":5,"quotaBytes":"9"}})", PlusAccount{u"u1"_qs, {}, 0, 0, 0}},
        {R"({"userId":"u1","sync":{"usedBytes":4294967296000,"quotaBytes":null,"recordCount":3}})",
         PlusAccount{u"u1"_qs, {}, 4294967296000, 0, 3}},
        {R"({"userId":"u1","sync":"none"})", PlusAccount{u"u1"_qs, {}, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        reply("GET /v1/account", 200, c.body);
        EXPECT_EQ(test::await(api.getAccount()), c.expected) << c.body;
    }
    reply("GET /v1/account", 200, R"({"createdAt":"2024-05-01T08:00:00Z"})");
    const auto error = test::apiErrorOf(test::failureOf(api.getAccount()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), PlusAPIError::Kind::malformedResponse);
}

TEST_F(Client, DeleteCompletesOnAnyTwoHundredAndNeedsSomeoneSignedIn) {
    auto api = client();
    test::await(api.deleteAccount());
    // The reply is not JSON, so this fails if delete ever starts to decode its body.
    reply("DELETE /v1/account", 200, "whatever this is");
    test::await(api.deleteAccount());
    const auto log = peer.requests(u"DELETE /v1/account"_qs);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(header(log[0], "Authorization"));
    // The token is fetched before anything is sent, so the failure reaches the caller unchanged
    // and the request count below stays at 2.
    tokens->fail = [] { throw PlusAPIError::notSignedIn(); };
    EXPECT_EQ(test::apiErrorOf(test::failureOf(api.deleteAccount())), PlusAPIError::notSignedIn());
    EXPECT_EQ(peer.requests(u"DELETE /v1/account"_qs).size(), 2u);
}

TEST(PlusAPIClientDates, ParseDateTable) {
    // The offset is subtracted: 08:00:00.500+02:00 is 06:00:00.500 UTC. Digits past the
    // millisecond are cut, not rounded, so .2509 gives 250.
    const std::pair<const char *, std::optional<qint64>> cases[] = {
        {"2024-05-01T08:00:00Z", 1714550400000},
        {"2024-05-01T08:00:00.500+02:00", 1714543200500},
        {"2025-03-01T10:30:00+01:00", 1740821400000},
        {"2025-03-01T09:30:00.250Z", 1740821400250},
        {"2025-03-01T09:30:00.2509Z", 1740821400250},
        {"2024-05-01 08:00:00Z", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T08:00:00", std::nullopt},
        {"2024-05-01T08:00:00Z\n", std::nullopt},
        {"2024-02-30T08:00:00Z", std::nullopt},
        {"2024-05-01T08:00:00+0200", std::nullopt},
        {"2024-05-01T08:00:00.Z", std::nullopt},
        {"1714550400", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, ms] : cases) {
        const auto date = PlusAPIClient::parseDate(QString::fromUtf8(text));
        EXPECT_EQ(date.has_value(), ms.has_value()) << text;
        if (date && ms) EXPECT_EQ(date->toMSecsSinceEpoch(), *ms) << text;
    }
}

TEST(PlusAPIClientDates, ARequiredDateFailsWithItsKind) {
    try {
        PlusAPIClient::decodeDate(text::Json("2024-05-01"), u"createdAt"_qs);
        ADD_FAILURE();
    } catch (const PlusDecodingError &e) {
        EXPECT_EQ(e.kind(), PlusDecodingError::Kind::dataCorrupted);
        EXPECT_EQ(e.description(), u"not an RFC 3339 timestamp");
        EXPECT_EQ(e.codingPath(), u"createdAt");
    }
    try {
        // A number is the wrong JSON type, while the string above had the right type but bad
        // content; the two must stay distinguishable.
        PlusAPIClient::decodeDate(text::Json(1714550400), u"createdAt"_qs);
        ADD_FAILURE();
    } catch (const PlusDecodingError &e) {
        EXPECT_EQ(e.kind(), PlusDecodingError::Kind::typeMismatch);
    }
}

TEST(PlusAPIClientWire, UnsafeIdentifierTable) {
    // An empty identifier is not reported as unsafe, so callers that need a value must check for
    // that themselves.
    const std::pair<QString, bool> cases[] = {{u"device-1.A_b"_qs, false}, {QString(), false}, {u"a b"_qs, true},
                                              {u"a/b"_qs, true},           {u"a:b"_qs, true},  {u"é"_qs, true},
                                              {u"a\nb"_qs, true}};
    for (const auto &[text, unsafe] : cases) EXPECT_EQ(isUnsafeWireIdentifier(text), unsafe) << text.toStdString();
}

TEST(PlusFlagsJson, WritesEveryKeyInOrder) {
    EXPECT_EQ(PlusFlags({true, false, true, false, true}).toJson().dump(),
              R"({"syncEnabled":true,"sharesEnabled":false,"creditsEnabled":true,"agentsEnabled":false,"attestationEnforced":true})");
}

}  // namespace
