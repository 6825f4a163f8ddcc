#include "lan/networklocality.h"
#include "lan/provideraddressbook.h"
#include "lan/providerlocality.h"
#include "lan/savedlanserver.h"

#include <benchmark/benchmark.h>

using namespace pellix::lan;

namespace {

// The consent and budget checks ask this on every send, from any thread.
void BM_ClassifyHost(benchmark::State &state) {
    const QStringList hosts{"192.168.1.20", "studio.local", "api.example.com", "fd7a:115c:a1e0::5",
                            "0x7f000001",   "nas",          "[fe80::1%en0]",   "box.tail1.ts.net"};
    qsizetype i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(NetworkLocalityClassifier::classify(hosts[i++ % hosts.size()]));
}
BENCHMARK(BM_ClassifyHost);

void BM_ProviderLocality(benchmark::State &state) {
    auto book = std::make_shared<ProviderAddressBook>(std::make_shared<pellix::platform::InMemoryDefaults>());
    QList<ProviderAddress> entries;
    for (int n = 0; n < 50; ++n) entries.append({QStringLiteral("custom%1").arg(n), QStringLiteral("http://10.0.0.%1:8080/v1").arg(n)});
    book->replaceAll(entries, {});
    auto servers = std::make_shared<SavedLANServerStore>(std::make_shared<pellix::platform::InMemoryDefaults>());
    ProviderLocality locality([](const QString &) { return std::optional<QString>("192.168.1.2:11434"); }, book, servers);
    const QStringList ids{"ollama", "custom49", "custom0", "openai"};
    qsizetype i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(locality.isLocalNetwork(ids[i++ % ids.size()]));
}
BENCHMARK(BM_ProviderLocality);

}  // namespace

BENCHMARK_MAIN();
