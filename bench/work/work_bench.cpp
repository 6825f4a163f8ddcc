// WorkDiff::unified on two 1,000,000-byte texts (one changed line; 20 scattered changes) beside
// `diff -U3` on the same files, and "work_search" for an absent word over 500 files of 100 KB
// beside `grep -rFi`; each side measured in turn within one run, with medians and ranges.
// Goals: the diff within 2 times diff's time, the search within 3 times grep's.
#include "support/benchstats.h"
#include "work/workfileservice.h"
#include "work/worklimits.h"
#include "work/worktext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace pellix::work;
using pellix::bench::median;
using pellix::bench::range;

namespace {

// Prose-like lines, the same every run, until the text has exactly `bytes` bytes.
QByteArray proseText(qint64 bytes, quint32 seed) {
    // None of these words is "zebra", so proseText can also fill the tree in which
    // BM_SearchBesideGrep looks for a word that is absent.
    static const char *words[] = {"the", "otters", "built", "a", "boat", "and", "sailed", "across", "the", "bay",
                                  "while", "knowledge", "documents", "folders", "changed", "slowly", "every", "day"};
    QRandomGenerator random(seed);
    QByteArray out;
    out.reserve(bytes + 100);
    while (out.size() < bytes) {
        QByteArray line;
        // bounded(8) gives 0 to 7, so a line has 6 to 13 words.
        const int count = 6 + int(random.bounded(8));
        for (int i = 0; i < count; ++i) {
            if (i) line += ' ';
            line += words[random.bounded(int(sizeof words / sizeof *words))];
        }
        out += line + '\n';
    }
    // The loop stops at or past `bytes`, mostly in the middle of a line. Cutting to bytes - 1 and
    // adding the newline gives the exact size and still ends the text with a complete line.
    // `bytes` must be at least 1.
    out.truncate(bytes - 1);
    out += '\n';
    return out;
}

// Replaces `changes` lines spread over the text by others of the same length.
QByteArray changedLines(QByteArray text, int changes) {
    for (int c = 0; c < changes; ++c) {
        // The middle of the c-th of `changes` equal parts. In 1,000,000 bytes, one change lands at
        // 500,000, and twenty land at 25,000, 75,000 and so on up to 975,000.
        qsizetype at = text.size() * (2 * c + 1) / (2 * changes);
        // Steps to the start of the next line, so that a whole line is replaced and not the tail
        // of one.
        at = text.indexOf('\n', at) + 1;
        const qsizetype end = text.indexOf('\n', at);
        // Only the bytes between two newlines are overwritten, so the size and the number of lines
        // stay the same. `text` is this function's own value, so the first write detaches it and
        // the caller's bytes remain as they were.
        for (qsizetype i = at; i < end; ++i) text[i] = 'X';
    }
    return text;
}

bool write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    // A short write counts as a failure too, since a cut file would give the two sides different
    // input.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The two sides' medians and ranges as counters and one line; ours over theirs is the ratio.
void report(benchmark::State &state, const std::vector<double> &ours, const std::vector<double> &theirs, const char *ourName,
            const char *theirName, const QString &what) {
    const auto [oLo, oHi] = range(ours);
    const auto [tLo, tHi] = range(theirs);
    // The samples are seconds. The floor of one nanosecond keeps the division defined if their
    // median is 0.
    const double ratio = median(ours) / std::max(median(theirs), 1e-9);
    state.counters[std::string(ourName) + "_ms"] = median(ours) * 1e3;
    state.counters[std::string(theirName) + "_ms"] = median(theirs) * 1e3;
    state.counters["ratio"] = ratio;
    std::printf("%s: %s %.2f ms (%.2f-%.2f), %s %.2f ms (%.2f-%.2f), ratio %.2f\n", qPrintable(what), ourName,
                median(ours) * 1e3, oLo * 1e3, oHi * 1e3, theirName, median(theirs) * 1e3, tLo * 1e3, tHi * 1e3, ratio);
}

// Each iteration times one run of each side, ours first, so both series have the same length and
// see similar machine load.
void diffBesideGnuDiff(benchmark::State &state, int changes) {
    QTemporaryDir dir;
    const QByteArray oldBytes = proseText(1'000'000, 64);
    const QByteArray newBytes = changedLines(oldBytes, changes);
    const QString a = dir.filePath(QStringLiteral("a.txt")), b = dir.filePath(QStringLiteral("b.txt"));
    if (!write(a, oldBytes) || !write(b, newBytes)) return state.SkipWithError("could not write the texts");
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Decoding both texts from UTF-8 is part of our time, as diff also starts from bytes.
        const QString d = WorkDiff::unified(QString::fromUtf8(oldBytes), QString::fromUtf8(newBytes), QStringLiteral("a.txt"), 3,
                                            WorkLimits::diffBytes);
        const double seconds = timer.nsecsElapsed() / 1e9;
        // The texts differ by construction, so an empty result is an error and not a fast run.
        if (d.isEmpty()) return state.SkipWithError("no diff");
        benchmark::DoNotOptimize(d.size());
        ours.push_back(seconds);
        // The benchmark's own time is our side alone; diff's time appears only through report().
        state.SetIterationTime(seconds);

        // The process object is built before the timer restarts, but starting the program, reading
        // both files and collecting its output all count.
        QProcess diff;
        timer.restart();
        diff.start(QStringLiteral(PELLIX_DIFF), {QStringLiteral("-U3"), a, b});
        diff.waitForFinished(-1);
        benchmark::DoNotOptimize(diff.readAllStandardOutput().size());
        theirs.push_back(timer.nsecsElapsed() / 1e9);
        // diff exits with 1 when the files differ, 0 when they are equal and 2 on trouble, so only
        // 1 proves that it did the work.
        if (diff.exitCode() != 1) return state.SkipWithError("diff found no difference");
    }
    report(state, ours, theirs, "unified", "diff", QStringLiteral("1,000,000 bytes, %1 changed line(s)").arg(changes));
}

