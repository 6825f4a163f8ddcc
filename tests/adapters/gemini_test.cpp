#include "adapters/geminiadapter.h"
#include "adaptertestsupport.h"

#include "adapters/adapterhttperror.h"
#include "network/curltransport.h"
#include "network/urlerror.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace pellix;
using adapters::GeminiAdapter;
using llm::LLMEvent;
using llm::LLMRequest;
using test::Reply;
using test::ScriptedServer;
using Json = nlohmann::ordered_json;

namespace {

using Outcome = test::Collected;
using test::collect;

adapters::AdapterEnvironment environment() {
    adapters::AdapterEnvironment env;
    env.transport = std::make_shared<network::CurlTransport>();
    env.sleep = [](double, std::stop_token) -> QCoro::Task<void> { co_return; };
    env.random = [] { return 0.5; };
    return env;
}

LLMRequest requestFor(const QString &model) {
    LLMRequest r;
    r.model = model;
    r.messages = {{"user", "Hi", {}, {}, {}, {}}};
    return r;
}

Outcome run(ScriptedServer &server, const QString &model) {
    GeminiAdapter adapter(environment(), server.url("").chopped(0));
    return test::await(collect(adapter.stream(requestFor(model), "key-123456")));
}

using test::fixture;

QString errorDescription(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const adapters::AdapterHTTPError &e) {
        return e.domain() + QChar(u'|') + QString::number(e.code()) + QChar(u'|') + e.description();
    } catch (const network::URLError &e) {
        return QStringLiteral("URLError|%1").arg(int(e.kind()));
    } catch (const llm::StreamInterrupted &) {
        return QStringLiteral("interrupted");
    } catch (...) {
        return QStringLiteral("other");
    }
}

}  // namespace

TEST(GeminiAdapterTest, ImageModelsAreToldApartCaseSensitively) {
    const std::pair<QString, bool> cases[] = {
        {"gemini-3.1-pro-preview", false}, {"gemini-2.5-flash-image", true}, {"my-image-model", true},
        {"gemini-x-image", true},          {"gemini-2.5-flash-Image", false}, {"gemini-3-pro-image", true},
    };
    for (const auto &[name, image] : cases)
        EXPECT_EQ(GeminiAdapter::isImageCapableModelName(name), image) << name.toStdString();
    EXPECT_EQ(GeminiAdapter::imageCapableModels().size(), 3);
}

TEST(GeminiAdapterTest, RefusesModelIdsThatCouldReachIntoTheURL) {
    for (const QString bad : {"gemini 2", "../../v1/files", "a/b", "a?key=x", "a#b", "a%2Fb", "", "a:generateContent"}) {
        ScriptedServer server;
        const auto out = run(server, bad);
        ASSERT_TRUE(out.error) << bad.toStdString();
        EXPECT_EQ(errorDescription(out.error), QStringLiteral("URLError|%1").arg(int(network::URLErrorKind::badURL)));
        EXPECT_EQ(server.requests().size(), 0u) << bad.toStdString();
    }
    // The image path still yields its opening event first.
    ScriptedServer server;
    const auto out = run(server, "bad id-image");
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_TRUE(out.error);
}

