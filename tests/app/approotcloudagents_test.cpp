// The cloud agents as the root wires them over the account tier, against the reference
// account server: signed in by an e-mail link, consent accepted, the background poll registers
// this device's key and lists the jobs; signing out removes the key and wipes the agents' data.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/approotcloudagents.h"
#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "cloudagents/agentlocalstore.h"
#include "platform/keychainmanager.h"
#include "support/testsupport.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

const QString address = QStringLiteral("agents@example.test");

class AppRootCloudAgents : public ::testing::Test {
protected:
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    std::shared_ptr<account::PlusRuntime> runtime() const { return root->plusHost()->runtime(); }
    cloudagents::AgentsHost &host() const { return *root->cloudAgents()->host; }
    void signIn() {
        runtime()->sendEmailLink(address);
        ASSERT_TRUE(test::runUntil([&] { return !peer.mails(address).empty(); }, std::chrono::seconds(20)));
        const QString link = QString::fromStdString(peer.mails(address).back().at("link").get<std::string>());
        root->handleArguments({link});
        ASSERT_TRUE(test::runUntil([&] { return runtime()->state().user.has_value(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(test::runUntil([&] { return host().snapshot()->uid().has_value(); }, std::chrono::seconds(10)));
    }
    test::AccountServerPeer peer;
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::unique_ptr<app::AppRoot> root;
};

TEST_F(AppRootCloudAgents, WithoutTheTierNothingOfTheAgentsIsMade) {
    root = test::makeRoot();
    EXPECT_EQ(root->cloudAgents(), nullptr);
}

TEST_F(AppRootCloudAgents, ABackgroundPollThroughTheRootRegistersTheKeyAndSigningOutRemovesIt) {
    ASSERT_TRUE(peer.start({{"account", {{"flags", {{"agentsEnabled", true}, {"syncEnabled", true}}}}}}))
        << peer.errorString().toStdString();
    auto environment = test::privateEnvironment();
    environment.keychain = keychain;
    environment.plusDeployment = peer.deployment();
    root = test::makeRoot(environment);
    ASSERT_NE(root->cloudAgents(), nullptr);
    ASSERT_NE(host().service(), nullptr);
    ASSERT_NO_FATAL_FAILURE(signIn());

    // Before consent the gate asks for it, from the host's cache.
    ASSERT_TRUE(test::runUntil([&] { return host().isVisible(); }, std::chrono::seconds(10)));
    EXPECT_EQ(host().availability(), cloudagents::AgentsAvailability::needsConsent);
    auto service = host().service();
    EXPECT_EQ(test::await(service->acceptConsent()), std::nullopt);

    EXPECT_TRUE(test::await(host().runBackgroundPoll()));
    EXPECT_EQ(host().availability(), cloudagents::AgentsAvailability::available);
    EXPECT_EQ(peer.requests(QStringLiteral("PUT /v1/agents/device-keys")).size(), 1u);
    EXPECT_FALSE(peer.requests(QStringLiteral("GET /v1/agents/jobs")).empty());
    EXPECT_TRUE(service->current().deviceRegistered);
    const std::optional<QString> deviceId = test::await(service->thisDeviceId());
    ASSERT_TRUE(deviceId);

    runtime()->signOut();
    ASSERT_TRUE(test::runUntil([&] { return !runtime()->state().user; }, std::chrono::seconds(30)));
    EXPECT_EQ(peer.requests(QStringLiteral("DELETE /v1/agents/device-keys/") + *deviceId).size(), 1u);
    const auto ring = keychain->read(cloudagents::AgentDeviceKeyStore::serviceName(),
                                     QString::fromLatin1(cloudagents::AgentDeviceKeyStore::ringKey));
    EXPECT_NE(ring.status, platform::KeychainStatus::success);
    const auto owner = keychain->read(cloudagents::AgentLocalStore::serviceName(),
                                      QString::fromLatin1(cloudagents::AgentLocalStore::ownerKey));
    EXPECT_NE(owner.status, platform::KeychainStatus::success);
    EXPECT_FALSE(test::await(service->isConsented()));
}

}  // namespace
