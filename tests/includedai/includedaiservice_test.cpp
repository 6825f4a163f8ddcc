// The provider service against the reference account server on a test clock: the preflight's
// paths, the usage readings and their spacing, the holds, consent, and the reading that lands
// after its account was forgotten.
#include "account/accountfixture.h"
#include "includedaifixture.h"
#include "includedai/includedaiservice.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::includedai;
using test::IncludedAIPeerTest;

namespace {

// The trailing Z in the text makes the result UTC, so the comparisons do not depend on the
// machine's zone.
QDateTime utc(const char *text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate); }

class Service : public IncludedAIPeerTest {};

TEST_F(Service, FlagsUnknownRefreshTheFlagsThenForceAReading) {
    struct Row {
        const char *name;
        std::function<void()> arrange;
        IncludedAIProblem problem;
        UsageLoad load;
    };
    // The last row stops the peer and nothing starts it again, so it has to stay last. A
    // switched-off module is an answer and leaves the load idle, while the 400 counts as a failed
    // reading.
    const std::vector<Row> rows = {
        {"the module switched off", [this] { fault({{"route", "GET /v1/ai/usage"}, {"status", 503}, {"code", "module_disabled"}}); },
         IncludedAIProblem::moduleOff, UsageLoad::idle},
        {"another failure", [this] { fault({{"route", "GET /v1/ai/usage"}, {"status", 400}, {"code", "invalid_request"}}); },
         IncludedAIProblem::unavailable, UsageLoad::failed},
        {"no connection (the peer stopped)", [this] { peer.stop(); }, IncludedAIProblem::offline, UsageLoad::offline},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        flagRefreshes = 0;
        // A new service for each row: the hold the first row leaves behind would otherwise answer
        // the second without a reading.
        auto service = make();
        EXPECT_EQ(service->state().availability, IncludedAIAvailability::flagsUnknown());
        row.arrange();
        const auto before = usageRequests();
        EXPECT_EQ(preflight(service), row.problem);
        // The refresh leaves the flag unknown, so the preflight cannot decide from it and goes on
        // to exactly one reading.
        EXPECT_EQ(flagRefreshes, 1);
        EXPECT_EQ(service->readingsStarted(), 1);
        // With the peer stopped there is no log to ask, so this check is for the first two rows.
        if (peer.port() && row.problem != IncludedAIProblem::offline) EXPECT_GT(usageRequests(), before);
        EXPECT_EQ(service->state().usageLoad, row.load);
        EXPECT_FALSE(service->state().processor);
    }
}

TEST_F(Service, TheModuleOffHoldEndsByTimeAndByAGoodReading) {
    auto service = make();
    // The fault is used up by one request. Later readings get the peer's own good answer, which
    // the rest of the test relies on.
    fault({{"route", "GET /v1/ai/usage"}, {"status", 503}, {"code", "module_disabled"}});
    EXPECT_EQ(preflight(service), IncludedAIProblem::moduleOff);
    EXPECT_EQ(service->state().availability, IncludedAIAvailability::notAvailable()) << "held off";

    clock->advance(std::chrono::minutes(1));
    const auto readings = service->readingsStarted();
    EXPECT_EQ(preflight(service), IncludedAIProblem::moduleOff);
    EXPECT_EQ(service->readingsStarted(), readings) << "the hold answers without asking the server";

    // One minute and four make five, the full length of the hold, and at exactly five minutes it
    // no longer applies.
    clock->advance(std::chrono::minutes(4));
    EXPECT_EQ(preflight(service), IncludedAIProblem::consentNeeded) << "five minutes on, a reading finds the processor";

    // A good reading ends a fresh hold at once.
    service->onProblem(IncludedAIProblem::moduleOff);
    EXPECT_EQ(service->state().availability, IncludedAIAvailability::notAvailable());
    // The reading is forced because the clock has not moved since the last one, and an unforced
    // call would be skipped for coming too soon.
    test::await(service->refreshUsage(true));
    // With the hold gone the availability falls back to what the flags say, and here they were
    // never fetched.
    EXPECT_EQ(service->state().availability, IncludedAIAvailability::flagsUnknown());
    EXPECT_EQ(preflight(service), IncludedAIProblem::consentNeeded);
}

