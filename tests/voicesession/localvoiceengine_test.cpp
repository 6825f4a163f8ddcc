#include "voicesession/localvoiceengine.h"

#include "eventreader.h"
#include "platform/defaults.h"
#include "pulsedaemon.h"
#include "speech/pocketsphinxengine.h"
#include "speech/speechoutputservice.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "voicesession/voicesession.h"
#include "support/testsupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace pellix;
using namespace pellix::voicesession;
using namespace pellix::voicesession::testing;
using namespace std::chrono_literals;
using speech::SpeechOutputService;
using speech::SynthesizedSpeech;
using speech::TranscriptSegment;

namespace {

// Recognition the test speaks for: segments are handed in from a thread of their own.
class ScriptedTranscriber final : public speech::TranscriptionEngine {
public:
    // The engine owns the transcriber that its factory returns, so the test reaches it through
    // this block, which both sides hold. The counters are atomic because the engine may call in
    // from another thread than the one that checks them.
    struct Shared {
        SegmentHandler handler;
        std::atomic<int> appended{0};
        std::atomic<int> finished{0};
    };
    explicit ScriptedTranscriber(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    QString name() const override { return QStringLiteral("scripted"); }
    QCoro::Task<void> start(QLocale, SegmentHandler onSegment) override {
        m_shared->handler = std::move(onSegment);
        co_return;
    }
    // Float samples are ignored, so the appended count proves that audio arrived as 16-bit
    // samples.
    void append(std::span<const float>, double) override {}
    // This adds up samples, not bytes or calls.
    void append(std::span<const qint16> samples, double) override { m_shared->appended += int(samples.size()); }
    QCoro::Task<void> finish() override {
        ++m_shared->finished;
        co_return;
    }

private:
    std::shared_ptr<Shared> m_shared;
};

llm::LLMTool tool(const QString &name, const QString &description) {
    llm::LLMTool t;
    t.function.name = name;
    t.function.description = description;
    return t;
}

}  // namespace

class LocalVoiceEngineTest : public ::testing::Test {
public:
    // One daemon serves the whole suite. SetUp checks for each test that it is still running, and
    // a fatal failure there keeps the test body from running.
    static void SetUpTestSuite() { daemon = new test::PulseDaemon({.withSink = true}); }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(daemon->isRunning()) << daemon->failure().toStdString();
        SpeechOutputService::Platform p;
        p.voices = [] { return std::vector<speech::SpeechVoice>{}; };
        // The text is logged before the samples are made, so spoken shows what reached synthesis
        // even if playback is cut off later. speakSeconds is read at each call, so a test can
        // change it after SetUp; the default 0.3 gives 0.3 * 16000 = 4800 samples.
        p.synthesize = [this](const QString &text, const QString &) -> std::optional<SynthesizedSpeech> {
            spoken << text;
            SynthesizedSpeech out;
            out.sampleRate = 16000;
            out.samples.resize(size_t(speakSeconds * 16000));
            for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = qint16(15000 * std::sin(double(i) * 0.1));
            return out;
        };
        speechOutput = std::make_unique<SpeechOutputService>(std::make_shared<platform::InMemoryDefaults>(), p);
        engine = std::make_shared<LocalVoiceEngine>(
            "local", "tiny",
            [this](QString providerId, QString model, QString system, QString user) -> QCoro::Task<QString> {
                // Prompts are logged before the gate is awaited. A test can therefore wait for
                // userPrompts to grow and know that the completion is in flight but not yet
                // answered.
                systemPrompts << system;
                userPrompts << user;
                EXPECT_EQ(providerId, QStringLiteral("local"));
                EXPECT_EQ(model, QStringLiteral("tiny"));
                if (gate) co_await gate->wait();
                // With no answer queued the completion throws, and this text is what the error
                // event is expected to carry.
                if (answers.isEmpty()) throw std::runtime_error("The model is not loaded.");
                co_return answers.takeFirst();
            },
            speechOutput.get(), [shared = transcriber] { return std::make_unique<ScriptedTranscriber>(shared); });
        // The reader is attached before any test calls start(), so it is already waiting when the
        // first event comes.
        reader = std::make_unique<EventReader>(engine);
    }
    void TearDown() override {
        // Stopping first ends the event stream, which lets the reader's destructor return without
        // using up its time limit. Some tests have already called stop() by now, so a second call
        // has to be harmless.
        engine->stop();
        reader.reset();
    }

