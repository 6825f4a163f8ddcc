#include "budget/budgetgate.h"
#include "budget/monthcalendar.h"
#include "budget/paidrequestlane.h"
#include "budget/requestturn.h"
#include "support/testsupport.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace pellix;
using namespace pellix::budget;

namespace {

qint64 utcMs(const char *iso) {
    const QDateTime dt = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    EXPECT_TRUE(dt.isValid()) << iso;
    return dt.toMSecsSinceEpoch();
}

class FixedSpend final : public SpendSource {
public:
    double value = 0;
    int calls = 0;
    qint64 lastStart = 0;
    double spendSince(qint64 startMs) override {
        ++calls;
        lastStart = startMs;
        return value;
    }
};

struct GateFixture : ::testing::Test {
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(utcMs("2026-03-15T12:00:00Z"));
    std::shared_ptr<FixedSpend> spend = std::make_shared<FixedSpend>();
    QSet<QString> lanIds{QStringLiteral("lan-box")};
    BudgetGate gate{defaults, MonthCalendar(clock, QTimeZone("Europe/Berlin")), spend,
                    [this](const QString &id) { return lanIds.contains(id); }, QStringLiteral("en_US")};

    void setBudget(double usd) { BudgetManager(defaults).setMonthlyBudgetUSD(usd); }
};

// One caller waiting for its turn: whether it has answered, and the turn it was given.
struct Taker {
    bool answered = false;
    std::optional<PaidRequestLane::Lease> turn;
    std::stop_source stop;
};

QCoro::Task<void> take(QCoro::Task<std::optional<PaidRequestLane::Lease>> waiting, Taker &taker) {
    auto turn = co_await std::move(waiting);
    taker.turn = std::move(turn);
    taker.answered = true;
}

// One caller of requirePaidTurn: whether it has answered, its turn, or the cap's spoken refusal.
struct Required {
    bool answered = false;
    std::optional<PaidRequestLane::Lease> turn;
    std::optional<QString> refusal;
};

QCoro::Task<void> require(QCoro::Task<std::optional<PaidRequestLane::Lease>> waiting, Required &r) {
    std::optional<QString> refusal;
    try {
        auto turn = co_await std::move(waiting);
        r.turn = std::move(turn);
    } catch (const BudgetGate::BudgetExceededError &e) {
        refusal = e.spoken();
    }
    r.refusal = refusal;
    r.answered = true;
}

// One clear() of a turn: whether it has answered, and how.
struct Cleared {
    bool answered = false;
    RequestTurn::Cleared result = RequestTurn::Cleared::stopped;
};

QCoro::Task<void> clearIn(std::shared_ptr<RequestTurn> turn, Cleared &c, std::stop_token stop = {}) {
    auto clearing = RequestTurn::clear(std::move(turn), std::move(stop));
    c.result = co_await std::move(clearing);
    c.answered = true;
}

// A clear() expected to answer without waiting.
RequestTurn::Cleared clearNow(const std::shared_ptr<RequestTurn> &turn) {
    Cleared c;
    clearIn(turn, c);
    EXPECT_TRUE(test::runUntil([&] { return c.answered; }, std::chrono::milliseconds(500))) << "it waited";
    return c.result;
}

}  // namespace

