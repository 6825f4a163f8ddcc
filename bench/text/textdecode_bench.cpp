// The decoder of the wire's UTF-8 (text::decodeUtf8) beside QString::fromUtf8, the fastest
// decoder at hand, on 130-unit texts in each script of scriptNames but Markdown (which is ASCII
// here), the allocation included on each side. The headline is like with like: the decoder into
// a QString of its own, as QString::fromUtf8 makes one each time (goal: at most 1). Beside it, the
// decoder cut from a TextSlab, as the chat stream cuts its deltas, which reuses one block and
// allocates nothing. Each iteration times a batch of each of the three in turn (which goes first
// rotating, so a passing load falls on all); it prints each one's nanoseconds a text and the
// ratios to QString::fromUtf8 with their range over the iterations.
#include "text/textslab.h"
#include "support/benchscripts.h"
#include "support/benchstats.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

using namespace pellix;

namespace {

constexpr qsizetype units = 130;
constexpr int batch = 2000;

// 130 units of the script's piece repeated; 129 where the 130th would split a surrogate pair.
QString sample(int script) {
    QString text;
    while (text.size() < units + 1) text += bench::scriptPiece(script);
    text.truncate(units);
    if (text.back().isHighSurrogate()) text.chop(1);
    return text;
}

QString ownString(QByteArrayView utf8) {
    QString text(utf8.size(), Qt::Uninitialized);
    auto *begin = reinterpret_cast<char16_t *>(text.data());
    text.truncate(text::decodeUtf8(begin, utf8) - begin);
    return text;
}

// Nanoseconds a text over a batch.
double perText(const std::function<QString()> &decode) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(decode());
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / batch;
}

void BM_DecodeBesideFromUtf8(benchmark::State &state) {
    const int script = int(state.range(0));
    const QString text = sample(script);
    const QByteArray utf8 = text.toUtf8();
    text::TextSlab slab;
    if (slab.fromUtf8(utf8) != text || ownString(utf8) != text || QString::fromUtf8(utf8) != text)
        return state.SkipWithError("a decoder read the text otherwise");
    const std::function<QString()> sides[] = {[&] { return ownString(utf8); }, [&] { return slab.fromUtf8(utf8); },
                                              [&] { return QString::fromUtf8(utf8); }};
    std::vector<double> times[3];
    int turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const int side = (turn + k) % 3;
            times[side].push_back(perText(sides[side]));
        }
        ++turn;
        state.SetIterationTime(times[0].back() * batch * 1e-9);
    }
    const auto ratioRange = [&](int side) {
        std::vector<double> r;
        for (size_t i = 0; i < times[side].size(); ++i) r.push_back(times[side][i] / times[2][i]);
        return std::tuple{bench::median(r), bench::range(r).first, bench::range(r).second};
    };
    const char *names[] = {"own", "slab", "fromUtf8"};
    for (int side = 0; side < 3; ++side) state.counters[std::string(names[side]) + "_ns"] = bench::median(times[side]);
    const auto [ownMid, ownLo, ownHi] = ratioRange(0);
    const auto [slabMid, slabLo, slabHi] = ratioRange(1);
    state.counters["ratio"] = ownMid;
    state.counters["ratio_max"] = ownHi;
    state.counters["slab_ratio"] = slabMid;
    state.SetLabel(bench::scriptNames[script]);
    std::printf("decode %-17s %3lld units %3lld bytes: own %6.1f ns, fromUtf8 %6.1f ns, own/fromUtf8 %.2f (%.2f-%.2f); "
                "beside: slab %6.1f ns, slab/fromUtf8 %.2f (%.2f-%.2f)\n",
                bench::scriptNames[script], static_cast<long long>(text.size()), static_cast<long long>(utf8.size()),
                bench::median(times[0]), bench::median(times[2]), ownMid, ownLo, ownHi, bench::median(times[1]), slabMid, slabLo,
                slabHi);
}

}  // namespace

// Every script but emoji sequences and Markdown: ASCII, Cyrillic, CJK, emoji, Thai, Devanagari,
// Tamil, Khmer, Arabic with marks and Hangul jamo.
BENCHMARK(BM_DecodeBesideFromUtf8)->DenseRange(0, 9, 1)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);
