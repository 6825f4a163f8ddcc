// The session runtime over a played engine and a private PulseAudio daemon's microphone.
#include "voicemode/sessionvoiceruntime.h"
#include "voicemode/voicemodeengine.h"

#include "../voicesession/replayengine.h"
#include "platform/defaults.h"
#include "pulsedaemon.h"
#include "store/agentprofile.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "toolapproval/toolapprovalpolicy.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::voicemode;
using namespace std::chrono_literals;
using voice::VoiceModeState;
using voicesession::VoiceEvent;
using voicesession::testing::ReplayEngine;

namespace {

// Checks each engine's raw name in both directions, along with its label and provider. Both
// on-device engines have no audio provider, with tools or without, while the live ones name the
// provider that receives the voice.
TEST(VoiceModeEngineChoice, CasesTextsAndProviders) {
    // An unknown raw name gives nothing instead of falling back to a default engine.
    EXPECT_EQ(voiceModeEngineFromRaw(QStringLiteral("local")), std::nullopt);
    ASSERT_EQ(allVoiceModeEngines.size(), 4u);
    EXPECT_EQ(allVoiceModeEngines.front(), VoiceModeEngine::onDevice);
    struct Row {
        VoiceModeEngine engine;
        const char *raw, *label;
        std::optional<QString> provider;
    };
    for (const Row &row : {Row{VoiceModeEngine::onDevice, "onDevice", "On this device", std::nullopt},
                           Row{VoiceModeEngine::onDeviceWithTools, "onDeviceWithTools", "On this device, with tools", std::nullopt},
                           Row{VoiceModeEngine::openAIRealtime, "openAIRealtime", "OpenAI Realtime", QStringLiteral("openai")},
                           Row{VoiceModeEngine::geminiLive, "geminiLive", "Gemini Live", QStringLiteral("gemini")}}) {
        EXPECT_EQ(rawValue(row.engine), QString::fromLatin1(row.raw));
        EXPECT_EQ(voiceModeEngineFromRaw(QString::fromLatin1(row.raw)), row.engine);
        EXPECT_EQ(label(row.engine), QString::fromLatin1(row.label));
        EXPECT_EQ(audioProviderId(row.engine), row.provider);
        EXPECT_FALSE(note(row.engine).isEmpty());
    }
}

TEST(VoiceModeEngineChoice, PendingToolQuestion) {
    // The "mcp_" prefix is dropped and the remaining underscores become spaces.
    EXPECT_EQ(SessionVoiceRuntime::question(QStringLiteral("mcp_files_write_file")), QStringLiteral("Run files write file?"));
}

// One daemon serves the whole suite, while the store, the policy and the runtime are new for each
// test. Tests count the daemon's source outputs, so each must leave none behind for the next.
class SessionVoiceRuntimeTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { daemon = new test::PulseDaemon({}); }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(daemon->isRunning()) << daemon->failure().toStdString();
        ASSERT_TRUE(dir.isValid());
        auto c = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(c.has_value());
        auto ctx = (*c)->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        agent = store::AgentProfile::make();
        agent->setName(QStringLiteral("Ada"));
        policy = std::make_shared<toolapproval::ToolApprovalPolicy>(std::make_shared<platform::InMemoryDefaults>());
        std::vector<llm::LLMTool> tools(1);
        tools[0].function.name = QStringLiteral("mcp_create_event");
        // The runtime calls both factories again for each new session. Engines are recorded in the
        // order they are made, so engines[1] belongs to the second session. It also gets a bare
        // pointer to the context, which must therefore outlive it.
        runtime = std::make_unique<SessionVoiceRuntime>(
            QStringLiteral("OpenAI Realtime"), agent, tools, nullptr, context.get(),
            [this] {
                engines.push_back(std::make_shared<ReplayEngine>());
                // Filled before the engine is handed over, so a gated start cannot slip past
                // before the test sets the gate.
                if (gateNext) engines.back()->gate.emplace();
                return engines.back();
            },
            [this] {
                voicesession::VoiceSession::Services services;
                services.policy = policy;
                services.toolExecutor = [](QString, QString) -> QCoro::Task<QString> { co_return QStringLiteral("ok"); };
                return voicesession::VoiceSession::make(std::move(services));
            });
    }
    void TearDown() override {
        // The runtime goes first, since it holds the microphone. The daemon drops the stream a
        // little later, while the event loop runs.
        runtime.reset();
        test::runUntil([] { return daemon->sourceOutputs().isEmpty(); }, 3s);
    }

    // Being started is not yet listening: the engine's ready event, sent here by the test, brings
    // the runtime there.
    void startListening() {
        test::await(runtime->start());
        engines.back()->yield.send(VoiceEvent::ready());
        ASSERT_TRUE(test::runUntil([&] { return runtime->state() == VoiceModeState::listening; }));
    }
    // Sends to the newest engine, so a session must have been started before. The short spin lets
    // the event be handled, and callers can then check the state without polling.
    void push(VoiceEvent event) {
        engines.back()->yield.send(std::move(event));
        test::spinFor(30ms);
    }
    // The daemon's own count of open recordings, which checks the microphone independently of what
    // isMicrophoneLive() reports.
    qsizetype outputs() const { return daemon->sourceOutputs().size(); }

    static test::PulseDaemon *daemon;
    QTemporaryDir dir;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<store::AgentProfile> agent;
    std::shared_ptr<toolapproval::ToolApprovalPolicy> policy;
    std::vector<std::shared_ptr<ReplayEngine>> engines;
    bool gateNext = false;
    std::unique_ptr<SessionVoiceRuntime> runtime;
};
test::PulseDaemon *SessionVoiceRuntimeTest::daemon = nullptr;

