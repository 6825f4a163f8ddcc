/*
 * Drives a VoiceModeController from microphone frames to spoken reply, with a fake at each end
 * that the test steers by hand. Frames sent into FakeSource pass through a real
 * VoiceActivityDetector; a finished utterance becomes a call in FakeTranscriber, its text a
 * request in FakeReplies, and the reply's sentences end up in FakeSpeaker. The fixture shares
 * ownership of the fakes with the controller, so a test can still inspect them once the controller
 * is gone. Work moves on only while the event loop turns, so tests send, then spin or wait for a
 * condition, and only then look.
 */
#include "voice/voicemodecontroller.h"

#include "async/asyncevent.h"
#include "support/testsupport.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using namespace pellix;
using namespace pellix::voice;
using namespace std::chrono_literals;

namespace {

// Five times the frame of the detector's own tests, so durations here come in steps of 100 ms.
constexpr size_t frameSamples = 1600;  // 100 ms at 16 kHz

AudioFrame silence() { return AudioFrame(frameSamples, 0.0f); }
// A sine with peak 0.3 has an RMS of 0.3 / √2 ≈ 0.212, about -13.5 dBFS. That is far over the -52
// dBFS threshold a detector calibrated on digital silence ends up with, whether or not the
// assistant is speaking.
AudioFrame loud() {
    AudioFrame f(frameSamples);
    for (size_t i = 0; i < f.size(); ++i) f[i] = 0.3f * float(std::sin(double(i) * 0.2));
    return f;
}

// A microphone the test speaks into frame by frame.
class FakeSource final : public VoiceAudioSource {
public:
    FakeSource() {
        // The system channel is made once and outlives each capture, so an event can be sent
        // whatever the microphone is doing. The frame channel is made anew by each start().
        auto [s, stream] = async::AsyncChannel<VoiceSystemEvent>::make();
        system = std::move(s);
        m_system = std::move(stream);
    }
    double sampleRate() const override { return 16000; }
    QCoro::Task<async::AsyncStream<AudioFrame>> start() override {
        // Counted before the failure check, so an attempt that throws counts too.
        ++starts;
        if (failWith) throw std::runtime_error(failWith->toStdString());
        auto [s, stream] = async::AsyncChannel<AudioFrame>::make();
        frames = std::move(s);
        running = true;
        // A structured binding is not moved implicitly on return, hence the explicit move.
        co_return std::move(stream);
    }
    void stop() override {
        ++stops;
        running = false;
        // Finishing the sender ends the stream for its reader. Before the first start() there is
        // no channel yet, which the check allows for.
        if (frames) frames.finish();
    }
    async::AsyncStream<VoiceSystemEvent> &systemEvents() override { return m_system; }

