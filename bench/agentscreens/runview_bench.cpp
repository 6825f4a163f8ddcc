// The run view's trace of 100 steps: results of 60,000 characters beside the same trace with
// results of 300, each shown and drawn once, interleaved in one run. The trace cuts a result
// before a text item sees it, so the long trace should cost about what the short one does.
#include "Pellix_Mac/agentscreens/autonomousscreens.h"
#include "Pellix_Mac/appqmlmodules.h"

#include "agents/autonomousagentengine.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/benchstats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace pellix;

namespace {

constexpr int kSteps = 100;

// Two finished runs in one store, alike but for the length of their results.
struct Traces {
    // Both runs are inserted first and written by a single save. The Qt Quick backend is set here
    // because it must be in place before the first view is made.
    Traces() {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("bench.store")));
        context = std::move(*container->makeContext());
        longRun = add(QStringLiteral("LONG"), 60'000);
        shortRun = add(QStringLiteral("SHORT"), 300);
        (void)context->save();
        qputenv("QT_QUICK_BACKEND", "software");
        theme.setReduceMotionSetting(QStringLiteral("on"));
        design::PelTheme::provide(&theme);
    }
    // Inserts a run and its steps but does not save; the constructor does that once for both runs.
    std::shared_ptr<store::AutonomousAgentRun> add(const QString &id, int resultLength) {
        auto run = store::AutonomousAgentRun::make(id, QStringLiteral("Survey the files"), std::nullopt, QStringLiteral("openai"),
                                                   QStringLiteral("gpt-x"), store::AutonomousAgentRunStatus::completed,
                                                   kSteps, kSteps, 0, 0, 0, store::currentDate(), std::nullopt);
        context->insert(run);
        const QString line = QStringLiteral("{\"line\":\"the quick brown fox jumps over the lazy dog\"}\n");
        // Whole lines of 55 characters are added until the length is reached, then the excess is
        // cut. For 300 that is 6 lines (330) cut to 300, for 60,000 it is 1,091 lines (60,005), so
        // the last line usually ends partway.
        QString result;
        while (result.size() < resultLength) result += line;
        result.truncate(resultLength);
        // The run's id starts each step's id ("LONG0", "SHORT0"), which keeps the two runs' steps
        // apart in the one store.
        for (int i = 0; i < kSteps; ++i)
            context->insert(store::AutonomousAgentStep::make(
                id + QString::number(i), id, i, QStringLiteral("Reading the next file."), QStringLiteral("mcp_read_file"),
                QStringLiteral("{\"path\":\"notes-%1.txt\"}").arg(i), result, false,
                store::AutonomousAgentStepApprovalState::notNeeded, store::currentDate()));
        return run;
    }
    // Declared before the container and context so that the folder is removed only after they are
    // gone.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<store::AutonomousAgentRun> longRun, shortRun;
    design::PelTheme theme{nullptr, nullptr};
};

Traces &traces() {
    // Never moved or copied, so the theme's address handed to PelTheme::provide stays good until
    // the process ends.
    static Traces t;
    return t;
}

// Milliseconds from loading the view over the run until its first frame is drawn.
double showOnce(Traces &t, const std::shared_ptr<store::AutonomousAgentRun> &run) {
    agentscreens::AutonomousScreenServices services;
    services.context = t.context.get();
    services.makeEngine = [] { return agents::AutonomousAgentEngine::make(std::make_shared<agents::AutonomousAgentServices>()); };
    // Declared before the view, so it outlives the QML that holds a plain pointer to it. It is
    // also built before the timer starts, so its construction is not part of the figure.
    agentscreens::AutonomousRunViewModel model(services, agentscreens::AutonomousRunViewModel::Resume{run, nullptr});
    QQuickView view;
    design::installDesign(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(560, 900);
    // Initial properties are applied as the root object is created, so they have to be set before
    // setSource.
    view.setInitialProperties({{QStringLiteral("run"), QVariant::fromValue(static_cast<QObject *>(&model))}});
    bool drawn = false;
    // frameSwapped comes after a frame has been presented, so the figure includes layout and
    // drawing, not just loading the QML.
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { drawn = true; });
    QElapsedTimer timer;
    timer.start();
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Agents/qml/AutonomousRunView.qml")));
    view.show();
    while (!drawn && timer.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (model.stepsModel()->rowCount() != kSteps) return -1;  // the trace did not load: no figure
    return ms;
}

void BM_RunView_TraceOfLongAndShortResults(benchmark::State &state) {
    Traces &t = traces();
    std::vector<double> longTimes, shortTimes;
    for (auto _ : state) {
        // Alternated, so both see the same machine.
        const bool longFirst = longTimes.size() % 2 == 0;
        // Each iteration adds one time to each list, so the size of longTimes is the iteration's
        // index: the long trace goes first on 0, 2, 4 and the short one on 1, 3, 5.
        const double first = showOnce(t, longFirst ? t.longRun : t.shortRun);
        const double second = showOnce(t, longFirst ? t.shortRun : t.longRun);
        (longFirst ? longTimes : shortTimes).push_back(first);
        (longFirst ? shortTimes : longTimes).push_back(second);
        // Manual time is given in seconds and covers both showings: 40 ms and 35 ms are reported
        // as 0.075.
        state.SetIterationTime((first + second) / 1000.0);
    }
    const auto [longLo, longHi] = bench::range(longTimes);
    const auto [shortLo, shortHi] = bench::range(shortTimes);
    state.counters["long_median_ms"] = bench::median(longTimes);
    state.counters["long_min_ms"] = longLo;
    state.counters["long_max_ms"] = longHi;
    state.counters["short_median_ms"] = bench::median(shortTimes);
    state.counters["short_min_ms"] = shortLo;
    state.counters["short_max_ms"] = shortHi;
    // Medians keep one slow showing from swaying the ratio, and the floor avoids a division by
    // zero. Medians of 42 ms and 40 ms give 1.05; a value near 1 means the length of the results
    // hardly matters.
    state.counters["long_over_short"] = bench::median(longTimes) / std::max(1e-9, bench::median(shortTimes));
}
// An even number of iterations lets each trace go first equally often, 6 times out of 12.
BENCHMARK(BM_RunView_TraceOfLongAndShortResults)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
