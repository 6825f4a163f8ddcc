/*
 * Exercises meeting recording from sample mixing to the finished audio file, mostly against a
 * private PulseAudio daemon. Tests push microphone samples into that daemon, play system sound
 * through pacat, and compare both the live buffers and the written file with known constant
 * levels. Because the levels are constant, a sample's value tells which source it came from.
 * Timing is real, so chunks are fed at the pace they would be spoken. Further tests cover a
 * missing output, a full disk, the late loading of FFmpeg and a recording process killed halfway.
 */
#include "meetings/aacfilewriter.h"
#include "meetings/meetingcapturesession.h"
#include "meetings/meetingrecorder.h"

#include "pulsedaemon.h"
#include "support/mappedlibrary.h"
#include "support/testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>

namespace pellix::meetings {
namespace {

using Source = MeetingRecord::Source;

TEST(SystemAudioQueueTest, MixesWhatIsPendingClippedAndKeepsTwoSeconds) {
    SystemAudioQueue q(48000);
    std::vector<float> mic(4096, 0.8f);
    q.append(std::vector<float>(1000, 0.5f));
    // 0.8 + 0.5 would be 1.3 and is clipped to 1.0. Just 1000 samples are queued, so index 1000
    // onwards keeps the microphone's 0.8: a short queue is no error.
    q.mix(mic);
    EXPECT_EQ(mic[0], 1.0f);
    EXPECT_EQ(mic[999], 1.0f);
    EXPECT_EQ(mic[1000], 0.8f);
    EXPECT_EQ(q.pending(), 0u);

    std::vector<float> negative(4096, -0.8f);
    q.append(std::vector<float>(5000, -0.5f));
    // Takes 4096 of the 5000 queued samples and leaves 904 for the next buffer.
    q.mix(negative);
    EXPECT_EQ(negative[4095], -1.0f);
    EXPECT_EQ(q.pending(), 904u);

    q.append(std::vector<float>(96000, 0.1f));
    // The limit is two seconds, 2 * 48000 = 96000 samples. 904 + 96000 would be 96904, so the
    // excess is dropped.
    EXPECT_EQ(q.pending(), 96000u);
    std::vector<float> marked(10000, 0.2f);
    q.append(marked);
    EXPECT_EQ(q.pending(), 96000u);
    // Mixing into silence exposes the queue itself. It holds 86000 samples of 0.1 followed by
    // 10000 of 0.2, so index 85999 is the last 0.1. Dropping the newest sound instead would lose
    // the 0.2 at the end.
    std::vector<float> out(96000, 0.0f);
    q.mix(out);
    EXPECT_FLOAT_EQ(out.front(), 0.1f);  // the 904 older and 9096 of the full queue went
    EXPECT_FLOAT_EQ(out.back(), 0.2f);
    EXPECT_FLOAT_EQ(out[96000 - 10000 - 1], 0.1f);
}

struct Probe {
    QString codec;
    int channels = 0;
    int rate = 0;
    // The end of the latest packet in seconds, not the length the container claims.
    double duration = 0;
};

// What ffprobe reads of the file: its stream and the time its packets cover.
std::optional<Probe> probe(const QString &path) {
    // Empty when ffprobe fails, takes more than 30 seconds or finds no stream, so callers assert
    // the result before using it.
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_streams", "-show_packets", "-of", "json", path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonArray streams = root["streams"].toArray();
    if (streams.isEmpty()) return std::nullopt;
    Probe out;
    out.codec = streams[0]["codec_name"].toString();
    out.channels = streams[0]["channels"].toInt();
    // ffprobe writes the sample rate and the packet times as JSON strings but the channel count as
    // a number, hence the extra conversion.
    out.rate = streams[0]["sample_rate"].toString().toInt();
    for (const auto &value : root["packets"].toArray()) {
        const QJsonObject packet = value.toObject();
        out.duration = std::max(out.duration, packet["pts_time"].toString().toDouble() + packet["duration_time"].toString().toDouble());
    }
    return out;
}

class CaptureTest : public ::testing::Test {
protected:
    // One daemon serves every test of the suite. It has an output, which recording system sound
    // requires.
    static void SetUpTestSuite() { daemon = new test::PulseDaemon({.withSink = true}); }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(daemon->isRunning()) << daemon->failure().toStdString(); }