TEST_F(SessionVoiceRuntimeTest, StateAndMicrophoneFollowTheSession) {
    EXPECT_EQ(runtime->state(), VoiceModeState::idle);
    EXPECT_FALSE(runtime->isMicrophoneLive());

    gateNext = true;
    bool started = false;
    // start() does not finish while the gate is closed, so awaiting it here would hang the test.
    // The lambda takes its data as parameters because a coroutine keeps those in its frame,
    // whereas captures would die with the temporary lambda at the end of this statement.
    [](SessionVoiceRuntime *r, bool &done) -> QCoro::Task<void> {
        co_await r->start();
        done = true;
    }(runtime.get(), started);
    ASSERT_TRUE(test::runUntil([&] { return runtime->session()->state().kind == voicesession::VoiceSession::State::Kind::connecting; }));
    EXPECT_EQ(runtime->state(), VoiceModeState::thinking) << "connecting";
    EXPECT_FALSE(runtime->isMicrophoneLive());
    engines.back()->gate->set();
    ASSERT_TRUE(test::runUntil([&] { return started; }));
    push(VoiceEvent::ready());
    EXPECT_EQ(runtime->state(), VoiceModeState::listening);
    EXPECT_TRUE(runtime->isMicrophoneLive());
    EXPECT_EQ(outputs(), 1);

    // A transcript alone is enough to count as speaking; no audio is sent.
    push(VoiceEvent::assistantTranscript(QStringLiteral("Sure"), false));
    EXPECT_EQ(runtime->state(), VoiceModeState::speaking);
    // The name is that of the one tool the fixture offers. With nothing stored in the policy's
    // defaults, the call waits for an answer, and the state falls back from speaking to listening
    // with the microphone still open.
    push(VoiceEvent::toolCall(QStringLiteral("c1"), QStringLiteral("mcp_create_event"), QStringLiteral(R"({"title":"Tea"})")));
    ASSERT_TRUE(test::runUntil([&] { return runtime->pendingConfirmation().has_value(); }));
    EXPECT_EQ(runtime->pendingConfirmation(), QStringLiteral("Run create event?"));
    EXPECT_EQ(runtime->state(), VoiceModeState::listening) << "awaiting confirmation";
    EXPECT_TRUE(runtime->isMicrophoneLive());
    runtime->confirm(false);
    ASSERT_TRUE(test::runUntil([&] { return !runtime->pendingConfirmation(); }));
    // A refusal is also a result: the engine gets exactly one answer to its call.
    EXPECT_EQ(engines.back()->toolResults.size(), 1u);
    bool sawNote = false;
    for (const auto &line : runtime->lines()) sawNote |= line.role == QLatin1String("note");
    EXPECT_TRUE(sawNote) << "tool lines are shown as notes";

    push(VoiceEvent::error(QStringLiteral("The connection was lost.")));
    EXPECT_EQ(runtime->state(), VoiceModeState::error);
    EXPECT_EQ(runtime->errorMessage(), QStringLiteral("The connection was lost."));
    EXPECT_FALSE(runtime->isMicrophoneLive());
}