TEST_F(Service, ConsentIsForTheProcessorTheServerNamesNow) {
    consent->grant(QStringLiteral("v1:a-processor"));
    flag = true;
    auto service = make();
    // The preflight also brings the processor's name from the server, which the required version
    // below is made of: "v1:" and then the processor's id.
    EXPECT_EQ(preflight(service), IncludedAIProblem::consentNeeded) << "agreed for a, the server reports peer-processor";
    const QString current = QStringLiteral("v1:peer-processor");
    EXPECT_EQ(service->requiredConsentVersion(), current);
    EXPECT_FALSE(gate->isConsentCurrent());

    // A sheet that named another company records nothing.
    service->grantConsent(QStringLiteral("v1:a-processor"));
    EXPECT_EQ(consent->agreedVersion(), u"v1:a-processor");
    service->grantConsent(current);
    EXPECT_EQ(consent->agreedVersion(), current);
    EXPECT_TRUE(service->state().consented);
    EXPECT_TRUE(gate->isConsentCurrent());
    EXPECT_EQ(preflight(service), std::nullopt);

    service->withdrawConsent();
    EXPECT_FALSE(consent->agreedVersion());
    EXPECT_FALSE(gate->isConsentCurrent());
    EXPECT_FALSE(service->state().consented);

    // Withdrawn through the gate (Privacy & Data), the state follows at once.
    service->grantConsent(current);
    ASSERT_TRUE(service->state().consented);
    int changes = 0;
    // Connected only after the grant, so the count holds what revoke() causes and nothing earlier.
    QObject::connect(service.get(), &IncludedAIService::stateChanged, [&changes] { ++changes; });
    gate->revoke();
    EXPECT_FALSE(consent->agreedVersion());
    EXPECT_FALSE(service->state().consented);
    // The state is checked straight after revoke(), but the signal may come through the event loop
    // and is waited for.
    EXPECT_TRUE(test::runUntil([&] { return changes == 1; }));
    EXPECT_EQ(preflight(service), IncludedAIProblem::consentNeeded);
}

TEST_F(Service, NothingIsAgreedWhileNotAvailable) {
    // A flag known to be false is not the same as one not fetched: it settles the answer with no
    // reading, where an unknown flag would start one.
    flag = false;
    auto service = make();
    EXPECT_EQ(service->state().availability, IncludedAIAvailability::notAvailable());
    service->grantConsent(QStringLiteral("v1:peer-processor"));
    EXPECT_FALSE(consent->agreedVersion());
    EXPECT_EQ(preflight(service), IncludedAIProblem::moduleOff);
    EXPECT_EQ(usageRequests(), 0u) << "a switched-off endpoint is not read";
}

TEST_F(Service, AReplyLeavingNothingMarksTheAllowanceUsedUntilTheReset) {
    consent->grant(QStringLiteral("v1:peer-processor"));
    flag = true;
    auto service = make();
    test::await(service->refreshUsage(true));
    ASSERT_TRUE(service->state().usage);
    const QDateTime resets = service->state().usage->resetsAt;
    EXPECT_FALSE(service->state().allowanceUsed());

    // Ten and five tokens make 15, at a cost of 15, and the last 0 is what remains of the
    // allowance. The reply names no reset date.
    service->onReply(AIUsageInfo{10, 5, 15, 15, 0});
    // The date is taken from the last reading, which is why a reading has to come first in this
    // test.
    EXPECT_EQ(service->state().usedUpUntil, resets);
    EXPECT_TRUE(service->state().allowanceUsed());
    // The reply was counted into the usage in hand, from 0 requests to 1, without asking the
    // server again.
    EXPECT_EQ(service->state().usage->requests, 1);

    config({{"ai", {{"allowanceMicroUsd", 0}}}});  // the server agrees: nothing left
    // Three seconds put the last reading outside the 2,000 ms spacing, so the preflight can ask
    // the server again.
    clock->advance(std::chrono::seconds(3));
    EXPECT_EQ(preflight(service), IncludedAIProblem::allowanceUsed(resets));
    EXPECT_TRUE(service->state().usage->isExhausted());
}

