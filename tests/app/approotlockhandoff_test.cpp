// Hand-offs that arrive while the app lock holds: a voice conversation asked for while locked
// starts only once the lock lets go, and not at all when its request has expired by then.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "approotenvironment.h"
#include "lock/applockcontroller.h"
#include "lock/applockpolicy.h"
#include "platform/appauthenticating.h"
#include "platform/clock.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "unlockswhenallowed.h"

#include <gtest/gtest.h>

using namespace pellix;

namespace {

TEST(AppRootLockHandOffTest, AVoiceRequestWhileLockedStartsOnlyAfterTheUnlock) {
    auto defaults = platform::makeUserDefaults();
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    auto clock = std::make_shared<platform::TestClock>();
    auto environment = test::privateEnvironment(defaults);
    environment.clock = clock;
    auto authenticator = std::make_shared<test::UnlocksWhenAllowed>();
    environment.authenticator = authenticator;
    auto root = test::makeRoot(std::move(environment));
    ASSERT_TRUE(root->appLock()->isLocked());
    auto threads = [&] { return root->context().fetchCount(store::ChatThread::description(), {}).value_or(-1); };
    const qint64 before = threads();

    root->handleArguments({QStringLiteral("pellix"), app::AppRoot::voiceConversationArgument});
    root->mainWindow()->windowShown();
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(threads(), before);
    EXPECT_EQ(root->mainWindow()->selectedThreadId(), QString());

    authenticator->allowed = true;
    EXPECT_EQ(test::await(root->appLock()->unlock(false)), platform::AppAuthResult::success);
    ASSERT_FALSE(root->appLock()->isLocked());
    EXPECT_EQ(threads(), before + 1);
    EXPECT_FALSE(root->mainWindow()->selectedThreadId().isEmpty());

    // Asked for while locked again, but the unlock comes after the request's 120 s.
    authenticator->allowed = false;
    root->appLock()->lockNow();
    ASSERT_TRUE(root->appLock()->isLocked());
    root->handleArguments({QStringLiteral("pellix"), app::AppRoot::voiceConversationArgument});
    clock->advance(std::chrono::seconds(121));
    authenticator->allowed = true;
    EXPECT_EQ(test::await(root->appLock()->unlock(false)), platform::AppAuthResult::success);
    EXPECT_EQ(threads(), before + 1);
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

}  // namespace
