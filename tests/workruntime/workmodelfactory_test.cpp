// The factory's model inside a real engine run, against the scripted server as a custom
// OpenAI-compatible provider, under the real consent manager and budget gate.
#include "workruntime/workmodelfactory.h"

#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/budgetmanager.h"
#include "network/curltransport.h"
#include "platform/clock.h"
#include "providers/adaptermakers.h"
#include "providers/llmclientfactory.h"
#include "store/agentprofile.h"
#include "store/customprovider.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/memorysecrets.h"
#include "testserver/scriptedserver.h"
#include "work/workenginesupport.h"
#include "workruntime/workcopy.h"

using namespace pellix;
using namespace pellix::work;
using namespace pellix::workruntime;
using pellix::test::runUntil;
using S = WorkRunState;

namespace {

// Stands in for the recorded spend. The start time is ignored, so value counts for whatever period
// the gate asks about, and a test can change it between two checks.
class Spend final : public budget::SpendSource {
public:
    double value = 0;
    double spendSince(qint64) override { return value; }
};

// One streamed answer: an event with the plan text, an event with the finish reason, then the end
// mark. The engine turns "1. Read the notes" into the single step "Read the notes".
pellix::test::Reply planReply() {
    return pellix::test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
        .chunk("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"1. Read the notes\"}}]}\n\n"
               "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n")
        .endChunks();
}

class FactoryRun : public work::test::EngineFixture {
public:
    void SetUp() override {
        // The base goes first, since the code below uses its defaults and the tests use its engine
        // and project. A failed ASSERT in SetUp keeps the test body from running.
        EngineFixture::SetUp();
        ASSERT_TRUE(dbDir.isValid());
        auto c = store::ModelContainer::open(dbDir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(c.has_value());
        container = *c;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);

        providers::LLMClientFactory::Context fc;
        fc.transport = std::make_shared<network::CurlTransport>();
        // Finds no key for any provider, so a key that reaches the server must have come from
        // secrets, by way of WorkModelFactory.
        fc.keyLookup = [](const QString &) { return std::nullopt; };
        fc.makers = providers::builtInAdapterMakers(defaults);
        clients = std::make_shared<providers::LLMClientFactory>(std::move(fc));
        // A custom provider counts as a cloud provider here: its consent matters.
        consent = std::make_shared<budget::AIConsentManager>(defaults, [](const QString &) { return false; },
                                                             std::make_shared<budget::NoIncludedConsentGate>(),
                                                             std::make_shared<platform::TestClock>());
        // The gate's clock stands still, so the month cannot change between raising a cap and
        // reading it.
        gate = std::make_shared<budget::BudgetGate>(defaults, budget::MonthCalendar(std::make_shared<platform::TestClock>(1'780'000'000'000)),
                                                    spend, [](const QString &) { return false; }, QStringLiteral("en_US"));
        // Its clients wait their turns under the cap, as the root's do.
        clients->meterPaidRequests(gate, {});
        addProvider(QStringLiteral("my-server"), server.url(QStringLiteral("/v1")));
        server.setHandler([](const pellix::test::ReceivedRequest &) { return planReply(); });
    }

    // Does not look for an entry with the same id: a second call with one id leaves two entries in
    // the store, which a test below relies on.
    void addProvider(const QString &id, const QString &url) {
        auto p = store::CustomProvider::make();
        p->setId(id);
        p->setBaseURL(url);
        p->setIsEnabled(true);
        context->insert(p);
        ASSERT_TRUE(context->save().has_value());
    }

    // Each call makes a new factory over the same shared objects, so consent or a key given later
    // in a test counts for the next model. The gate is not passed here; it reaches the models
    // through clients, which got it in SetUp.
    WorkModelFactory factory() const { return WorkModelFactory({clients, secrets, consent}); }

    // Starts a run with the factory's model for an agent of `providerId`; gives its final or planned state.
    WorkRun planWith(const QString &providerId) {
        auto agent = store::AgentProfile::make();
        agent->setProviderId(providerId);
        agent->setModel(QStringLiteral("served"));
        agent->setSystemPrompt(QStringLiteral("Be brief."));
        const auto made = factory().make(*agent, context.get());
        EXPECT_EQ(made.providerId, providerId);
        EXPECT_EQ(made.modelName, QStringLiteral("served"));
        auto id = engine->startRun(project, QStringLiteral("Tidy"), made.providerId, made.modelName, made.model);
        // EXPECT and a plain return, because ASSERT works only in functions that return void. A
        // refused start gives an empty WorkRun.
        EXPECT_TRUE(id.has_value());
        if (!id) return {};
        // Planning ends either way: with planReady after an answer, or failed after a refusal.
        EXPECT_TRUE(runUntil([&] { return stateOf(*id) != S::planning; }));
        return runOf(*id);
    }

    // Members are destroyed in reverse order: the context goes before its container, and both
    // before the folder that holds the store.
    QTemporaryDir dbDir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    pellix::test::ScriptedServer server;
    std::shared_ptr<providers::LLMClientFactory> clients;
    std::shared_ptr<pellix::test::MemorySecrets> secrets = std::make_shared<pellix::test::MemorySecrets>();
    std::shared_ptr<budget::AIConsentManager> consent;
    std::shared_ptr<Spend> spend = std::make_shared<Spend>();
    std::shared_ptr<budget::BudgetGate> gate;
};

}  // namespace

