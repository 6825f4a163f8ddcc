/*
 * Drives the app lock controller with a scripted authenticator, an in-memory store and a hand-set
 * clock, then checks what it answers, stores, signals and publishes. The fixture seeds the store
 * first and builds the controller from it, because the stored switch decides the starting state.
 * Tests then queue prompt outcomes, send activation and departure events, and await the coroutine
 * calls. The later tests pass such a controller to the intent gate through a registry, and check
 * the intent table and the shortening of notification text.
 */
#include "lock/applockcontroller.h"
#include "lock/applockintentgate.h"

#include "scriptedauthenticator.h"
#include "support/testsupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pellix::lock;
using pellix::platform::AppAuthAvailability;
using pellix::platform::AppAuthResult;
using pellix::platform::InMemoryDefaults;
using Delay = AppLockPolicy::Delay;

namespace {

// GoogleTest builds a new fixture for each test, so the store, clock and published list start
// fresh. The controller's callbacks capture the fixture by pointer, so a controller must not call
// them after its test has ended; keeping it in a local of the test body ensures that.
struct AppLockControllerTest : ::testing::Test {
    std::shared_ptr<InMemoryDefaults> defaults = std::make_shared<InMemoryDefaults>();
    std::shared_ptr<pellix::test::ScriptedAuthenticator> auth = std::make_shared<pellix::test::ScriptedAuthenticator>();
    // Milliseconds. Time moves only when a test adds to it, so delays of minutes are checked
    // without waiting.
    Instant now = 1'800'000'000'000;
    std::vector<AppLockSharedState> published;

    // Writes the enabled key only when true; false leaves the key as it is in the store. A test
    // that has already made an enabled controller must therefore replace the store before asking
    // for a disabled one. The delay is always written, as its raw value in seconds.
    std::shared_ptr<AppLockController> make(bool enabled, Delay delay = Delay::immediately) {
        if (enabled) defaults->setValue(AppLockSettings::enabledKey, true);
        defaults->setValue(AppLockSettings::delayKey, AppLockPolicy::rawValue(delay));
        // The clock callback reads the fixture's field at each call, so a later change to it
        // reaches a controller that already exists.
        return AppLockController::make(auth, AppLockSettings(defaults), [this] { return now; },
                                       [this](const AppLockSharedState &s) { published.push_back(s); });
    }
};

}  // namespace

TEST_F(AppLockControllerTest, CreationPublishesTheStoredSwitch) {
    auto on = make(true);
    EXPECT_TRUE(on->isLocked());
    EXPECT_TRUE(on->isEnabled());
    EXPECT_FALSE(on->lastResult());
    EXPECT_EQ(on->availability(), AppAuthAvailability::credentialOnly);
    ASSERT_EQ(published.size(), 1u);
    // An enabled lock starts locked, with zero delay and no departure time.
    EXPECT_EQ(published[0], (AppLockSharedState{true, true, 0, {}}));
    defaults = std::make_shared<InMemoryDefaults>();
    published.clear();
    auto off = make(false);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_FALSE(published[0].enabled);
}

TEST_F(AppLockControllerTest, PublishesOncePerChangedState) {
    auto c = make(true, Delay::oneMinute);
    auth->outcomes = {AppAuthResult::success};
    c->appBecameActive();
    EXPECT_EQ(pellix::test::await(c->unlock(false)), AppAuthResult::success);
    // Drops the snapshots from creation and unlocking, so the counts below start at the first
    // departure.
    published.clear();
    c->appResignedActive();
    // Moving the clock between the two departures makes an overwritten time visible: it would read
    // as the new time, not as 5'000 earlier.
    now += 5'000;
    c->appResignedActive();  // the first departure stays: the same state
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].awaySince, now - 5'000);
    c->setPrivacyBlur(true);
    EXPECT_EQ(published.size(), 1u) << "the blur is not published";
    c->setDelay(Delay::fiveMinutes);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].delaySeconds, 300);
    EXPECT_EQ(defaults->value(AppLockSettings::delayKey), QVariant(qint64(300)));
}

