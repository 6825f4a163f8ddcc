/*
 * Checks the OpenAI-style adapter layer by layer: the request it builds, the events it makes from
 * streamed and whole replies, its failures and retries, and the JSON readers underneath, called on
 * their own. Request tests only call buildRequest and send nothing, while most tests on the shared
 * fixture hold a full exchange with a scripted server that hands out queued replies in order. The
 * provider id steers much of the result: "openai" ends connection failures with an error, whereas
 * "custom-1" turns them into a text event and a stop. Retry waits go through a recorder unless a
 * test installs its own sleep.
 */
#include "adapters/adapterhttperror.h"
#include "adapters/openaiadapter.h"
#include "adapters/openaiwire.h"
#include "adapters/streamjson.h"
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

LLMRequest userRequest(const QString &content = QStringLiteral("Hi")) {
    LLMRequest r;
    r.model = QStringLiteral("gpt-test");
    r.messages.push_back(LLMMessage{QStringLiteral("user"), content, {}, {}, {}, {}});
    return r;
}

// Only the MIME type and the data vary, as these decide whether and how an attachment is sent. The
// id and the name are fillers.
llm::LLMAttachment attachment(const QString &mime, const QString &data) {
    return llm::LLMAttachment{QStringLiteral("A"), QStringLiteral("f"), mime, data, {}};
}

// Parsing throws on malformed JSON, so a broken body fails the test that asked for it.
json bodyOf(const network::HttpRequest &r) { return json::parse(r.body.toStdString()); }

// ---- the request ----

TEST(OpenAIAdapterRequest, EndpointTimeoutAndHeaders) {
    RecordedSleeps sleeps;
    // The two adapters differ in provider id and base address. The first is allowed 90 seconds of
    // silence, the second 180.
    OpenAIAdapter openai(QStringLiteral("openai"), QStringLiteral("https://api.example.com/v1"), testEnvironment(sleeps));
    OpenAIAdapter custom(QStringLiteral("lmstudio"), QStringLiteral("http://127.0.0.1:1234/v1/"), testEnvironment(sleeps));

    const auto a = openai.buildRequest(userRequest(), QStringLiteral(""));
    EXPECT_EQ(a.url.toString(), QStringLiteral("https://api.example.com/v1/chat/completions"));
    EXPECT_EQ(a.method, "POST");
    EXPECT_EQ(a.idleTimeout, std::chrono::seconds(90));
    // Both the number and the order of the header fields are pinned, so an added header fails
    // here.
    ASSERT_EQ(a.headers.fields().size(), 2);
    EXPECT_EQ(a.headers.fields()[0], (std::pair<QByteArray, QByteArray>{"Authorization", "Bearer "}));
    EXPECT_EQ(a.headers.fields()[1], (std::pair<QByteArray, QByteArray>{"Content-Type", "application/json"}));
    EXPECT_FALSE(a.redirectPolicy) << "a model call must never follow a redirect";

    const auto b = custom.buildRequest(userRequest(), QStringLiteral("k"));
    // The base address is used as typed: its trailing slash stays and is followed by the slash of
    // the endpoint path, which gives the double slash.
    EXPECT_EQ(b.url.toString(), QStringLiteral("http://127.0.0.1:1234/v1//chat/completions"));
    EXPECT_EQ(b.idleTimeout, std::chrono::seconds(180));
    EXPECT_EQ(b.headers.value("Authorization"), QByteArray("Bearer k"));
}

