/*
 * Drives InAppLLMBackend with a scripted model client and checks the OpenAI-style JSON that comes
 * out. A test queues events on the client, calls chat(), and reads either one whole body or a
 * stream of server-sent events. The backend shares the client object with the test, so changing
 * its events or flags between calls changes the next reply. Request parsing is checked on its own
 * through readRequest(), and the time limit by a client that never ends its stream.
 */
#include "sharing/inappllmbackend.h"

#include "scriptedbackend.h"

#include "support/testsupport.h"
#include "text/json.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::sharing;
namespace ptest = pellix::test;
using pellix::sharing::fakes::drain;

namespace {

// A local client that replays fixed events and keeps the request it was given.
class ScriptedClient final : public llm::LLMClient {
public:
    explicit ScriptedClient(QString providerId = "local") : m_providerId(std::move(providerId)) {}
    QString providerId() const override { return m_providerId; }
    // Records the request, then puts all scripted events into the channel before the caller has
    // the stream, so the script relies on the channel keeping them until they are read. A failure
    // therefore comes after the events, never instead of them.
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override {
        last = request;
        lastKey = apiKey;
        auto [sender, stream] = async::AsyncChannel<llm::LLMEvent>::make();
        for (const auto &event : events) sender.send(event);
        // Checked first, so hold wins over fail. The sender kept in held is neither finished nor
        // failed, and a test can later ask it whether its reader has gone.
        if (hold)
            held.push_back(sender);
        else if (fail)
            sender.fail(std::runtime_error("model failed"));
        else
            sender.finish();
        // A structured binding is not moved implicitly on return; without std::move this would ask
        // for a copy of the stream.
        return std::move(stream);
    }
    // Touches extra() only when a count is given, so a plain text event carries no usage. Once one
    // count is given all three are written: event("", std::nullopt, 7) sets completion to 7 and
    // leaves the other two empty.
    static llm::LLMEvent event(const QString &text, std::optional<qint64> prompt = {}, std::optional<qint64> completion = {},
                               std::optional<qint64> total = {}) {
        llm::LLMEvent e;
        e.tokenDelta = text;
        if (prompt || completion || total) {
            e.extra().promptTokens = prompt;
            e.extra().completionTokens = completion;
            e.extra().totalTokens = total;
        }
        return e;
    }

    QString m_providerId;
    std::vector<llm::LLMEvent> events;
    bool fail = false;
    bool hold = false;  // the generation never ends on its own
    std::vector<async::AsyncSender<llm::LLMEvent>> held;
    llm::LLMRequest last;
    // Starts as a marker word, so a test can tell that stream() ran and replaced it.
    QString lastKey = "unset";
};

// The coroutine reads list from the closure, not from its own frame. That holds here because a
// QCoro task starts at once and this one never suspends, so the list is copied out before the call
// returns.
InAppLLMBackend::ModelNames names(QStringList list) {
    return [list]() -> QCoro::Task<QStringList> { co_return list; };
}


// Keeps just the JSON events of a stream. Blank separator lines and the closing "data: [DONE]"
// fail the "data: {" test, and mid(6) cuts "data: " so that parsing starts at the brace.
std::vector<text::Json> events(const QByteArray &sse) {
    std::vector<text::Json> out;
    for (const QByteArray &block : sse.split('\n')) {
        if (!block.startsWith("data: {")) continue;
        out.push_back(*text::parseJson(block.mid(6)));
    }
    return out;
}

}  // namespace

TEST(InAppLLMBackend, OnlyLocalClientsAndTheirNames) {
    EXPECT_EQ(InAppLLMBackend::make(std::make_shared<ScriptedClient>("openai"), names({})), nullptr);
    EXPECT_NE(InAppLLMBackend::make(std::make_shared<ScriptedClient>("apple"), names({})), nullptr);
    auto backend = InAppLLMBackend::make(std::make_shared<ScriptedClient>("local"), names({"tiny", "other"}));
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(ptest::await(backend->listModels()), (QStringList{"tiny", "other"}));
}

TEST(InAppLLMBackend, ReadsTheOpenAIRequest) {
    // Five messages go in and four come out: the first system message becomes systemPrompt, while
    // the second stays in the list as an ordinary message.
    const auto request = InAppLLMBackend::readRequest(R"({"model":"tiny","temperature":2,"messages":[
        {"role":"system","content":"first"},
        {"role":"system","content":"second"},
        {"content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}},{"type":"text","text":"b"},
                    {"type":"image_url","image_url":{"url":"data:image/png,QUJD"}},{"type":"image_url","image_url":{"url":"https://x/y.png"}},{"type":"audio"}]},
        {"role":"assistant"},
        {"role":"tool","content":[1]}]})");
    EXPECT_EQ(request.model, "tiny");
    EXPECT_EQ(request.systemPrompt, QString("first"));
    // The body has no "stream" key, so true is what a request gets by default.
    EXPECT_TRUE(request.stream);
    // The body does send a temperature, and it must not turn into generation settings.
    EXPECT_FALSE(request.tools || request.generation);
    ASSERT_EQ(request.messages.size(), 4u);
    EXPECT_EQ(request.messages[0].role, "system");
    EXPECT_EQ(request.messages[0].content, "second");
    // A message without a role counts as the user's.
    EXPECT_EQ(request.messages[1].role, "user");
    // Text parts are joined with nothing between them, even when an image stood between them.
    EXPECT_EQ(request.messages[1].content, "ab");
    ASSERT_TRUE(request.messages[1].attachments);
    // Of three image parts one survives: the second data URL lacks ";base64" and the third is a
    // web address. Both are dropped without an error, as is the audio part.
    ASSERT_EQ(request.messages[1].attachments->size(), 1u);
    EXPECT_EQ(request.messages[1].attachments->at(0).mimeType, "image/png");
    EXPECT_EQ(request.messages[1].attachments->at(0).data, "QUJD");
    EXPECT_EQ(request.messages[1].attachments->at(0).fileName, "image");
    EXPECT_EQ(request.messages[2].content, "");
    EXPECT_FALSE(request.messages[2].attachments);
    // A content part that is not an object is skipped, which leaves an empty message. A whole
    // message that is not an object is refused, as the next loop checks.
    EXPECT_EQ(request.messages[3].content, "");

    // Valid JSON of the wrong shape: a numeric model, a message that is a number, and an array at
    // the top. All three must end in the same message; text that is not JSON at all may throw
    // another exception type.
    for (const QByteArray &body : {QByteArray(R"({"model":1,"messages":[]})"), QByteArray(R"({"model":"m","messages":[1]})"), QByteArray("[]")}) {
        try {
            InAppLLMBackend::readRequest(body);
            ADD_FAILURE() << body.toStdString();
        } catch (const HandoffBackendError &e) {
            EXPECT_EQ(e.message(), "The request was not a chat request.");
        }
    }
    EXPECT_THROW(InAppLLMBackend::readRequest("not json"), std::exception);
}

TEST(InAppLLMBackend, WholeAnswersAndUsage) {
    auto client = std::make_shared<ScriptedClient>();
    // Usage comes from the second event, the one with both prompt and completion counts: 10 + 5 =
    // 15. Its own total of 99 is ignored, and the last event's lone 7 is not paired with the
    // earlier 10, which would give 17.
    client->events = {ScriptedClient::event("Hel", 10), ScriptedClient::event("lo/", 10, 5, 99), ScriptedClient::event("", std::nullopt, 7)};
    auto backend = InAppLLMBackend::make(client, names({}));
    const auto reply = ptest::await(backend->chat(R"({"model":"tiny","messages":[{"role":"user","content":"hi"}]})", false));
    EXPECT_EQ(client->lastKey, "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json");
    const auto json = *text::parseJson(reply.body);
    EXPECT_EQ(json["object"], "chat.completion");
    EXPECT_EQ(json["model"], "tiny");
    EXPECT_TRUE(QString::fromStdString(json["id"].get<std::string>()).contains(QRegularExpression("^chatcmpl-[0-9a-f]{8}-[0-9a-f]{3}$")));
    EXPECT_EQ(json["choices"][0]["message"]["content"], "Hello/");
    EXPECT_EQ(json["choices"][0]["finish_reason"], "stop");
    EXPECT_EQ(json["usage"]["total_tokens"], 15);

    // A prompt count alone is not enough for usage, so the key must be absent rather than partly
    // filled.
    client->events = {ScriptedClient::event("x", 3)};
    const auto noUsage = *text::parseJson(ptest::await(backend->chat(R"({"model":"tiny","messages":[]})", false)).body);
    EXPECT_FALSE(noUsage.contains("usage"));

    // The client still sends "x" before it fails; a whole reply must throw instead of returning
    // that partial text.
    client->fail = true;
    EXPECT_ANY_THROW(ptest::await(backend->chat(R"({"model":"tiny","messages":[]})", false)));
}

