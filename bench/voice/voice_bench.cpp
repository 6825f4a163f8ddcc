// The voice pipeline beside outside anchors, interleaved in one run; counters are medians of
// the rounds with their ranges.
// - BM_DetectorAgainstNumpy: the activity detector over 60 minutes of 16 kHz audio in 20 ms
//   frames (speech-like bursts and quiet), beside numpy computing the same samples' per-frame
//   RMS in dBFS (its own timing of the computation, the file read excluded). Goal: within 2x.
// - BM_SplitterDeltasAgainstOneFeed: a 20,000-character reply holding a 10,000-character code
//   fence fed in 3-character deltas, beside one feed of the whole text. Goal: within 3x.
// - BM_ControllerAgainstDetector: the hands-free controller taking the same 60 minutes of
//   frames as fast as it can (detector, level published, utterances handed to a transcriber
//   that answers at once), beside the bare detector on the same frames. Goal: within 1.5x, so
//   publishing stays cheap on the UI thread.
// - BM_TranscriberAgainstPocketsphinxContinuous: a 60 s recording transcribed (decoder already
//   loaded) beside pocketsphinx_continuous -infile with the same model; the anchor's model
//   load (a 0.1 s file) is measured too and taken off. Goal: within 1.2x.
#include "speech/ondeviceutterancetranscriber.h"
#include "voice/sentencesplitter.h"
#include "voice/voiceactivitydetector.h"
#include "voice/voicemodecontroller.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

using namespace pellix;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes the list by value, so sorting here leaves the caller's rounds in their order. The median
// is the element at size / 2: index 2 of 5 rounds, and the upper of the middle two for an even
// count. The list must hold at least one value.
void report(benchmark::State &state, const std::string &name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    state.counters[name] = v[v.size() / 2];
    state.counters[name + "_min"] = v.front();
    state.counters[name + "_max"] = v.back();
}

// The fixed seed gives each call of one build the same samples, so the benchmarks that use it work
// on equal audio.
std::vector<float> speechLikeAudio(size_t samples) {
    std::vector<float> out(samples);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 1);
    for (size_t i = 0; i < samples; ++i) {
        // i / 16000 is the second the sample lies in: sample 40,000 is in second 2, and 2 % 3 is
        // 2, so it is quiet. The two noise levels are about -22 and -62 dBFS RMS.
        const bool burst = (i / 16000) % 3 != 2;  // two seconds of "speech", one of quiet
        out[i] = noise(random) * (burst ? 0.08f : 0.0008f);
    }
    return out;
}

void BM_DetectorAgainstNumpy(benchmark::State &state) {
    // 50 frames of 20 ms a second for an hour make 180,000 frames; at 320 samples each that is
    // 57.6 million floats.
    const size_t frames = 60 * 60 * 50;
    const auto audio = speechLikeAudio(frames * 320);
    QTemporaryDir dir;
    const QString raw = dir.filePath("audio.f32");
    {
        // The block ends the file's life, which flushes and closes it before python opens it by
        // name.
        QFile f(raw);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char *>(audio.data()), qint64(audio.size() * sizeof(float)));
    }
    // The script holds its own clock, so interpreter start and file reading stay out of the
    // figure. The 1e-9 keeps log10 from meeting zero; total silence would come to -180 dB and is
    // raised to the floor of -120. It prints the seconds first and the frame count second.
    const QString script = QStringLiteral(
        "import numpy as np, sys, time\n"
        "x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 320)\n"
        "t = time.perf_counter()\n"
        "rms = np.sqrt(np.mean(x.astype(np.float64) ** 2, axis=1))\n"
        "db = np.maximum(-120.0, 20 * np.log10(rms + 1e-9))\n"
        "print(time.perf_counter() - t, db.size)\n");
    std::vector<double> ours, numpy, ratio;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            const auto t0 = Clock::now();
            voice::VoiceActivityDetector detector;
            size_t events = 0;
            // Counting the events and handing the count to DoNotOptimize keeps the compiler from
            // dropping the detector's work.
            std::vector<float> frame(320);
            for (size_t i = 0; i < frames; ++i) {
                // One buffer is refilled for each frame, so the loop allocates no frames of its
                // own, but the copying does count in the detector's time.
                std::memcpy(frame.data(), audio.data() + i * 320, 320 * sizeof(float));
                if (detector.process(frame, false)) ++events;
            }
            benchmark::DoNotOptimize(events);
            ours.push_back(seconds(Clock::now() - t0));
            QProcess python;
            python.start("/usr/bin/python3", {"-c", script, raw});  // the Debian one, with python3-numpy
            python.waitForFinished(600000);
            // The first word of the output is the seconds; the frame count after it is ignored.
            numpy.push_back(python.readAllStandardOutput().split(' ').value(0).toDouble());
            ratio.push_back(ours.back() / numpy.back());
        }
    }
    report(state, "detector_s", ours);
    report(state, "numpy_s", numpy);
    report(state, "detector_over_numpy", ratio);
}
BENCHMARK(BM_DetectorAgainstNumpy)->Iterations(1)->Unit(benchmark::kMillisecond);

