/*
 * Checks microphone capture and speaker playback against a private PulseAudio daemon that the
 * whole suite shares. Captured sound is fed in as a generated tone and counted in the capture
 * callback; played sound is recorded from the monitor of a null sink and compared with what was
 * sent. The stream counts reported by the daemon show whether streams were opened and closed. The
 * waits are in real time, so the limits on duration are loose.
 */
#include "voicesession/voiceaudioio.h"

#include "pulsedaemon.h"
#include "speech/transcriptionengine.h"
#include "support/testsupport.h"
#include "voicesession/voicesessionengine.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

using namespace pellix;
using namespace pellix::voicesession;
using namespace pellix::test;
using namespace std::chrono_literals;

namespace {

std::vector<float> tone(double seconds, double amplitude = 0.5) {
    std::vector<float> out(size_t(seconds * 16000));
    for (size_t i = 0; i < out.size(); ++i) out[i] = float(amplitude * std::sin(2 * M_PI * 440 * double(i) / 16000));
    return out;
}

// Seconds of samples louder than the floor.
double audibleSeconds(const QByteArray &raw, int rate) {
    // Samples near a zero crossing fall under the floor, so a tone reads a little short: with a
    // peak of 20000 about 3% of the samples are below 1000, and half a second counts as roughly
    // 0.48. A trailing odd byte is ignored.
    qsizetype loud = 0;
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2) {
        qint16 s = 0;
        std::memcpy(&s, raw.constData() + i, 2);
        if (std::abs(int(s)) > 1000) ++loud;
    }
    return double(loud) / rate;
}

QByteArray loudTone(double seconds, int rate) {
    QByteArray out(qsizetype(seconds * rate) * 2, '\0');
    for (qsizetype i = 0; i < out.size() / 2; ++i) {
        const qint16 s = qint16(20000 * std::sin(2 * M_PI * 300 * double(i) / rate));
        std::memcpy(out.data() + 2 * i, &s, 2);
    }
    return out;
}

}  // namespace

class VoiceAudioIOTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        daemon = new PulseDaemon({.withSink = true});
        // A sink at the engines' own output format, so played bytes come back unchanged.
        daemon->pactl({"load-module", "module-null-sink", "sink_name=voice24", "rate=24000", "channels=1", "format=s16le"});
        // Playback has to land on this sink, because the tests record from voice24.monitor.
        daemon->pactl({"set-default-sink", "voice24"});
    }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(daemon->isRunning()) << daemon->failure().toStdString(); }

    // One entry for each open playback stream. Skipping empty parts matters: without it, no output
    // would still split into one empty entry.
    QStringList sinkInputs() const { return daemon->pactl({"list", "short", "sink-inputs"}).split('\n', Qt::SkipEmptyParts); }

    static PulseDaemon *daemon;
};
PulseDaemon *VoiceAudioIOTest::daemon = nullptr;

TEST_F(VoiceAudioIOTest, CapturesSixteenBitBlocksAtTheEnginesRate) {
    for (int rate : {24000, 16000}) {
        VoiceAudioIO audio;
        std::mutex mutex;
        qsizetype bytes = 0;
        bool evenBlocks = true;
        await(audio.start(rate, 0, [&](QByteArray pcm) {
            // The lock guards the counters, which the capture callback and the test body share.
            std::lock_guard lock(mutex);
            bytes += pcm.size();
            evenBlocks = evenBlocks && pcm.size() == VoiceAudioIO::blockFrames * 2;
        }));
        const double seconds = 1.5;
        std::thread feeder([&] { daemon->feedMicrophone(tone(seconds)); });
        feeder.join();
        // Gives the last captured blocks time to arrive before the stream is stopped.
        spinFor(400ms);
        audio.stop();
        std::lock_guard lock(mutex);
        const double frames = double(bytes) / 2;
        // At 24000 Hz the 1.5 s tone is 36000 frames, so counts between 21600 and 57600 pass. The
        // upper limit catches capture at a wrong, higher rate.
        EXPECT_GT(frames, seconds * rate * 0.6) << rate;
        EXPECT_LT(frames, seconds * rate * 1.6) << rate;
        EXPECT_TRUE(evenBlocks) << rate;
        // Read after stop(), so the last measured level has to survive it.
        EXPECT_GT(audio.inputLevel(), 0.3f) << rate;
    }
}

