#include "platform/keychainmanager.h"

#include <benchmark/benchmark.h>

using namespace pellix::platform;

// Model callers read the key on every request, from many threads: the cached path must stay cheap.
static void BM_CachedGetKey(benchmark::State &state) {
    static auto backend = std::make_shared<InMemoryKeychainBackend>();
    static KeychainManager manager(QStringLiteral("bench"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly, true,
                                   backend, std::make_shared<SystemClock>());
    if (state.thread_index() == 0)
        manager.saveKey(QStringLiteral("sk-bench"), QStringLiteral("openai"));
    for (auto _ : state)
        benchmark::DoNotOptimize(manager.getKey(QStringLiteral("openai")));
}
BENCHMARK(BM_CachedGetKey)->Threads(1)->Threads(8);

BENCHMARK_MAIN();