    async::AsyncSender<AudioFrame> frames;
    async::AsyncSender<VoiceSystemEvent> system;
    std::optional<QString> failWith;
    int starts = 0;
    int stops = 0;
    bool running = false;

private:
    async::AsyncStream<VoiceSystemEvent> m_system;
};

// Each utterance waits until the test settles it, in any order.
class FakeTranscriber final : public UtteranceTranscribing {
public:
    struct Call {
        // Only the length is kept: enough to tell a long utterance from a short one, and so to
        // check the order of the calls.
        size_t samples = 0;
        async::AsyncEvent done;
        std::optional<QString> text;
        QString error;
    };
    QCoro::Task<QString> transcribe(std::vector<float> samples, double) override {
        // Shared between the list and the suspended coroutine, so the call stays valid while later
        // utterances make the list grow.
        auto call = std::make_shared<Call>();
        call->samples = samples.size();
        calls.push_back(call);
        // Read when the call begins, so it must be set before the utterance is sent. A call
        // already waiting still needs settle() or fail().
        if (immediate) {
            call->text = *immediate;
        } else {
            co_await call->done.wait();
        }
        // A missing text is what marks a failure: fail() fills in only the error and leaves the
        // text unset.
        if (!call->text) throw std::runtime_error(call->error.toStdString());
        co_return QString(*call->text);
    }
    void settle(size_t i, QString text) {
        // The text goes in before the event is set, because the woken coroutine reads it at once.
        // at() throws if utterance i has not reached the transcriber yet.
        calls.at(i)->text = std::move(text);
        calls.at(i)->done.set();
    }
    void fail(size_t i, QString error) {
        calls.at(i)->error = std::move(error);
        calls.at(i)->done.set();
    }
    std::vector<std::shared_ptr<Call>> calls;
    std::optional<QString> immediate;
};

// The model: every request's history kept, its deltas sent by the test.
class FakeReplies final : public VoiceReplyStreaming {
public:
    async::AsyncStream<QString> reply(std::vector<VoiceTurn> history) const override {
        auto [s, stream] = async::AsyncChannel<QString>::make();
        requests.push_back(std::move(history));
        // Request and sender are stored in one call without suspending, so once requests has n
        // entries, senders[n - 1] is there to use.
        senders.push_back(s);
        return std::move(stream);
    }
    // Mutable because reply() is const in the interface yet has to record what it was asked.
    mutable std::vector<std::vector<VoiceTurn>> requests;
    mutable std::vector<async::AsyncSender<QString>> senders;
};

// Speaks in no time unless held; a stop frees the waiting sentence after stopLatency.
class FakeSpeaker final : public SentenceSpeaking {
public:
    QCoro::Task<void> speak(QString sentence) override {
        // Noted when speech begins, so spoken also lists a sentence that is later cut off.
        spoken << sentence;
        if (!hold) co_return;
        async::AsyncEvent done;
        // The list holds a copy of the event; setting that copy wakes the coroutine waiting on the
        // local one.
        waiting.push_back(done);
        co_await done.wait();
    }
    void stop() override {
        ++stops;
        // The waiting list is emptied at once, though the sentences are freed later. A sentence
        // begun after the stop lands in the new list, and this timer does not release it. The
        // lambda owns its events and does not touch the speaker.
        auto free = std::exchange(waiting, {});
        QTimer::singleShot(stopLatency, [free] {
            for (const auto &e : free) e.set();
        });
    }
    void releaseAll() {
        // The list is swapped out first, so a sentence that starts waiting while these are woken
        // is not added to the vector being walked.
        for (const auto &e : std::exchange(waiting, {})) e.set();
    }
    QStringList spoken;
    bool hold = false;
    std::chrono::milliseconds stopLatency{0};
    std::vector<async::AsyncEvent> waiting;
    int stops = 0;
};

class VoiceModeControllerTest : public ::testing::Test {
public:
    void SetUp() override { make(); }

    void make() {
        source = std::make_shared<FakeSource>();
        transcriber = std::make_shared<FakeTranscriber>();
        replies = std::make_shared<FakeReplies>();
        speaker = std::make_shared<FakeSpeaker>();
        controller = std::make_unique<VoiceModeController>(
            QStringLiteral("On this device"), source, transcriber, replies, speaker, VoiceActivityDetector(),
            [this](const VoiceTurn &t) { saved.push_back(t); }, [](const QString &s) { return s; });
    }

    void startListening() {
        test::await(controller->start());
        ASSERT_TRUE(test::runUntil([&] { return controller->isMicrophoneLive(); }));
        // 500 ms of silence, more than the 320 ms the detector calibrates on. Without it the first
        // loud frames would be taken for room noise and start nothing.
        for (int i = 0; i < 5; ++i) source->frames.send(silence());  // calibration
        test::spinFor(20ms);
    }

    // An utterance of ms milliseconds and the pause that ends it.
    void utter(int ms) {
        // Whole frames only: 300 gives three, 250 would give two. Two frames are 200 ms voiced,
        // under the 250 ms an utterance needs, so 300 is the shortest useful value.
        for (int i = 0; i < ms / 100; ++i) source->frames.send(loud());
        // 800 ms of quiet; the detector closes the utterance at 700 ms, on the seventh frame.
        for (int i = 0; i < 8; ++i) source->frames.send(silence());
        test::spinFor(20ms);
    }
    void speechStarts() {
        // 300 ms is past the 120 ms that start speech, and with no pause after it the utterance
        // stays open.
        for (int i = 0; i < 3; ++i) source->frames.send(loud());
        test::spinFor(20ms);
    }

