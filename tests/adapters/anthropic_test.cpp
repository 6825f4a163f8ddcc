#include "adapters/anthropicadapter.h"
#include "adaptertestsupport.h"

#include "adapters/adapterhttperror.h"
#include "network/curltransport.h"
#include "network/urlerror.h"
#include "peers/llama/llamaserverpeer.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace pellix;
using adapters::AnthropicAdapter;
using adapters::AnthropicModelRules;
using llm::LLMEvent;
using llm::LLMRequest;
using test::Reply;
using test::ScriptedServer;
using Json = nlohmann::ordered_json;

namespace {

using Outcome = test::Collected;
using test::collect;

// Characters as the cache threshold counts them: strings, keys and numbers; not cache marks
// nor base64 image data.
qint64 countCharacters(const Json &v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>()).size();
    if (v.is_number()) return QString::fromStdString(v.dump()).size();
    qint64 n = 0;
    if (v.is_array())
        for (const auto &e : v) n += countCharacters(e);
    if (v.is_object()) {
        const bool base64 = v.contains("type") && v["type"] == "base64";
        for (const auto &[key, value] : v.items()) {
            if (key == "cache_control" || (base64 && key == "data")) continue;
            n += qint64(key.size()) + countCharacters(value);
        }
    }
    return n;
}

AnthropicModelRules rules() {
    return {[](const QString &, bool streaming) -> qint64 { return streaming ? 64000 : 16000; },
            [](const QString &) -> qint64 { return 128000; }, countCharacters,
            [](const QString &, qint64 characters) { return characters / 4 >= 1024; }};
}

adapters::AdapterEnvironment environment() {
    adapters::AdapterEnvironment env;
    env.transport = std::make_shared<network::CurlTransport>();
    env.sleep = [](double, std::stop_token) -> QCoro::Task<void> { co_return; };
    env.random = [] { return 0.5; };
    return env;
}

LLMRequest requestWith(std::vector<llm::LLMMessage> messages) {
    LLMRequest r;
    r.model = "claude-sonnet-4";
    r.messages = std::move(messages);
    return r;
}

llm::LLMMessage msg(const char *role, const QString &text) { return {role, text, {}, {}, {}, {}}; }

Outcome run(const QString &base, const LLMRequest &request) {
    AnthropicAdapter adapter(environment(), rules(), base);
    return test::await(collect(adapter.stream(request, "sk-ant-secret-123456")));
}

using test::fixture;

QString describe(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const adapters::AdapterHTTPError &e) {
        return e.domain() + QChar(u'|') + QString::number(e.code()) + QChar(u'|') + e.description();
    } catch (const llm::StreamInterrupted &) {
        return QStringLiteral("interrupted");
    } catch (...) {
        return QStringLiteral("other");
    }
}

bool hasCacheMark(const Json &v) {
    if (v.is_object()) {
        if (v.contains("cache_control")) return true;
        for (const auto &[k, e] : v.items()) if (hasCacheMark(e)) return true;
    }
    if (v.is_array()) for (const auto &e : v) if (hasCacheMark(e)) return true;
    return false;
}

}  // namespace

TEST(AnthropicAdapterTest, BodyFields) {
    LLMRequest r = requestWith({msg("user", "hi")});
    EXPECT_EQ(AnthropicAdapter::makeRequestBody(r, rules())["max_tokens"], 64000);
    r.stream = false;
    EXPECT_EQ(AnthropicAdapter::makeRequestBody(r, rules())["max_tokens"], 16000);

    struct Case { llm::GenerationParams params; const char *expected; };
    const Case cases[] = {
        {{0.3, 0.9, {}, {}}, R"({"temperature":0.3,"max_tokens":16000})"},
        {{{}, 0.9, 0, {}}, R"({"top_p":0.9,"max_tokens":1})"},
        {{{}, {}, 500000, llm::ReasoningEffort::high}, R"({"max_tokens":128000,"output_config":{"effort":"high"}})"},
    };
    for (const auto &c : cases) {
        r.generation = c.params;
        auto body = AnthropicAdapter::makeRequestBody(r, rules());
        Json picked = Json::object();
        for (const char *k : {"temperature", "top_p", "max_tokens", "output_config"})
            if (body.contains(k)) picked[k] = body[k];
        EXPECT_EQ(Json::parse(picked.dump()), Json::parse(c.expected)) << c.expected;
    }
}

