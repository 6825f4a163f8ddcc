// Quick ask over a store file of its own, a scripted completion and a scripted knowledge search.
#include "agents/quickaskservice.h"

#include "budget/aiconsentmanager.h"
#include "budget/includedconsentgate.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "store/agentprofile.h"
#include "store/knowledgebase.h"
#include "store/storefixture.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::agents;
using pellix::test::await;

namespace {

// Runs QuickAskService against fakes that record what reaches them. The fixture's completion
// stores each system and user prompt in sent and answers with a fixed sentence, while Search logs
// each query and returns whatever results the test has set. A test changes services, consent or
// search first, awaits ask to its end, and then compares the answer with the recorded prompts.
// Consent is granted in SetUp, so a test of refusal has to withdraw it.
class Search final : public chat::KnowledgeServices {
public:
    std::optional<QString> selectedKnowledgeBaseId(const QString &) const override { return std::nullopt; }
    QCoro::Task<std::vector<chat::KnowledgeSearchResult>> search(QString query, QString, QString, int topK,
                                                                 QPointer<store::ModelContext>, std::stop_token) override {
        queries.emplace_back(query, topK);
        // Copied rather than moved, so results stays set for any later search in the same test.
        // Nothing is filtered by similarity here, which leaves weak matches for the service to
        // drop.
        std::vector<chat::KnowledgeSearchResult> answer = results;
        co_return answer;
    }
    std::vector<chat::KnowledgeSearchResult> results;
    std::vector<std::pair<QString, int>> queries;
};

class QuickAskTest : public store::test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        consent = std::make_shared<budget::AIConsentManager>(defaults, [](const QString &) { return false; },
                                                             std::make_shared<budget::NoIncludedConsentGate>(),
                                                             std::make_shared<platform::TestClock>());
        consent->grantConsent();
        services.consent = consent;
        services.knowledge = search;
        // The counts travel back through the shared pointer rather than the return value, so a
        // caller can still read them when the call throws.
        services.completion = [this](QString, QString, QString system, QString user, std::shared_ptr<llm::TokenCounts> reported,
                                     std::stop_token) -> QCoro::Task<QString> {
            sent.emplace_back(system, user);
            *reported = {1, 1, 2};
            co_return QStringLiteral("You get 25 days.");
        };
        // Neither the agent nor the base is inserted into the store here. The default-agent test
        // relies on that: it needs to start with an empty store.
        agent = store::AgentProfile::make(QStringLiteral("A"), QStringLiteral("Helper"), QString(), QStringLiteral("openai"),
                                          QStringLiteral("gpt-4o"), std::nullopt, std::nullopt, QString(), QString(), std::nullopt);
        base = store::KnowledgeBase::make();
        base->setId(QStringLiteral("KB1"));
        base->setName(QStringLiteral("Handbook"));
    }
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<budget::AIConsentManager> consent;
    std::shared_ptr<Search> search = std::make_shared<Search>();
    QuickAskService::Services services;
    std::vector<std::pair<QString, QString>> sent;
    std::shared_ptr<store::AgentProfile> agent;
    std::shared_ptr<store::KnowledgeBase> base;
};

// The content is the same for each result, so only the source name and the similarity can explain
// why one is kept and another dropped.
chat::KnowledgeSearchResult result(const char *source, float similarity) {
    chat::KnowledgeSearchResult r;
    r.sourceName = QString::fromLatin1(source);
    r.content = QStringLiteral("Holidays are 25 days a year.");
    r.similarity = similarity;
    return r;
}

}  // namespace

TEST_F(QuickAskTest, TheDefaultAgentIsTheStoresFirstOrAnUnsavedAssistant) {
    auto made = QuickAskService::resolveDefaultAgent(*context);
    EXPECT_EQ(made->name(), "Assistant");
    EXPECT_EQ(made->model(), "gpt-6.1-sol");
    // Fetching after the first resolve shows that the made-up assistant was not inserted as a side
    // effect.
    auto stored = context->fetch(store::FetchDescriptor<store::AgentProfile>());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->empty());
    context->insert(agent);
    // Compares pointers, so the stored object itself must come back, not an equal copy.
    EXPECT_EQ(QuickAskService::resolveDefaultAgent(*context), agent);
}

