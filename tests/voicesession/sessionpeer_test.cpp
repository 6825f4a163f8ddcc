// A voice session over the OpenAI engine against a realtime server of the test's, with the
// microphone on a private PulseAudio daemon.
#include "voicesession/openairealtimeengine.h"
#include "voicesession/voicesession.h"

#include "platform/defaults.h"
#include "pulsedaemon.h"
#include "socketpeer.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "toolapproval/toolapprovalpolicy.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace pellix;
using namespace pellix::voicesession;
using namespace pellix::voicesession::testing;
using namespace std::chrono_literals;
using Kind = VoiceSession::State::Kind;

// Gives each test its own store, agent and session, while a single PulseAudio daemon is shared by
// the whole suite.
class SessionPeerTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { daemon = new test::PulseDaemon({.withSink = true}); }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override {
        // A fatal assertion here ends SetUp and keeps the test body from running, so the bodies
        // can use context, agent and session unchecked.
        ASSERT_TRUE(daemon->isRunning()) << daemon->failure().toStdString();
        ASSERT_TRUE(dir.isValid());
        auto c = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(c.has_value());
        auto ctx = (*c)->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        agent = store::AgentProfile::make();
        agent->setName(QStringLiteral("Ada"));
        VoiceSession::Services services;
        // The policy sits on fresh in-memory defaults, so an approval given in one test can't
        // change whether another test is asked.
        services.policy = std::make_shared<toolapproval::ToolApprovalPolicy>(std::make_shared<platform::InMemoryDefaults>());
        services.toolExecutor = [](QString, QString) -> QCoro::Task<QString> { co_return QStringLiteral("42"); };
        session = VoiceSession::make(std::move(services));
    }
    // Mono samples of a 300 Hz sine at 0.3 of full scale, 16000 to the second: tone(0.8) yields
    // 12800 of them.
    static std::vector<float> tone(double seconds) {
        std::vector<float> out(size_t(seconds * 16000));
        for (size_t i = 0; i < out.size(); ++i) out[i] = float(0.3 * std::sin(2 * M_PI * 300 * double(i) / 16000));
        return out;
    }
    size_t appended(const SocketPeer &peer) const { return peer.framesOfType("input_audio_buffer.append").size(); }

    static test::PulseDaemon *daemon;
    // Members are destroyed in reverse order, so the session goes before the context whose raw
    // pointer it was started with, and the store's directory goes last. Keep this order.
    QTemporaryDir dir;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<store::AgentProfile> agent;
    std::shared_ptr<VoiceSession> session;
};
test::PulseDaemon *SessionPeerTest::daemon = nullptr;

TEST_F(SessionPeerTest, AfterAServerErrorNoMoreAudioReachesTheServer) {
    SocketPeer peer;
    auto engine = std::make_shared<OpenAIRealtimeEngine>(QStringLiteral("sk-x"), QStringLiteral("gpt-realtime"), peer.url());
    test::await(session->start(engine, agent, {}, nullptr, context.get(), true));
    ASSERT_EQ(session->state().kind, Kind::listening) << session->state().failure.toStdString();
    std::thread first([] { daemon->feedMicrophone(tone(1.0)); });
    first.join();
    // At 24000 samples a second, one second of tone fills about 11 blocks of 2048, so asking for
    // at least four leaves ample margin.
    ASSERT_TRUE(test::runUntil([&] { return appended(peer) > 3; })) << "the microphone did not reach the server";
    const QByteArray chunk = QByteArray::fromBase64(
        peer.framesOfType("input_audio_buffer.append").front()["audio"].toString().toLatin1());
    EXPECT_EQ(chunk.size(), 2048 * 2);  // 16-bit blocks at the engine's 24 kHz

    peer.send(QStringLiteral(R"({"type":"error","error":{"message":"Server exploded"}})"));
    ASSERT_TRUE(test::runUntil([&] { return session->state().kind == Kind::failed; }));
    EXPECT_EQ(session->state().failure, QStringLiteral("Server exploded"));
    // Appends already on their way when the error struck may still arrive. They have to be in the
    // baseline, or they would count as audio sent after the failure.
    test::spinFor(300ms);
    const size_t before = appended(peer);
    std::thread second([] { daemon->feedMicrophone(tone(0.8)); });
    second.join();
    // That nothing arrives can't be awaited as a condition, so the test allows a fixed time in
    // which stray audio would show up.
    test::spinFor(700ms);
    EXPECT_EQ(appended(peer), before) << "the microphone went on streaming after the failure";
    EXPECT_TRUE(peer.closed);
    // A source output is a recording stream on the daemon; an empty list means the microphone was
    // released, not merely ignored.
    EXPECT_TRUE(daemon->sourceOutputs().isEmpty());
}