TEST(MonthCalendar, KeysAndStartsFollowTheLocalZoneAcrossClockChanges) {
    struct Case {
        const char *zone;
        const char *instant;
        const char *key;
        const char *start;
    };
    const Case cases[] = {
        // Berlin moves to summer time on 29 March 2026: March starts at UTC+1, April at UTC+2.
        {"Europe/Berlin", "2026-03-31T21:59:59Z", "2026-03", "2026-02-28T23:00:00Z"},
        {"Europe/Berlin", "2026-03-31T22:00:00Z", "2026-04", "2026-03-31T22:00:00Z"},
        {"Europe/Berlin", "2026-10-31T23:30:00Z", "2026-11", "2026-10-31T23:00:00Z"},
        // New York leaves summer time on 1 November 2026 itself, at 02:00: the month still
        // begins at EDT midnight.
        {"America/New_York", "2026-11-01T03:59:00Z", "2026-10", "2026-10-01T04:00:00Z"},
        {"America/New_York", "2026-11-01T10:00:00Z", "2026-11", "2026-11-01T04:00:00Z"},
        {"America/New_York", "2026-12-01T04:59:00Z", "2026-11", "2026-11-01T04:00:00Z"},
        // Asunción skipped midnight on 1 October 2017 (00:00 became 01:00): the month starts at
        // 01:00 local time, not at a midnight that never was.
        {"America/Asuncion", "2017-10-01T12:00:00Z", "2017-10", "2017-10-01T04:00:00Z"},
        {"UTC", "2026-01-01T00:00:00Z", "2026-01", "2026-01-01T00:00:00Z"},
        {"UTC", "2025-12-31T23:59:59Z", "2025-12", "2025-12-01T00:00:00Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.instant);
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid());
        auto clock = std::make_shared<platform::TestClock>(utcMs(c.instant));
        const MonthCalendar calendar(clock, zone);
        EXPECT_EQ(calendar.monthKey(), QString::fromLatin1(c.key));
        ASSERT_TRUE(calendar.startOfMonthMs().has_value());
        EXPECT_EQ(*calendar.startOfMonthMs(), utcMs(c.start));
    }
}

TEST(BudgetManager, StoresOnlySoundBudgets) {
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    BudgetManager manager(defaults);
    EXPECT_EQ(manager.monthlyBudgetUSD(), 0);
    EXPECT_FALSE(manager.isBudgetSet());
    EXPECT_EQ(manager.fractionUsed(5), 0);
    for (double bad : {-5.0, std::numeric_limits<double>::quiet_NaN()}) {
        manager.setMonthlyBudgetUSD(bad);
        EXPECT_EQ(defaults->value(BudgetManager::budgetKey).toDouble(), 0);
        EXPECT_FALSE(manager.isBudgetSet());
    }
    manager.setMonthlyBudgetUSD(10);
    EXPECT_TRUE(manager.isBudgetSet());
    EXPECT_DOUBLE_EQ(manager.fractionUsed(15), 1.5);
}

TEST_F(GateFixture, NoBudgetBlocksNothingAndCannotBeRaised) {
    spend->value = 1e9;
    EXPECT_FALSE(gate.blockNotice(QStringLiteral("openai"), true));
    EXPECT_FALSE(gate.blockNotice(QStringLiteral("openai"), false));
    EXPECT_NO_THROW(gate.require(QStringLiteral("openai")));
    EXPECT_EQ(gate.chatCapUSD(), 0);
    EXPECT_EQ(gate.raiseCapForThisMonth(), 0);
    for (const QString &key : {BudgetGate::raiseMonthKey, BudgetGate::raiseStepsKey, BudgetGate::raiseExtraKey})
        EXPECT_FALSE(defaults->contains(key)) << key.toStdString();
}

TEST_F(GateFixture, SpendEqualToTheCapBlocks) {
    setBudget(10);
    struct Case {
        double spend;
        bool blocked;
    };
    for (const Case c : {Case{10.0, true}, Case{9.99, false}, Case{12.0, true}, Case{0.0, false}}) {
        SCOPED_TRACE(c.spend);
        spend->value = c.spend;
        EXPECT_EQ(gate.blockNotice(QStringLiteral("anthropic"), true).has_value(), c.blocked);
        EXPECT_EQ(gate.blockReason(QStringLiteral("anthropic"), false).has_value(), c.blocked);
    }
    // The spend is asked for this month's first instant in the gate's zone.
    EXPECT_EQ(spend->lastStart, utcMs("2026-02-28T23:00:00Z"));
}