    // Plays a constant level on the output in real time for `seconds`.
    std::unique_ptr<QProcess> play(float level, double seconds) {
        QFile f(tmp.path() + "/system.raw");
        f.open(QIODevice::WriteOnly);
        std::vector<float> samples(size_t(16000 * seconds), level);
        f.write(reinterpret_cast<const char *>(samples.data()), qint64(samples.size() * sizeof(float)));
        f.close();
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points pacat at the test daemon instead of the sound server of the desktop.
        env.insert("PULSE_SERVER", daemon->server());
        p->setProcessEnvironment(env);
        p->start("pacat", {"--playback", "-d", "speaker", "--format=float32le", "--rate=16000", "--channels=1", "--raw",
                           "--latency-msec=20", f.fileName()});
        p->waitForStarted(5000);
        return p;
    }

    // The capture callback fills this while the test reads it, so samples and rate are touched
    // under the lock. It must outlive the session that writes to it.
    struct Heard {
        std::mutex lock;
        std::vector<float> samples;
        double rate = 0;
    };

    // Records for the length of the microphone's feed (0.8 throughout) and answers what the
    // buffers carried.
    std::vector<float> record(Source source, const QString &path, double seconds, Heard &heard) {
        MeetingCaptureSession session;
        test::await(session.start(path, source, [&heard](std::span<const float> s, double rate) {
            std::lock_guard l(heard.lock);
            heard.samples.insert(heard.samples.end(), s.begin(), s.end());
            heard.rate = rate;
        }));
        EXPECT_EQ(session.sampleRate(), 16000);
        // In real time, as a microphone speaks, so that system sound arrives beside it.
        for (int i = 0; i < int(seconds * 10); ++i) {
            // 1600 samples are a tenth of a second at 16000 Hz, matching the sleep: 2.0 seconds
            // make 20 chunks and 32000 samples.
            daemon->feedMicrophone(std::vector<float>(1600, 0.8f));
            QThread::msleep(100);
        }
        const auto wanted = size_t(16000 * seconds);
        // Waits up to five seconds for the samples still on their way. The lock sits in its own
        // block so that it is free during the sleep; holding it would stall the callback. Running
        // out of time is no failure here, as the callers judge what arrived.
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard l(heard.lock);
                if (heard.samples.size() >= wanted) break;
            }
            QThread::msleep(50);
        }
        session.stop();
        // Leaves room for a slow start: a feed of 2.0 seconds must count as more than 0.8.
        EXPECT_GT(session.elapsed(), seconds - 1.2);
        std::lock_guard l(heard.lock);
        return heard.samples;
    }

    static test::PulseDaemon *daemon;
    QTemporaryDir tmp;
};
test::PulseDaemon *CaptureTest::daemon = nullptr;

float peak(const std::vector<float> &s) {
    float m = 0;
    for (float v : s) m = std::max(m, std::abs(v));
    return m;
}

TEST_F(CaptureTest, MicrophoneAloneIsWrittenAsMonoAacAtTheSourceRate) {
    // The test does not create the "m" folder; starting the session has to.
    const QString path = tmp.path() + "/m/audio.m4a";
    Heard heard;
    const auto samples = record(Source::microphone, path, 2.0, heard);
    EXPECT_EQ(heard.rate, 16000);
    // The callback gets the samples before the lossy AAC encoding, which is why the tolerance can
    // be this small.
    EXPECT_NEAR(peak(samples), 0.8f, 1e-6);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Readable and writable by the owner alone, whatever the umask allows.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto p = probe(path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->codec, "aac");
    EXPECT_EQ(p->channels, 1);
    EXPECT_EQ(p->rate, 16000);
    EXPECT_GT(p->duration, 1.7);
    EXPECT_LT(p->duration, 3.0);
    EXPECT_NEAR(*AacFileWriter::durationOf(path), p->duration, 0.1);
}

