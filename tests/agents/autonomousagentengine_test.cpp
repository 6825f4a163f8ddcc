// The autonomous engine against the scripted loopback server, spoken to through the real
// OpenAI-compatible adapter of a custom provider, over a store file of its own.
#include "fixedspend.h"
#include "agents/autonomousagentengine.h"

#include "async/sleep.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/includedconsentgate.h"
#include "budget/monthcalendar.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "providers/adaptermakers.h"
#include "providers/llmclientfactory.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/customprovider.h"
#include "store/modeldeletion.h"
#include "store/modelliveness.h"
#include "store/ownedwork.h"
#include "store/storefixture.h"
#include "text/textutil.h"
#include "support/memorysecrets.h"
#include "support/testsupport.h"
#include "scriptedserver.h"
#include "text/json.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::agents;
using pellix::test::Reply;
using pellix::test::runUntil;
using pellix::test::spinFor;
using Status = store::AutonomousAgentRunStatus;
using Approval = store::AutonomousAgentStepApprovalState;
using namespace std::chrono_literals;

namespace {

QByteArray sse(const text::Json &j) { return "data: " + QByteArray::fromStdString(j.dump()) + "\n\n"; }

QByteArray textDelta(const char *t) { return sse({{"choices", {{{"index", 0}, {"delta", {{"content", t}}}}}}}); }

QByteArray toolDelta(const char *id, const char *name, const char *arguments, int index = 0) {
    text::Json call{{"index", index}, {"function", {{"arguments", arguments}}}};
    if (*name) call["function"]["name"] = name;
    if (*id) call["id"] = id, call["type"] = "function";
    return sse({{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {call}}}}}}}});
}

QByteArray finish(const char *reason, int prompt = 7, int completion = 3) {
    return sse({{"choices", {{{"index", 0}, {"delta", text::Json::object()}, {"finish_reason", reason}}}},
                {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion}}}}) +
           "data: [DONE]\n\n";
}

Reply streamed(const QList<QByteArray> &pieces) {
    Reply r = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    for (const auto &p : pieces) r.chunk(p);
    r.endChunks();
    return r;
}

llm::LLMTool tool(const char *name) {
    llm::LLMTool t;
    t.function.name = QString::fromLatin1(name);
    t.function.parameters = llm::AnyValue{{"type", "object"}};
    return t;
}

// The registry's side: offers a list, runs calls; a held call waits for its release or its stop.
class Tools final : public chat::ChatToolServices {
public:
    QCoro::Task<std::vector<llm::LLMTool>> getAvailableTools(QPointer<store::ModelContext>, std::optional<QStringList>,
                                                             bool, std::stop_token) override {
        std::vector<llm::LLMTool> answer = offered;
        co_return answer;
    }
    QCoro::Task<chat::ToolExecution> executeToolCall(QString name, QString arguments, std::stop_token stop) override {
        executed.emplace_back(name, arguments);
        if (hold) {
            while (hold && !stop.stop_requested()) co_await async::sleepFor(5ms, stop);
        }
        chat::ToolExecution e{QStringLiteral("{\"content\":\"result of ") + name + QStringLiteral("\"}"), std::nullopt};
        if (name == QLatin1String("mcp_generate_image"))
            e.generatedImage = store::ChatAttachment{QStringLiteral("IMG"), std::nullopt, QStringLiteral("image/png"),
                                                     QStringLiteral("aW1n"), std::nullopt};
        co_return e;
    }
    std::vector<llm::LLMTool> offered{tool("mcp_read_file"), tool("mcp_calculator"), tool("echo"), tool("mcp_write_file"),
                                      tool("mcp_generate_image")};
    std::vector<std::pair<QString, QString>> executed;
    bool hold = false;
};