TEST(AnthropicAdapterTest, MessagesToolsAndMerging) {
    llm::LLMAttachment png{"1", "a.png", "image/png", "UE5H", ""};
    llm::LLMAttachment pdf{"2", "b.pdf", "application/pdf", "UERG", ""};
    LLMRequest r = requestWith({
        msg("system", "be brief"),
        {"user", "look", {}, {}, {}, std::vector{png, pdf}},
        {"assistant", "", {}, {}, std::vector<llm::LLMToolCall>{{"t1", "f", "not json"}, {"t2", "g", R"({"a":1})"}}, {}},
        {"tool", "r1", QString("t1"), QString("f"), {}, {}},
        {"tool", "r2", {}, {}, {}, {}},
        msg("user", "thanks"),
        msg("assistant", ""),
    });
    r.systemPrompt = "sys";
    r.tools = std::vector<llm::LLMTool>{{"function", {"f", {}, {}}}, {"function", {"g", QString(""), Json{{"type", "object"}}}}};
    const auto body = AnthropicAdapter::makeRequestBody(r, rules());
    EXPECT_EQ(body["system"], "sys");
    EXPECT_FALSE(hasCacheMark(body));
    EXPECT_EQ(body["tools"].dump(),
              R"([{"name":"f","input_schema":{"type":"object","properties":{}}},{"name":"g","input_schema":{"type":"object"},"description":""}])");
    const auto &m = body["messages"];
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].dump(),
              R"({"role":"user","content":[{"type":"text","text":"be brief"},{"type":"text","text":"look"},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"UE5H"}}]})");
    EXPECT_EQ(m[1]["content"].dump(),
              R"([{"type":"tool_use","id":"t1","name":"f","input":{}},{"type":"tool_use","id":"t2","name":"g","input":{"a":1}}])");
    EXPECT_EQ(m[2]["content"].dump(),
              R"([{"type":"tool_result","tool_use_id":"t1","content":"r1"},{"type":"tool_result","tool_use_id":"","content":"r2"},{"type":"text","text":"thanks"}])");
    EXPECT_EQ(m[3].dump(), R"({"role":"assistant","content":[]})");
    EXPECT_TRUE(AnthropicAdapter::serializeBody(r, rules()).startsWith(R"({"model":)"));
}

TEST(AnthropicAdapterTest, PromptCacheMarks) {
    const QString longText(5000, u's');  // 1250 tokens: above the 1024 minimum
    const QString history(4200, u'h');
    struct Case {
        const char *name;
        std::vector<llm::LLMMessage> messages;
        llm::PromptCache split;
        std::function<void(const Json &)> check;
    };
    const std::string ctx = (AnthropicAdapter::contextPreamble + "notes").toStdString();
    std::vector<Case> cases;
    cases.push_back({"white-space context sends no context block", {msg("user", "q")}, {QString("short"), QString(" \n\t")},
                     [](const Json &b) {
                         EXPECT_EQ(b["system"].dump(), R"([{"type":"text","text":"short"}])");
                         EXPECT_EQ(b["messages"][0]["content"].size(), 1u);
                         EXPECT_FALSE(hasCacheMark(b));
                     }});
    cases.push_back({"context without a user message goes last into system", {msg("assistant", history)},
                     {longText, QString("notes")}, [&](const Json &b) {
                         ASSERT_EQ(b["system"].size(), 2u);
                         EXPECT_TRUE(b["system"][0].contains("cache_control"));
                         EXPECT_EQ(b["system"][1].dump(), Json({{"type", "text"}, {"text", ctx}}).dump());
                         EXPECT_FALSE(b.contains("cache_control"));
                         EXPECT_FALSE(hasCacheMark(b["messages"]));
                     }});
    cases.push_back({"context in the only user message marks no message", {msg("user", history)}, {{}, QString("notes")},
                     [&](const Json &b) {
                         EXPECT_FALSE(b.contains("system"));
                         EXPECT_EQ(b["messages"][0]["content"][0]["text"], ctx);
                         EXPECT_FALSE(hasCacheMark(b));
                     }});
    cases.push_back({"context after a long history marks the message before it",
                     {msg("user", history), msg("assistant", "a"), msg("user", "q")}, {{}, QString("notes")},
                     [&](const Json &b) {
                         const auto &m = b["messages"];
                         EXPECT_EQ(m[2]["content"][0]["text"], ctx);
                         EXPECT_TRUE(m[1]["content"].back().contains("cache_control"));
                         EXPECT_FALSE(hasCacheMark(m[0]));
                         EXPECT_FALSE(hasCacheMark(m[2]));
                     }});
    cases.push_back({"context after a short history marks nothing", {msg("user", "x"), msg("assistant", "a"), msg("user", "q")},
                     {{}, QString("notes")}, [&](const Json &b) { EXPECT_FALSE(hasCacheMark(b)); }});
    cases.push_back({"long stable text, no context", {msg("user", "q")}, {longText, {}}, [](const Json &b) {
                         EXPECT_EQ(b["system"][0]["cache_control"].dump(), R"({"type":"ephemeral"})");
                         EXPECT_EQ(b["cache_control"].dump(), R"({"type":"ephemeral"})");
                     }});
    cases.push_back({"short prompt, no context", {msg("user", "q")}, {QString("short"), {}},
                     [](const Json &b) { EXPECT_FALSE(hasCacheMark(b)); }});
    for (auto &c : cases) {
        LLMRequest r = requestWith(c.messages);
        r.systemPrompt = "ignored when split";
        r.promptCache = c.split;
        const auto body = AnthropicAdapter::makeRequestBody(r, rules());
        SCOPED_TRACE(c.name);
        c.check(body);
        EXPECT_FALSE(body.dump().find("ignored when split") != std::string::npos);
    }
    LLMRequest r = requestWith({msg("user", "q")});
    r.promptCache = llm::PromptCache{QString("s"), {}};
    const QByteArray text = AnthropicAdapter::serializeBody(r, rules());
    EXPECT_TRUE(text.startsWith(R"({"max_tokens":)")) << text.toStdString();  // sorted
}

