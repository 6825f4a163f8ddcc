/*
 * Plays eSpeak sentences into the null sink of a PulseAudio daemon started for the tests, and
 * checks when speak returns. The length of the synthesized samples is the yardstick, both for the
 * time speak takes and for what is recorded from the sink's monitor. For stopping and server loss,
 * coroutines run beside the test and set a flag when their sentence returns, while the test spins
 * the event loop. SpeakerTest shares one daemon; the last test kills its daemon and so starts its
 * own.
 */
#include "speech/espeaksentencespeaker.h"

#include "pulsedaemon.h"
#include "support/testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstring>

using namespace pellix;
using namespace pellix::speech;
using namespace pellix::test;
using namespace std::chrono_literals;

namespace {

const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog near the river bank.");
// Has to outlast the 500 ms and 800 ms waits below, after which the tests require that it has not
// returned.
const QString longSentence = QStringLiteral(
    "This sentence is long enough to keep the speaker busy for several seconds while the test does something "
    "else to it, such as stopping it or taking the sound server away.");

// The speaker and the flag are held by reference and must outlive the returned task. The text is
// taken by value, so the coroutine keeps its own copy while suspended.
QCoro::Task<void> speakAndMark(EspeakSentenceSpeaker &speaker, QString text, bool &done) {
    co_await speaker.speak(std::move(text));
    done = true;
}

// Records the null sink's monitor while it lives.
class SinkRecorder {
public:
    explicit SinkRecorder(const PulseDaemon &daemon) : m_path(daemon.dir() + "/monitor.raw") {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points parec at the test's daemon instead of the user's own sound server.
        env.insert("PULSE_SERVER", daemon.server());
        m_process.setProcessEnvironment(env);
        m_process.start("parec", {"-d", "speaker.monitor", "--format=s16le", "--rate=22050", "--channels=1",
                                  "--raw", "--latency-msec=20", m_path});
        m_process.waitForStarted(5000);
        // Gives parec time to connect, so the start of the sentence is not missed.
        spinFor(300ms);
    }
    // Seconds from the first to the last audible sample recorded so far.
    double audibleSeconds() {
        // parec has to exit before the file is read, which ends the recording: a recorder gives
        // one measurement.
        m_process.terminate();
        m_process.waitForFinished(5000);
        QFile f(m_path);
        f.open(QIODevice::ReadOnly);
        const QByteArray raw = f.readAll();
        const qsizetype n = raw.size() / 2;
        qsizetype first = -1, last = -1;
        for (qsizetype i = 0; i < n; ++i) {
            qint16 s = 0;
            std::memcpy(&s, raw.constData() + 2 * i, 2);
            if (std::abs(int(s)) > 300) {
                if (first < 0) first = i;
                last = i;
            }
        }
        // Pauses inside the sentence count, since just the outer samples matter: first 2205 and
        // last 24255 give 22050 / 22050 = 1 s.
        return first < 0 ? 0 : double(last - first) / 22050.0;
    }

private:
    QString m_path;
    QProcess m_process;
};

}  // namespace

class SpeakerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = new PulseDaemon({.withSink = true}); }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(daemon->isRunning()) << daemon->failure().toStdString(); }
    static PulseDaemon *daemon;
};
PulseDaemon *SpeakerTest::daemon = nullptr;

TEST_F(SpeakerTest, ASentenceEndsOnceItHasBeenPlayed) {
    const auto speech = EspeakSentenceSpeaker::synthesize(sentence, "en-us");
    ASSERT_TRUE(speech && !speech->samples.empty());
    // 44100 samples at 22050 Hz would make 2 s.
    const double expected = double(speech->samples.size()) / speech->sampleRate;
    SinkRecorder recorder(*daemon);
    EspeakSentenceSpeaker speaker("en-us");
    QElapsedTimer timer;
    timer.start();
    await(speaker.speak(sentence));
    const double elapsed = double(timer.elapsed()) / 1000;
    // Returning as soon as the samples were handed over would break the lower bound. The 2 s on
    // top leave room for synthesis and connecting.
    EXPECT_GE(elapsed, expected * 0.9) << "returned before the sentence was played";
    EXPECT_LE(elapsed, expected + 2.0);
    const double heard = recorder.audibleSeconds();
    EXPECT_GT(heard, expected * 0.8);
    EXPECT_LT(heard, expected * 1.2);
}

TEST_F(SpeakerTest, StopReleasesEveryWaiterAndSpeakingGoesOnAfterIt) {
    EspeakSentenceSpeaker speaker("en-us");
    bool first = false, second = false;
    auto a = speakAndMark(speaker, longSentence, first);
    auto b = speakAndMark(speaker, longSentence, second);
    spinFor(500ms);
    EXPECT_FALSE(first || second);
    QElapsedTimer timer;
    timer.start();
    speaker.stop();
    EXPECT_TRUE(runUntil([&] { return first && second; }, 2s));
    EXPECT_LT(timer.elapsed(), 1000);
    bool blank = false;
    auto c = speakAndMark(speaker, QStringLiteral(" \n\t "), blank);
    // Checked without running the event loop, so speak must have finished within the call itself.
    EXPECT_TRUE(blank) << "a blank sentence returns at once";
    bool after = false;
    auto d = speakAndMark(speaker, QStringLiteral("Again."), after);
    EXPECT_TRUE(runUntil([&] { return after; }, 10s));
}

TEST(SpeakerServerGone, AWaitingSentenceReturnsWhenTheServerDies) {
    PulseDaemon daemon({.withSink = true});
    ASSERT_TRUE(daemon.isRunning()) << daemon.failure().toStdString();
    EspeakSentenceSpeaker speaker("en-us");
    bool done = false;
    auto task = speakAndMark(speaker, longSentence, done);
    spinFor(800ms);
    // The sentence must still be going, or the kill would prove nothing.
    ASSERT_FALSE(done);
    daemon.kill();
    EXPECT_TRUE(runUntil([&] { return done; }, 3s));
}