class AutonomousEngineTest : public store::test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        auto p = store::CustomProvider::make();
        p->setId(QStringLiteral("my-server"));
        p->setName(QStringLiteral("My server"));
        p->setBaseURL(server.url(QStringLiteral("/v1")));
        p->setIsEnabled(true);
        context->insert(p);
        agent = store::AgentProfile::make();
        agent->setId(QStringLiteral("AGENT-1"));
        agent->setName(QStringLiteral("Scout"));
        agent->setSystemPrompt(QStringLiteral("Be brief."));
        agent->setProviderId(QStringLiteral("my-server"));
        agent->setModel(QStringLiteral("served-model"));
        context->insert(agent);
        ASSERT_TRUE(context->save().has_value());

        consent = std::make_shared<budget::AIConsentManager>(defaults, [](const QString &) { return false; },
                                                             std::make_shared<budget::NoIncludedConsentGate>(), clock);
        consent->grantConsent();
        secrets->values[QStringLiteral("my-server")] = QStringLiteral("sk-served-key");
        providers::LLMClientFactory::Context c;
        c.makers = providers::builtInAdapterMakers(nullptr);
        factory = std::make_shared<providers::LLMClientFactory>(std::move(c));
        services->keychain = secrets;
        services->clientFactory = [this](const QString &id, const std::optional<QString> &base) {
            baseURLs.push_back(base);
            return factory->make(id, base);
        };
        services->consent = consent;
        services->budget = std::make_shared<budget::BudgetGate>(defaults, budget::MonthCalendar(clock), spend,
                                                                [](const QString &) { return false; }, QStringLiteral("en_US"));
        services->tools = tools;
        services->ownedWork = ownedWork;
    }

    std::shared_ptr<AutonomousAgentEngine> engine() {
        if (!m_engine) m_engine = AutonomousAgentEngine::make(services);
        return m_engine;
    }

    // Starts a run and waits until its loop has ended or parked.
    void startAndSettle(qint64 limit = 10) {
        engine()->start(QStringLiteral("  Find the answer \n"), *agent, limit, *context);
        settle();
    }
    void settle() {
        spinFor(20ms);
        ASSERT_TRUE(runUntil([&] { return !m_engine->isRunning(); }));
    }

    std::vector<text::Json> requestBodies() const {
        std::vector<text::Json> out;
        for (const auto &r : server.requests()) out.push_back(*text::parseJson(r.body));
        return out;
    }

    std::shared_ptr<store::AutonomousAgentRun> storedRun() {
        auto runs = context->fetch(store::FetchDescriptor<store::AutonomousAgentRun>());
        return runs && runs->size() == 1 ? runs->front() : nullptr;
    }

    pellix::test::ScriptedServer server;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<pellix::test::MemorySecrets> secrets = std::make_shared<pellix::test::MemorySecrets>();
    std::shared_ptr<agents::test::FixedSpend> spend = std::make_shared<agents::test::FixedSpend>();
    std::shared_ptr<budget::AIConsentManager> consent;
    std::shared_ptr<providers::LLMClientFactory> factory;
    std::shared_ptr<Tools> tools = std::make_shared<Tools>();
    std::shared_ptr<store::OwnedWork> ownedWork = std::make_shared<store::OwnedWork>();
    std::shared_ptr<AutonomousAgentServices> services = std::make_shared<AutonomousAgentServices>();
    std::shared_ptr<store::AgentProfile> agent;
    std::vector<std::optional<QString>> baseURLs;
    std::shared_ptr<AutonomousAgentEngine> m_engine;
};

}  // namespace