void BM_DiffOneChangedLine(benchmark::State &state) { diffBesideGnuDiff(state, 1); }
void BM_DiffTwentyScatteredChanges(benchmark::State &state) { diffBesideGnuDiff(state, 20); }
// A fixed count gives exactly 21 pairs, instead of letting the library pick the number of
// iterations from the time they take.
BENCHMARK(BM_DiffOneChangedLine)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffTwentyScatteredChanges)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);

void BM_SearchBesideGrep(benchmark::State &state) {
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("project"));
    for (int i = 0; i < 500; ++i) {
        // Five folders of 100 files each: file 250 goes to part2/file250.txt.
        const QString folder = project + QStringLiteral("/part%1").arg(i / 100);
        QDir().mkpath(folder);
        // The index is the seed, so the files hold different texts that are still the same in
        // every run.
        if (!write(folder + QStringLiteral("/file%1.txt").arg(i), proseText(100'000, quint32(i))))
            return state.SkipWithError("could not write the tree");
    }
    // The store lies beside the project folder and not in it, so grep does not walk over it.
    const WorkFileService service(WorkSandbox({WorkRoot::opening(QStringLiteral("f"), QStringLiteral("Project"), project)}),
                                  std::make_shared<WorkStore>(dir.filePath(QStringLiteral("store"))), QStringLiteral("0"),
                                  [] { return std::int64_t(0); });
    const QString args = QStringLiteral("{\"query\":\"zebra\"}");
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const WorkToolOutcome outcome = service.execute(WorkTools::search, args, 1);
        const double seconds = timer.nsecsElapsed() / 1e9;
        // Guards against a search that ends early and looks fast: the reply must say that all 500
        // files were searched.
        if (!outcome.ok || !outcome.json.contains(QStringLiteral("\"filesSearched\":500")))
            return state.SkipWithError("the search did not look into 500 files");
        ours.push_back(seconds);
        state.SetIterationTime(seconds);

        QProcess grep;
        timer.restart();
        grep.start(QStringLiteral(PELLIX_GREP), {QStringLiteral("-rFi"), QStringLiteral("zebra"), project});
        grep.waitForFinished(-1);
        theirs.push_back(timer.nsecsElapsed() / 1e9);
        // grep exits with 1 when no line matched, 0 when one did and 2 on an error.
        if (grep.exitCode() != 1) return state.SkipWithError("grep found the word");
    }
    report(state, ours, theirs, "search", "grep", QStringLiteral("500 files of 100 KB, absent word"));
}
BENCHMARK(BM_SearchBesideGrep)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);

}  // namespace
