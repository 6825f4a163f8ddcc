#include "chatvmsupport.h"

#include "async/taskhandle.h"
#include "chat/generationturn.h"
#include "context/contexterrors.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat;
using namespace pellix::chat::test;
using pellix::test::runUntil;
using namespace std::chrono_literals;

namespace {

// What the turn wrote; kept by the test, so it outlives a released target.
struct TurnLog {
    QStringList shown;  // the streaming text after each change
    std::vector<std::shared_ptr<store::ChatMessage>> settled;
    bool trailing = false;
    int finished = 0;
    int savedNow = 0;
    int savedLater = 0;
    int suggestions = 0;
    std::optional<QString> titledFrom;
};

// A chat without a view model: the turn reaches it only through the target.
class RecordingTarget final : public GenerationTurnTarget {
public:
    RecordingTarget(std::shared_ptr<TurnLog> log, quint64 turn) : log(std::move(log)), turn(turn) {}

    bool isCurrentTurn(quint64 t) const override { return current && t == turn; }
    bool isThreadLive(store::ModelContext &) const override { return true; }
    async::NotifyBatcher &notifyBatcher() override { return batcher; }
    QCoro::Task<FitResult> fitTurnToContext(const TurnInputs &inputs, std::stop_token) override {
        FitResult fit{inputs.requestMessages, std::nullopt};
        co_return fit;
    }
    std::optional<llm::GenerationParams> generationParams(const QString &, const QString &) const override {
        return std::nullopt;
    }
    QString threadTitle() const override { return title; }
    void setCurrentStream(std::shared_ptr<ReplyStreamState>) override {}
    void clearKnowledgeSources() override {}
    void setKnowledgeSources(const QList<KnowledgeCitation> &) override {}
    bool showIncludedAIProblem(const std::exception_ptr &) override { return false; }
    void finishGeneration() override {
        ++log->finished;
        message.reset();
    }
    void endStreaming() override { message.reset(); }
    void settleTurn(std::shared_ptr<store::ChatMessage> reply, bool trailingWork) override {
        log->settled.push_back(std::move(reply));
        log->trailing = trailingWork;
        current = false;
    }
    void setThreadTitle(const QString &t) override { title = t; }
    void saveNow(store::ModelContext &) override { ++log->savedNow; }
    void saveLater(store::ModelContext &) override { ++log->savedLater; }
    void generateSuggestedReplies() override { ++log->suggestions; }
    QCoro::Task<void> generateTitle(QString, QString reply, QPointer<store::ModelContext>, std::stop_token) override {
        log->titledFrom = reply;
        co_return;
    }

    const std::optional<StreamingMessage> &streamingMessage() const override { return message; }
    void setStreamingMessage(const StreamingMessage &m) override {
        if (!message) return;
        message = m;
        log->shown.append(m.content);
    }
    StreamingMessage *editableStreamingMessage() override { return message ? &*message : nullptr; }
    void streamingMessageChanged() override { log->shown.append(message->content); }
    void setTokensPerSecond(double) override {}
    void setStreamTokenCount(qint64 count) override { tokens = count; }
    qint64 streamTokenCount() const override { return tokens; }
    std::optional<qint64> streamStartTimeMs() const override { return std::nullopt; }

    std::shared_ptr<TurnLog> log;
    quint64 turn;
    bool current = true;
    QString title = QStringLiteral("New Chat");
    std::optional<StreamingMessage> message = StreamingMessage{};
    qint64 tokens = 0;
    async::NotifyBatcher batcher;
};

class GenerationTurnTest : public ChatVMFixture {
public:  // open to the table of cases
    std::shared_ptr<TurnLog> log = std::make_shared<TurnLog>();
    std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>(log, 1);

    async::TaskHandle start() {
        TurnInputs inputs;
        inputs.turn = 1;
        inputs.context = context.get();
        inputs.requestMessages = {llm::LLMMessage{QStringLiteral("user"), QStringLiteral("hi"), {}, {}, {}, {}}};
        inputs.providerId = QStringLiteral("anthropic");
        inputs.modelId = QStringLiteral("claude-test");
        inputs.userText = QStringLiteral("hi");
        inputs.apiKey = QStringLiteral("sk-ant-test-key-000000000000");
        inputs.client = client;
        inputs.threadId = QStringLiteral("T1");
        inputs.useTools = true;
        inputs.toolApprovalSession = std::make_shared<ToolApprovalSession>();
        auto s = services();
        auto turn = std::make_shared<GenerationTurn>(target, s, s->clock, std::move(inputs));
        return async::spawnOnMain([turn](std::stop_token stop) { return GenerationTurn::run(turn, stop); });
    }

