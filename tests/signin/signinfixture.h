/*
 * Runs sign-in code against a reference account server over real HTTP, while the keychain, the
 * key-value store and the clock stay in memory. SetUp starts the peer, reads its deployment and
 * builds the gateway from it; tests then ask for a service as they need one. The services made in
 * a test share the gateway of the moment, the store and the config, so state left by one is there
 * for the next. The remaining helpers steer the peer or read back what it received.
 */
#pragma once

#include "Pellix_Mac/signin/firebaseauthgateway.h"
#include "account/accountservice.h"
#include "account/plusapiclient.h"
#include "account/urlsessionplustransport.h"
#include "accountserverpeer.h"
#include "network/curltransport.h"
#include "platform/keychainlane.h"
#include "support/memorysecrets.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace pellix::test {

// A peer, a gateway over the real transport with its stored user in memory, and an account
// service over both; the peer's clock and this test clock are moved together where it matters.
class SignInPeerTest : public ::testing::Test {
protected:
    // The order matters: the deployment is taken from the running peer, and the config and gateway
    // are built from the deployment.
    void SetUp() override {
        ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
        deployment = peer.deployment();
        config = account::PlusConfig::from(deployment);
        gateway = makeGateway();
    }

    // Awaiting start lets the gateway finish starting before a test looks at it. A further call
    // makes a new gateway over the same keychain, much like a relaunch.
    std::shared_ptr<signin::FirebaseAuthGateway> makeGateway() {
        auto g = std::make_shared<signin::FirebaseAuthGateway>(*deployment.auth, http, keychain, clock);
        test::await(g->start());
        return g;
    }

    std::shared_ptr<account::AccountService> service(std::shared_ptr<account::GoogleCredentialSource> google = nullptr) {
        // The gateway member is read at this moment. A test that replaces it has to call service()
        // again, or its old service goes on using the earlier gateway.
        auto api = std::make_shared<account::PlusAPIClient>(
            account::PlusEndpoint(peer.baseUrl(), false), std::make_shared<account::AuthTokenProvider>(gateway),
            std::make_shared<account::URLSessionPlusTransport>(30, http), account::PlusRetryPolicy(1, 0.5, 8, 20),
            QStringLiteral("mac"), account::standardPlusRandom(), async::realSleep());
        if (!google) google = std::make_shared<account::UnconfiguredGoogleSource>();
        return std::make_shared<account::AccountService>(gateway, std::make_shared<account::UnconfiguredAppleSource>(),
                                                         google, api, kv, config);
    }

    // Every keychain call queued so far has run (the lane is one thread, first in first out).
    void drainKeychainLane() {
        test::await(platform::onKeychainLane<bool, platform::SecretStorage>(keychain, [](platform::SecretStorage &) { return true; }));
    }
    void fault(text::Json fault) { ASSERT_TRUE(peer.control(QStringLiteral("faults"), fault)) << peer.errorString().toStdString(); }
    std::size_t requestsOf(const char *route) { return peer.requests(QString::fromLatin1(route)).size(); }
    // Empty when no mail went to this address; otherwise the link in the last mail of the peer's
    // list.
    QString lastLink(const QString &to) {
        const auto mails = peer.mails(to);
        return mails.empty() ? QString() : QString::fromStdString(mails.back().at("link").get<std::string>());
    }
    void movePeerClock(qint64 offsetMs) { ASSERT_TRUE(peer.control(QStringLiteral("clock"), {{"offsetMs", offsetMs}})); }

    AccountServerPeer peer;
    account::PlusDeployment deployment;
    account::PlusConfig config;
    std::shared_ptr<network::CurlTransport> http = std::make_shared<network::CurlTransport>();
    std::shared_ptr<MemorySecrets> keychain = std::make_shared<MemorySecrets>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<account::MemoryPlusStore> kv = std::make_shared<account::MemoryPlusStore>();
    std::shared_ptr<signin::FirebaseAuthGateway> gateway;
};

}  // namespace pellix::test
