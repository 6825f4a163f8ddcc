#include "lockviews/applockscreenmodel.h"
#include "lockviews/applocksettingsmodel.h"
#include "lockviews/applockwindowhider.h"

#include "async/poolwork.h"
#include "lock/scriptedauthenticator.h"
#include "platform/pamauthenticator.h"
#include "support/testsupport.h"

#include <QWindow>

#include <gtest/gtest.h>

using namespace pellix::lock;
using namespace pellix::lockviews;
using pellix::platform::AppAuthAvailability;
using pellix::platform::AppAuthResult;
using pellix::platform::InMemoryDefaults;

namespace {

struct LockViewModelsTest : ::testing::Test {
    std::shared_ptr<InMemoryDefaults> defaults = std::make_shared<InMemoryDefaults>();
    std::shared_ptr<pellix::test::ScriptedAuthenticator> auth = std::make_shared<pellix::test::ScriptedAuthenticator>();
    Instant now = 1'800'000'000'000;

    std::shared_ptr<AppLockController> make(bool enabled) {
        defaults->setValue(AppLockSettings::enabledKey, enabled);
        return AppLockController::make(auth, AppLockSettings(defaults), [this] { return now; }, {});
    }
};

// Asks its conversation for the password as PAM does: begin, one field, end; the answer decides.
// `asks` false fails without a question, as a module that refuses outright.
struct ConversingAuthenticator final : pellix::platform::AppAuthenticating {
    AppLockScreenModel *screen = nullptr;
    QStringList reasons;
    bool asks = true;
    AppAuthAvailability availability() override { return AppAuthAvailability::credentialOnly; }
    QCoro::Task<AppAuthResult> authenticate(QString reason, std::stop_token) override {
        reasons << reason;
        screen->begin(reason);
        if (!asks) {
            screen->end();
            co_return AppAuthResult::failed;
        }
        auto reply = std::make_shared<pellix::platform::AuthPromptReply>();
        screen->askField(QStringLiteral("Password: "), false, reply);
        auto waiting = pellix::async::onPool<std::optional<QByteArray>>([reply]() -> std::optional<QByteArray> {
            char *copy = reply->waitForCopy();
            if (!copy) return std::nullopt;
            QByteArray typed(copy);
            std::free(copy);
            return typed;
        });
        const std::optional<QByteArray> typed = co_await std::move(waiting);
        screen->end();
        if (!typed) co_return AppAuthResult::cancelled;
        co_return *typed == "right" ? AppAuthResult::success : AppAuthResult::failed;
    }
};

}  // namespace

TEST(LockScreenTablesTest, MessageAndButtonForEveryAvailabilityAndResult) {
    using A = AppAuthAvailability;
    using R = AppAuthResult;
    const QString noPasscode = QStringLiteral(
        "This device has no passcode or password set, so it cannot unlock Pellix. Set one in the system Settings, "
        "or turn app lock off.");
    const QString failed = QStringLiteral("That did not work. Try again.");
    const QString none = QStringLiteral("Set a passcode or password in the system Settings, or turn app lock off.");
    struct Case {
        A availability;
        QString method, title, symbol;
    };
    for (const Case &c : {Case{A::faceID, "Face ID", "Unlock with Face ID", "faceid"},
                          Case{A::touchID, "Touch ID", "Unlock with Touch ID", "touchid"},
                          Case{A::opticID, "Optical ID", "Unlock with Optical ID", "opticid"},
                          Case{A::credentialOnly, "your password", "Unlock", "key.fill"},
                          Case{A::none, {}, "Unlock", "key.fill"}}) {
        SCOPED_TRACE(c.title.toStdString() + " " + c.symbol.toStdString());
        const QString named = c.availability == A::none ? none : QStringLiteral("Use %1 to open your chats.").arg(c.method);
        EXPECT_EQ(AppLockScreenModel::messageFor(c.availability, std::nullopt), named);
        EXPECT_EQ(AppLockScreenModel::messageFor(c.availability, R::success), named);
        EXPECT_EQ(AppLockScreenModel::messageFor(c.availability, R::cancelled), named);
        EXPECT_EQ(AppLockScreenModel::messageFor(c.availability, R::failed), failed);
        EXPECT_EQ(AppLockScreenModel::messageFor(c.availability, R::unavailable), noPasscode);
        EXPECT_EQ(AppLockScreenModel::unlockTitleFor(c.availability), c.title);
        EXPECT_EQ(AppLockScreenModel::unlockSymbolFor(c.availability), c.symbol);
    }
}

