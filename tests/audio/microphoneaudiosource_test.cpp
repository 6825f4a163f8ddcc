/*
 * Runs the microphone source against a private PulseAudio daemon: samples go into the daemon's
 * FIFO, come back as frames on an async stream, and are compared exactly with what was written.
 * One daemon serves the whole suite, so a test that changes the default source or unloads the
 * microphone has to put it back. Route changes are made through pactl and read from the source's
 * event stream, while the daemon's own list of source outputs shows whether a recording is open.
 * The last test needs no daemon and stands outside the fixture.
 */
#include "audio/microphoneaudiosource.h"

#include "audio/audiocapturesession.h"

#include "pulsedaemon.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace pellix;
using namespace pellix::audio;
using namespace pellix::test;
using namespace std::chrono_literals;
using voice::AudioFrame;
using voice::VoiceSystemEvent;

namespace {

// Samples no two of which are alike, so a run can be found again in what was recorded.
std::vector<float> ramp(size_t n, size_t offset = 0) {
    std::vector<float> out(n);
    // Dividing by a power of two is exact in float here, so values can be compared with ==. The +
    // 1 keeps the first sample off zero and so apart from silence; 16000 samples run from 1/65536
    // to about 0.244.
    for (size_t i = 0; i < n; ++i) out[i] = float(i + offset + 1) / 65536.0f;
    return out;
}

// The stream is taken by reference and must outlive the task; an empty result marks its end.
QCoro::Task<std::optional<AudioFrame>> nextFrame(async::AsyncStream<AudioFrame> &stream) {
    co_return co_await stream.next();
}

}  // namespace

class MicrophoneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = new PulseDaemon({}); }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }
    // The daemon's constructor reports trouble through isRunning() and does not throw, so it is
    // checked before each test.
    void SetUp() override { ASSERT_TRUE(daemon->isRunning()) << daemon->failure().toStdString(); }

    // Reads frames until `count` samples arrived (or the stream ends).
    std::vector<float> record(async::AsyncStream<AudioFrame> &stream, size_t count, std::vector<size_t> *sizes = nullptr) {
        std::vector<float> got;
        // Whole frames are appended, so the result can exceed count by part of a frame; a shorter
        // one means that the stream ended.
        while (got.size() < count) {
            auto frame = await(nextFrame(stream), 10s);
            if (!frame) break;
            if (sizes) sizes->push_back(frame->size());
            got.insert(got.end(), frame->begin(), frame->end());
        }
        return got;
    }

    std::vector<VoiceSystemEvent> eventsWithin(MicrophoneAudioSource &source, std::chrono::milliseconds d) {
        // Draining empties the queue, so a call whose result is ignored serves to clear events
        // before the next check.
        spinFor(d);
        return source.systemEvents().drainReady();
    }

    static PulseDaemon *daemon;
};
PulseDaemon *MicrophoneTest::daemon = nullptr;

TEST_F(MicrophoneTest, DeliversTheFileAs16kHzMonoFrames) {
    MicrophoneAudioSource source;
    EXPECT_EQ(source.sampleRate(), 16000);
    auto frames = await(source.start());
    const auto written = ramp(16000);
    ASSERT_TRUE(daemon->feedMicrophone(written));
    std::vector<size_t> sizes;
    const auto got = record(frames, 16000, &sizes);
    for (size_t s : sizes) EXPECT_EQ(s, MicrophoneAudioSource::samplesPerFrame);
    // With frames of 320, record stops after 50 of them at exactly 16000 samples, so the run is
    // found only if the first sample received is the first one written.
    const auto at = std::search(got.begin(), got.end(), written.begin(), written.end());
    EXPECT_NE(at, got.end()) << "the file's samples arrive in order, none lost";
    // The second stop must do nothing; afterwards the stream ends and the daemon lists no
    // recording.
    source.stop();
    source.stop();
    EXPECT_FALSE(await(nextFrame(frames)).has_value());
    EXPECT_TRUE(daemon->sourceOutputs().isEmpty());
}

TEST_F(MicrophoneTest, StopWhenIdleAndASecondStartEndsTheFirstStream) {
    MicrophoneAudioSource source;
    source.stop();
    auto first = await(source.start());
    auto second = await(source.start());
    EXPECT_FALSE(await(nextFrame(first)).has_value());
    // Asked of the daemon, since a first recording left open there would not show in the streams.
    EXPECT_EQ(daemon->sourceOutputs().size(), 1);
    ASSERT_TRUE(daemon->feedMicrophone(ramp(3200)));
    EXPECT_FALSE(record(second, 320).empty());
}

// A busy UI thread loses no speech: a tone from t=0 that plays out while the consumer's thread
// is blocked for longer than the old 64-frame queue held (1.28 s) arrives whole.
TEST_F(MicrophoneTest, ABlockedConsumerLosesNothingOfAnUtterance) {
    static_assert(MicrophoneAudioSource::framesKept * MicrophoneAudioSource::samplesPerFrame >= 2 * 16000,
                  "at least two seconds wait for the consumer");
    MicrophoneAudioSource source;
    auto frames = await(source.start());
    // 90 frames are more than 64 and fit in the 100 that the assertion guarantees at 320 samples
    // each.
    const auto written = ramp(90 * 320, 11);  // 1.8 s
    ASSERT_TRUE(daemon->feedMicrophone(written));
    // Sleeping runs no event loop, so the frames have to be queued without help from this thread.
    // 2.5 s outlasts the 1.8 s of sound.
    std::this_thread::sleep_for(2500ms);  // the thread that reads does nothing else meanwhile
    std::vector<float> got;
    const auto whole = [&] {
        // got grows over repeated calls, so the run is also found when it is split between two
        // drains.
        for (const auto &frame : frames.drainReady()) got.insert(got.end(), frame.begin(), frame.end());
        return std::search(got.begin(), got.end(), written.begin(), written.end()) != got.end();
    };
    // What came while blocked must all be kept; on a loaded machine the daemon may still be
    // delivering the utterance's end, which may come after.
    EXPECT_TRUE(test::runUntil(whole, 10s)) << got.size() << " samples waited; the utterance's first is "
                                           << (std::find(got.begin(), got.end(), written.front()) != got.end() ? "there" : "lost");
}

TEST_F(MicrophoneTest, OnlyTheNewestFramesOfTheKeptTimeWait) {
    MicrophoneAudioSource source;
    auto frames = await(source.start());
    // A whole number of frames, so the last sample written also ends a frame. With 100 frames kept
    // this is 130 frames, 41600 samples or 2.6 s, and the wait below is 3.3 s.
    const auto written = ramp((MicrophoneAudioSource::framesKept + 30) * 320, 7);
    ASSERT_TRUE(daemon->feedMicrophone(written));
    // Nobody reads while it all plays out in real time and a little more.
    spinFor(std::chrono::milliseconds((MicrophoneAudioSource::framesKept + 30) * 20 + 700));
    const auto waiting = frames.drainReady();
    // The 30 oldest frames must have been dropped; the last sample then shows that the newest were
    // kept.
    ASSERT_EQ(waiting.size(), MicrophoneAudioSource::framesKept);
    EXPECT_EQ(waiting.back().back(), written.back());
}

