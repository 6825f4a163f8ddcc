// Replies of 10k, 50k and 200k characters fed in 16-byte deltas, each update parsed with
// parseStreaming (the memo handed on) and, in the same run, with cmark-gfm alone on the whole
// text so far, the cost a view pays without the memo. Counters: per-update p50 and p99 in µs.
// Three kinds of reply: with headings (splits everywhere), without (no split: every update
// parses the whole text), and with headings and prices (a lone "$5" forbids splits until the
// next one). Then a hostile reply of unclosed delimiters: its cost per byte must not grow.
#include "markdown/markdownblockparser.h"
#include "markdown/mathsegmenter.h"

#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

using namespace pellix::markdown;

namespace {

enum class Kind { Headings, NoHeadings, Prices };

QString makeReply(qsizetype chars, Kind kind) {
    static const QStringList sentences = {
        u"The quick brown fox jumps over the lazy dog, and nobody minds."_qs,
        u"Use `std::vector` when the size is known, and **measure** before you *optimise*."_qs,
        u"See [the docs](https://example.com/docs) for the details of the API."_qs,
        u"The energy is $E = mc^2$ and the area $\\pi r^2$, as usual."_qs,
        u"Straight \"quotes\" -- and dashes --- become typographic ones..."_qs,
    };
    static const QString prices = u"It costs $5 and the bigger one $10. "_qs;
    static const QString lonePrice = u"Only $3 today. "_qs;
    static const QString code = u"```python\ndef f(x):\n    return x * 2  # $not math$\n```\n\n"_qs;
    static const QString list = u"- first item\n- second item with `code`\n- [x] done\n\n"_qs;
    static const QString table = u"| a | b |\n|---|--:|\n| 1 | 2 |\n\n"_qs;
    std::mt19937 random(7);
    QString out;
    int section = 0;
    while (out.size() < chars) {
        if (kind != Kind::NoHeadings && random() % 3 == 0) out += QStringLiteral("## Section %1\n\n").arg(++section);
        switch (random() % 6) {
        case 0: out += code; break;
        case 1: out += list; break;
        case 2: out += table; break;
        default: {
            for (int k = 0; k < 4; ++k) out += sentences[random() % sentences.size()] + u' ';
            if (kind == Kind::Prices) out += random() % 4 == 0 ? lonePrice : prices;
            out += u"\n\n"_qs;
        }
        }
    }
    out.truncate(chars);
    return out;
}

// Unclosed delimiters of every kind the readers look for, over and over.
QString makeHostile(qsizetype bytes) {
    static const QString unit = u"$$ \\[ \\( \\begin{align} ` `` <widgets $x \\\\ $5 </widget> [x]( ~~~ _*"_qs;
    QString out;
    while (out.size() < bytes) out += unit;
    out.truncate(bytes);
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

using Clock = std::chrono::steady_clock;
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void cmarkAlone(const QByteArray &utf8) {
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    (void)registered;
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART);
    for (const char *name : {"table", "strikethrough", "tasklist"})
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *doc = cmark_parser_finish(parser);
    benchmark::DoNotOptimize(doc);
    cmark_node_free(doc);
    cmark_parser_free(parser);
}

// Every update is parsed with the memo; cmark-gfm alone is timed on every sampleEvery-th update
// (the same texts), which keeps the 200k runs short without changing the percentiles much.
void BM_StreamingUpdates(benchmark::State &state) {
    const auto kind = Kind(state.range(1));
    const QByteArray reply = makeReply(state.range(0), kind).toUtf8();
    const qsizetype updates = (reply.size() + 15) / 16;
    const qsizetype sampleEvery = std::max<qsizetype>(1, updates / 800);
    std::vector<double> ours, alone;
    qsizetype resumed = 0;
    for (auto _ : state) {
        ours.clear();
        alone.clear();
        std::optional<MarkdownStreamState> memo;
        for (qsizetype u = 1; u <= updates; ++u) {
            const QByteArray bytes = reply.first(std::min(reply.size(), u * 16));
            // a cut inside a UTF-8 sequence waits for the next delta, as the stream reader does
            const QString text = QString::fromUtf8(bytes);
            const bool sampled = u % sampleEvery == 0 || u == updates;
            if (kind == Kind::NoHeadings && !sampled) continue;  // no memo to keep: sample only
            const auto t0 = Clock::now();
            auto result = MarkdownBlockParser::parseStreaming(text, std::move(memo));
            const auto t1 = Clock::now();
            benchmark::DoNotOptimize(result.blocks);
            ours.push_back(micros(t1 - t0));
            if (result.state) ++resumed;
            memo = std::move(result.state);
            if (sampled) {
                const auto c0 = Clock::now();
                cmarkAlone(bytes);
                alone.push_back(micros(Clock::now() - c0));
            }
        }
    }
    state.counters["updates"] = double(ours.size());
    state.counters["resumed"] = double(resumed) / double(state.iterations());
    state.counters["p50_us"] = percentile(ours, 0.50);
    state.counters["p99_us"] = percentile(ours, 0.99);
    state.counters["cmark_p50_us"] = percentile(alone, 0.50);
    state.counters["cmark_p99_us"] = percentile(alone, 0.99);
}
BENCHMARK(BM_StreamingUpdates)
    ->ArgNames({"chars", "kind"})
    ->ArgsProduct({{10'000, 50'000, 200'000}, {int(Kind::Headings), int(Kind::NoHeadings), int(Kind::Prices)}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A hostile reply parsed whole (as every update of it is, since it has no safe split): the
// time per byte stays flat from 25 KB to 100 KB.
void BM_HostileWholeParse(benchmark::State &state) {
    const QString text = makeHostile(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownBlockParser::parse(text, true));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["ns_per_byte"] = benchmark::Counter(double(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostileWholeParse)->Arg(25'000)->Arg(50'000)->Arg(100'000)->Arg(200'000)->Arg(400'000)->Unit(benchmark::kMillisecond);

void BM_HostileSegmenter(benchmark::State &state) {
    const QString text = makeHostile(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(MathSegmenter::segments(text, true));
    state.counters["ns_per_byte"] = benchmark::Counter(double(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostileSegmenter)->Arg(25'000)->Arg(50'000)->Arg(100'000)->Arg(200'000)->Arg(400'000)->Unit(benchmark::kMillisecond);

// The hostile 100 KB reply streamed in 16-byte deltas (every 8th update timed).
void BM_HostileStreaming(benchmark::State &state) {
    const QByteArray reply = makeHostile(100'000).toUtf8();
    std::vector<double> ours;
    for (auto _ : state) {
        ours.clear();
        for (qsizetype end = 16 * 8; end <= reply.size(); end += 16 * 8) {
            const QString text = QString::fromUtf8(reply.first(end));
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(MarkdownBlockParser::parseStreaming(text, std::nullopt));
            ours.push_back(micros(Clock::now() - t0));
        }
    }
    state.counters["p50_us"] = percentile(ours, 0.50);
    state.counters["p99_us"] = percentile(ours, 0.99);
}
BENCHMARK(BM_HostileStreaming)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