    // A held reply that has shown its first words (sent, then shown).
    async::TaskHandle startStreaming(const QString &sent, const QString &shown) {
        client->replies.push_back({{}, nullptr, true});
        auto task = start();
        EXPECT_TRUE(runUntil([&] { return client->held.size() == 1; }));
        clock->advance(1s);
        client->held[0].send(textEvent(sent));
        EXPECT_TRUE(runUntil([&] { return log->shown.contains(shown); }));
        return task;
    }
};

TEST_F(GenerationTurnTest, AReplyIsStreamedSettledSavedAndTitledThroughTheTarget) {
    client->replies.push_back({{textEvent("Hel"), textEvent("lo"), stopEvent()}, nullptr, false});
    const auto task = start();
    ASSERT_TRUE(runUntil([&] { return task.isDone(); }));

    ASSERT_EQ(client->requests.size(), 1u);
    ASSERT_EQ(client->requests[0].messages.size(), 1u);
    EXPECT_EQ(client->requests[0].messages[0].content, QStringLiteral("hi"));
    EXPECT_TRUE(log->shown.contains(QStringLiteral("Hello")));
    ASSERT_EQ(log->settled.size(), 1u);
    EXPECT_EQ(log->settled[0]->content(), QStringLiteral("Hello"));
    EXPECT_EQ(log->settled[0]->roleRaw(), QStringLiteral("assistant"));
    EXPECT_TRUE(log->trailing);
    EXPECT_EQ(log->savedNow, 1);
    EXPECT_EQ(log->suggestions, 1);
    EXPECT_EQ(log->titledFrom, QStringLiteral("Hello"));
    EXPECT_EQ(log->finished, 0);
}

// However the turn is let go mid-stream, what the stream says afterwards is written nowhere.
TEST_F(GenerationTurnTest, ATurnLetGoMidStreamWritesNothingMore) {
    using Sender = async::AsyncSender<llm::LLMEvent>;
    const auto talksOn = [](Sender &stream) {
        stream.send(textEvent(" stale"));
        stream.finish();
    };
    struct Row {
        const char *name;
        std::function<void(GenerationTurnTest &, const async::TaskHandle &)> letGo;
        std::function<void(Sender &)> thenStream;
    };
    const std::vector<Row> rows = {
        {"no longer the current turn", [](GenerationTurnTest &t, const auto &) { t.target->current = false; },
         talksOn},
        {"stopped", [](GenerationTurnTest &, const auto &task) { task.cancel(); }, talksOn},
        // Stopped is stopped, whatever error the stream ends with.
        {"stopped as the stream fails", [](GenerationTurnTest &, const auto &task) { task.cancel(); },
         [](Sender &stream) { stream.fail(std::make_exception_ptr(std::runtime_error("connection reset"))); }},
        // The error wakes the turn while it holds nothing of the chat.
        {"chat released, then the stream fails", [](GenerationTurnTest &t, const auto &) { t.target.reset(); },
         [](Sender &stream) { stream.fail(std::make_exception_ptr(std::runtime_error("connection reset"))); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        log = std::make_shared<TurnLog>();
        target = std::make_shared<RecordingTarget>(log, 1);
        client->requests.clear();
        client->held.clear();
        // The start of a tag is held back until the pass ends.
        const auto task = startStreaming(QStringLiteral("first <thi"), QStringLiteral("first "));
        const QStringList shownBefore = log->shown;

        row.letGo(*this, task);
        clock->advance(1s);
        row.thenStream(client->held[0]);
        ASSERT_TRUE(runUntil([&] { return task.isDone(); }));

        EXPECT_EQ(log->shown, shownBefore);
        EXPECT_TRUE(log->settled.empty());
        EXPECT_EQ(log->savedNow + log->savedLater + log->finished, 0);
        EXPECT_FALSE(log->titledFrom);
        EXPECT_EQ(client->requests.size(), 1u);
        EXPECT_TRUE(tools->executed.empty());
    }
}

// A client that ends its stream with a cancellation nobody asked for fails the turn: the
// reply is what arrived and the error, and the pass's tools do not run.
TEST_F(GenerationTurnTest, ACancellationTheStreamReportsWithoutAStopFailsTheTurn) {
    tools->offered = {FakeTools::tool(QStringLiteral("lookup"))};
    const auto task = startStreaming(QStringLiteral("Half"), QStringLiteral("Half"));
    client->held[0].send(toolCallEvent(QStringLiteral("c1"), QStringLiteral("lookup"), QStringLiteral("{}")));
    client->held[0].fail(std::make_exception_ptr(context::CancellationError()));
    ASSERT_TRUE(runUntil([&] { return task.isDone(); }));

    ASSERT_EQ(log->settled.size(), 1u);
    EXPECT_EQ(log->settled[0]->content(), QStringLiteral("Half\n\n[Error: The task was cancelled.]"));
    EXPECT_FALSE(log->trailing);
    EXPECT_EQ(log->savedLater, 1);
    EXPECT_EQ(log->savedNow, 0);
    EXPECT_FALSE(log->titledFrom);
    EXPECT_TRUE(tools->executed.empty());
    EXPECT_TRUE(policy->prompt->asked.empty());
    EXPECT_EQ(client->requests.size(), 1u);
}

}  // namespace
