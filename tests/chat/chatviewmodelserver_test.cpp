// The chat view model against real HTTP: the scripted loopback server speaking OpenAI chat
// completions, and llama-server for the whole road from send to the saved reply.
#include "chatserverfixture.h"

#include "peers/llama/llamaserverpeer.h"
#include "store/ownedwork.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat;
using namespace pellix::chat::test;
using pellix::test::await;
using pellix::test::Reply;
using pellix::test::runUntil;
using pellix::test::spinFor;
using namespace std::chrono_literals;

namespace {

QByteArray sse(const QByteArray &json) { return "data: " + json + "\n\n"; }

QByteArray textDelta(const QString &text) {
    QJsonObject delta{{"content", text}};
    QJsonObject choice{{"index", 0}, {"delta", delta}};
    return sse(QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact));
}

QByteArray finish(const char *reason) {
    QJsonObject choice{{"index", 0}, {"delta", QJsonObject{}}, {"finish_reason", reason}};
    QJsonObject usage{{"prompt_tokens", 7}, {"completion_tokens", 3}, {"total_tokens", 10}};
    return sse(QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}, {"usage", usage}})
                   .toJson(QJsonDocument::Compact)) +
           sse("[DONE]");
}

QByteArray toolDelta(const QString &id, const QString &name, const QString &arguments) {
    QJsonObject function{{"arguments", arguments}};
    if (!name.isEmpty()) function.insert("name", name);
    QJsonObject call{{"index", 0}, {"function", function}};
    if (!id.isEmpty()) {
        call.insert("id", id);
        call.insert("type", "function");
    }
    QJsonObject choice{{"index", 0}, {"delta", QJsonObject{{"tool_calls", QJsonArray{call}}}}};
    return sse(QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact));
}

Reply streamed(const QList<QByteArray> &pieces) {
    Reply r = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    for (const auto &p : pieces) r.chunk(p);
    r.endChunks();
    return r;
}

TEST_F(ChatViewModelOverHttp, ThinkTagsSplitAcrossDeltasGoToTheThinkingText) {
    server.enqueue(streamed({textDelta("Hello <thi"), textDelta("nk>pondering</th"), textDelta("ink> world"),
                             finish("stop")}));
    auto model = serverModel();
    model->setInputText(QStringLiteral("Say hello"));
    model->sendMessage();
    settle(model);
    const auto reply = sortedMessages().back();
    EXPECT_EQ(reply->content(), QStringLiteral("Hello  world"));
    EXPECT_EQ(reply->thinkingContent(), QStringLiteral("pondering"));
    EXPECT_EQ(reply->totalTokens(), 10);
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().front().header("authorization"), QByteArray("Bearer sk-served-key-1234567890"));
}

TEST_F(ChatViewModelOverHttp, AToolCallRunsThroughTheApprovalAndASecondPass) {
    thread->setUseTools(true);
    tools->offered = {FakeTools::tool(QStringLiteral("get_weather"))};
    server.enqueue(streamed({textDelta("Checking."), toolDelta("call_1", "get_weather", "{\"city\":"),
                             toolDelta("", "", "\"Oslo\"}"), finish("tool_calls")}));
    server.enqueue(streamed({textDelta("21 degrees."), finish("stop")}));
    auto model = serverModel();
    model->setInputText(QStringLiteral("Weather?"));
    model->sendMessage();
    settle(model);

    EXPECT_EQ(policy->prompt->asked, std::vector<QString>{QStringLiteral("get_weather")});
    ASSERT_EQ(tools->executed.size(), 1u);
    EXPECT_EQ(tools->executed[0].second, QStringLiteral("{\"city\":\"Oslo\"}"));
    const auto reply = sortedMessages().back();
    EXPECT_EQ(reply->content(), QStringLiteral("Checking.\n\n*[Calling tool: get_weather]*\n*[Tool result received]*\n\n"
                                               "21 degrees."));
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    const QJsonObject second = QJsonDocument::fromJson(requests[1].body).object();
    const QJsonArray messages = second.value("messages").toArray();
    ASSERT_FALSE(messages.isEmpty());
    const QJsonObject toolMessage = messages.last().toObject();
    EXPECT_EQ(toolMessage.value("role").toString(), QStringLiteral("tool"));
    EXPECT_EQ(toolMessage.value("tool_call_id").toString(), QStringLiteral("call_1"));
}

TEST_F(ChatViewModelOverHttp, AFailedRequestEndsTheReplyWithTheError) {
    server.enqueue(Reply::text(400, R"({"error":{"message":"model not found"}})", {{"Content-Type", "application/json"}}));
    auto model = serverModel();
    model->setInputText(QStringLiteral("hi"));
    model->sendMessage();
    settle(model);
    const QString content = sortedMessages().back()->content();
    EXPECT_TRUE(content.startsWith(QStringLiteral("\n\n[Error: "))) << content.toStdString();
    EXPECT_TRUE(content.endsWith(QLatin1Char(']')));
    EXPECT_FALSE(content.contains(QStringLiteral("sk-served-key")));
}

