/*
 * Runs OpenAIAdapter against a live llama server peer and checks what its stream yields on success
 * and on refusal. One server is started for the whole suite and shared through static fixture
 * members, while the recorded sleeps belong to each test. A test builds a request, streams it
 * through a fresh adapter, waits for the collected result, then inspects either its events or its
 * stored exception.
 */
#include "adapters/adapterhttperror.h"
#include "adapters/openaiadapter.h"
#include "adaptertestsupport.h"
#include "peers/llama/llamaserverpeer.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::adapters;
using namespace pellix::test;
using llm::LLMMessage;
using llm::LLMRequest;

namespace {

LLMRequest request(const QString &model, bool stream, qint64 maxTokens = 8) {
    // The default maxTokens of 8 is repeated as a literal where tests call expectReply, so change
    // both together.
    LLMRequest r;
    r.model = model;
    r.stream = stream;
    r.systemPrompt = QStringLiteral("You are terse.");
    r.messages.push_back(LLMMessage{QStringLiteral("user"), QStringLiteral("Say hello."), {}, {}, {}, {}});
    r.generation = llm::GenerationParams{0.0, {}, maxTokens, {}};
    return r;
}

class OpenAIAgainstLlamaServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LlamaServerPeer::Options options;
        options.apiKey = QStringLiteral("sk-llama-test-key-123456");
        peer = new LlamaServerPeer(options);
        // The result is kept rather than asserted here, so that SetUp can fail each test with the
        // peer's own error text.
        started = peer->start();
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no request is sent to a
    // server that did not start.
    void SetUp() override { ASSERT_TRUE(started) << peer->errorString().toStdString(); }

    OpenAIAdapter adapter(const QString &id = QStringLiteral("llama-local")) {
        return OpenAIAdapter(id, peer->baseUrl().toString() + QStringLiteral("/v1"), testEnvironment(sleeps));
    }
    static inline LlamaServerPeer *peer = nullptr;
    static inline bool started = false;
    // Must stay equal to options.apiKey above, because tests send this value as the valid
    // credential.
    static inline const QString key = QStringLiteral("sk-llama-test-key-123456");
    // Being a fixture member, it outlives the adapters, which are locals of the test bodies.
    RecordedSleeps sleeps;
};

// Expects text events followed by exactly one closing stop event. The ASSERT macros return only
// from this helper, so the caller's later checks still run after a fatal failure.
void expectReply(const Collected &got, qint64 maxTokens) {
    ASSERT_FALSE(got.error);
    ASSERT_GE(got.events.size(), 2u);
    QString text;
    // Stops before the last event: with three events, indexes 0 and 1 must be text and index 2 the
    // stop.
    for (size_t i = 0; i + 1 < got.events.size(); ++i) {
        EXPECT_FALSE(got.events[i].isStop);
        text += got.events[i].tokenDelta;
    }
    EXPECT_FALSE(text.isEmpty());
    const auto &last = got.events.back();
    EXPECT_TRUE(last.isStop);
    // Fatal because the lines below dereference these optional counts.
    ASSERT_TRUE(last.promptTokens() && last.completionTokens() && last.totalTokens());
    EXPECT_GT(*last.promptTokens(), 0);
    EXPECT_GT(*last.completionTokens(), 0);
    EXPECT_LE(*last.completionTokens(), maxTokens);
    EXPECT_EQ(*last.totalTokens(), *last.promptTokens() + *last.completionTokens());
}

TEST_F(OpenAIAgainstLlamaServer, StreamedReplyGivesDeltasStopAndUsage) {
    auto a = adapter();
    const Collected got = await(collect(a.stream(request(peer->modelName(), true), key)));
    expectReply(got, 8);
    // Three events means at least two text pieces plus the stop.
    EXPECT_GE(got.events.size(), 3u) << "a streamed reply of several tokens arrives in pieces";
}

TEST_F(OpenAIAgainstLlamaServer, NonStreamedRequestGivesTheWholeReplyAndUsage) {
    auto a = adapter();
    const Collected got = await(collect(a.stream(request(peer->modelName(), false), key)));
    expectReply(got, 8);
    EXPECT_EQ(got.events.size(), 2u) << "one text event and the stop event";
}

TEST_F(OpenAIAgainstLlamaServer, ServerErrorsComeBackAsTheAdapterError) {
    struct Case { QString key; QString model; int status; };
    const Case cases[] = {
        {QStringLiteral("wrong-key"), peer->modelName(), 401},
    };
    for (const auto &c : cases) {
        for (const QString id : {QStringLiteral("openai"), QStringLiteral("llama-local")}) {
            auto a = adapter(id);
            const Collected got = await(collect(a.stream(request(c.model, true), c.key)));
            // Must be fatal, since rethrowing a null exception_ptr is undefined behaviour.
            ASSERT_TRUE(got.error) << describe(got.events);
            try {
                std::rethrow_exception(got.error);
            } catch (const AdapterHTTPError &e) {
                EXPECT_EQ(e.domain(), QStringLiteral("OpenAIAdapter"));
                EXPECT_EQ(e.code(), c.status);
                // For 401 the description must begin with "Error: 401 {", so the body's opening
                // brace directly follows the status.
                EXPECT_TRUE(e.description().startsWith(QStringLiteral("Error: %1 {").arg(c.status)))
                    << e.description().toStdString();
                // Applies to every row of cases, so a row for another kind of failure would need
                // its own expected text.
                EXPECT_TRUE(e.description().contains(QStringLiteral("authentication_error")));
            }
        }
    }
}

TEST_F(OpenAIAgainstLlamaServer, RejectedRequestIsAnHTTPErrorForEveryProvider) {
    // An image for a model without vision: the server refuses the request.
    LLMRequest r = request(peer->modelName(), true);
    // Index 0 is the single user message that request() adds.
    r.messages[0].attachments = std::vector<llm::LLMAttachment>{
        {QStringLiteral("A"), QStringLiteral("x.png"), QStringLiteral("image/png"), QStringLiteral("iVBORw0KGgo="), {}}};
    for (const QString id : {QStringLiteral("openai"), QStringLiteral("llama-local")}) {
        auto a = adapter(id);
        const Collected got = await(collect(a.stream(r, key)));
        ASSERT_TRUE(got.error) << describe(got.events);
        try {
            std::rethrow_exception(got.error);
        } catch (const AdapterHTTPError &e) {
            // Any status from 400 to 599 passes; the description must then carry that same code.
            EXPECT_GE(e.code(), 400);
            EXPECT_LT(e.code(), 600);
            EXPECT_TRUE(e.description().startsWith(QStringLiteral("Error: %1 {").arg(e.code())))
                << e.description().toStdString();
        } catch (const std::exception &e) {
            FAIL() << e.what();
        }
    }
}

}  // namespace
