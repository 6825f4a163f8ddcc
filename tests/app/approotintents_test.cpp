// The intents as the root serves them on a private session bus: a caller of this user lists,
// describes and runs them; revealing ones are refused while the lock is on.
#include "Pellix_Mac/approot.h"

#include "approotenvironment.h"
#include "budget/aiconsentmanager.h"
#include "Pellix_Mac/intentservice/intentbusadaptor.h"
#include "lock/applockpolicy.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "store/chatmessage.h"
#include "support/privatesessionbus.h"
#include "testserver/scriptedserver.h"
#include "support/testsupport.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

struct AppRootIntentsTest : ::testing::Test {
    test::PrivateSessionBus bus{QStringLiteral("approotintents")};
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::unique_ptr<app::AppRoot> root;

    void launch() {
        ASSERT_TRUE(bus.start());
        auto environment = test::privateEnvironment(defaults);
        environment.sessionBus = *bus.server;
        root = test::makeRoot(std::move(environment));
        ASSERT_TRUE(root->intentService());
        intentservice::registerIntentBusTypes();
    }
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }
    QDBusMessage call(const QString &method, const QVariantList &args) {
        auto message = QDBusMessage::createMethodCall(intentservice::serviceName, intentservice::objectPath,
                                                      intentservice::interfaceName, method);
        message.setArguments(args);
        QDBusPendingCall pending = bus.client->asyncCall(message, 120'000);
        EXPECT_TRUE(test::runUntil([&] { return pending.isFinished(); }, std::chrono::seconds(120)));
        return pending.reply();
    }
    QDBusMessage perform(const QString &intent, const QVariantMap &parameters) {
        return call(QStringLiteral("Perform"), {intent, parameters});
    }
    std::vector<std::shared_ptr<store::MemoryEntry>> memories() {
        return *root->context().fetch(store::FetchDescriptor<store::MemoryEntry>());
    }
};

}  // namespace

TEST_F(AppRootIntentsTest, ACallerListsDescribesAndRunsTheMemoryIntents) {
    launch();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();

    const auto listed = call(QStringLiteral("Intents"), {});
    ASSERT_EQ(listed.type(), QDBusMessage::ReplyMessage) << listed.errorMessage().toStdString();
    const auto intents = qdbus_cast<QList<intentservice::IntentListing>>(listed.arguments().at(0));
    QStringList names;
    for (const auto &i : intents) names << i.typeName;
    EXPECT_TRUE(names.contains(u"SaveMemoryIntent") && names.contains(u"MemoryStatsIntent")) << names.join(u',').toStdString();

    const auto described = call(QStringLiteral("Describe"), {QStringLiteral("SaveMemoryIntent")});
    ASSERT_EQ(described.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(described.arguments().at(0).toString().contains(u"\"version\": 1"));

    const auto saved = perform(QStringLiteral("SaveMemoryIntent"),
                               {{"content", QStringLiteral("The user's cat is called Miso")}, {"tags", QStringLiteral("pets, cat")}});
    ASSERT_EQ(saved.type(), QDBusMessage::ReplyMessage) << saved.errorMessage().toStdString();
    EXPECT_EQ(saved.arguments().at(0).toString(),
              QStringLiteral("\u2705 Saved to memory\n  Category: user\n  Importance: 70%\n  Tags: pets, cat"));
    auto stored = memories();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->content(), u"The user's cat is called Miso");
    EXPECT_EQ(stored[0]->sourceAgentName(), u"Siri Shortcut");
    EXPECT_TRUE(stored[0]->isUserCreated());

    const auto stats = perform(QStringLiteral("MemoryStatsIntent"), {});
    ASSERT_EQ(stats.type(), QDBusMessage::ReplyMessage) << stats.errorMessage().toStdString();
    EXPECT_TRUE(stats.arguments().at(0).toString().contains(u"Total Memories: 1\n"));
    EXPECT_EQ(stats.arguments().at(0), stats.arguments().at(1));

    const auto wrong = perform(QStringLiteral("SearchMemoryIntent"), {{"query", QStringLiteral("cat")}, {"maxResults", 50}});
    EXPECT_EQ(wrong.errorName(), intentservice::errorInvalidParameter);
    EXPECT_TRUE(wrong.errorMessage().contains(u"maxResults"));
    EXPECT_EQ(perform(QStringLiteral("NoSuchIntent"), {}).errorName(), intentservice::errorUnknownIntent);

    const auto providers = call(QStringLiteral("SuggestedEntities"), {QStringLiteral("AIProviderQuery")});
    ASSERT_EQ(providers.type(), QDBusMessage::ReplyMessage) << providers.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<intentservice::EntityListing>>(providers.arguments().at(0)).size(), 6);
}

