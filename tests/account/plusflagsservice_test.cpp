// The flags service over the reference account server on a test clock, and the catalogue.
#include "account/plusflagsservice.h"
#include "account/plusfeatures.h"

#include "accountfixture.h"

using namespace pellix;
using namespace pellix::account;
using test::AccountPeerTest;

namespace {

// Runs PlusFlagsService against the peer server with a clock that moves only when a test advances
// it, so five minutes pass at once. A test refreshes, steps the clock and refreshes again, and
// fetches() tells whether the service used its kept flags or asked the server. Listeners are
// checked through next(), which reads one item from a stream. The last test leaves the service
// aside and checks how flags, the implemented set and the pcc argument together decide what each
// feature shows.
class FlagsService : public AccountPeerTest {
protected:
    // Each call gives a service with its own kept flags, but all of them share the fixture's clock
    // and peer.
    std::shared_ptr<PlusFlagsService> service() {
        auto api = std::make_shared<PlusAPIClient>(PlusEndpoint(peer.baseUrl(), false), tokens, transport,
                                                   PlusRetryPolicy(1, 0.5, 8, 20), u"mac"_qs, standardPlusRandom(),
                                                   async::realSleep());
        return std::make_shared<PlusFlagsService>(api, clock);
    }
    // Counts over the whole test and over every service in it, so a test with two services
    // compares against an earlier count.
    std::size_t fetches() { return peer.requests(u"GET /v1/flags"_qs).size(); }
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
};

template <class T>
std::optional<T> next(async::AsyncStream<T> &stream) {
    // The stream is passed as a parameter, not captured: a coroutine frame holds its parameters
    // but not the captures of the lambda that started it.
    auto read = [](async::AsyncStream<T> &s) -> QCoro::Task<std::optional<T>> {
        auto value = co_await s.next();
        co_return value;
    };
    return test::await(read(stream), std::chrono::seconds(10));
}

TEST_F(FlagsService, FreshForJustUnderFiveMinutesAndStaleWhenTheClockWentBack) {
    auto s = service();
    test::await(s->refreshIfStale());
    EXPECT_EQ(fetches(), 1u);
    EXPECT_EQ(s->flags(), PlusFlags{});
    // One millisecond short of the lifetime, so the kept flags still serve. The next step makes
    // the age exactly 300,000 ms, which already counts as stale.
    clock->advance(std::chrono::milliseconds(299'999));
    test::await(s->refreshIfStale());
    EXPECT_EQ(fetches(), 1u);
    clock->advance(std::chrono::milliseconds(1));
    test::await(s->refreshIfStale());
    EXPECT_EQ(fetches(), 2u);
    // The last fetch now lies 1 ms in the future. A negative age counts as stale; otherwise a
    // clock set far back would keep old flags for a long time.
    clock->advance(std::chrono::milliseconds(-1));
    test::await(s->refreshIfStale());
    EXPECT_EQ(fetches(), 3u);
}

// The periodic refresh waits until the kept flags go stale, never less than a millisecond and
// never more than their lifetime, also with no flags or after a failed fetch.
TEST_F(FlagsService, TheNextRefreshIsDueWhenTheKeptFlagsGoStale) {
    using std::chrono::milliseconds;
    auto s = service();
    EXPECT_EQ(s->nextRefreshIn(), milliseconds(300'000)) << "nothing fetched yet";
    test::await(s->refreshIfStale());
    EXPECT_EQ(s->nextRefreshIn(), milliseconds(300'000));
    // Steps add up from the fetch: after 1, 200,001 and 299,999 ms the wait is 299,999, 99,999 and
    // 1. At 300,000 the flags are stale and the answer is a whole lifetime, not 0, so a loop
    // waiting on it can't spin.
    const struct {
        qint64 stepMs;
        qint64 dueMs;
    } steps[] = {{1, 299'999}, {200'000, 99'999}, {99'998, 1}, {1, 300'000}, {5'000, 300'000}};
    for (const auto &step : steps) {
        clock->advance(milliseconds(step.stepMs));
        EXPECT_EQ(s->nextRefreshIn(), milliseconds(step.dueMs)) << "after " << step.stepMs;
    }
    test::await(s->refreshIfStale());
    clock->advance(milliseconds(-10));
    EXPECT_EQ(s->nextRefreshIn(), milliseconds(300'000)) << "a clock that went back counts as stale";
    // Makes up for the 10 ms taken back, leaving an age of exactly 300,000 ms, so the next call
    // does fetch.
    clock->advance(milliseconds(300'010));
    fault({{"route", "GET /v1/flags"}, {"status", 500}, {"code", "internal_error"}});
    const auto beforeFailure = fetches();
    test::await(s->refreshIfStale());
    // Makes sure the failing request was really sent; otherwise the wait below would prove nothing
    // about failures.
    ASSERT_EQ(fetches(), beforeFailure + 1);
    EXPECT_EQ(s->nextRefreshIn(), milliseconds(300'000)) << "after a failed fetch: a whole lifetime";

    // A shorter lifetime is the service's whole rule.
    auto api = std::make_shared<PlusAPIClient>(PlusEndpoint(peer.baseUrl(), false), tokens, transport,
                                               PlusRetryPolicy(1, 0.5, 8, 20), u"mac"_qs, standardPlusRandom(),
                                               async::realSleep());
    // The lifetime is passed in here, and 499 and 500 ms repeat the boundary of the five-minute
    // case.
    auto shortLived = std::make_shared<PlusFlagsService>(api, clock, milliseconds(500));
    const auto before = fetches();
    test::await(shortLived->refreshIfStale());
    clock->advance(milliseconds(499));
    test::await(shortLived->refreshIfStale());
    EXPECT_EQ(fetches(), before + 1);
    EXPECT_EQ(shortLived->nextRefreshIn(), milliseconds(1));
    clock->advance(milliseconds(1));
    test::await(shortLived->refreshIfStale());
    EXPECT_EQ(fetches(), before + 2);
}

TEST_F(FlagsService, AFailedFetchKeepsNothingAndTheNextCallTriesAtOnce) {
    auto s = service();
    fault({{"route", "GET /v1/flags"}, {"status", 500}, {"code", "internal_error"}});
    test::await(s->refreshIfStale());
    EXPECT_EQ(s->flags(), std::nullopt);
    auto listener = s->stream();
    // A new listener first gets the current state. The in_place form is needed because there are
    // two optionals: an item did arrive, and it says there are no flags. A plain nullopt would
    // mean no item.
    EXPECT_EQ(next(listener), std::optional<std::optional<PlusFlags>>(std::in_place, std::nullopt));
    ASSERT_TRUE(peer.control(u"config"_qs, {{"account", {{"flags", {{"agentsEnabled", true}}}}}}));
    // The clock has not moved, so this fetches only because a failure doesn't start a lifetime.
    test::await(s->refreshIfStale());
    EXPECT_EQ(fetches(), 2u);
    const auto got = next(listener);
    // Both layers are checked before the double dereference below.
    ASSERT_TRUE(got && *got);
    EXPECT_TRUE((*got)->agentsEnabled);
}

TEST_F(FlagsService, EqualFlagsFetchedTwiceAreSentTwice) {
    auto s = service();
    auto listener = s->stream();
    EXPECT_EQ(next(listener), std::optional<std::optional<PlusFlags>>(std::in_place, std::nullopt));
    test::await(s->refreshIfStale());
    EXPECT_EQ(next(listener), std::optional<std::optional<PlusFlags>>(PlusFlags{}));
    clock->advance(std::chrono::minutes(5));
    test::await(s->refreshIfStale());
    // The stream does not drop repeats: a listener hears of each successful fetch, even when the
    // flags are equal.
    EXPECT_EQ(next(listener), std::optional<std::optional<PlusFlags>>(PlusFlags{}));
}

TEST(PlusFeatureCatalog, AvailabilityTableAndListed) {
    using A = FeatureAvailability;
    const auto &every = PlusClientSupport::implemented();
    const PlusFlags allFalse{};
    const PlusFlags allTrue{true, true, true, true, true};
    struct Row {
        std::optional<PlusFlags> flags;
        bool pcc;
        QList<A> expected;  // in allCases order: sync, workMode, sharing, includedAI, agents
    };
    // With no flags, everything the server controls is off. workMode needs flags to have been read
    // but none of them to be true. includedAI opens through either route: pcc alone is enough,
    // even without flags, and so are the flags with pcc false.
    const Row rows[] = {
        {std::nullopt, false, {A::serverOff, A::serverOff, A::serverOff, A::serverOff, A::serverOff}},
        {std::nullopt, true, {A::serverOff, A::serverOff, A::serverOff, A::available, A::serverOff}},
        {allFalse, false, {A::serverOff, A::available, A::serverOff, A::serverOff, A::serverOff}},
        {allFalse, true, {A::serverOff, A::available, A::serverOff, A::available, A::serverOff}},
        {allTrue, false, {A::available, A::available, A::available, A::available, A::available}},
    };
    for (const Row &row : rows) {
        const auto table = PlusFeatureCatalog::all(row.flags, every, row.pcc);
        QList<A> got;
        // Reads the table in allCases order, so the comparison doesn't depend on how the table
        // itself is ordered.
        for (PlusFeature f : PlusFeatures::allCases()) got.append(table.value(f));
        EXPECT_EQ(got, row.expected);
    }
    // Works on a copy, as the set from implemented() is shared. Without agents in it, the feature
    // reports notInThisVersion although its flag is true, and it disappears from the list.
    QSet<PlusFeature> withoutAgents = every;
    withoutAgents.remove(PlusFeature::agents);
    EXPECT_EQ(PlusFeatureCatalog::availability(PlusFeature::agents, allTrue, withoutAgents, false), A::notInThisVersion);
    EXPECT_EQ(PlusFeatureCatalog::listed(withoutAgents),
              (QList<PlusFeature>{PlusFeature::sync, PlusFeature::workMode, PlusFeature::sharing, PlusFeature::includedAI}));
    EXPECT_EQ(PlusFeatures::fromRawValue(u"includedAI"_qs), PlusFeature::includedAI);
    EXPECT_EQ(PlusFeatures::title(PlusFeature::agents), u"Always-on agents");
    EXPECT_EQ(PlusFeatures::summary(PlusFeature::workMode),
              u"Agents that work on your computer's folders. On your other computers you follow runs and approve actions.");
}

}  // namespace