// The gate's layers: locked, nothing of the content is drawn, takes input or is exposed and the
// lock screen lies over it; covered, the content leaves the accessibility tree under the cover;
// popups go in both. The screen model follows the controller through each state.
TEST_F(LockViewModelsTest, TheGateShowsEachLayerOnlyInItsState) {
    using L = AppLockScreenModel::Layers;
    struct Case {
        bool locked, covered;
        L layers;
    };
    for (const Case &c : {Case{false, false, {true, true, true, false, false}},
                          Case{false, true, {true, false, false, true, false}},
                          Case{true, false, {false, false, false, false, true}},
                          Case{true, true, {false, false, false, false, true}}}) {
        SCOPED_TRACE(int(c.locked) * 2 + int(c.covered));
        EXPECT_TRUE(AppLockScreenModel::layersFor(c.locked, c.covered) == c.layers);
    }

    defaults->setValue(AppLockSettings::delayKey, 0);
    auto c = make(true);
    auto screen = AppLockScreenModel::make(c);
    auto shown = [&] {
        return L{screen->showsContent(), screen->contentAccessible(), screen->showsPopups(), screen->showsCover(),
                 screen->showsScreen()};
    };
    EXPECT_TRUE(shown() == (L{false, false, false, false, true})) << "launched locked";
    auth->outcomes = {AppAuthResult::success};
    c->appBecameActive();
    ASSERT_TRUE(pellix::test::runUntil([&] { return !c->isLocked(); }));
    EXPECT_TRUE(shown() == (L{true, true, true, false, false}));
    c->setPrivacyBlur(true);
    c->appResignedActive();
    EXPECT_TRUE(shown() == (L{true, false, false, true, false})) << "covered while away";
    auth->hold = true;
    auth->outcomes = {AppAuthResult::cancelled};
    c->appBecameActive();  // immediately: back in front locks
    EXPECT_TRUE(shown() == (L{false, false, false, false, true}));
    auth->release.set();
    ASSERT_TRUE(pellix::test::runUntil([&] { return !c->isAuthenticating(); }));
    EXPECT_TRUE(shown() == (L{false, false, false, false, true})) << "a cancelled prompt opens nothing";

    // Without a controller nothing is hidden and nothing is drawn over the content.
    auto alone = AppLockScreenModel::make({});
    EXPECT_TRUE((L{alone->showsContent(), alone->contentAccessible(), alone->showsPopups(), alone->showsCover(),
                   alone->showsScreen()}) == (L{true, true, true, false, false}));
}

// The automatic prompt: on the lock's coming on and each unlock request, none while the
// application is inactive, none while one is up.
TEST_F(LockViewModelsTest, TheAutomaticPromptFollowsTheController) {
    auto c = make(true);
    auto screen = AppLockScreenModel::make(c);
    EXPECT_EQ(screen->automaticRequests(), 0) << "the application is not active";
    EXPECT_TRUE(screen->isLocked());
    auth->hold = true;
    auth->outcomes = {AppAuthResult::cancelled};
    c->appBecameActive();
    EXPECT_EQ(screen->automaticRequests(), 1);
    ASSERT_TRUE(pellix::test::runUntil([&] { return c->isAuthenticating(); }));
    EXPECT_FALSE(screen->unlockEnabled());
    c->appBecameActive();  // back in front while the prompt is up
    EXPECT_EQ(screen->automaticRequests(), 1);
    auth->release.set();
    ASSERT_TRUE(pellix::test::runUntil([&] { return !c->isAuthenticating(); }));
    EXPECT_EQ(auth->reasons, QStringList{"Unlock Pellix"});
    EXPECT_EQ(screen->message(), QStringLiteral("Use your password to open your chats.")) << "cancelled";
    EXPECT_TRUE(screen->unlockEnabled());

    // Inactive: the request is not raised (the controller would refuse it too).
    c->appResignedActive();
    EXPECT_EQ(screen->automaticRequests(), 1);
    auth->hold = false;
    auth->outcomes = {AppAuthResult::success};
    c->appBecameActive();
    EXPECT_EQ(screen->automaticRequests(), 2);
    ASSERT_TRUE(pellix::test::runUntil([&] { return !c->isLocked(); }));

    // "Lock now" in front: the screen comes up and asks by itself.
    auth->outcomes = {AppAuthResult::failed};
    c->lockNow();
    EXPECT_EQ(screen->automaticRequests(), 3);
    ASSERT_TRUE(pellix::test::runUntil([&] { return c->lastResult() == AppAuthResult::failed; }));
    EXPECT_EQ(screen->message(), QStringLiteral("That did not work. Try again."));
    EXPECT_FALSE(screen->showsTurnOff());
}

