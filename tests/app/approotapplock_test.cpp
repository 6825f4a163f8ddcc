// The app lock as the root builds it, over a private data root: launched with the lock on it is
// locked and says so in the app-group file; the file is written for other processes and never
// read back here.
#include "Pellix_Mac/approot.h"

#include "approotenvironment.h"
#include "lock/applockintentgate.h"
#include "platform/appauthenticating.h"
#include "platform/defaults.h"
#include "platform/paths.h"
#include "support/testsupport.h"
#include "widgetdata/widgetreloadtrigger.h"

#include <QDir>

#include <gtest/gtest.h>

#include <mutex>

using namespace pellix;

namespace {

class AnswersSuccess final : public platform::AppAuthenticating {
public:
    QStringList reasons;
    platform::AppAuthAvailability availability() override { return platform::AppAuthAvailability::credentialOnly; }
    QCoro::Task<platform::AppAuthResult> authenticate(QString reason, std::stop_token) override {
        reasons << reason;
        co_return platform::AppAuthResult::success;
    }
};

struct AppRootAppLockTest : ::testing::Test {
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::shared_ptr<AnswersSuccess> auth = std::make_shared<AnswersSuccess>();
    std::mutex mutex;
    QStringList reloads;

    void SetUp() override {
        widgetdata::WidgetReloadTrigger::setReload([this](const QString &kind) {
            std::lock_guard lock(mutex);
            reloads << kind;
        });
    }
    void TearDown() override {
        widgetdata::WidgetReloadTrigger::setReload(widgetdata::WidgetReloadTrigger::liveImplementation());
    }
    std::unique_ptr<app::AppRoot> launch() {
        auto environment = test::privateEnvironment(defaults);
        environment.authenticator = auth;
        return test::makeRoot(std::move(environment));
    }
    static lock::AppLockSharedState published() {
        const auto group = platform::makeAppGroupDefaults();
        return lock::AppLockSharedState::read(group.get());
    }
};

}  // namespace

TEST_F(AppRootAppLockTest, LaunchedWithTheLockOnItIsLockedAndPublishesIt) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    defaults->setValue(lock::AppLockSettings::delayKey, 60);
    auto root = launch();
    ASSERT_TRUE(root->appLock());
    EXPECT_TRUE(root->appLock()->isLocked());
    EXPECT_TRUE(root->appLock()->isEnabled());
    root->appLockWriter()->waitUntilWritten();
    EXPECT_EQ(published(), (lock::AppLockSharedState{true, true, 60, {}}));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(reloads, (QStringList{"MemoryDigestWidget", "StandingAgentWidget"}));
    }
    // The senders and the gate ask the root's controller.
    const auto registry = root->appLockRegistry();
    const lock::AppLockSettings settings(defaults);
    EXPECT_TRUE(lock::NotificationContentPolicy::appLockEnabledNow(registry, settings));
    EXPECT_FALSE(lock::AppLockIntentGate::requireUnlocked(QStringLiteral("SearchMemoryIntent"),
                                                          QDateTime::currentMSecsSinceEpoch(), registry, settings));

    // Unlocked through the root's authenticator, the file follows.
    root->appLock()->appBecameActive();
    EXPECT_EQ(test::await(root->appLock()->unlock(true)), platform::AppAuthResult::success);
    EXPECT_EQ(auth->reasons, QStringList{"Unlock Pellix"});
    root->appLockWriter()->waitUntilWritten();
    EXPECT_EQ(published(), (lock::AppLockSharedState{true, false, 60, {}}));
    EXPECT_TRUE(lock::AppLockIntentGate::requireUnlocked(QStringLiteral("SearchMemoryIntent"),
                                                         QDateTime::currentMSecsSinceEpoch(), registry, settings));
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

TEST_F(AppRootAppLockTest, EditingTheGroupFileWhileLockedChangesNothing) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    auto root = launch();
    root->appLockWriter()->waitUntilWritten();
    {
        const auto group = platform::makeAppGroupDefaults();
        group->setValue(lock::AppLockSharedState::defaultsKey,
                        QByteArray(R"({"enabled":false,"locked":false,"delaySeconds":0})"));
        if (auto *file = dynamic_cast<platform::SettingsDefaults *>(group.get())) file->sync();
    }
    ASSERT_FALSE(published().enabled);
    root->appLock()->appBecameActive();
    root->appLock()->appResignedActive();
    EXPECT_TRUE(root->appLock()->isLocked());
    const auto registry = root->appLockRegistry();
    const lock::AppLockSettings settings(defaults);
    EXPECT_TRUE(lock::NotificationContentPolicy::appLockEnabledNow(registry, settings));
    EXPECT_EQ(lock::NotificationContentPolicy::body(QStringLiteral("Your week: sailing"),
                                                    lock::NotificationContentPolicy::appLockEnabledNow(registry, settings)),
              QStringLiteral("Open Pellix to read it."));
    EXPECT_FALSE(lock::AppLockIntentGate::requireUnlocked(QStringLiteral("ChatThreadQuery"),
                                                          QDateTime::currentMSecsSinceEpoch(), registry, settings));
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

TEST_F(AppRootAppLockTest, WithoutAnAuthenticatorTheLockCannotBeTurnedOn) {
    auto root = test::makeRoot(test::privateEnvironment(defaults));
    EXPECT_FALSE(root->appLock()->isLocked());
    EXPECT_FALSE(test::await(root->appLock()->enable()));
    EXPECT_EQ(root->appLock()->lastResult(), platform::AppAuthResult::unavailable);
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}
