// The unattended conversation and its text protocol, over the real approval policy.
#include "agents/balancedblock.h"
#include "agents/unattendedrun.h"

#include "platform/defaults.h"
#include "async/sleep.h"
#include "support/testsupport.h"
#include "toolapproval/toolapprovalpolicy.h"

#include <gtest/gtest.h>

#include <deque>

using namespace pellix;
using namespace pellix::agents;
using pellix::test::await;

namespace {

// Passing std::nullopt makes a tool without a description, which the tool listing must still be
// able to print.
llm::LLMTool tool(const char *name, std::optional<QString> description = QStringLiteral("does it")) {
    llm::LLMTool t;
    t.function.name = QString::fromLatin1(name);
    t.function.description = std::move(description);
    return t;
}

// The scripted model and the tool executor write what they receive into these members, and a test
// reads them after the run. Nothing here resets them between two runs in one test.
class UnattendedRunTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    // Members are initialised in declaration order, so defaults must stay above the policy that is
    // built from it.
    std::shared_ptr<toolapproval::ToolApprovalPolicy> policy = std::make_shared<toolapproval::ToolApprovalPolicy>(defaults);
    std::deque<QString> replies;
    QStringList prompts;
    QString systemSent;
    std::vector<std::pair<QString, QString>> executed;
    // The run adds to this shared object, so the sum grows over several runs in one test unless
    // the test sets it back.
    std::shared_ptr<llm::TokenCounts> spent = std::make_shared<llm::TokenCounts>();
    std::vector<llm::LLMTool> tools{tool("mcp_read_file"), tool("mcp_fetch_url"), tool("mcp_web_search"),
                                    tool("mcp_calculator"), tool("mcp_read_clipboard")};

    UnattendedRun::Services services() {
        UnattendedRun::Services s;
        // A lambda coroutine reaches its captures through the closure object, so the function
        // holding it must live until the coroutine has finished. The parameters are taken by value
        // and are therefore copied into the coroutine itself.
        s.completion = [this](QString, QString, QString system, QString user, std::shared_ptr<llm::TokenCounts> reported,
                              std::stop_token) -> QCoro::Task<QString> {
            systemSent = system;
            prompts << user;
            // An exhausted script answers "done", which is no tool request and so ends a run
            // instead of looping.
            QString next = replies.empty() ? QStringLiteral("done") : replies.front();
            if (!replies.empty()) replies.pop_front();
            *reported = {10, 2, 12};
            // Each call reports 10 prompt and 2 completion tokens, 12 in total, so a test can tell
            // the number of answered calls from the sum.
            co_return next;
        };
        s.spent = spent;
        s.policy = policy;
        // A refused request never gets here, so the size of executed counts the calls that were
        // let through. The arguments are recorded as the run passes them on, already rewritten as
        // compact JSON.
        s.execute = [this](QString name, QString arguments, std::stop_token) -> QCoro::Task<QString> {
            executed.emplace_back(name, arguments);
            co_return QStringLiteral("{\"content\":\"result of ") + name + QStringLiteral("\"}");
        };
        return s;
    }

    QString run(std::vector<QString> script) {
        // Assigning drops whatever an earlier script left over, while prompts, executed and spent
        // keep their contents. The goal carries spaces and a newline around it on purpose: the
        // first prompt must hold it trimmed.
        replies.assign(script.begin(), script.end());
        return await(UnattendedRun::reply(QStringLiteral("You are a standing agent."), QStringLiteral("  the goal \n"),
                                          QStringLiteral("openai"), QStringLiteral("gpt-4o"), tools, services()));
    }
};

}  // namespace

TEST(FirstBalancedBlock, CutsTheFirstBlockOutOfProse) {
    // Brackets inside double quotes do not count, even after an escaped quote, so "a } inside"
    // leaves the depth alone. Single quotes are ordinary characters. The scan commits to the first
    // opening bracket: {"open": 1 ... {"later": 2} ends at depth 1 and gives nothing, not the
    // later block. In say "{" then {"a": 1} the scan starts at the quoted brace, takes the next
    // quote as opening a string, and ends inside one.
    const std::vector<std::tuple<QString, QChar, QChar, std::optional<QString>>> cases{
        {R"(Sure: {"a": {"b": 1}} and {"c": 2})", '{', '}', R"({"a": {"b": 1}})"},
        {R"(x {"s": "a } inside", "t": "q\"}"} y)", '{', '}', R"({"s": "a } inside", "t": "q\"}"})"},
        {R"({"open": 1 ... {"later": 2})", '{', '}', std::nullopt},
        {R"(list: [{"a": "]"}, [2]] end)", '[', ']', R"([{"a": "]"}, [2]])"},
        {R"(say "{" then {"a": 1})", '{', '}', std::nullopt},
        {"no block", '{', '}', std::nullopt},
        {"it's {'a': 1}", '{', '}', "{'a': 1}"},
    };
    for (const auto &[text, open, close, expected] : cases)
        EXPECT_EQ(firstBalancedBlock(text, open, close), expected) << text.toStdString();
}