// Asked with "stream": false, the server answers one JSON message: its blocks and usage come
// back as a finished reply; a body that is no message is an error, not an empty answer.
TEST(AnthropicAdapterTest, ReadsAWholeMessageAnsweredWithoutStreaming) {
    ScriptedServer server;
    server.enqueue(Reply::text(200, R"({"id":"msg_1","type":"message","role":"assistant","content":[)"
                                    R"({"type":"thinking","thinking":"Hm"},{"type":"text","text":"Hello"},)"
                                    R"({"type":"tool_use","id":"toolu_1","name":"get_weather","input":{"city":"Paris"}}],)"
                                    R"("stop_reason":"end_turn","usage":{"input_tokens":12,"cache_read_input_tokens":3,"output_tokens":5}})",
                               {{"Content-Type", "application/json"}}));
    server.enqueue(Reply::text(200, R"({"type":"error"})", {{"Content-Type", "application/json"}}));
    LLMRequest request = requestWith({msg("user", "hi")});
    request.stream = false;
    const auto out = run(server.url(""), request);
    ASSERT_FALSE(out.error) << describe(out.error).toStdString();
    ASSERT_EQ(out.events.size(), 4u);
    EXPECT_EQ(out.events[0].thinkingDelta(), QString("Hm"));
    EXPECT_EQ(out.events[1].tokenDelta, "Hello");
    EXPECT_EQ(out.events[2].toolCalls()->back(), (llm::LLMToolCall{"toolu_1", "get_weather", R"({"city":"Paris"})"}));
    EXPECT_EQ(out.events[2].toolCalls()->size(), 3u);
    EXPECT_TRUE(out.events[3].isStop);
    EXPECT_EQ(out.events[3].promptTokens(), 15);
    EXPECT_EQ(out.events[3].completionTokens(), 5);
    EXPECT_EQ(nlohmann::json::parse(server.requests().at(0).body.toStdString())["stream"], false);

    const auto refused = run(server.url(""), request);
    EXPECT_TRUE(refused.error);
}