TEST(GeminiAdapterTest, BuildsContents) {
    LLMRequest r;
    r.model = "gemini-2.5-pro";
    EXPECT_EQ(GeminiAdapter::makeRequestBody(r, false).dump(), R"({"contents":[]})");

    llm::LLMAttachment png{"1", "a.png", "image/png", "UE5H", ""};
    llm::LLMAttachment pdf{"2", "b.pdf", "application/pdf", "UERG", ""};
    r.systemPrompt = "";
    r.messages = {
        {"user", "", {}, {}, {}, {}},
        {"user", "see", {}, {}, {}, std::vector{png, pdf}},
        {"system", "rules", {}, {}, {}, {}},
        {"tool", R"({"temperature": 21})", QString("c1"), QString("weather"), {}, {}},
        {"tool", "done", {}, {}, {}, {}},
        {"assistant", "", {}, {}, std::vector<llm::LLMToolCall>{{"", "f", ""}, {"id9", "g", R"({"x":1})"}}, {}},
    };
    const auto body = GeminiAdapter::makeRequestBody(r, false);
    const auto &c = body["contents"];
    EXPECT_EQ(c[0].dump(), R"({"role":"user","parts":[{"text":" "}]})");
    EXPECT_EQ(c[1].dump(), R"({"role":"user","parts":[{"text":"see"},{"inlineData":{"mimeType":"image/png","data":"UE5H"}}]})");
    EXPECT_EQ(c[2]["role"], "user");
    EXPECT_EQ(c[3].dump(),
              R"({"role":"user","parts":[{"functionResponse":{"name":"weather","response":{"result":{"temperature":21}},"id":"c1"}}]})");
    EXPECT_EQ(c[4].dump(), R"({"role":"user","parts":[{"functionResponse":{"name":"","response":{"result":"done"}}}]})");
    EXPECT_EQ(c[5].dump(),
              R"({"role":"model","parts":[{"functionCall":{"name":"f","args":{}}},{"functionCall":{"name":"g","args":{"x":1},"id":"id9"}}]})");
    EXPECT_FALSE(body.contains("systemInstruction"));
    EXPECT_FALSE(body.contains("generationConfig"));

    r.systemPrompt = "Be kind";
    r.generation = llm::GenerationParams{};
    r.tools = std::vector<llm::LLMTool>{{"function", {"f", QString(""), Json{{"type", "object"}}}}, {"function", {"g", {}, {}}}};
    const auto second = GeminiAdapter::makeRequestBody(r, false);
    EXPECT_EQ(second["systemInstruction"].dump(), R"({"parts":[{"text":"Be kind"}]})");
    EXPECT_FALSE(second.contains("generationConfig"));
    EXPECT_EQ(second["tools"].dump(),
              R"([{"functionDeclarations":[{"name":"f","description":"","parameters":{"type":"object"}},{"name":"g"}]}])");
}

TEST(GeminiAdapterTest, ThinkingConfigurationByModelFamily) {
    struct Case { QString model; llm::ReasoningEffort effort; const char *expected; };
    using E = llm::ReasoningEffort;
    const Case cases[] = {
        {"gemini-2.5-flash", E::high, R"({"thinkingBudget":24576})"},
        {"Gemini-2.5-Pro", E::medium, R"({"thinkingBudget":8192})"},
        {"gemini-2.5-flash-lite", E::low, R"({"thinkingBudget":1024})"},
        {"gemini-3.1-pro-preview", E::high, R"({"thinkingLevel":"high"})"},
        {"GEMINI-3-flash", E::low, R"({"thinkingLevel":"low"})"},
        {"gemini-2.0-flash", E::high, nullptr},
    };
    for (const auto &c : cases) {
        Json config = Json::object();
        GeminiAdapter::applyGenerationConfig(llm::GenerationParams{0.5, {}, 100, c.effort}, c.model, config);
        EXPECT_EQ(config["temperature"], 0.5);
        EXPECT_EQ(config["maxOutputTokens"], 100);
        if (c.expected) EXPECT_EQ(config["thinkingConfig"].dump(), c.expected) << c.model.toStdString();
        else EXPECT_FALSE(config.contains("thinkingConfig")) << c.model.toStdString();
    }
    LLMRequest r = requestFor("gemini-3-pro-image");
    EXPECT_EQ(GeminiAdapter::makeRequestBody(r, true)["generationConfig"].dump(), R"({"responseModalities":["TEXT","IMAGE"]})");
}

