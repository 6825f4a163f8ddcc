/*
 * Exercises ComputerUsePolicy over a defaults store: how settings are normalised and kept, and
 * which actions are refused. check() returns no value when an action may go ahead, or else the
 * refusal text. Enablement, app lists and the action limit live in the store, while beginRun()
 * clears the action count and the kill switch. requiresApproval() is a separate question, answered
 * here from the app lists.
 */
#include "toolapproval/computerusestate.h"

#include "platform/clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::toolapproval;

namespace {

const QString offText = QStringLiteral("Computer Use is turned off in Settings.");
const QString killedText = QStringLiteral("Stopped by the kill switch (Ctrl+Alt+.). Observe the screen again to continue.");
const QString secureText = QStringLiteral("That is a secure (password) field. Pellix never types into secure fields.");

// Each test gets a new in-memory store, declared before the policy that is built on it. The policy
// starts turned off, so tests expecting any other verdict from check() call enable() first.
struct ComputerUsePolicyTest : ::testing::Test {
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    ComputerUsePolicy policy{defaults};
    void enable() { policy.setEnabled(true); }
};

}  // namespace

TEST_F(ComputerUsePolicyTest, AFreshStoreIsOffWithEmptyListsAndABudgetOf40) {
    EXPECT_FALSE(policy.isEnabled());
    EXPECT_TRUE(policy.allowedApps().isEmpty());
    EXPECT_TRUE(policy.blockedApps().isEmpty());
    EXPECT_EQ(policy.maxActionsPerRun(), 40);
    // Being off is refused with the same text whatever the action, even for an empty name.
    for (const char *action : {"press", "type", "open", "shortcut", ""})
        EXPECT_EQ(policy.check(QString::fromUtf8(action), std::nullopt, QStringLiteral("org.gnome.Calculator")), offText);
}