// The root's end while the automatic prompt still asks: the controller goes with its owners, so
// nothing of it publishes after them (at exit it did, into a removed folder, and crashed), and
// the prompt is told to stop rather than left waiting for a screen that is gone.
TEST_F(LockViewModelsTest, TheOwnersLettingGoWhileThePromptAsksEndTheControllerAndStopThePrompt) {
    auto c = make(true);
    auto screen = AppLockScreenModel::make(c);
    auth->hold = true;
    c->appBecameActive();
    ASSERT_TRUE(pellix::test::runUntil([&] { return c->isAuthenticating(); }));
    const std::weak_ptr<AppLockController> controller = c;
    c.reset();
    screen.reset();
    EXPECT_TRUE(controller.expired()) << "the prompt still asking kept the controller";
    EXPECT_TRUE(auth->stopped) << "the prompt was left asking";
    pellix::test::spinFor(std::chrono::milliseconds(50));  // the stopped prompt ends with nobody to tell
}

// "Turn off app lock" appears only where nothing can answer, and then needs no prompt; where a
// method came back it asks.
TEST_F(LockViewModelsTest, TurnOffOnlyWithoutAMethodAndThenUnasked) {
    auth->available = AppAuthAvailability::none;
    auto c = make(true);
    auto screen = AppLockScreenModel::make(c);
    c->appBecameActive();
    ASSERT_TRUE(pellix::test::runUntil([&] { return c->lastResult().has_value(); }));
    EXPECT_TRUE(screen->showsTurnOff());
    EXPECT_EQ(screen->unlockTitle(), QStringLiteral("Unlock"));
    screen->turnOff();
    ASSERT_TRUE(pellix::test::runUntil([&] { return !c->isEnabled(); }));
    EXPECT_FALSE(c->isLocked());
    EXPECT_FALSE(auth->reasons.contains(AppLockController::disableReason)) << "no prompt where nothing can answer";

    // A method is back by the time the button is pressed: turning off asks, and a failure keeps it on.
    auto c2 = make(true);
    auto screen2 = AppLockScreenModel::make(c2);
    auth->available = AppAuthAvailability::none;
    c2->appBecameActive();
    ASSERT_TRUE(pellix::test::runUntil([&] { return c2->lastResult().has_value(); }));
    ASSERT_TRUE(screen2->showsTurnOff());
    auth->available = AppAuthAvailability::credentialOnly;
    auth->outcomes = {AppAuthResult::failed};
    auth->reasons.clear();
    screen2->turnOff();
    ASSERT_TRUE(pellix::test::runUntil([&] { return !auth->reasons.isEmpty() && !c2->isAuthenticating(); }));
    EXPECT_EQ(auth->reasons, QStringList{AppLockController::disableReason});
    EXPECT_TRUE(c2->isEnabled());
    EXPECT_TRUE(c2->isLocked());
}

