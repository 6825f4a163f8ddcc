/*
 * Runs OllamaAdapter against a scripted local HTTP server through the curl transport and compares
 * the events it yields with what each reply should give. The shared environment replaces the retry
 * wait and the random source, so retries cost no real time and repeat exactly. Replies are set up
 * before the stream is drained, because awaiting the collector runs the whole exchange inside the
 * test. Failures are expected as ordinary events, so the tests first check that no error was
 * stored and then read the events. The address and body builders are static and are tested without
 * a server.
 */
#include "adapters/ollamaadapter.h"
#include "adaptertestsupport.h"

#include "async/sleep.h"

#include "network/curltransport.h"
#include "network/urlerror.h"
#include "testserver/scriptedserver.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

using namespace pellix;
using adapters::OllamaAdapter;
using llm::LLMEvent;
using llm::LLMRequest;
using test::Reply;
using test::ScriptedServer;

namespace {

using Outcome = test::Collected;
using test::collect;

// The sleep returns at once and only records the seconds asked for. It keeps the raw pointer, so a
// vector passed in must outlive each adapter built from this environment.
adapters::AdapterEnvironment environment(std::vector<double> *waits = nullptr) {
    adapters::AdapterEnvironment env;
    env.transport = std::make_shared<network::CurlTransport>();
    env.sleep = [waits](double seconds, std::stop_token) -> QCoro::Task<void> {
        if (waits) waits->push_back(seconds);
        co_return;
    };
    env.random = [] { return 0.5; };
    return env;
}

LLMRequest simpleRequest(const QString &model = QStringLiteral("llama3")) {
    LLMRequest r;
    r.model = model;
    r.messages = {{QStringLiteral("user"), QStringLiteral("Hi"), {}, {}, {}, {}}};
    return r;
}

// Await returns only when the collector has its outcome, so the local adapter outlives the stream
// it made.
Outcome run(const LLMRequest &request, const QString &address) {
    OllamaAdapter adapter(environment());
    return test::await(collect(adapter.stream(request, address)));
}

using test::fixture;

}  // namespace

// Blank input gives the local default. Otherwise outer white space and all trailing slashes go, a
// missing scheme becomes http, and a path such as /ollama stays.
TEST(OllamaAdapterTest, NormalizesTheServerAddress) {
    struct Case { QString typed, expected; };
    const Case cases[] = {
        {"", "http://localhost:11434"},
        {"    ", "http://localhost:11434"},
        {"  192.168.1.20:11434/ \n", "http://192.168.1.20:11434"},
        {"https://ollama.example.com///", "https://ollama.example.com"},
        {"http://box.local:8080/ollama/", "http://box.local:8080/ollama"},
        {"HTTPS://x", "https://x"},  // the scheme is read in any case
        {"Http://127.0.0.1:11434/", "http://127.0.0.1:11434"},
    };
    for (const auto &c : cases) EXPECT_EQ(OllamaAdapter::normalizedBaseURL(c.typed), c.expected) << c.typed.toStdString();
}