TEST(GeminiAdapterTest, ReadsARecordedStream) {
    ScriptedServer server;
    server.enqueue(Reply::text(200, fixture("gemini_stream.sse"), {{"Content-Type", "text/event-stream"}}));
    const auto out = run(server, "gemini-2.5-flash");
    ASSERT_FALSE(out.error) << errorDescription(out.error).toStdString();
    ASSERT_EQ(out.events.size(), 6u) << test::describe(out.events);
    EXPECT_EQ(out.events[0].tokenDelta, "Hello");
    EXPECT_EQ(out.events[0].thinkingDelta(), QString("Thinking about it"));
    const auto &first = *out.events[1].toolCalls();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (llm::LLMToolCall{"call-1", "get_weather", R"({"city":"Oslo"})"}));
    const auto &next = *out.events[2].toolCalls();
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[0], llm::LLMToolCall{});
    EXPECT_EQ(next[1], (llm::LLMToolCall{"get_time", "get_time", "{}"}));
    EXPECT_EQ(next[2], (llm::LLMToolCall{"get_date", "get_date", "{}"}));
    EXPECT_TRUE(out.events[2].tokenDelta.isEmpty());
    EXPECT_EQ(out.events[3], test::usageEvent(5, std::nullopt, std::nullopt));
    EXPECT_EQ(out.events[4].tokenDelta, "!");
    EXPECT_EQ(out.events[5], test::stopEvent(5, std::nullopt, std::nullopt));

    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
    EXPECT_EQ(sent.header("x-goog-api-key"), QByteArray("key-123456"));
}