TEST_F(CaptureTest, BothMixesSystemSoundIntoTheMicrophoneClipped) {
    auto player = play(0.5f, 4.0);
    // Gives pacat time to connect. Its 4 seconds of sound then overlap the 2 seconds recorded.
    QThread::msleep(1000);
    Heard heard;
    const auto samples = record(Source::both, tmp.path() + "/b/audio.m4a", 2.0, heard);
    // Neither source reaches 1.0 alone, so each such sample is 0.8 + 0.5 after clipping. 8000 of
    // them are half a second, a low bar that tolerates a late player.
    EXPECT_GT(std::count(samples.begin(), samples.end(), 1.0f), 8000) << samples.size();
    player->kill();
    player->waitForFinished();
}

TEST_F(CaptureTest, SystemAudioSilencesTheMicrophone) {
    auto player = play(0.5f, 4.0);
    QThread::msleep(1000);
    Heard heard;
    const auto samples = record(Source::systemAudio, tmp.path() + "/s/audio.m4a", 2.0, heard);
    // The server resamples the output for its monitor: near the level, never the microphone's.
    EXPECT_LT(peak(samples), 0.7f);
    EXPECT_GT(std::count_if(samples.begin(), samples.end(), [](float v) { return std::abs(v - 0.5f) < 0.02f; }), 8000)
        << samples.size();
    player->kill();
    player->waitForFinished();
}

// A sound that starts as the recording starts is in the recording from its first moment: the
// player is connected beforehand (pacat takes seconds to start) and given its tone at t=0.
TEST_F(CaptureTest, SystemSoundFromTheRecordingsFirstMomentIsKept) {
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", daemon->server());
    player.setProcessEnvironment(env);
    // No file is named, so pacat plays what arrives on its standard input and stays connected in
    // silence until then.
    player.start("pacat", {"--playback", "-d", "speaker", "--format=float32le", "--rate=16000", "--channels=1", "--raw",
                           "--latency-msec=20"});
    ASSERT_TRUE(player.waitForStarted(5000));
    QThread::msleep(3000);
    MeetingCaptureSession session;
    Heard heard;
    test::await(session.start(tmp.path() + "/t/audio.m4a", Source::systemAudio, [&heard](std::span<const float> s, double) {
        std::lock_guard l(heard.lock);
        heard.samples.insert(heard.samples.end(), s.begin(), s.end());
    }));
    const std::vector<float> tone(16000, 0.5f);  // t=0: one second
    player.write(reinterpret_cast<const char *>(tone.data()), qint64(tone.size() * sizeof(float)));
    player.waitForBytesWritten(2000);
    // 25 chunks of a tenth of a second keep the recording going for 2.5 seconds, longer than the
    // tone of one second.
    for (int i = 0; i < 25; ++i) {
        daemon->feedMicrophone(std::vector<float>(1600, 0.8f));
        QThread::msleep(100);
    }
    session.stop();
    // End of input lets pacat finish on its own, after the capture has stopped.
    player.closeWriteChannel();
    player.waitForFinished(5000);
    std::lock_guard l(heard.lock);
    const auto toned = std::count_if(heard.samples.begin(), heard.samples.end(), [](float v) { return std::abs(v - 0.5f) < 0.05f; });
    // At least 14400 of the 16000 tone samples must be there. The margin covers the resampled
    // edges of the tone.
    EXPECT_GT(toned, 16000 * 9 / 10) << "of " << heard.samples.size() << " samples";
    // It starts within the recording's first half second, not a second or more late.
    const auto first = std::find_if(heard.samples.begin(), heard.samples.end(), [](float v) { return std::abs(v - 0.5f) < 0.05f; });
    EXPECT_LT(first - heard.samples.begin(), 8000);
}

