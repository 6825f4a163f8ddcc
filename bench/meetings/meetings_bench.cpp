// The meetings' file work beside outside anchors, interleaved in one run; counters are medians
// of the rounds with their ranges.
// - BM_LoadAllAgainstPythonJson: loadAll() of 300 meetings of 2,000 segments each, beside
//   python3 reading and parsing the same 300 "meeting.json" files with json.load (its own timing,
//   the interpreter's start excluded). Goal: within 1.5x (it runs off the UI thread).
// - BM_WriterAgainstFfmpeg: 60 minutes of 48 kHz mono written as AAC at 64 kb/s in fragmented
//   MP4, beside ffmpeg -f f32le ... -c:a aac -b:a 64k encoding the same samples from its input
//   (both generate the samples as they go). Goal: within 1.2x.
#include "meetings/aacfilewriter.h"
#include "meetings/meetingstore.h"

#include "support/benchstats.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace pellix;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void report(benchmark::State &state, const std::string &name, const std::vector<double> &v) {
    const auto [low, high] = bench::range(v);
    state.counters[name] = bench::median(v);
    state.counters[name + "_min"] = low;
    state.counters[name + "_max"] = high;
}

meetings::MeetingRecord meeting(int n) {
    meetings::MeetingRecord r;
    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    r.title = QStringLiteral("Weekly sync %1 / planning").arg(n);
    r.createdAt = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC).addSecs(n * 3600);
    r.duration = 3600;
    r.engine = QStringLiteral("pocketsphinx");
    r.locale = QStringLiteral("en_US");
    for (int i = 0; i < 2000; ++i)
        r.segments.push_back({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                              QStringLiteral("we talked about the release and the numbers for item %1").arg(i), i * 1.8,
                              i * 1.8 + 1.5, i % 2, true});
    return r;
}

void BM_LoadAllAgainstPythonJson(benchmark::State &state) {
    QTemporaryDir dir;
    const meetings::MeetingStore store(dir.filePath("meetings"));
    for (int n = 0; n < 300; ++n) (void)store.save(meeting(n));
    const QString script = QStringLiteral(
        "import json, os, sys, time\n"
        "root = sys.argv[1]\n"
        "t = time.perf_counter()\n"
        "n = 0\n"
        "for d in os.listdir(root):\n"
        "    with open(os.path.join(root, d, 'meeting.json'), 'rb') as f:\n"
        "        n += len(json.load(f)['segments'])\n"
        "print(time.perf_counter() - t, n)\n");
    std::vector<double> ours, python, ratio;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            const auto t0 = Clock::now();
            const auto all = store.loadAll();
            const double mine = seconds(Clock::now() - t0);
            if (all.size() != 300) state.SkipWithError("not every meeting read");
            QProcess p;
            p.start("python3", {"-c", script, store.directory()});
            p.waitForFinished(120000);
            const double theirs = QString::fromUtf8(p.readAllStandardOutput()).section(' ', 0, 0).toDouble();
            ours.push_back(mine);
            python.push_back(theirs);
            ratio.push_back(theirs > 0 ? mine / theirs : 0);
        }
    }
    report(state, "ours_s", ours);
    report(state, "python_s", python);
    report(state, "ratio", ratio);
}

// A second of 48 kHz sound: a tone with a little noise, the same for both sides.
void secondOf(std::vector<float> &out, int second) {
    out.resize(48000);
    uint32_t seed = uint32_t(second) * 2654435761u;
    for (size_t i = 0; i < out.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = 0.3f * std::sin(float(i) * 0.0575f) + float(int(seed >> 16) - 32768) / 3276800.0f;
    }
}

void BM_WriterAgainstFfmpeg(benchmark::State &state) {
    const int minutes = 60;
    QTemporaryDir dir;
    std::vector<double> ours, ffmpeg, ratio;
    std::vector<float> block;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const auto t0 = Clock::now();
            {
                auto writer = meetings::AacFileWriter::open(dir.filePath("ours.m4a"), 48000);
                if (!writer) {
                    state.SkipWithError("the writer did not open");
                    return;
                }
                for (int s = 0; s < minutes * 60; ++s) {
                    secondOf(block, s);
                    (*writer)->append(block);
                }
                (*writer)->finish();
            }
            const double mine = seconds(Clock::now() - t0);

            const auto t1 = Clock::now();
            QProcess p;
            p.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "f32le", "-ar", "48000", "-ac", "1", "-i", "-", "-c:a", "aac",
                               "-b:a", "64k", dir.filePath("ffmpeg.m4a")});
            p.waitForStarted();
            for (int s = 0; s < minutes * 60; ++s) {
                secondOf(block, s);
                p.write(reinterpret_cast<const char *>(block.data()), qint64(block.size() * sizeof(float)));
                while (p.bytesToWrite() > (1 << 20)) p.waitForBytesWritten(1000);
            }
            p.closeWriteChannel();
            p.waitForFinished(600000);
            const double theirs = seconds(Clock::now() - t1);
            ours.push_back(mine);
            ffmpeg.push_back(theirs);
            ratio.push_back(mine / theirs);
        }
    }
    report(state, "ours_s", ours);
    report(state, "ffmpeg_s", ffmpeg);
    report(state, "ratio", ratio);
}

}  // namespace

BENCHMARK(BM_LoadAllAgainstPythonJson)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WriterAgainstFfmpeg)->Iterations(1)->Unit(benchmark::kSecond);
