// Workflow threads: the steps JSON, the waves and each step's request, over a store file of
// its own; one step reaches a custom provider through the real adapter and the scripted server.
#include "fixedspend.h"
#include "agents/workfloworchestrator.h"

#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/includedconsentgate.h"
#include "budget/monthcalendar.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "providers/adaptermakers.h"
#include "providers/llmclientfactory.h"
#include "scriptedserver.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/ownedwork.h"
#include "store/storefixture.h"
#include "support/memorysecrets.h"
#include "support/scriptedclient.h"
#include "support/testsupport.h"
#include "text/json.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::agents;
using pellix::test::ScriptedLLMClient;
using pellix::test::runUntil;
using pellix::test::spinFor;
using S = StepStatus;
using namespace std::chrono_literals;

namespace {

// The task text is derived from the id, so step("a") asks to "do a", and the prompts and messages
// checked below can be traced to their step.
WorkflowStep step(const char *id, QStringList dependsOn = {}, S status = S::pending) {
    return {QString::fromLatin1(id), std::nullopt, QStringLiteral("do ") + QString::fromLatin1(id), dependsOn, status,
            std::nullopt};
}

class WorkflowTest : public store::test::StoreFixture {
protected:
    void SetUp() override {
        // The base set-up goes first because the lines below insert and save through the fixture's
        // context.
        StoreFixture::SetUp();
        thread = store::ChatThread::make(QStringLiteral("W1"), QStringLiteral("Pipeline"), store::currentDate(),
                                         store::ThreadMode::workflow, std::nullopt);
        // Steps without an agent take their provider and model from the thread, so these values
        // turn up in the scripted client's requests.
        thread->setSelectedProviderId(QStringLiteral("anthropic"));
        thread->setSelectedModel(QStringLiteral("claude-test"));
        context->insert(thread);
        ASSERT_TRUE(context->save().has_value());
        consent = std::make_shared<budget::AIConsentManager>(defaults, [](const QString &) { return false; },
                                                             std::make_shared<budget::NoIncludedConsentGate>(), clock);
        // Consent is needed before a step may send anything; a test that wants the refusal revokes
        // it again.
        consent->grantConsent();
        auto s = std::make_shared<WorkflowServices>();
        s->keychain = secrets;
        s->consent = consent;
        s->budget = std::make_shared<budget::BudgetGate>(defaults, budget::MonthCalendar(clock), spend,
                                                         [](const QString &) { return false; }, QStringLiteral("en_US"));
        s->ownedWork = ownedWork;
        providers::LLMClientFactory::Context c;
        c.makers = providers::builtInAdapterMakers(nullptr);
        auto factory = std::make_shared<providers::LLMClientFactory>(std::move(c));
        // The lambda holds the factory by shared pointer, so the factory lives as long as the
        // services that call it.
        s->clientFactory = [factory](const QString &id, const std::optional<QString> &base) { return factory->make(id, base); };
        services = s;
    }

    std::shared_ptr<WorkflowOrchestrator> orchestrator(const std::vector<WorkflowStep> &steps, bool scripted = true) {
        // The steps have to be on the thread before make() runs, because the orchestrator takes
        // them from there and not as an argument.
        thread->setDiscussionConfigJSON(WorkflowSteps::toJSON(steps));
        auto o = WorkflowOrchestrator::make(thread, services);
        // Without the override, a step's client comes from the factory and its real adapters,
        // which the custom provider test relies on.
        if (scripted) o->setClientOverride(client);
        return o;
    }

    void runToEnd(const std::shared_ptr<WorkflowOrchestrator> &o) {
        o->startWorkflow(context.get());
        // Running has to be true as soon as startWorkflow returns; otherwise the wait below would
        // end at once, before any step had run.
        ASSERT_TRUE(o->isRunning());
        ASSERT_TRUE(runUntil([&] { return !o->isRunning(); }));
    }

    QStringList prompts() const {
        QStringList out;
        // One entry per request in the order sent, taken from its first message. The system prompt
        // is a separate field and does not appear here.
        for (const auto &r : client->requests) out << r.messages.front().content;
        return out;
    }

    std::vector<QString> messageTexts() const {
        std::vector<QString> out;
        for (const auto &m : thread->messages()) out.push_back(m->content());
        return out;
    }

