#include "design/pelhexset.h"
#include "design/pelqmltokens.h"
#include "design/peltheme.h"
#include "design/pelvoiceorb.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

using namespace pellix::design;

// Resolving every token once: what a full repaint asks of the colour table.
static void BM_ResolveAllTokens(benchmark::State &state) {
    const auto match = bestMatch(true, false);
    for (auto _ : state)
        for (const auto &entry : PelHexSet::all())
            benchmark::DoNotOptimize(entry.set.resolve(match));
}
BENCHMARK(BM_ResolveAllTokens);

// An appearance switch: the QML colour map rewrites its 45 values.
static void BM_AppearanceSwitch(benchmark::State &state) {
    PelTheme theme(nullptr, nullptr);
    PelColorMap colors(&theme);
    bool dark = false;
    for (auto _ : state) {
        dark = !dark;
        theme.setColorSchemeSetting(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    }
}
BENCHMARK(BM_AppearanceSwitch);

// The orb recomputes its figures on every animation frame while thinking.
static void BM_OrbFrame(benchmark::State &state) {
    double angle = 0;
    for (auto _ : state) {
        const PelVoiceOrb orb(PelVoiceOrb::Kind::thinking, 0.5, 120);
        benchmark::DoNotOptimize(orb.dotCentres(angle, false));
        benchmark::DoNotOptimize(orb.outerHaloDiameter());
        angle += 2.5;
    }
}
BENCHMARK(BM_OrbFrame);

static void BM_ColorFromHex(benchmark::State &state) {
    const QString text = QStringLiteral(" #0A6CFF ");
    for (auto _ : state)
        benchmark::DoNotOptimize(colorFromHex(text));
}
BENCHMARK(BM_ColorFromHex);
