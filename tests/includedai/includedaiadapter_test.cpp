// The model client of the provider through the real chat client against the reference account
// server (and the small test engine for the on-device path), and the host that installs it.
#include "includedaifixture.h"
#include "includedai/includedaiadapter.h"
#include "includedai/includedaiclientregistry.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::includedai;
using test::IncludedAIPeerTest;

namespace {

using Events = std::vector<llm::LLMEvent>;

// Texts are numbered from 0 and each message is the user's, so ask(5) goes past a limit of two
// messages and forces trimming.
llm::LLMRequest ask(int messages = 1) {
    llm::LLMRequest request;
    for (int i = 0; i < messages; ++i) request.messages.push_back(llm::LLMMessage{QStringLiteral("user"), QStringLiteral("Question %1").arg(i)});
    return request;
}

std::optional<IncludedAIError> errorOf(const std::exception_ptr &e) { return async::exceptionAs<IncludedAIError>(e); }

// A chat API whose reply the test writes: the deltas, then a done unless told not to.
struct WrittenAPI final : IncludedAIAPI {
    // Sent exactly as listed, so a done reaches the stream only if the test puts one in.
    std::vector<AIStreamEvent> events;
    // There is no co_await or co_return in here, so this is a plain function: it throws at the
    // call, not when the task is awaited.
    QCoro::Task<AIUsage> getUsage(std::stop_token) override { throw IncludedAIError(IncludedAIProblem::unavailable, std::nullopt); }
    async::AsyncStream<AIStreamEvent> streamChat(AIChatRequest) override {
        auto [sender, stream] = async::AsyncChannel<AIStreamEvent>::make();
        for (const auto &e : events) sender.send(e);
        sender.finish();
        return std::move(stream);
    }
};

class Adapter : public IncludedAIPeerTest {
protected:
    void SetUp() override {
        IncludedAIPeerTest::SetUp();
        // Tests start with consent for the peer's processor and the flag on, so the hosted path is
        // open. A test that wants a refusal takes one of these away.
        consent->grant(QStringLiteral("v1:peer-processor"));
        flag = true;
    }
    // The adapter is local and the whole reply is awaited before returning, so it outlives the
    // stream it made. Passing `chat` puts a written API in place of the client that talks to the
    // peer.
    test::Collected<llm::LLMEvent> run(const std::shared_ptr<IncludedAIService> &service, llm::LLMRequest request = ask(),
                                       std::shared_ptr<PrivateCloudEngine> pcc = nullptr, QString key = {},
                                       std::shared_ptr<IncludedAIAPI> chat = nullptr) {
        IncludedAIAdapter adapter(service, chat ? chat : api(), std::move(pcc), &IncludedAIRequestBuilder::noteText);
        EXPECT_EQ(adapter.providerId(), u"pellix_included");
        return test::await(test::collectStream(adapter.stream(request, key)), std::chrono::seconds(60));
    }
    // Leaves out the stop event but keeps a note line, which arrives as an ordinary delta.
    // Comparing the result therefore also shows whether a note was added.
    static QStringList texts(const Events &events) {
        QStringList out;
        for (const auto &e : events)
            if (!e.isStop) out << e.tokenDelta;
        return out;
    }
};

TEST_F(Adapter, DeltasThenTheStopEventWithTheRepliesCounts) {
    config({{"ai", {{"reply", {"Hello", " there"}}, {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}}});
    auto service = make();
    std::optional<qint64> requestsAtStop;
    // The reply's usage reaches the service before the stop event is queued.
    const auto got = [&] {
        // Read by hand and not through run(), which returns only once the stream is over, too late
        // to tell what the service knew when the stop event came.
        IncludedAIAdapter adapter(service, api(), nullptr, &IncludedAIRequestBuilder::noteText);
        auto stream = adapter.stream(ask(), QString());
        test::Collected<llm::LLMEvent> out;
        // The lambda captures nothing and gets all it needs as parameters. Captures live in the
        // lambda object, not in the coroutine's frame, so they would depend on the lambda
        // outliving the coroutine.
        auto reading = [](async::AsyncStream<llm::LLMEvent> &s, test::Collected<llm::LLMEvent> &out,
                          std::shared_ptr<IncludedAIService> service, std::optional<qint64> &atStop) -> QCoro::Task<void> {
            for (;;) {
                auto e = co_await s.next();
                if (!e) break;
                // If no usage has arrived by the stop, this stays nullopt and the last check of
                // the test fails.
                if (e->isStop && service->state().usage) atStop = service->state().usage->requests;
                out.values.push_back(std::move(*e));
            }
        };
        test::await(reading(stream, out, service, requestsAtStop));
        return out;
    }();
    ASSERT_FALSE(got.error);
    EXPECT_EQ(texts(got.values), (QStringList{"Hello", " there"})) << "no note line for a request that needed no trimming";
    ASSERT_EQ(got.values.size(), 3u);
    const auto &stop = got.values.back();
    EXPECT_TRUE(stop.isStop);
    EXPECT_TRUE(stop.tokenDelta.isEmpty());
    EXPECT_EQ(stop.promptTokens(), 10);
    EXPECT_EQ(stop.completionTokens(), 5);
    // The sum of 10 and 5; the configured usage names no total.
    EXPECT_EQ(stop.totalTokens(), 15);
    EXPECT_EQ(requestsAtStop, 1) << "onReply came before the stop event";
}

TEST_F(Adapter, ANoteLineOpensATrimmedReplyOnBothEngines) {
    config({{"ai", {{"limits", {{"maxMessages", 2}, {"maxBodyBytes", 256000}}}}}});
    auto service = make();
    // The service learns the limit of two from this refresh, so it has to come before the request.
    // Five questions then don't fit, and the reply opens with a note.
    test::await(service->refreshUsage(true));
    ASSERT_EQ(service->limits().maxMessages, 2);
    const auto hosted = run(service, ask(5));
    ASSERT_FALSE(hosted.error);
    ASSERT_GE(hosted.values.size(), 2u);
    EXPECT_EQ(hosted.values[0].tokenDelta,
              IncludedAIRequestBuilder::noteLine({IncludedAIRequestNote::olderMessagesLeftOut}, &IncludedAIRequestBuilder::noteText));
    const auto sent = peer.requests(QStringLiteral("POST /v1/ai/chat"));
    ASSERT_EQ(sent.size(), 1u);

    auto engine = std::make_shared<test::TestPCCEngine>();
    // The on-device engine has a different processor, so the consent given in SetUp does not count
    // for it.
    consent->grant(IncludedAIProcessor::apple().consentVersion());
    auto onDevice = make(engine);
    llm::LLMRequest withPicture = ask();
    withPicture.messages.back().attachments = std::vector<llm::LLMAttachment>{
        {QStringLiteral("A1"), QStringLiteral("a.png"), QStringLiteral("image/png"), QStringLiteral("cG5n"), {}}};
    const auto device = run(onDevice, withPicture, engine);
    ASSERT_FALSE(device.error);
    // The note for the picture, two deltas and the stop event.
    ASSERT_EQ(device.values.size(), 4u);
    EXPECT_EQ(device.values[0].tokenDelta,
              IncludedAIRequestBuilder::noteLine({IncludedAIRequestNote::imagesNotSent}, &IncludedAIRequestBuilder::noteText));
    EXPECT_EQ(device.values[1].tokenDelta, u"On");
    EXPECT_TRUE(device.values[3].isStop);
    EXPECT_FALSE(device.values[3].totalTokens()) << "the engine reports no counts";
    // The one request is the hosted run's from above; the count has not grown.
    EXPECT_EQ(peer.requests(QStringLiteral("POST /v1/ai/chat")).size(), 1u) << "the engine answered, not the server";

    // Same engine without a picture: nothing is left out, so the first text is the reply itself.
    const auto plain = run(onDevice, ask(), engine);
    EXPECT_EQ(texts(plain.values), (QStringList{"On", " device."}));
}

TEST_F(Adapter, TheEndsOfAReply) {
    auto service = make();
    // A done without usage: a stop event without counts, and the service still told.
    config({{"ai", {{"script", text::Json::array({{{"raw", "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\ndata: [DONE]\n\n"}}})}}}});
    const auto noUsage = run(service);
    ASSERT_FALSE(noUsage.error);
    ASSERT_EQ(noUsage.values.size(), 2u);
    EXPECT_TRUE(noUsage.values[1].isStop);
    // Missing counts stay empty and are not turned into 0, which would read as a real figure.
    EXPECT_FALSE(noUsage.values[1].promptTokens());
    EXPECT_FALSE(noUsage.values[1].totalTokens());

    // A reply stream that simply ends (the client itself always closes with done or an error).
    auto written = std::make_shared<WrittenAPI>();
    written->events = {AIStreamDelta{QStringLiteral("a")}, AIStreamDelta{QStringLiteral("b")}};
    const auto noDone = run(service, ask(), nullptr, {}, written);
    EXPECT_FALSE(noDone.error);
    EXPECT_EQ(texts(noDone.values), (QStringList{"a", "b"}));
    // The adapter makes up no stop event. A reader has to take the end of the stream as the end of
    // the reply and can't rely on isStop coming.
    EXPECT_FALSE(noDone.values.back().isStop);

    // The key makes no difference.
    const auto keyed = run(service, ask(), nullptr, QStringLiteral("sk-not-used"));
    const auto unkeyed = run(service, ask(), nullptr, QString());
    EXPECT_EQ(texts(keyed.values), texts(unkeyed.values));
    // The scripted answer served a single request, so both of these get the peer's usual reply.
    EXPECT_EQ(texts(keyed.values), (QStringList{"Hello", " from", " the peer."}));
}

TEST_F(Adapter, AProblemBeforeSendingEndsTheStreamWithIt) {
    consent->revoke();
    auto service = make();
    const auto got = run(service);
    EXPECT_TRUE(got.values.empty());
    const auto error = errorOf(got.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem(), IncludedAIProblem::consentNeeded);
    // Nothing was sent, so there is no request for an id to belong to.
    EXPECT_FALSE(error->requestId());
    EXPECT_TRUE(peer.requests(QStringLiteral("POST /v1/ai/chat")).empty());

    // A failure of the server's: the service learns it (the five-minute hold) before the end.
    consent->grant(QStringLiteral("v1:peer-processor"));
    fault({{"route", "POST /v1/ai/chat"}, {"status", 503}, {"code", "module_disabled"}});
    const auto off = run(service);
    ASSERT_TRUE(errorOf(off.error));
    EXPECT_EQ(errorOf(off.error)->problem(), IncludedAIProblem::moduleOff);
    EXPECT_EQ(service->state().availability, IncludedAIAvailability::notAvailable());

    // The engine's network failure is offline.
    auto engine = std::make_shared<test::TestPCCEngine>();
    // The engine's own error type must not reach the reader: it arrives as an IncludedAIError,
    // like a failure of the server's.
    engine->fail = PCCEngineError(PCCEngineError::Kind::networkFailure);
    consent->grant(IncludedAIProcessor::apple().consentVersion());
    const auto device = run(make(engine), ask(), engine);
    ASSERT_TRUE(errorOf(device.error));
    EXPECT_EQ(errorOf(device.error)->problem(), IncludedAIProblem::offline);
}

TEST_F(Adapter, AStopWhileTheReplyStreamsEndsItQuietly) {
    // Three pauses of 400 ms follow the first delta, so about 1.2 seconds remain in which the
    // reader can leave mid-reply.
    config({{"ai", {{"reply", {"one", "two", "three", "four"}}, {"deltaPauseMs", 400}}}});
    auto service = make();
    IncludedAIAdapter adapter(service, api(), nullptr, &IncludedAIRequestBuilder::noteText);
    {
        // Scoped to this block while the adapter stays outside it, so what ends the reply is the
        // stream being destroyed and not the adapter.
        auto stream = adapter.stream(ask(), QString());
        auto first = [](async::AsyncStream<llm::LLMEvent> &s) -> QCoro::Task<std::optional<llm::LLMEvent>> { co_return co_await s.next(); };
        const auto event = test::await(first(stream));
        ASSERT_TRUE(event);
        EXPECT_EQ(event->tokenDelta, u"one");
    }  // the consumer goes
    // The server sees the closed connection some time after the stream is gone, so its count is
    // polled and not read once.
    EXPECT_TRUE(test::runUntil([&] {
        const auto streams = peer.controlGet(QStringLiteral("ai/streams"));
        return streams && streams->at("closedEarly").get<int>() == 1;
    }));
    EXPECT_EQ(service->state().availability, IncludedAIAvailability::available(IncludedAIEngine::creditsProxy)) << "no problem was reported";
}

}  // namespace
