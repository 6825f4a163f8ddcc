// The account when the reference server restarts: it signs ID tokens with a new key, so every
// token the root holds is refused. The refresh token answers that once; where a fresh token is
// refused as well, the root is signed out and the account screen offers sign-in. Sign out takes
// the account's keys and state from this computer: a new sign-in asks for the recovery phrase.
#include "Pellix_Mac/approot.h"

#include "accountserverpeer.h"
#include "accountviews/pluscontentviewmodel.h"
#include "accountviews/plusview.h"
#include "approotenvironment.h"
#include "platform/keychainbackend.h"
#include "support/testsupport.h"
#include "syncservice/synchost.h"
#include "syncsignin.h"

#include <gtest/gtest.h>

using namespace pellix;

namespace {

const QString address = QStringLiteral("restart@example.test");

class AppRootAccountRestart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::startSyncPeer(peer, address, uid, token));
        auto environment = test::privateEnvironment();
        environment.keychain = keychain;
        environment.plusDeployment = peer.deployment();
        root = test::makeRoot(std::move(environment));
        ASSERT_NO_FATAL_FAILURE(signIn());
        ASSERT_TRUE(sync());
        ASSERT_NO_FATAL_FAILURE(test::turnOnSync(*sync(), &phrase));
        ASSERT_TRUE(test::syncNow(*sync()));
    }
    void TearDown() override {
        screenView.reset();
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    void signIn() {
        ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
        ASSERT_TRUE(test::runUntil([&] { return runtime()->state().user.has_value(); }, test::untilTestTimeout()));
    }
    std::shared_ptr<account::PlusRuntime> runtime() const { return root->plusHost()->runtime(); }
    syncservice::SyncRuntime *sync() const { return root->syncHost() ? root->syncHost()->runtime() : nullptr; }
    // The Pellix Plus screen as its settings entry makes it.
    accountviews::PlusContentViewModel *plusScreen() {
        auto *entries = qobject_cast<accountviews::PlusSettingsEntries *>(root->plusSettingsObject());
        if (!screenView) screenView.reset(qobject_cast<accountviews::PlusView *>(entries->makeScreen(nullptr)));
        return screenView ? screenView->content() : nullptr;
    }
    // The keychain items under services whose name holds `service` (".plus.sync", ".plus.auth").
    QStringList itemsOf(const QString &service) const {
        QStringList out;
        for (const auto &[s, account] : keychain->entries())
            if (s.contains(service)) out << s + u' ' + account;
        out.sort();
        return out;
    }
    size_t refreshes() { return peer.requests(QStringLiteral("POST /securetoken/v1/token")).size(); }

    test::AccountServerPeer peer;
    QString uid, token, phrase;
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::unique_ptr<app::AppRoot> root;
    std::unique_ptr<accountviews::PlusView> screenView;
};

}  // namespace

TEST_F(AppRootAccountRestart, TheRefreshTokenAnswersANewSigningKeyOnceThenARefusalSignsOut) {
    // Restarted: what the server stored stays, the tokens it signed before are refused.
    const auto before = refreshes();
    ASSERT_TRUE(peer.restart()) << peer.errorString().toStdString();
    ASSERT_TRUE(test::syncNow(*sync())) << "phase " << int(sync()->state().phase);
    EXPECT_EQ(sync()->state().phase, syncservice::SyncPhase::idle);
    EXPECT_TRUE(sync()->state().enabled);
    EXPECT_GT(refreshes(), before) << "the refresh token was asked for a token under the new key";
    ASSERT_TRUE(runtime()->state().user);
    ASSERT_TRUE(plusScreen());
    EXPECT_TRUE(plusScreen()->signedIn());

    // Restarted again, and even a freshly issued token refused (every sync route answers 401):
    // the root is signed out, and both screens say so and offer sign-in.
    ASSERT_TRUE(peer.restart()) << peer.errorString().toStdString();
    for (const char *route : {"GET /v1/sync/changes", "GET /v1/sync/key-bundle", "GET /v1/account"})
        ASSERT_TRUE(peer.control(QStringLiteral("faults"),
                                 {{"route", route}, {"status", 401}, {"code", "unauthenticated"}, {"count", 20}}));
    sync()->syncNow();
    ASSERT_TRUE(test::runUntil([&] { return !runtime()->state().user; }, test::untilTestTimeout()))
        << "still signed in; sync phase " << int(sync()->state().phase);
    EXPECT_FALSE(plusScreen()->signedIn());
    EXPECT_TRUE(plusScreen()->emailButtonShown()) << "sign-in offered";
    ASSERT_TRUE(test::runUntil([&] { return sync()->state().availability == syncservice::SyncAvailability::signedOut; },
                               test::untilTestTimeout()));
    // The keychain's calls run on their own thread, one after another.
    EXPECT_TRUE(test::runUntil([&] { return itemsOf(QStringLiteral(".plus.auth")).isEmpty(); }, test::untilTestTimeout()))
        << itemsOf(QStringLiteral(".plus.auth")).join(u'\n').toStdString();

    // A new sign-in is the same account's: its sync goes on with the keys this computer kept.
    ASSERT_TRUE(peer.clearFaults());
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_TRUE(test::runUntil([&] { return sync()->state().enabled; }, test::untilTestTimeout()));
    EXPECT_TRUE(test::syncNow(*sync()));
}

TEST_F(AppRootAccountRestart, SignOutTakesTheAccountsKeysSoANewSignInAsksForThePhrase) {
    ASSERT_FALSE(itemsOf(QStringLiteral(".plus.sync")).isEmpty()) << "sync keeps its ring in the keychain";
    ASSERT_TRUE(plusScreen());
    plusScreen()->signOut();
    ASSERT_TRUE(test::runUntil([&] { return !runtime()->state().user; }, test::untilTestTimeout()));
    ASSERT_TRUE(test::runUntil([&] { return !sync()->state().enabled; }, test::untilTestTimeout()));
    // What the note under Sign out promises: the account's keys and state are gone.
    EXPECT_TRUE(plusScreen()->signOutNote().contains(QStringLiteral("removes the account's keys and state from this computer")));
    EXPECT_TRUE(test::runUntil([&] { return itemsOf(QStringLiteral(".plus.sync")).isEmpty(); }, test::untilTestTimeout()))
        << itemsOf(QStringLiteral(".plus.sync")).join(u'\n').toStdString();
    // The keychain's calls run on their own thread, one after another.
    EXPECT_TRUE(test::runUntil([&] { return itemsOf(QStringLiteral(".plus.auth")).isEmpty(); }, test::untilTestTimeout()))
        << itemsOf(QStringLiteral(".plus.auth")).join(u'\n').toStdString();
    EXPECT_FALSE(root->syncHost()->service()->ringInMemory());

    // Signed in again: sync stays off until the recovery phrase is typed.
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_TRUE(test::runUntil([&] { return sync()->state().availability == syncservice::SyncAvailability::available; },
                               test::untilTestTimeout()));
    // Available once the account's state is loaded: it is not on.
    EXPECT_FALSE(sync()->state().enabled) << "sync resumed without the recovery phrase";
    sync()->startJoin();
    sync()->join(phrase);
    ASSERT_TRUE(test::runUntil([&] { return sync()->state().enabled; }, test::untilTestTimeout()));
    EXPECT_TRUE(test::syncNow(*sync()));
}