TEST_F(AutonomousEngineTest, AReadThenAFinishWithMergedFragmentsAndSummedTokens) {
    server.enqueue(streamed({textDelta("Reading it."), toolDelta("call_1", "mcp_read", "{\"pa"),
                             toolDelta("", "_file", "th\":\"/tmp/a\"}"), toolDelta("call_2", "mcp_calculator", "{}", 1),
                             finish("tool_calls", 100, 20)}));
    server.enqueue(streamed({textDelta("The answer is 42."), finish("stop", 150, 10)}));
    startAndSettle();

    ASSERT_EQ(tools->executed.size(), 1u);  // the second call of the reply is dropped
    EXPECT_EQ(tools->executed[0], std::make_pair(QStringLiteral("mcp_read_file"), QStringLiteral("{\"path\":\"/tmp/a\"}")));
    auto run = storedRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->goal(), "Find the answer");
    EXPECT_EQ(run->status(), Status::completed);
    EXPECT_EQ(run->currentStepCount(), 2);
    EXPECT_EQ(run->promptTokens(), 250);
    EXPECT_EQ(run->totalTokens(), 280);
    const auto &steps = engine()->steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]->planningNote(), "Reading it.");
    EXPECT_FALSE(steps[0]->isWrite());
    EXPECT_EQ(steps[0]->resultJSON(), "{\"content\":\"result of mcp_read_file\"}");
    EXPECT_EQ(steps[1]->toolName(), AutonomousAgentEngine::completedToolName);
    EXPECT_EQ(steps[1]->planningNote(), "The answer is 42.");
    // The custom provider's address reached the factory.
    ASSERT_FALSE(baseURLs.empty());
    EXPECT_EQ(baseURLs.front(), server.url(QStringLiteral("/v1")));

    // The second request carries the call and its fenced result; the model saw the tools.
    const auto bodies = requestBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["tools"].size(), tools->offered.size());
    const auto &messages = bodies[1]["messages"];
    ASSERT_GE(messages.size(), 3u);
    const auto &last = messages.back();
    EXPECT_EQ(last["role"], "tool");
    EXPECT_EQ(last["tool_call_id"], steps[0]->id().toStdString());
    EXPECT_NE(last["content"].get<std::string>().find("<<<UNTRUSTED_DATA id="), std::string::npos);
}

TEST_F(AutonomousEngineTest, ACallThatWasNotOfferedIsRecordedAndNotRun) {
    server.enqueue(streamed({toolDelta("c1", "mcp_delete_everything", "{}"), finish("tool_calls")}));
    server.enqueue(streamed({textDelta("Done."), finish("stop")}));
    startAndSettle();
    EXPECT_TRUE(tools->executed.empty());
    ASSERT_EQ(engine()->steps().size(), 2u);
    EXPECT_EQ(engine()->steps()[0]->resultJSON(),
              "{\"error\": \"Tool 'mcp_delete_everything' was not offered in this request, so it was not run.\"}");
    EXPECT_EQ(storedRun()->status(), Status::completed);
}

TEST_F(AutonomousEngineTest, ACallThatNeedsApprovalParksUntilApproved) {
    server.enqueue(streamed({toolDelta("c1", "echo", "{\"message\":\"hi\"}"), finish("tool_calls")}));
    startAndSettle();
    EXPECT_TRUE(tools->executed.empty());
    EXPECT_EQ(storedRun()->status(), Status::pendingApproval);
    auto pending = engine()->pendingApprovalStep();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->toolName(), "echo");
    EXPECT_TRUE(pending->isWrite());  // a server's tool: it may change anything

    server.enqueue(streamed({textDelta("Echoed."), finish("stop")}));
    engine()->approve(*context);
    settle();
    ASSERT_EQ(tools->executed.size(), 1u);
    EXPECT_EQ(storedRun()->status(), Status::completed);
    EXPECT_EQ(engine()->steps()[0]->approvalState(), Approval::approved);
    EXPECT_EQ(engine()->steps()[0]->resultJSON(), "{\"content\":\"result of echo\"}");
    // A second approve finds nothing waiting.
    engine()->approve(*context);
    spinFor(20ms);
    EXPECT_EQ(tools->executed.size(), 1u);
}

