// Goals: ShareJSONParser::parse of a 2,000,000-byte share document within 2x of
// nlohmann::json::parse of the same bytes; SharePiiScanner::scan of a 1,000,000-character text with
// 200 findings within 2x of GNU grep -P -o of the 28 expressions over the same file (one run per
// pattern, summed); ShareReview::analyze of 300 messages after a title edit, scan cache warm,
// within 3x of ShareDocumentWriter::plaintext of the same document.
#include "share/sharedocumentwriter.h"
#include "share/sharejson.h"
#include "share/sharepiiscanner.h"
#include "share/sharereview.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

using namespace pellix::share;

namespace {

// Makes repeatable text: the unsigned 32-bit state wraps, so the same seed gives the same
// characters in every run. The bits from 16 up pick one of the 13 words, and the bits from 8 up
// decide what follows it, a newline about once in 11.
QString prose(qsizetype chars, quint32 seed) {
    static const QStringList words{"the", "plan", "for", "Tuesday", "review", "of", "budget", "numbers", "and", "a", "quick", "note", "on"};
    QString s;
    // The loop can overshoot by up to 7 characters, when a 7-letter word and its separator are
    // added at chars - 1, before truncate cuts back. The spare 16 leave room for that.
    s.reserve(chars + 16);
    quint32 x = seed;
    while (s.size() < chars) {
        x = x * 1664525u + 1013904223u;
        s += words[(x >> 16) % words.size()];
        s += (x >> 8) % 11 == 0 ? u'\n' : u' ';
    }
    s.truncate(chars);
    return s;
}

ShareDocument transcript(int messages, qsizetype each) {
    ShareDocument d;
    d.kind = ShareKind::transcript;
    d.title = "Bench";
    d.createdAt = "2025-03-07T09:05:00Z";
    for (int i = 0; i < messages; ++i) d.messages.append({i % 2 ? "assistant" : "user", std::nullopt, prose(each, quint32(i)), false});
    return d;
}

const QByteArray &twoMegabytes() {
    // Built once and then shared, so both parsers read identical bytes; 1,000 messages of 1,990
    // characters are 1,990,000 characters of prose before the document's own syntax.
    static const QByteArray doc = [] {
        ShareDocument d = transcript(1000, 1990);
        return ShareDocumentWriter::plaintext(d);
    }();
    return doc;
}

void parseShare(benchmark::State &state) {
    for (auto _ : state) {
        auto v = ShareJSONParser::parse(twoMegabytes(), 8, 1'000'000);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(state.iterations() * twoMegabytes().size());
}

void parseNlohmann(benchmark::State &state) {
    for (auto _ : state) {
        auto v = nlohmann::json::parse(twoMegabytes().begin(), twoMegabytes().end());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(state.iterations() * twoMegabytes().size());
}

// 1,000,000 characters with 200 findings: an e-mail address, a card number, an IPv4 address and a
// UK phone number, 50 of each, spread through prose.
const QString &scanText() {
    static const QString text = [] {
        const QStringList planted{"ann.lee@example.com", "4111 1111 1111 1111", "10.20.30.40", "020 7946 0958"};
        QString s;
        // The spaces keep a planted value from running into a word that prose cut short. Each part
        // is 4,952 characters plus the value, 993,500 in all, so left() leaves the last value
        // whole.
        for (int i = 0; i < 200; ++i) s += prose(4950, quint32(i)) + u' ' + planted[i % 4] + u' ';
        return s.left(1'000'000);
    }();
    return text;
}

void scanShare(benchmark::State &state) {
    qsizetype found = 0;
    for (auto _ : state) found = SharePiiScanner::scan(scanText()).size();
    // found holds the count from the last scan, to be held against the 200 planted values.
    state.counters["findings"] = double(found);
}

void grepPerl(benchmark::State &state) {
    QTemporaryDir dir;
    QFile f(dir.filePath("text.txt"));
    if (!f.open(QIODevice::WriteOnly)) {
        state.SkipWithError("no temporary file");
        return;
    }
    f.write(scanText().toUtf8());
    f.close();
    QStringList patterns;
    // grep gets no -i flag, so an expression that ignores case must say so in the pattern itself.
    for (const auto &s : SharePiiScanner::specs()) patterns << (s.ignoreCase ? caseInsensitivePattern(s.pattern) : s.pattern);
    for (auto _ : state) {
        for (const QString &p : patterns) {
            QProcess grep;
            // -e keeps a pattern that begins with a dash from being taken as an option. No shell
            // is involved, so the expressions need no quoting.
            grep.start("grep", {"-P", "-o", "-e", p, f.fileName()});
            grep.waitForFinished(-1);
            benchmark::DoNotOptimize(grep.readAllStandardOutput());
        }
    }
}

ShareReviewSource reviewSource() {
    ShareReviewSource s;
    s.kind = ShareKind::transcript;
    for (int i = 0; i < 300; ++i) s.messages.append({QString::number(i), i % 2 ? "assistant" : "user", std::nullopt, prose(600, quint32(i)), 0});
    return s;
}

void reviewAfterTitleEdit(benchmark::State &state) {
    const ShareReviewSource source = reviewSource();
    const ShareReview review;
    ShareReviewChoices choices;
    choices.title = "Budget review";
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'741'338'300, Qt::UTC);
    review.analyze(source, choices, now);  // warms the scan cache
    int edit = 0;
    for (auto _ : state) {
        // The number runs 1, 2, up to 9, then 0 and round again, so the title differs from the
        // pass before while the messages and now stay the same.
        choices.title = QStringLiteral("Budget review %1").arg(++edit % 10);
        auto r = review.analyze(source, choices, now);
        benchmark::DoNotOptimize(r);
    }
}

void plaintextOfSameDocument(benchmark::State &state) {
    const ShareReview review;
    ShareReviewChoices choices;
    choices.title = "Budget review";
    // The document comes from analyze on the same messages, so the writer is timed on what the
    // review produces; the analysis itself stays outside the loop.
    const ShareDocument doc = review.analyze(reviewSource(), choices, QDateTime::fromSecsSinceEpoch(1'741'338'300, Qt::UTC)).document;
    for (auto _ : state) {
        auto bytes = ShareDocumentWriter::plaintext(doc);
        benchmark::DoNotOptimize(bytes);
    }
}

}  // namespace

BENCHMARK(parseShare)->Unit(benchmark::kMillisecond);
BENCHMARK(parseNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(scanShare)->Unit(benchmark::kMillisecond)->Iterations(5);
// The matching is done in child processes, which this process's CPU time leaves out, so wall-clock
// time is reported.
BENCHMARK(grepPerl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(reviewAfterTitleEdit)->Unit(benchmark::kMicrosecond);
BENCHMARK(plaintextOfSameDocument)->Unit(benchmark::kMicrosecond);
