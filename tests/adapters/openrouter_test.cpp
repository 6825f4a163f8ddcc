#include "adapters/adapterhttperror.h"
#include "adapters/openrouteradapter.h"
#include "adaptertestsupport.h"
#include "testserver/scriptedserver.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::adapters;
using namespace pellix::test;
using llm::LLMEvent;
using llm::LLMMessage;
using llm::LLMRequest;
using llm::LLMToolCall;
using json = nlohmann::json;

namespace {

LLMRequest userRequest() {
    LLMRequest r;
    r.model = QStringLiteral("anthropic/claude-test");
    r.messages.push_back(LLMMessage{QStringLiteral("user"), QStringLiteral("Hi"), {}, {}, {}, {}});
    return r;
}

TEST(OpenRouterAdapterRequest, EndpointHeadersAndBodyTable) {
    RecordedSleeps sleeps;
    OpenRouterAdapter adapter(QStringLiteral("openrouter"), QString(), testEnvironment(sleeps));
    EXPECT_EQ(adapter.providerId(), QStringLiteral("openrouter"));

    const auto http = adapter.buildRequest(userRequest(), QStringLiteral("or-key"));
    EXPECT_EQ(http.url.toString(), QStringLiteral("https://openrouter.ai/api/v1/chat/completions"));
    EXPECT_EQ(http.idleTimeout, std::chrono::seconds(60));
    EXPECT_FALSE(http.redirectPolicy);
    QList<QByteArray> names;
    for (const auto &f : http.headers.fields()) names.append(f.first);
    EXPECT_EQ(names, (QList<QByteArray>{"Authorization", "Content-Type", "HTTP-Referer", "X-Title"}));
    EXPECT_EQ(http.headers.value("Authorization"), QByteArray("Bearer or-key"));
    EXPECT_EQ(http.headers.value("X-Title"), QByteArray("Pellix"));

    struct Case {
        const char *name;
        std::function<void(LLMRequest &)> edit;
        std::function<void(const json &)> check;
    };
    const Case cases[] = {
        {"stream false is still streamed", [](LLMRequest &r) { r.stream = false; },
         [](const json &b) {
             EXPECT_EQ(b["stream"], true);
             EXPECT_FALSE(b.contains("stream_options"));
             EXPECT_EQ(b["usage"], (json{{"include", true}}));
             EXPECT_FALSE(b.contains("tools"));
         }},
        {"temperature and top-p together", [](LLMRequest &r) { r.generation = llm::GenerationParams{0.5, 0.8, {}, {}}; },
         [](const json &b) {
             EXPECT_EQ(b["temperature"], 0.5);
             EXPECT_EQ(b["top_p"], 0.8);
             EXPECT_FALSE(b.contains("max_tokens"));
         }},
        {"max tokens unchanged", [](LLMRequest &r) { r.generation = llm::GenerationParams{{}, {}, 200000, {}}; },
         [](const json &b) { EXPECT_EQ(b["max_tokens"], 200000); }},
        {"reasoning effort", [](LLMRequest &r) { r.generation = llm::GenerationParams{{}, {}, {}, llm::ReasoningEffort::high}; },
         [](const json &b) { EXPECT_EQ(b["reasoning"], (json{{"effort", "high"}})); }},
        {"image after text",
         [](LLMRequest &r) {
             r.messages[0].attachments = std::vector<llm::LLMAttachment>{
                 {QStringLiteral("A"), {}, QStringLiteral("image/png"), QStringLiteral("UE5H"), {}}};
         },
         [](const json &b) {
             EXPECT_EQ(b["messages"][0]["content"],
                       json::parse(R"([{"type":"text","text":"Hi"},
                           {"type":"image_url","image_url":{"url":"data:image/png;base64,UE5H"}}])"));
         }},
        {"plain text without attachment", [](LLMRequest &) {},
         [](const json &b) { EXPECT_EQ(b["messages"][0], (json{{"role", "user"}, {"content", "Hi"}})); }},
        {"empty text", [](LLMRequest &r) { r.messages[0].content.clear(); },
         [](const json &b) { EXPECT_EQ(b["messages"][0]["content"], ""); }},
        {"tool result and system prompt",
         [](LLMRequest &r) {
             r.systemPrompt = QStringLiteral("sys");
             r.messages.push_back(
                 LLMMessage{QStringLiteral("tool"), QStringLiteral("4"), QStringLiteral("c9"), QStringLiteral("calc"), {}, {}});
         },
         [](const json &b) {
             EXPECT_EQ(b["messages"][0], (json{{"role", "system"}, {"content", "sys"}}));
             EXPECT_EQ(b["messages"][2], (json{{"role", "tool"}, {"content", "4"}, {"tool_call_id", "c9"}}));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LLMRequest r = userRequest();
        c.edit(r);
        const json body = json::parse(adapter.buildRequest(r, {}).body.toStdString());
        EXPECT_EQ(body["model"], "anthropic/claude-test");
        c.check(body);
    }
}

class OpenRouterStream : public ::testing::Test {
protected:
    Collected run(const QByteArray &sse) {
        server.enqueue(Reply::chunkedHead(200).chunk(sse).endChunks());
        OpenRouterAdapter adapter(QStringLiteral("openrouter"), server.url(QStringLiteral("/api/v1")), testEnvironment(sleeps));
        return await(collect(adapter.stream(userRequest(), QStringLiteral("or-key"))));
    }
    ScriptedServer server;
    RecordedSleeps sleeps;
};

// One streamed chunk as OpenRouter sends it; usage, when given, after the choices.
QByteArray orChunk(const QByteArray &delta, const QByteArray &finish, const QByteArray &usage = {}) {
    return R"({"id":"gen-1","provider":"Anthropic","model":"anthropic/claude-test","object":"chat.completion.chunk",)"
           R"("created":1750000000,"choices":[{"index":0,"delta":)" + delta + R"(,"finish_reason":)" + finish +
           R"(,"native_finish_reason":)" + finish + R"(,"logprobs":null}])" +
           (usage.isEmpty() ? QByteArray() : QByteArray(R"(,"usage":)") + usage) + "}";
}
const QByteArray orUsage =
    R"({"prompt_tokens":194,"completion_tokens":2,"total_tokens":196,"cost":0.00095,"is_byok":false,)"
    R"("prompt_tokens_details":{"cached_tokens":0,"audio_tokens":0},"cost_details":{"upstream_inference_cost":null},)"
    R"("completion_tokens_details":{"reasoning_tokens":0,"image_tokens":0}})";

TEST_F(OpenRouterStream, ChunkTable) {
    const LLMToolCall empty;
    std::vector<LLMToolCall> at63(64, empty);
    at63[63] = LLMToolCall{QString(), QString(), QStringLiteral("x")};
    struct Case {
        const char *name;
        QByteArray sse;
        std::vector<LLMEvent> events;
        bool interrupted;
    };
    const Case cases[] = {
        {"done ends even when more lines follow", fixture(QStringLiteral("openrouter-done-then-more.sse")),
         {text(QStringLiteral("a")), stopEvent()}, false},
        {"fragments at 0 and 2; 70 lands at 63", fixture(QStringLiteral("openrouter-tool-calls.sse")),
         {calls({{QStringLiteral("c0"), QStringLiteral("a"), QStringLiteral("{}")}, empty,
                 {QStringLiteral("c2"), QStringLiteral("b"), QStringLiteral("{")}}),
          calls(at63), stopEvent()},
         false},
        {"reasoning sources",
         "data: {\"choices\":[{\"delta\":{\"reasoning\":{\"content\":\"obj\"}}}]}\n"
         "data: {\"choices\":[{\"delta\":{\"reasoning\":\"plain\"}}]}\n"
         "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"wins\",\"reasoning\":{\"content\":\"loses\"}}}]}\n"
         "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n"
         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":4,\"total_tokens\":7}}\n"
         "data: [DONE]\n",
         {thinking(QStringLiteral("obj")), thinking(QStringLiteral("plain")), thinking(QStringLiteral("wins")),
          usageEvent(3, 4, 7), stopEvent(3, 4, 7)},
         false},
        {"no done is an interrupted reply", "data: {\"choices\":[{\"delta\":{\"content\":\"half\"}}]}\n",
         {text(QStringLiteral("half"))}, true},
        // OpenRouter's usage accounting: the counts (with its cost and details) on the last
        // chunk, after the finish reason, in a choice with an empty delta.
        {"counts on the last chunk",
         ": OPENROUTER PROCESSING\n\n"
         "data: " + orChunk(R"({"role":"assistant","content":"Hel"})", "null") + "\n\n"
         "data: " + orChunk(R"({"role":"assistant","content":"lo"})", "\"stop\"") + "\n\n"
         "data: " + orChunk(R"({"role":"assistant","content":""})", "null", orUsage) + "\n\n"
         "data: [DONE]\n\n",
         {text(QStringLiteral("Hel")), text(QStringLiteral("lo")), usageEvent(194, 2, 196), stopEvent(194, 2, 196)}, false},
        {"counts beside the finish reason, then again in a chunk of no choices",
         "data: " + orChunk(R"({"content":"Hi"})", "\"stop\"", orUsage) + "\n\n"
         "data: {\"id\":\"gen-1\",\"choices\":[],\"usage\":" + orUsage + "}\n\n"
         "data: [DONE]\n\n",
         {usageEvent(194, 2, 196), text(QStringLiteral("Hi")), stopEvent(194, 2, 196)}, false},
        {"counts sent, then cut before the end marker",
         "data: " + orChunk(R"({"content":"Hi"})", "\"stop\"") + "\n\n"
         "data: " + orChunk(R"({"content":""})", "null", orUsage) + "\n\n",
         {text(QStringLiteral("Hi")), usageEvent(194, 2, 196)}, true},
        {"noise is skipped",
         ": OPENROUTER PROCESSING\n\ndata:{\"choices\":[{\"delta\":{\"content\":\"no space\"}}]}\n"
         "data: {\"choices\":[{\"delta\":{\"content\":\"tru\ndata: {\"error\":{\"code\":502}}\n"
         "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\ndata: [DONE]\n",
         {text(QStringLiteral("ok")), stopEvent()}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Collected got = run(c.sse);
        EXPECT_EQ(got.events, c.events) << describe(got.events);
        if (c.interrupted) {
            ASSERT_TRUE(got.error);
            EXPECT_THROW(std::rethrow_exception(got.error), llm::StreamInterrupted);
        } else {
            EXPECT_FALSE(got.error);
        }
    }
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/api/v1/chat/completions");
    EXPECT_EQ(requests[0].header("HTTP-Referer"), QByteArray(OpenRouterAdapter::refererURL));
}

TEST_F(OpenRouterStream, FailuresEndTheStreamWithAnError) {
    const QByteArray key = "sk-or-v1-abcdef0123456789abcdef";
    server.enqueue(Reply::text(401, "{\"error\":{\"message\":\"No auth credentials found\",\n\"code\":401}}"));
    OpenRouterAdapter adapter(QStringLiteral("openrouter"), server.url(QStringLiteral("/api/v1")), testEnvironment(sleeps));
    Collected got = await(collect(adapter.stream(userRequest(), QString::fromUtf8(key))));
    try {
        std::rethrow_exception(got.error);
    } catch (const AdapterHTTPError &e) {
        EXPECT_EQ(e.domain(), QStringLiteral("OpenRouterAdapter"));
        EXPECT_EQ(e.code(), 401);
        EXPECT_EQ(e.description(),
                  QStringLiteral("Error: 401 {\"error\":{\"message\":\"No auth credentials found\",\"code\":401}}"));
    }

    // Retries are announced, then a refused connection is the error itself, never reply text.
    OpenRouterAdapter refused(QStringLiteral("openrouter"),
                              QStringLiteral("http://127.0.0.1:%1/api/v1").arg(ScriptedServer::refusedPort()),
                              testEnvironment(sleeps));
    got = await(collect(refused.stream(userRequest(), {})));
    ASSERT_EQ(got.events.size(), 2u) << describe(got.events);
    EXPECT_EQ(got.events[0], retry(1, 2, 0.5, QStringLiteral("Could not reach the server")));
    try {
        std::rethrow_exception(got.error);
    } catch (const network::URLError &e) {
        EXPECT_EQ(e.kind(), network::URLErrorKind::cannotConnectToHost);
    }

    // A first time-out is not retried once the budget is spent.
    ScriptedServer silent;
    silent.setHandler([](const ReceivedRequest &) { return Reply().silence(); });
    auto env = testEnvironment(sleeps);
    env.retryPolicy.totalBudget = 0.1;
    OpenRouterAdapter slow(QStringLiteral("openrouter"), silent.url(QStringLiteral("/api/v1")), env,
                           std::chrono::milliseconds(300));
    got = await(collect(slow.stream(userRequest(), {})));
    EXPECT_TRUE(got.events.empty());
    try {
        std::rethrow_exception(got.error);
    } catch (const network::URLError &e) {
        EXPECT_EQ(e.kind(), network::URLErrorKind::timedOut);
    }
    EXPECT_EQ(silent.requests().size(), 1u);
}

}  // namespace