TEST_F(AutonomousEngineTest, ADenialStaysJSONAndEndsTheRun) {
    server.enqueue(streamed({toolDelta("c1", "mcp_write_file", "{}"), finish("tool_calls")}));
    startAndSettle();
    const QString reason = QStringLiteral("Not C:\\Users\\me \"there\"\nthanks");
    engine()->deny(reason, *context);
    EXPECT_EQ(storedRun()->status(), Status::failed);
    const auto record = text::parseJson(engine()->steps()[0]->resultJSON().value_or(QString()).toUtf8());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)["denied"], true);
    EXPECT_EQ(QString::fromStdString((*record)["reason"].get<std::string>()), reason);
    EXPECT_TRUE(tools->executed.empty());
    EXPECT_FALSE(engine()->isRunning());
}

TEST_F(AutonomousEngineTest, CancelDeniesTheWaitingStepSoApproveCannotReviveTheRun) {
    server.enqueue(streamed({toolDelta("c1", "mcp_write_file", "{}"), finish("tool_calls")}));
    startAndSettle();
    engine()->cancel(*context);
    EXPECT_EQ(storedRun()->status(), Status::failed);
    EXPECT_EQ(engine()->pendingApprovalStep(), nullptr);
    engine()->approve(*context);
    spinFor(50ms);
    EXPECT_TRUE(tools->executed.empty());
    EXPECT_EQ(storedRun()->status(), Status::failed);
}

TEST_F(AutonomousEngineTest, AskBeforeEveryToolParksEvenAReadOnlyStep) {
    services->askBeforeEveryTool = [] { return true; };
    server.enqueue(streamed({toolDelta("c1", "mcp_calculator", "{}"), finish("tool_calls")}));
    startAndSettle();
    EXPECT_TRUE(tools->executed.empty());
    EXPECT_EQ(storedRun()->status(), Status::pendingApproval);
}

TEST_F(AutonomousEngineTest, DeletingTheRunWhileTheModelStreamsQuiescesTheEngineFirst) {
    Reply slow = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    slow.chunk(textDelta("thinking")).silence();
    server.enqueue(slow);
    engine()->start(QStringLiteral("goal"), *agent, 5, *context);
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    auto run = storedRun();
    pellix::test::await(store::ModelDeletion::deleteAutonomousRuns({run}, *context, *ownedWork));
    EXPECT_FALSE(engine()->isRunning());
    EXPECT_EQ(storedRun(), nullptr);
    spinFor(50ms);
    auto steps = context->fetch(store::FetchDescriptor<store::AutonomousAgentStep>());
    ASSERT_TRUE(steps.has_value());
    EXPECT_TRUE(steps->empty());
}

TEST_F(AutonomousEngineTest, AModelThatHangsFailsTheRunAtItsDeadline) {
    services->planningDeadline = 200ms;
    Reply slow = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    slow.chunk(textDelta("thinking")).silence();
    server.enqueue(slow);
    startAndSettle();
    EXPECT_EQ(storedRun()->status(), Status::failed);
    EXPECT_EQ(engine()->errorMessage(), "The model did not answer in time.");
}

// A step that does not finish still puts on the run what its provider reported of it: one
// given up at its deadline, one the user cancels, and one whose stream fails (it ends before
// the end marker).
TEST_F(AutonomousEngineTest, AStepCutShortCountsWhatItsProviderReported) {
    enum class End { deadline, cancelled, failed };
    for (const End end : {End::deadline, End::cancelled, End::failed}) {
        SCOPED_TRACE(int(end));
        services->planningDeadline = end == End::deadline ? 300ms : 60s;
        m_engine.reset();
        Reply reply = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
        reply.chunk(sse({{"choices", {{{"index", 0}, {"delta", {{"content", "thinking"}}}}}},
                         {"usage", {{"prompt_tokens", 40}, {"completion_tokens", 2}, {"total_tokens", 42}}}}));
        if (end == End::failed) reply.pause(50ms).endChunks();
        else reply.silence();
        server.enqueue(reply);
        const size_t asked = server.requests().size();
        engine()->start(QStringLiteral("goal"), *agent, 5, *context);
        ASSERT_TRUE(runUntil([&] { return server.requests().size() > asked; }));
        const QString runId = engine()->currentRun()->id();
        if (end == End::cancelled) {
            spinFor(200ms);  // what was sent is read
            engine()->cancel(*context);
            pellix::test::await(engine()->quiesce());
        } else {
            ASSERT_TRUE(runUntil([&] { return !m_engine->isRunning(); }));
        }
        auto run = store::liveModel<store::AutonomousAgentRun>(*context, runId);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status(), Status::failed);
        EXPECT_EQ(std::tuple(run->promptTokens(), run->completionTokens(), run->totalTokens()), std::tuple(40, 2, 42));
        if (end == End::deadline) {
            EXPECT_EQ(engine()->errorMessage(), "The model did not answer in time.");
        }
    }
}