TEST(OllamaAdapterTest, BuildsTheChatBody) {
    LLMRequest r;
    r.model = "qwen3";
    // The body below still has stream set to true, so the request's own choice has no effect with
    // this adapter.
    r.stream = false;
    r.systemPrompt = "Be brief.";
    llm::LLMAttachment png{"1", "a.png", "image/png", "UE5H", ""};
    llm::LLMAttachment pdf{"2", "b.pdf", "application/pdf", "UERG", ""};
    r.messages = {
        {"user", "look", {}, {}, {}, std::vector{png, pdf}},
        {"user", "pdf only", {}, {}, {}, std::vector{pdf}},
        {"assistant", "", {}, {}, std::vector<llm::LLMToolCall>{{"c1", "f", "not json"}, {"c2", "g", "[1]"}}, {}},
        {"assistant", "", {}, {}, std::vector<llm::LLMToolCall>{{"c3", "h", R"({"a":1})"}}, {}},
        {"tool", "42", QString(""), QString("h"), {}, {}},
    };
    // Only the effort is set. It becomes the top-level think field, and with no other parameter
    // the options object is absent rather than empty.
    r.generation = llm::GenerationParams{{}, {}, {}, llm::ReasoningEffort::medium};
    const auto body = OllamaAdapter::makeRequestBody(r);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["think"], "medium");
    EXPECT_FALSE(body.contains("options"));
    const auto &m = body["messages"];
    // The system prompt takes index 0, so the five request messages sit at 1 to 5.
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0], (nlohmann::ordered_json{{"role", "system"}, {"content", "Be brief."}}));
    EXPECT_EQ(m[1]["images"], nlohmann::ordered_json::array({"UE5H"}));
    EXPECT_FALSE(m[2].contains("images"));
    // Neither "not json" nor "[1]" is a JSON object, so both calls are dropped, but the key stays
    // with an empty list.
    EXPECT_EQ(m[3]["tool_calls"], nlohmann::ordered_json::array());
    // The arguments go out as a JSON object instead of the string held in LLMToolCall, and the id
    // c3 is not sent. Comparing the dump also pins the key order.
    EXPECT_EQ(m[4]["tool_calls"].dump(), R"([{"function":{"name":"h","arguments":{"a":1}}}])");
    EXPECT_EQ(m[5]["tool_call_id"], "");
    EXPECT_FALSE(m[5].contains("tool_name"));

    r.systemPrompt = "";
    r.generation = llm::GenerationParams{{}, {}, 512, {}};
    const auto second = OllamaAdapter::makeRequestBody(r);
    EXPECT_EQ(second["messages"][0]["role"], "user");
    EXPECT_EQ(second["options"].dump(), R"({"num_predict":512})");
    EXPECT_FALSE(second.contains("think"));
}

// With no address typed, the client asks the one it was made with, not the local default.
TEST(OllamaAdapterTest, AnEmptyKeyAsksTheAddressTheClientWasMadeWith) {
    ScriptedServer server;
    server.enqueue(Reply::text(200, fixture("ollama_chat_stream.ndjson")));
    // The second constructor argument is the fallback address. The stream call below gets a null
    // string, so the scripted server is reached only through that fallback.
    OllamaAdapter adapter(environment(), server.url(""));
    const auto out = test::await(collect(adapter.stream(simpleRequest(), QString())));
    ASSERT_FALSE(out.error);
    // A failed connection would arrive as a notice event, which the error check above would not
    // catch.
    for (const auto &e : out.events) EXPECT_FALSE(e.isFailureNotice) << e.tokenDelta.toStdString();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/api/chat");
}

TEST(OllamaAdapterTest, ReadsARecordedReply) {
    ScriptedServer server;
    server.enqueue(Reply::text(200, fixture("ollama_chat_stream.ndjson")));
    const auto out = run(simpleRequest(), server.url(""));
    ASSERT_FALSE(out.error);
    ASSERT_EQ(out.events.size(), 5u);
    EXPECT_EQ(out.events[0].thinkingDelta(), QString("Let me think"));
    EXPECT_EQ(out.events[1].tokenDelta, "Hel");
    EXPECT_EQ(out.events[2].tokenDelta, "lo");
    const auto &calls = *out.events[3].toolCalls();
    ASSERT_EQ(calls.size(), 2u);  // the element without "function" is dropped
    EXPECT_EQ(calls[0].name, "get_weather");
    EXPECT_EQ(calls[0].arguments, R"({"city":"Paris","days":2})");
    EXPECT_EQ(calls[1].arguments, "{}");  // arguments given as a string
    const QRegularExpression upperUUID("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(upperUUID.match(calls[0].id).hasMatch()) << calls[0].id.toStdString();
    EXPECT_NE(calls[0].id, calls[1].id);
    EXPECT_TRUE(out.events[4].isStop);
    EXPECT_FALSE(out.events[4].promptTokens());
    for (const auto &e : out.events) EXPECT_FALSE(e.isFailureNotice);

    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.target, "/api/chat");
    EXPECT_FALSE(sent.header("Authorization"));
}