TEST_F(GateFixture, FreeProvidersAreNeverBlockedNorPriced) {
    setBudget(10);
    spend->value = 1000;
    for (const char *id : {"pellix_included", "apple", "local", "lan-box"}) {
        EXPECT_FALSE(gate.blockNotice(QString::fromLatin1(id), true)) << id;
        EXPECT_NO_THROW(gate.require(QString::fromLatin1(id))) << id;
    }
    EXPECT_EQ(spend->calls, 0);
    EXPECT_TRUE(gate.blockNotice(QStringLiteral("lan-box-2"), true));
}

TEST_F(GateFixture, TheBlockTextsInDisplayAndSpokenForm) {
    setBudget(20);
    spend->value = 20.5;
    const auto usual = gate.blockNotice(QStringLiteral("openai"), false);
    ASSERT_TRUE(usual);
    EXPECT_EQ(usual->display,
              QStringLiteral("Your monthly budget of $20.00 is used up (about $20.50 this month, estimated). Nothing was "
                             "sent. Raise the budget in Usage & Costs, or switch to an on-device model."));
    EXPECT_EQ(usual->spoken,
              QStringLiteral("Your monthly budget of 20.00 US dollars is used up (about 20.50 US dollars this month, "
                             "estimated). Nothing was sent. Raise the budget in Usage & Costs, or switch to an "
                             "on-device model."));
    try {
        gate.require(QStringLiteral("openai"));
        ADD_FAILURE() << "require did not throw";
    } catch (const BudgetGate::BudgetExceededError &e) {
        EXPECT_EQ(e.reason(), usual->display);
        EXPECT_EQ(e.errorDescription(), usual->display);
    }

    const auto chat = gate.blockNotice(QStringLiteral("openai"), true);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->display,
              QStringLiteral("Your monthly budget of $20.00 is used up (about $20.50 this month, estimated). Nothing was "
                             "sent. Raise the cap by $20.00 for this month with one tap, change the budget in Usage & "
                             "Costs, or switch to an on-device model."));

    gate.raiseCapForThisMonth();
    spend->value = 41;
    const auto raised = gate.blockNotice(QStringLiteral("openai"), true);
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->display,
              QStringLiteral("Your raised budget of $40.00 for this month is used up (about $41.00 spent, estimated). "
                             "Nothing was sent. Raise the cap by another $20.00 with one tap, change the budget in "
                             "Usage & Costs, or switch to an on-device model."));
    EXPECT_EQ(raised->spoken,
              QStringLiteral("Your raised budget of 40.00 US dollars for this month is used up (about 41.00 US dollars "
                             "spent, estimated). Nothing was sent. Raise the cap by another 20.00 US dollars with one "
                             "tap, change the budget in Usage & Costs, or switch to an on-device model."));
    EXPECT_EQ(gate.raisedBannerText(false),
              QStringLiteral("Budget cap raised for this month to $40.00 (your usual cap is $20.00). About $41.00 spent "
                             "so far, estimated. Agents and background tasks still stop at $20.00. It switches back "
                             "automatically next month."));
}

TEST_F(GateFixture, EuroLocaleAddsTheApproximateAmount) {
    BudgetGate euro{defaults, MonthCalendar(clock, QTimeZone("Europe/Berlin")), spend, {}, QStringLiteral("de_DE")};
    setBudget(20);
    spend->value = 20.5;
    const auto notice = euro.blockNotice(QStringLiteral("openai"), false);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->display.startsWith(QStringLiteral("Your monthly budget of $20.00 (approx. ")))
        << notice->display.toStdString();
    EXPECT_TRUE(notice->spoken.startsWith(QStringLiteral("Your monthly budget of 20.00 US dollars, about ")))
        << notice->spoken.toStdString();
}