TEST_F(Service, AllowanceUsedWithoutADateLastsToTheNextMonthInUTC) {
    // The first row only moves on by a month. The second has one minute of the year left, so the
    // month has to carry over into January 2027.
    const std::vector<std::pair<const char *, const char *>> rows = {
        {"2026-03-15T10:00:00Z", "2026-04-01T00:00:00Z"},
        {"2026-12-31T23:59:00Z", "2027-01-01T00:00:00Z"},
    };
    for (const auto &[at, until] : rows) {
        SCOPED_TRACE(at);
        clock->setMs(utc(at).toMSecsSinceEpoch());
        flag = true;
        auto service = make();
        // This service has read no usage, so neither the problem nor a record gives it a date and
        // it has to work one out from the clock.
        service->onProblem(IncludedAIProblem::allowanceUsed());
        EXPECT_EQ(service->state().usedUpUntil, utc(until));
    }
}

TEST_F(Service, SlowDownHoldsTheHostedPathAndNotTheDevice) {
    consent->grant(QStringLiteral("v1:peer-processor"));
    flag = true;
    auto service = make();
    EXPECT_EQ(engineOf(service), IncludedAIEngine::creditsProxy);
    service->onProblem(IncludedAIProblem::slowDown(30));
    // The test clock has stood still since the hold began, so the full 30 seconds are still to
    // wait.
    EXPECT_EQ(problemOf(service), IncludedAIProblem::slowDown(30));

    auto engine = std::make_shared<test::TestPCCEngine>();
    // The engine's processor is Apple's, so the consent for the peer's processor does not cover
    // it. The record keeps one version, and this grant replaces the other.
    consent->grant(IncludedAIProcessor::apple().consentVersion());
    auto onDevice = make(engine);
    onDevice->onProblem(IncludedAIProblem::slowDown(30));
    // The credits flag is on as well, so this also shows that an available engine is chosen before
    // the hosted path.
    EXPECT_EQ(onDevice->state().availability, IncludedAIAvailability::available(IncludedAIEngine::privateCloudCompute));
    EXPECT_EQ(engineOf(onDevice), IncludedAIEngine::privateCloudCompute);
}

TEST_F(Service, TheNinthHostedRequestInAMinuteWaitsWholeSeconds) {
    consent->grant(QStringLiteral("v1:peer-processor"));
    flag = true;
    auto service = make();
    // The eight calls fall on one instant of the test clock, so their places all come free
    // together 60,000 ms later.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(engineOf(service), IncludedAIEngine::creditsProxy) << i;
    EXPECT_EQ(problemOf(service), IncludedAIProblem::slowDown(60)) << "a wait of 60,000 ms";
    clock->advance(std::chrono::milliseconds(59999));
    // The wait is rounded up to whole seconds. Rounded down, 1 ms would read as a wait of 0 while
    // the request is still refused.
    EXPECT_EQ(problemOf(service), IncludedAIProblem::slowDown(1)) << "a wait of 1 ms";
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(engineOf(service), IncludedAIEngine::creditsProxy);
}

TEST_F(Service, ReadingsAreSpacedAndJoined) {
    flag = true;
    auto service = make();
    test::await(service->refreshUsage(false));
    EXPECT_EQ(usageRequests(), 1u);
    clock->advance(std::chrono::seconds(1));
    test::await(service->refreshUsage(false));
    EXPECT_EQ(usageRequests(), 1u) << "within 2,000 ms of the last reading";
    test::await(service->refreshUsage(true));
    EXPECT_EQ(usageRequests(), 2u) << "forced";

    // Exactly 2,000 ms after the last reading is enough for an unforced one to go out again.
    clock->advance(std::chrono::milliseconds(2000));
    bool firstDone = false, secondDone = false;
    // The service is a parameter, not a capture, so the coroutine's own frame keeps it alive while
    // it waits. `done` is a reference, so the flags have to outlive both tasks.
    auto first = [](std::shared_ptr<IncludedAIService> s, bool &done) -> QCoro::Task<void> {
        co_await s->refreshUsage(false);
        done = true;
    };
    auto one = first(service, firstDone);
    auto two = first(service, secondDone);
    // Both calls have to come to an end: the one that starts no request of its own must not be
    // left waiting.
    ASSERT_TRUE(test::runUntil([&] { return firstDone && secondDone; }));
    EXPECT_EQ(usageRequests(), 3u) << "two unforced calls at once make one request";
    EXPECT_EQ(service->readingsStarted(), 3);
}

