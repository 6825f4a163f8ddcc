/*
 * Tests the price book that fetches OpenRouter's model list, turns it into prices and keeps it in
 * a file. A refresh first passes the key, consent, background and freshness checks, and only then
 * sends a request, whose outcome comes back as a result kind. The fixture shares its clock, gate
 * and folder with the books it builds, so a test can change time or permissions on a live book, or
 * open a second book on the same file. Time moves by setting the test clock, so intervals of days
 * are checked without waiting.
 */
#include "network/curltransport.h"
#include "platform/clock.h"
#include "providers/openrouterpricebook.h"
#include "scriptedserver.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::providers;
using Kind = OpenRouterPriceBook::RefreshResult::Kind;
using Origin = OpenRouterPriceBook::Origin;

namespace {

// Tests flip the two flags between refreshes. Any id other than "openrouter" is refused, so a book
// asking under a different name would be skipped and fail the tests.
class ScriptedGate final : public PriceRefreshGate {
public:
    bool cloud = true;
    bool background = true;
    bool cloudPermitted(const QString &id) const override { return id == "openrouter" && cloud; }
    bool backgroundPermitted(const QString &id) const override { return id == "openrouter" && background; }
};

// Six entries of which three are usable: text prices, zero prices and numeric prices. The negative
// price, the unreadable price and the entry without pricing must be left out without spoiling the
// others.
const QByteArray modelList = R"({"data":[
  {"id":"OpenAI/GPT-X","pricing":{"prompt":"0.000003","completion":"0.000015"}},
  {"id":"meta/llama-free","pricing":{"prompt":"0","completion":"0"}},
  {"id":"openrouter/auto","pricing":{"prompt":"-1","completion":"-1"}},
  {"id":"broken/one","pricing":{"prompt":"n/a","completion":"0.1"}},
  {"id":"number/priced","pricing":{"prompt":0.0000005,"completion":0.000001}},
  {"id":"no/pricing"}
]})";

// Milliseconds in a day: 24 * 60 * 60 * 1000.
constexpr qint64 day = 86'400'000;

struct PriceBookFixture : ::testing::Test {
    QTemporaryDir folder;
    test::ScriptedServer server;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<ScriptedGate> gate = std::make_shared<ScriptedGate>();
    // The key callback reads this when it runs and not when the book is built, so a test may
    // change it between refreshes. The callback captures the fixture, which must therefore outlive
    // the book.
    bool hasKey = true;

    // An empty url selects the scripted server. Calling this twice gives two books with separate
    // memory but one folder, which is how the tests check what was saved.
    std::shared_ptr<OpenRouterPriceBook> makeBook(QString url = {}) {
        if (url.isEmpty()) url = server.url("/api/v1/models");
        return std::make_shared<OpenRouterPriceBook>(std::make_shared<network::CurlTransport>(), url,
                                                     [this]() -> QCoro::Task<bool> { co_return bool(hasKey); }, gate, folder.path(), clock);
    }
    OpenRouterPriceBook::RefreshResult refresh(OpenRouterPriceBook &book, Origin origin = Origin::interactive) {
        return test::await(book.refreshIfAllowed(origin));
    }
};

}  // namespace

// Prices arrive per token and are kept per million: 0.000003 * 1,000,000 = 3.0 and 0.0000005 *
// 1,000,000 = 0.5. The mixed-case "OpenAI/GPT-X" is found only under its lower-case form.
TEST(OpenRouterPriceBookParse, PerTokenPricesBecomePerMillionUnderLowerCasedIds) {
    const auto prices = OpenRouterPriceBook::parseModelList(modelList);
    ASSERT_TRUE(prices);
    EXPECT_EQ(prices->size(), 3);
    EXPECT_DOUBLE_EQ(prices->value("openai/gpt-x").inputPerMillion, 3.0);
    EXPECT_DOUBLE_EQ(prices->value("openai/gpt-x").outputPerMillion, 15.0);
    // A price of zero is a real price, so a free model stays in the list, unlike the one priced at
    // -1.
    EXPECT_TRUE(prices->contains("meta/llama-free"));
    EXPECT_DOUBLE_EQ(prices->value("number/priced").inputPerMillion, 0.5);
    EXPECT_FALSE(prices->contains("openrouter/auto"));  // variable pricing
    EXPECT_FALSE(prices->contains("broken/one"));

    // A body of the wrong shape gives no value at all, which callers can tell apart from a list
    // that was read.
    for (const char *bad : {"", "[]", "{\"data\":{}}", "{\"models\":[]}", "not json"})
        EXPECT_FALSE(OpenRouterPriceBook::parseModelList(bad)) << bad;
}

