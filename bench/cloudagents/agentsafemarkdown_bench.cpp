// AgentSafeMarkdown::parse of a 200,000-scalar result (prose, lists, links, code) and of 200,000
// "[" (the form whose every "[" searched to the end of the text), each beside cmark-gfm's
// cmark_parse_document of the same text in the same run: the anchor does the same work, a whole
// parse of the text, in the fastest parser at hand. BM_ResultBesideCmark interleaves the two on
// the result text and prints both, their ratio and each pair's (goal: at most 2 at the top).
#include "cloudagents/agentsafemarkdown.h"

#include <benchmark/benchmark.h>

#include <cmark-gfm.h>

#include "support/benchreport.h"

#include <chrono>

using namespace pellix::cloudagents;

namespace {

QString result() {
    static const QString text = [] {
        const QStringList pieces = {
            u"## Findings\n\n"_qs,
            u"The **first** source says the rate rose by *two points*; see [the report](https://stats.example/r?id=7).\n"_qs,
            u"- a point with `code` and https://news.example/a/b.\n"_qs,
            u"1. a numbered point ![chart](https://img.example/c.png) and snake_case words\n"_qs,
            u"> a quoted line from https://quote.example\n\n"_qs,
            u"```\nlet x = [1, 2](3)\n```\n"_qs,
        };
        QString out;
        for (qsizetype i = 0; out.size() < 200000; ++i) out += pieces[i % pieces.size()];
        out.truncate(200000);
        return out;
    }();
    return text;
}

QString brackets() { return QString(200000, u'['); }

void parseSafe(benchmark::State &state, const QString &text) {
    for (auto _ : state) benchmark::DoNotOptimize(AgentSafeMarkdown::parse(text));
}

void parseCmark(benchmark::State &state, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    for (auto _ : state) {
        cmark_node *doc = cmark_parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(doc);
        cmark_node_free(doc);
    }
}

void BM_ResultSafe(benchmark::State &s) { parseSafe(s, result()); }
void BM_ResultCmark(benchmark::State &s) { parseCmark(s, result()); }
void BM_BracketsSafe(benchmark::State &s) { parseSafe(s, brackets()); }
void BM_BracketsCmark(benchmark::State &s) { parseCmark(s, brackets()); }

double timed(const std::function<void()> &work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ResultBesideCmark(benchmark::State &state) {
    const QString text = result();
    const QByteArray utf8 = text.toUtf8();
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        ours.push_back(timed([&] { benchmark::DoNotOptimize(AgentSafeMarkdown::parse(text)); }));
        theirs.push_back(timed([&] {
            cmark_node *doc = cmark_parse_document(utf8.constData(), size_t(utf8.size()), CMARK_OPT_DEFAULT);
            benchmark::DoNotOptimize(doc);
            cmark_node_free(doc);
        }));
        state.SetIterationTime(ours.back());
    }
    pellix::bench::report(state, "safe Markdown of the 200,000-scalar result (goal 2x)", "AgentSafeMarkdown", ours,
                          "cmark-gfm", theirs);
}

}  // namespace

BENCHMARK(BM_ResultBesideCmark)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultSafe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultCmark)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BracketsSafe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BracketsCmark)->Unit(benchmark::kMillisecond);