    std::shared_ptr<store::ChatThread> thread;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<pellix::test::MemorySecrets> secrets = std::make_shared<pellix::test::MemorySecrets>();
    std::shared_ptr<agents::test::FixedSpend> spend = std::make_shared<agents::test::FixedSpend>();
    std::shared_ptr<budget::AIConsentManager> consent;
    std::shared_ptr<store::OwnedWork> ownedWork = std::make_shared<store::OwnedWork>();
    std::shared_ptr<const WorkflowServices> services;
    // Requests beyond the scripted replies are answered with "done", so a test scripts just the
    // replies it cares about.
    std::shared_ptr<ScriptedLLMClient> client = std::make_shared<ScriptedLLMClient>(QStringLiteral("done"));
};

}  // namespace

TEST(WorkflowSteps, ReadsOnlyWholeListsAndWritesThemBack) {
    // An empty list is valid and counts 0 steps, while empty text is unreadable and gives nothing.
    // One bad entry rejects the whole list: an unknown status, a missing dependsOn or a numeric
    // id. A null agentId and the unknown key x are accepted.
    const std::vector<std::pair<std::optional<QString>, std::optional<size_t>>> cases{
        {std::nullopt, std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("[]"), 0},
        {QStringLiteral(R"([{"id":"a","taskDescription":"t","dependsOn":[],"status":"inProgress"}])"), 1},
        {QStringLiteral(R"([{"id":"a","taskDescription":"t","dependsOn":[],"status":"running"}])"), std::nullopt},
        {QStringLiteral(R"([{"id":"a","taskDescription":"t","status":"pending"}])"), std::nullopt},
        {QStringLiteral(R"([{"id":"a","agentId":null,"taskDescription":"t","dependsOn":[],"status":"pending","x":1}])"), 1},
        {QStringLiteral(R"([{"id":"a","taskDescription":"t","dependsOn":[],"status":"pending"},{"id":5}])"), std::nullopt},
        {QStringLiteral(R"({"id":"a"})"), std::nullopt},
    };
    for (const auto &[text, count] : cases) {
        const auto read = WorkflowSteps::fromJSON(text);
        // Comparing optional sizes keeps "not readable" apart from "read, but empty".
        EXPECT_EQ(read ? std::optional(read->size()) : std::nullopt, count) << text.value_or("(none)").toStdString();
    }
    std::vector<WorkflowStep> steps{step("a"), step("b", {"a", "c"}, S::failed), step("c", {}, S::completed)};
    steps[0].agentId = QStringLiteral("AG");
    // The quotes and the newline have to survive escaping on the way out and back.
    steps[2].output = QStringLiteral("out \"quoted\"\n");
    const QString json = WorkflowSteps::toJSON(steps);
    // Absent agents and outputs are left out of the JSON instead of being written as null.
    EXPECT_FALSE(json.contains("null"));
    EXPECT_EQ(WorkflowSteps::fromJSON(json), steps);
    EXPECT_EQ(iconName(S::inProgress), "clock.fill");
}

TEST_F(WorkflowTest, StepsWithoutDependenciesAreChainedAndRunOnePerWave) {
    // No step names a dependency, so each one is made to wait for the step before it. Step c is
    // stored as in progress, as if a run had been broken off, and must load as pending or it would
    // never be picked up.
    auto o = orchestrator({step("a"), step("b"), step("c", {}, S::inProgress)});
    EXPECT_EQ(o->steps()[1].dependsOn, QStringList{"a"});
    EXPECT_EQ(o->steps()[2].dependsOn, QStringList{"b"});
    EXPECT_EQ(o->steps()[2].status, S::pending);
    // A scripted reply holds its events, an exception to fail with, and a flag that keeps the
    // reply open until the test finishes it. Step c has no entry and gets the default "done".
    client->replies = {{{ScriptedLLMClient::text("A out")}, nullptr, false}, {{ScriptedLLMClient::text("B out")}, nullptr, false}};
    runToEnd(o);
    // A prompt carries the output of the step's direct dependencies and nothing further back: c
    // sees B out but not A out.
    EXPECT_EQ(prompts(), (QStringList{"Task: do a\n", "Task: do b\nPrevious context:\n- [a]: A out\n",
                                      "Task: do c\nPrevious context:\n- [b]: B out\n"}));
    EXPECT_EQ(messageTexts().front(), "**Step Completed:** do a\n\nA out");
    // The thread's provider, with the generic prompt, for steps without an agent.
    EXPECT_EQ(client->requests[0].model, "claude-test");
    EXPECT_EQ(client->requests[0].systemPrompt, WorkflowOrchestrator::defaultSystemPrompt);
    // Reading the steps back from the thread shows that the final statuses were written there, not
    // just held in the orchestrator.
    const auto stored = WorkflowSteps::fromJSON(thread->discussionConfigJSON());
    ASSERT_TRUE(stored && stored->size() == 3);
    for (const auto &s : *stored) EXPECT_EQ(s.status, S::completed);
}