// Each case pairs one message with the exact JSON object it must become. Without an image the
// content is a plain string, and with one it is a list of parts, text first and then the images in
// order. An image without text gives a list with no text part. The image type is matched by case,
// so "IMAGE/PNG" is left out just as a PDF is.
TEST(OpenAIAdapterRequest, MessagesTable) {
    using Atts = std::vector<llm::LLMAttachment>;
    struct Case {
        const char *name;
        LLMMessage message;
        json expected;
    };
    // The braces decide the JSON type here: nlohmann reads a list made up of pairs that start with
    // a string as an object, and other lists as arrays. Adding or removing one pair of braces can
    // therefore change what a case expects.
    const Case cases[] = {
        {"two images after the text",
         {QStringLiteral("user"), QStringLiteral("look"), {}, {}, {},
          Atts{attachment("image/png", "AAA"), attachment("image/png", "BBB")}},
         {{"role", "user"},
          {"content",
           {{{"type", "text"}, {"text", "look"}},
            {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AAA"}}}},
            {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,BBB"}}}}}}}},
        {"a PDF is not sent",
         {QStringLiteral("user"), QStringLiteral("read"), {}, {}, {}, Atts{attachment("application/pdf", "PDF")}},
         {{"role", "user"}, {"content", "read"}}},
        {"upper-case image type is not an image",
         {QStringLiteral("user"), QStringLiteral("x"), {}, {}, {}, Atts{attachment("IMAGE/PNG", "Z")}},
         {{"role", "user"}, {"content", "x"}}},
        {"only an image",
         {QStringLiteral("user"), QString(), {}, {}, {}, Atts{attachment("image/jpeg", "J")}},
         {{"role", "user"},
          {"content", {{{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64,J"}}}}}}}},
        {"empty text, no image", {QStringLiteral("user"), QString(), {}, {}, {}, {}},
         {{"role", "user"}, {"content", ""}}},
        {"tool result without its name",
         {QStringLiteral("tool"), QStringLiteral("42"), QStringLiteral("call_1"), QStringLiteral("calc"), {}, {}},
         {{"role", "tool"}, {"content", "42"}, {"tool_call_id", "call_1"}}},
        {"empty tool-call list is sent",
         {QStringLiteral("assistant"), QString(), {}, {}, std::vector<LLMToolCall>{}, {}},
         {{"role", "assistant"}, {"content", ""}, {"tool_calls", json::array()}}},
        {"tool calls",
         {QStringLiteral("assistant"), QString(), {}, {},
          std::vector<LLMToolCall>{{QStringLiteral("c1"), QStringLiteral("search"), QStringLiteral("{\"q\":1}")}}, {}},
         {{"role", "assistant"},
          {"content", ""},
          {"tool_calls",
           {{{"id", "c1"}, {"type", "function"}, {"function", {{"name", "search"}, {"arguments", "{\"q\":1}"}}}}}}}},
    };
    RecordedSleeps sleeps;
    OpenAIAdapter adapter(QStringLiteral("openai"), QStringLiteral("https://api.example.com/v1"), testEnvironment(sleeps));
    for (const auto &c : cases) {
        // The helper supplies the model, and its message is then replaced, so the case's message
        // is the only one in the body.
        LLMRequest r = userRequest();
        r.messages = {c.message};
        const json body = bodyOf(adapter.buildRequest(r, {}));
        ASSERT_EQ(body["messages"].size(), 1u) << c.name;
        EXPECT_EQ(body["messages"][0], c.expected) << c.name << ": " << body["messages"][0].dump();
    }
}

TEST(OpenAIAdapterRequest, SystemPromptStreamToolsAndGenerationTable) {
    struct Case {
        const char *name;
        QString providerId;
        // Edit changes the plain request before the body is built, and check looks only at the
        // fields its case is about.
        std::function<void(LLMRequest &)> edit;
        std::function<void(const json &)> check;
    };
    // The "tools" case captures this object by reference, so it must stay alive while the table is
    // run.
    llm::LLMTool tool{QStringLiteral("function"),
                      {QStringLiteral("search"), QStringLiteral("Finds"), llm::AnyValue{{"type", "object"}}}};
    // The provider id selects the dialect. For "openai" a limit of 512 goes out as
    // max_completion_tokens and the reasoning effort is sent. For "custom-1" the same limit goes
    // out as max_tokens and the effort is dropped.
    const Case cases[] = {
        {"empty system prompt", "openai", [](LLMRequest &r) { r.systemPrompt = QString(); },
         [](const json &b) { EXPECT_EQ(b["messages"].size(), 1u); }},
        {"system prompt first", "openai", [](LLMRequest &r) { r.systemPrompt = QStringLiteral("Be brief"); },
         [](const json &b) {
             EXPECT_EQ(b["messages"][0], (json{{"role", "system"}, {"content", "Be brief"}}));
         }},
        {"streaming asks for usage", "openai", [](LLMRequest &) {},
         [](const json &b) {
             EXPECT_EQ(b["stream"], true);
             EXPECT_EQ(b["stream_options"], (json{{"include_usage", true}}));
             EXPECT_FALSE(b.contains("tools"));
             EXPECT_FALSE(b.contains("temperature"));
         }},
        {"not streaming", "openai", [](LLMRequest &r) { r.stream = false; },
         [](const json &b) {
             EXPECT_EQ(b["stream"], false);
             EXPECT_FALSE(b.contains("stream_options"));
         }},
        {"empty tool list left out", "openai", [](LLMRequest &r) { r.tools = std::vector<llm::LLMTool>{}; },
         [](const json &b) { EXPECT_FALSE(b.contains("tools")); }},
        {"tools", "openai", [&](LLMRequest &r) { r.tools = std::vector<llm::LLMTool>{tool}; },
         [](const json &b) {
             // Objects compare by content here, so the order of the keys in the literal does not
             // matter.
             EXPECT_EQ(b["tools"], json::parse(R"([{"type":"function","function":{"name":"search",
                 "description":"Finds","parameters":{"type":"object"}}}])"));
         }},
        {"token limit for openai", "openai",
         [](LLMRequest &r) { r.generation = llm::GenerationParams{{}, {}, 512, {}}; },
         [](const json &b) {
             EXPECT_EQ(b["max_completion_tokens"], 512);
             EXPECT_FALSE(b.contains("max_tokens"));
             // Parameters that were not set are left out of the body, not sent as null.
             EXPECT_FALSE(b.contains("temperature"));
             EXPECT_FALSE(b.contains("top_p"));
             EXPECT_FALSE(b.contains("reasoning_effort"));
         }},
        {"token limit for a custom server", "custom-1",
         [](LLMRequest &r) { r.generation = llm::GenerationParams{{}, {}, 512, {}}; },
         [](const json &b) {
             EXPECT_EQ(b["max_tokens"], 512);
             EXPECT_FALSE(b.contains("max_completion_tokens"));
         }},
        {"everything for openai", "openai",
         [](LLMRequest &r) {
             r.generation = llm::GenerationParams{0.25, 0.9, {}, llm::ReasoningEffort::medium};
         },
         [](const json &b) {
             EXPECT_EQ(b["temperature"], 0.25);
             EXPECT_EQ(b["top_p"], 0.9);
             EXPECT_EQ(b["reasoning_effort"], "medium");
         }},
        {"reasoning effort dropped for a custom server", "custom-1",
         [](LLMRequest &r) { r.generation = llm::GenerationParams{{}, {}, {}, llm::ReasoningEffort::medium}; },
         [](const json &b) { EXPECT_FALSE(b.contains("reasoning_effort")); }},
        {"prompt cache ignored", "openai",
         [](LLMRequest &r) { r.promptCache = llm::PromptCache{QStringLiteral("S"), QStringLiteral("V")}; },
         [](const json &b) {
             // Counting the keys shows that no cache field was added, whatever its name might be.
             EXPECT_EQ(b.size(), 4u) << b.dump();  // model, messages, stream, stream_options
         }},
    };
    RecordedSleeps sleeps;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OpenAIAdapter adapter(c.providerId, QStringLiteral("https://api.example.com/v1"), testEnvironment(sleeps));
        LLMRequest r = userRequest();
        c.edit(r);
        const json body = bodyOf(adapter.buildRequest(r, {}));
        EXPECT_EQ(body["model"], "gpt-test");
        c.check(body);
    }
}

// ---- reading the stream ----

struct StreamCase {
    const char *fixture;
    // Compared in full and in order, also for interrupted streams: text that came before the break
    // is still delivered.
    std::vector<LLMEvent> events;
    bool interrupted;  // ended before "[DONE]"
};

// GoogleTest builds a new fixture object for each test, so queued replies, request counts and
// recorded waits do not carry over from one test to the next.
class OpenAIStream : public ::testing::Test {
protected:
    // Queues the bytes as a single chunk, then drains the stream while the local adapter is still
    // alive. The chunked body is ended properly, so an interruption comes from the event stream's
    // content and not from a broken transfer.
    Collected run(const QByteArray &sse, const QString &providerId = QStringLiteral("openai")) {
        server.enqueue(Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).chunk(sse).endChunks());
        OpenAIAdapter adapter(providerId, server.url(QStringLiteral("/v1")), testEnvironment(sleeps));
        return await(collect(adapter.stream(userRequest(), QStringLiteral("sk-test"))));
    }
    ScriptedServer server;
    RecordedSleeps sleeps;
};

TEST_F(OpenAIStream, FixtureTable) {
    auto call = [](const char *id, const char *name, const char *args) {
        return LLMToolCall{QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(args)};
    };
    const LLMToolCall empty;
    // A fragment's index is its place in the list, and the places before it hold empty calls. A
    // call at index 63 therefore gives a list of 64 entries, of which only the last is filled.
    std::vector<LLMToolCall> at63(64, empty);
    at63[63] = call("call_x", "far", "");
    // Token counts arrive on the stop event instead of as events of their own. A stream that ends
    // without an accepted end marker yields its text, no stop event, and an error.
    const StreamCase cases[] = {
        {"openai-three-chunks.sse", {text("Hel"), text("lo"), text(" you"), stopEvent()}, false},
        {"openai-usage-only.sse", {stopEvent(12, 30, 42)}, false},
        {"openai-no-done.sse", {text("partial")}, true},
        {"openai-done-without-space.sse", {text("a")}, true},
        {"openai-noise.sse", {text("ok"), stopEvent()}, false},
        // reasoning_content; a reasoning object (even with empty content) hides reasoning_content;
        // the object's content; a plain-string "reasoning" is not read here.
        {"openai-reasoning.sse", {thinking("think"), thinking("deep"), stopEvent()}, false},
        {"openai-tool-calls.sse",
         {calls({empty, call("call_b", "search", "")}), calls({empty, call("", "", "{\"q\":")}), calls(at63),
          calls({call("call_n", "neg", "")}), calls({call("call_0b", "second", "")}), stopEvent()},
         false},
        {"openai-usage-replaced.sse", {text("x"), stopEvent(5, 2, std::nullopt)}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        const Collected got = run(fixture(QString::fromUtf8(c.fixture)));
        EXPECT_EQ(got.events, c.events) << describe(got.events);
        if (c.interrupted) {
            // Asserted first because rethrow_exception needs a non-null pointer.
            ASSERT_TRUE(got.error);
            EXPECT_THROW(std::rethrow_exception(got.error), llm::StreamInterrupted);
        } else {
            EXPECT_FALSE(got.error);
        }
    }
}

TEST_F(OpenAIStream, RequestReachesTheServerAsBuilt) {
    // The events do not matter here. The test reads what the server received, so it covers the way
    // through the transport, which the buildRequest tests leave out.
    run(fixture(QStringLiteral("openai-three-chunks.sse")));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer sk-test"));
    EXPECT_EQ(json::parse(requests[0].body.toStdString())["messages"][0]["content"], "Hi");
}

// A reply that is one JSON document still reaches the consumer as a stream: one event with the
// whole text and both tool calls, then a stop that carries the usage.
TEST_F(OpenAIStream, WholeJSONCompletionIsAFinishedReply) {
    server.enqueue(Reply::text(200, R"({"choices":[{"message":{"role":"assistant","content":"Done.",
        "tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":"{}"}},
                      {"id":"b","type":"function","function":{"name":"g","arguments":"[]"}}]}}],
        "usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})",
                               {{"Content-Type", "application/json"}}));
    // Served to the second call below, as the queue is taken in order. Its broken JSON must end in
    // a URLError, with no event before it.
    server.enqueue(Reply::text(200, "{not json", {{"Content-Type", "application/json; charset=utf-8"}}));
    OpenAIAdapter adapter(QStringLiteral("openai"), server.url(QStringLiteral("/v1")), testEnvironment(sleeps));
    LLMRequest r = userRequest();
    r.stream = false;
    Collected got = await(collect(adapter.stream(r, {})));
    ASSERT_FALSE(got.error);
    LLMEvent reply = text(QStringLiteral("Done."));
    // The calls carry no index in the JSON, so they keep the order of the array.
    reply.extra().toolCalls = std::vector<LLMToolCall>{{QStringLiteral("a"), QStringLiteral("f"), QStringLiteral("{}")},
                                               {QStringLiteral("b"), QStringLiteral("g"), QStringLiteral("[]")}};
    EXPECT_EQ(got.events, (std::vector<LLMEvent>{reply, stopEvent(3, 2, 5)})) << describe(got.events);

    got = await(collect(adapter.stream(r, {})));
    EXPECT_TRUE(got.events.empty());
    EXPECT_THROW(std::rethrow_exception(got.error), network::URLError);
}

TEST_F(OpenAIStream, AWholeCompletionPastTheLimitKeepsWhatCameAndEndsInterrupted) {
    // 96 MB of content in 1 MB chunks that share one buffer.
    const QByteArray piece(1 << 20, 'x');
    constexpr int pieces = 96;
    Reply reply = Reply::chunkedHead(200, {{"Content-Type", "application/json"}});
    // The opening part goes first, so the limit is reached inside the content string. The closing
    // braces and the usage come only after all 96 pieces and have no part in the result.
    reply.chunk(R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":")");
    for (int i = 0; i < pieces; ++i) reply.chunk(piece);
    server.enqueue(reply.chunk(R"("}}],"usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})").endChunks());
    OpenAIAdapter adapter(QStringLiteral("custom-1"), server.url(QStringLiteral("/v1")), testEnvironment(sleeps));
    LLMRequest r = userRequest();
    r.stream = false;
    const Collected got = await(collect(adapter.stream(r, {})));
    // Only the kept text arrives. There is no stop event, because the error below ends the stream.
    ASSERT_EQ(got.events.size(), 1u);
    const QString &kept = got.events[0].tokenDelta;
    // The limit applies to the bytes of the body, and the JSON in front of the content uses up
    // some of them. The text is therefore slightly shorter than the limit, and 1024 leaves room
    // for that opening part.
    EXPECT_GT(kept.size(), OpenAIAdapter::maxCompletionBytes - 1024);
    EXPECT_LE(kept.size(), OpenAIAdapter::maxCompletionBytes);
    // Every kept character must be an x, so no JSON syntax has slipped into the text.
    EXPECT_EQ(kept.count(QLatin1Char('x')), kept.size());
    ASSERT_TRUE(got.error);
    EXPECT_THROW(std::rethrow_exception(got.error), llm::StreamInterrupted);
    // What may have left the server: what was read, the 8 MB the transport lets wait for its
    // reader, and what the sockets' buffers hold.
    const qint64 buffers = ScriptedServer::socketBuffersMax();
    // The 9 MB are the transport's 8 MB plus 1 MB of slack. Where the size of the socket buffers
    // is not given as a positive number, 16 MB is assumed.
    const qint64 bound = OpenAIAdapter::maxCompletionBytes + 9LL * 1024 * 1024 + (buffers > 0 ? buffers : 16LL * 1024 * 1024);
    // With very large socket buffers the bound could reach the full 96 MB. The server might then
    // send everything without the adapter reading it, and the count would prove nothing, so the
    // check is skipped.
    if (bound < pieces * piece.size()) {
        EXPECT_LT(server.bytesSent(), bound) << "the body past the limit was read";
    }
}