TEST_F(AutonomousEngineTest, PlanningRefusedByConsentOrBudgetFailsTheRunWithItsReason) {
    consent->revokeConsent();
    startAndSettle();
    EXPECT_EQ(storedRun()->status(), Status::failed);
    EXPECT_TRUE(engine()->errorMessage().value_or(QString()).contains(QStringLiteral("Nothing was sent to my-server")))
        << engine()->errorText().toStdString();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AutonomousEngineTest, AStepLimitOfOneEndsAfterTheFirstTool) {
    server.enqueue(streamed({toolDelta("c1", "mcp_calculator", "{}"), finish("tool_calls")}));
    startAndSettle(0);
    EXPECT_EQ(storedRun()->stepLimit(), 1);
    EXPECT_EQ(storedRun()->status(), Status::stepLimitReached);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AutonomousEngineTest, AnImageATooLeavesIsTheStepsAttachment) {
    server.enqueue(streamed({toolDelta("c1", "mcp_generate_image", "{}"), finish("tool_calls")}));
    server.enqueue(streamed({textDelta("Here."), finish("stop")}));
    startAndSettle();
    engine()->approve(*context);
    settle();
    const auto image = engine()->steps()[0]->attachment();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->id, "IMG");
}

// Resuming after the application quit: only a step that changes nothing is run again.
TEST_F(AutonomousEngineTest, ResumeTable) {
    struct Case {
        const char *tool;
        Approval approval;
        bool hasResult;
        Status status;
        bool withAgent;
        Status expected;
        bool runsTool;
    };
    const std::vector<Case> cases{
        {"mcp_read_file", Approval::notNeeded, false, Status::executing, true, Status::completed, true},
        {"mcp_write_file", Approval::notNeeded, false, Status::executing, true, Status::failed, false},
        {"mcp_web_search", Approval::approved, false, Status::executing, true, Status::failed, false},
        {"mac_act", Approval::notNeeded, false, Status::executing, true, Status::failed, false},
        {"mcp_read_file", Approval::notNeeded, true, Status::planning, true, Status::completed, false},
        {"echo", Approval::pending, false, Status::pendingApproval, true, Status::pendingApproval, false},
        {"mcp_read_file", Approval::notNeeded, false, Status::executing, false, Status::failed, false},
        {"mcp_read_file", Approval::notNeeded, true, Status::completed, false, Status::completed, false},
    };
    services->targetAppAllowed = [](const QString &, const QString &) { return true; };  // mac_act would run without asking
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + store::rawValue(c.status).toStdString());
        if (auto old = storedRun()) pellix::test::await(store::ModelDeletion::deleteAutonomousRuns({old}, *context, *ownedWork));
        tools->executed.clear();
        const store::Date now = store::currentDate();
        auto run = store::AutonomousAgentRun::make(text::makeUUIDString(), QStringLiteral("goal"), agent->id(),
                                                   agent->providerId(), agent->model(), c.status, 10, 1, 0, 0, 0, now, now);
        context->insert(run);
        context->insert(store::AutonomousAgentStep::make(
            text::makeUUIDString(), run->id(), 0, std::nullopt, QString::fromLatin1(c.tool), QStringLiteral("{}"),
            c.hasResult ? std::optional(QStringLiteral("{}")) : std::nullopt, false, c.approval, now));
        ASSERT_TRUE(context->save().has_value());
        server.enqueue(streamed({textDelta("Finished."), finish("stop")}));

        auto e = AutonomousAgentEngine::make(services);
        e->resume(run, c.withAgent ? agent.get() : nullptr, *context);
        spinFor(20ms);
        ASSERT_TRUE(runUntil([&] { return !e->isRunning(); }));
        EXPECT_EQ(run->status(), c.expected);
        EXPECT_EQ(tools->executed.size(), c.runsTool ? 1u : 0u);
        if (c.expected == Status::failed && c.withAgent) {
            EXPECT_EQ(e->steps()[0]->resultJSON(), AutonomousAgentEngine::interruptedMarker);
        }
        if (!c.withAgent) {
            EXPECT_FALSE(e->errorMessage().has_value());
        }
    }
}