TEST_F(VoiceAudioIOTest, PlayedBytesReachTheSpeakerUnchanged) {
    VoiceAudioIO audio;
    await(audio.start(24000, 24000, [](QByteArray) {}));
    ASSERT_TRUE(audio.isPlaybackConfigured());
    MonitorRecorder recorder(*daemon, "voice24.monitor", 24000);
    QByteArray pattern(24000, '\0');  // half a second of varied, loud samples
    for (qsizetype i = 0; i < pattern.size() / 2; ++i) {
        // 7919 shares no factor with 40000, so the values repeat only after 40000 samples. The
        // pattern has 12000, all different, so a match can't come from the wrong place.
        const qint16 s = qint16(((i * 7919) % 40000) - 20000);
        std::memcpy(pattern.data() + 2 * i, &s, 2);
    }
    audio.play(pattern.left(10001));  // an odd byte count: the last byte is dropped
    // Starts again at the byte dropped above, so the two chunks join into the whole pattern. Had
    // the odd byte been kept, each later sample would be shifted by one byte.
    audio.play(pattern.mid(10000));
    spinFor(1200ms);
    const QByteArray heard = recorder.finish();

    audio.stop();
    // The server fades a new stream in over its first few milliseconds; the rest comes back as sent.
    EXPECT_GE(heard.indexOf(pattern.mid(2400)), 0) << "the played samples did not come back byte for byte";
}

TEST_F(VoiceAudioIOTest, AFlushSilencesAtOnceAndLaterChunksPlay) {
    VoiceAudioIO audio;
    await(audio.start(24000, 24000, [](QByteArray) {}));
    MonitorRecorder recorder(*daemon, "voice24.monitor", 24000);
    audio.play(loudTone(4, 24000));
    spinFor(500ms);
    audio.flushPlayback();
    spinFor(1500ms);
    const double beforeAgain = audibleSeconds(recorder.finish(), 24000);
    // About 2 s pass while recording, so a flush that did nothing would give close to 1.9 s of
    // sound. The lower limit shows that the tone did start.
    EXPECT_LT(beforeAgain, 1.5) << "the flush left queued speech playing";
    EXPECT_GT(beforeAgain, 0.1);

    // A fresh recording shows that the flush emptied the queue but left the stream usable.
    MonitorRecorder again(*daemon, "voice24.monitor", 24000);
    audio.play(loudTone(0.5, 24000));
    spinFor(1200ms);
    EXPECT_GT(audibleSeconds(again.finish(), 24000), 0.3);
    audio.stop();
}

TEST_F(VoiceAudioIOTest, PlayWithoutPlaybackDoesNothing) {
    VoiceAudioIO idle;
    idle.play(loudTone(0.2, 24000));  // before start
    EXPECT_FALSE(idle.isPlaybackConfigured());

    VoiceAudioIO silent;
    await(silent.start(16000, 0, [](QByteArray) {}));
    EXPECT_FALSE(silent.isPlaybackConfigured());
    silent.play(loudTone(0.2, 24000));
    // A playback rate of 0 opens no playback stream, and play() must not open one later.
    EXPECT_TRUE(sinkInputs().isEmpty());

    VoiceAudioIO speaking;
    await(speaking.start(16000, 24000, [](QByteArray) {}));
    MonitorRecorder recorder(*daemon, "voice24.monitor", 24000);
    // A single byte is less than one sample, so nothing is left to play.
    speaking.play(QByteArray(1, '\x7f'));
    spinFor(400ms);
    EXPECT_EQ(audibleSeconds(recorder.finish(), 24000), 0);
    speaking.stop();
    silent.stop();
}

TEST_F(VoiceAudioIOTest, AnUnsupportedRateFailsAndADroppedObjectClosesItsStreams) {
    for (double rate : {0.0, 1e9}) {
        VoiceAudioIO audio;
        try {
            await(audio.start(rate, 0, [](QByteArray) {}));
            ADD_FAILURE() << "started at " << rate;
        } catch (...) {
            EXPECT_EQ(errorDescription(std::current_exception()), QStringLiteral("Unsupported audio format."));
        }
    }
    {
        // There is no stop() here on purpose: leaving the scope has to close both streams.
        VoiceAudioIO audio;
        await(audio.start(24000, 24000, [](QByteArray) {}));
        EXPECT_EQ(daemon->sourceOutputs().size(), 1);
        EXPECT_EQ(sinkInputs().size(), 1);
    }
    // Polled for up to 3 s, since the daemon may list a closed stream a little longer.
    EXPECT_TRUE(runUntil([&] { return daemon->sourceOutputs().isEmpty() && sinkInputs().isEmpty(); }, 3s))
        << "the microphone stayed open after the object went";
}