TEST_F(GateFixture, EachRaiseAddsOneBudgetForThisMonthOnly) {
    setBudget(10);
    EXPECT_EQ(gate.raiseButtonTitle(false), QStringLiteral("Raise cap for this month (+$10)"));
    EXPECT_EQ(gate.raiseButtonTitle(true), QStringLiteral("Raise cap for this month (+10 US dollars)"));
    EXPECT_DOUBLE_EQ(gate.raiseCapForThisMonth(), 20);
    EXPECT_DOUBLE_EQ(gate.raiseCapForThisMonth(), 30);
    EXPECT_EQ(gate.raiseSteps(), 2);
    EXPECT_DOUBLE_EQ(gate.raiseExtraUSD(), 20);
    EXPECT_DOUBLE_EQ(gate.chatCapUSD(), 30);
    EXPECT_EQ(defaults->value(BudgetGate::raiseMonthKey).toString(), QStringLiteral("2026-03"));
    EXPECT_EQ(gate.raiseButtonTitle(false), QStringLiteral("Raise cap by another $10"));

    // The chat goes through under the raised cap; agents still stop at the usual one.
    spend->value = 15;
    EXPECT_FALSE(gate.blockNotice(QStringLiteral("openai"), true));
    EXPECT_THROW(gate.require(QStringLiteral("openai")), BudgetGate::BudgetExceededError);

    // A new budget moves the base, not the extra already stored.
    setBudget(12);
    EXPECT_DOUBLE_EQ(gate.chatCapUSD(), 32);
}

TEST_F(GateFixture, TheRaiseLapsesAtLocalMidnightOfTheNextMonth) {
    setBudget(10);
    // 23:30 on 31 March in Berlin, just after the spring clock change.
    clock->setMs(utcMs("2026-03-31T21:30:00Z"));
    gate.raiseCapForThisMonth();
    EXPECT_TRUE(gate.isCapRaisedForThisMonth());
    clock->setMs(utcMs("2026-03-31T21:59:59Z"));
    EXPECT_EQ(gate.raiseSteps(), 1);

    clock->setMs(utcMs("2026-03-31T22:00:00Z"));  // 00:00 on 1 April, local
    EXPECT_EQ(gate.raiseSteps(), 0);
    EXPECT_EQ(gate.raiseExtraUSD(), 0);
    EXPECT_DOUBLE_EQ(gate.chatCapUSD(), 10);
    EXPECT_TRUE(defaults->contains(BudgetGate::raiseStepsKey));  // stale, but read as no raise
    EXPECT_EQ(gate.raiseButtonTitle(false), QStringLiteral("Raise cap for this month (+$10)"));

    EXPECT_DOUBLE_EQ(gate.raiseCapForThisMonth(), 20);
    EXPECT_EQ(gate.raiseSteps(), 1);
    EXPECT_EQ(defaults->value(BudgetGate::raiseMonthKey).toString(), QStringLiteral("2026-04"));
}

TEST_F(GateFixture, RestoreRemovesEveryRaiseKey) {
    setBudget(10);
    gate.raiseCapForThisMonth();
    gate.restoreCap();
    for (const QString &key : {BudgetGate::raiseMonthKey, BudgetGate::raiseStepsKey, BudgetGate::raiseExtraKey})
        EXPECT_FALSE(defaults->contains(key)) << key.toStdString();
    EXPECT_FALSE(gate.isCapRaisedForThisMonth());
    EXPECT_DOUBLE_EQ(gate.chatCapUSD(), 10);
}

TEST_F(GateFixture, DamagedRaiseKeysReadAsNoExtra) {
    setBudget(10);
    struct Case {
        QVariant steps;
        QVariant extra;
        int expectedSteps;
        double expectedCap;
    };
    const Case cases[] = {
        {qlonglong(2), -50.0, 2, 10},
        {qlonglong(0), 30.0, 0, 10},
        {qlonglong(-3), 30.0, 0, 10},
        {QStringLiteral("x"), 30.0, 0, 10},
        {qlonglong(1), QStringLiteral("nan"), 1, 10},
    };
    for (const Case &c : cases) {
        defaults->setValue(BudgetGate::raiseMonthKey, QStringLiteral("2026-03"));
        defaults->setValue(BudgetGate::raiseStepsKey, c.steps);
        defaults->setValue(BudgetGate::raiseExtraKey, c.extra);
        EXPECT_EQ(gate.raiseSteps(), c.expectedSteps);
        EXPECT_DOUBLE_EQ(gate.chatCapUSD(), c.expectedCap);
    }
}

