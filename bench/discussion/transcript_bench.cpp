// What each discussion turn reads of a long thread: the conversation transcript and the
// selection snapshot of a 10,000-message thread, beside sorting the same messages by createdAt
// (the step both begin with), interleaved in one run over a real store. The counter "ratio" is
// the median of transcript plus snapshot over the median of the sort (goal: at most 2).
#include "discussion/discussiontranscript.h"
#include "discussion/speakerselection.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/benchstats.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace pellix;
using Steady = std::chrono::steady_clock;

namespace {

double msSince(Steady::time_point start) { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }

void BM_TranscriptAndSnapshotBesideTheSort(benchmark::State &state) {
    QTemporaryDir dir;
    auto container = store::ModelContainer::open(dir.filePath(QStringLiteral("bench.store")));
    if (!container) {
        state.SkipWithError("no store");
        return;
    }
    auto context = std::move(*(*container)->makeContext());
    auto thread = store::ChatThread::make();
    thread->setId(QStringLiteral("T"));
    context->insert(thread);
    QList<std::shared_ptr<store::AgentProfile>> agents;
    for (const char *name : {"Ada", "Bo", "Cy"}) {
        auto a = store::AgentProfile::make(QString::fromLatin1(name), QString::fromLatin1(name), QStringLiteral("You are helpful."),
                                           QStringLiteral("openai"), QStringLiteral("m"), std::nullopt, std::nullopt,
                                           QStringLiteral("person"), QStringLiteral("#000000"), std::nullopt);
        context->insert(a);
        agents.append(a);
    }
    for (int i = 0; i < 10000; ++i) {
        // Out of order in the list, as branches and edits leave it.
        auto m = store::ChatMessage::make(QStringLiteral("M%1").arg(i), store::MessageRole::assistant,
                                          QStringLiteral("Reply %1 about the plan, with a few words of reasoning.").arg(i),
                                          store::fromMicroseconds(qint64((i * 7919) % 10000) * 1'000'000), std::nullopt,
                                          std::nullopt, std::nullopt, agents[i % 3]->name());
        m->setThread(thread);
        context->insert(m);
    }
    if (!context->save()) {
        state.SkipWithError("save failed");
        return;
    }
    std::vector<double> turn, sort;
    for (auto _ : state) {
        auto t = Steady::now();
        benchmark::DoNotOptimize(discussion::conversationSoFarText(*thread));
        benchmark::DoNotOptimize(discussion::selectionSnapshot(*thread, agents, *context));
        turn.push_back(msSince(t));
        t = Steady::now();
        auto messages = thread->messages();
        std::stable_sort(messages.begin(), messages.end(), [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
        benchmark::DoNotOptimize(messages);
        sort.push_back(msSince(t));
    }
    const double a = bench::median(turn), b = bench::median(sort);
    state.counters["turnMs"] = a;
    state.counters["sortMs"] = b;
    state.counters["ratio"] = b > 0 ? a / b : 0;
    state.counters["turn_lo"] = bench::range(turn).first;
    state.counters["turn_hi"] = bench::range(turn).second;
    state.counters["sort_lo"] = bench::range(sort).first;
    state.counters["sort_hi"] = bench::range(sort).second;
}
BENCHMARK(BM_TranscriptAndSnapshotBesideTheSort)->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace
