/*
 * Drives a streamed voice reply from conversation turns to spoken pieces and checks what is sent,
 * what is heard and what is recorded. Most tests use a scripted HTTP server behind the real
 * adapter and transport; others replace the client to control single events, and one talks to a
 * local llama server. Before a request goes out, the reply has to pass the paid-turn check and the
 * consent check. Afterwards thinking blocks are filtered from the text, and usage is recorded
 * while the turn is still held.
 */
#include "voice/threadreplystreamer.h"

#include "adapters/adapterenvironment.h"
#include "adapters/openaiadapter.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "network/curltransport.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "support/memorysecrets.h"
#include "support/qtprinters.h"
#include "support/streamcollect.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::voice;
using namespace pellix::test;
using namespace std::chrono_literals;

namespace {

// The pieces of a reply, joined into a list for comparing.
QStringList pieces(const test::Collected<QString> &got) { return QStringList(got.values.begin(), got.values.end()); }

// Takes the stream by value and moves it on, so the collecting task owns it until the reply ends.
QCoro::Task<test::Collected<QString>> collect(async::AsyncStream<QString> stream) {
    return test::collectStream(std::move(stream));
}

// A turn with no holder and a reason, which means refused. The reason is a by-value parameter, so
// it lives in the coroutine frame and does not depend on the caller's string.
QCoro::Task<ThreadReplyStreamer::Turn> refuse(QString reason) { co_return ThreadReplyStreamer::Turn{nullptr, reason}; }

// A turn whose holder says when it is let go.
QCoro::Task<ThreadReplyStreamer::Turn> give(std::shared_ptr<bool> released) {
    // The int is just something to own: its deleter runs when the last copy of the holder goes,
    // and sets the flag. The flag is shared, so the test can read it after the turn is gone.
    co_return ThreadReplyStreamer::Turn{std::shared_ptr<void>(new int(0),
                                                              [released](void *p) {
                                                                  *released = true;
                                                                  delete static_cast<int *>(p);
                                                              }),
                                        std::nullopt};
}

// Builds a chat completion event stream: one data event for each delta, each closed by a blank
// line, then the [DONE] marker.
QByteArray sse(const QStringList &deltas) {
    QByteArray body;
    for (const QString &d : deltas) {
        // The extra brace level around the choice makes "choices" an array with one object in it;
        // with one level less it would be a plain object.
        nlohmann::json chunk = {{"id", "c1"}, {"choices", {{{"index", 0}, {"delta", {{"content", d.toStdString()}}}}}}};
        body += "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n";
    }
    return body + "data: [DONE]\n\n";
}

// A client that plays events as given, for the events a server cannot be made to send.
class ScriptedClient final : public llm::LLMClient {
public:
    explicit ScriptedClient(std::vector<llm::LLMEvent> events) : m_events(std::move(events)) {}
    QString providerId() const override { return QStringLiteral("local"); }
    // Queues every event and finishes the channel before returning, so the consumer finds the
    // whole script waiting. The list itself is kept, and a second call would play it again.
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &, const QString &) override {
        auto [tx, rx] = async::AsyncChannel<llm::LLMEvent>::make();
        for (const auto &e : m_events) tx.send(e);
        tx.finish();
        return std::move(rx);
    }

private:
    std::vector<llm::LLMEvent> m_events;
};

llm::LLMEvent text(const QString &t, bool stop = false) {
    llm::LLMEvent e;
    e.tokenDelta = t;
    e.isStop = stop;
    return e;
}

// Gives each test its own server, consent manager and secrets. A test queues its answers on the
// server first, then runs a streamer that points at it.
class ThreadReplyStreamerTest : public ::testing::Test {
protected:
    void SetUp() override {
        consent = std::make_shared<budget::AIConsentManager>(
            std::make_shared<platform::InMemoryDefaults>(), [](const QString &) { return false; },
            std::make_shared<budget::NoIncludedConsentGate>(), std::make_shared<platform::TestClock>());
        // Tests start with consent given, so a refusal must come from what the test itself
        // changes.
        consent->grantConsent();
        secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-test-voice-0000");
    }

    // The defaults give a streamer with no persona, no paid-turn check and no usage recorder; a
    // test passes just the part it is about.
    ThreadReplyStreamer streamer(const QString &providerId, std::optional<QString> persona = std::nullopt,
                                 ThreadReplyStreamer::PaidTurn block = {}, ThreadReplyStreamer::Services::RecordUsage record = {}) {
        adapters::AdapterEnvironment env;
        env.transport = std::make_shared<network::CurlTransport>();
        // Waits return at once and the random value is fixed, so a delay in the adapter costs no
        // time and runs repeat exactly.
        env.sleep = [](double, std::stop_token) -> QCoro::Task<void> { co_return; };
        env.random = [] { return 0.0; };
        auto url = server.url(QStringLiteral("/v1"));
        return ThreadReplyStreamer(providerId, QStringLiteral("voice-model"), std::move(persona), std::nullopt,
                                   std::nullopt, std::move(block),
                                   [providerId, url, env] {
                                       // The adapter is built when the streamer calls the factory.
                                       // Provider, address and environment are captured by value
                                       // because this function has returned by then.
                                       return std::make_shared<adapters::OpenAIAdapter>(providerId, url, env);
                                   },
                                   {nullptr, consent, secrets, std::move(record)});
    }

    // Queues one answer for one request; a test that makes several requests calls it before each.
    void serve(const QStringList &deltas) {
        server.enqueue(Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).chunk(sse(deltas)).endChunks());
    }

    nlohmann::json sentBody() {
        // Expects exactly one request. If there was none, the caller gets a null JSON value
        // instead of a read from an empty list.
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? nlohmann::json() : nlohmann::json::parse(requests.front().body.toStdString());
    }

    ScriptedServer server;
    std::shared_ptr<budget::AIConsentManager> consent;
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
};

// Even positions are the user and odd ones the assistant. The number in the text shows later which
// turns were kept.
std::vector<VoiceTurn> turns(int n) {
    std::vector<VoiceTurn> out;
    for (int i = 0; i < n; ++i)
        out.push_back({i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), QStringLiteral("turn %1").arg(i)});
    return out;
}

}  // namespace

TEST_F(ThreadReplyStreamerTest, ThinkingSplitAcrossDeltasIsNeverSpoken) {
    // The opening tag is split over two deltas. "Hi " can go out at once, but the tag's first half
    // has to be held until the next delta completes it.
    serve({"Hi <thi", "nk>private reasoning</think> there"});
    // The temporary streamer lives to the end of the full expression, and so until await has
    // collected the whole reply.
    auto got = await(collect(streamer("openai").reply(turns(1))));
    ASSERT_FALSE(got.error);
    EXPECT_EQ(pieces(got), (QStringList{"Hi ", " there"}));
    ASSERT_EQ(server.requests().size(), 1u);
    // The key stored under the provider's id in SetUp is the one that reaches the server as the
    // bearer token.
    EXPECT_EQ(server.requests().front().header("Authorization"), QByteArray("Bearer sk-test-voice-0000"));
}

TEST_F(ThreadReplyStreamerTest, SendsTheLast24TurnsUnderTheSpokenStyle) {
    serve({"ok"});
    await(collect(streamer("openai", QStringLiteral("You are Ada.")).reply(turns(30))));
    auto body = sentBody();
    // One system message and 24 turns. Of turns 0 to 29 the last 24 are 6 to 29, which the first
    // and last contents confirm.
    ASSERT_EQ(body["messages"].size(), 25u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(QString::fromStdString(body["messages"][0]["content"]),
              "You are Ada.\n\n" + ThreadReplyStreamer::spokenStyle);
    EXPECT_EQ(body["messages"][1]["content"], "turn 6");
    EXPECT_EQ(body["messages"][24]["content"], "turn 29");
    EXPECT_EQ(body["model"], "voice-model");
    EXPECT_EQ(body["stream"], true);

    // No persona: the spoken style alone; no history: no turns.
    auto plain = ThreadReplyStreamer(QStringLiteral("local"), QStringLiteral("m"), QString(), std::nullopt,
                                     std::nullopt, {}, {}, {}).request({});
    // The persona passed here is an empty string, not an absent one, and must not leave a blank
    // line before the style.
    EXPECT_EQ(plain.systemPrompt, ThreadReplyStreamer::spokenStyle);
    EXPECT_TRUE(plain.messages.empty());
    // Pins the length of the style text, so an edit to it has to be made here as well.
    EXPECT_EQ(ThreadReplyStreamer::spokenStyle.size(), 221);
}

TEST_F(ThreadReplyStreamerTest, WithoutConsentNothingReachesTheServer) {
    consent->revokeConsent();
    auto got = await(collect(streamer("openai").reply(turns(1))));
    ASSERT_TRUE(got.error);
    try {
        // An error of another type is not caught here and fails the test.
        std::rethrow_exception(got.error);
    } catch (const budget::AIConsentManager::ConsentRequiredError &e) {
        EXPECT_EQ(e.providerId(), "openai");
    }
    EXPECT_TRUE(pieces(got).isEmpty());
    EXPECT_TRUE(server.requests().empty());
    // On-device and included providers are not held by the cloud consent.
    for (const char *id : {"local", "pellix_included"}) {
        // SetUp stores no key for either of these ids and consent is still revoked, yet both
        // replies must come through.
        serve({"fine"});
        auto ok = await(collect(streamer(id).reply(turns(1))));
        EXPECT_FALSE(ok.error) << id;
        EXPECT_EQ(pieces(ok), QStringList{"fine"}) << id;
    }
}

TEST_F(ThreadReplyStreamerTest, ABlockReasonStopsEveryProviderBeforeTheRequest) {
    // The second reason is an empty string. It still refuses, because what counts is that a reason
    // is present, not what it says.
    for (const QString &reason : {QStringLiteral("Monthly budget reached."), QString()}) {
        for (const char *id : {"openai", "local"}) {
            // Consent is granted in this test, so the refusal can come only from the paid-turn
            // check, which applies to the local provider too.
            auto got = await(collect(streamer(id, std::nullopt, [reason](std::stop_token) { return refuse(reason); })
                                         .reply(turns(1))));
            ASSERT_TRUE(got.error);
            try {
                std::rethrow_exception(got.error);
            } catch (const budget::BudgetGate::BudgetExceededError &e) {
                EXPECT_EQ(e.errorDescription(), reason);
            }
        }
    }
    // Checked after all four combinations: no request was sent, and no answer had been queued for
    // one.
    EXPECT_TRUE(server.requests().empty());
}

// A reply's tokens are recorded while its turn is still held; one that reports none records
// nothing; the turn is let go once the reply ends.
TEST_F(ThreadReplyStreamerTest, AReplysUsageIsRecordedInItsTurn) {
    // A closing chunk with an empty delta and the token counts. The three counts differ, so a
    // mix-up in their order would show in the recorded list.
    const QByteArray usage =
        R"(data: {"id":"c1","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":1000000,"completion_tokens":7,"total_tokens":1000007}})"
        "\n\n";
    const struct {
        const char *name;
        QByteArray body;
        std::vector<qint64> recorded;
    } cases[] = {
        {"with its usage", sse({"Fine."}).replace("data: [DONE]\n\n", usage + "data: [DONE]\n\n"), {1000000, 7, 1000007}},
        {"without usage", sse({"Fine."}), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Queued directly, not through serve, because the body already has its usage event placed
        // before [DONE].
        server.enqueue(Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).chunk(c.body).endChunks());
        auto released = std::make_shared<bool>(false);
        std::vector<qint64> recorded;
        bool heldWhenRecorded = false;
        auto s = streamer("openai", std::nullopt, [released](std::stop_token) { return give(released); },
                          [&](const QString &provider, const QString &model, qint64 p, qint64 cpl, qint64 t) {
                              EXPECT_EQ(provider, u"openai");
                              EXPECT_EQ(model, u"voice-model");
                              recorded = {p, cpl, t};
                              // Reads the flag at the moment of the call; after the reply the turn
                              // is released in either case and the order could no longer be seen.
                              heldWhenRecorded = !*released;
                          });
        auto got = await(collect(s.reply(turns(1))));
        EXPECT_EQ(pieces(got), QStringList{"Fine."});
        // Without usage the callback must not run, so the list stays empty.
        EXPECT_EQ(recorded, c.recorded);
        if (!c.recorded.empty()) EXPECT_TRUE(heldWhenRecorded) << "the turn was let go before the usage was recorded";
        // The release may come on a later turn of the event loop, after the stream has ended, so
        // it is polled for.
        EXPECT_TRUE(runUntil([&] { return *released; }));
    }
}

TEST_F(ThreadReplyStreamerTest, ACancelledConsumerClosesTheRequest) {
    // Sends one delta and then goes silent with the connection open, so the reply can end only
    // from the client's side.
    server.enqueue(Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
                       .chunk("data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"First words\"}}]}\n\n")
                       .silence());
    // Kept in a variable because the stream is used over several statements.
    auto s = streamer("openai");
    // Held by pointer so that reset can destroy the stream in the middle of the reply, as a
    // consumer that walks away does.
    auto stream = std::make_unique<async::AsyncStream<QString>>(s.reply(turns(1)));
    auto first = [](async::AsyncStream<QString> *st) -> QCoro::Task<std::optional<QString>> {
        co_return co_await st->next();
    };
    EXPECT_EQ(await(first(stream.get())), std::optional<QString>("First words"));
    // Shows that the request is still running; without this the later wait for zero connections
    // could pass for the wrong reason.
    ASSERT_EQ(server.openConnections(), 1);
    stream.reset();
    // Closing happens as the event loop runs, not inside reset, so the count is polled.
    EXPECT_TRUE(runUntil([&] { return server.openConnections() == 0; }));
}

// A listener that goes away while the reply runs: the counts that came with the stop (queued
// when the reply noticed it) are still recorded.
TEST(ThreadReplyStreamerEvents, UsageThatCameWithTheListenersLeavingIsRecorded) {
    // A client whose events the test sends as it goes.
    struct HeldClient final : llm::LLMClient {
        // Empty until the reply calls stream; the test waits for it before sending anything.
        std::optional<async::AsyncSender<llm::LLMEvent>> sender;
        QString providerId() const override { return QStringLiteral("openai"); }
        async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &, const QString &) override {
            auto [tx, rx] = async::AsyncChannel<llm::LLMEvent>::make();
            sender = std::move(tx);
            return std::move(rx);
        }
    };
    auto client = std::make_shared<HeldClient>();
    std::vector<qint64> recorded;
    // The factory hands out the same client that the test holds, which gives the test the sending
    // end. Consent and secrets are null here; the usage recorder is the one service in use.
    ThreadReplyStreamer s(QStringLiteral("openai"), QStringLiteral("m"), std::nullopt, std::nullopt, std::nullopt, {},
                          [client] { return client; },
                          {nullptr, nullptr, nullptr, [&recorded](const QString &, const QString &, qint64 p, qint64 c, qint64 t) {
                               recorded = {p, c, t};
                           }});
    auto stream = std::make_unique<async::AsyncStream<QString>>(s.reply(turns(1)));
    ASSERT_TRUE(runUntil([&] { return client->sender.has_value(); }));
    client->sender->send(text(QStringLiteral("First words")));
    auto first = [](async::AsyncStream<QString> *st) -> QCoro::Task<std::optional<QString>> {
        co_return co_await st->next();
    };
    EXPECT_EQ(await(first(stream.get())), std::optional<QString>("First words"));
    stream.reset();  // the listener goes; the reply sees it on a later turn, with these counts queued
    llm::LLMEvent usage;
    usage.extra().promptTokens = 900;
    usage.extra().completionTokens = 2;
    usage.extra().totalTokens = 902;
    // Sent right after the reset with no turn of the event loop between, so the counts are already
    // queued when the reply next runs.
    client->sender->send(usage);
    // With the listener gone there is no stream left to wait on, so the recorder's result is
    // polled for up to two seconds.
    EXPECT_TRUE(runUntil([&] { return !recorded.empty(); }, 2s));
    EXPECT_EQ(recorded, (std::vector<qint64>{900, 2, 902}));
}

// Plays fixed events through the streamer to test the tag filter. With "so " followed by the start
// of a tag, the plain part goes out at once and the rest is held; when the reply ends without
// completing the tag, the held part is spoken as it stands. Inside an open block the text is
// dropped instead, partial closing tag included.
TEST(ThreadReplyStreamerEvents, StopEndsTheReplyAndPartialTagsAreFlushed) {
    const struct {
        const char *name;
        std::vector<llm::LLMEvent> events;
        QStringList expected;
    } cases[] = {
        {"text on the stop event, nothing after", {text("Hello "), text("world.", true), text("ignored")},
         {"Hello ", "world."}},
        {"a lone < is held and leads the next output", {text("<"), text("3 cats")}, {"<3 cats"}},
        {"a partial tag at the end is spoken", {text("so <th")}, {"so ", "<th"}},
        {"an unclosed block drops the rest", {text("a<think>b"), text("c</thi")}, {"a"}},
        {"capital tags are ordinary text", {text("<THINK>x</THINK>")}, {"<THINK>x</THINK>"}},
        {"tags within one delta", {text("a<think>b</think>c<think>d</think>e")}, {"ace"}},
    };
    for (const auto &c : cases) {
        // A copy for the factory to capture, so the client gets its own events.
        auto events = c.events;
        ThreadReplyStreamer s(QStringLiteral("local"), QStringLiteral("m"), std::nullopt, std::nullopt, std::nullopt,
                              {}, [events] { return std::make_shared<ScriptedClient>(events); }, {});
        auto got = await(collect(s.reply(turns(1))));
        EXPECT_FALSE(got.error) << c.name;
        EXPECT_EQ(pieces(got), c.expected) << c.name;
    }
}

// A real OpenAI-compatible server with a tiny model: the reply arrives in pieces and ends.
TEST(ThreadReplyStreamerLlama, StreamsAReplyFromALocalServer) {
    LlamaServerPeer::Options options;
    options.apiKey = QStringLiteral("sk-llama-voice-key-123456");
    LlamaServerPeer peer(options);
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    auto consent = std::make_shared<budget::AIConsentManager>(
        std::make_shared<platform::InMemoryDefaults>(), [](const QString &) { return false; },
        std::make_shared<budget::NoIncludedConsentGate>(), std::make_shared<platform::TestClock>());
    consent->grantConsent();
    auto secrets = std::make_shared<MemorySecrets>();
    // The same key the peer was started with, stored under the provider id that the streamer and
    // the adapter use.
    secrets->values[QStringLiteral("llama-local")] = options.apiKey;
    adapters::AdapterEnvironment env;
    env.transport = std::make_shared<network::CurlTransport>();
    env.sleep = [](double, std::stop_token) -> QCoro::Task<void> { co_return; };
    env.random = [] { return 0.0; };
    const QString url = peer.baseUrl().toString() + QStringLiteral("/v1");
    // The limit of 8 in the generation parameters keeps the reply short.
    ThreadReplyStreamer s(QStringLiteral("llama-local"), peer.modelName(), QStringLiteral("You are terse."),
                          std::nullopt, llm::GenerationParams{0.0, {}, 8, {}}, {},
                          [url, env] { return std::make_shared<adapters::OpenAIAdapter>("llama-local", url, env); },
                          {nullptr, consent, secrets});
    auto got = await(collect(s.reply({{QStringLiteral("user"), QStringLiteral("Say hello.")}})));
    ASSERT_FALSE(got.error);
    // The words depend on the model, so the test asks just for some text and no error.
    EXPECT_FALSE(pieces(got).join(QString()).isEmpty());
}
