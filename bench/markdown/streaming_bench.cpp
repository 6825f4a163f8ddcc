// Replies of 10k, 50k and 200k characters fed in 16-byte deltas, each update parsed with
// parseStreaming (the memo handed on) and, in the same run, with cmark-gfm alone on the whole
// text so far, the cost a view pays without the memo. Counters: per-update p50 and p99 in µs.
// Kinds of reply: with headings before one block in three, without headings, with headings and
// prices (a lone "$5" forbids splits until the next one), and a realistic one (paragraphs with
// inline marks and formulas, lists, five-column tables, code, quotes, a heading before every
// ninth block) with and without its headings. BM_StreamingAgainstOneParse sets the realistic
// streams beside one cmark-gfm parse of the whole reply and the 10k stream, interleaved. Then a
// hostile reply of unclosed delimiters: its cost per byte must not grow. BM_LongBlock streams
// replies that are one block from start to end (a fenced code block, a tight list, a table, a
// quote, a paragraph), the shapes where a split point never comes.
#include "markdown/markdownblockparser.h"
#include "markdown/mathsegmenter.h"

#include <benchmark/benchmark.h>

#include <QStringDecoder>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <vector>

using namespace pellix::markdown;

namespace {

enum class Kind { Headings, NoHeadings, Prices, Realistic, RealisticNoHeadings };

// A reply as models write them: varied blocks, a heading before every ninth block unless left out.
QString makeRealisticReply(qsizetype chars, bool headings) {
    static const QStringList sentences = {
        u"The **first step** is to measure, and only then to *optimise* the hot path."_qs,
        u"Call `reserve()` before the loop so that the vector grows once."_qs,
        u"For a circle the area is $\\pi r^2$ and the circumference $2\\pi r$."_qs,
        u"See [the reference](https://example.com/ref) and ~~the old notes~~ the new ones."_qs,
        u"It's \"simple\" -- in theory --- though practice differs..."_qs,
        u"The mean $\\bar{x} = \\frac{1}{n}\\sum_i x_i$ is biased for small _n_."_qs,
    };
    static const QStringList words = {u"alpha"_qs, u"**beta**"_qs, u"`gamma`"_qs, u"$\\delta$"_qs, u"*epsilon*"_qs, u"zeta"_qs};
    std::mt19937 random(49);
    auto paragraph = [&] {
        QString p;
        const int n = 2 + int(random() % 4);
        for (int k = 0; k < n; ++k) p += sentences[random() % sentences.size()] + (k + 1 < n ? u" "_qs : u""_qs);
        return p + u"\n\n"_qs;
    };
    QString out;
    int block = 0, section = 0;
    while (out.size() < chars) {
        if (headings && block % 9 == 0) out += QStringLiteral("## Part %1\n\n").arg(++section);
        ++block;
        switch (random() % 8) {
        case 0: {  // a bullet list, loose now and then, with a nested item
            const bool loose = random() % 3 == 0;
            const int n = 3 + int(random() % 4);
            for (int k = 0; k < n; ++k) {
                out += u"- "_qs + words[random() % words.size()] + u" and "_qs + sentences[random() % sentences.size()] + u"\n"_qs;
                if (random() % 4 == 0) out += u"  - nested "_qs + words[random() % words.size()] + u"\n"_qs;
                if (loose) out += u"\n"_qs;
            }
            out += u"\n"_qs;
            break;
        }
        case 1: {
            const int n = 3 + int(random() % 3);
            for (int k = 1; k <= n; ++k) out += QStringLiteral("%1. ").arg(k) + sentences[random() % sentences.size()] + u"\n"_qs;
            out += u"\n"_qs;
            break;
        }
        case 2: {  // five columns
            out += u"| Name | Size | Speed | Note | $f(x)$ |\n|:---|---:|:---:|---|---|\n"_qs;
            const int rows = 3 + int(random() % 5);
            for (int r = 0; r < rows; ++r)
                out += QStringLiteral("| item %1 | %2 MB | **%3** | %4 | $x^%5$ |\n")
                           .arg(r).arg(random() % 900).arg(random() % 100).arg(words[random() % words.size()]).arg(r);
            out += u"\n"_qs;
            break;
        }
        case 3:
            out += u"```cpp\nstd::vector<int> v;\nv.reserve(n);\nfor (int i = 0; i < n; ++i)\n    v.push_back(i * 2);\n```\n\n"_qs;
            break;
        case 4:
            out += u"> "_qs + sentences[random() % sentences.size()] + u"\n> "_qs + sentences[random() % sentences.size()] + u"\n\n"_qs;
            break;
        case 5:
            out += u"$$\n\\int_0^1 x^2 \\, dx = \\frac{1}{3}\n$$\n\n"_qs;
            break;
        default:
            out += paragraph();
        }
    }
    out.truncate(chars);
    return out;
}

QString makeReply(qsizetype chars, Kind kind) {
    if (kind == Kind::Realistic || kind == Kind::RealisticNoHeadings) return makeRealisticReply(chars, kind == Kind::Realistic);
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
    ->ArgsProduct({{10'000, 50'000, 200'000},
        {int(Kind::Headings), int(Kind::NoHeadings), int(Kind::Prices), int(Kind::Realistic), int(Kind::RealisticNoHeadings)}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

double threadCpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// One reply streamed in 16-byte deltas appended to one text, as a view keeps it: the per-update
// times and the thread's CPU spent in the parser over the whole stream.
struct Stream {
    std::vector<double> updates;
    double cpuMicros = 0;
};
Stream streamReply(const QByteArray &reply) {
    Stream out;
    std::optional<MarkdownStreamState> memo;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text;
    for (qsizetype from = 0; from < reply.size(); from += 16) {
        text += decoder(reply.sliced(from, std::min<qsizetype>(16, reply.size() - from)));
        const double cpu0 = threadCpuMicros();
        const auto t0 = Clock::now();
        auto result = MarkdownBlockParser::parseStreaming(text, std::move(memo));
        out.updates.push_back(micros(Clock::now() - t0));
        out.cpuMicros += threadCpuMicros() - cpu0;
        benchmark::DoNotOptimize(result.blocks);
        memo = std::move(result.state);
    }
    return out;
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// The realistic reply (range 1: 0 with headings, 1 without) of range 0 characters streamed, with
// in the same run and interleaved: cmark-gfm parsing the whole reply once, and the 10k stream
// of the same fixture (three of them around each long one, their median). Counters: p99 per
// update over the whole-text parse, and the stream's CPU over the 10k stream's (linear growth
// keeps that near the length ratio), each the median of five rounds with its range.
void BM_StreamingAgainstOneParse(benchmark::State &state) {
    const bool headings = state.range(1) == 0;
    const QByteArray reply = makeRealisticReply(state.range(0), headings).toUtf8();
    const QByteArray small = makeRealisticReply(10'000, headings).toUtf8();
    std::vector<double> p99Ratio, cpuRatio, p99s, wholes;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            std::vector<double> whole, little;
            for (int k = 0; k < 5; ++k) {
                const auto c0 = Clock::now();
                cmarkAlone(reply);
                whole.push_back(micros(Clock::now() - c0));
            }
            little.push_back(streamReply(small).cpuMicros);
            const Stream big = streamReply(reply);
            for (int k = 0; k < 2; ++k) little.push_back(streamReply(small).cpuMicros);
            const double p99 = percentile(big.updates, 0.99);
            p99s.push_back(p99);
            wholes.push_back(median(whole));
            p99Ratio.push_back(p99 / median(whole));
            cpuRatio.push_back(big.cpuMicros / median(little));
        }
    }
    auto range = [&](const char *name, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        state.counters[std::string(name)] = median(v);
        state.counters[std::string(name) + "_min"] = v.front();
        state.counters[std::string(name) + "_max"] = v.back();
    };
    range("p99_us", p99s);
    range("cmark_whole_us", wholes);
    range("p99_over_whole", p99Ratio);
    range("cpu_over_10k", cpuRatio);
}
BENCHMARK(BM_StreamingAgainstOneParse)
    ->ArgNames({"chars", "noheadings"})
    ->Args({10'000, 0})
    ->Args({50'000, 0})
    ->Args({200'000, 0})
    ->Args({200'000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The Stray shapes are the paragraph (or quote) with one character early on that a later line
// could pair with: a star, an underscore, a "<", an opening single quote.
enum class Shape { Fence, TightList, Table, Quote, Paragraph, StrayStar, StrayUnderscore, StrayAngle, UnclosedQuote,
    QuoteStrayStar };

// A reply that is one block of the shape, line after line, cut at chars.
QByteArray makeLongBlock(qsizetype chars, Shape shape) {
    QString out;
    switch (shape) {
    case Shape::Fence: out = u"```cpp\n"_qs; break;
    case Shape::Table: out = u"| Name | Size | Note |\n|:---|---:|---|\n"_qs; break;
    case Shape::StrayStar: out = u"A *stray star, then "_qs; break;
    case Shape::StrayUnderscore: out = u"A _stray underscore, then "_qs; break;
    case Shape::StrayAngle: out = u"A <stray angle bracket, then "_qs; break;
    case Shape::UnclosedQuote: out = u"An 'unclosed quote, then "_qs; break;
    case Shape::QuoteStrayStar: out = u"> A *stray star, then "_qs; break;
    default: break;
    }
    for (int i = 0; out.size() < chars; ++i) {
        switch (shape) {
        case Shape::Fence:
            out += QStringLiteral("    total_%1 += weights[%1] * values[i + %2];  // step %1\n").arg(i).arg(i % 7);
            break;
        case Shape::TightList: out += QStringLiteral("- item %1 with `code`, **bold** words and a tail\n").arg(i); break;
        case Shape::Table: out += QStringLiteral("| item %1 | %2 MB | *note* %1 |\n").arg(i).arg(i % 900); break;
        case Shape::Quote: out += QStringLiteral("> line %1 of a long quote with *emphasis* and more words\n").arg(i); break;
        case Shape::QuoteStrayStar:
            out += QStringLiteral("line %1 of a long quote with *emphasis* and more words\n> ").arg(i);
            break;
        default:
            out += QStringLiteral("line %1 of a long paragraph with `code`, *emphasis* and more words\n").arg(i);
            break;
        }
    }
    out.truncate(chars);
    return out.toUtf8();
}

// One reply of the shape streamed in 16-byte deltas; cmark-gfm parses the text so far at every
// sampleEvery-th update, and each sampled update is set beside it.
struct SampledStream {
    Stream stream;
    std::vector<double> overSoFar;  // our update over cmark-gfm's whole parse of the same text
};
SampledStream streamSampled(const QByteArray &reply, qsizetype sampleEvery) {
    SampledStream out;
    std::optional<MarkdownStreamState> memo;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text;
    qsizetype u = 0;
    for (qsizetype from = 0; from < reply.size(); from += 16, ++u) {
        text += decoder(reply.sliced(from, std::min<qsizetype>(16, reply.size() - from)));
        const double cpu0 = threadCpuMicros();
        const auto t0 = Clock::now();
        auto result = MarkdownBlockParser::parseStreaming(text, std::move(memo));
        const double ours = micros(Clock::now() - t0);
        out.stream.cpuMicros += threadCpuMicros() - cpu0;
        out.stream.updates.push_back(ours);
        benchmark::DoNotOptimize(result.blocks);
        memo = std::move(result.state);
        if (sampleEvery > 0 && u % sampleEvery == 0 && u > 0) {
            const auto c0 = Clock::now();
            cmarkAlone(reply.first(from + std::min<qsizetype>(16, reply.size() - from)));
            out.overSoFar.push_back(ours / std::max(micros(Clock::now() - c0), 1e-3));
        }
    }
    return out;
}

// Range 0: the shape; range 1: the long reply's length. In each of three rounds the 10k reply is
// streamed three times around the long one, which is streamed twice: alone, as the 10k one is,
// and with cmark-gfm's parses beside it (those push the stream's data out of the caches, which
// the 10k stream does not pay). Counters, each a median with its range over the rounds: the
// long stream's CPU over the 10k stream's (goal at 200k: at most 25; the sampled stream's as
// sampled_cpu_over_10k), its p99 per update, and the p99 of its updates over cmark-gfm's whole
// parse of the text so far (goal: below 1).
void BM_LongBlock(benchmark::State &state) {
    const auto shape = Shape(state.range(0));
    const QByteArray reply = makeLongBlock(state.range(1), shape);
    const QByteArray small = makeLongBlock(10'000, shape);
    const qsizetype sampleEvery = std::max<qsizetype>(1, reply.size() / 16 / 400);
    std::vector<double> cpuRatio, sampledRatio, p99s, overSoFar, cpus;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            std::vector<double> little;
            little.push_back(streamReply(small).cpuMicros);
            const double alone = streamReply(reply).cpuMicros;
            little.push_back(streamReply(small).cpuMicros);
            const SampledStream big = streamSampled(reply, sampleEvery);
            little.push_back(streamReply(small).cpuMicros);
            cpus.push_back(alone);
            cpuRatio.push_back(alone / median(little));
            sampledRatio.push_back(big.stream.cpuMicros / median(little));
            p99s.push_back(percentile(big.stream.updates, 0.99));
            overSoFar.push_back(percentile(big.overSoFar, 0.99));
        }
    }
    auto range = [&](const char *name, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        state.counters[std::string(name)] = median(v);
        state.counters[std::string(name) + "_min"] = v.front();
        state.counters[std::string(name) + "_max"] = v.back();
    };
    range("cpu_ms", [&] {
        std::vector<double> ms;
        for (double c : cpus) ms.push_back(c / 1e3);
        return ms;
    }());
    range("cpu_over_10k", cpuRatio);
    range("sampled_cpu_over_10k", sampledRatio);
    range("p99_us", p99s);
    range("p99_over_cmark_so_far", overSoFar);
}
BENCHMARK(BM_LongBlock)
    ->ArgNames({"shape", "chars"})
    ->ArgsProduct({{int(Shape::Fence), int(Shape::TightList), int(Shape::Table), int(Shape::Quote), int(Shape::Paragraph),
                       int(Shape::StrayStar), int(Shape::StrayUnderscore), int(Shape::StrayAngle),
                       int(Shape::UnclosedQuote), int(Shape::QuoteStrayStar)},
        {50'000, 200'000}})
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