TEST_F(PriceBookFixture, FetchStoresPricesSendsNoKeyAndSavesTheFile) {
    server.enqueue(test::Reply::text(200, modelList, {{"ETag", "\"v1\""}, {"Content-Type", "application/json"}}));
    auto book = makeBook();
    EXPECT_FALSE(book->lastUpdated());
    EXPECT_EQ(refresh(*book), OpenRouterPriceBook::RefreshResult::of(Kind::updated));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/models");
    EXPECT_EQ(requests[0].header("Accept"), QByteArray("application/json"));
    EXPECT_FALSE(requests[0].header("Authorization"));
    // Nothing has been stored yet, so there is no ETag to offer.
    EXPECT_FALSE(requests[0].header("If-None-Match"));

    // The lookup trims blanks and ignores case, so this finds the entry stored as "openai/gpt-x".
    const auto price = book->livePrice("  OpenAI/GPT-X \n");
    ASSERT_TRUE(price);
    EXPECT_DOUBLE_EQ(price->price.inputPerMillion, 3.0);
    EXPECT_EQ(price->fetchedAtMs, clock->nowMs());
    EXPECT_EQ(book->lastUpdated(), clock->nowMs());
    EXPECT_FALSE(book->livePrice("unknown/model"));

    // A second book reads what the first one saved.
    ASSERT_TRUE(QFile::exists(QDir(folder.path()).filePath("openrouter-prices.json")));
    // No second reply is queued and no refresh is made, so the price can only come from the file.
    auto reopened = makeBook();
    ASSERT_TRUE(reopened->livePrice("openai/gpt-x"));
    EXPECT_EQ(reopened->livePrice("openai/gpt-x")->price, price->price);
}

TEST_F(PriceBookFixture, NotModifiedKeepsTheListAndSendsTheStoredETag) {
    server.enqueue(test::Reply::text(200, modelList, {{"ETag", "\"v1\""}}));
    server.enqueue(test::Reply::text(304, {}, {{"ETag", "\"v1\""}}));
    auto book = makeBook();
    ASSERT_EQ(refresh(*book).kind, Kind::updated);
    const qint64 firstFetch = clock->nowMs();

    // Two days is past the one-day refresh interval, so the second refresh is due, yet the list is
    // not stale and its ETag is still offered.
    clock->setMs(firstFetch + 2 * day);
    EXPECT_EQ(refresh(*book).kind, Kind::notModified);
    EXPECT_EQ(server.requests().at(1).header("If-None-Match"), QByteArray("\"v1\""));
    ASSERT_TRUE(book->livePrice("openai/gpt-x"));

    // Confirmed by the 304, the list counts from then: still usable 6 days after it.
    clock->setMs(firstFetch + 8 * day);
    // Counted from the first fetch, 8 days would be beyond the seven-day limit. This passes only
    // because the 304 moved the start to day 2.
    EXPECT_TRUE(book->livePrice("openai/gpt-x"));
}

TEST_F(PriceBookFixture, FailuresKeepTheSavedList) {
    server.enqueue(test::Reply::text(200, modelList, {{"ETag", "\"v1\""}}));
    auto book = makeBook();
    ASSERT_EQ(refresh(*book).kind, Kind::updated);

    // An empty but well-formed list counts as a failure too, since accepting it would replace the
    // saved prices with nothing.
    const struct {
        const char *name;
        test::Reply reply;
    } cases[] = {
        {"server error", test::Reply::text(500, "oops")},
        {"unreadable body", test::Reply::text(200, "<html>")},
        {"empty list", test::Reply::text(200, R"({"data":[]})")},
        {"cut off", test::Reply::closeDelimitedHead(200).raw("{\"data\":[").close()},
    };
    const qint64 fetched = clock->nowMs();
    // Starting one full interval after the fetch makes each refresh due, so no row is skipped as
    // fresh. The clock gains a second per row, and a failure does not hold back the next attempt.
    qint64 now = fetched + OpenRouterPriceBook::refreshIntervalMs;
    for (const auto &c : cases) {
        clock->setMs(now += 1000);
        server.enqueue(c.reply);
        const auto result = refresh(*book);
        EXPECT_EQ(result.kind, Kind::failed) << c.name;
        EXPECT_FALSE(result.reason.isEmpty()) << c.name;
    }
    // Failed attempts must not move the time of the last good list, or old prices would pass as
    // new. The reopened book checks the same for the file.
    EXPECT_EQ(book->lastUpdated(), fetched);
    EXPECT_TRUE(book->livePrice("openai/gpt-x"));
    auto reopened = makeBook();
    EXPECT_EQ(reopened->lastUpdated(), fetched);
}

TEST_F(PriceBookFixture, UnreachableServerFails) {
    auto book = makeBook(QStringLiteral("http://127.0.0.1:%1/models").arg(test::ScriptedServer::refusedPort()));
    const auto result = refresh(*book);
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_FALSE(result.reason.isEmpty());
    EXPECT_FALSE(book->lastUpdated());
}

