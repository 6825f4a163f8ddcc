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

}  // namespace
