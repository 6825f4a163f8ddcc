// The account tier as the root wires it from the deployment file under the private data root:
// off without one, and with the reference account server's, a client that reaches it and the
// keychain store on the ".plus" service.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"

#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "platform/installidentity.h"
#include "platform/installscopedkeychainbackend.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

struct FixedTokens final : account::PlusIdTokenProvider {
    QString token;
    QCoro::Task<QString> idToken(bool, std::stop_token) override {
        QString copy = token;
        co_return copy;
    }
};

class AppRootAccount : public ::testing::Test {
protected:
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
        QFile::remove(deploymentPath());
    }
    static QString deploymentPath() {
        return QDir(qEnvironmentVariable("PELLIX_DATA_ROOT")).filePath(QStringLiteral("plus-deployment.json"));
    }
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::unique_ptr<app::AppRoot> root;
};

TEST_F(AppRootAccount, WithoutADeploymentTheTierIsOff) {
    ASSERT_FALSE(QFile::exists(deploymentPath()));
    root = test::makeRoot();
    EXPECT_EQ(root->account(), nullptr);
}

TEST_F(AppRootAccount, TheDeploymentsServerIsReachedThroughTheRootsClient) {
    test::AccountServerPeer peer;
    ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString();
    auto environment = test::privateEnvironment();
    environment.keychain = keychain;
    environment.plusDeployment = peer.deployment();
    root = test::makeRoot(environment);
    const app::AccountServices *services = root->account();
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(services->endpoint.baseURL(), peer.baseUrl());
    EXPECT_EQ(services->config.emailLinkContinueURL, QStringLiteral("https://auth.pellix.test/finishSignIn"));

    auto user = peer.control(QStringLiteral("users"), {{"email", "person@example.test"}});
    ASSERT_TRUE(user);
    auto tokens = std::make_shared<FixedTokens>();
    tokens->token = QString::fromStdString(user->at("idToken").get<std::string>());
    auto api = services->makeAPI(tokens);
    EXPECT_TRUE(test::await(api->getFlags()).syncEnabled);
    EXPECT_EQ(test::await(api->getAccount()).userId, QString::fromStdString(user->at("uid").get<std::string>()));
    const auto sent = peer.requests(QStringLiteral("GET /v1/flags"));
    ASSERT_EQ(sent.size(), 1u);
    // This system's request ids, as sync's.
    const QString requestId = test::AccountServerPeer::requestId(sent[0]);
    EXPECT_TRUE(requestId.startsWith(u"linux-")) << requestId.toStdString();

    // The tier's store is the ".plus" keychain service of the root's keychain, under this
    // install's own name for the item.
    ASSERT_TRUE(services->kv->write(QStringLiteral("account.pendingEmail"), QStringLiteral("person@example.test")));
    const auto install = platform::InstallIdentity::load(platform::InstallIdentity::defaultPath());
    ASSERT_TRUE(install);
    const QString service = platform::KeychainManager::serviceName(QStringLiteral(".plus"));
    const auto item = keychain->read(service, platform::InstallScopedKeychainBackend::scopedAccount(QStringLiteral("account.pendingEmail"), install->id));
    EXPECT_EQ(item.status, platform::KeychainStatus::success);
    EXPECT_EQ(item.data, QByteArray("person@example.test"));
    EXPECT_EQ(keychain->read(service, QStringLiteral("account.pendingEmail")).status, platform::KeychainStatus::itemNotFound);
}

// The live environment's deployment: the file under the data root, when it switches the tier on.
TEST_F(AppRootAccount, OnlyADeploymentThatSwitchesTheTierOnIsTaken) {
    const account::PlusEnvironment environment{{QStringLiteral("PELLIX_DATA_ROOT"), qEnvironmentVariable("PELLIX_DATA_ROOT")}};
    EXPECT_FALSE(app::AppRoot::Environment::loadDeployment(environment));
    const struct {
        const char *json;
        bool taken;
    } cases[] = {
        {R"({"version":1,"PellixPlusEnabled":true,"accountServer":"http://api.example.test"})", false},
        {R"({"version":1,"PellixPlusEnabled":"no","accountServer":"https://api.example.test"})", false},
        {R"({"version":1,"PellixPlusEnabled":" YES ","accountServer":"https://api.example.test"})", true},
    };
    for (const auto &c : cases) {
        QFile file(deploymentPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.json);
        file.close();
        EXPECT_EQ(app::AppRoot::Environment::loadDeployment(environment).has_value(), c.taken) << c.json;
    }
}

}  // namespace