// Given a document cut at some byte, closedPrefix drops the unfinished end and adds the missing
// quotes and brackets. A string keeps its whole characters, but a number at the cut is dropped,
// since 12 may be the start of 123. So {"a":[1,2 becomes {"a":[1]}: the comma proves the 1
// complete, and nothing does so for the 2. A key without its value goes as well.
TEST(StreamJSON, ACutDocumentIsClosedAfterItsLastWholePart) {
    struct Case {
        QByteArray cut;
        // Holds no value when the cut leaves nothing to close, as with no input or a bare "tru".
        std::optional<QByteArray> closed;
    };
    // In the raw strings a backslash is a character of the JSON text, so the cut falls inside a
    // JSON escape. The QByteArray cases use C++ escapes instead, to put actual UTF-8 bytes at the
    // cut.
    const std::vector<Case> cases = {
        {R"({"a":"xyz)", R"({"a":"xyz"})"},
        {R"({"a":"x\u00)", R"({"a":"x"})"},  // inside an escape
        {R"({"a":"x\)", R"({"a":"x"})"},
        {R"({"a":"x\ud83d\ude)", R"({"a":"x"})"},  // half a surrogate pair
        {R"({"a":"x\ud83d\ude00y)", R"({"a":"x\ud83d\ude00y"})"},
        {QByteArray("{\"a\":\"x\xC3"), R"({"a":"x"})"},  // inside a UTF-8 sequence
        {QByteArray("{\"a\":\"\xC3\xA9"), QByteArray("{\"a\":\"\xC3\xA9\"}")},
        {QByteArray("{\"a\":\"x\xE2\x82"), R"({"a":"x"})"},
        {R"({"a":12)", "{}"},  // a number may go on
        {R"({"a":[1,2)", R"({"a":[1]})"},
        {R"({"a":{"b":true},"c)", R"({"a":{"b":true}})"},
        {R"({"a":"x","b":"y\"z)", R"({"a":"x","b":"y\"z"})"},
        {"[[", "[[]]"},
        {"", std::nullopt},
        {"tru", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto closed = streamjson::closedPrefix(c.cut);
        EXPECT_EQ(closed, c.closed) << c.cut.toStdString();
        // The result must also be accepted by a JSON parser, which guards against a mistake in the
        // expected value itself.
        EXPECT_TRUE(!closed || json::accept(closed->toStdString())) << closed->toStdString();
    }
}