TEST(AutonomousRequest, HistoryIsFittedToTheWindowOldestFirst) {
    AgentSnapshot agent{QStringLiteral("A"), QStringLiteral("Scout"), QString(), QStringLiteral("openai"), QStringLiteral("m"), {}, {}};
    std::vector<StepSnapshot> steps;
    for (int i = 0; i < 4; ++i)
        steps.push_back({QStringLiteral("S%1").arg(i), i, std::nullopt, QStringLiteral("mcp_read_file"), QStringLiteral("{}"),
                         QString(60000, QLatin1Char('a' + i)), false});
    steps.push_back({QStringLiteral("D"), 4, std::nullopt, QStringLiteral("mcp_write_file"), QStringLiteral("{}"),
                     AutonomousAgentEngine::denialRecord(QStringLiteral("no")), true});
    steps.push_back({QStringLiteral("E"), 5, QStringLiteral("done"), AutonomousAgentEngine::completedToolName,
                     QStringLiteral("{}"), std::nullopt, false});
    const PromptGuard guard{PromptGuard::makeBoundary(), AutonomousAgentEngine::toolResultLimit};
    const auto request = AutonomousAgentEngine::makeRequest(QStringLiteral("goal"), agent, steps, {}, guard, 150000);
    ASSERT_EQ(request.messages.size(), 1u + 2 * 5);
    qint64 total = 0;
    for (const auto &m : request.messages) total += m.content.size();
    EXPECT_LE(total, 150000);
    EXPECT_LT(request.messages[2].content.size(), 2000);  // the oldest result was cut
    EXPECT_GT(request.messages[8].content.size(), 60000);  // the newest kept whole
    EXPECT_EQ(request.messages[10].content, AutonomousAgentEngine::denialRecord(QStringLiteral("no")));
    EXPECT_TRUE(request.systemPrompt->startsWith(QStringLiteral("\n\nYou are \"Scout\", now acting")));
    EXPECT_TRUE(request.systemPrompt->endsWith(guard.preamble()));
    // With room enough nothing is cut.
    const auto roomy = AutonomousAgentEngine::makeRequest(QStringLiteral("goal"), agent, steps, {}, guard, 10'000'000);
    EXPECT_GT(roomy.messages[2].content.size(), 60000);
}

// A custom server that cannot be reached is written up by its client as reply text; the run
// fails with it instead of ending as completed with it as the summary.
TEST_F(AutonomousEngineTest, AFailureNoticeFailsTheRun) {
    auto providers = context->fetch(store::FetchDescriptor<store::CustomProvider>());
    ASSERT_TRUE(providers && providers->size() == 1);
    providers->front()->setBaseURL(QStringLiteral("http://127.0.0.1:%1/v1").arg(pellix::test::ScriptedServer::refusedPort()));
    ASSERT_TRUE(context->save().has_value());
    startAndSettle();
    EXPECT_EQ(storedRun()->status(), Status::failed);
    EXPECT_FALSE(engine()->errorText().isEmpty());
    EXPECT_TRUE(engine()->steps().empty());
}
