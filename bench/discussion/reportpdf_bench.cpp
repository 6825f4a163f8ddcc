// The discussion report PDF beside MarkdownPDF::pdfBytes of the same text, interleaved in one
// run: a report of 500 key points, 500 decisions and 500 action items. The counter "ratio" is
// the median of the report's times over the median of the Markdown document's (goal: at most 1.5);
// "reportMs" and "markdownMs" give the medians, the *_lo and *_hi counters their ranges.
#include "export/discussionreportpdf.h"
#include "export/markdownpdf.h"
#include "support/benchstats.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace pellix::exports;
using Steady = std::chrono::steady_clock;

namespace {

DiscussionReportPDF::Document document() {
    DiscussionReportPDF::Document d;
    d.threadTitle = QStringLiteral("Quarterly planning");
    d.participants = {QStringLiteral("Alex"), QStringLiteral("Sam"), QStringLiteral("Kai")};
    d.generatedAt = pellix::store::fromMicroseconds(1'741'944'413'000'000);
    d.executiveSummary = QStringLiteral("The team reviewed the plan for the quarter and agreed on the order of the work.");
    for (int i = 0; i < 500; ++i) {
        d.keyPoints.append({QStringLiteral("Key point %1 about the delivery schedule and its risks").arg(i), QStringLiteral("Alex")});
        d.decisions.append(QStringLiteral("Decision %1: move the review to the second week").arg(i));
        d.actionItems.append({QStringLiteral("Action %1: write the summary for the stakeholders").arg(i), QStringLiteral("Sam")});
    }
    return d;
}

QString markdownOf(const DiscussionReportPDF::Document &d) {
    QString md = QStringLiteral("## Executive Summary\n") + d.executiveSummary + QStringLiteral("\n\n## Key Points\n");
    for (qsizetype i = 0; i < d.keyPoints.size(); ++i)
        md += QStringLiteral("- %1. ").arg(i + 1) + d.keyPoints[i].text + QStringLiteral("\n_\u2014 ") + d.keyPoints[i].by + QStringLiteral("_\n");
    md += QStringLiteral("\n## Decisions Made\n");
    for (const QString &decision : d.decisions) md += QStringLiteral("- ") + decision + u'\n';
    md += QStringLiteral("\n## Action Items\n");
    for (const auto &a : d.actionItems) md += QStringLiteral("- ") + a.text + QStringLiteral("\n_Assigned to: ") + a.by + QStringLiteral("_\n");
    return md;
}

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

void BM_ReportPDFBesideMarkdownPDF(benchmark::State &state) {
    const auto d = document();
    const StyledText markdown = MarkdownPDF::attributed(QStringLiteral("Discussion Report"), markdownOf(d));
    std::vector<double> report, plain;
    for (auto _ : state) {
        auto t = Steady::now();
        benchmark::DoNotOptimize(DiscussionReportPDF::pdfBytes(d));
        report.push_back(msSince(t));
        t = Steady::now();
        benchmark::DoNotOptimize(MarkdownPDF::pdfBytes(QStringLiteral("Discussion Report"), markdown));
        plain.push_back(msSince(t));
    }
    const double r = pellix::bench::median(report), m = pellix::bench::median(plain);
    state.counters["reportMs"] = r;
    state.counters["markdownMs"] = m;
    state.counters["ratio"] = m > 0 ? r / m : 0;
    state.counters["report_lo"] = pellix::bench::range(report).first;
    state.counters["report_hi"] = pellix::bench::range(report).second;
    state.counters["markdown_lo"] = pellix::bench::range(plain).first;
    state.counters["markdown_hi"] = pellix::bench::range(plain).second;
}
BENCHMARK(BM_ReportPDFBesideMarkdownPDF)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