TEST_F(AppRootIntentsTest, LaunchedLockedItRefusesRevealingIntentsButNotProviders) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    launch();
    for (const char *intent : {"SaveMemoryIntent", "SearchMemoryIntent", "MemoryStatsIntent"}) {
        QVariantMap parameters;
        if (QByteArray(intent) == "SaveMemoryIntent") parameters.insert("content", QStringLiteral("secret"));
        if (QByteArray(intent) == "SearchMemoryIntent") parameters.insert("query", QStringLiteral("secret"));
        const auto refused = perform(QString::fromLatin1(intent), parameters);
        EXPECT_EQ(refused.errorName(), intentservice::errorLocked) << intent;
        EXPECT_EQ(refused.errorMessage(),
                  QStringLiteral("Unlock Pellix to use this.\nApp lock is on and Pellix is locked. Open Pellix and unlock "
                                 "it, then run this again."))
            << intent;
    }
    EXPECT_TRUE(memories().empty());
    const auto providers = call(QStringLiteral("Entities"), {QStringLiteral("AIProviderQuery"), QStringList{"openai"}});
    ASSERT_EQ(providers.type(), QDBusMessage::ReplyMessage) << providers.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<intentservice::EntityListing>>(providers.arguments().at(0)).size(), 1);
}

TEST_F(AppRootIntentsTest, AskingWithAChatIdIsRefusedWhileLockedButAskingAloneAnswers) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    launch();
    const auto refused = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("hi")}, {"thread", QStringLiteral("T-1")}});
    EXPECT_EQ(refused.errorName(), intentservice::errorLocked);
    // Revealing nothing, it runs while locked: with no key stored it says so.
    const auto asked = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("hi")}});
    ASSERT_EQ(asked.type(), QDBusMessage::ReplyMessage) << asked.errorMessage().toStdString();
    EXPECT_EQ(asked.arguments().at(0).toString(), u"No API key for openai. Open Pellix to configure.");
    const auto unknown = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("hi")}, {"provider", QStringLiteral("my-server")}});
    EXPECT_EQ(unknown.errorName(), intentservice::errorInvalidParameter);
}

// The ask against a scripted OpenAI peer: the answer comes back and its tokens are counted as a
// thread-less assistant message; over the cap nothing is sent.
TEST_F(AppRootIntentsTest, AnAskAnswersCountsItsTokensAndStopsAtTheCap) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"id":"r1","object":"chat.completion","model":"m","choices":[{"index":0,)"
                                      R"("message":{"role":"assistant","content":"  Forty-two. "},"finish_reason":"stop"}],)"
                                      R"("usage":{"prompt_tokens":7,"completion_tokens":3,"total_tokens":10}})",
                                 {{"Content-Type", "application/json"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
    auto keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-test-key"), QStringLiteral("openai")));
    ASSERT_TRUE(bus.start());
    auto environment = test::privateEnvironment(defaults);
    environment.keychain = keychain;
    environment.sessionBus = *bus.server;
    root = test::makeRoot(std::move(environment));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();

    const auto asked = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("The answer?")}});
    ASSERT_EQ(asked.type(), QDBusMessage::ReplyMessage) << asked.errorMessage().toStdString();
    EXPECT_EQ(asked.arguments().at(0).toString(), u"Forty-two.");
    ASSERT_EQ(server.requests().size(), 1u);
    const auto messages = *root->context().fetch(store::FetchDescriptor<store::ChatMessage>());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->totalTokens(), 10);
    EXPECT_FALSE(messages[0]->thread());

    defaults->setValue(QStringLiteral("monthlyBudgetUSD"), 0.0000001);
    const auto capped = perform(QStringLiteral("AskAgentIntent"), {{"prompt", QStringLiteral("Again?")}});
    ASSERT_EQ(capped.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(capped.arguments().at(0).toString().startsWith(u"AI request failed: ")) << capped.arguments().at(0).toString().toStdString();
    EXPECT_EQ(server.requests().size(), 1u);
}