    QStringList userTurns(const std::vector<VoiceTurn> &turns) const {
        QStringList out;
        for (const auto &t : turns)
            if (t.role == QLatin1String("user")) out << t.text;
        return out;
    }

    std::shared_ptr<FakeSource> source;
    std::shared_ptr<FakeTranscriber> transcriber;
    std::shared_ptr<FakeReplies> replies;
    std::shared_ptr<FakeSpeaker> speaker;
    std::unique_ptr<VoiceModeController> controller;
    // What the save callback received, in order. It can differ from controller->turns(): a cut-off
    // reply is saved without the interrupted mark.
    std::vector<VoiceTurn> saved;
};

TEST_F(VoiceModeControllerTest, TranscriptionsFinishingInReverseReachTheModelInSpokenOrder) {
    startListening();
    utter(1500);
    utter(300);
    ASSERT_EQ(transcriber->calls.size(), 2u);
    EXPECT_GT(transcriber->calls[0]->samples, transcriber->calls[1]->samples);
    transcriber->settle(1, QStringLiteral("and then the short one"));
    test::spinFor(30ms);
    EXPECT_TRUE(replies->requests.empty()) << "the later utterance waits for the earlier one";
    transcriber->settle(0, QStringLiteral("first the long question"));
    // Settling the first utterance releases both. Each makes a request of its own, and the later
    // one carries both user turns.
    ASSERT_TRUE(test::runUntil([&] { return replies->requests.size() == 2; }));
    EXPECT_EQ(userTurns(replies->requests.back()),
              (QStringList{QStringLiteral("first the long question"), QStringLiteral("and then the short one")}));
    EXPECT_EQ(userTurns(controller->turns()), userTurns(replies->requests.back()));
    EXPECT_EQ(controller->state(), VoiceModeState::thinking);
}

TEST_F(VoiceModeControllerTest, ACutOffReplyIsClosedBeforeTheNextUserTurn) {
    speaker->hold = true;
    speaker->stopLatency = 200ms;  // a synthesiser that takes a moment to fall silent
    startListening();
    utter(500);
    transcriber->settle(0, QStringLiteral("tell me about owls"));
    ASSERT_TRUE(test::runUntil([&] { return replies->requests.size() == 1; }));
    // The whole reply has arrived; the reply waits for its last sentence to be spoken.
    replies->senders[0].send(QStringLiteral("Owls hunt mostly at night. They fly almost silently. Their eyes are huge."));
    replies->senders[0].finish();
    // Sentences are spoken one at a time: the next reaches the speaker only after the one before
    // it has been released.
    ASSERT_TRUE(test::runUntil([&] { return speaker->waiting.size() == 1; }));
    EXPECT_EQ(controller->state(), VoiceModeState::speaking);
    speaker->releaseAll();
    ASSERT_TRUE(test::runUntil([&] { return speaker->spoken.size() == 2 && speaker->waiting.size() == 1; }));
    speaker->releaseAll();
    // The third sentence has begun but is not released, so the record of the reply must stop after
    // the second.
    ASSERT_TRUE(test::runUntil([&] { return speaker->spoken.size() == 3 && speaker->waiting.size() == 1; }));

    transcriber->immediate = QStringLiteral("what do they eat");
    utter(500);  // barge-in and its utterance
    ASSERT_TRUE(test::runUntil([&] { return replies->requests.size() == 2; }));
    const QString spoken = QStringLiteral("Owls hunt mostly at night. They fly almost silently.");
    const std::vector<VoiceTurn> expected{{QStringLiteral("user"), QStringLiteral("tell me about owls")},
                                          {QStringLiteral("assistant"), spoken + VoiceModeController::interruptedMark},
                                          {QStringLiteral("user"), QStringLiteral("what do they eat")}};
    EXPECT_EQ(controller->turns(), expected);
    EXPECT_EQ(replies->requests[1], expected);
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[1], (VoiceTurn{QStringLiteral("assistant"), spoken}));
    EXPECT_EQ(saved[2].text, QStringLiteral("what do they eat"));
    const auto &lines = controller->lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, spoken + QStringLiteral(" …"));
    EXPECT_TRUE(lines[1].isFinal);
    // Longer than the 200 ms stop latency, so the held sentence has been freed and the old reply
    // has had time to unwind.
    test::spinFor(300ms);
    EXPECT_EQ(controller->turns().size(), 3u) << "the late cancellation ending records nothing more";
}