// One bad address has two outcomes. The id "openai" ends with a URLError and no events, while
// "custom-1" gets a message flagged as a failure, then a stop, and no error.
TEST_F(OpenAIStream, BadBaseURLFailsBeforeSending) {
    struct Case { QString id; bool asText; };
    for (const Case &c : {Case{"openai", false}, Case{"custom-1", true}}) {
        OpenAIAdapter adapter(c.id, QStringLiteral("not a url"), testEnvironment(sleeps));
        const Collected got = await(collect(adapter.stream(userRequest(), {})));
        if (c.asText) {
            // Exactly two events also means that no retry was announced: trying again cannot mend
            // a bad address.
            ASSERT_EQ(got.events.size(), 2u);
            EXPECT_EQ(got.events[0].tokenDelta, QStringLiteral("⚠️ **Connection Error**\n\n") +
                                                    network::urlErrorDescription(network::URLErrorKind::badURL));
            EXPECT_TRUE(got.events[0].isFailureNotice);
            EXPECT_TRUE(got.events[1].isStop);
            EXPECT_FALSE(got.error);
        } else {
            EXPECT_TRUE(got.events.empty());
            try {
                std::rethrow_exception(got.error);
            } catch (const network::URLError &e) {
                EXPECT_EQ(e.kind(), network::URLErrorKind::badURL);
            }
        }
    }
    EXPECT_EQ(server.acceptedConnections(), 0);
}