    void start(std::vector<llm::LLMTool> tools = {}) {
        test::await(engine->start(QStringLiteral("Be kind."), std::move(tools), std::nullopt));
    }
    // The handler runs on a thread of its own, as a recogniser's callback would. Capturing by
    // reference is fine because join() comes before the arguments go, and the short spin gives the
    // engine time to take the segment up on the test's thread. It needs start() to have run, since
    // that is what sets the handler.
    void segment(const QString &text, bool isFinal) {
        std::thread recogniser([&] { transcriber->handler(TranscriptSegment{{}, text, 0, 0, 0, isFinal}); });
        recogniser.join();
        test::spinFor(20ms);
    }
    std::vector<VoiceEvent::Kind> kinds() const {
        std::vector<VoiceEvent::Kind> out;
        for (const auto &e : reader->events()) out.push_back(e.kind);
        return out;
    }
    // The search begins at the first event every time, so a kind that has already been seen
    // returns true at once. It can't be used to wait for a second event of the same kind.
    bool waitForKind(VoiceEvent::Kind kind, std::chrono::milliseconds limit = 10s) {
        return test::runUntil([&] {
            for (const auto &e : reader->events())
                if (e.kind == kind) return true;
            return false;
        }, limit);
    }

    static test::PulseDaemon *daemon;
    std::shared_ptr<ScriptedTranscriber::Shared> transcriber = std::make_shared<ScriptedTranscriber::Shared>();
    std::unique_ptr<SpeechOutputService> speechOutput;
    std::shared_ptr<LocalVoiceEngine> engine;
    std::unique_ptr<EventReader> reader;
    QStringList answers, systemPrompts, userPrompts, spoken;
    // While this is empty the model answers at once. A test that emplaces it holds each completion
    // until set() is called.
    std::optional<async::AsyncEvent> gate;
    double speakSeconds = 0.3;
};
test::PulseDaemon *LocalVoiceEngineTest::daemon = nullptr;

TEST(LocalVoiceEnginePromptTest, PromptsAndToolCallsInAnswers) {
    EXPECT_TRUE(LocalVoiceEngine::systemPrompt("I.", {}).endsWith(QStringLiteral("\n\nAnswer in one or two spoken sentences.")));
    EXPECT_EQ(LocalVoiceEngine::systemPrompt("I.", {tool("a", "Does a"), tool("b", "")}),
              QStringLiteral("I.\n\nYou may use a tool by replying with ONLY a JSON object {\"tool\": \"<name>\", \"arguments\": {") +
                  QChar(0x2026) + QStringLiteral("}} and nothing else. Tools:\n- a: Does a\n- b: \nOtherwise answer in one or two spoken sentences."));
    // Twenty entries, numbered 0 to 19 with the user on the even ones, are cut to the last twelve,
    // so the first line kept is number 8 and the last is number 19.
    std::vector<std::pair<QString, QString>> history;
    for (int i = 0; i < 20; ++i) history.emplace_back(i % 2 ? "assistant" : "user", QString::number(i));
    const QStringList lines = LocalVoiceEngine::userPrompt(history).split(u'\n');
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines.front(), QStringLiteral("User: 8"));
    EXPECT_EQ(lines.back(), QStringLiteral("Assistant: 19"));

    const std::vector<llm::LLMTool> offered = {tool("mcp_create_event", "Makes an event")};
    // The object is found in the middle of other words, and the braces inside the title must not
    // end it early. The arguments come back as compact JSON, without the space after the colon.
    const auto call = LocalVoiceEngine::toolCallIn(
        R"(Sure. {"tool": "mcp_create_event", "arguments": {"title": "Lunch {at} noon"}} done)", offered);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->first, QStringLiteral("mcp_create_event"));
    EXPECT_EQ(call->second, QStringLiteral(R"({"title":"Lunch {at} noon"})"));
    // Arguments that are missing or not an object become an empty object, so the call still goes
    // through.
    EXPECT_EQ(LocalVoiceEngine::toolCallIn(R"({"tool": "mcp_create_event", "arguments": 5})", offered)->second, QStringLiteral("{}"));
    EXPECT_EQ(LocalVoiceEngine::toolCallIn(R"({"tool": "mcp_create_event"})", offered)->second, QStringLiteral("{}"));
    // Three ways to get no call: a tool that was not offered, an object that is never closed, and
    // plain text.
    EXPECT_FALSE(LocalVoiceEngine::toolCallIn(R"({"tool": "mcp_delete_all"})", offered));
    EXPECT_FALSE(LocalVoiceEngine::toolCallIn(R"({"tool": "mcp_create_event")", offered));
    EXPECT_FALSE(LocalVoiceEngine::toolCallIn("no tool here", offered));
}

