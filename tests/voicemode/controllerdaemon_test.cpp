// The hands-free controller over the real microphone source of a private PulseAudio daemon.
#include "voice/voicemodecontroller.h"

#include "audio/microphoneaudiosource.h"
#include "pulsedaemon.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace pellix;
using namespace std::chrono_literals;
using voice::VoiceModeState;

namespace {

// Quiet first: the pipe source gives nothing until it is fed, and the detector calibrates its
// noise floor on the first frames it gets.
std::vector<float> utterance() {
    const size_t lead = size_t(0.6 * 16000);
    std::vector<float> out(lead + size_t(0.8 * 16000), 0.0f);
    for (size_t i = lead; i < out.size(); ++i) out[i] = float(0.3 * std::sin(2 * M_PI * 300 * double(i) / 16000));
    out.resize(out.size() + 16000, 0.0f);  // the pause that ends it
    return out;
}

// Answers each utterance with a text, or fails while failing is set.
class Transcriber final : public voice::UtteranceTranscribing {
public:
    QCoro::Task<QString> transcribe(std::vector<float>, double) override {
        ++calls;
        if (failing) throw std::runtime_error("garbled");
        co_return QStringLiteral("tell me a story");
    }
    bool failing = false;
    int calls = 0;
};
class OneSentence final : public voice::VoiceReplyStreaming {
public:
    async::AsyncStream<QString> reply(std::vector<voice::VoiceTurn>) const override {
        auto [s, stream] = async::AsyncChannel<QString>::make();
        s.send(QStringLiteral("Once upon a time there was a fox. "));
        senders.push_back(s);  // held open: the reply is still speaking
        return std::move(stream);
    }
    mutable std::vector<async::AsyncSender<QString>> senders;
};
// Holds each sentence until stopped.
class HeldSpeaker final : public voice::SentenceSpeaking {
public:
    QCoro::Task<void> speak(QString) override {
        async::AsyncEvent done;
        waiting.push_back(done);
        co_await done.wait();
    }
    void stop() override {
        for (const auto &e : std::exchange(waiting, {})) e.set();
    }
    std::vector<async::AsyncEvent> waiting;
};

class ControllerDaemonTest : public ::testing::Test {
public:
    // A daemon of each test's own: a moved stream or a loaded source leaves nothing behind.
    void SetUp() override {
        daemon = new test::PulseDaemon({});
        ASSERT_TRUE(daemon->isRunning()) << daemon->failure().toStdString();
        controller = std::make_unique<voice::VoiceModeController>(
            QStringLiteral("On this device"), std::make_shared<audio::MicrophoneAudioSource>(), transcriber,
            std::make_shared<OneSentence>(), speaker, voice::VoiceActivityDetector(), [](const voice::VoiceTurn &) {},
            [](const QString &s) { return s; });
        test::await(controller->start());
        ASSERT_TRUE(test::runUntil([&] { return controller->isMicrophoneLive(); }));
    }
    void TearDown() override {
        controller.reset();
        test::runUntil([] { return daemon->sourceOutputs().isEmpty(); }, 3s);
        delete daemon;
        daemon = nullptr;
    }
    // The event loop must keep running while the FIFO drains: capture keeps only its newest
    // frames, so a blocked consumer would lose the utterance.
    // On a loaded machine a stall can still cost an utterance: say it again, as a person would.
    void speakWhile(const std::function<bool()> &until) {
        for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
            std::thread feeder([] { daemon->feedMicrophone(utterance()); });
            heard = test::runUntil(until, 6s);
            feeder.join();
        }
    }
    bool heard = false;

    static test::PulseDaemon *daemon;
    std::shared_ptr<Transcriber> transcriber = std::make_shared<Transcriber>();
    std::shared_ptr<HeldSpeaker> speaker = std::make_shared<HeldSpeaker>();
    std::unique_ptr<voice::VoiceModeController> controller;
};
test::PulseDaemon *ControllerDaemonTest::daemon = nullptr;

TEST_F(ControllerDaemonTest, AMovedSourceOutputWhileSpeakingReopensCaptureInListening) {
    speakWhile([&] { return controller->state() == VoiceModeState::speaking; });
    ASSERT_TRUE(heard) << voice::rawValue(controller->state()).toStdString();
    const QString module = daemon->loadPipeSource(QStringLiteral("mic2"));
    ASSERT_FALSE(module.isEmpty());
    const QStringList outputs = daemon->sourceOutputs();
    ASSERT_EQ(outputs.size(), 1);
    bool ok = false;
    daemon->pactl({QStringLiteral("move-source-output"), outputs.front(), QStringLiteral("mic2")}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(test::runUntil([&] { return controller->state() == VoiceModeState::listening && controller->isMicrophoneLive(); }, 15s));
    EXPECT_EQ(controller->generation(), 1) << "the reply was cancelled";
    ASSERT_TRUE(test::runUntil([&] { return daemon->sourceOutputs().size() == 1; }, 3s));
    EXPECT_NE(daemon->sourceOutputs().front(), outputs.front()) << "capture was opened again";
    controller->stop();
    daemon->pactl({QStringLiteral("unload-module"), module});
}

TEST_F(ControllerDaemonTest, ThreeFailedTranscriptionsEndInError) {
    transcriber->failing = true;
    for (int i = 1; i <= 3; ++i) {
        heard = false;
        speakWhile([&] { return transcriber->calls >= i; });
        ASSERT_TRUE(heard) << "utterance " << i;
        test::spinFor(50ms);
        if (transcriber->calls < 3) EXPECT_EQ(controller->state(), VoiceModeState::listening);
    }
    ASSERT_TRUE(test::runUntil([&] { return controller->state() == VoiceModeState::error; }, 3s));
    EXPECT_EQ(controller->errorMessage(), QStringLiteral("garbled"));
    EXPECT_TRUE(test::runUntil([&] { return daemon->sourceOutputs().isEmpty(); }, 3s)) << "the microphone closes";
}

}  // namespace