TEST_F(PriceBookFixture, StalenessAfterSevenDays) {
    server.enqueue(test::Reply::text(200, modelList));
    auto book = makeBook();
    ASSERT_EQ(refresh(*book).kind, Kind::updated);
    const qint64 fetched = clock->nowMs();

    // The limit is inclusive: at exactly stalenessMs the list still counts, and one millisecond
    // later both the price and the update time are withheld.
    clock->setMs(fetched + OpenRouterPriceBook::stalenessMs);
    EXPECT_TRUE(book->livePrice("openai/gpt-x"));
    EXPECT_EQ(book->lastUpdated(), fetched);

    clock->setMs(fetched + OpenRouterPriceBook::stalenessMs + 1);
    EXPECT_FALSE(book->livePrice("openai/gpt-x"));
    EXPECT_FALSE(book->lastUpdated());

    // A stale list is refreshed; without an ETag none is sent.
    server.enqueue(test::Reply::text(200, modelList));
    EXPECT_EQ(refresh(*book).kind, Kind::updated);
    EXPECT_FALSE(server.requests().back().header("If-None-Match"));
    EXPECT_EQ(book->lastUpdated(), clock->nowMs());
}

// The rows depend on their order. The one queued reply must remain unused through the four skipped
// rows, is consumed by the fifth, and leaves the fresh list that the sixth row needs. In the third
// row both switches are off and missing consent is the reason reported.
TEST_F(PriceBookFixture, GatesDecideBeforeAnythingIsSent) {
    server.enqueue(test::Reply::text(200, modelList));
    const struct {
        const char *name;
        bool key, cloud, background;
        Origin origin;
        Kind expected;
    } cases[] = {
        {"no key", false, true, true, Origin::interactive, Kind::skippedNoKey},
        {"no consent", true, false, true, Origin::interactive, Kind::skippedNoConsent},
        {"no consent, background", true, false, false, Origin::background, Kind::skippedNoConsent},
        {"background cloud off", true, true, false, Origin::background, Kind::skippedBackgroundCloudOff},
        {"interactive ignores the background switch", true, true, false, Origin::interactive, Kind::updated},
        {"fresh list", true, true, true, Origin::background, Kind::skippedFresh},
    };
    auto book = makeBook();
    for (const auto &c : cases) {
        hasKey = c.key;
        gate->cloud = c.cloud;
        gate->background = c.background;
        EXPECT_EQ(refresh(*book, c.origin).kind, c.expected) << c.name;
    }
    // Only the updated row may have reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(PriceBookFixture, RefreshDueAgainAfterADay) {
    server.enqueue(test::Reply::text(200, modelList));
    server.enqueue(test::Reply::text(200, modelList));
    auto book = makeBook();
    ASSERT_EQ(refresh(*book).kind, Kind::updated);
    clock->setMs(clock->nowMs() + OpenRouterPriceBook::refreshIntervalMs - 1);
    EXPECT_EQ(refresh(*book).kind, Kind::skippedFresh);
    // One millisecond short was skipped above. This adds the missing one, so the list is now
    // exactly one interval old, which is already enough to be due.
    clock->setMs(clock->nowMs() + 1);
    EXPECT_EQ(refresh(*book).kind, Kind::updated);
}

TEST_F(PriceBookFixture, SecondRefreshWhileOneRunsIsSkipped) {
    server.enqueue(test::Reply::text(200, modelList));
    auto book = makeBook();
    // A QCoro task starts running when it is called, so the book is already busy when the next
    // line asks again. The task is kept and awaited at the end, which shows that the skipped call
    // did not disturb it.
    auto first = book->refreshIfAllowed(Origin::interactive);  // suspended in the request
    EXPECT_EQ(refresh(*book).kind, Kind::skippedInProgress);
    EXPECT_EQ(test::await(std::move(first)).kind, Kind::updated);
}

TEST_F(PriceBookFixture, DamagedFileMeansNoList) {
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    // Each content breaks a different expectation: not JSON, a time given as text, a number beyond
    // the range of a double, a missing time, and a valid time beside prices that are an array. In
    // every case the book must start as if no file existed.
    for (const QByteArray &content : {QByteArray("garbage"), QByteArray(R"({"fetchedAt":"soon","prices":{}})"),
                                      QByteArray(R"({"fetchedAt":1e400,"etag":5,"prices":{"a":1}})"),
                                      QByteArray(R"({"version":1,"prices":{}})"),
                                      QByteArray(R"({"version":1,"fetchedAt":)" + QByteArray::number(clock->nowMs()) + R"(,"prices":[]})")}) {
        QFile file(QDir(folder.path()).filePath("openrouter-prices.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Closing flushes the content to disk, so it has to happen before the book is built and
        // reads the file.
        file.close();
        auto book = makeBook();
        EXPECT_FALSE(book->lastUpdated()) << content.constData();
        EXPECT_FALSE(book->livePrice("openai/gpt-x")) << content.constData();
    }
}