// ---- failures ----

AdapterHTTPError httpError(const Collected &got) {
    // Rethrowing is how the type behind an exception_ptr is found. A missing error or one of
    // another type marks the test as failed, and a blank error is then returned so that the caller
    // can continue.
    try {
        if (got.error) std::rethrow_exception(got.error);
    } catch (const AdapterHTTPError &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "other error: " << e.what();
    }
    ADD_FAILURE() << "no HTTP error";
    return AdapterHTTPError({}, 0, {});
}

// Line breaks in an error body are removed, and a long body is cut: 600 characters become the
// first 500 and an ellipsis. The last part checks that a key repeated by the server does not show
// up in the description.
TEST_F(OpenAIStream, ErrorBodiesAreJoinedCutAndRedacted) {
    const QByteArray key = "sk-proj-0123456789abcdefghij";
    const QByteArray body80 = "{\"error\":{\n\"message\":\"Incorrect API key provided\",\n\"type\":\"invalid_request\"}}";
    struct Case { int status; QByteArray body; QString shown; };
    const Case cases[] = {
        {401, body80, QString::fromUtf8(body80).remove(QLatin1Char('\n'))},
        {400, QByteArray(600, 'e'), QString(500, QLatin1Char('e')) + QStringLiteral("…")},
        {201, "created", QStringLiteral("created")},  // any status but 200 is a failure
        {307, "", QString()},                         // a redirect is an answer, not followed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Each reply carries a Location header, but it matters for the 307: had the redirect been
        // followed, the error would not report status 307.
        server.enqueue(Reply::text(c.status, c.body, {{"Location", "http://127.0.0.1:1/elsewhere"}}));
        OpenAIAdapter adapter(QStringLiteral("custom-1"), server.url(QStringLiteral("/v1")), testEnvironment(sleeps));
        const Collected got = await(collect(adapter.stream(userRequest(), QString::fromUtf8(key))));
        EXPECT_TRUE(got.events.empty());
        const auto e = httpError(got);
        EXPECT_EQ(e.domain(), QStringLiteral("OpenAIAdapter"));
        EXPECT_EQ(e.code(), c.status);
        EXPECT_EQ(e.description(), QStringLiteral("Error: %1 %2").arg(c.status).arg(c.shown));
    }

    // The body repeats the very key the request was made with, and the description must not
    // contain it.
    server.enqueue(Reply::text(401, "{\"error\":\"bad key " + key + "\"}"));
    OpenAIAdapter adapter(QStringLiteral("openai"), server.url(QStringLiteral("/v1")), testEnvironment(sleeps));
    const auto e = httpError(await(collect(adapter.stream(userRequest(), QString::fromUtf8(key)))));
    EXPECT_FALSE(e.description().contains(QString::fromUtf8(key))) << e.description().toStdString();
}

