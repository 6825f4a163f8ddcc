// Parsing and typesetting 200 formulas of the round-trip corpus at 20 pt in display style.
// Cold: the font is loaded (outline, glyph names, MATH table) and every size made afresh each time.
// Warm: the font manager's font, with its sizes already made.
#include "mathengine/mtfont.h"
#include "mathengine/mtmathlistbuilder.h"
#include "mathengine/mttypesetter.h"

#include <QFile>
#include <QTextStream>

#include <cstdlib>

#include <benchmark/benchmark.h>

using namespace pellix::mathengine;

namespace {

const QStringList &corpus() {
    static const QStringList formulas = [] {
        QStringList out;
        QFile f(QStringLiteral(MATHENGINE_CORPUS));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
        QTextStream in(&f);
        while (!in.atEnd() && out.size() < 200) {
            const QString line = in.readLine();
            if (!line.trimmed().isEmpty() && !line.startsWith(u'#')) out << line;
        }
        return out;
    }();
    return formulas;
}

double typesetAll(const MTFontPtr &font) {
    if (corpus().size() != 200) std::abort();  // the fixture changed: the figures would mean something else
    double width = 0;
    for (const QString &latex : corpus())
        if (auto list = MTMathListBuilder::buildFromString(latex))
            width += MTTypesetter::createLineForMathList(list, font, MTLineStyle::Display)->width();
    return width;
}

void BM_ParseCorpus(benchmark::State &state) {
    for (auto _ : state)
        for (const QString &latex : corpus()) benchmark::DoNotOptimize(MTMathListBuilder::buildFromString(latex));
    state.SetItemsProcessed(state.iterations() * corpus().size());
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

void BM_TypesetCorpusCold(benchmark::State &state) {
    for (auto _ : state) {
        auto font = MTFont::initFontWithName(QStringLiteral("latinmodern-math"), 20);
        benchmark::DoNotOptimize(typesetAll(font));
    }
    state.SetItemsProcessed(state.iterations() * corpus().size());
}
BENCHMARK(BM_TypesetCorpusCold)->Unit(benchmark::kMillisecond);

void BM_TypesetCorpusWarm(benchmark::State &state) {
    auto font = MTFontManager::fontManager().defaultFont();
    typesetAll(font);
    for (auto _ : state) benchmark::DoNotOptimize(typesetAll(font));
    state.SetItemsProcessed(state.iterations() * corpus().size());
}
BENCHMARK(BM_TypesetCorpusWarm)->Unit(benchmark::kMillisecond);

}  // namespace