// Each line of a reply is one JSON document, and each expected pair holds an event's text and its
// stop flag. One line can give both: "b" arrives together with the stop, so two lines make two
// events, not three.
TEST(OllamaAdapterTest, LineShapes) {
    struct Case { const char *name; QByteArray lines; std::vector<std::pair<QString, bool>> expected; };
    const Case cases[] = {
        {"text then done", "{\"message\":{\"content\":\"a\"},\"done\":false}\n{\"message\":{\"content\":\"b\"},\"done\":true}\n",
         {{"a", false}, {"b", true}}},
        {"empty thinking is no thinking", "{\"message\":{\"content\":\"\",\"thinking\":\"\"},\"done\":false}\n{\"message\":{},\"done\":true}\n",
         {{"", false}, {"", true}}},
        {"done without message is skipped", "{\"done\":true}\n{\"message\":{\"content\":\"x\"},\"done\":true}\n",
         {{"x", true}}},
        {"lines after done are not read", "{\"message\":{\"content\":\"\"},\"done\":true}\n{\"message\":{\"content\":\"late\"}}\n",
         {{"", true}}},
    };
    // A new server for each case keeps queued replies from reaching the next one.
    for (const auto &c : cases) {
        ScriptedServer server;
        server.enqueue(Reply::text(200, c.lines));
        const auto out = run(simpleRequest(), server.url(""));
        ASSERT_FALSE(out.error) << c.name;
        ASSERT_EQ(out.events.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(out.events[i].tokenDelta, c.expected[i].first) << c.name;
            EXPECT_EQ(out.events[i].isStop, c.expected[i].second) << c.name;
            EXPECT_FALSE(out.events[i].thinkingDelta()) << c.name;
        }
    }
}

// Each failure comes as one notice per retry, then a message flagged as a failure, then an empty
// stop. The persistent 500 has 2 retries and so gives 2 + 2 = 4 events.
TEST(OllamaAdapterTest, FailuresBecomeMessagesAndTheStreamNeverThrows) {
    const int refused = ScriptedServer::refusedPort();
    struct Case {
        const char *name;
        std::vector<Reply> replies;
        QString address;  // empty: the scripted server
        QString message;
        int retries;
    };
    // The message shows the normalized address, while the case below types it with spaces, a
    // trailing slash and no scheme.
    const QString refusedBase = QStringLiteral("http://127.0.0.1:%1").arg(refused);
    std::vector<Case> cases;
    cases.push_back({"model not found", {Reply::text(404, R"({"error":"model 'nope' not found"})")}, "",
                     OllamaAdapter::modelNotFoundText("nope"), 0});
    // Three replies are needed: one for the first try and one for each of the two retries.
    cases.push_back({"persistent 500",
                     {Reply::text(500, R"({"error":"boom"})"), Reply::text(500, R"({"error":"boom"})"),
                      Reply::text(500, R"({"error":"boom"})")},
                     "", QStringLiteral("⚠️ **Ollama Error (500)**\n\nOllama error (500): {\"error\":\"boom\"}"), 2});
    // The line break is removed without putting a space in its place, hence "linesecond".
    cases.push_back({"two-line 400", {Reply::text(400, "first line\nsecond line\n")}, "",
                     QStringLiteral("⚠️ **Ollama Error (400)**\n\nOllama error (400): first linesecond line"), 0});
    cases.push_back({"201 is a failure", {Reply::text(201, "")}, "",
                     QStringLiteral("⚠️ **Ollama Error (201)**\n\nOllama error (201): "), 0});
    cases.push_back({"nothing listening", {}, QStringLiteral(" 127.0.0.1:%1/ ").arg(refused),
                     OllamaAdapter::cannotConnectText(refusedBase), 2});
    cases.push_back({"not a URL", {}, "http://exa mple:11434",
                     QStringLiteral("⚠️ **Ollama Connection Error**\n\n") +
                         network::urlErrorDescription(network::URLErrorKind::badURL),
                     0});
    // Plain http is accepted for the loopback addresses in the other cases but refused for a
    // public one, without a retry.
    cases.push_back({"plain http to a public host", {}, "http://8.8.8.8:11434",
                     QStringLiteral("⚠️ **Ollama Connection Error**\n\n") + OllamaAdapter::insecureAddressText(), 0});
    for (auto &c : cases) {
        ScriptedServer server;
        for (auto &r : c.replies) server.enqueue(r);
        // The not-found text quotes the model, so that case must ask for "nope". The std::string
        // makes this a comparison of characters, not of pointers.
        const auto out = run(simpleRequest(c.name == std::string("model not found") ? "nope" : "llama3"),
                             c.address.isEmpty() ? server.url("") : c.address);
        ASSERT_FALSE(out.error) << c.name;
        ASSERT_EQ(out.events.size(), size_t(c.retries) + 2) << c.name;
        for (int i = 0; i < c.retries; ++i) {
            ASSERT_TRUE(out.events[i].retryNotice()) << c.name;
            EXPECT_EQ(out.events[i].retryNotice()->retry, i + 1);
            // The typed address is empty for cases served by the scripted server, so the reason is
            // checked only where nothing listens.
            if (c.address.contains(u"127.0.0.1")) {
                EXPECT_EQ(out.events[i].retryNotice()->reason, QStringLiteral("Could not reach the server"));
            }
        }
        const auto &message = out.events[c.retries];
        EXPECT_EQ(message.tokenDelta, c.message) << c.name;
        EXPECT_TRUE(message.isFailureNotice) << c.name;
        EXPECT_FALSE(message.isStop);
        EXPECT_TRUE(out.events.back().isStop) << c.name;
        EXPECT_TRUE(out.events.back().tokenDelta.isEmpty());
    }
}