TEST_F(LocalVoiceEngineTest, AFinishedTurnIsAnsweredAndSpoken) {
    start();
    ASSERT_TRUE(reader->waitFor(1));
    EXPECT_EQ(reader->events()[0], VoiceEvent::ready());
    answers << QStringLiteral("  It is noon. ");
    segment("what", false);
    segment("what time", true);
    // Half a second is shorter than the pause that ends a turn, so the next final segment joins
    // this turn instead of starting another.
    test::spinFor(500ms);
    segment("is it", true);
    QElapsedTimer sinceLast;
    sinceLast.start();
    ASSERT_TRUE(reader->waitFor(5));
    const qint64 waited = sinceLast.elapsed();
    // The pause must be counted from the last final segment. Counted from "what time", which came
    // about 520 ms earlier, a turn that ends after 1.1 s would leave only some 580 ms here.
    EXPECT_GE(waited, 1000);
    EXPECT_EQ(reader->events()[1], VoiceEvent::userTranscript("what", false));
    // A final segment is still reported as not final, because only the end of the turn settles the
    // text. Until then each event carries the whole turn so far: "what time", then "what time is
    // it".
    EXPECT_EQ(reader->events()[2], VoiceEvent::userTranscript("what time", false));
    EXPECT_EQ(reader->events()[3], VoiceEvent::userTranscript("what time is it", false));
    EXPECT_EQ(reader->events()[4], VoiceEvent::userTranscript("what time is it", true));
    ASSERT_TRUE(waitForKind(VoiceEvent::Kind::assistantTurnEnded));
    EXPECT_EQ(reader->events()[5], VoiceEvent::assistantTranscript("It is noon.", true));
    EXPECT_EQ(spoken, QStringList{"It is noon."});
    EXPECT_EQ(userPrompts, QStringList{"User: what time is it"});

    // Partial results alone never end a turn; a blank final is shown but not answered.
    segment("hmm", false);
    segment(" ", true);
    // This is longer than the pause that ends a turn, so a turn wrongly started by either segment
    // would have reached the model by now.
    test::spinFor(1600ms);
    EXPECT_EQ(userPrompts.size(), 1);
    EXPECT_EQ(reader->events().back(), VoiceEvent::userTranscript(" ", false));
}

