// Channel throughput: events per second from a producer thread to a consumer coroutine on the
// main thread.
#include "async/asyncchannel.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <thread>

using namespace pellix::async;

namespace {

// The stream is taken by value so that it lives in the coroutine's frame across suspensions. An
// empty result from next() is the one way out of the loop, so the producer has to call finish()
// for the count to come back.
QCoro::Task<int64_t> drain(AsyncStream<int> stream) {
    int64_t n = 0;
    while (true) {
        auto v = co_await stream.next();
        if (!v) break;
        n += 1;
    }
    co_return n;
}

void BM_ChannelProducerThreadToMain(benchmark::State &state) {
    const int events = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto [tx, rx] = AsyncChannel<int>::make();
        std::thread producer([tx = tx, events] {
            for (int i = 0; i < events; ++i) tx.send(i);
            tx.finish();
        });
        // waitFor runs the event loop on this thread until drain returns; the join comes after,
        // once the stream has ended.
        const int64_t got = QCoro::waitFor(drain(std::move(rx)));
        producer.join();
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_ChannelProducerThreadToMain)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
