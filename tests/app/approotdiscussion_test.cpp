// A discussion's model calls through the assembled application: the real root over a private
// data root, OpenAI's endpoint a loopback server that reports token counts.
#include "Pellix_Mac/approot.h"

#include "budget/aiconsentmanager.h"
#include "discussion/discussionreportgenerator.h"
#include "discussion/groupchatorchestrator.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"
#include "text/textutil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pellix;

namespace {

// Checks that model calls made on behalf of a discussion leave rows with their token counts in the
// root's store. A test picks the reply text and passes it to startAnswering, which sets up the
// loopback server, stores the endpoint and key, and only then builds the root, so settings a root
// should start with must be written before that call. The test awaits one call and reads the
// outcome back through usageRows. The server gives the same counts each time, so the expected
// figures are fixed at 1,200 and 300.
class AppRootDiscussionTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    test::ScriptedServer server;
    // Declared last, so it is destroyed first, while the server, defaults and keychain still
    // exist. It stays null until startAnswering, which is why TearDown tests it.
    std::unique_ptr<app::AppRoot> root;

    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }

    // Every request is answered with `content` and 1,200 prompt and 300 completion tokens.
    void startAnswering(const QString &content) {
        // The text is captured by value because the handler is called long after startAnswering
        // has returned.
        server.setHandler([content](const test::ReceivedRequest &) {
            // The extra pair of braces around the choice makes "choices" an array holding one
            // object, the shape a chat completion has.
            const nlohmann::json reply = {
                {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content.toStdString()}}},
                              {"finish_reason", "stop"}}}},
                {"usage", {{"prompt_tokens", 1200}, {"completion_tokens", 300}, {"total_tokens", 1500}}}};
            return test::Reply::text(200, QByteArray::fromStdString(reply.dump()), {{"Content-Type", "application/json"}});
        });
        defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
        // Saved through a manager of the test's own, but into the same backend object the root is
        // given below, so the root finds the key there.
        ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                        ->saveKey(QStringLiteral("sk-test-key"), QStringLiteral("openai")));
        app::AppRoot::Environment environment;
        environment.clock = std::make_shared<platform::SystemClock>();
        environment.defaults = defaults;
        environment.keychain = keychain;
        root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    }

    // The rows that carry token counts, as the month's spend sums them.
    std::vector<std::shared_ptr<store::ChatMessage>> usageRows() {
        // Fetches all messages and filters them here, whatever thread they belong to or lack. That
        // matters for the report's row, which has no thread and would be missed by a walk through
        // the threads.
        std::vector<std::shared_ptr<store::ChatMessage>> rows;
        const auto all = root->context().fetch(store::FetchDescriptor<store::ChatMessage>());
        for (const auto &m : *all)
            if (m->promptTokens()) rows.push_back(m);
        return rows;
    }
};

}  // namespace

// The stored thread has no messages, so a row with token counts can only come from the report call
// itself.
TEST_F(AppRootDiscussionTest, TheReportsModelCallCountsTowardsTheMonth) {
    // This is JSON carried as a string inside the reply's own JSON: the generator has to parse the
    // message content a second time to reach "Agreed.". The two raw literals join into one object.
    startAnswering(QStringLiteral(R"({"executiveSummary":"Agreed.","keyPoints":[],"decisions":[],"actionItems":[],)"
                                  R"("agentContributions":[]})"));
    auto thread = store::ChatThread::make();
    thread->setId(text::makeUUIDString());
    root->context().insert(thread);
    ASSERT_TRUE(root->context().save().has_value());
    auto generator = root->makeReportGenerator();
    const auto report = test::await(generator->generateReport(thread, {QStringLiteral("Ada")}, QStringLiteral("openai"),
                                                              QStringLiteral("gpt-4o"), {}));
    ASSERT_EQ(report.executiveSummary, "Agreed.");
    const auto rows = usageRows();
    // Exactly one row: none would mean the call was not counted, and two that it was counted
    // twice.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->providerType(), "openai");
    EXPECT_EQ(rows[0]->providerModel(), "gpt-4o");
    EXPECT_EQ(rows[0]->promptTokens(), 1200);
    EXPECT_EQ(rows[0]->completionTokens(), 300);
    EXPECT_EQ(rows[0]->thread(), nullptr);  // no thread shows it
}

// The memory step of a discussion asks the background model for the reply's facts: those
// tokens are the discussion's spend too, under the model the request named.
TEST_F(AppRootDiscussionTest, TheMemoryStepsExtractionCountsTowardsTheMonth) {
    // Written before startAnswering, so the root is built with the setting already in place.
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    startAnswering(QStringLiteral(R"([{"text": "The team ships in May", "category": "fact"}])"));
    const auto services = root->groupChatServices();
    ASSERT_TRUE(services.extraction);
    const auto facts = test::await(services.extraction->extractFacts(
        QStringLiteral("Launch: when do we ship?"), QStringLiteral("We ship in May, after the beta closes, the release notes are out and the "
                       "support team has walked through every open report with us."),
        QStringLiteral("openai"), {}));
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].text, "The team ships in May");
    // With exactly one request received, the first body is surely the extraction's, and its model
    // can be compared with the stored row.
    ASSERT_EQ(server.requests().size(), 1u);
    const auto body = nlohmann::json::parse(server.requests()[0].body.toStdString());
    const auto rows = usageRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->providerType(), "openai");
    // The expected name is read from the request that was sent, so the test holds whichever model
    // the background task picks.
    EXPECT_EQ(rows[0]->providerModel(), QString::fromStdString(body["model"]));
    EXPECT_EQ(rows[0]->promptTokens(), 1200);
    // The total is the server's own figure, 1,200 + 300 = 1,500.
    EXPECT_EQ(rows[0]->totalTokens(), 1500);
}