TEST_F(ChatViewModelOverHttp, CancellingDuringTheApprovalRunsNothing) {
    thread->setUseTools(true);
    tools->offered = {FakeTools::tool(QStringLiteral("get_weather"))};
    policy->prompt->waitForStop = true;
    server.enqueue(streamed({toolDelta("call_1", "get_weather", "{}"), finish("tool_calls")}));
    auto model = serverModel();
    model->setInputText(QStringLiteral("Weather?"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return !policy->prompt->asked.empty(); }));
    model->interruptGeneration();
    spinFor(100ms);
    EXPECT_TRUE(tools->executed.empty());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(model->isGenerating());
}

TEST_F(ChatViewModelOverHttp, DeletingTheThreadWhileItStreamsQuiescesTheModelFirst) {
    Reply slow = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    slow.chunk(textDelta("partial")).silence();
    server.enqueue(slow);
    auto model = serverModel();
    model->setInputText(QStringLiteral("hi"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    spinFor(50ms);
    await(ownedWork->cancelAndQuiesce({store::WorkSubject::thread(QStringLiteral("T1"))}));
    EXPECT_FALSE(model->isGenerating());
    EXPECT_FALSE(model->generationTask());
    EXPECT_FALSE(model->activeStreamingMessage());
    context->remove(thread);
    ASSERT_TRUE(context->save().has_value());
    spinFor(50ms);
    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(store::liveThread(**other, QStringLiteral("T1")));
}

TEST_F(ChatViewModelOverHttp, ARegenerateWhileStreamingLeavesOneLiveTurn) {
    server.enqueue(streamed({textDelta("First answer."), finish("stop")}));
    auto model = serverModel();
    model->setInputText(QStringLiteral("Question"));
    model->sendMessage();
    clock->advance(1s);
    settle(model);
    ASSERT_EQ(sortedMessages().size(), 2u);
    // The first turn's title and follow-up requests (refused here) come before the next send.
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 3; }));
    spinFor(30ms);

    Reply slow = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    slow.chunk(textDelta("Streaming")).silence();
    server.setHandler([](const pellix::test::ReceivedRequest &) {
        return streamed({textDelta("Second answer."), finish("stop")});
    });
    server.enqueue(slow);
    clock->advance(1s);  // each message has its own time, as in real use
    model->setInputText(QStringLiteral("Another"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 4; }));
    spinFor(50ms);
    const auto first = *model->generationTask();
    clock->advance(1s);
    // The first answer, while the second streams.
    model->regenerateMessage(chat::chronological(thread->messages())[1]->id());
    EXPECT_TRUE(first.isCancelled());
    ASSERT_TRUE(model->generationTask());
    EXPECT_NE(*model->generationTask(), first);
    settle(model);
    EXPECT_FALSE(model->generationTask());
    EXPECT_FALSE(model->activeStreamingMessage());
    const auto live = sortedMessages();
    QStringList contents;
    for (const auto &m : live) contents.append(m->content());
    ASSERT_EQ(live.size(), 2u) << "the regenerated question and its new answer: " << contents.join(" | ").toStdString();
    EXPECT_EQ(live[0]->content(), QStringLiteral("Question"));
    EXPECT_EQ(live[1]->content(), QStringLiteral("Second answer."));
    EXPECT_TRUE(live[0]->variantSetId().has_value());
    EXPECT_GT(thread->allMessages().size(), live.size()) << "the earlier branch is kept, archived";
}

TEST_F(ChatViewModelOverHttp, ClosingTheChatWhileItStreamsEndsTheTurnAndKeepsWhatArrived) {
    Reply slow = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    slow.chunk(textDelta("The first half")).silence();
    server.enqueue(slow);
    auto model = serverModel();
    model->setInputText(QStringLiteral("hi"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return server.requests().size() == 1; }));
    spinFor(100ms);

    std::weak_ptr<ChatViewModel> weak = model;
    model.reset();  // the last owner: the chat window closed
    EXPECT_TRUE(weak.expired()) << "the running turn kept the view model alive";
    EXPECT_TRUE(runUntil([&] { return server.openConnections() == 0; }, 2s)) << "the connection stayed open";
    spinFor(200ms);
    EXPECT_EQ(streams, 1) << "a title or follow-up request went out after the chat closed";
    EXPECT_EQ(server.requests().size(), 1u);

    const auto messages = sortedMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.back()->roleRaw(), QStringLiteral("assistant"));
    EXPECT_EQ(messages.back()->content(), QStringLiteral("The first half"));
    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    auto saved = store::liveThread(**other, QStringLiteral("T1"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->messages().size(), 2) << "the interrupted reply was not saved";
}