// Takers are served first come, first served, one at a time and only once nothing counted is in
// flight; a stopped taker leaves the queue without a turn and holds up nobody.
TEST(PaidRequestLane, TurnsGoOneAtATimeInOrderOnceNothingIsInFlight) {
    PaidRequestLane lane;
    auto reply = lane.hold();
    std::array<Taker, 4> takers;
    for (auto &t : takers) take(lane.waitForTurn(t.stop.get_token()), t);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(lane.waiting(), 4);
    for (const auto &t : takers) EXPECT_FALSE(t.answered);

    takers[0].stop.request_stop();
    ASSERT_TRUE(test::runUntil([&] { return takers[0].answered; }));
    EXPECT_FALSE(takers[0].turn.has_value());
    EXPECT_EQ(lane.waiting(), 3);

    reply.release();
    ASSERT_TRUE(test::runUntil([&] { return takers[1].answered; }));
    EXPECT_TRUE(takers[1].turn.has_value());
    EXPECT_EQ(lane.inFlight(), 1);
    // A reply the user sends meanwhile is counted at once; the next taker waits for both.
    auto second = lane.hold();
    takers[1].turn->release();
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(takers[2].answered);
    second.release();
    ASSERT_TRUE(test::runUntil([&] { return takers[2].answered; }));
    EXPECT_FALSE(takers[3].answered);
    // A taker stopped just as its turn comes still holds it until it lets go.
    takers[3].stop.request_stop();
    takers[2].turn.reset();
    ASSERT_TRUE(test::runUntil([&] { return takers[3].answered; }));
    ASSERT_TRUE(takers[3].turn.has_value());
    EXPECT_EQ(lane.inFlight(), 1);
    takers[3].turn.reset();
    EXPECT_EQ(lane.inFlight(), 0);
    EXPECT_EQ(lane.waiting(), 0);

    Taker late;
    take(lane.waitForTurn(late.stop.get_token()), late);
    ASSERT_TRUE(test::runUntil([&] { return late.answered; }));
    EXPECT_TRUE(late.turn.has_value()) << "an empty lane gives its turn at once";
}

// Only a paid provider under a set budget queues; a paid one without a budget is counted without
// waiting, so a budget set while it runs makes the next wait for it; the rest neither wait nor
// count.
TEST_F(GateFixture, PaidTurnsQueueOnlyForPaidProvidersUnderABudget) {
    auto hold = gate.holdPaidRequest(QStringLiteral("openai"));
    EXPECT_TRUE(hold.isHeld()) << "no budget set, and still counted in flight";
    Taker uncapped;
    take(gate.waitForPaidTurn(QStringLiteral("openai"), {}), uncapped);
    ASSERT_TRUE(test::runUntil([&] { return uncapped.answered; })) << "waited with no budget set";
    EXPECT_TRUE(uncapped.turn && uncapped.turn->isHeld());
    EXPECT_EQ(gate.paidLane().inFlight(), 2);
    uncapped.turn.reset();
    setBudget(5);
    for (const char *id : {"pellix_included", "apple", "local", "lan-box"}) {
        EXPECT_FALSE(gate.holdPaidRequest(QString::fromLatin1(id)).isHeld()) << id;
        Taker free;
        take(gate.waitForPaidTurn(QString::fromLatin1(id), {}), free);
        ASSERT_TRUE(test::runUntil([&] { return free.answered; })) << id;
        ASSERT_TRUE(free.turn.has_value()) << id;
        EXPECT_FALSE(free.turn->isHeld()) << id;
    }
    Taker paid;
    take(gate.waitForPaidTurn(QStringLiteral("anthropic"), {}), paid);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(paid.answered) << "did not wait for the request begun before the budget was set";
    hold.release();
    ASSERT_TRUE(test::runUntil([&] { return paid.answered; }));
    EXPECT_TRUE(paid.turn.has_value() && paid.turn->isHeld());
    EXPECT_EQ(gate.paidLane().inFlight(), 1);
}