TEST_F(QuickAskTest, GroundedAnswersFenceTheExcerptsAndNameTheirSources) {
    // One match on each side of the relevance cut: 0.8 must be kept and 0.1 dropped. The exact
    // threshold is not pinned by this test.
    search->results = {result("handbook.txt", 0.8f), result("old.txt", 0.1f)};
    const auto answer = await(QuickAskService::ask(QStringLiteral("How many holidays?"), *agent, *base, context.get(), services));
    EXPECT_EQ(answer.text, "You get 25 days.");
    ASSERT_EQ(answer.citations.size(), 1);
    EXPECT_EQ(answer.citations[0].sourceName, "handbook.txt");
    ASSERT_EQ(search->queries.size(), 1u);
    EXPECT_EQ(search->queries[0].second, 6);
    const QString &system = sent[0].first;
    EXPECT_TRUE(system.startsWith("\n\nAnswer from these excerpts of the user's own files in \"Handbook\""));
    // One fence for two search results: the dropped match must not leave an empty fence behind.
    EXPECT_EQ(system.count(" type=file"), 1);
    // The guard is recovered from the prompt itself, as the test has no other hold on the one used
    // for this call. Its preamble must be the last thing in the prompt.
    EXPECT_TRUE(system.endsWith(PromptGuard::recovering(system)->preamble()));
    EXPECT_TRUE(system.contains(" type=file source=\"Handbook\">>>"));
    EXPECT_FALSE(system.contains("old.txt"));
    EXPECT_EQ(sent[0].second, "How many holidays?");

    // A search that finds only a weak match must read like one that found nothing.
    search->results = {result("old.txt", 0.1f)};
    const auto nothing = await(QuickAskService::ask(QStringLiteral("Q"), *agent, *base, context.get(), services));
    EXPECT_TRUE(nothing.citations.isEmpty());
    // Full equality, so no fence, preamble or excerpt may follow this notice.
    EXPECT_EQ(sent[1].first, "\n\nThe user's files were searched for this question and nothing relevant was found in "
                             "\"Handbook\". Say so plainly before answering from general knowledge.");
}

TEST_F(QuickAskTest, RefusedBeforeAnythingIsSent) {
    consent->revokeConsent();
    EXPECT_THROW(await(QuickAskService::ask(QStringLiteral("Q"), *agent, services)), budget::AIConsentManager::ConsentRequiredError);
    services.completion = nullptr;
    // Consent is given back so that the absent completion is the one thing left to refuse the
    // second call.
    consent->grantConsent();
    EXPECT_THROW(await(QuickAskService::ask(QStringLiteral("Q"), *agent, services)), std::exception);
    EXPECT_TRUE(sent.empty());
}

// What the provider reported is saved once, whether the answer came or the call failed after
// the counts came (stopped or cut mid-stream).
TEST_F(QuickAskTest, TheAnswersTokensAreSavedHoweverTheCallEnds) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        // Declared inside the loop so that each pass counts its own saves from zero.
        std::vector<std::pair<QString, qint64>> saved;
        services.saveUsage = [&saved](const QString &providerId, const QString &, const llm::TokenCounts &reported) {
            saved.emplace_back(providerId, reported.totalTokens);
        };
        // The counts are written before the throw, as when a stream breaks after usage was
        // reported. Both passes therefore expect 31 tokens (30 + 1).
        services.completion = [fails](QString, QString, QString, QString, std::shared_ptr<llm::TokenCounts> reported,
                                      std::stop_token) -> QCoro::Task<QString> {
            *reported = {30, 1, 31};
            if (fails) throw std::runtime_error("connection reset");
            co_return QStringLiteral("Forty");
        };
        std::optional<QString> answer;
        try {
            answer = await(QuickAskService::ask(QStringLiteral("Q?"), *agent, services));
        } catch (const std::runtime_error &) {
        }
        EXPECT_EQ(answer.has_value(), !fails);
        // Comparing the whole list catches a missing save and a double one alike.
        EXPECT_EQ(saved, (std::vector<std::pair<QString, qint64>>{{QStringLiteral("openai"), 31}}));
    }
}