TEST_F(FactoryRun, WithoutConsentThePlanFailsWithTheConsentTextAndNothingIsSentUntilConsentIsGiven) {
    // The budget is used up too: consent is asked first.
    budget::BudgetManager(defaults).setMonthlyBudgetUSD(1);
    // 5 spent against a budget of 1 would block as well, so the consent text below shows which
    // check comes first.
    spend->value = 5;
    WorkRun run = planWith(QStringLiteral("my-server"));
    EXPECT_EQ(run.state, S::failed);
    EXPECT_EQ(run.error, budget::AIConsentManager::ConsentRequiredError(QStringLiteral("my-server")).errorDescription());
    EXPECT_TRUE(run.error.value_or(QString()).endsWith(QStringLiteral("Nothing was sent to my-server.")));
    EXPECT_TRUE(server.requests().empty());

    // A budget of 0 means no limit: the spend is still 5, yet the next run gets its plan.
    budget::BudgetManager(defaults).setMonthlyBudgetUSD(0);
    consent->grantConsent();
    run = planWith(QStringLiteral("my-server"));
    EXPECT_EQ(run.state, S::planReady);
    EXPECT_EQ(run.plan, QStringList{QStringLiteral("Read the notes")});
    ASSERT_EQ(server.requests().size(), 1u);
    // No key stored: the empty key.
    EXPECT_EQ(server.requests().front().header("Authorization"), QByteArray("Bearer")) << "the value is trimmed on the wire";
}

TEST_F(FactoryRun, AUsedUpBudgetRefusesEvenWithThisMonthsRaiseAndAnExemptProviderIsNotRefused) {
    consent->grantConsent();
    budget::BudgetManager(defaults).setMonthlyBudgetUSD(1);
    spend->value = 1.5;
    // The raise must lift the cap above 1.5, or the next two checks could not differ. With true
    // the raised cap counts and nothing blocks; with false the budget of 1 still does.
    ASSERT_GT(gate->raiseCapForThisMonth(), 1.5) << "the raised cap is not reached";
    ASSERT_FALSE(gate->blockNotice(QStringLiteral("my-server"), true).has_value());
    const auto notice = gate->blockNotice(QStringLiteral("my-server"), false);
    ASSERT_TRUE(notice.has_value());

    WorkRun run = planWith(QStringLiteral("my-server"));
    EXPECT_EQ(run.state, S::failed);
    // The run carries the gate's own text for the unraised budget, so Work does not profit from
    // the raise.
    EXPECT_EQ(run.error, notice->display);
    EXPECT_TRUE(server.requests().empty());

    // The local model is exempt from consent and budget: its client answers for itself.
    EXPECT_FALSE(WorkModelFactory::refusal(consent.get(), gate.get(), QStringLiteral("local")).has_value());
}

TEST_F(FactoryRun, TheFirstOfTwoProvidersWithOneIdGivesTheBaseURLAndTheStoredKeyIsSent) {
    consent->grantConsent();
    // The second entry points at another port. Were it chosen, the scripted server would see no
    // request and the count below would fail.
    addProvider(QStringLiteral("my-server"), QStringLiteral("http://127.0.0.1:9/v1"));
    secrets->values[QStringLiteral("my-server")] = QStringLiteral("sk-custom-0001");
    const WorkRun run = planWith(QStringLiteral("my-server"));
    EXPECT_EQ(run.state, S::planReady);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().header("Authorization"), QByteArray("Bearer sk-custom-0001"));
    // The path of the base URL is kept: "/v1" plus "/chat/completions".
    EXPECT_EQ(server.requests().front().target, QByteArray("/v1/chat/completions"));
}

TEST_F(FactoryRun, AnUnknownProviderWithoutACustomEntryGetsTheFactorysRefusingClient) {
    // With consent given, the failure cannot be the missing consent.
    consent->grantConsent();
    const WorkRun run = planWith(QStringLiteral("nobody-serves-this"));
    EXPECT_EQ(run.state, S::failed);
    EXPECT_FALSE(run.error.value_or(QString()).isEmpty());
    EXPECT_TRUE(server.requests().empty());
}

// A Work request goes out only in its turn among the paid requests: while another is in flight
// it waits, and it reads the cap once that one's usage is in the spend.
TEST_F(FactoryRun, ARequestWaitsWhileAnotherPaidRequestIsOutAndReadsTheCapAfterIt) {
    consent->grantConsent();
    budget::BudgetManager(defaults).setMonthlyBudgetUSD(5);
    // Takes the one turn for paid requests and keeps it until release(), as a chat request in
    // flight would.
    auto chat = gate->holdPaidRequest(QStringLiteral("openai"));
    auto agent = store::AgentProfile::make();
    agent->setProviderId(QStringLiteral("my-server"));
    agent->setModel(QStringLiteral("served"));
    const auto made = factory().make(*agent, context.get());
    auto id = engine->startRun(project, QStringLiteral("Tidy"), made.providerId, made.modelName, made.model);
    ASSERT_TRUE(id.has_value());
    // Time enough for a request that did not wait to show up at the server.
    pellix::test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(stateOf(*id), S::planning);
    EXPECT_TRUE(server.requests().empty()) << "sent while another paid request was out";
    // Shows that the request is queued in the lane, not just slow to start.
    EXPECT_EQ(gate->paidLane().waiting(), 1);
    // The other request's usage is saved before its turn ends: the cap is reached.
    spend->value = 5;
    // The spend must be set before this: the release lets the waiting request go on, and it reads
    // the cap then.
    chat.release();
    ASSERT_TRUE(runUntil([&] { return stateOf(*id) != S::planning; }));
    EXPECT_EQ(stateOf(*id), S::failed);
    // 5 spent of 5 already blocks: the cap is reached at equality, not only above it.
    EXPECT_EQ(runOf(*id).error, gate->blockNotice(QStringLiteral("my-server"), false)->display);
    EXPECT_TRUE(server.requests().empty());
    // A refused request gives its turn back too; otherwise later paid requests would wait behind
    // it.
    EXPECT_EQ(gate->paidLane().inFlight(), 0);
}