// A and B run together and C waits for both, even when A is done long before B.
TEST_F(WorkflowTest, AWaveIsAwaitedWholeBeforeTheNextStarts) {
    // One named dependency is enough to switch the automatic chaining off, so b stays independent
    // and shares the first wave with a.
    auto o = orchestrator({step("a"), step("b"), step("c", {"a"})});
    client->replies = {{{ScriptedLLMClient::text("A out")}, nullptr, false}, {{ScriptedLLMClient::text("B")}, nullptr, true}};
    o->startWorkflow(context.get());
    ASSERT_TRUE(runUntil([&] { return client->requests.size() == 2 && o->steps()[0].status == S::completed; }));
    // A step c started too early would need a moment to send its request; without this pause the
    // count below could pass before it did.
    spinFor(50ms);
    EXPECT_EQ(client->requests.size(), 2u);
    EXPECT_EQ(o->steps()[1].status, S::inProgress);
    client->held.front().finish();
    ASSERT_TRUE(runUntil([&] { return !o->isRunning(); }));
    ASSERT_EQ(client->requests.size(), 3u);
    // Waiting for b does not make it a dependency, so its output is missing from the context of c.
    EXPECT_EQ(prompts()[2], "Task: do c\nPrevious context:\n- [a]: A out\n");
}

TEST_F(WorkflowTest, AFailureFailsWhatDependsOnItAndTheRestStands) {
    // Step a fails by script and takes c with it. Step d names a step that does not exist, and e
    // and f wait for each other, so none of these can become ready and they are failed instead of
    // hanging the run. Step b depends on nothing and completes.
    auto o = orchestrator({step("a"), step("b"), step("c", {"a"}), step("d", {"zzz"}), step("e", {"f"}), step("f", {"e"})});
    client->replies = {{{}, std::make_exception_ptr(std::runtime_error("The server is down.")), false}};
    runToEnd(o);
    std::vector<S> statuses;
    for (const auto &s : o->steps()) statuses.push_back(s.status);
    EXPECT_EQ(statuses, (std::vector<S>{S::failed, S::completed, S::failed, S::failed, S::failed, S::failed}));
    // Just a and b reached the client.
    EXPECT_EQ(client->requests.size(), 2u);
    const auto texts = messageTexts();
    ASSERT_EQ(texts.size(), 2u);  // no message for the steps that never ran
    EXPECT_EQ(texts[0], "**Step Failed:** do a\n\nError: The server is down.");
    const auto stored = WorkflowSteps::fromJSON(thread->discussionConfigJSON());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->back().status, S::failed);

    // Retry: failed steps go back to pending without output, saved, and nothing runs.
    o->retryFailedSteps(*context);
    EXPECT_EQ(o->steps()[0].status, S::pending);
    EXPECT_EQ(o->steps()[1].status, S::completed);
    EXPECT_FALSE(o->isRunning());
    // The reset statuses must be on the thread as well, or a reload would bring the failures back.
    EXPECT_EQ(WorkflowSteps::fromJSON(thread->discussionConfigJSON())->front().status, S::pending);
}