TEST_F(LocalVoiceEngineTest, AToolCallAnswerIsReportedAndItsResultAnswered) {
    start({tool("mcp_create_event", "Makes an event")});
    answers << QStringLiteral(R"(Okay. {"tool": "mcp_create_event", "arguments": {"title": "Lunch"}} then)")
            << QStringLiteral("Done, lunch is booked.");
    engine->sendText("Book lunch");
    ASSERT_TRUE(waitForKind(VoiceEvent::Kind::toolCall));
    const VoiceEvent call = reader->events().back();
    EXPECT_EQ(call.text, QStringLiteral("mcp_create_event"));
    EXPECT_EQ(call.arguments, QStringLiteral(R"({"title":"Lunch"})"));
    EXPECT_TRUE(QRegularExpression("^[0-9A-F-]{36}$").match(call.id).hasMatch());
    // The words around the call, "Okay." and "then", are not spoken; the reply counts as a tool
    // call alone.
    EXPECT_TRUE(spoken.isEmpty());
    EXPECT_TRUE(systemPrompts[0].contains(QStringLiteral("- mcp_create_event: Makes an event")));

    engine->sendToolResult(call.id, "mcp_create_event", QString(2000, u'r'));
    ASSERT_TRUE(waitForKind(VoiceEvent::Kind::assistantTurnEnded));
    ASSERT_EQ(userPrompts.size(), 2);
    // The 2000 characters of the result are cut to 1500 and enter the history as a user line. The
    // reply that made the call leaves no line of its own between the two.
    EXPECT_EQ(userPrompts[1], QStringLiteral("User: Book lunch\nUser: [Result of mcp_create_event]: ") + QString(1500, u'r'));
    EXPECT_EQ(spoken, QStringList{"Done, lunch is booked."});
}

TEST_F(LocalVoiceEngineTest, TalkingOverTheAnswerStopsItAndTheTurnStillEnds) {
    // Four seconds of tone leave plenty still to play when the user talks over it.
    speakSeconds = 4;
    start();
    answers << QStringLiteral("A long answer.");
    engine->sendText("Tell me");
    ASSERT_TRUE(test::runUntil([&] { return speechOutput->isSpeaking(); }));
    test::spinFor(300ms);
    segment("wait", true);
    EXPECT_TRUE(waitForKind(VoiceEvent::Kind::userSpeechStarted));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(waitForKind(VoiceEvent::Kind::assistantTurnEnded, 2s));
    // About 0.3 s has played by now, so an answer left to run would need some 3.7 s more, well
    // over this limit.
    EXPECT_LT(timer.elapsed(), 1500) << "the answer was not cut off";
}

TEST_F(LocalVoiceEngineTest, AnAnswerThatComesAfterInterruptOrStopIsDropped) {
    start();
    gate.emplace();
    answers << QStringLiteral("Too late.");
    engine->sendText("Hello");
    ASSERT_TRUE(test::runUntil([&] { return userPrompts.size() == 1; }));
    // The interrupt comes while the model is held at the gate, so the answer that set() lets
    // through belongs to a turn already given up.
    engine->interrupt();
    gate->set();
    test::spinFor(300ms);
    EXPECT_TRUE(spoken.isEmpty());
    EXPECT_FALSE(waitForKind(VoiceEvent::Kind::assistantTranscript, 100ms));

    // Stopped while the model answers: nothing is spoken after the end.
    gate.emplace();
    // The gate was replaced by a fresh one that is not set. The 300 ms spin above matters here,
    // since it lets the first completion leave the old gate before that is destroyed.
    answers << QStringLiteral("After the end.");
    engine->sendText("Again");
    ASSERT_TRUE(test::runUntil([&] { return userPrompts.size() == 2; }));
    engine->stop();
    gate->set();
    test::spinFor(500ms);
    EXPECT_TRUE(spoken.isEmpty()) << "an answer was spoken after stop()";
    EXPECT_FALSE(speechOutput->isSpeaking());
    ASSERT_TRUE(reader->ended());
    EXPECT_EQ(reader->events().back(), VoiceEvent::closed());
    // Stopping the engine finishes the transcriber exactly once, even with a completion still
    // pending.
    EXPECT_EQ(transcriber->finished, 1);
}