TEST(AnthropicAdapterTest, ReadsARecordedStream) {
    ScriptedServer server;
    server.enqueue(Reply::text(200, fixture("anthropic_stream.sse"), {{"Content-Type", "text/event-stream"}}));
    const auto out = run(server.url(""), requestWith({msg("user", "hi")}));
    ASSERT_FALSE(out.error) << describe(out.error).toStdString();
    ASSERT_EQ(out.events.size(), 10u);
    // The counts as they are reported, before the answer ends: message_start's, then with
    // message_delta's output; the cache usage only on the stop event.
    const llm::LLMEvent &started = out.events[0];
    EXPECT_FALSE(started.isStop);
    EXPECT_EQ(started.promptTokens(), 2010);
    EXPECT_EQ(started.completionTokens(), 1);
    EXPECT_EQ(started.totalTokens(), 2011);
    EXPECT_EQ(started.cacheUsage(), std::nullopt);
    EXPECT_EQ(out.events[1].thinkingDelta(), QString("Let me see"));
    EXPECT_EQ(out.events[2].thinkingDelta(), QString("…more"));  // text inside a thinking block
    EXPECT_EQ(out.events[3].tokenDelta, "Hello");
    const auto &start = *out.events[4].toolCalls();
    ASSERT_EQ(start.size(), 3u);
    EXPECT_EQ(start[0], llm::LLMToolCall{});
    EXPECT_EQ(start[2], (llm::LLMToolCall{"toolu_1", "get_weather", ""}));
    EXPECT_EQ(out.events[5].toolCalls()->back(), (llm::LLMToolCall{"toolu_1", "get_weather", "{\"city\":"}));
    EXPECT_EQ(out.events[6].toolCalls()->size(), 64u);  // index 100
    EXPECT_EQ(out.events[6].toolCalls()->back(), (llm::LLMToolCall{"", "", "x"}));
    EXPECT_EQ(out.events[7].tokenDelta, "neg");
    EXPECT_FALSE(out.events[8].isStop);
    EXPECT_EQ(out.events[8].promptTokens(), 2010);
    EXPECT_EQ(out.events[8].completionTokens(), 50);
    const auto &stop = out.events[9];
    EXPECT_TRUE(stop.isStop);
    EXPECT_EQ(stop.promptTokens(), 2010);
    EXPECT_EQ(stop.completionTokens(), 50);
    EXPECT_EQ(stop.totalTokens(), 2060);
    EXPECT_EQ(stop.cacheUsage(), llm::CacheUsage(2000, 0, 0));

    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.target, "/v1/messages");
    EXPECT_EQ(sent.header("x-api-key"), QByteArray("sk-ant-secret-123456"));
    EXPECT_EQ(sent.header("anthropic-version"), QByteArray("2023-06-01"));
}