TEST_F(ChatViewModelOverHttp, AReplyPastItsCapEndsCutOffAndIsNotSentAgain) {
    maxReplyLength = 5000;
    const QString piece = QString(99, QLatin1Char('x')) + QLatin1Char(' ');
    Reply flood = Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    for (int i = 0; i < 200; ++i) flood.chunk(textDelta(piece));
    server.enqueue(flood.silence());  // would stream on for ever
    // The title and follow-up answers close their connections, so only the flood's can stay.
    server.setHandler([](const pellix::test::ReceivedRequest &) {
        return Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}, {"Connection", "close"}})
            .chunk(textDelta("Short answer"))
            .chunk(finish("stop"))
            .endChunks();
    });
    auto model = serverModel();
    model->setInputText(QStringLiteral("Tell me everything"));
    model->sendMessage();
    settle(model);
    ASSERT_TRUE(runUntil([&] { return server.requests().size() >= 3; }));  // title and follow-ups
    EXPECT_TRUE(runUntil([&] { return server.openConnections() == 0; }, 2s)) << "the flood's connection stayed open";

    const QString reply = sortedMessages().back()->content();
    const QString notice = QStringLiteral("\n\n*[The reply was cut off before it finished.]*");
    EXPECT_TRUE(reply.endsWith(notice)) << reply.right(80).toStdString();
    EXPECT_LE(reply.size(), maxReplyLength + notice.size());
    EXPECT_GE(reply.size(), maxReplyLength - piece.size() + notice.size()) << "what arrived within the cap is kept";
    EXPECT_TRUE(reply.startsWith(piece));
    EXPECT_TRUE(memory->stored.empty()) << "a cut-off reply is no answer to remember";

    const auto requests = server.requests();
    for (size_t i = 1; i < requests.size(); ++i) EXPECT_LT(requests[i].body.size(), 3000) << "request " << i;
}

TEST_F(ChatViewModelOverHttp, AWholeJSONReplyPastItsCapKeepsWhatFits) {
    maxReplyLength = 5000;
    const QString answer = QString(20000, QLatin1Char('y'));
    QJsonObject message{{"role", "assistant"}, {"content", answer}};
    QJsonObject choice{{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
    server.enqueue(Reply::text(200, QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact),
                               {{"Content-Type", "application/json"}}));
    server.setHandler([](const pellix::test::ReceivedRequest &) { return streamed({textDelta("Title"), finish("stop")}); });
    auto model = serverModel();
    model->setInputText(QStringLiteral("Tell me everything"));
    model->sendMessage();
    settle(model);
    const QString notice = QStringLiteral("\n\n*[The reply was cut off before it finished.]*");
    EXPECT_EQ(sortedMessages().back()->content(), answer.left(maxReplyLength) + notice);
    EXPECT_TRUE(memory->stored.empty()) << "a cut-off reply is no answer to remember";
}

// The whole road against a real model server.
class ChatViewModelAgainstLlamaServer : public AgainstLlamaServer<ChatViewModelAgainstLlamaServer> {
public:
    static pellix::test::LlamaServerPeer::Options serverOptions() {
        pellix::test::LlamaServerPeer::Options options;
        options.apiKey = QStringLiteral("sk-llama-chat-key-123456");
        options.extraArguments = {QStringLiteral("--n-predict"), QStringLiteral("24")};
        return options;
    }
};

TEST_F(ChatViewModelAgainstLlamaServer, ASentMessageStreamsIsSavedAndTheThreadReopensWithBoth) {
    ASSERT_TRUE(started) << peer->errorString().toStdString();
    auto model = llamaModel();
    QStringList seen;
    QObject::connect(model.get(), &ChatViewModel::activeStreamingMessageChanged,
                     [&] { seen.append(model->streamingContent()); });
    model->setInputText(QStringLiteral("Tell me a story."));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return !model->isGenerating(); }, 60s));
    // The follow-ups run in the background, the title inside the finished turn.
    ASSERT_TRUE(runUntil([&] { return thread->title() != QLatin1String("New Chat"); }, 60s));
    ASSERT_TRUE(runUntil([&] { return model->background().suggestions && model->background().suggestions->isDone(); }, 60s));

    const auto messages = sortedMessages();
    ASSERT_EQ(messages.size(), 2u);
    const auto &reply = messages[1];
    EXPECT_EQ(reply->roleRaw(), QStringLiteral("assistant"));
    EXPECT_FALSE(reply->content().isEmpty());
    EXPECT_FALSE(reply->content().startsWith(QStringLiteral("\n\n[Error")));
    ASSERT_TRUE(reply->promptTokens() && reply->completionTokens());
    EXPECT_GT(*reply->promptTokens(), 0);
    EXPECT_GT(*reply->completionTokens(), 0);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const QString &s) { return s.isEmpty(); }))
        << "the streaming message started empty";
    // Reply, follow-ups and title: three requests went to the server's model.
    EXPECT_EQ(streams, 3);

    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    auto reopened = store::liveThread(**other, QStringLiteral("T1"));
    ASSERT_TRUE(reopened);
    const auto stored = chronological(reopened->messages());
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0]->content(), QStringLiteral("Tell me a story."));
    EXPECT_EQ(stored[1]->content(), reply->content());
    EXPECT_EQ(stored[1]->completionTokens(), reply->completionTokens());
    EXPECT_EQ(reopened->title(), thread->title());
}

}  // namespace