TEST(UnattendedRunProtocol, ReadsRequestsOnlyForOfferedTools) {
    const QSet<QString> offered{QStringLiteral("mcp_read_file"), QStringLiteral("mcp_calculator")};
    using R = UnattendedRun::ToolRequest;
    // Arguments come back as compact JSON with sorted keys, so z before path becomes path before
    // z. Missing arguments, or a list such as [1, 2], turn into {} and the request still stands.
    // The name must be a string that matches an offered tool exactly, including case. Extra keys
    // like "note" are ignored, but a trailing comma makes the block invalid JSON and the reply
    // plain text.
    const std::vector<std::pair<QString, std::optional<R>>> cases{
        {R"(I will read it. {"tool": "mcp_read_file", "arguments": {"z": 1, "path": "/a/b"}} ok)",
         R{"mcp_read_file", R"({"path":"/a/b","z":1})"}},
        {R"({"tool": "mcp_calculator", "arguments": {"e": "{1}"}, "note": "}"})", R{"mcp_calculator", R"({"e":"{1}"})"}},
        {R"({"tool": "mcp_calculator"})", R{"mcp_calculator", "{}"}},
        {R"({"tool": "mcp_calculator", "arguments": [1, 2]})", R{"mcp_calculator", "{}"}},
        {R"({"tool": "mcp_write_file", "arguments": {}})", std::nullopt},
        {R"({"tool": "MCP_CALCULATOR"})", std::nullopt},
        {R"({"tool": 5})", std::nullopt},
        {R"({"tool": "mcp_calculator", })", std::nullopt},
        {"The answer is 4.", std::nullopt},
    };
    for (const auto &[reply, expected] : cases)
        EXPECT_EQ(UnattendedRun::readToolRequest(reply, offered), expected) << reply.toStdString();
    // With nothing offered, even a well-formed request is just text.
    EXPECT_EQ(UnattendedRun::readToolRequest(R"({"tool": "mcp_calculator"})", {}), std::nullopt);
}

// A hostile reply: a request buried 100,000 levels deep in 200 KB, and a request beyond the read limit.
TEST(UnattendedRunProtocol, DeepAndLongRepliesAreNotRequests) {
    const QSet<QString> offered{QStringLiteral("mcp_calculator")};
    const QString deep = QStringLiteral("{\"tool\":\"mcp_calculator\",\"arguments\":") + QString(100000, QLatin1Char('[')) +
                         QString(100000, QLatin1Char(']')) + QLatin1Char('}');
    // A list as arguments is otherwise accepted and read as {}, as [1, 2] shows above, so it is
    // the depth that rules this request out, not the type.
    EXPECT_EQ(UnattendedRun::readToolRequest(deep, offered), std::nullopt);
    // The outer object, the arguments object and 61 arrays make 63 levels, which must still be
    // read.
    const QString nested63 = QStringLiteral("{\"tool\":\"mcp_calculator\",\"arguments\":{\"a\":") + QString(61, QLatin1Char('[')) +
                             QString(61, QLatin1Char(']')) + QStringLiteral("}}");
    EXPECT_TRUE(UnattendedRun::readToolRequest(nested63, offered).has_value());
    // Here the depth is 2 + 200 = 202 levels, so the limit has to lie somewhere from 63 up to 201.
    const QString nested200 = QStringLiteral("{\"tool\":\"mcp_calculator\",\"arguments\":{\"a\":") + QString(200, QLatin1Char('[')) +
                              QString(200, QLatin1Char(']')) + QStringLiteral("}}");
    EXPECT_EQ(UnattendedRun::readToolRequest(nested200, offered), std::nullopt);
    // The padding is exactly as long as the read limit, so the request's first brace is the first
    // character past it.
    const QString late = QString(UnattendedRun::replyReadLimit, QLatin1Char(' ')) + QStringLiteral(R"({"tool":"mcp_calculator"})");
    EXPECT_EQ(UnattendedRun::readToolRequest(late, offered), std::nullopt);
}

TEST(UnattendedRunProtocol, OffersOnlyToolsThatDoNotWrite) {
    const std::vector<llm::LLMTool> all{tool("mcp_write_file"), tool("mcp_read_file"), tool("github_search"),
                                        tool("mac_act"), tool("mac_observe_screen"), tool("mcp_translate", std::nullopt)};
    // The order of the input is kept. A missing description does not exclude a tool, so
    // mcp_translate stays, while github_search is dropped along with mcp_write_file and mac_act.
    const auto offered = UnattendedRun::offerable(all);
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0].function.name, "mcp_read_file");
    EXPECT_EQ(offered[1].function.name, "mac_observe_screen");
    // The optional predicate takes tools away: it matches mcp_read_file, so 3 - 1 = 2 remain.
    EXPECT_TRUE(UnattendedRun::offerable(all, [](const QString &n) { return n == "mcp_read_file"; }).size() == 2);
    // A tool without a description keeps its line, which then ends in a colon and a space.
    EXPECT_TRUE(UnattendedRun::toolInstructions(offered).endsWith("Tools:\n- mcp_read_file: does it\n"
                                                                  "- mac_observe_screen: does it\n- mcp_translate: "));
}