TEST_F(Service, EqualInputsAnnounceNothingAndForgetKeepsTheConsent) {
    consent->grant(QStringLiteral("v1:peer-processor"));
    flag = true;
    auto service = make();
    int announced = 0;
    QObject::connect(service.get(), &IncludedAIService::stateChanged, [&] { ++announced; });
    service->update(service->inputs());
    service->refresh();
    EXPECT_EQ(announced, 0);

    EXPECT_EQ(service->limits(), AILimits::defaults()) << "no usage record";
    EXPECT_EQ(preflight(service), std::nullopt);
    ASSERT_TRUE(service->state().usage);
    // The five numbers are written out, so a change to any of them shows here even when defaults()
    // changes along with it.
    EXPECT_EQ(service->limits(), (AILimits{60000, 64, 32000, 2048, 256000})) << "the peer reports only maxBodyBytes, 256000";
    // Fills the limiter, and the next line sets a hold, so that forget() has both to clear.
    for (int i = 0; i < 8; ++i) (void)engineOf(service);
    service->onProblem(IncludedAIProblem::moduleOff);

    // Counting starts again here because the preflight and the hold have announced changes of
    // their own.
    announced = 0;
    service->forget();
    EXPECT_EQ(announced, 1) << "one change, announced once";
    EXPECT_FALSE(service->state().usage);
    EXPECT_FALSE(service->state().processor);
    EXPECT_EQ(service->state().availability, IncludedAIAvailability::available(IncludedAIEngine::creditsProxy)) << "the hold is gone";
    EXPECT_EQ(consent->agreedVersion(), u"v1:peer-processor");
    EXPECT_EQ(engineOf(service), IncludedAIEngine::creditsProxy) << "the limiter was cleared";
}

TEST_F(Service, AReadingThatLandsAfterItsAccountWasForgottenChangesNothing) {
    flag = true;
    // The first account has one reply on record.
    ASSERT_FALSE(test::await(test::collectStream(api()->streamChat(AIChatRequest{{{"user", "Hello"}}, 64, std::nullopt}))).error);
    auto service = make();
    // The answer is held back for 1,500 ms, which leaves time to change accounts while the reading
    // is under way.
    config({{"ai", {{"usageDelayMs", 1500}}}});
    bool read = false;
    auto reading = [](std::shared_ptr<IncludedAIService> s, bool &done) -> QCoro::Task<void> {
        co_await s->refreshUsage(true);
        done = true;
    };
    auto first = reading(service, read);
    // Waits until the request has reached the server under the first account's token. Forgetting
    // any earlier would not test an answer that is already on its way.
    ASSERT_TRUE(test::runUntil([&] { return usageRequests() == 1; }));

    // Signed out, and another account in, while the answer is on its way.
    service->update(IncludedAIInputs{false, true});
    service->forget();
    auto other = peer.control(QStringLiteral("users"), {{"email", "other@example.test"}});
    ASSERT_TRUE(other);
    tokens->current = QString::fromStdString(other->at("idToken").get<std::string>());
    service->update(IncludedAIInputs{true, true});
    // With the delay gone, the second account's reading can finish before the first one's answer
    // comes.
    config({{"ai", {{"usageDelayMs", 0}}}});
    test::await(service->refreshUsage(true));
    ASSERT_TRUE(service->state().usage);
    EXPECT_EQ(service->state().usage->requests, 0);

    ASSERT_TRUE(test::runUntil([&] { return read; }));
    // The old reading is over by now; the extra 100 ms give any late change of state the time to
    // show.
    test::spinFor(std::chrono::milliseconds(100));
    ASSERT_TRUE(service->state().usage);
    EXPECT_EQ(service->state().usage->requests, 0) << "the first account's usage never shows";
    EXPECT_EQ(service->state().usage->usedMicroUsd, 0);
    // The late answer must leave the load alone too, neither failed nor still loading.
    EXPECT_EQ(service->state().usageLoad, UsageLoad::idle);
}

TEST(IncludedAIServiceFormat, TheResetDateInTheLocalesMediumStyle) {
    const QDateTime march = utc("2026-03-01T00:00:00Z");
    EXPECT_EQ(IncludedAIService::formatReset(march, QTimeZone::utc(), QLocale(QStringLiteral("en_GB"))), u"1 Mar 2026");
    EXPECT_EQ(IncludedAIService::formatReset(march, QTimeZone::utc(), QLocale(QStringLiteral("en_US"))), u"Mar 1, 2026");
    // The zone decides the day.
    EXPECT_EQ(IncludedAIService::formatReset(march, QTimeZone("America/New_York"), QLocale(QStringLiteral("en_GB"))),
              u"28 Feb 2026");
}

}  // namespace