// Builds 5,000 characters of prose, a fenced block of 10,000 and the same prose again, 20,015 with
// the fence lines. Both truncations cut in the middle of a sentence or code line, so the newlines
// put before the backticks are what sets each fence marker at the start of a line.
QString replyWithFence() {
    QString prose;
    const QString sentence = QStringLiteral("This is a sentence of the reply, with a clause; and more. ");
    while (prose.size() < 5000) prose += sentence;
    prose.truncate(5000);
    QString code;
    while (code.size() < 10000) code += QStringLiteral("    let value = compute(x, y) + 1; // step\n");
    code.truncate(10000);
    return prose + "\n```swift\n" + code + "\n```\n" + prose;
}

void BM_SplitterDeltasAgainstOneFeed(benchmark::State &state) {
    const QString text = replyWithFence();
    std::vector<double> deltas, whole, ratio;
    for (auto _ : state) {
        for (int round = 0; round < 7; ++round) {
            auto t0 = Clock::now();
            // Construction and the final flush are timed on both sides, so each figure covers a
            // complete pass over the reply with a splitter that has seen nothing before.
            voice::SentenceSplitter once(14, 240);
            auto a = once.feed(text);
            a += once.flush();
            whole.push_back(seconds(Clock::now() - t0) * 1e3);
            t0 = Clock::now();
            voice::SentenceSplitter streamed(14, 240);
            QStringList b;
            // mid() shortens the last piece: 20,015 characters give 6,672 deltas, the last of 2.
            // Deltas may cut a fence marker: the closing backticks start at index 15,011, so one
            // arrives at the end of a delta and two in the next.
            for (qsizetype i = 0; i < text.size(); i += 3) b += streamed.feed(text.mid(i, 3));
            b += streamed.flush();
            deltas.push_back(seconds(Clock::now() - t0) * 1e3);
            ratio.push_back(deltas.back() / whole.back());
            benchmark::DoNotOptimize(a.size() + b.size());
        }
    }
    report(state, "deltas_ms", deltas);
    report(state, "one_feed_ms", whole);
    report(state, "deltas_over_one_feed", ratio);
}
BENCHMARK(BM_SplitterDeltasAgainstOneFeed)->Iterations(1)->Unit(benchmark::kMillisecond);