TEST_F(SessionPeerTest, ToolCallsAreAnsweredOverTheWire) {
    SocketPeer peer([](SocketPeer &p, const QString &received) {
        // Replies only to the session update. Without this check each later frame from the client,
        // tool outputs included, would set off both calls again.
        if (!received.contains(QStringLiteral("session.update"))) return;
        p.send(QStringLiteral(R"({"type":"response.function_call_arguments.done","call_id":"c1","name":"mcp_calculator","arguments":"{}"})"));
        p.send(QStringLiteral(R"({"type":"response.function_call_arguments.done","call_id":"c2","name":"mcp_create_event","arguments":"{\"title\":\"Tea\"}"})"));
    });
    auto engine = std::make_shared<OpenAIRealtimeEngine>(QStringLiteral("sk-x"), QStringLiteral("gpt-realtime"), peer.url());
    // The two tools take different paths: the calculator runs at once through the executor, while
    // the event creation waits as the pending tool until it is confirmed or declined.
    std::vector<llm::LLMTool> tools(2);
    tools[0].function.name = QStringLiteral("mcp_calculator");
    tools[1].function.name = QStringLiteral("mcp_create_event");
    test::await(session->start(engine, agent, tools, nullptr, context.get(), false));
    ASSERT_TRUE(test::runUntil([&] { return session->pendingTool().has_value(); }));
    // Waits for indexes 0 to 4 to be filled, although 4 is not inspected, so that the frames sent
    // after the refusal start at 5.
    ASSERT_TRUE(test::runUntil([&] { return peer.frames.size() >= 5; }));
    // session.update, the calculator's output and its response request, then the question.
    EXPECT_EQ(QJsonDocument::fromJson(peer.frames[1].toUtf8()).object()["item"].toObject()["call_id"].toString(), QStringLiteral("c1"));
    EXPECT_EQ(QJsonDocument::fromJson(peer.frames[2].toUtf8()).object()["type"].toString(), QStringLiteral("response.create"));
    const QJsonObject question = QJsonDocument::fromJson(peer.frames[3].toUtf8()).object()["item"].toObject();
    // The tool name and its title argument are turned into words: mcp_create_event with Tea
    // becomes the quoted phrase. Only the start is compared, so the instruction may go on after
    // it.
    EXPECT_TRUE(question["content"].toArray()[0].toObject()["text"].toString().startsWith(
        QStringLiteral("[system] Ask the user, in one sentence, whether you should create event with title \"Tea\"")));
    // The transcript gets its own wording of the question, distinct from the instruction sent to
    // the model.
    EXPECT_EQ(session->lines().back().text, QStringLiteral("I can create event with title \"Tea\". Should I go ahead?"));

    // Refusing still answers call c2, with the declined text as its output, and then requests a
    // response, so the model can carry on the conversation.
    test::await(session->confirmPendingTool(false));
    ASSERT_TRUE(test::runUntil([&] { return peer.frames.size() >= 7; }));
    const QJsonObject declined = QJsonDocument::fromJson(peer.frames[5].toUtf8()).object()["item"].toObject();
    EXPECT_EQ(declined["call_id"].toString(), QStringLiteral("c2"));
    EXPECT_EQ(declined["output"].toString(), VoiceSession::declined);
    EXPECT_EQ(QJsonDocument::fromJson(peer.frames[6].toUtf8()).object()["type"].toString(), QStringLiteral("response.create"));
    // Unlike the tests that finish in the failed state, this session is still running, and peer, a
    // local, is destroyed before the fixture's session.
    session->end();
}

// A server's close reason reaches the status line with its invisible and reordering characters
// shown as escapes; markup stays text for the plain-text view.
TEST_F(SessionPeerTest, TheServersCloseReasonIsShownCleaned) {
    // U+202E makes the text after it display right to left, so gnp.exe would read as exe.png;
    // U+202C ends that effect and U+200B has no width.
    const QString reason = QStringLiteral("bye \u202Egnp.exe\u202C <img src=x>\u200B");
    // The handler ignores what it received and closes on the first frame, so the failure comes
    // from the close alone, with no error event sent.
    SocketPeer peer([reason](SocketPeer &p, const QString &) {
        p.socket->close(QWebSocketProtocol::CloseCodeGoingAway, reason);
    });
    auto engine = std::make_shared<OpenAIRealtimeEngine>(QStringLiteral("sk-x"), QStringLiteral("gpt-realtime"), peer.url());
    test::await(session->start(engine, agent, {}, nullptr, context.get(), false));
    ASSERT_TRUE(test::runUntil([&] { return session->state().kind == Kind::failed; }));
    const QString shown = session->state().failure;
    // Only the end is compared, which leaves room for text ahead of the server's reason.
    EXPECT_TRUE(shown.endsWith(QStringLiteral("bye \\u{202E}gnp.exe\\u{202C} <img src=x>\\u{200B}"))) << shown.toStdString();
    // Covers the whole string, including any leading text that the comparison above doesn't look
    // at.
    for (const QChar c : shown) EXPECT_FALSE(c == u'\u202E' || c == u'\u202C' || c == u'\u200B');
}