TEST(InAppLLMBackend, StreamedAnswers) {
    auto client = std::make_shared<ScriptedClient>();
    auto backend = InAppLLMBackend::make(client, names({}));
    // With no events from the model, the stream still has its frame: a chunk with the assistant
    // role, a chunk with the stop reason and an empty delta, then [DONE].
    auto silent = ptest::await(backend->chat(R"({"model":"tiny","messages":[]})", true));
    EXPECT_EQ(silent.contentType, "text/event-stream");
    const QByteArray quiet = ptest::await(drain(silent.chunks));
    const auto quietEvents = events(quiet);
    ASSERT_EQ(quietEvents.size(), 2u);
    EXPECT_EQ(quietEvents[0]["choices"][0]["delta"]["role"], "assistant");
    EXPECT_TRUE(quietEvents[0]["choices"][0]["finish_reason"].is_null());
    EXPECT_EQ(quietEvents[1]["choices"][0]["finish_reason"], "stop");
    EXPECT_TRUE(quietEvents[1]["choices"][0]["delta"].empty());
    EXPECT_TRUE(quiet.endsWith("data: [DONE]\n\n"));

    // The middle event has counts but no text, so it yields no chunk of its own. Three events
    // become four chunks: role, "a", "b", and a closing one whose usage is again 10 + 5, not the
    // reported 1.
    client->events = {ScriptedClient::event("a"), ScriptedClient::event("", 10, 5, 1), ScriptedClient::event("b")};
    const QByteArray text = ptest::await(drain(ptest::await(backend->chat(R"({"model":"tiny","messages":[]})", true)).chunks));
    const auto parsed = events(text);
    ASSERT_EQ(parsed.size(), 4u);
    EXPECT_EQ(parsed[1]["choices"][0]["delta"]["content"], "a");
    EXPECT_EQ(parsed[2]["choices"][0]["delta"]["content"], "b");
    EXPECT_EQ(parsed[3]["usage"]["total_tokens"], 15);
    EXPECT_EQ(parsed[0]["id"], parsed[3]["id"]);

    client->fail = true;
    // chat() itself must succeed here, as it is awaited outside the throw check; the model's
    // failure appears only while the chunks are read.
    auto failing = ptest::await(backend->chat(R"({"model":"tiny","messages":[]})", true));
    EXPECT_ANY_THROW(ptest::await(drain(failing.chunks)));
}

// A generation that runs past the limit fails the reply, whole or streamed, and is stopped.
TEST(InAppLLMBackend, AGenerationPastItsLimitIsStoppedAndFails) {
    EXPECT_EQ(InAppLLMBackend::generationLimit, std::chrono::minutes(10));
    auto client = std::make_shared<ScriptedClient>();
    client->hold = true;
    client->events = {ScriptedClient::event("slow")};
    // The third argument replaces the ten-minute default, so the limit is reached after 300 ms.
    auto backend = InAppLLMBackend::make(client, names({}), std::chrono::milliseconds(300));
    try {
        ptest::await(backend->chat(R"({"model":"tiny","messages":[]})", false));
        ADD_FAILURE() << "a whole answer past the limit came back";
    } catch (const HandoffBackendError &e) {
        // The message is fixed text and does not follow the limit passed to make().
        EXPECT_EQ(e.message(), "The model on the computer took longer than ten minutes.");
    }
    ASSERT_EQ(client->held.size(), 1u);
    // Polled, because the backend may let go of the model's stream a little after the reply has
    // failed.
    EXPECT_TRUE(ptest::runUntil([&] { return client->held[0].consumerGone(); }, std::chrono::seconds(10)));

    auto streamed = ptest::await(backend->chat(R"({"model":"tiny","messages":[]})", true));
    auto seen = std::make_shared<QByteArray>();
    // Chunks and buffer are parameters, not captures, so the coroutine frame owns them across each
    // suspension. The buffer is shared so that text read before the error can still be checked.
    // True means the stream ended in a HandoffBackendError, false that it ended normally.
    const auto reading = [](std::shared_ptr<ChunkStream> chunks, std::shared_ptr<QByteArray> into) -> QCoro::Task<bool> {
        try {
            for (;;) {
                auto chunk = co_await chunks->next();
                if (!chunk) break;
                *into += *chunk;
            }
        } catch (const HandoffBackendError &) {
            co_return true;
        }
        co_return false;
    };
    EXPECT_TRUE(ptest::await(reading(streamed.chunks, seen)));
    EXPECT_TRUE(seen->contains(R"("content":"slow")")) << seen->toStdString();
    // Text sent before the limit stays delivered, but the end marker must be missing, or a reader
    // would take the cut answer for a complete one.
    EXPECT_FALSE(seen->contains("[DONE]"));
    ASSERT_EQ(client->held.size(), 2u);
    EXPECT_TRUE(ptest::runUntil([&] { return client->held[1].consumerGone(); }, std::chrono::seconds(10)));
}
