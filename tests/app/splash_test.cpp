/*
 * Drives the splash view model through its timed start, then through the consent question that may
 * follow. The fixture owns one in-memory store and one consent manager, and the splashes a test
 * makes share them, so what one records the next can read. start() sets the mark growing and
 * begins the delay; isActive() turns true later, while the event loop runs, and showConsent() is
 * checked after that. The last test stands apart and checks how theme names map to colour schemes.
 */
#include "budget/aiconsentmanager.h"
#include "budget/includedconsentgate.h"
#include "platform/clock.h"
#include "Pellix_Mac/shell/appearance.h"
#include "Pellix_Mac/shell/splashviewmodel.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using shell::SplashViewModel;

namespace {

class SplashTest : public ::testing::Test {
protected:
    std::unique_ptr<SplashViewModel> makeSplash() {
        auto splash = std::make_unique<SplashViewModel>();
        splash->setConsent(&consent);
        // Ten milliseconds in place of the default 2000 keeps the tests quick while the switch
        // still comes after start() has returned.
        splash->setSplashMs(10);
        return splash;
    }
    void runSplash(SplashViewModel &splash) {
        splash.start();
        // A failed ASSERT_TRUE leaves just this helper; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(test::runUntil([&] { return splash.isActive(); }));
    }

    // Declared before consent, whose initialiser uses it: members are built in declaration order.
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    budget::AIConsentManager consent{defaults, [](const QString &) { return false; },
                                     std::make_shared<budget::NoIncludedConsentGate>(),
                                     std::make_shared<platform::TestClock>()};
};

}  // namespace

TEST_F(SplashTest, MarkGrowsFromItsStartAndTheSplashEndsOnce) {
    auto splash = makeSplash();
    EXPECT_DOUBLE_EQ(splash->size(), 0.8);
    EXPECT_DOUBLE_EQ(splash->opacity(), 0.5);
    EXPECT_FALSE(splash->isActive());
    EXPECT_EQ(SplashViewModel::defaultSplashMs, 2000);
    EXPECT_LT(splash->growMs(), SplashViewModel::defaultSplashMs) << "the growth ends before the splash";
    splash->start();
    // No event loop runs between start() and these checks, so the end values are set at once.
    EXPECT_DOUBLE_EQ(splash->size(), 1.0);
    EXPECT_DOUBLE_EQ(splash->opacity(), 1.0);
    EXPECT_FALSE(splash->isActive()) << "the switch waits for the delay";
    ASSERT_TRUE(test::runUntil([&] { return splash->isActive(); }));
}

TEST_F(SplashTest, WithConsentTheContentFollowsWithoutTheConsentView) {
    consent.grantConsent();
    auto splash = makeSplash();
    runSplash(*splash);
    EXPECT_FALSE(splash->showConsent());
}

TEST_F(SplashTest, DecliningShowsTheContentAndRecordsNothingSoTheNextWindowAsksAgain) {
    auto splash = makeSplash();
    runSplash(*splash);
    ASSERT_TRUE(splash->showConsent());
    splash->decline();
    EXPECT_FALSE(splash->showConsent());
    EXPECT_TRUE(splash->isActive());
    EXPECT_FALSE(consent.hasConsented());
    // Checks that the key is absent, which is stricter than finding a stored false.
    EXPECT_FALSE(defaults->contains(budget::AIConsentManager::consentKey));

    auto next = makeSplash();
    EXPECT_DOUBLE_EQ(next->size(), 0.8) << "every window plays its own splash";
    runSplash(*next);
    EXPECT_TRUE(next->showConsent());
}

TEST_F(SplashTest, AgreeingRecordsConsentThenShowsTheContent) {
    auto splash = makeSplash();
    runSplash(*splash);
    ASSERT_TRUE(splash->showConsent());
    splash->accept();
    EXPECT_FALSE(splash->showConsent());
    EXPECT_TRUE(consent.hasConsented());
    EXPECT_TRUE(defaults->boolValue(budget::AIConsentManager::consentKey));
}

TEST_F(SplashTest, ConsentIsReadWhenTheSplashEndsNotWhenItStarts) {
    auto splash = makeSplash();
    splash->start();
    // Comes after start() but before the loop has run, so an answer read at the start would still
    // show the consent view.
    consent.grantConsent();  // agreed elsewhere while the mark shows
    ASSERT_TRUE(test::runUntil([&] { return splash->isActive(); }));
    EXPECT_FALSE(splash->showConsent());
}

TEST(Appearance, OnlyLightAndDarkOverrideTheDesktop) {
    // Names are matched exactly: "Dark" with a capital falls back to "system", as the unknown
    // "sepia" does.
    const std::pair<const char *, const char *> cases[] = {
        {"light", "light"}, {"dark", "dark"}, {"system", "system"}, {"", "system"}, {"Dark", "system"}, {"sepia", "system"}};
    for (const auto &[theme, scheme] : cases) EXPECT_EQ(shell::colorSchemeForAppTheme(theme), scheme) << theme;
}