TEST(CaptureWithoutOutput, SystemSourcesFailToStartRatherThanRecordSilence) {
    // Started without a sink, so there is no output to listen to. This is why the test has a
    // daemon of its own and not the suite's.
    test::PulseDaemon daemon({});
    ASSERT_TRUE(daemon.isRunning());
    QTemporaryDir tmp;
    for (Source source : {Source::systemAudio, Source::both}) {
        MeetingCaptureSession session;
        try {
            test::await(session.start(tmp.path() + "/x/audio.m4a", source, {}));
            ADD_FAILURE() << "started without an output";
        } catch (const CaptureError &e) {
            // The reason matters as well as the failure: the user should learn that system audio
            // is missing. An exception of another type would escape and fail the test.
            EXPECT_EQ(e.errorDescription(), CaptureError::noSystemAudio);
        }
    }
}

TEST(AacFileWriterTest, AFullDiskIsReportedOnceAndStopsTheWrites) {
    std::mutex lock;
    QStringList failures;
    // On Linux, opening /dev/full works but each write to it fails with "no space left". Depending
    // on when the header is written out, either open() or a later append meets the error, and both
    // outcomes are accepted.
    auto writer = AacFileWriter::open("/dev/full", 16000, [&](const QString &message) {
        std::lock_guard l(lock);
        failures << message;
    });
    if (!writer) {
        // The header alone could not be written: the failure is the start's.
        EXPECT_TRUE(writer.error().contains("written") || writer.error().contains("audio file")) << writer.error().toStdString();
        return;
    }
    // 50 seconds of sound, enough to provoke many failing writes, of which one may be reported.
    for (int i = 0; i < 50; ++i) (*writer)->append(std::vector<float>(16000, 0.3f));
    (*writer)->finish();
    std::lock_guard l(lock);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("The recording could not be written")) << failures[0].toStdString();
    EXPECT_TRUE((*writer)->failure());
}

TEST(AacFileWriterTest, FFmpegIsOpenedByTheFirstRecordingAndNotBefore) {
    // In a process of its own nothing has opened FFmpeg yet; a run of the whole binary may have.
    if (!test::isMapped("libavcodec.so")) {
        EXPECT_FALSE(test::isMapped("libavformat.so"));
        EXPECT_FALSE(test::isMapped("libavutil.so"));
    }
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("audio.m4a"));
    auto writer = AacFileWriter::open(path, 16000);
    ASSERT_TRUE(writer) << writer.error().toStdString();
    EXPECT_TRUE(test::isMapped("libavcodec.so"));
    (*writer)->append(std::vector<float>(32000, 0.25f));
    (*writer)->finish();
    EXPECT_FALSE((*writer)->failure());
    const auto seconds = AacFileWriter::durationOf(path);
    ASSERT_TRUE(seconds);
    // The encoder's priming and the padded last frame add up to two frames (1024 samples each).
    EXPECT_GE(*seconds, 2.0);
    // 32000 samples are 2.0 seconds and two frames are 2048 / 16000 = 0.128, so the file may last
    // up to 2.128 seconds.
    EXPECT_LE(*seconds, 2.0 + 2 * 1024 / 16000.0 + 1e-9);
    EXPECT_FALSE(AacFileWriter::durationOf(tmp.filePath(QStringLiteral("missing.m4a"))));
}

// Says one settled phrase for every second of sound it hears, on the capture's thread.
class SecondsEngine final : public speech::TranscriptionEngine {
public:
    QString name() const override { return QStringLiteral("seconds"); }
    // Must run before append(), which calls the handler stored here.
    QCoro::Task<void> start(QLocale, SegmentHandler onSegment) override {
        m_onSegment = std::move(onSegment);
        co_return;
    }
    void append(std::span<const float> samples, double rate) override {
        const qint64 before = m_heard;
        m_heard += qint64(samples.size());
        const qint64 second = qint64(rate);
        // Runs once for each full second crossed by this buffer. At 16000 Hz, going from 15000 to
        // 33000 samples heard gives s = 1 and s = 2; a buffer that crosses no boundary says
        // nothing. Phrase s covers s - 1 to s - 0.5, so "second 1" lies at 0 to 0.5.
        for (qint64 s = before / second + 1; s <= m_heard / second; ++s)
            m_onSegment({QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("second %1").arg(s),
                         double(s - 1), double(s) - 0.5, 0, true});
    }
    void append(std::span<const qint16>, double) override {}
    QCoro::Task<void> finish() override { co_return; }

private:
    SegmentHandler m_onSegment;
    qint64 m_heard = 0;
};

