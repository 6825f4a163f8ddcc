// AgentSafeMarkdown::parse of a 200,000-scalar result (prose, lists, links, code) and of 200,000
// "[" (the form whose every "[" searched to the end of the text), each beside cmark-gfm's
// cmark_parse_document of the same text in the same run: the anchor does the same work, a whole
// parse of the text, in the fastest parser at hand.
#include "cloudagents/agentsafemarkdown.h"

#include <benchmark/benchmark.h>

#include <cmark-gfm.h>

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

}  // namespace

BENCHMARK(BM_ResultSafe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResultCmark)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BracketsSafe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BracketsCmark)->Unit(benchmark::kMillisecond);