// A chat reply's turn is counted at once unless others are in flight and the room under the
// chat cap is no more than they may cost (each request at least the costliest answer seen); then
// it takes its turn at its first request. It counts every request it may send.
TEST_F(GateFixture, AChatReplyStartsAtOnceOnlyWhenWhatIsInFlightLeavesRoom) {
    setBudget(10);
    spend->value = 6;  // room: 4
    const std::shared_ptr<const BudgetGate> shared(&gate, [](const BudgetGate *) {});
    const QString openai = QStringLiteral("openai");
    const PaidRequestLane &lane = gate.paidLane();
    auto first = RequestTurn::startNow(shared, openai, true, 1, 1.5);
    EXPECT_EQ(lane.inFlight(), 1) << "nothing in flight";
    auto second = RequestTurn::startNow(shared, openai, true, 1, 1.5);
    EXPECT_EQ(lane.inFlight(), 2) << "4 of room, 1.50 in flight";
    EXPECT_DOUBLE_EQ(lane.inFlightCost(), 3.0);
    auto third = RequestTurn::startNow(shared, openai, true, 1, 1.0);
    EXPECT_EQ(lane.inFlight(), 3) << "4 of room, 3.00 in flight";
    auto fourth = RequestTurn::startNow(shared, openai, true, 1, 1.0);
    EXPECT_EQ(lane.inFlight(), 3) << "4 of room, 4.00 in flight";
    second.reset();
    third.reset();
    // Three summaries and a pass: each counted.
    auto several = RequestTurn::startNow(shared, openai, true, 4, 0.5);
    EXPECT_EQ(lane.inFlight(), 2) << "4 of room, 1.50 in flight";
    EXPECT_DOUBLE_EQ(lane.inFlightCost(), 1.5 + 4 * 0.5);
    // An ask in flight that said nothing of its cost counts as the costliest answer seen, and so
    // does every request that said less.
    gate.noteAnswer(openai, QStringLiteral("gpt-4o"), 1'000'000, 0);  // $2.50
    EXPECT_DOUBLE_EQ(lane.costliest(), 2.5);
    auto ask = gate.holdPaidRequest(openai);
    EXPECT_DOUBLE_EQ(lane.inFlightCost(), 2.5 + 4 * 2.5 + 2.5);
    several.reset();
    ask.release();

    // The turn that did not start takes its turn at its first request, once the others are done.
    Cleared waiting;
    clearIn(fourth, waiting);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(waiting.answered);
    EXPECT_EQ(lane.waiting(), 1);
    first.reset();
    ASSERT_TRUE(test::runUntil([&] { return waiting.answered; }));
    EXPECT_EQ(waiting.result, RequestTurn::Cleared::go);
    EXPECT_EQ(lane.inFlight(), 1);
    fourth->end();
    EXPECT_EQ(lane.inFlight(), 0);
    EXPECT_DOUBLE_EQ(lane.inFlightCost(), 0.0);

    // Far from the cap nothing waits; with no cap neither; a free provider holds nothing.
    setBudget(1000);
    std::vector<std::shared_ptr<RequestTurn>> many;
    for (int i = 0; i < 4; ++i) many.push_back(RequestTurn::startNow(shared, openai, true, 5, 5));
    EXPECT_EQ(lane.inFlight(), 4);
    setBudget(0);
    many.push_back(RequestTurn::startNow(shared, openai, true, 5, 500));
    EXPECT_EQ(lane.inFlight(), 5);
    many.push_back(RequestTurn::startNow(shared, QStringLiteral("local"), true, 5, 5));
    EXPECT_EQ(lane.inFlight(), 5);
}