// The controller's parts that the benchmark does not measure.
class SilentSource final : public voice::VoiceAudioSource {
public:
    SilentSource() {
        // The stream has to be a member because systemEvents() returns a reference to it; the
        // sender is kept beside it for the same lifetime, though nothing is ever sent.
        auto [s, stream] = async::AsyncChannel<voice::VoiceSystemEvent>::make();
        m_sender = std::move(s);
        m_system = std::move(stream);
    }
    double sampleRate() const override { return 16000; }
    // The stream is an empty one, since the benchmark passes its frames straight to
    // processFrame().
    QCoro::Task<async::AsyncStream<voice::AudioFrame>> start() override { co_return async::AsyncStream<voice::AudioFrame>(); }
    void stop() override {}
    async::AsyncStream<voice::VoiceSystemEvent> &systemEvents() override { return m_system; }

private:
    async::AsyncSender<voice::VoiceSystemEvent> m_sender;
    async::AsyncStream<voice::VoiceSystemEvent> m_system;
};
class InstantTranscriber final : public voice::UtteranceTranscribing {
public:
    // Completes without suspending and ignores the audio, so no recognition work enters the
    // controller's figure.
    QCoro::Task<QString> transcribe(std::vector<float>, double) override { co_return QStringLiteral("hello"); }
};
class NoReplies final : public voice::VoiceReplyStreaming {
public:
    async::AsyncStream<QString> reply(std::vector<voice::VoiceTurn>) const override {
        auto [s, stream] = async::AsyncChannel<QString>::make();
        // Finishing before the stream is handed over lets a reader come to its end without
        // receiving any text. The explicit move below is needed because a structured binding is
        // not moved implicitly on return.
        s.finish();
        return std::move(stream);
    }
};
class NoSpeaker final : public voice::SentenceSpeaking {
public:
    QCoro::Task<void> speak(QString) override { co_return; }
    void stop() override {}
};

void BM_ControllerAgainstDetector(benchmark::State &state) {
    const size_t frames = 60 * 60 * 50;
    const auto audio = speechLikeAudio(frames * 320);
    std::vector<voice::AudioFrame> split(frames);
    // Frame i takes samples 320 * i up to but not including 320 * (i + 1), so frame 1 holds 320 to
    // 639. Cutting them beforehand leaves both sides looping over the same ready vectors.
    for (size_t i = 0; i < frames; ++i) split[i].assign(audio.begin() + qsizetype(i * 320), audio.begin() + qsizetype((i + 1) * 320));
    std::vector<double> controllerTimes, detectorTimes;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            // A new controller each round, built before the clock starts, so no state carries over
            // from the round before.
            voice::VoiceModeController controller(
                QStringLiteral("On this device"), std::make_shared<SilentSource>(), std::make_shared<InstantTranscriber>(),
                std::make_shared<NoReplies>(), std::make_shared<NoSpeaker>(), voice::VoiceActivityDetector(),
                [](const voice::VoiceTurn &) {}, [](const QString &s) { return s; });
            const auto c0 = Clock::now();
            for (const auto &frame : split) controller.processFrame(frame);
            controllerTimes.push_back(seconds(Clock::now() - c0));
            // Run after the controller's clock has stopped and before the detector's starts, so
            // that this work falls in neither figure, and while the controller still exists.
            QCoreApplication::processEvents();  // the transcriptions it started

            voice::VoiceActivityDetector detector;
            size_t events = 0;
            const auto d0 = Clock::now();
            for (const auto &frame : split) events += detector.process(frame, false).has_value();
            detectorTimes.push_back(seconds(Clock::now() - d0));
            benchmark::DoNotOptimize(events);
        }
    }
    report(state, "controller_s", controllerTimes);
    report(state, "detector_s", detectorTimes);
    std::vector<double> ratios;
    // Pairs the two sides by round, which works because report() sorted copies and left these
    // lists in the order they were measured.
    for (size_t i = 0; i < controllerTimes.size(); ++i) ratios.push_back(controllerTimes[i] / detectorTimes[i]);
    report(state, "ratio", ratios);
}
BENCHMARK(BM_ControllerAgainstDetector)->Iterations(1)->Unit(benchmark::kMillisecond);

// Skips a fixed 44-byte header and takes the rest as 16-bit samples in host byte order: 32,044
// bytes give 16,000 samples. The header is not parsed, so files must have exactly that layout.
std::vector<qint16> readWav16(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    std::vector<qint16> out(size_t(std::max<qsizetype>(0, bytes.size() - 44) / 2));
    std::memcpy(out.data(), bytes.constData() + 44, out.size() * 2);
    return out;
}

