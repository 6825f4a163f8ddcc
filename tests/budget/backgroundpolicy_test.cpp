#include "budget/backgroundaipolicy.h"
#include "budget/backgroundtaskcompletion.h"
#include "budget/backgroundtaskmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace pellix;
using namespace pellix::budget;

namespace {

class Gate final : public IncludedConsentGate {
public:
    bool current = false;
    bool isConsentCurrent() const override { return current; }
    void revoke() override { current = false; }
};

}  // namespace

TEST(BackgroundAIPolicy, PermissionTable) {
    auto gate = std::make_shared<Gate>();
    BackgroundAIPolicy policy(std::make_shared<platform::InMemoryDefaults>(),
                              [](const QString &id) { return id == QLatin1String("lan-box"); }, gate);
    struct Case {
        const char *id;
        bool allowCloud;
        bool consented;
        bool included;
        bool permitted;
    };
    const Case cases[] = {
        {"openai", false, true, false, false},
        {"openai", true, false, false, false},
        {"openai", true, true, false, true},
        {"openrouter", false, true, false, false},
        {"local", false, false, false, true},
        {"apple", false, false, false, true},
        {"lan-box", false, false, false, true},
        {"pellix_included", false, true, true, false},
        {"pellix_included", true, false, true, true},
        {"pellix_included", true, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " allow=" << c.allowCloud << " consented=" << c.consented
                                        << " included=" << c.included);
        gate->current = c.included;
        EXPECT_EQ(policy.isPermitted(QString::fromLatin1(c.id), c.allowCloud, c.consented), c.permitted);
    }
}

TEST(BackgroundAIPolicy, SwitchStartsOffAndIsReadAtTheMomentOfTheCheck) {
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    auto gate = std::make_shared<Gate>();
    BackgroundAIPolicy policy(defaults, {}, gate);
    AIConsentManager consent(defaults, {}, gate, std::make_shared<platform::TestClock>());
    consent.grantConsent();

    EXPECT_FALSE(policy.allowCloudModels());
    EXPECT_FALSE(policy.isPermittedNow(QStringLiteral("openai"), consent));
    policy.setAllowCloudModels(true);
    EXPECT_EQ(defaults->value(BackgroundAIPolicy::allowCloudKey), QVariant(true));
    EXPECT_TRUE(policy.isPermittedNow(QStringLiteral("openai"), consent));
    consent.revokeConsent();
    EXPECT_FALSE(policy.isPermittedNow(QStringLiteral("openai"), consent));
}

TEST(BackgroundTaskCompletion, FinishesOnceWhicheverComesFirst) {
    std::vector<bool> calls;
    std::function<void()> graceAction;
    double graceSeconds = -1;
    int cancels = 0;
    auto scheduler = [&](double seconds, std::function<void()> action) {
        graceSeconds = seconds;
        graceAction = std::move(action);
    };

    {  // finish, then a later expiry changes nothing
        calls.clear();
        BackgroundTaskCompletion completion([&](bool ok) { calls.push_back(ok); });
        EXPECT_FALSE(completion.isFinished());
        EXPECT_TRUE(completion.finish(true));
        EXPECT_FALSE(completion.finish(true));
        completion.expire([&] { ++cancels; }, 5, scheduler);
        graceAction();
        EXPECT_EQ(calls, std::vector<bool>{true});
    }
    {  // expire, finish inside the grace period, grace action does nothing
        calls.clear();
        cancels = 0;
        BackgroundTaskCompletion completion([&](bool ok) { calls.push_back(ok); });
        completion.expire([&] { ++cancels; }, 3, scheduler);
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(graceSeconds, 3);
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(completion.finish(true));
        graceAction();
        EXPECT_EQ(calls, std::vector<bool>{true});
    }
    {  // expire with no finish: failure once the grace runs, even after the guard is gone
        calls.clear();
        {
            BackgroundTaskCompletion completion([&](bool ok) { calls.push_back(ok); });
            completion.expire({}, 1, scheduler);
        }
        graceAction();
        graceAction();
        EXPECT_EQ(calls, std::vector<bool>{false});
    }
}

TEST(BackgroundTaskCompletion, RacingFinishersCallTheCompletionOnce) {
    std::atomic<int> calls{0};
    std::atomic<int> winners{0};
    BackgroundTaskCompletion completion([&](bool) { ++calls; });
    std::function<void()> grace;
    completion.expire({}, 0, [&](double, std::function<void()> action) { grace = std::move(action); });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (i == 0) {
                grace();
            } else if (completion.finish(i % 2 == 0)) {
                ++winners;
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_LE(winners.load(), 1);
    EXPECT_TRUE(completion.isFinished());
}

TEST(BackgroundTaskManager, TaskIdsFollowTheBundleIdentifier) {
    const BackgroundTaskManager manager;
    EXPECT_EQ(manager.refreshTaskId, QStringLiteral(PELLIX_BUNDLE_ID ".refresh"));
    EXPECT_EQ(manager.processingTaskId, QStringLiteral(PELLIX_BUNDLE_ID ".processing"));
}
