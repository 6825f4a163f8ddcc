/*
 * Checks the lock decision as plain arithmetic on instants passed in by the caller, so no test
 * waits or reads a clock. A departure is recorded first, then a query or a return compares its own
 * instant with it, and the return turns the outcome into the lasting lock flag. The last test
 * covers the stored settings, mixing raw writes to a shared in-memory store with reads through the
 * settings object.
 */
#include "lock/applockpolicy.h"

#include <gtest/gtest.h>

using namespace pellix::lock;
using Delay = AppLockPolicy::Delay;

namespace {
constexpr Instant t = 1'800'000'000'000;  // a fixed instant
}

TEST(AppLockPolicy, StartsLockedOnlyWithTheLockOn) {
    AppLockPolicy on(true, Delay::oneMinute);
    EXPECT_TRUE(on.isLocked());
    EXPECT_TRUE(on.isContentLocked(t));
    AppLockPolicy off(false, Delay::oneMinute);
    off.lockNow();
    EXPECT_FALSE(off.isLocked());
    EXPECT_FALSE(off.isContentLocked(t));
}

TEST(AppLockPolicy, DelayRuleOnFixedInstants) {
    struct Case {
        const char *name;
        Delay delay;
        std::vector<Instant> departures;  // relative to t
        Instant returnAt;                 // relative to t
        bool locked;
    };
    // The delay runs from the first departure and its end is inclusive: leaving at 0 and 50,000 ms
    // and returning at 70,000 locks, since 70 s have passed from the first, though only 20 s from
    // the second.
    const std::vector<Case> cases{
        {"immediately, return at once", Delay::immediately, {0}, 0, true},
        {"one minute, 59.999 s", Delay::oneMinute, {0}, 59'999, false},
        {"one minute, 60 s", Delay::oneMinute, {0}, 60'000, true},
        {"earliest departure kept", Delay::oneMinute, {0, 50'000}, 70'000, true},
        {"clock set back", Delay::oneHour, {0}, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppLockPolicy p(true, c.delay);
        // A policy built with the lock on starts locked, so without this call every case would
        // come out locked.
        p.unlocked();
        for (Instant d : c.departures) p.didLeaveForeground(t + d);
        // Must come before the return, which clears the departure this query measures from.
        EXPECT_EQ(p.isContentLocked(t + c.returnAt), c.locked);
        EXPECT_EQ(p.didReturnToForeground(t + c.returnAt), c.locked);
        EXPECT_EQ(p.isLocked(), c.locked);
        EXPECT_FALSE(p.awaySince().has_value()) << "the return clears the departure";
    }
}

TEST(AppLockPolicy, ImmediatelyCountsLockedFromTheMomentOfDeparture) {
    AppLockPolicy p(true, Delay::immediately);
    p.unlocked();
    EXPECT_FALSE(p.isContentLocked(t));
    p.didLeaveForeground(t);
    EXPECT_TRUE(p.isContentLocked(t));
}

TEST(AppLockPolicy, ReturnWithoutDepartureKeepsTheLockAsItWas) {
    AppLockPolicy locked(true, Delay::oneMinute);
    EXPECT_TRUE(locked.didReturnToForeground(t));
    AppLockPolicy open(true, Delay::oneMinute);
    open.unlocked();
    EXPECT_FALSE(open.didReturnToForeground(t));
}

TEST(AppLockPolicy, SwitchingClearsLockAndDeparture) {
    AppLockPolicy p(true, Delay::oneMinute);
    p.setEnabled(true);
    EXPECT_FALSE(p.isLocked()) << "switching on does not lock at once";
    p.didLeaveForeground(t);
    p.lockNow();
    p.setEnabled(false);
    EXPECT_FALSE(p.isLocked());
    EXPECT_FALSE(p.awaySince());
    // A departure while off is recorded and cleared without effect.
    p.didLeaveForeground(t);
    EXPECT_EQ(p.awaySince(), t);
    // 10,000,000 ms is over two and a half hours, far past the one-minute delay, so only the
    // switched-off state keeps this return unlocked.
    EXPECT_FALSE(p.didReturnToForeground(t + 10'000'000));
}

TEST(AppLockPolicy, DelaysAndTitles) {
    EXPECT_EQ(AppLockPolicy::delayFromRawValue(900), Delay::fifteenMinutes);
    EXPECT_FALSE(AppLockPolicy::delayFromRawValue(120));
    EXPECT_EQ(AppLockPolicy::title(Delay::oneHour), QStringLiteral("After 1 hour"));
    EXPECT_EQ(AppLockPolicy::title(Delay::immediately), QStringLiteral("Immediately"));
}

TEST(AppLockSettings, EmptyStoreStoredAndWrittenValues) {
    auto defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    AppLockSettings s(defaults);
    EXPECT_FALSE(s.isEnabled());
    EXPECT_EQ(s.delay(), Delay::immediately);
    EXPECT_FALSE(s.privacyBlur());
    defaults->setValue(AppLockSettings::delayKey, 120);
    // 120 is a number but no offered delay, so it reads as the strictest choice, not the nearest
    // one.
    EXPECT_EQ(s.delay(), Delay::immediately);
    defaults->setValue(AppLockSettings::delayKey, QStringLiteral("soon"));
    EXPECT_EQ(s.delay(), Delay::immediately);
    s.setDelay(Delay::fifteenMinutes);
    EXPECT_EQ(defaults->value(AppLockSettings::delayKey), QVariant(qint64(900)));
    EXPECT_EQ(s.delay(), Delay::fifteenMinutes);
    s.setEnabled(true);
    s.setPrivacyBlur(true);
    EXPECT_EQ(defaults->value(QStringLiteral("appLock.enabled")), QVariant(true));
    EXPECT_TRUE(s.privacyBlur());
}