TEST_F(WorkflowTest, AFailureNoticeFailsTheStepAndConsentIsAskedFirst) {
    llm::LLMEvent notice = ScriptedLLMClient::text(QStringLiteral("[Error: quota exhausted]"));
    // The flag decides, not the wording: the notice arrives as an ordinary text event and would
    // otherwise be stored as the step's output.
    notice.isFailureNotice = true;
    auto o = orchestrator({step("a")});
    client->replies = {{{notice}, nullptr, false}};
    runToEnd(o);
    EXPECT_EQ(o->steps()[0].status, S::failed);
    EXPECT_FALSE(o->steps()[0].output.has_value());
    EXPECT_EQ(messageTexts().back(), "**Step Failed:** do a\n\nError: [Error: quota exhausted]");

    consent->revokeConsent();
    // The failed step has to go back to pending first, since a new start would otherwise find
    // nothing to run.
    o->retryFailedSteps(*context);
    runToEnd(o);
    // The count is still the one from the first run: consent is checked before the client is
    // called.
    EXPECT_EQ(client->requests.size(), 1u);
    EXPECT_TRUE(messageTexts().back().startsWith("**Step Failed:** do a\n\nError: Cloud AI is switched off"))
        << messageTexts().back().toStdString();
}

TEST_F(WorkflowTest, CancellingPutsTheWaveBackToPendingAndWritesNothing) {
    auto o = orchestrator({step("a"), step("b", {"a"})});
    // The reply sends some text and then stays open, which keeps step a in flight until it is
    // cancelled.
    client->replies = {{{ScriptedLLMClient::text("partial")}, nullptr, true}};
    o->startWorkflow(context.get());
    ASSERT_TRUE(runUntil([&] { return client->requests.size() == 1; }));
    o->startWorkflow(context.get());  // a second start while running does nothing
    o->cancelWorkflow();
    // Cancelling is a request and the run winds down afterwards, so the test waits before it looks
    // at the steps.
    ASSERT_TRUE(runUntil([&] { return !o->isRunning(); }));
    EXPECT_EQ(o->steps()[0].status, S::pending);
    EXPECT_EQ(o->steps()[1].status, S::pending);
    // The partial text already received is thrown away, with neither a completed nor a failed
    // message.
    EXPECT_TRUE(messageTexts().empty());
    // A single request shows both that the second start was ignored and that b was never begun.
    EXPECT_EQ(client->requests.size(), 1u);
}

// An agent on a custom provider: the step's request reaches that provider's address, and the
// reply's tokens go with the step's message.
TEST_F(WorkflowTest, AnAgentOnACustomProviderIsReachedAtItsAddress) {
    pellix::test::ScriptedServer server;
    server.enqueue([] {
        auto r = pellix::test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
        // Events in the stream end with a blank line. The "\n\n" stands in a separate literal
        // because a raw string would keep the backslashes as they are.
        r.chunk(R"(data: {"choices":[{"index":0,"delta":{"content":"Drafted."}}]})" "\n\n");
        // The token usage arrives in the closing event, after the text, so the step has to read
        // the stream to its end to learn it.
        r.chunk(R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":2,"total_tokens":11}})"
                "\n\ndata: [DONE]\n\n");
        r.endChunks();
        return r;
    }());
    auto provider = store::CustomProvider::make(QStringLiteral("my-server"), QStringLiteral("Mine"), server.url(QStringLiteral("/v1")),
                                                true, store::currentDate());
    context->insert(provider);
    auto agent = store::AgentProfile::make();
    agent->setId(QStringLiteral("AG1"));
    agent->setName(QStringLiteral("Writer"));
    // The prompt is empty so that the check on the system message below sees the step instructions
    // at its very start.
    agent->setSystemPrompt(QString());
    agent->setProviderId(QStringLiteral("my-server"));
    agent->setModel(QStringLiteral("served"));
    context->insert(agent);
    ASSERT_TRUE(context->save().has_value());
    WorkflowStep s = step("a");
    s.agentId = QStringLiteral("AG1");
    // Passing false leaves the scripted client out, so the request really goes through the factory
    // to the local server.
    auto o = orchestrator({s}, false);
    runToEnd(o);
    ASSERT_EQ(server.requests().size(), 1u);
    const auto body = text::parseJson(server.requests()[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["model"], "served");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // two newlines separate the agent's prompt, empty here, from the step instructions added after
    // it.
    EXPECT_EQ((*body)["messages"][0]["content"].get<std::string>().rfind("\n\nYou are executing one step", 0), 0u);
    ASSERT_FALSE(thread->messages().empty());
    const auto message = thread->messages().back();
    EXPECT_EQ(message->content(), "**Step Completed:** do a\n\nDrafted.");
    EXPECT_EQ(message->agentName(), "Writer");
    // The total is the one the server reported, 9 + 2 = 11.
    EXPECT_EQ(message->totalTokens(), 11);
}