void writeWav16(const QString &path, const std::vector<qint16> &samples) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // Both helpers write in the host's byte order, which matches WAV's on a little-endian machine.
    auto u32 = [&](quint32 v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](quint16 v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    f.write("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 36 for the remaining header plus the data.
    // For 60 s that is 960,000 samples, 1,920,000 bytes of data and 1,920,036 here.
    u32(quint32(36 + samples.size() * 2));
    f.write("WAVEfmt ");
    // The format chunk in its fixed order: length 16, PCM, one channel, 16,000 samples a second,
    // 32,000 bytes a second, 2 bytes a sample frame, 16 bits a sample.
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    f.write("data");
    u32(quint32(samples.size() * 2));
    f.write(reinterpret_cast<const char *>(samples.data()), qint64(samples.size() * 2));
}

// Returns the wall time of the whole process, start and model loading included; the caller takes
// those off with a run on a very short file.
double runAnchor(const QString &wav) {
    const QString model = QStringLiteral(PELLIX_POCKETSPHINX_MODELDIR "/en-us");
    const auto t0 = Clock::now();
    QProcess p;
    p.start("pocketsphinx_continuous", {"-infile", wav, "-hmm", model + "/en-us", "-lm", model + "/en-us.lm.bin",
                                        "-dict", model + "/cmudict-en-us.dict", "-logfn", "/dev/null"});
    p.waitForFinished(600000);
    return seconds(Clock::now() - t0);
}

// Turns the asynchronous call into a blocking one by serving the event loop until the coroutine
// sets done. The coroutine writes to this function's locals, so returning earlier would leave it
// with dangling references.
QString transcribeNow(speech::OnDeviceUtteranceTranscriber &t, std::vector<float> samples) {
    QString result;
    bool done = false;
    // The lambda needs a name: its coroutine reaches the captures through the lambda object, which
    // must therefore live until the coroutine ends.
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await t.transcribe(std::move(samples), 16000);
        done = true;
    };
    auto task = run();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return result;
}

void BM_TranscriberAgainstPocketsphinxContinuous(benchmark::State &state) {
    const QString data = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/");
    std::vector<qint16> recording;
    const QStringList files = {"0870", "0880", "0890", "0920", "0930"};
    while (recording.size() < 60 * 16000)
        for (const QString &id : files) {
            const auto part = readWav16(data + "sense_and_sensibility_01_austen_64kb-" + id + ".wav");
            recording.insert(recording.end(), part.begin(), part.end());
        }
    // The loop above appends the whole list of files on each pass and may overshoot, so this trims
    // the recording to exactly 960,000 samples.
    recording.resize(60 * 16000);
    QTemporaryDir dir;
    writeWav16(dir.filePath("long.wav"), recording);
    writeWav16(dir.filePath("short.wav"), std::vector<qint16>(1600, 0));
    std::vector<float> samples(recording.size());
    // Scales to the range from -1 up to just below 1: -32768 becomes -1.0 and 16384 becomes 0.5.
    std::transform(recording.begin(), recording.end(), samples.begin(), [](qint16 s) { return float(s) / 32768.0f; });

    speech::OnDeviceUtteranceTranscriber transcriber(QLocale(QLocale::English, QLocale::UnitedStates));
    transcribeNow(transcriber, std::vector<float>(1600, 0.0f));  // the decoder loaded once
    std::vector<double> ours, anchor, load, ratio;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const auto t0 = Clock::now();
            // samples is passed by value, so each round transcribes a fresh copy, and making that
            // copy is within the timing.
            benchmark::DoNotOptimize(transcribeNow(transcriber, samples));
            ours.push_back(seconds(Clock::now() - t0));
            load.push_back(runAnchor(dir.filePath("short.wav")));
            // Uses the load measured just before in the same round, so the short run has to come
            // first. With 9 s for the long file and 1.5 s for the short one, 7.5 s is recorded.
            anchor.push_back(runAnchor(dir.filePath("long.wav")) - load.back());
            ratio.push_back(ours.back() / anchor.back());
        }
    }
    report(state, "transcriber_s", ours);
    report(state, "continuous_s", anchor);
    report(state, "continuous_load_s", load);
    report(state, "transcriber_over_continuous", ratio);
}
BENCHMARK(BM_TranscriberAgainstPocketsphinxContinuous)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
