// The streaming loop on 100,000 one-to-three-character events, with a "<think>" or "</think>"
// cut across two deltas about every 50 events and a fake clock moving 1 ms per event. The
// counters give ns per event over the first and the last 10,000 events and over all of them:
// the per-event cost must not grow with the reply's length.
#include "chat/replystream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

using namespace pellix;

namespace {

constexpr int eventCount = 100'000;
constexpr int windowEvents = 10'000;

// Stores what the view model would store, nothing more.
class ViewModelTarget final : public chat::ReplyStreamTarget {
public:
    std::optional<chat::StreamingMessage> message = chat::StreamingMessage{QStringLiteral("M")};
    double speed = 0;
    qint64 tokens = 0;
    qint64 startMs = 0;
    qint64 refreshes = 0;  // the speed is set at every refresh

    const std::optional<chat::StreamingMessage> &streamingMessage() const override { return message; }
    void setStreamingMessage(const chat::StreamingMessage &m) override { message = m; }
    chat::StreamingMessage *editableStreamingMessage() override { return message ? &*message : nullptr; }
    void streamingMessageChanged() override {}
    void setTokensPerSecond(double s) override {
        speed = s;
        ++refreshes;
    }
    void setStreamTokenCount(qint64 count) override { tokens = count; }
    qint64 streamTokenCount() const override { return tokens; }
    std::optional<qint64> streamStartTimeMs() const override { return startMs; }
};

// One pass of the loop over a fake clock that the caller moves.
struct Run {
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    ViewModelTarget target;
    chat::ReplyStreamState stream{clock};

    Run() {
        target.startMs = clock->nowMs();
        stream.beginPass();
    }
    void handle(const llm::LLMEvent &event) {
        clock->advance(std::chrono::milliseconds(1));
        benchmark::DoNotOptimize(stream.handle(event, target));
    }
};

using Steady = std::chrono::steady_clock;

double nsSince(Steady::time_point start) { return std::chrono::duration<double, std::nano>(Steady::now() - start).count(); }

std::vector<llm::LLMEvent> makeEvents() {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> length(1, 3);
    std::uniform_int_distribution<int> letter(0, 26);
    const QString tags[2] = {QStringLiteral("<think>"), QStringLiteral("</think>")};
    std::vector<llm::LLMEvent> events;
    events.reserve(eventCount);
    int tag = 0;
    while (int(events.size()) < eventCount) {
        if (events.size() % 50 == 49) {
            // A tag cut across two deltas, at a different place each time.
            const QString &t = tags[tag++ % 2];
            const qsizetype cut = 1 + qsizetype(events.size() / 50) % (t.size() - 1);
            llm::LLMEvent first, second;
            first.tokenDelta = QStringLiteral("a") + t.first(cut);
            second.tokenDelta = t.sliced(cut) + QStringLiteral("b");
            events.push_back(std::move(first));
            events.push_back(std::move(second));
            continue;
        }
        llm::LLMEvent e;
        for (int n = length(random); n > 0; --n) {
            const int c = letter(random);
            e.tokenDelta += c == 26 ? QChar(u' ') : QChar(u'a' + c);
        }
        events.push_back(std::move(e));
    }
    events.resize(eventCount);
    events.back().isStop = true;
    return events;
}

void BM_ReplyStream(benchmark::State &state) {
    const std::vector<llm::LLMEvent> events = makeEvents();
    double firstNs = 0, lastNs = 0, totalNs = 0;
    qint64 replyLength = 0;
    for (auto _ : state) {
        Run run;
        const auto start = Steady::now();
        auto windowStart = start;
        for (int i = 0; i < eventCount; ++i) {
            if (i == eventCount - windowEvents) windowStart = Steady::now();
            run.handle(events[size_t(i)]);
            if (i == windowEvents - 1) firstNs += nsSince(start);
        }
        run.stream.endPass(run.target);
        lastNs += nsSince(windowStart);
        totalNs += nsSince(start);
        replyLength = run.target.message->content.size();
        benchmark::DoNotOptimize(run.target.message->content.data());
    }
    const double runs = double(state.iterations());
    state.counters["first10k_ns_per_event"] = firstNs / runs / windowEvents;
    state.counters["last10k_ns_per_event"] = lastNs / runs / windowEvents;
    state.counters["total_ns_per_event"] = totalNs / runs / eventCount;
    state.counters["reply_chars"] = double(replyLength);
    state.SetItemsProcessed(state.iterations() * eventCount);
}
BENCHMARK(BM_ReplyStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same stream timed event by event, apart for the events that refresh (one in 151 here):
// a refresh hands the whole text to the view model, so it alone costs in the reply's length,
// and it happens at most once per 0.15 s however fast the events come.
void BM_ReplyStreamBreakdown(benchmark::State &state) {
    const std::vector<llm::LLMEvent> events = makeEvents();
    struct Sum {
        double ns = 0;
        qint64 count = 0;
        void add(double v) { ns += v, ++count; }
        double mean() const { return count ? ns / double(count) : 0; }
    };
    Sum quietFirst, quietLast, refreshFirst, refreshLast;
    for (auto _ : state) {
        Run run;
        for (int i = 0; i < eventCount; ++i) {
            const qint64 before = run.target.refreshes;
            const auto start = Steady::now();
            run.handle(events[size_t(i)]);
            const double ns = nsSince(start);
            const bool refreshed = run.target.refreshes != before;
            if (i < windowEvents) (refreshed ? refreshFirst : quietFirst).add(ns);
            if (i >= eventCount - windowEvents) (refreshed ? refreshLast : quietLast).add(ns);
        }
        run.stream.endPass(run.target);
        benchmark::DoNotOptimize(run.target.message->content.data());
    }
    state.counters["quiet_first10k_ns"] = quietFirst.mean();
    state.counters["quiet_last10k_ns"] = quietLast.mean();
    state.counters["refresh_first10k_us"] = refreshFirst.mean() / 1000;
    state.counters["refresh_last10k_us"] = refreshLast.mean() / 1000;
    state.SetItemsProcessed(state.iterations() * eventCount);
}
BENCHMARK(BM_ReplyStreamBreakdown)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