TEST_F(ComputerUsePolicyTest, SettersNormaliseWhatTheyStore) {
    // Reads the raw store rather than the getter, which shows that the setter itself raises
    // anything below 1 to 1: -5 is stored as 1, 75 stays 75.
    for (const auto &[given, stored] : std::vector<std::pair<qint64, qint64>>{{0, 1}, {-5, 1}, {1, 1}, {75, 75}}) {
        policy.setMaxActionsPerRun(given);
        EXPECT_EQ(defaults->intValue(ComputerUsePolicy::maxActionsKey), stored);
    }
    // Writing 0 directly bypasses the setter; the getter then falls back to the default of 40, not
    // to 1.
    defaults->setValue(ComputerUsePolicy::maxActionsKey, 0);
    EXPECT_EQ(policy.maxActionsPerRun(), 40);

    // Lists are stored sorted and without duplicates, so b, a, b becomes a, b. Case counts: Z and
    // z both stay, capital first.
    policy.setAllowedApps({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(defaults->value(ComputerUsePolicy::allowedAppsKey).toStringList(), (QStringList{"a", "b"}));
    policy.setBlockedApps({QStringLiteral("z"), QStringLiteral("Z"), QStringLiteral("z")});
    EXPECT_EQ(policy.blockedApps(), (QStringList{"Z", "z"}));
}

TEST_F(ComputerUsePolicyTest, SettingsSurviveAnIniFile) {
    QTemporaryDir dir;
    auto ini = std::make_shared<platform::SettingsDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
    ComputerUsePolicy stored(ini);
    // An empty list and a one-element list are the shapes an INI file can most easily confuse with
    // a missing value and a plain string.
    stored.setAllowedApps({});
    stored.setBlockedApps({QStringLiteral("only.one")});
    // Flushes the values to the file before a second store opens the same path.
    ini->sync();
    ComputerUsePolicy reread(std::make_shared<platform::SettingsDefaults>(dir.filePath(QStringLiteral("defaults.ini"))));
    EXPECT_TRUE(reread.allowedApps().isEmpty());
    EXPECT_EQ(reread.blockedApps(), QStringList{QStringLiteral("only.one")});
}

TEST_F(ComputerUsePolicyTest, TheBudgetRefusesUntilTheNextRun) {
    enable();
    policy.setMaxActionsPerRun(3);
    // check() does not count anything; recordAction() does. With a limit of 3, checks pass at 0, 1
    // and 2 used, and the fourth is refused at 3 without raising the count.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(policy.check(QStringLiteral("press"), std::nullopt, std::nullopt), std::nullopt);
        policy.recordAction();
    }
    EXPECT_EQ(policy.check(QStringLiteral("press"), std::nullopt, std::nullopt),
              QStringLiteral("The action budget for this run (3) is used up."));
    EXPECT_EQ(policy.actionsUsed(), 3);
    policy.beginRun();
    EXPECT_EQ(policy.actionsUsed(), 0);
    EXPECT_EQ(policy.check(QStringLiteral("press"), std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(ComputerUsePolicyTest, TheKillSwitchRefusesEverythingEvenInAnAllowedAppUntilTheNextRun) {
    enable();
    // Being on the allowed list gives no exemption from the kill switch.
    policy.setAllowedApps({QStringLiteral("org.gnome.TextEditor")});
    policy.kill();
    EXPECT_TRUE(policy.isKilled());
    for (const char *action : {"press", "open", "shortcut"})
        EXPECT_EQ(policy.check(QString::fromUtf8(action), std::nullopt, QStringLiteral("org.gnome.TextEditor")), killedText);
    policy.beginRun();
    EXPECT_FALSE(policy.isKilled());
    EXPECT_EQ(policy.check(QStringLiteral("press"), std::nullopt, QStringLiteral("org.gnome.TextEditor")), std::nullopt);
}

TEST_F(ComputerUsePolicyTest, RulesApplyInOrder) {
    enable();
    policy.setAllowedApps({QStringLiteral("both"), QStringLiteral("allowed")});
    policy.setBlockedApps({QStringLiteral("both")});
    const std::optional<QString> secure = ComputerUsePolicy::secureFieldRole;
    struct Case {
        const char *action;
        std::optional<QString> role, bundle;
        std::optional<QString> verdict;
    };
    // The first two rows show that a block beats both the allowed list and the secure-field rule.
    // That rule stops type and setValue, while press and scroll pass. In the last row, Both
    // differs in case from the blocked entry and is on neither list, yet it passes: check() does
    // not require an app to be allowed.
    const std::vector<Case> cases{
        {"press", std::nullopt, QStringLiteral("both"), QStringLiteral("Acting in both is blocked in Settings.")},
        {"type", secure, QStringLiteral("both"), QStringLiteral("Acting in both is blocked in Settings.")},
        {"type", secure, QStringLiteral("allowed"), secureText},
        {"setValue", secure, std::nullopt, secureText},
        {"press", secure, std::nullopt, std::nullopt},
        {"scroll", secure, std::nullopt, std::nullopt},
        {"type", QStringLiteral("AXTextField"), std::nullopt, std::nullopt},
        {"press", std::nullopt, QStringLiteral("Both"), std::nullopt},  // case-sensitive
    };
    for (const Case &c : cases) EXPECT_EQ(policy.check(QString::fromUtf8(c.action), c.role, c.bundle), c.verdict) << c.action;
}

TEST_F(ComputerUsePolicyTest, OnlyAnAllowedAndUnblockedAppRunsWithoutReview) {
    policy.setAllowedApps({QStringLiteral("both"), QStringLiteral("allowed")});
    policy.setBlockedApps({QStringLiteral("both")});
    // An unknown app needs approval just like an unlisted one, and an app on both lists is treated
    // as blocked.
    EXPECT_TRUE(policy.requiresApproval(std::nullopt));
    EXPECT_TRUE(policy.requiresApproval(QStringLiteral("other")));
    EXPECT_TRUE(policy.requiresApproval(QStringLiteral("both")));
    EXPECT_FALSE(policy.requiresApproval(QStringLiteral("allowed")));
}