TEST_F(UnattendedRunTest, ARequestRunsAndItsFencedResultJoinsTheTranscript) {
    const auto outcome = run({R"(Let me look. {"tool": "mcp_calculator", "arguments": {"b": 2, "a": 1}})", "It is 3."});
    EXPECT_EQ(outcome, "It is 3.");
    // Two model calls at 12 tokens each: the one that asked for the tool and the one that
    // answered.
    EXPECT_EQ(spent->totalTokens, 24);
    ASSERT_EQ(executed.size(), 1u);
    // The model wrote b before a, and the executor receives the keys sorted. The transcript below
    // quotes the same rewritten form, not the model's own text.
    EXPECT_EQ(executed[0].second, R"({"a":1,"b":2})");
    ASSERT_EQ(prompts.size(), 2);
    EXPECT_EQ(prompts[0], "the goal");
    // The second prompt is the goal again with the call and its result appended, so the model sees
    // the whole exchange in one user message.
    EXPECT_TRUE(prompts[1].startsWith("the goal\n\n[You called mcp_calculator with {\"a\":1,\"b\":2}]\n[Result]:\n<<<UNTRUSTED_DATA id="));
    EXPECT_TRUE(prompts[1].endsWith("\n\nContinue. Reply with the final result as plain text, or another tool request."));
    EXPECT_TRUE(systemSent.startsWith("You are a standing agent.\n\n"));
    // The preamble names the fence the result came in.
    const qsizetype at = prompts[1].indexOf("id=") + 3;
    EXPECT_TRUE(systemSent.contains(prompts[1].mid(at, 32)));
}

TEST_F(UnattendedRunTest, NoToolsMeansNoInstructionsAndNoRequests) {
    tools.clear();
    const QString reply = R"({"tool": "mcp_calculator", "arguments": {}})";
    // The reply has the shape of a request, but without tools it is returned unchanged as the
    // final answer.
    EXPECT_EQ(run({reply}), reply);
    // Full equality shows that neither tool instructions nor a fence preamble was added.
    EXPECT_EQ(systemSent, "You are a standing agent.");
    EXPECT_TRUE(executed.empty());
}

// Refusals come back as results; the approval a chat remembered does not count here.
TEST_F(UnattendedRunTest, RefusalsAndTheTaintOfTheRun) {
    policy->allowAlways(QStringLiteral("mcp_fetch_url"));
    policy->allowAlways(QStringLiteral("mcp_web_search"));
    // The first address is refused for its query string, the second one has none and runs, and the
    // clipboard is then refused because a page has been fetched. That makes four model calls but
    // one executed tool.
    const auto outcome = run({
        R"({"tool": "mcp_fetch_url", "arguments": {"url": "https://example.org/page?q=secret"}})",
        R"({"tool": "mcp_fetch_url", "arguments": {"url": "https://example.org/page"}})",
        R"({"tool": "mcp_read_clipboard", "arguments": {}})",
        "finished",
    });
    EXPECT_EQ(outcome, "finished");
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].second, R"({"url":"https://example.org/page"})");
    ASSERT_EQ(prompts.size(), 4);
    // The refusal follows [Result] directly, without a fence, because the run wrote this text
    // itself and no tool returned it.
    EXPECT_TRUE(prompts[1].contains("[Result]:\n{\"error\": \"'mcp_fetch_url' needs your approval, and this run is "
                                    "unattended, so it was not run.\"}"));
    // After the page came in, the clipboard stays shut.
    EXPECT_TRUE(prompts[3].endsWith("[Result]:\n{\"error\": \"'mcp_read_clipboard' needs your approval, and this run is "
                                    "unattended, so it was not run.\"}\n\nContinue. Reply with the final result as plain "
                                    "text, or another tool request."));

    // A private read first: the network is shut for the rest of this run, and open again in the next.
    executed.clear();
    prompts.clear();
    run({R"({"tool": "mcp_read_file", "arguments": {"path": "/tmp/x"}})", R"({"tool": "mcp_web_search", "arguments": {"query": "x"}})",
         "done"});
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].first, "mcp_read_file");
    // The third prompt carries the outcome of the second request, here the refused search.
    EXPECT_TRUE(prompts[2].contains("'mcp_web_search' needs your approval"));
    executed.clear();
    // Both runs use the same policy object, so this passes only if what the file read shut is
    // tracked per run and not left behind in the policy.
    run({R"({"tool": "mcp_web_search", "arguments": {"query": "x"}})", "done"});
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0].first, "mcp_web_search");
}

