// Each comparison measures both sides in turn within one run and prints medians and ranges:
// - CitationValidator::validate over 1 MB holding 5,000 citations, half of them to numbers that
//   may not be cited, beside python3's re finding the same citations and replacing the bad ones
//   from the end (timed inside Python);
// - ResearchStore::loadAll of 500 reports of about 40 KB beside json.load of the same files.
#include "research/citationvalidator.h"
#include "research/researchstore.h"

#include "support/benchreport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

using namespace pellix;
using namespace pellix::research;

namespace {

// Both scripts print only their own elapsed time, so starting the interpreter doesn't count. The
// wait has no limit. Output that isn't a number, or none at all, comes back as 0.
double pythonSeconds(const QString &script, const QStringList &arguments) {
    QProcess p;
    p.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    p.waitForFinished(-1);
    return p.readAllStandardOutput().trimmed().toDouble();
}

void BM_ValidateBesidePythonRe(benchmark::State &state) {
    // 5,000 sentences of 200 characters, each citing one number from 1 to 20; 1 to 10 may be cited.
    QString text;
    const int citations = 5000;
    for (int i = 0; i < citations; ++i) {
        // The numbers run from 1 to 20 in turn, so 2,500 of the 5,000 citations fall outside the
        // allowed set.
        const QString cite = QStringLiteral(" [%1]. ").arg(i % 20 + 1);
        QString sentence = QStringLiteral("The measured values agree with the earlier survey and the later replication "
                                          "across every site that reported them, within the stated margin of error ");
        // Padding makes each sentence exactly 200 characters whatever the width of its number: "
        // [7]. " takes 6, so the prose is filled to 194, and " [12]. " takes 7, leaving 193. That
        // gives 1,000,000 characters in all.
        sentence = sentence.leftJustified(200 - cite.size(), u'x') + cite;
        text += sentence;
    }
    QSet<std::int64_t> allowed;
    for (int n = 1; n <= 10; ++n) allowed.insert(n);
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("report.txt"));
    {
        // f is flushed and closed when this inner block ends, which has to happen before Python
        // opens the file.
        QFile f(input);
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
    }
    // The clock starts after the file is read, so both sides time work on text already in memory.
    // Replacing from the last match back keeps earlier offsets valid: "[12]" becomes the 12
    // characters of "[unverified]", which moves everything behind it by 8.
    const QString script = QStringLiteral(
        "import re, sys, time\n"
        "text = open(sys.argv[1], encoding='utf-8').read()\n"
        "allowed = set(range(1, 11))\n"
        "start = time.perf_counter()\n"
        "bad = [m for m in re.finditer(r'\\[(\\d{1,3})\\]', text) if int(m.group(1)) not in allowed]\n"
        "for m in reversed(bad):\n"
        "    text = text[:m.start()] + '[unverified]' + text[m.end():]\n"
        "print(time.perf_counter() - start)\n");
    std::vector<double> ours, theirs;
    std::printf("%d citations in %lld characters\n", citations, static_cast<long long>(text.size()));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const CitationCheck check = CitationValidator::validate(text, allowed);
        benchmark::DoNotOptimize(check.text.size());
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        ours.push_back(seconds);
        // With UseManualTime this value is what the library reports, so the Python run below adds
        // nothing to it.
        state.SetIterationTime(seconds);
        theirs.push_back(pythonSeconds(script, {input}));
    }
    bench::report(state, "Validating 1 MB of citations", "validate", ours, "re+replace", theirs);
}
// Without a fixed count the library would choose one from the manual times alone, which leave out
// the Python process each iteration also waits for.
BENCHMARK(BM_ValidateBesidePythonRe)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);

void BM_LoadAllBesideJsonLoad(benchmark::State &state) {
    QTemporaryDir dir;
    const ResearchStore store(dir.filePath(QStringLiteral("research")));
    // About 40 KB each: a long report text, twelve sources with excerpts, findings.
    for (int i = 0; i < 500; ++i) {
        ResearchReport r;
        r.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        r.question = QStringLiteral("Question number %1 about a subject worth researching?").arg(i);
        // Each report is a minute or so older than the one before, which gives the Python side
        // distinct createdAt values to sort.
        r.createdAt = QDateTime::currentDateTimeUtc().addSecs(-i * 60);
        r.subQuestions = {QStringLiteral("One?"), QStringLiteral("Two?"), QStringLiteral("Three?")};
        // Excerpts make 12 * 2,000 = 24,000 characters, the findings below 3 * 1,500 = 4,500 and
        // the report text 10,000: 38,500 before titles, addresses and JSON syntax.
        for (int s = 0; s < 12; ++s)
            r.ledger.add(ResearchSource::Origin::web, QStringLiteral("https://example.com/%1/%2").arg(i).arg(s),
                         QStringLiteral("Title %1").arg(s), QString(2000, u'e'), s % 3);
        for (const QString &q : r.subQuestions) r.findings.append({q, QString(1500, u'f'), {1, 2, 3}});
        r.markdown = QString(10000, u'm');
        r.providerId = QStringLiteral("openai");
        r.model = QStringLiteral("gpt-4o");
        (void)store.save(r);
    }
    // Listing, reading, parsing and sorting newest first all fall inside the timed span.
    const QString script = QStringLiteral(
        "import json, os, sys, time\n"
        "folder = sys.argv[1]\n"
        "start = time.perf_counter()\n"
        "reports = []\n"
        "for name in os.listdir(folder):\n"
        "    if name.endswith('.json'):\n"
        "        with open(os.path.join(folder, name), encoding='utf-8') as f:\n"
        "            reports.append(json.load(f))\n"
        "reports.sort(key=lambda r: r['createdAt'], reverse=True)\n"
        "print(time.perf_counter() - start)\n");
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QList<ResearchReport> all = store.loadAll();
        benchmark::DoNotOptimize(all.size());
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
        // Python gets the folder the store itself names, so both sides load the same reports.
        theirs.push_back(pythonSeconds(script, {store.directory()}));
    }
    bench::report(state, "Loading 500 reports of about 40 KB", "loadAll", ours, "json.load", theirs);
}
BENCHMARK(BM_LoadAllBesideJsonLoad)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);

}  // namespace
