// Formulas through the reply path (MathTypesetter::typeset, its cache emptied each iteration)
// beside the engine alone (parse and typeset the same normalised text at the same size and style),
// over the same 1,000 formulas: the round-trip corpus in three variants of mode and size. The counter
// "ratio" is the reply path's time over the engine's (goal: at most 1.5). blocks:0 interleaves them
// formula by formula; blocks:1 runs all 1,000 through one path, then the other (the reply path then
// keeps its results while the engine's memory is reused hot). Under callgrind each path runs on its
// own and is dumped apart, for instruction counts.
// The hit benchmark asks again for 400 formulas already in the cache (goal: under 5 µs a hit).
#include "mathengine/mtfont.h"
#include "mathengine/mtmathlistbuilder.h"
#include "mathengine/mttypesetter.h"
#include "mathviews/mathtypesetter.h"

#include <QFile>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

// Under callgrind each phase is dumped on its own, for instruction counts beside the times.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PHASE_START() CALLGRIND_ZERO_STATS
#define PHASE_END(name) CALLGRIND_DUMP_STATS_AT(name)
#define UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define PHASE_START()
#define PHASE_END(name)
#define UNDER_VALGRIND() false
#endif

using namespace pellix::mathengine;
using pellix::mathviews::MathTypesetter;
using Steady = std::chrono::steady_clock;

namespace {

struct Formula {
    QString latex;
    MathTypesetter::Mode mode;
    double pointSize;
};

const std::vector<Formula> &formulas() {
    static const std::vector<Formula> out = [] {
        QStringList corpus;
        QFile f(QStringLiteral(MATHENGINE_CORPUS));
        if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream in(&f);
            while (!in.atEnd()) {
                const QString line = in.readLine();
                if (!line.trimmed().isEmpty() && !line.startsWith(u'#') && !corpus.contains(line)) corpus << line;
            }
        }
        std::vector<Formula> list;
        for (int variant = 0; list.size() < 1000 && !corpus.isEmpty(); ++variant)
            for (const QString &latex : corpus) {
                if (list.size() == 1000) break;
                list.push_back({latex, variant % 2 ? MathTypesetter::Mode::Display : MathTypesetter::Mode::Inline,
                                13.0 + 2 * variant});
            }
        return list;
    }();
    if (out.size() != 1000) std::abort();  // the corpus shrank: the figures would mean something else
    return out;
}

double engineAlone(const Formula &f, const QString &normalised) {
    const auto font = MTFontManager::fontManager().defaultFont()->copyFontWithSize(f.pointSize);
    auto list = MTMathListBuilder::buildFromString(normalised);
    if (!list) return 0;
    const auto display = MTTypesetter::createLineForMathList(
        list, font, f.mode == MathTypesetter::Mode::Display ? MTLineStyle::Display : MTLineStyle::Text);
    return display ? display->width() : 0;
}

double replyPath(const Formula &f) {
    const auto result = MathTypesetter::typeset(f.latex, f.mode, f.pointSize, Qt::black, 2);
    return result ? result->width : 0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

void BM_ReplyPathAgainstEngine(benchmark::State &state) {
    const auto &all = formulas();
    std::vector<QString> normalised;
    for (const auto &f : all) normalised.push_back(MathTypesetter::normalise(f.latex));
    for (size_t i = 0; i < all.size(); ++i) engineAlone(all[i], normalised[i]);  // fonts and sizes made
    std::vector<double> appEach, engineEach;
    double appSeconds = 0, engineSeconds = 0;
    const auto timed = [](auto &&body, std::vector<double> &each) {
        const auto start = Steady::now();
        benchmark::DoNotOptimize(body());
        const double s = std::chrono::duration<double>(Steady::now() - start).count();
        each.push_back(s);
        return s;
    };
    for (auto _ : state) {
        MathTypesetter::resetCache();
        if (state.range(0) == 1 || UNDER_VALGRIND()) {  // each path on its own
            PHASE_START();
            for (const auto &f : all) appSeconds += timed([&] { return replyPath(f); }, appEach);
            PHASE_END("reply path");
            PHASE_START();
            for (size_t i = 0; i < all.size(); ++i)
                engineSeconds += timed([&] { return engineAlone(all[i], normalised[i]); }, engineEach);
            PHASE_END("engine");
            continue;
        }
        // Formula by formula, each path first every other time, so that neither always finds
        // the other's traces warm in the processor's caches.
        for (size_t i = 0; i < all.size(); ++i) {
            const auto app = [&] { return replyPath(all[i]); };
            const auto engine = [&] { return engineAlone(all[i], normalised[i]); };
            if (i % 2 == 0) {
                appSeconds += timed(app, appEach);
                engineSeconds += timed(engine, engineEach);
            } else {
                engineSeconds += timed(engine, engineEach);
                appSeconds += timed(app, appEach);
            }
        }
        if (MathTypesetter::typesetCount() != int(all.size())) std::abort();  // every formula a miss
    }
    state.counters["app_p50_us"] = percentile(appEach, 0.5) * 1e6;
    state.counters["engine_p50_us"] = percentile(engineEach, 0.5) * 1e6;
    state.counters["app_us_per_formula"] = appSeconds / double(appEach.size()) * 1e6;
    state.counters["engine_us_per_formula"] = engineSeconds / double(engineEach.size()) * 1e6;
    state.counters["ratio"] = appSeconds / engineSeconds;
}
BENCHMARK(BM_ReplyPathAgainstEngine)->ArgName("blocks")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CacheHit(benchmark::State &state) {
    const auto &all = formulas();
    const size_t n = MathTypesetter::cacheLimit;
    MathTypesetter::resetCache();
    for (size_t i = 0; i < n; ++i) replyPath(all[i]);
    const int laidOut = MathTypesetter::typesetCount();
    std::vector<double> each;
    for (auto _ : state) {
        PHASE_START();
        for (size_t i = 0; i < n; ++i) {
            const auto start = Steady::now();
            benchmark::DoNotOptimize(replyPath(all[i]));
            each.push_back(std::chrono::duration<double>(Steady::now() - start).count());
        }
        PHASE_END("hits");
    }
    if (MathTypesetter::typesetCount() != laidOut) std::abort();  // a hit must not lay out
    state.counters["hit_p50_us"] = percentile(each, 0.5) * 1e6;
    state.counters["hit_p99_us"] = percentile(each, 0.99) * 1e6;
    state.SetItemsProcessed(state.iterations() * qint64(n));
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMillisecond);

}  // namespace
