// The stored user on a real Secret Service, started by run-with-keyring.sh (a private D-Bus
// session with an unlocked GNOME keyring), against the reference account server.
#include "platform/keychainmanager.h"
#include "platform/secretservicekeychainbackend.h"

#include "signinfixture.h"

using namespace pellix;
using namespace pellix::account;
using namespace pellix::signin;

namespace {

class StoredUser : public test::SignInPeerTest {
protected:
    std::shared_ptr<FirebaseAuthGateway> launch() {
        // A keychain manager as a new launch makes one: no read cache carried over.
        auto items = std::make_shared<platform::KeychainManager>(
            QStringLiteral(PELLIX_BUNDLE_ID ".plus.auth.test-signin"), platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly,
            false, backend, std::make_shared<platform::SystemClock>());
        auto g = std::make_shared<FirebaseAuthGateway>(*deployment.auth, http, items, clock);
        test::await(g->start());
        return g;
    }
    std::shared_ptr<platform::SecretServiceKeychainBackend> backend = std::make_shared<platform::SecretServiceKeychainBackend>();
};

TEST_F(StoredUser, ARestartRestoresTheUserAndASignOutHolds) {
    gateway = launch();
    test::await(service()->signOut());  // an item left by an earlier run
    gateway = launch();
    ASSERT_EQ(gateway->currentUser(), std::nullopt);
    auto s = service();
    ASSERT_EQ(test::await(s->sendEmailLink(u"kept@example.test"_qs)), EmailLinkSendResult::sent());
    const auto done = test::await(s->completeEmailLink(lastLink(u"kept@example.test"_qs), std::nullopt));
    ASSERT_EQ(done.kind, EmailLinkCompleteResult::Kind::success);

    gateway = launch();
    EXPECT_EQ(gateway->currentUser(), done.user);
    s = service();
    EXPECT_FALSE(test::await(s->idToken(false)).isEmpty());  // from the stored refresh token
    test::await(s->signOut());
    gateway = launch();
    EXPECT_EQ(gateway->currentUser(), std::nullopt);
}

}  // namespace