TEST_F(MicrophoneTest, AMovedStreamReportsOneConfigurationChange) {
    MicrophoneAudioSource source;
    auto frames = await(source.start());
    const QString module = daemon->loadPipeSource("mic2");
    ASSERT_FALSE(module.isEmpty());
    const QStringList outputs = daemon->sourceOutputs();
    ASSERT_EQ(outputs.size(), 1);
    bool ok = false;
    daemon->pactl({"move-source-output", outputs.front(), "mic2"}, &ok);
    ASSERT_TRUE(ok);
    const auto events = eventsWithin(source, 800ms);
    EXPECT_EQ(events, std::vector<VoiceSystemEvent>{VoiceSystemEvent::configurationChanged()});
    // A new default source (the stream follows it) is one change too, however it is told.
    daemon->pactl({"move-source-output", outputs.front(), "mic"}, &ok);
    // Moving back is a change of its own; its event is discarded here so that it is not counted
    // with the next one.
    eventsWithin(source, 500ms);
    daemon->pactl({"set-default-source", "mic2"}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(eventsWithin(source, 800ms), std::vector<VoiceSystemEvent>{VoiceSystemEvent::configurationChanged()});
    daemon->pactl({"set-default-source", "mic"});
    eventsWithin(source, 500ms);
    // Stopped before mic2 is unloaded, so that the unloading must bring no event.
    source.stop();
    daemon->pactl({"unload-module", module});
    EXPECT_TRUE(eventsWithin(source, 300ms).empty()) << "nothing after stop";
}

TEST_F(MicrophoneTest, LosingTheSourceIsARouteLossAndNoSourceIsNoMicrophone) {
    MicrophoneAudioSource source;
    auto frames = await(source.start());
    // Takes the source away under a running recording. The daemon was made without a sink, so no
    // monitor is left to record from instead.
    daemon->pactl({"unload-module", daemon->micModule()});
    const auto events = eventsWithin(source, 800ms);
    EXPECT_EQ(events, std::vector<VoiceSystemEvent>{
                          VoiceSystemEvent::interruptionBegan(voice::InterruptionCause::routeLost)});
    source.stop();
    EXPECT_FALSE(await(AudioCaptureSession::requestMicrophoneAccess()));
    try {
        auto none = await(source.start());
        ADD_FAILURE() << "started without a source";
    } catch (const MicrophoneError &e) {
        EXPECT_EQ(e.errorDescription(), MicrophoneError::noMicrophone);
    }
    // Later tests share the daemon, so a source named mic is put back as the default.
    daemon->pactl({"load-module", "module-pipe-source", "source_name=mic", "file=" + daemon->dir() + "/mic.fifo",
                   "format=float32le", "rate=16000", "channels=1"});
    daemon->pactl({"set-default-source", "mic"});
    EXPECT_TRUE(await(AudioCaptureSession::requestMicrophoneAccess()));
}

TEST_F(MicrophoneTest, ADroppedSourceLeavesNoStreamOpen) {
    {
        // No stop() here: destroying the source has to end the recording by itself.
        auto source = std::make_unique<MicrophoneAudioSource>();
        auto frames = await(source->start());
        ASSERT_EQ(daemon->sourceOutputs().size(), 1);
    }
    EXPECT_TRUE(daemon->sourceOutputs().isEmpty());

    // A start that ends after stop() closes what it opened.
    MicrophoneAudioSource source;
    auto starting = source.start();
    // stop() comes before the start has been awaited; the stream that the start then yields must
    // already be ended.
    source.stop();
    auto frames = await(std::move(starting));
    EXPECT_FALSE(await(nextFrame(frames)).has_value());
    EXPECT_TRUE(daemon->sourceOutputs().isEmpty());
}

// PULSE_SERVER names a socket that does not exist in a fresh directory, so there is nothing to
// connect to. Only the prefix of the message is compared, and the variable is unset again for
// whatever runs next in this process.
TEST(MicrophoneWithoutServer, ARefusingServerIsAnError) {
    QTemporaryDir dir;
    qputenv("PULSE_SERVER", ("unix:" + dir.path() + "/none").toUtf8());
    EXPECT_FALSE(await(AudioCaptureSession::requestMicrophoneAccess()));
    MicrophoneAudioSource source;
    try {
        auto frames = await(source.start());
        ADD_FAILURE() << "started without a server";
    } catch (const MicrophoneError &e) {
        EXPECT_TRUE(e.errorDescription().startsWith(MicrophoneError::couldNotStartPrefix)) << e.what();
    }
    qunsetenv("PULSE_SERVER");
}