TEST_F(OpenAIStream, RetryableStatusAnnouncesEachRetry) {
    server.enqueue(Reply::text(503, "busy"));
    server.enqueue(Reply::chunkedHead(200).chunk(fixture(QStringLiteral("openai-three-chunks.sse"))).endChunks());
    OpenAIAdapter adapter(QStringLiteral("openai"), server.url(QStringLiteral("/v1")), testEnvironment(sleeps));
    Collected got = await(collect(adapter.stream(userRequest(), {})));
    ASSERT_FALSE(got.error);
    // One retry notice, the three pieces of text and the stop make five events.
    ASSERT_EQ(got.events.size(), 5u) << describe(got.events);
    EXPECT_EQ(got.events[0], retry(1, 2, 0.5, QStringLiteral("The provider is busy or temporarily down (503)")));
    // The wait really asked for is the same half second that the notice announced.
    EXPECT_EQ(*sleeps.waits, std::vector<double>{0.5});

    // Three replies use up the first try and both retries. The same adapter is used again, yet its
    // count starts afresh: the second notice is number 2, and the error then carries the last
    // answer.
    for (int i = 0; i < 3; ++i) server.enqueue(Reply::text(503, "still busy"));
    got = await(collect(adapter.stream(userRequest(), {})));
    ASSERT_EQ(got.events.size(), 2u);
    EXPECT_EQ(got.events[1].retryNotice()->retry, 2);
    EXPECT_EQ(httpError(got).description(), QStringLiteral("Error: 503 still busy"));
}

TEST_F(OpenAIStream, RefusedConnectionIsTextForCustomServersAndAnErrorForOpenAI) {
    const int port = ScriptedServer::refusedPort();
    // The address contains a login and a query on purpose of the check below: the expected message
    // shows only scheme, host, port and path, so the password and the token must stay out of it.
    const QString base = QStringLiteral("http://user:pw@127.0.0.1:%1/v1?token=t").arg(port);
    // Both ids get the same first notice. They differ only in what follows the last retry.
    const LLMEvent notice = retry(1, 2, 0.5, QStringLiteral("Could not reach the server"));
    for (const QString id : {QStringLiteral("custom-1"), QStringLiteral("openai")}) {
        SCOPED_TRACE(id.toStdString());
        RecordedSleeps s;
        OpenAIAdapter adapter(id, base, testEnvironment(s));
        const Collected got = await(collect(adapter.stream(userRequest(), {})));
        ASSERT_GE(got.events.size(), 2u) << describe(got.events);
        EXPECT_EQ(got.events[0], notice);
        EXPECT_EQ(got.events[1].retryNotice()->retry, 2);
        if (id == QLatin1String("openai")) {
            // The two notices are all the events there are, as the failure itself is the stream's
            // error.
            EXPECT_EQ(got.events.size(), 2u);
            try {
                std::rethrow_exception(got.error);
            } catch (const network::URLError &e) {
                EXPECT_EQ(e.kind(), network::URLErrorKind::cannotConnectToHost);
            }
        } else {
            EXPECT_FALSE(got.error);
            // Two notices, the help text and the stop.
            ASSERT_EQ(got.events.size(), 4u);
            const QString expected =
                QStringLiteral("⚠️ **Cannot Connect to Server**\n\nUnable to reach the LLM provider at **http://127.0.0.1:%1/v1"
                               "**.\n\n**To fix:**\n1. Make sure the server is running\n2. Check the Base URL in "
                               "**Settings → Providers**\n3. If using a local server, ensure it's reachable from this device")
                    .arg(port);
            EXPECT_EQ(got.events[2].tokenDelta, expected);
            EXPECT_TRUE(got.events[2].isFailureNotice);
            EXPECT_EQ(got.events[3], stopEvent());
        }
    }
}