TEST_F(VoiceModeControllerTest, BargeInWhileThinkingDropsTheEmptyReplyLine) {
    startListening();
    utter(500);
    transcriber->settle(0, QStringLiteral("hello there"));
    ASSERT_TRUE(test::runUntil([&] { return replies->requests.size() == 1; }));
    // The model has sent nothing yet, so there is no reply text to keep and only the user's line
    // remains.
    speechStarts();
    EXPECT_EQ(controller->state(), VoiceModeState::interrupted);
    EXPECT_EQ(controller->interruption(), InterruptionCause::bargeIn);
    EXPECT_EQ(controller->generation(), 1);
    ASSERT_EQ(controller->lines().size(), 1u);
    EXPECT_EQ(controller->lines()[0].role, QStringLiteral("user"));
    EXPECT_TRUE(controller->isMicrophoneLive());
}

TEST_F(VoiceModeControllerTest, DestroyingMidReplyClosesTheMicrophoneAndStopsTheReply) {
    speaker->hold = true;
    startListening();
    utter(500);
    transcriber->settle(0, QStringLiteral("a long story please"));
    ASSERT_TRUE(test::runUntil([&] { return replies->requests.size() == 1; }));
    replies->senders[0].send(QStringLiteral("Once upon a time there was a fox. "));
    ASSERT_TRUE(test::runUntil([&] { return speaker->waiting.size() == 1; }));
    ASSERT_TRUE(source->running);
    controller.reset();
    // Checked without turning the event loop: the destructor itself has to close the microphone.
    // The reply's stream may take a few turns more, since the speaker frees its sentence from a
    // timer.
    EXPECT_FALSE(source->running);
    EXPECT_GE(speaker->stops, 1);
    ASSERT_TRUE(test::runUntil([&] { return replies->senders[0].consumerGone(); }))
        << "the reply's stream is released, so its request stops";
}

TEST_F(VoiceModeControllerTest, TranscriptionFailuresKeepListeningTwiceAndEndInErrorTheThirdTime) {
    startListening();
    utter(300);
    transcriber->fail(0, QStringLiteral("garbled"));
    test::spinFor(20ms);
    EXPECT_EQ(controller->notice(), QStringLiteral("Couldn't understand that (garbled). Try again."));
    EXPECT_EQ(controller->state(), VoiceModeState::listening);
    utter(300);
    // Blank text is a success that heard nothing. It sets the count of failures back to zero, so
    // calls 2 and 3 are failures one and two, and call 4 is the third in a row. Without the reset,
    // call 3 would already end in error.
    transcriber->settle(1, QStringLiteral("   "));
    test::spinFor(20ms);
    EXPECT_EQ(controller->notice(), VoiceModeController::notCaught);
    for (size_t i = 2; i < 4; ++i) {
        utter(300);
        transcriber->fail(i, QStringLiteral("garbled"));
        test::spinFor(20ms);
        EXPECT_EQ(controller->state(), VoiceModeState::listening) << "the success reset the count";
    }
    utter(300);
    transcriber->fail(4, QStringLiteral("garbled"));
    ASSERT_TRUE(test::runUntil([&] { return controller->state() == VoiceModeState::error; }));
    EXPECT_EQ(controller->errorMessage(), QStringLiteral("garbled"));
    EXPECT_FALSE(controller->isMicrophoneLive());

    test::await(controller->start());  // a retry clears the notice and listens again
    EXPECT_EQ(controller->notice(), std::nullopt);
    EXPECT_EQ(controller->state(), VoiceModeState::listening);
}

TEST_F(VoiceModeControllerTest, AMicrophoneThatCannotStartEndsInError) {
    source->failWith = QStringLiteral("Pellix is not allowed to use the microphone.");
    test::await(controller->start());
    // The failure shows up as a state and a message; start() itself completes normally.
    ASSERT_TRUE(test::runUntil([&] { return controller->state() == VoiceModeState::error; }));
    EXPECT_EQ(controller->errorMessage(), QStringLiteral("Pellix is not allowed to use the microphone."));
    EXPECT_FALSE(controller->isMicrophoneLive());
}