// Each request of a turn reads the cap with what else is in flight: it goes while the room, less
// what the turn holds unsaved, is more than the others may cost; else it steps aside until no
// other request runs, counting only what it holds unsaved, and is refused once the billed spend
// has reached the cap. Whatever the order, the cap is passed by one request at most.
TEST_F(GateFixture, EachRequestOfATurnReadsTheCapWithWhatIsInFlight) {
    const std::shared_ptr<const BudgetGate> shared(&gate, [](const BudgetGate *) {});
    const QString openai = QStringLiteral("openai");
    const PaidRequestLane &lane = gate.paidLane();
    gate.noteAnswer(openai, QStringLiteral("gpt-4o"), 500'000, 0);  // an answer costs $1.25
    const auto bill = [&](const std::shared_ptr<RequestTurn> &turn, bool saved) {
        turn->answered(QStringLiteral("gpt-4o"), 500'000, 0, saved);
        if (saved) spend->value += 1.25;
    };

    // $1.30 of room beside a reply in flight: a summary goes, the next waits for the reply and is
    // refused once it is counted; the refusal holds for the rest of the turn.
    setBudget(1.30);
    auto reply = RequestTurn::startNow(shared, openai, true, 1, 0);
    EXPECT_EQ(clearNow(reply), RequestTurn::Cleared::go);
    auto compacted = RequestTurn::startNow(shared, openai, true, 3, 0);
    ASSERT_EQ(lane.inFlight(), 2) << "$1.30 of room, $1.25 in flight";
    EXPECT_DOUBLE_EQ(lane.inFlightCost(), 1.25 + 3 * 1.25);
    EXPECT_EQ(clearNow(compacted), RequestTurn::Cleared::go);
    bill(compacted, true);
    Cleared second;
    clearIn(compacted, second);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(second.answered) << "sent with the reply in flight and $0.05 of room";
    EXPECT_EQ(lane.running(), 1);
    EXPECT_DOUBLE_EQ(lane.inFlightCost(), 1.25) << "a turn aside counts what it holds unsaved";
    bill(reply, true);
    reply->end();
    ASSERT_TRUE(test::runUntil([&] { return second.answered; }));
    EXPECT_EQ(second.result, RequestTurn::Cleared::refused);
    ASSERT_TRUE(compacted->refusal());
    EXPECT_EQ(compacted->refusal()->display, gate.blockNotice(openai, true)->display) << "about $2.50, as the month says";
    EXPECT_EQ(clearNow(compacted), RequestTurn::Cleared::refused);
    compacted->end();
    EXPECT_DOUBLE_EQ(spend->value, 2.50);

    // Two tool-calling turns far from the cap, then the cap lowered under what they were billed:
    // neither waits for the other; one that waited aside holds its passes in the spend the
    // others read, and each is refused once nothing else runs.
    spend->value = 0;
    setBudget(100);
    auto x = RequestTurn::startNow(shared, openai, true, 5, 0);
    auto y = RequestTurn::startNow(shared, openai, true, 5, 0);
    EXPECT_EQ(clearNow(x), RequestTurn::Cleared::go);
    bill(x, false);
    EXPECT_EQ(clearNow(y), RequestTurn::Cleared::go);
    bill(y, false);
    setBudget(2.60);
    Cleared xNext;
    clearIn(x, xNext);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(xNext.answered) << "room $1.35 beside a turn that may send 4 more";
    EXPECT_FALSE(gate.blockNotice(openai, true)) << "$1.25 held aside is under the cap";
    EXPECT_EQ(clearNow(y), RequestTurn::Cleared::go) << "room $1.35, $1.25 held aside";
    bill(y, false);
    EXPECT_EQ(clearNow(y), RequestTurn::Cleared::refused) << "nothing else runs and $3.75 is billed";
    EXPECT_NE(y->refusal()->display.indexOf(QStringLiteral("$3.75")), -1) << y->refusal()->display.toStdString();
    spend->value += 2.50;  // y's reply saved with its two passes
    y->end();
    ASSERT_TRUE(test::runUntil([&] { return xNext.answered; }));
    EXPECT_EQ(xNext.result, RequestTurn::Cleared::refused);
    EXPECT_NE(x->refusal()->display.indexOf(QStringLiteral("$3.75")), -1) << x->refusal()->display.toStdString();
    spend->value += 1.25;
    x->end();
    EXPECT_LT(spend->value - 1.25, 2.60) << "more than one request past the cap";
    EXPECT_EQ(lane.inFlight(), 0);
    EXPECT_EQ(lane.waiting(), 0);

    // A turn let go or stopped while it waits aside sends nothing and holds up nobody.
    setBudget(1.0);
    spend->value = 0;
    auto running = RequestTurn::startNow(shared, openai, true, 1, 0);
    auto letGo = RequestTurn::startNow(shared, openai, true, 1, 0);
    auto stopped = RequestTurn::startNow(shared, openai, true, 1, 0);
    ASSERT_EQ(lane.inFlight(), 1) << "$1.00 of room, $1.25 in flight";
    Cleared first, gone, halted;
    std::stop_source stop;
    clearIn(running, first);
    ASSERT_TRUE(test::runUntil([&] { return first.answered; }));
    EXPECT_EQ(first.result, RequestTurn::Cleared::go);
    clearIn(letGo, gone);
    clearIn(stopped, halted, stop.get_token());
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(lane.waiting(), 2);
    letGo->end();
    stop.request_stop();
    ASSERT_TRUE(test::runUntil([&] { return gone.answered && halted.answered; }));
    EXPECT_EQ(gone.result, RequestTurn::Cleared::stopped);
    EXPECT_EQ(halted.result, RequestTurn::Cleared::stopped);
    EXPECT_EQ(lane.waiting(), 0);
    running->end();
    EXPECT_EQ(lane.inFlight(), 0);
}

// A request that must wait reads the cap only in its turn, once every request before it is done
// and its usage in the spend; a stop ends its wait; a provider that costs nothing never waits.
TEST_F(GateFixture, ARequiredTurnReadsTheCapOnlyOnceTheRequestsBeforeItAreDone) {
    setBudget(5);
    const std::shared_ptr<const BudgetGate> shared(&gate, [](const BudgetGate *) {});
    auto reply = gate.holdPaidRequest(QStringLiteral("openai"));
    Required first, second, stopped;
    std::stop_source stop;
    require(BudgetGate::requirePaidTurn(shared, QStringLiteral("openai"), false, {}), first);
    require(BudgetGate::requirePaidTurn(shared, QStringLiteral("anthropic"), true, {}), second);
    require(BudgetGate::requirePaidTurn(shared, QStringLiteral("openai"), false, stop.get_token()), stopped);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(first.answered || second.answered || stopped.answered);
    EXPECT_EQ(spend->calls, 0) << "the spend was read before the request's turn";

    stop.request_stop();
    ASSERT_TRUE(test::runUntil([&] { return stopped.answered; }));
    EXPECT_FALSE(stopped.turn || stopped.refusal);

    spend->value = 2.5;  // the reply's usage, saved before its turn ends
    reply.release();
    ASSERT_TRUE(test::runUntil([&] { return first.answered; }));
    ASSERT_TRUE(first.turn && first.turn->isHeld());
    EXPECT_FALSE(first.refusal);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(second.answered);

    spend->value = 5;
    first.turn.reset();
    ASSERT_TRUE(test::runUntil([&] { return second.answered; }));
    EXPECT_FALSE(second.turn);
    EXPECT_EQ(second.refusal, gate.blockNotice(QStringLiteral("anthropic"), true)->spoken);
    EXPECT_EQ(gate.paidLane().inFlight(), 0);
    EXPECT_EQ(gate.paidLane().waiting(), 0);

    auto other = gate.holdPaidRequest(QStringLiteral("openai"));
    Required free;
    require(BudgetGate::requirePaidTurn(shared, QStringLiteral("local"), false, {}), free);
    ASSERT_TRUE(test::runUntil([&] { return free.answered; }));
    EXPECT_TRUE(free.turn && !free.turn->isHeld());
    EXPECT_FALSE(free.refusal);
}