TEST(OllamaAdapterTest, ACutReplyKeepsItsTextAndEndsWithAFailure) {
    ScriptedServer server;
    // The body has no stated length, so closing the connection is its regular end. Only the
    // missing done line shows that the reply was cut.
    server.enqueue(Reply::closeDelimitedHead(200).raw("{\"message\":{\"content\":\"partial\"},\"done\":false}\n").close());
    const auto out = run(simpleRequest(), server.url(""));
    ASSERT_FALSE(out.error);
    ASSERT_EQ(out.events.size(), 3u);
    EXPECT_EQ(out.events[0].tokenDelta, "partial");
    EXPECT_TRUE(out.events[1].isFailureNotice);
    EXPECT_TRUE(out.events[1].tokenDelta.startsWith(QStringLiteral("⚠️ **Ollama Error**")));
    EXPECT_TRUE(out.events[2].isStop);
}

TEST(OllamaAdapterTest, AnOverlongLineEndsWithAMessage) {
    ScriptedServer server;
    // These 40 MB hold no newline, so the reader never sees a complete line.
    server.enqueue(Reply::closeDelimitedHead(200).raw(QByteArray(40 * 1024 * 1024, 'x')).close());
    const auto out = run(simpleRequest(), server.url(""));
    ASSERT_FALSE(out.error);
    ASSERT_EQ(out.events.size(), 2u);
    EXPECT_TRUE(out.events[0].tokenDelta.startsWith(QStringLiteral("⚠️ **Ollama Connection Error**")));
}

TEST(OllamaAdapterTest, DroppingTheStreamDuringARetryWaitEndsTheWork) {
    ScriptedServer server;
    // A handler answers every request, so an unwanted second try would be counted too. Retry-After
    // asks for ten seconds, longer than the five-second limit further down.
    server.setHandler([](const test::ReceivedRequest &) { return Reply::text(503, "busy", {{"Retry-After", "10"}}); });
    auto env = environment();
    // Empty until the wait ends, then true if it ran its full time and false if it was stopped. It
    // is shared because the environment, and the sleep inside it, is copied.
    auto waitEnded = std::make_shared<std::optional<bool>>();
    env.sleep = [waitEnded](double seconds, std::stop_token stop) -> QCoro::Task<void> {
        const std::chrono::milliseconds wait(qint64(seconds * 1000));
        const bool elapsed = co_await async::sleepFor(wait, stop);
        *waitEnded = elapsed;
        // A plain return would tell the caller that the wait is over and the next try may start.
        if (!elapsed) throw network::URLError(network::URLErrorKind::cancelled);
    };
    OllamaAdapter adapter(env);
    std::optional<LLMEvent> first;
    {
        auto stream = adapter.stream(simpleRequest(), server.url(""));
        // The lambda has a name so that it outlives the await: a coroutine lambda reads its
        // captures from the closure object, not from its own frame.
        auto readOne = [&]() -> QCoro::Task<void> { first = co_await stream.next(); };
        test::await(readOne());
    }  // dropped while the producer waits
    ASSERT_TRUE(first && first->retryNotice());
    ASSERT_TRUE(test::runUntil([&] { return waitEnded->has_value(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(**waitEnded);  // stopped, not elapsed
    // Gives a stray second request time to arrive before the count is taken.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(server.requests().size(), 1u);
}
