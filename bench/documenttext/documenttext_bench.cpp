// A PDF of about 10 MB (1,300 text pages, each with a noise image that does not compress) read by
// the extractor beside `pdftotext` on the same file, each side measured in turn within one run,
// with medians and ranges. The goal: within 1.5 times pdftotext's time.
#include "documenttext/documenttextextractor.h"
#include "support/benchstats.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using pellix::bench::median;
using pellix::bench::range;
using pellix::documenttext::DocumentTextExtractor;

namespace {

// Pages of prose-like lines, the same every run, until the file passes `bytes`.
bool writePDF(const QString &path, qint64 bytes, int &pages) {
    static const char *words[] = {"the", "otters", "built", "a", "boat", "and", "sailed", "across", "café", "naïve",
                                  "Straße", "knowledge", "documents", "chunks,", "search.", "Über", "résumé", "2024"};
    QRandomGenerator random(7);
    const int linesPerPage = 48;
    const int pageCount = 1300;
    {
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(300);
        QPainter painter(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(9);
        painter.setFont(font);
        quint32 state = 12345;
        for (int page = 0; page < pageCount; ++page) {
            if (page > 0) writer.newPage();
            // A new image on every page, or the writer would keep one copy of it.
            QImage photo(64, 54, QImage::Format_RGB32);
            for (int y = 0; y < photo.height(); ++y)
                for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, random.generate() | 0xFF000000u);
            painter.drawImage(QRect(1800, 100, 480, 400), photo);
            for (int line = 0; line < linesPerPage; ++line) {
                QString text;
                while (text.size() < 90) {
                    state = state * 1664525u + 1013904223u;
                    if (!text.isEmpty()) text += QLatin1Char(' ');
                    text += QString::fromUtf8(words[(state >> 8) % (sizeof words / sizeof *words)]);
                }
                painter.drawText(100, 560 + 60 * line, text);
            }
        }
    }
    pages = pageCount;
    return QFile(path).size() >= bytes;
}

void BM_PDFBesidePdftotext(benchmark::State &state) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("large.pdf"));
    int pages = 0;
    if (!writePDF(pdf, 10'000'000, pages)) return state.SkipWithError("the PDF came out smaller than 10 MB");
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto outcome = DocumentTextExtractor::extract(pdf);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (outcome.kind != DocumentTextExtractor::Outcome::Kind::text) return state.SkipWithError("no text");
        benchmark::DoNotOptimize(outcome.payload.size());
        ours.push_back(seconds);
        state.SetIterationTime(seconds);

        timer.restart();
        const int exit = QProcess::execute(QStringLiteral(PELLIX_PDFTOTEXT),
                                           {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, out});
        theirs.push_back(timer.nsecsElapsed() / 1e9);
        if (exit != 0) return state.SkipWithError("pdftotext failed");
    }
    const auto [oLo, oHi] = range(ours);
    const auto [tLo, tHi] = range(theirs);
    state.counters["extractor_s"] = median(ours);
    state.counters["pdftotext_s"] = median(theirs);
    state.counters["ratio"] = median(ours) / std::max(median(theirs), 1e-9);
    std::printf("%.1f MB PDF of %d pages: extractor %.3f s (%.3f-%.3f), pdftotext %.3f s (%.3f-%.3f), ratio %.2f\n",
                QFile(pdf).size() / 1e6, pages, median(ours), oLo, oHi, median(theirs), tLo, tHi,
                median(ours) / std::max(median(theirs), 1e-9));
}
BENCHMARK(BM_PDFBesidePdftotext)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