TEST_F(OpenAIStream, TimeOutAfterContentAppendsTheTimedOutText) {
    // After one piece of text the connection stays open and silent, so only the idle time-out can
    // end the exchange.
    server.enqueue(Reply::chunkedHead(200).chunk("data: {\"choices\":[{\"delta\":{\"content\":\"so far\"}}]}\n\n").silence());
    auto env = testEnvironment(sleeps);
    env.retryPolicy.totalBudget = 0.1;  // a spent budget: a first time-out is not retried
    // The last argument sets the idle time-out to 300 ms, so the test does not have to sit through
    // the far longer default.
    OpenAIAdapter custom(QStringLiteral("custom-1"), server.url(QStringLiteral("/v1")), env, std::chrono::milliseconds(300));
    Collected got = await(collect(custom.stream(userRequest(), {})));
    EXPECT_FALSE(got.error);
    // The text that had arrived is kept, and the time-out message follows as an event of its own
    // before the stop.
    ASSERT_EQ(got.events.size(), 3u) << describe(got.events);
    EXPECT_EQ(got.events[0], text(QStringLiteral("so far")));
    // Only the beginning and the end of the message are pinned, which leaves the wording between
    // them free to change.
    EXPECT_TRUE(got.events[1].tokenDelta.startsWith(QStringLiteral("⚠️ **Request Timed Out**\n\nThe model took too long")));
    EXPECT_TRUE(got.events[1].tokenDelta.endsWith(QStringLiteral("**Tip:** First requests after a model switch are slower.")));
    EXPECT_EQ(got.events[2], stopEvent());

    // No head at all within the time-out: not retried, text at once.
    ScriptedServer silent;
    // A handler answers each request alike, so an unwanted retry would meet the same silence and
    // show up in the request count below.
    silent.setHandler([](const ReceivedRequest &) { return Reply().silence(); });
    OpenAIAdapter slow(QStringLiteral("custom-1"), silent.url(QStringLiteral("/v1")), env, std::chrono::milliseconds(300));
    got = await(collect(slow.stream(userRequest(), {})));
    ASSERT_EQ(got.events.size(), 2u) << describe(got.events);
    EXPECT_TRUE(got.events[0].tokenDelta.startsWith(QStringLiteral("⚠️ **Request Timed Out**")));
    EXPECT_EQ(silent.requests().size(), 1u);
}

TEST_F(OpenAIStream, DroppingTheStreamEndsTheProducerQuietly) {
    // Mid-stream: the connection is closed once the consumer goes.
    server.enqueue(Reply::chunkedHead(200).chunk("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n").silence());
    OpenAIAdapter adapter(QStringLiteral("custom-1"), server.url(QStringLiteral("/v1")), testEnvironment(sleeps));
    {
        auto stream = adapter.stream(userRequest(), {});
        // Reads a single event, so the producer is still in the middle of the reply when the
        // stream goes out of scope.
        auto first = [&]() -> QCoro::Task<std::optional<LLMEvent>> { co_return co_await stream.next(); };
        EXPECT_EQ(await(first()), text(QStringLiteral("a")));
    }
    // The scripted reply never ends by itself, so the connection can only close because the client
    // gave up the transfer.
    EXPECT_TRUE(runUntil([&] { return server.openConnections() == 0; }, std::chrono::seconds(5)));

    // During a retry wait: the wait is stopped and nothing more is sent.
    server.enqueue(Reply::text(503, "busy", {{"Retry-After", "10"}}));
    auto env = testEnvironment(sleeps);
    // Shared between the test and the sleep function, which is copied with the environment and may
    // finish after the stream is gone.
    auto stopped = std::make_shared<bool>(false);
    env.sleep = [stopped](double s, std::stop_token stop) -> QCoro::Task<void> {
        // The error is held back until the flag has been set, so the flag is written whether the
        // wait returns or throws. Rethrowing it then lets the producer see the same outcome as
        // with the plain default sleep.
        std::exception_ptr error;
        try {
            const auto sleep = llm::HTTPRetry::defaultSleep();
            co_await sleep(s, stop);
        } catch (...) {
            error = std::current_exception();
        }
        *stopped = stop.stop_requested();
        if (error) std::rethrow_exception(error);
    };
    OpenAIAdapter waiting(QStringLiteral("openai"), server.url(QStringLiteral("/v1")), env);
    {
        auto stream = waiting.stream(userRequest(), {});
        auto first = [&]() -> QCoro::Task<std::optional<LLMEvent>> { co_return co_await stream.next(); };
        const auto notice = await(first());
        ASSERT_TRUE(notice && notice->retryNotice());
        // The delay comes from the Retry-After header instead of the usual half second. As it is
        // longer than the five seconds allowed below, the flag can be set in time only if the wait
        // was stopped.
        EXPECT_EQ(notice->retryNotice()->delay, 10);
    }
    EXPECT_TRUE(runUntil([&] { return *stopped; }, std::chrono::seconds(5)));
    // Leaves time for a wrongly sent second try to reach the server before the requests are
    // counted.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(server.requests().size(), 2u);  // the first stream's and the one 503
}

}  // namespace

// ---- one chunk payload, read on its own ----