TEST_F(LocalVoiceEngineTest, AFailedCompletionIsReportedAndAudioIsHandedOn) {
    start();
    engine->sendAudio(QByteArray(4096, '\0'));
    // 4096 bytes are 2048 samples of 16 bits. A single byte is less than one sample and must add
    // nothing to the count.
    engine->sendAudio(QByteArray(1, '\0'));
    EXPECT_EQ(transcriber->appended, 2048);
    engine->sendText("Hello");
    ASSERT_TRUE(waitForKind(VoiceEvent::Kind::error));
    EXPECT_EQ(reader->events().back(), VoiceEvent::error("The model is not loaded."));
}

// The whole chain on the daemon: the microphone, the session's sound, on-device recognition
// that settles at a pause, the turn ended 1.1 s later, the model's answer spoken and saved.
TEST_F(LocalVoiceEngineTest, ASpokenRequestIsRecognisedAnsweredAndSpoken) {
    ASSERT_TRUE(speech::PocketSphinxEngine::hasModel(QLocale(QLocale::English, QLocale::UnitedStates)));
    QTemporaryDir dir;
    auto container = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
    ASSERT_TRUE(container.has_value());
    auto context = (*container)->makeContext();
    ASSERT_TRUE(context.has_value());
    // The default locale is process-wide. It is set to the locale whose model was checked above,
    // before the engine and session are made, and put back to the C locale at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    answers << QStringLiteral("It is sunny.");
    // No transcriber factory is passed here, unlike in SetUp, so the engine uses its own
    // recognition. The speech output is still the fixture's, which is why the answer shows up in
    // spoken.
    auto local = std::make_shared<LocalVoiceEngine>(
        "local", "tiny",
        [this](QString, QString, QString, QString user) -> QCoro::Task<QString> {
            userPrompts << user;
            // A further turn gets a harmless reply instead of the exception that the fixture's
            // model throws on an empty list.
            co_return answers.isEmpty() ? QStringLiteral("Nothing more.") : answers.takeFirst();
        },
        speechOutput.get());
    VoiceSession::Services services;
    auto session = VoiceSession::make(std::move(services));
    auto agent = store::AgentProfile::make();
    agent->setName(QStringLiteral("Ada"));
    test::await(session->start(local, agent, {}, nullptr, context->get(), true));
    ASSERT_EQ(session->state().kind, VoiceSession::State::Kind::listening)
        << session->state().failure.toStdString();

    // A spoken question at the microphone, then silence.
    const auto said = speech::EspeakSentenceSpeaker::synthesize(QStringLiteral("What is the weather like today?"), "en-us");
    ASSERT_TRUE(said);
    const auto mic = test::microphoneSamples(said->samples, said->sampleRate, 2);
    // Feeding runs on a second thread so that this one can keep waiting in runUntil while the
    // audio plays in. The join stands before the assertion because a failed ASSERT returns, and
    // destroying a thread that is still joinable ends the program.
    std::thread feeder([&] { daemon->feedMicrophone(mic); });
    const bool answered = test::runUntil([&] { return !spoken.isEmpty(); }, 20s);
    feeder.join();
    ASSERT_TRUE(answered) << "no turn ended";
    ASSERT_EQ(userPrompts.size(), 1);
    EXPECT_TRUE(userPrompts[0].startsWith(QStringLiteral("User: "))) << userPrompts[0].toStdString();
    // "User: " takes six characters, so more than eight means that at least three were recognised.
    // The recognised words themselves are not compared.
    EXPECT_GT(userPrompts[0].size(), 8);
    EXPECT_EQ(spoken, QStringList{"It is sunny."});
    ASSERT_TRUE(test::runUntil([&] { return session->state().kind == VoiceSession::State::Kind::listening; }, 5s));
    const auto messages = session->thread()->messages();
    // One message is the request and the other the answer, so index 1 is what the agent said.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1]->content(), QStringLiteral("It is sunny."));
    EXPECT_EQ(messages[1]->providerModel(), QStringLiteral("On-device"));
    session->end();
    QLocale::setDefault(QLocale::c());
}