TEST_F(SessionVoiceRuntimeTest, PauseEndsTheSessionAndTheHeadsetResumesWithANewOne) {
    // With no session running, a pause must leave no mark, neither an interruption nor the paused
    // flag.
    runtime->pause();
    EXPECT_EQ(runtime->state(), VoiceModeState::idle) << "nothing to pause";
    EXPECT_FALSE(runtime->userPaused());

    startListening();
    runtime->pause();
    EXPECT_EQ(runtime->state(), VoiceModeState::interrupted);
    EXPECT_EQ(runtime->interruption(), voice::InterruptionCause::userPause);
    EXPECT_FALSE(runtime->isMicrophoneLive());
    EXPECT_EQ(runtime->errorMessage(), std::nullopt);
    // The runtime reports the pause at once, but the daemon closes the stream later, so this is
    // polled.
    ASSERT_TRUE(test::runUntil([&] { return outputs() == 0; }));

    const auto first = runtime->session();
    runtime->headsetButtonPressed();
    // The size is tested first, so engines[1] is not touched before it exists.
    ASSERT_TRUE(test::runUntil([&] { return engines.size() == 2 && engines[1]->starts == 1; }));
    // A pause ends the session for good; the button starts another one instead of waking the old.
    EXPECT_NE(runtime->session(), first);
    push(VoiceEvent::ready());
    EXPECT_EQ(runtime->state(), VoiceModeState::listening);
    // The same button works as a toggle: it resumes when paused and pauses when listening.
    runtime->headsetButtonPressed();
    EXPECT_EQ(runtime->state(), VoiceModeState::interrupted);

    // Stopping while paused also clears the cause, so the runtime is plainly idle again.
    runtime->stop();
    EXPECT_EQ(runtime->state(), VoiceModeState::idle);
    EXPECT_EQ(runtime->interruption(), std::nullopt);
}

TEST_F(SessionVoiceRuntimeTest, RetryAndResumeEndTheSessionTheyReplace) {
    startListening();
    ASSERT_TRUE(test::runUntil([&] { return outputs() == 1; }));
    // Held elsewhere too (as the store's owner list or a pending task may), the replaced
    // session must still let go of the microphone and its engine.
    const auto held = runtime->session();
    // Called while the first session is still listening, so the runtime has to end that session
    // itself. Otherwise two would record at once.
    runtime->resume();
    ASSERT_TRUE(test::runUntil([&] { return engines.size() == 2 && engines[1]->starts == 1; }));
    push(VoiceEvent::ready());
    EXPECT_EQ(held->state().kind, voicesession::VoiceSession::State::Kind::ended);
    EXPECT_GE(engines[0]->stops, 1);
    ASSERT_TRUE(test::runUntil([&] { return outputs() == 1; }, 3s));
    // A single look could catch the count at one before a second stream appears, so it is checked
    // again after a wait.
    test::spinFor(200ms);
    EXPECT_EQ(outputs(), 1);

    runtime->retry();
    ASSERT_TRUE(test::runUntil([&] { return engines.size() == 3 && engines[2]->starts == 1; }));
    push(VoiceEvent::ready());
    test::spinFor(200ms);
    EXPECT_EQ(outputs(), 1) << "one source output after a retry";
}

TEST_F(SessionVoiceRuntimeTest, DestroyingTheRuntimeEndsTheSession) {
    startListening();
    ASSERT_TRUE(test::runUntil([&] { return outputs() == 1; }));
    // Keeps the session alive past the runtime, so its end can be seen and cannot come merely from
    // being freed.
    const auto held = runtime->session();
    runtime.reset();
    EXPECT_EQ(held->state().kind, voicesession::VoiceSession::State::Kind::ended);
    EXPECT_GE(engines[0]->stops, 1);
    // The session has ended as soon as reset() returns, but the stream closes with a delay and is
    // polled.
    ASSERT_TRUE(test::runUntil([&] { return outputs() == 0; }, 3s)) << "the microphone stays open";
}

}  // namespace