TEST(AnthropicAdapterTest, UsageAccumulation) {
    struct Case { const char *name; QByteArray start, delta; std::optional<llm::CacheUsage> cache; std::optional<qint64> prompt; };
    const Case cases[] = {
        {"cache read zero still reports", R"({"input_tokens":5,"cache_read_input_tokens":0})", R"({"output_tokens":3})",
         llm::CacheUsage(0, 0, 0), 5},
        {"no cache fields, none", R"({"input_tokens":5})", R"({"output_tokens":3})", std::nullopt, 5},
        {"one-hour writes capped at writes",
         R"({"input_tokens":1,"cache_creation_input_tokens":100,"cache_creation":{"ephemeral_1h_input_tokens":900}})",
         R"({"output_tokens":3})", llm::CacheUsage(0, 100, 100), 101},
        {"nothing positive", R"({})", R"({})", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const QByteArray sse = "data: {\"type\":\"message_start\",\"message\":{\"usage\":" + c.start +
                               "}}\n\ndata: {\"type\":\"message_delta\",\"usage\":" + c.delta +
                               "}\n\ndata: {\"type\":\"message_stop\"}\n\n";
        ScriptedServer server;
        server.enqueue(Reply::text(200, sse));
        const auto out = run(server.url(""), requestWith({msg("user", "hi")}));
        ASSERT_FALSE(out.error) << c.name;
        // With anything counted, it is passed on after message_start and after message_delta.
        ASSERT_EQ(out.events.size(), c.prompt ? 3u : 1u) << c.name;
        const auto &stop = out.events.back();
        EXPECT_TRUE(stop.isStop) << c.name;
        EXPECT_EQ(stop.cacheUsage(), c.cache) << c.name;
        EXPECT_EQ(stop.promptTokens(), c.prompt) << c.name;
        for (size_t i = 0; i + 1 < out.events.size(); ++i) {
            EXPECT_EQ(out.events[i].promptTokens(), c.prompt) << c.name;
            EXPECT_EQ(out.events[i].completionTokens(), i == 0 ? std::nullopt : std::optional<qint64>(3)) << c.name;
            EXPECT_EQ(out.events[i].cacheUsage(), std::nullopt) << c.name;
        }
    }
}

TEST(AnthropicAdapterTest, FailuresAndTheCacheResend) {
    const QByteArray ok = "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"ok\"}}\n\n"
                          "data: {\"type\":\"message_stop\"}\n\n";
    const QByteArray cacheRejection = R"({"type":"error","error":{"message":"cache_control: too many blocks"}})";
    struct Case {
        const char *name;
        bool cached;
        std::vector<Reply> replies;
        QString error;  // empty: ends normally with "ok"
        size_t requests;
    };
    std::vector<Case> cases;
    cases.push_back({"400 naming cache_control is resent without the split", true,
                     {Reply::text(400, cacheRejection), Reply::text(200, ok)}, "", 2});
    cases.push_back({"400 without it fails at once", true, {Reply::text(400, "bad")}, "AnthropicAdapter|400|Error: 400 bad", 1});
    cases.push_back({"a 400 to the resend fails", true, {Reply::text(400, cacheRejection), Reply::text(400, "again")},
                     "AnthropicAdapter|400|Error: 400 again", 2});
    cases.push_back({"no split, no resend", false, {Reply::text(400, cacheRejection)},
                     "AnthropicAdapter|400|Error: 400 " + QString::fromUtf8(cacheRejection), 1});
    cases.push_back({"503 then 200", false, {Reply::text(503, ""), Reply::text(200, ok)}, "", 2});
    cases.push_back({"long body cut", false, {Reply::text(401, QByteArray(800, 'e'))},
                     "AnthropicAdapter|401|Error: 401 " + QString(500, u'e') + QStringLiteral("…"), 1});
    cases.push_back({"no message_stop", false, {Reply::text(200, ok.left(ok.indexOf("data: {\"type\":\"message_stop")))},
                     "interrupted", 1});
    for (auto &c : cases) {
        ScriptedServer server;
        for (auto &r : c.replies) server.enqueue(r);
        LLMRequest r = requestWith({msg("user", "hi")});
        r.systemPrompt = "plain system";
        if (c.cached) r.promptCache = llm::PromptCache{QString("stable"), {}};
        const auto out = run(server.url(""), r);
        EXPECT_EQ(server.requests().size(), c.requests) << c.name;
        if (c.error.isEmpty()) {
            ASSERT_FALSE(out.error) << c.name << describe(out.error).toStdString();
            EXPECT_EQ(out.events.at(out.events.size() - 2).tokenDelta, "ok") << c.name;
        } else {
            ASSERT_TRUE(out.error) << c.name;
            EXPECT_EQ(describe(out.error), c.error) << c.name;
        }
        if (c.cached && c.requests == 2) {
            const auto resent = Json::parse(server.requests().at(1).body.toStdString());
            EXPECT_EQ(resent["system"], "plain system") << c.name;
            EXPECT_FALSE(hasCacheMark(resent)) << c.name;
        }
    }
}

TEST(AnthropicAdapterTest, RealServerStreamsTextStopAndUsage) {
    test::LlamaServerPeer peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    LLMRequest r = requestWith({msg("user", "Say hello")});
    r.model = peer.modelName();
    r.generation = llm::GenerationParams{0.0, {}, 16, {}};
    const auto out = run(peer.baseUrl().toString(), r);
    ASSERT_FALSE(out.error) << describe(out.error).toStdString();
    ASSERT_GE(out.events.size(), 2u);
    QString text;
    for (size_t i = 0; i + 1 < out.events.size(); ++i) {
        EXPECT_FALSE(out.events[i].isStop);
        text += out.events[i].tokenDelta;
    }
    EXPECT_FALSE(text.isEmpty());
    const auto &stop = out.events.back();
    EXPECT_TRUE(stop.isStop);
    ASSERT_TRUE(stop.promptTokens());
    EXPECT_GT(*stop.promptTokens(), 0);
    ASSERT_TRUE(stop.completionTokens());
    EXPECT_GT(*stop.completionTokens(), 0);
    EXPECT_LE(*stop.completionTokens(), 16);
    EXPECT_EQ(stop.totalTokens(), *stop.promptTokens() + *stop.completionTokens());
}