TEST_F(VoiceModeControllerTest, AConfigurationChangeWhileSpeakingReopensCaptureInListening) {
    speaker->hold = true;
    startListening();
    utter(500);
    transcriber->settle(0, QStringLiteral("hello"));
    ASSERT_TRUE(test::runUntil([&] { return replies->requests.size() == 1; }));
    replies->senders[0].send(QStringLiteral("Hello to you as well, friend. "));
    ASSERT_TRUE(test::runUntil([&] { return controller->state() == VoiceModeState::speaking; }));
    source->system.send(VoiceSystemEvent::configurationChanged());
    // Both conditions are needed: the microphone may still count as live from the first capture
    // until the second one starts.
    ASSERT_TRUE(test::runUntil([&] { return source->starts == 2 && controller->isMicrophoneLive(); }));
    EXPECT_EQ(controller->state(), VoiceModeState::listening);
    EXPECT_EQ(controller->generation(), 1);
}

TEST_F(VoiceModeControllerTest, PauseOnlyWhileListeningAndStartOnlyFromIdleOrError) {
    startListening();
    test::await(controller->start());
    // A start() while listening is ignored, so the source was opened just once.
    EXPECT_EQ(source->starts, 1);
    controller->pause();
    EXPECT_EQ(controller->state(), VoiceModeState::interrupted);
    EXPECT_EQ(controller->interruption(), InterruptionCause::userPause);
    EXPECT_FALSE(controller->isMicrophoneLive());
    controller->resume();
    ASSERT_TRUE(test::runUntil([&] { return controller->isMicrophoneLive(); }));
    EXPECT_EQ(controller->state(), VoiceModeState::listening);
    controller->stop();
    EXPECT_EQ(controller->state(), VoiceModeState::idle);
    EXPECT_FALSE(source->running);
}

TEST_F(VoiceModeControllerTest, AReplyIsSpokenSentenceBySentenceAndRecorded) {
    startListening();
    utter(500);
    // The surrounding blanks and the newline are trimmed before the text is recorded, as saved[0]
    // shows below.
    transcriber->settle(0, QStringLiteral("  how are you \n"));
    ASSERT_TRUE(test::runUntil([&] { return replies->requests.size() == 1; }));
    replies->senders[0].send(QStringLiteral("I am doing well today, thanks. "));
    replies->senders[0].send(QStringLiteral("And you?"));
    // Nothing follows "And you?" to mark it as complete; the end of the stream sends it to the
    // speaker.
    replies->senders[0].finish();
    ASSERT_TRUE(test::runUntil([&] { return controller->state() == VoiceModeState::listening; }));
    EXPECT_EQ(speaker->spoken, (QStringList{QStringLiteral("I am doing well today, thanks."), QStringLiteral("And you?")}));
    ASSERT_EQ(controller->lines().size(), 2u);
    EXPECT_TRUE(controller->lines()[1].isFinal);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].text, QStringLiteral("how are you"));
    EXPECT_EQ(saved[1], (VoiceTurn{QStringLiteral("assistant"), QStringLiteral("I am doing well today, thanks. And you?")}));
}

TEST(VoiceModeControllerLevel, MapsDecibelsOntoTheMeter) {
    EXPECT_EQ(VoiceModeController::levelFromDb(-60), 0.0f);
    EXPECT_EQ(VoiceModeController::levelFromDb(-120), 0.0f);
    // The scale is linear from -60 to -10 dB: (-35 + 60) / 50 = 0.5. Values outside are clamped.
    EXPECT_FLOAT_EQ(VoiceModeController::levelFromDb(-35), 0.5f);
    EXPECT_EQ(VoiceModeController::levelFromDb(-10), 1.0f);
    EXPECT_EQ(VoiceModeController::levelFromDb(3), 1.0f);
    // NaN needs a case of its own, as it compares false with both limits and would slip through a
    // plain clamp.
    EXPECT_EQ(VoiceModeController::levelFromDb(std::nan("")), 0.0f);
}

}  // namespace