TEST_F(AppLockControllerTest, DelayRuleOnActivation) {
    struct Case {
        Delay delay;
        Instant away;
        bool locked;
    };
    // The delay limit is inclusive: with one minute set, 30'000 ms away stays unlocked and exactly
    // 60'000 ms locks. With no delay, even an absence of 0 ms locks.
    for (const Case &k : {Case{Delay::immediately, 0, true}, Case{Delay::oneMinute, 30'000, false},
                          Case{Delay::oneMinute, 60'000, true}}) {
        // Labels a failure with a number that differs per case: 0, 60 * 1000 + 30'000 = 90'000,
        // and 120'000.
        SCOPED_TRACE(AppLockPolicy::rawValue(k.delay) * 1000 + k.away);
        defaults = std::make_shared<InMemoryDefaults>();
        auto c = make(true, k.delay);
        auth->outcomes = {AppAuthResult::success};
        c->appBecameActive();
        ASSERT_EQ(pellix::test::await(c->unlock(true)), AppAuthResult::success);
        // The first activation happened while locked and has already raised the counter, so the
        // check compares against this value and not against zero.
        const qint64 before = c->unlockRequest();
        c->appResignedActive();
        now += k.away;
        c->appBecameActive();
        EXPECT_EQ(c->isLocked(), k.locked);
        EXPECT_EQ(c->unlockRequest(), before + (k.locked ? 1 : 0));
    }
}

TEST_F(AppLockControllerTest, BecomingActiveWhileLockedRaisesTheRequestEachTime) {
    auto c = make(true);
    c->appBecameActive();
    c->appBecameActive();
    // The request is a counter, not a flag: a second activation while still locked must be
    // noticeable as a new request.
    EXPECT_EQ(c->unlockRequest(), 2);
}

TEST_F(AppLockControllerTest, AutomaticRequestIsRefusedWhileInactive) {
    auto c = make(true);
    // Passing true marks the request as automatic. With no activation yet it ends as cancelled
    // before the authenticator is asked, and no last result is recorded. The same call with false
    // goes through to the prompt below, although the controller is still inactive.
    EXPECT_EQ(pellix::test::await(c->unlock(true)), AppAuthResult::cancelled);
    EXPECT_TRUE(auth->reasons.isEmpty());
    EXPECT_FALSE(c->lastResult());
    auth->outcomes = {AppAuthResult::failed};
    EXPECT_EQ(pellix::test::await(c->unlock(false)), AppAuthResult::failed);
    EXPECT_EQ(auth->reasons, QStringList{"Unlock Pellix"});
    EXPECT_EQ(c->lastResult(), AppAuthResult::failed);
    EXPECT_TRUE(c->isLocked());
    EXPECT_FALSE(c->isAuthenticating());
}

TEST_F(AppLockControllerTest, OverlappingRequestAnswersTheRunningPromptsOutcome) {
    auto c = make(true);
    c->appBecameActive();
    // The prompt stays open until release is set, which gives the second request a running prompt
    // to meet.
    auth->hold = true;
    auth->outcomes = {AppAuthResult::failed};
    std::optional<AppAuthResult> first, second;
    // The shared pointer is taken by value, so the coroutine frame holds its own reference across
    // the suspension. The result is written through a reference, so the optional must outlive the
    // task.
    auto a = [](std::shared_ptr<AppLockController> c, std::optional<AppAuthResult> &out) -> QCoro::Task<void> {
        out = co_await c->unlock(false);
    };
    // A QCoro task starts running at the call, so the prompt is already up on the next line
    // without the event loop turning.
    auto t1 = a(c, first);
    EXPECT_TRUE(c->isAuthenticating());
    auto t2 = a(c, second);
    // Lets the event loop run, so a second request that answered too early would be caught here.
    pellix::test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(second) << "no answer while the prompt is up";
    auth->release.set();
    EXPECT_TRUE(pellix::test::runUntil([&] { return first && second; }));
    EXPECT_EQ(first, AppAuthResult::failed);
    EXPECT_EQ(second, AppAuthResult::failed) << "the running prompt's outcome, not a blind success";
    EXPECT_EQ(auth->reasons.size(), 1);
    EXPECT_TRUE(c->isLocked());
}

TEST_F(AppLockControllerTest, EnableAndDisableWaitForARunningPrompt) {
    auto c = make(true);
    c->appBecameActive();
    auth->hold = true;
    // One outcome for each prompt: first the unlock, then the switching off that waits behind it.
    auth->outcomes = {AppAuthResult::success, AppAuthResult::success};
    std::optional<AppAuthResult> unlocked;
    std::optional<bool> off;
    auto u = [](std::shared_ptr<AppLockController> c, std::optional<AppAuthResult> &out) -> QCoro::Task<void> {
        out = co_await c->unlock(false);
    };
    auto d = [](std::shared_ptr<AppLockController> c, std::optional<bool> &out) -> QCoro::Task<void> {
        out = co_await c->disableAfterAuthenticating();
    };
    auto t1 = u(c, unlocked);
    auto t2 = d(c, off);
    pellix::test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(auth->reasons, QStringList{"Unlock Pellix"}) << "one conversation at a time";
    // Cleared before the release, so that the second prompt, which begins once the first is done,
    // is not held as well.
    auth->hold = false;
    auth->release.set();
    EXPECT_TRUE(pellix::test::runUntil([&] { return unlocked && off; }));
    EXPECT_EQ(auth->reasons, (QStringList{"Unlock Pellix", "Turn off app lock for Pellix"}));
    EXPECT_TRUE(*off);
    EXPECT_FALSE(c->isEnabled());
    EXPECT_EQ(defaults->value(AppLockSettings::enabledKey), QVariant(false));
}

TEST_F(AppLockControllerTest, EnableWithNoMethodPublishesNothing) {
    auto c = make(false);
    published.clear();
    auth->available = AppAuthAvailability::none;
    // With no method available, enabling fails without a prompt, and the stored and published
    // states stay untouched. Only the last result tells why.
    EXPECT_FALSE(pellix::test::await(c->enable()));
    EXPECT_EQ(c->lastResult(), AppAuthResult::unavailable);
    EXPECT_FALSE(c->isEnabled());
    EXPECT_TRUE(published.empty());
    EXPECT_TRUE(auth->reasons.isEmpty());
    auth->available = AppAuthAvailability::credentialOnly;
    auth->outcomes = {AppAuthResult::success};
    EXPECT_TRUE(pellix::test::await(c->enable()));
    EXPECT_EQ(auth->reasons, QStringList{"Turn on app lock for Pellix"});
    EXPECT_TRUE(c->isEnabled());
    EXPECT_FALSE(c->isLocked()) << "switching on does not lock at once";
    EXPECT_EQ(defaults->value(AppLockSettings::enabledKey), QVariant(true));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0].enabled);
}

TEST_F(AppLockControllerTest, DisableAfterAuthenticating) {
    auto c = make(true);
    auth->outcomes = {AppAuthResult::cancelled};
    EXPECT_FALSE(pellix::test::await(c->disableAfterAuthenticating()));
    EXPECT_TRUE(c->isEnabled());
    EXPECT_TRUE(c->isLocked());
    EXPECT_EQ(c->lastResult(), AppAuthResult::cancelled);
    // Availability is asked afresh: a lock that has lost every method still switches off.
    auth->available = AppAuthAvailability::none;
    // No prompt is shown this time, which is why the count of reasons below is still one, from the
    // cancelled attempt.
    EXPECT_TRUE(pellix::test::await(c->disableAfterAuthenticating()));
    EXPECT_FALSE(c->isEnabled());
    EXPECT_FALSE(c->isLocked());
    EXPECT_EQ(auth->reasons.size(), 1);
}

TEST_F(AppLockControllerTest, CoverFollowsBlurAndLock) {
    auto on = make(true);
    on->setPrivacyBlur(true);
    on->scenePhaseChanged(AppLockController::ScenePhase::inactive);
    EXPECT_TRUE(on->isCovered());
    on->scenePhaseChanged(AppLockController::ScenePhase::active);
    // Nothing has unlocked this controller, yet the cover is gone once the scene is active: the
    // cover depends on the blur and the phase, not on the lock being open.
    EXPECT_FALSE(on->isCovered());
    defaults = std::make_shared<InMemoryDefaults>();
    auto off = make(false);
    off->setPrivacyBlur(true);
    // The list also holds snapshots from both creations, so only its growth is checked.
    const auto before = published.size();
    off->scenePhaseChanged(AppLockController::ScenePhase::inactive);
    EXPECT_FALSE(off->isCovered()) << "blur on but the lock off";
    EXPECT_EQ(published.size(), before) << "an inactive phase publishes nothing";
}

TEST_F(AppLockControllerTest, LockNowAndSignals) {
    auto c = make(true);
    auth->outcomes = {AppAuthResult::success};
    c->appBecameActive();
    // Attached after activation, so that signal is not counted.
    QSignalSpy changed(c.get(), &AppLockController::stateChanged);
    ASSERT_EQ(pellix::test::await(c->unlock(true)), AppAuthResult::success);
    EXPECT_FALSE(c->isLocked());
    EXPECT_EQ(c->lastResult(), AppAuthResult::success);
    const int afterUnlock = changed.count();
    EXPECT_GE(afterUnlock, 2);  // the prompt's start, then its outcome
    c->lockNow();
    EXPECT_TRUE(c->isLocked());
    // Locking by hand also forgets the outcome of the last prompt.
    EXPECT_FALSE(c->lastResult());
    EXPECT_EQ(changed.count(), afterUnlock + 1);
    c->lockNow();
    EXPECT_EQ(changed.count(), afterUnlock + 1) << "nothing changed, nothing told";
    // Going away and coming back are told even when the lock stays as it was.
    c->appResignedActive();
    EXPECT_EQ(changed.count(), afterUnlock + 2);
    c->appResignedActive();
    EXPECT_EQ(changed.count(), afterUnlock + 2);
}

// The gate and the notification text.

TEST(AppLockIntentTable, SixteenEntries) {
    const auto &t = AppLockIntentTable::classification();
    EXPECT_EQ(t.size(), 16);
    const QStringList revealing{"AskSpecificAgentIntent", "SearchMemoryIntent", "SaveMemoryIntent", "MemoryStatsIntent",
                                "ExportChatIntent", "AgentQuery", "ChatThreadQuery"};
    // Checks both directions: a listed name must reveal, and a table entry outside the list must
    // not.
    for (auto it = t.begin(); it != t.end(); ++it)
        EXPECT_EQ(it.value() == IntentExposure::reveals, revealing.contains(it.key())) << it.key().toStdString();
    // A name missing from the table counts as revealing, so an unclassified intent is refused
    // while locked.
    EXPECT_EQ(AppLockIntentTable::exposure(QStringLiteral("NoSuchIntent")), IntentExposure::reveals);
    EXPECT_EQ(intentExposureFromRawValue(QStringLiteral("revealsNothing")), IntentExposure::revealsNothing);
    // Raw values are matched with case, and an unknown one gives no value.
    EXPECT_FALSE(intentExposureFromRawValue(QStringLiteral("Reveals")));
}

TEST_F(AppLockControllerTest, GateFollowsTheRegisteredController) {
    auto c = make(true, Delay::oneMinute);
    AppLockRegistry registry{c};
    const AppLockSettings settings(defaults);
    const auto refused = AppLockIntentGate::requireUnlocked(QStringLiteral("MemoryStatsIntent"), now, registry, settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(AppLockedError::errorDescription(), QStringLiteral("Unlock Pellix to use this."));
    EXPECT_TRUE(AppLockIntentGate::requireUnlocked(QStringLiteral("SummarizeTextIntent"), now, registry, settings));
    EXPECT_FALSE(AppLockIntentGate::requireUnlocked(QStringLiteral("UnknownIntent"), now, registry, settings));
    auth->outcomes = {AppAuthResult::success};
    c->appBecameActive();
    ASSERT_EQ(pellix::test::await(c->unlock(false)), AppAuthResult::success);
    EXPECT_TRUE(AppLockIntentGate::requireUnlocked(QStringLiteral("ExportChatIntent"), now, registry, settings));
    EXPECT_TRUE(AppLockIntentGate::requireUnlocked(QStringLiteral("UnknownIntent"), now, registry, settings));
    // Away past the delay without returning: refused.
    c->appResignedActive();
    // The gate works from the time it is handed: with a one-minute delay, 59'000 ms after leaving
    // passes and 61'000 ms is refused, though the controller has had no further event.
    EXPECT_TRUE(AppLockIntentGate::requireUnlocked(QStringLiteral("AgentQuery"), now + 59'000, registry, settings));
    EXPECT_FALSE(AppLockIntentGate::requireUnlocked(QStringLiteral("AgentQuery"), now + 61'000, registry, settings));
    // The file is never what this process reads: editing it changes nothing.
    defaults->setValue(AppLockSettings::enabledKey, false);
    EXPECT_FALSE(AppLockIntentGate::requireUnlocked(QStringLiteral("AgentQuery"), now + 61'000, registry, settings));
    // Without a controller, the stored switch.
    AppLockRegistry none;
    // The settings object shares the store, so it sees the switch turned off just above and the
    // change that follows.
    EXPECT_TRUE(AppLockIntentGate::requireUnlocked(QStringLiteral("AgentQuery"), now, none, settings));
    defaults->setValue(AppLockSettings::enabledKey, true);
    EXPECT_FALSE(AppLockIntentGate::requireUnlocked(QStringLiteral("AgentQuery"), now, none, settings));
}

TEST(NotificationContentPolicy, Bodies) {
    EXPECT_EQ(NotificationContentPolicy::body(QString(), true), QStringLiteral("Open Pellix to read it."));
    // The third argument is the length limit; zero gives an empty body. When omitted, the limit is
    // 220, as the next check shows.
    EXPECT_EQ(NotificationContentPolicy::body(QStringLiteral("secret"), false, 0), QString());
    const QString long500(500, QLatin1Char('a'));
    EXPECT_EQ(NotificationContentPolicy::body(long500, false), long500.left(220));
    EXPECT_EQ(NotificationContentPolicy::body(QStringLiteral("short"), false), QStringLiteral("short"));
    // An emoji sequence at the 220th character stays whole (a UTF-16 cut would split it).
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString text = QString(219, QLatin1Char('b')) + family + QStringLiteral("tail");
    // The limit counts whole visible characters: 219 letters plus the one sequence make 220, so
    // only the tail is dropped.
    EXPECT_EQ(NotificationContentPolicy::body(text, false), QString(219, QLatin1Char('b')) + family);
    // The cast gives the null pointer its type; a missing store reads as lock off.
    EXPECT_FALSE(NotificationContentPolicy::appLockEnabledNow(static_cast<const pellix::platform::Defaults *>(nullptr)));
    InMemoryDefaults d;
    AppLockSharedState::write(AppLockSharedState{true, false, 0, {}}, &d);
    // The second flag is false, so the answer follows the enabled flag alone.
    EXPECT_TRUE(NotificationContentPolicy::appLockEnabledNow(&d));
}
