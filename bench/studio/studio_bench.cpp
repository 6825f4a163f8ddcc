// The brush mask: 50 strokes of 200 points on a 4032 × 3024 photo, rendered by MaskRasterizer
// beside python3-pil's ImageDraw drawing the same strokes (same widths, round joints and ends),
// alternating in the same run. ImageDraw does not anti-alias, so it does less work per edge
// pixel than the rasteriser.
#include "studio/maskrasterizer.h"

#include "support/benchreport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

using namespace pellix;
using Json = nlohmann::json;

namespace {

constexpr int width = 4032, height = 3024;
constexpr int strokeCount = 50, pointsPerStroke = 200;
constexpr int repeats = 7;

// A wandering brush path per stroke, the same every run; one stroke in five erases.
std::vector<studio::MaskRasterizer::Stroke> makeStrokes() {
    QRandomGenerator random(20261227);
    std::vector<studio::MaskRasterizer::Stroke> strokes;
    for (int s = 0; s < strokeCount; ++s) {
        studio::MaskRasterizer::Stroke stroke;
        stroke.brushSize = 20 + random.bounded(80);
        stroke.isErase = s % 5 == 4;
        double x = random.bounded(width), y = random.bounded(height), heading = random.bounded(6.283);
        for (int p = 0; p < pointsPerStroke; ++p) {
            heading += (random.generateDouble() - 0.5) * 0.6;
            x = std::clamp(x + 12 * std::cos(heading), 0.0, double(width));
            y = std::clamp(y + 12 * std::sin(heading), 0.0, double(height));
            stroke.points.emplace_back(x, y);
        }
        strokes.push_back(std::move(stroke));
    }
    return strokes;
}

Json job(const std::vector<studio::MaskRasterizer::Stroke> &strokes) {
    Json j{{"width", width}, {"height", height}, {"strokes", Json::array()}};
    for (const auto &s : strokes) {
        Json points = Json::array();
        for (const auto &p : s.points) points.push_back({p.x(), p.y()});
        j["strokes"].push_back({{"width", int(s.brushSize)}, {"erase", s.isErase}, {"points", points}});
    }
    return j;
}

// One render by ImageDraw, timed by the script itself (the interpreter's start is not counted).
std::optional<double> pilRender(const QByteArray &request) {
    QProcess python;
    python.start(QStringLiteral(PELLIX_PIL_PYTHON), {QStringLiteral(PELLIX_STUDIO_BENCH_DIR "/pilstrokes.py")});
    python.write(request);
    python.closeWriteChannel();
    if (!python.waitForFinished(-1) || python.exitCode() != 0) {
        std::fprintf(stderr, "%s\n", python.readAllStandardError().constData());
        return std::nullopt;
    }
    return Json::parse(python.readAllStandardOutput().toStdString())["seconds"].get<double>();
}

void BM_MaskRenderBesideImageDraw(benchmark::State &state) {
    const auto strokes = makeStrokes();
    const QByteArray request = QByteArray::fromStdString(job(strokes).dump());
    for (auto _ : state) {
        std::vector<double> ours, pil;
        for (int i = 0; i < repeats; ++i) {
            QElapsedTimer timer;
            timer.start();
            const auto mask = studio::MaskRasterizer::render(width, height, QSizeF(width, height), strokes);
            ours.push_back(timer.nsecsElapsed() / 1e9);
            if (!mask) {
                state.SkipWithError("no mask");
                return;
            }
            benchmark::DoNotOptimize(mask->constBits());
            const auto anchor = pilRender(request);
            if (!anchor) {
                state.SkipWithError("the ImageDraw script failed (python3-pil missing?)");
                return;
            }
            pil.push_back(*anchor);
        }
        bench::report(state, "50 strokes x 200 points on 4032x3024", "MaskRasterizer", ours, "ImageDraw", pil);
    }
}

}  // namespace

BENCHMARK(BM_MaskRenderBesideImageDraw)->Iterations(1)->Unit(benchmark::kMillisecond);