// Serves as switch and argument at once: when set, it turns the child test on and names the folder
// of its store.
constexpr const char *childStore = "PELLIX_TEST_MEETING_CHILD_STORE";

// The recording process that the next test kills: it records until it is killed.
TEST(CrashChild, RecordsUntilKilled) {
    if (qEnvironmentVariableIsEmpty(childStore)) GTEST_SKIP() << "run by CaptureTest.AKilledRecordingIsClosedAtTheNextLaunch";
    MeetingRecorder recorder({MeetingStore(qEnvironmentVariable(childStore)), {},
                              [] { return std::make_unique<SecondsEngine>(); }, {}, {}, 2});
    test::await(recorder.start(QStringLiteral("Killed"), Source::microphone, QLocale()));
    ASSERT_EQ(recorder.state(), MeetingRecorder::State::recording) << recorder.message().toStdString();
    printf("RECORDING %s\n", qPrintable(recorder.record()->id));
    // Output to a pipe is buffered, so without the flush the parent would not see the line while
    // the child is running.
    fflush(stdout);
    // The condition never holds, so this just keeps the event loop running. The limit ends the
    // child after a minute if nobody kills it.
    test::runUntil([] { return false; }, std::chrono::seconds(60));
}

TEST_F(CaptureTest, AKilledRecordingIsClosedAtTheNextLaunch) {
    const QString root = tmp.path() + "/meetings";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(childStore, root);
    child.setProcessEnvironment(env);
    // Runs this same test binary again, limited to the recording child.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CrashChild.*"});
    QByteArray out;
    // Waits up to about ten seconds for the child to say that it is recording; sound fed earlier
    // could be missed.
    for (int i = 0; i < 100 && !out.contains("RECORDING "); ++i) {
        child.waitForReadyRead(100);
        out += child.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("RECORDING ")) << out.constData();
    // Skips the 10 characters of "RECORDING " and takes the 36 of a UUID without braces.
    const QString id = QString::fromUtf8(out.mid(out.indexOf("RECORDING ") + 10, 36));
    // 100 chunks of a tenth of a second, ten seconds in all. The checks below ask for nine, which
    // allows for what was not yet written at the kill.
    for (int i = 0; i < 100; ++i) {
        daemon->feedMicrophone(std::vector<float>(1600, 0.3f));
        QThread::msleep(100);
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(5000);

    const MeetingStore store(root);
    // Read before any repair: SIGKILL gives the child no chance to finish the file, so it has to
    // be playable as it was left.
    const auto p = probe(*store.audioURL(id));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->codec, "aac");
    EXPECT_GE(p->duration, 9.0);
    ASSERT_TRUE(store.load(id));
    // Zero marks the record as one whose recording was not closed.
    EXPECT_EQ(store.load(id)->duration, 0);
    EXPECT_EQ(MeetingRecorder::closeInterrupted(store), 1);
    const auto closed = store.load(id);
    ASSERT_TRUE(closed);
    EXPECT_GE(closed->duration, 9.0);
    EXPECT_GE(closed->segments.size(), 6u);  // to its last save, two seconds apart
    EXPECT_EQ(closed->segments.front().text, "second 1");
    // A closed record is not picked up again, so repeating this at each launch does no harm.
    EXPECT_EQ(MeetingRecorder::closeInterrupted(store), 0);
}

}  // namespace
}  // namespace pellix::meetings