// Gemini reports the reply's running totals in "usageMetadata": the Developer API on every
// chunk, growing as the reply does; Vertex with counts on the last chunk only (the others carry
// just a traffic type). Each new report replaces the last, passed on as it comes, so a reply cut
// before its finish reason still says what it used, and the stop event holds the last.
TEST(GeminiAdapterTest, RunningTotalsAreCountedOnce) {
    const auto chunk = [](const QByteArray &parts, const QByteArray &usage, bool finished = false) {
        return "data: {\"candidates\": [{\"content\": {\"parts\": [" + parts + "],\"role\": \"model\"}" +
               (finished ? QByteArray(",\"finishReason\": \"STOP\"") : QByteArray()) + ",\"index\": 0}]," +
               "\"usageMetadata\": " + usage + ",\"modelVersion\": \"gemini-2.5-flash\",\"responseId\": \"r1\"}\r\n\r\n";
    };
    const QByteArray hel = R"({"text": "Hel"})";
    const QByteArray lo = R"({"text": "lo"})";
    const QByteArray thought = R"({"text": "Hmm", "thought": true})";
    const QByteArray call = R"({"functionCall": {"name": "clock", "args": {}}})";
    using test::stopEvent;
    using test::text;
    using test::usageEvent;
    struct Case {
        const char *name;
        QByteArray sse;
        std::vector<LLMEvent> events;
        bool cut;
    };
    const Case cases[] = {
        {"totals on every chunk, thinking billed as output",
         chunk(hel, R"({"promptTokenCount": 9,"candidatesTokenCount": 1,"totalTokenCount": 10,"promptTokensDetails": [{"modality": "TEXT","tokenCount": 9}]})") +
             chunk(lo, R"({"promptTokenCount": 9,"candidatesTokenCount": 2,"thoughtsTokenCount": 20,"totalTokenCount": 31})", true),
         {usageEvent(9, 1, 10), text("Hel"), usageEvent(9, 22, 31), text("lo"), stopEvent(9, 22, 31)}, false},
        {"the same totals repeated pass on once",
         chunk(hel, R"({"promptTokenCount": 9,"candidatesTokenCount": 2,"totalTokenCount": 11})") +
             chunk(lo, R"({"promptTokenCount": 9,"candidatesTokenCount": 2,"totalTokenCount": 11})") +
             chunk(R"({"text": ""})", R"({"promptTokenCount": 9,"candidatesTokenCount": 2,"totalTokenCount": 11})", true),
         {usageEvent(9, 2, 11), text("Hel"), text("lo"), stopEvent(9, 2, 11)}, false},
        {"counts on the last chunk only",
         chunk(hel, R"({"trafficType": "ON_DEMAND"})") +
             chunk(R"({"text": "", "thoughtSignature": "AY89"})",
                   R"({"promptTokenCount": 4,"candidatesTokenCount": 7,"totalTokenCount": 11,"trafficType": "ON_DEMAND"})", true),
         {text("Hel"), usageEvent(4, 7, 11), stopEvent(4, 7, 11)}, false},
        {"a tool-use prompt and a call read as a tree",
         chunk(thought, R"({"promptTokenCount": 30,"thoughtsTokenCount": 5,"totalTokenCount": 35})") +
             chunk(call, R"({"promptTokenCount": 30,"toolUsePromptTokenCount": 8,"candidatesTokenCount": 3,"thoughtsTokenCount": 5,"totalTokenCount": 46})", true),
         {usageEvent(30, 5, 35), test::thinking("Hmm"), usageEvent(38, 8, 46), test::calls({{"clock", "clock", "{}"}}),
          stopEvent(38, 8, 46)},
         false},
        {"cut before its finish reason",
         chunk(hel, R"({"promptTokenCount": 9,"candidatesTokenCount": 1,"totalTokenCount": 10})") +
             chunk(lo, R"({"promptTokenCount": 9,"candidatesTokenCount": 2,"totalTokenCount": 11})"),
         {usageEvent(9, 1, 10), text("Hel"), usageEvent(9, 2, 11), text("lo")}, true},
        {"usage that holds no integer counts",
         chunk(hel, R"({"promptTokenCount": "9","candidatesTokenCount": 1.5})", true), {text("Hel"), stopEvent()}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.enqueue(Reply::text(200, c.sse, {{"Content-Type", "text/event-stream"}}));
        const auto out = run(server, "gemini-2.5-flash");
        EXPECT_EQ(out.events, c.events) << test::describe(out.events);
        EXPECT_EQ(out.error ? errorDescription(out.error) : QString(), c.cut ? QStringLiteral("interrupted") : QString());
    }
}

TEST(GeminiAdapterTest, CallPositionsAreCapped) {
    QByteArray lines;
    for (int i = 0; i < 70; ++i)
        lines += QByteArrayLiteral("data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"f") +
                 QByteArray::number(i) + "\"}}]}}]}\n";
    lines += "data: {\"candidates\":[{\"finishReason\":\"STOP\"}]}\n";
    ScriptedServer server;
    server.enqueue(Reply::text(200, lines));
    const auto out = run(server, "gemini-2.5-flash");
    ASSERT_FALSE(out.error);
    ASSERT_EQ(out.events.size(), 71u);
    EXPECT_EQ(out.events[69].toolCalls()->size(), 64u);
    EXPECT_EQ(out.events[69].toolCalls()->back().name, "f69");
}

TEST(GeminiAdapterTest, StreamEndingsAndFailures) {
    struct Case { const char *name; std::vector<Reply> replies; QString error; int retries; };
    std::vector<Case> cases;
    cases.push_back({"no finish reason is a cut reply", {Reply::text(200, "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a\"}]}}]}\n")},
                     "interrupted", 0});
    cases.push_back({"an empty reply is a cut reply", {Reply::text(200, "")}, "interrupted", 0});
    cases.push_back({"multi-line 400", {Reply::text(400, "{\n  \"error\": \"bad\"\n}\n")},
                     "GeminiAdapter|400|Error: 400 {  \"error\": \"bad\"}", 0});
    cases.push_back({"key echoed in the body is masked", {Reply::text(403, "bad key key-123456")},
                     "GeminiAdapter|403|Error: 403 bad key " + QString("[REDACTED]"), 0});
    cases.push_back({"503 then 200", {Reply::text(503, ""), Reply::text(200, "data: {\"candidates\":[{\"finishReason\":\"STOP\"}]}\n")},
                     "", 1});
    for (auto &c : cases) {
        ScriptedServer server;
        for (auto &r : c.replies) server.enqueue(r);
        const auto out = run(server, "gemini-2.5-flash");
        for (int i = 0; i < c.retries; ++i) EXPECT_TRUE(out.events.at(i).retryNotice()) << c.name;
        if (c.error.isEmpty()) {
            EXPECT_FALSE(out.error) << c.name;
            EXPECT_TRUE(out.events.back().isStop) << c.name;
        } else {
            ASSERT_TRUE(out.error) << c.name;
            if (c.error.contains(u"[REDACTED]"))
                EXPECT_FALSE(errorDescription(out.error).contains(u"key-123456")) << c.name;
            else
                EXPECT_EQ(errorDescription(out.error), c.error) << c.name;
            for (const auto &e : out.events) EXPECT_FALSE(e.isStop) << c.name;
        }
    }
}

TEST(GeminiAdapterTest, ImagePath) {
    struct Case {
        const char *name;
        std::vector<Reply> replies;
        QString text;
        std::optional<QString> thinking;
        std::vector<llm::InlineImage> images;
        QString error;
    };
    std::vector<Case> cases;
    cases.push_back({"text and image",
                     {Reply::text(200, R"({"candidates":[{"content":{"parts":[{"text":"Here"},{"inlineData":{"mimeType":"image/png","data":"iVBOR"}}]}}]})")},
                     "Here", {}, {{"image/png", "iVBOR"}}, ""});
    cases.push_back({"two images, a broken part, a thought",
                     {Reply::text(200, R"({"candidates":[{"content":{"parts":[{"text":"hm","thought":true},{"inlineData":{"mimeType":"image/png"}},{"inlineData":{"mimeType":"image/jpeg","data":"A"}},{"inlineData":{"mimeType":"image/png","data":"B"}}]}}]})")},
                     "", QString("hm"), {{"image/jpeg", "A"}, {"image/png", "B"}}, ""});
    cases.push_back({"empty parts", {Reply::text(200, R"({"candidates":[{"content":{"parts":[]}}]})")}, "", {}, {}, ""});
    cases.push_back({"blocked", {Reply::text(200, R"({"promptFeedback":{"blockReason":"SAFETY"}})")},
                     "[Image generation blocked: SAFETY]", {}, {}, ""});
    cases.push_back({"empty object", {Reply::text(200, "{}")}, "[No response received from the model]", {}, {}, ""});
    cases.push_back({"not JSON", {Reply::text(200, "<html>")}, "[No response received from the model]", {}, {}, ""});
    cases.push_back({"400", {Reply::text(400, "bad request")}, "", {}, {}, "GeminiAdapter|400|Error: 400 bad request"});
    cases.push_back({"400 not UTF-8", {Reply::text(400, QByteArray("\xff\xfe\xfd", 3))}, "", {}, {}, "GeminiAdapter|400|Error: 400 Unknown error"});
    for (auto &c : cases) {
        ScriptedServer server;
        for (auto &r : c.replies) server.enqueue(r);
        const auto out = run(server, "gemini-2.5-flash-image");
        ASSERT_GE(out.events.size(), 1u) << c.name;
        EXPECT_EQ(out.events[0], LLMEvent{}) << c.name;
        if (!c.error.isEmpty()) {
            ASSERT_TRUE(out.error) << c.name;
            EXPECT_EQ(errorDescription(out.error), c.error) << c.name;
            continue;
        }
        ASSERT_FALSE(out.error) << c.name;
        ASSERT_EQ(out.events.size(), 2u) << c.name;
        const auto &answer = out.events[1];
        EXPECT_TRUE(answer.isStop);
        EXPECT_EQ(answer.tokenDelta, c.text) << c.name;
        EXPECT_EQ(answer.thinkingDelta(), c.thinking) << c.name;
        EXPECT_EQ(answer.inlineImages().value_or(std::vector<llm::InlineImage>{}), c.images) << c.name;
        EXPECT_EQ(answer.inlineImages().has_value(), !c.images.empty()) << c.name;
    }
}

TEST(GeminiAdapterTest, ImagePathRetriesAndSendsImageOutput) {
    ScriptedServer server;
    server.enqueue(Reply::text(429, "slow down", {{"Retry-After", "2"}}));
    server.enqueue(Reply::text(200, R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"));
    const auto out = run(server, "gemini-2.5-flash-image");
    ASSERT_FALSE(out.error);
    ASSERT_EQ(out.events.size(), 3u);
    ASSERT_TRUE(out.events[1].retryNotice());
    EXPECT_DOUBLE_EQ(out.events[1].retryNotice()->delay, 2.0);
    EXPECT_EQ(out.events[2].tokenDelta, "ok");
    const auto sent = server.requests().at(1);
    EXPECT_EQ(sent.target, "/v1beta/models/gemini-2.5-flash-image:generateContent");
    EXPECT_TRUE(sent.body.contains(R"("responseModalities":["TEXT","IMAGE"])"));
}