TEST(OpenAIChunkParser, PayloadTable) {
    using openaiwire::ReasoningOrder;
    struct Case {
        const char *what;
        const char *payload;
        bool isChunk;                    // a JSON object at all
        std::optional<QString> content;  // the delta's text, when there is a delta
        // The defaults let a case end after its content. The members are filled by position, so a
        // case with thinking must also write out an empty token count.
        std::optional<qint64> promptTokens = std::nullopt;
        std::optional<QString> thinking = std::nullopt;
    };
    // A well-formed object counts as a chunk even if nothing in it can be used: a delta of the
    // wrong type only leaves the delta empty. Extra bytes after the object, a cut, a syntax error
    // or an array at the top level give no chunk at all.
    const std::vector<Case> cases = {
        {"plain", R"({"choices":[{"delta":{"content":"hi"}}]})", true, QStringLiteral("hi")},
        {"escapes and a surrogate pair", R"({"choices":[{"delta":{"content":"\u00e9\n\"\ud83d\ude00\\"}}]})", true,
         QString::fromUtf8("é\n\"😀\\")},
        {"raw UTF-8", "{\"choices\":[{\"delta\":{\"content\":\"\xE2\x82\xAC\"}}]}", true, QString::fromUtf8("€")},
        {"null content and nothing else", R"({"choices":[{"delta":{"content":null}}]})", true, std::nullopt},
        {"the last of two keys counts", R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", true,
         QStringLiteral("b")},
        {"only the first choice", R"({"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"}}]})", true,
         QStringLiteral("one")},
        {"first choice not an object", R"({"choices":[1,{"delta":{"content":"two"}}]})", true, std::nullopt},
        {"delta not an object", R"({"choices":[{"delta":"x"}]})", true, std::nullopt},
        {"usage after the choices", R"({"choices":[{"delta":{"content":"u"}}],"usage":{"prompt_tokens":7}})", true,
         QStringLiteral("u"), 7},
        {"usage with a fraction is no count", R"({"choices":[],"usage":{"prompt_tokens":7.5}})", true, std::nullopt},
        {"reasoning object wins", R"({"choices":[{"delta":{"reasoning_content":"rc","reasoning":{"content":"obj"}}}]})",
         true, std::nullopt, std::nullopt, QStringLiteral("obj")},
        {"unknown fields of every kind skipped",
         R"({"id":"x","n":[1,{"a":[true,null]}],"choices":[{"index":0,"delta":{"role":"assistant","content":"k","x":{}}}]})",
         true, QStringLiteral("k")},
        {"trailing bytes", R"({"choices":[{"delta":{"content":"hi"}}]}})", false, std::nullopt},
        {"cut short", R"({"choices":[{"delta":{"content":"hi)", false, std::nullopt},
        {"an array", R"([{"choices":[]}])", false, std::nullopt},
        {"a missing colon", R"({"choices" [1]})", false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // This order prefers the reasoning object to reasoning_content, so the case that has both
        // yields "obj".
        const auto chunk = openaiwire::parseChunk(QByteArrayView(c.payload), ReasoningOrder::reasoningObjectFirst);
        ASSERT_EQ(chunk.has_value(), c.isChunk);
        if (!chunk) continue;
        // A delta must be present exactly when the case expects text or thinking, so a null
        // content on its own gives none.
        EXPECT_EQ(chunk->delta.has_value(), c.content.has_value() || c.thinking.has_value());
        if (c.content) EXPECT_EQ(chunk->delta->tokenDelta, *c.content);
        if (c.thinking) EXPECT_EQ(chunk->delta->thinkingDelta(), c.thinking);
        // Missing usage and usage without a whole number look the same here: 7.5 gives no count
        // and is not rounded to 7 or 8.
        EXPECT_EQ(chunk->usage ? chunk->usage->promptTokens : std::nullopt, c.promptTokens);
    }
}

TEST(OpenAIChunkParser, ToolCallFragmentsByIndexAndAWholeMessageByPosition) {
    // Index 2 makes a list of three, with the call in the last place. Its arguments are only the
    // start of a JSON object and are kept as plain text, since such a piece cannot be parsed by
    // itself.
    const auto fragment = openaiwire::parseChunk(
        QByteArrayView(R"({"choices":[{"delta":{"tool_calls":[{"index":2,"id":"c2","function":{"name":"run","arguments":"{\"a\""}}]}}]})"),
        openaiwire::ReasoningOrder::reasoningObjectFirst);
    // Asserted step by step because the lines below dereference each of these.
    ASSERT_TRUE(fragment && fragment->delta && fragment->delta->toolCalls());
    ASSERT_EQ(fragment->delta->toolCalls()->size(), 3u);
    EXPECT_EQ((*fragment->delta->toolCalls())[2], (LLMToolCall{"c2", "run", "{\"a\""}));

    // These calls have no index, so their place in the array counts and "g" is at 1. If a missing
    // index were read as 0, both calls would claim the same place.
    const auto whole = openaiwire::parseCompletion(
        QByteArrayView(R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"a","function":{"name":"f","arguments":"{}"}},)"
                       R"({"id":"b","function":{"name":"g","arguments":"{}"}}]}}]})"),
        openaiwire::ReasoningOrder::reasoningObjectFirst);
    ASSERT_TRUE(whole && whole->delta && whole->delta->toolCalls());
    ASSERT_EQ(whole->delta->toolCalls()->size(), 2u);
    EXPECT_EQ((*whole->delta->toolCalls())[1].name, QStringLiteral("g"));
}