TEST_F(LockViewModelsTest, TheSectionsRowsFollowTheController) {
    AppLockSettingsModel absent({}, QStringLiteral("footer"));
    EXPECT_FALSE(absent.isShown());
    EXPECT_FALSE(absent.toggleEnabled());
    absent.toggle(true);  // nothing to ask
    EXPECT_FALSE(absent.working());

    auto c = make(false);
    AppLockSettingsModel section(c, QStringLiteral("footer"));
    EXPECT_TRUE(section.isShown());
    EXPECT_EQ(section.toggleLabel(), QStringLiteral("Require your password to open Pellix"));
    EXPECT_TRUE(section.toggleEnabled());
    EXPECT_FALSE(section.showsOptions());
    EXPECT_EQ(section.note(), QString());

    // Two quick turns while the first prompt is up start one request.
    auth->hold = true;
    auth->outcomes = {AppAuthResult::failed};
    section.toggle(true);
    EXPECT_TRUE(section.working());
    ASSERT_TRUE(pellix::test::runUntil([&] { return c->isAuthenticating(); }));
    section.toggle(false);
    section.toggle(true);
    auth->release.set();
    ASSERT_TRUE(pellix::test::runUntil([&] { return !section.working(); }));
    EXPECT_EQ(auth->reasons, QStringList{AppLockController::enableReason});
    EXPECT_FALSE(section.isEnabled());
    EXPECT_EQ(section.note(), QStringLiteral("App lock was not turned on."));

    // Switched on: the options appear and the note goes.
    auth->hold = false;
    auth->outcomes = {AppAuthResult::success};
    section.toggle(true);
    ASSERT_TRUE(pellix::test::runUntil([&] { return !section.working(); }));
    EXPECT_TRUE(section.isEnabled());
    EXPECT_TRUE(section.showsOptions());
    EXPECT_EQ(section.note(), QString());
    EXPECT_EQ(section.delayTitles(), (QStringList{"Immediately", "After 1 minute", "After 5 minutes",
                                                  "After 15 minutes", "After 1 hour"}));
    section.chooseDelay(3);
    EXPECT_EQ(defaults->value(AppLockSettings::delayKey).toLongLong(), 900);
    EXPECT_EQ(section.delayIndex(), 3);
    section.chooseDelay(7);  // out of range: nothing
    EXPECT_EQ(section.delayIndex(), 3);

    // No method left: switching off succeeds unasked, then a switch-on is refused with its note.
    auth->available = AppAuthAvailability::none;
    auth->reasons.clear();
    section.toggle(false);
    ASSERT_TRUE(pellix::test::runUntil([&] { return !section.working(); }));
    EXPECT_FALSE(section.isEnabled());
    EXPECT_FALSE(section.showsOptions());
    EXPECT_TRUE(auth->reasons.isEmpty());
    section.toggle(true);
    ASSERT_TRUE(pellix::test::runUntil([&] { return !section.working(); }));
    EXPECT_EQ(section.note(), QStringLiteral("App lock needs a passcode or password on this device."));
    EXPECT_FALSE(section.toggleEnabled());
}

// A panel open when the lock comes on is hidden, one opened meanwhile is hidden as it shows, and
// both come back after the unlock; the cover hides them too.
TEST_F(LockViewModelsTest, PanelsAreHiddenWhileLockedAndShownAfter) {
    defaults->setValue(AppLockSettings::delayKey, 60);
    auto c = make(false);
    auth->outcomes = {AppAuthResult::success, AppAuthResult::success, AppAuthResult::success};
    ASSERT_TRUE(pellix::test::await(c->enable()));
    c->setPrivacyBlur(true);
    c->appBecameActive();
    QWindow open, later, other;
    AppLockWindowHider hider(c, {[&]() -> QWindow * { return &open; }, [&]() -> QWindow * { return &later; }});
    open.show();
    other.show();
    c->lockNow();
    EXPECT_FALSE(open.isVisible());
    EXPECT_TRUE(other.isVisible()) << "only the held windows";
    later.show();
    ASSERT_TRUE(pellix::test::runUntil([&] { return !later.isVisible(); }));
    EXPECT_EQ(pellix::test::await(c->unlock(false)), AppAuthResult::success);
    EXPECT_TRUE(open.isVisible());
    EXPECT_TRUE(later.isVisible());

    later.hide();
    c->appResignedActive();  // covered
    ASSERT_TRUE(c->isCovered());
    EXPECT_FALSE(open.isVisible());
    c->appBecameActive();
    EXPECT_TRUE(open.isVisible());
    EXPECT_FALSE(later.isVisible()) << "a panel closed before stays closed";
}