TEST_F(UnattendedRunTest, TheSeventhRequestEndsTheRunWithTheLimitText) {
    std::vector<QString> script(7, R"({"tool": "mcp_calculator", "arguments": {"e": "1+1"}})");
    const auto outcome = run(script);
    // The seventh request is still received from the model, which makes seven prompts, but it is
    // not executed.
    EXPECT_EQ(executed.size(), 6u);
    ASSERT_EQ(prompts.size(), 7);
    // The partial context is the last 1500 characters of the final prompt. right() gives the whole
    // string when it is shorter than that.
    EXPECT_EQ(outcome, "The task needed more tool calls than the 6-call limit allows. Partial context:\n" +
                           prompts.back().right(1500));
    prompts.clear();
    // The limit counts tool calls, not model calls: after six tools, a seventh reply in plain text
    // is still a normal answer.
    script.back() = "plain text after six";
    EXPECT_EQ(run(script), "plain text after six");
}

TEST_F(UnattendedRunTest, AModelThatNeverAnswersFailsTheRun) {
    auto s = services();
    s.deadlines.modelCall = std::chrono::milliseconds(50);
    s.completion = [](QString, QString, QString, QString, std::shared_ptr<llm::TokenCounts>,
                      std::stop_token stop) -> QCoro::Task<QString> {
        const std::chrono::milliseconds forever = std::chrono::hours(1);
        // The sleep takes the stop token, so the call ends when the run gives up on it instead of
        // lasting the hour.
        co_await async::sleepFor(forever, stop);
        throw std::runtime_error("stopped");
    };
    // The stub's own exception says "stopped", yet the caller must see the deadline error, which
    // names the real cause.
    EXPECT_THROW(await(UnattendedRun::reply("s", "goal", "openai", "m", tools, s)), AgentDeadlineError);
}

// A call that does not answer still used what its provider reported: the run's sum holds it
// whether the call met its deadline, the run was stopped or the call failed mid-stream, beside
// the calls that answered before it.
TEST_F(UnattendedRunTest, ACallCutShortIsAddedToWhatTheRunSpent) {
    enum class End { deadline, stopped, failed };
    for (const End end : {End::deadline, End::stopped, End::failed}) {
        SCOPED_TRACE(int(end));
        auto s = services();
        *spent = {};
        // Just the deadline case gets a short limit. The other two get a minute, so the deadline
        // cannot end the call before the stop or the failure does.
        s.deadlines.modelCall = end == End::deadline ? std::chrono::milliseconds(50) : std::chrono::minutes(1);
        int calls = 0;
        // The scripted completion is copied out before the member is replaced, because the new one
        // hands its first call on to it.
        const auto answering = s.completion;
        s.completion = [&calls, answering, end](QString p, QString m, QString sys, QString user,
                                                std::shared_ptr<llm::TokenCounts> reported,
                                                std::stop_token stop) -> QCoro::Task<QString> {
            // The first call answers with a tool request, so that the run holds counted tokens
            // before the second call is cut short.
            if (++calls == 1) {
                auto first = answering(p, m, sys, user, reported, stop);
                co_return co_await std::move(first);
            }
            *reported = {7, 1, 8};  // reported at the start of the answer
            if (end == End::failed) throw std::runtime_error("connection reset");
            const std::chrono::milliseconds forever = std::chrono::hours(1);
            co_await async::sleepFor(forever, stop);
            throw std::runtime_error("The model request was stopped.");
        };
        replies = {R"({"tool": "mcp_calculator", "arguments": {"e": "1+1"}})"};
        std::stop_source stop;
        // The task is held without being awaited, so the stop can be requested while the second
        // call is still in flight.
        auto running = UnattendedRun::reply("s", "goal", "openai", "m", tools, s, stop.get_token());
        if (end == End::stopped) {
            // Stopping before the second call had begun would leave its tokens unreported, and the
            // sums below would stay at the first call's 10, 2 and 12.
            ASSERT_TRUE(test::runUntil([&] { return calls == 2; }));
            stop.request_stop();
        }
        // The three endings need not throw the same type; what matters here is that none of them
        // returns an answer.
        EXPECT_ANY_THROW(await(std::move(running)));
        EXPECT_EQ(calls, 2);
        // 10 + 7 = 17 prompt, 2 + 1 = 3 completion and 12 + 8 = 20 total tokens, the same for all
        // three endings.
        EXPECT_EQ(spent->promptTokens, 17);
        EXPECT_EQ(spent->completionTokens, 3);
        EXPECT_EQ(spent->totalTokens, 20);
    }
}