// The conversation of turning the lock on or off goes to the settings' sheet; the unlock's stays
// in the lock screen.
TEST_F(LockViewModelsTest, OnlyAConversationWithoutALockScreenShowsTheSheet) {
    auto c = make(false);
    auto screen = AppLockScreenModel::make(c);
    AppLockSettingsModel section(c, QStringLiteral("footer"), screen.get());
    EXPECT_EQ(section.conversation(), screen.get());
    EXPECT_FALSE(screen->showsSheet());
    screen->begin(AppLockController::enableReason);
    EXPECT_TRUE(screen->showsSheet());
    EXPECT_EQ(screen->conversationReason(), AppLockController::enableReason);
    screen->showMessage(QStringLiteral("Checking"), false);
    EXPECT_EQ(screen->conversationMessage(), QStringLiteral("Checking"));
    screen->end();
    EXPECT_FALSE(screen->showsSheet());
    EXPECT_TRUE(screen->conversationMessage().isEmpty());

    auto locked = make(true);
    auto lockScreen = AppLockScreenModel::make(locked);
    ASSERT_TRUE(locked->isLocked());
    lockScreen->begin(QStringLiteral("Unlock Pellix"));
    EXPECT_FALSE(lockScreen->showsSheet()) << "the lock screen holds it";
    lockScreen->end();
}

// A wrong password while turning the lock on keeps the sheet up, says so and asks again, as the
// lock screen does; Cancel then leaves the lock off without a note, the right one turns it on.
// A module that refuses without asking is not asked again: the note says the lock stayed off.
TEST_F(LockViewModelsTest, AWrongPasswordInTheTurnOnSheetIsSaidAndAskedAgain) {
    defaults->setValue(AppLockSettings::enabledKey, false);
    auto conversing = std::make_shared<ConversingAuthenticator>();
    auto c = AppLockController::make(conversing, AppLockSettings(defaults), [this] { return now; }, {});
    auto screen = AppLockScreenModel::make(c);
    conversing->screen = screen.get();
    AppLockSettingsModel section(c, QStringLiteral("footer"), screen.get());
    const QString wrong = QStringLiteral("That password did not work. Try again.");
    EXPECT_FALSE(section.sheetShown());

    section.toggle(true);
    ASSERT_TRUE(pellix::test::runUntil([&] { return screen->fieldVisible(); }));
    EXPECT_TRUE(section.sheetShown());
    EXPECT_EQ(section.sheetRetryMessage(), QString());
    screen->answer(QStringLiteral("wrong"));
    // Between the two questions the sheet stays up with the reason.
    bool closedBetween = false;
    ASSERT_TRUE(pellix::test::runUntil([&] {
        closedBetween = closedBetween || !section.sheetShown();
        return conversing->reasons.size() == 2 && screen->fieldVisible();
    }));
    EXPECT_FALSE(closedBetween);
    EXPECT_EQ(section.sheetTitle(), AppLockController::enableReason);
    EXPECT_EQ(section.sheetRetryMessage(), wrong);
    EXPECT_EQ(screen->conversationReason(), AppLockController::enableReason);
    EXPECT_EQ(section.note(), QString()) << "the sheet speaks, not the section";
    EXPECT_FALSE(c->isEnabled());

    screen->answer(QStringLiteral("wrong again"));
    ASSERT_TRUE(pellix::test::runUntil([&] { return conversing->reasons.size() == 3 && screen->fieldVisible(); }));
    EXPECT_EQ(section.sheetRetryMessage(), wrong);
    screen->cancelField();
    ASSERT_TRUE(pellix::test::runUntil([&] { return !section.working(); }));
    EXPECT_FALSE(section.sheetShown());
    EXPECT_EQ(section.sheetRetryMessage(), QString());
    EXPECT_FALSE(c->isEnabled());
    EXPECT_EQ(section.note(), QString()) << "cancelled";

    section.toggle(true);
    ASSERT_TRUE(pellix::test::runUntil([&] { return screen->fieldVisible(); }));
    screen->answer(QStringLiteral("wrong"));
    ASSERT_TRUE(pellix::test::runUntil([&] { return conversing->reasons.size() == 5 && screen->fieldVisible(); }));
    screen->answer(QStringLiteral("right"));
    ASSERT_TRUE(pellix::test::runUntil([&] { return !section.working(); }));
    EXPECT_TRUE(c->isEnabled());
    EXPECT_FALSE(section.sheetShown());
    EXPECT_EQ(section.sheetRetryMessage(), QString());

    // Off again, then a module that fails without a question: asked once, the note.
    c->disable();
    conversing->asks = false;
    conversing->reasons.clear();
    section.toggle(true);
    ASSERT_TRUE(pellix::test::runUntil([&] { return !section.working(); }));
    EXPECT_EQ(conversing->reasons.size(), 1);
    EXPECT_FALSE(section.sheetShown());
    EXPECT_EQ(section.note(), QStringLiteral("App lock was not turned on."));
}
