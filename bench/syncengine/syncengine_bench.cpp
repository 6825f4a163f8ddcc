// scanLocal() over 500 chats of 100 unchanged messages each, already synced, beside its anchor:
// the same thread and message pages read through the gateway, each row hashed, in a plain loop
// (goal: within 1.5x). Nothing is pending, so the scan writes nothing.
#include "platform/clock.h"
#include "support/benchchats.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "syncengine/syncengine.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncedsettings.h"
#include "syncstore/syncstorecontainer.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace pellix;
using namespace pellix::syncstore;

namespace {

template <class T>
T wait(QCoro::Task<T> &&task) {
    return QCoro::waitFor(std::move(task));
}

struct Device {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<SwiftDataSyncGateway> gateway;
    std::shared_ptr<SwiftDataSyncStateStore> states;
    std::unique_ptr<syncengine::SyncEngine> engine;

    Device() {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        bench::addChats(*container, 500, 100);
        gateway = std::make_unique<SwiftDataSyncGateway>(container, std::make_shared<MemorySyncedSettings>(), nullptr);
        states = SyncStoreContainer::openStore(dir.filePath(QStringLiteral("sync-state.store")));
        engine = std::make_unique<syncengine::SyncEngine>(
            nullptr, *states, *gateway, [] { return std::optional<sync::SyncKeyring>(); },
            [] { return QSet<sync::SyncCategory>{sync::SyncCategory::chats}; }, std::make_shared<platform::SystemClock>(),
            syncengine::SyncTexts{QStringLiteral("(conflict)")}, [](std::stop_token) -> QCoro::Task<void> { co_return; },
            [] { return QStringLiteral("linux-000000000000"); });
        // One scan notes everything; marking it synced leaves every later scan with nothing to do.
        (void)wait(engine->scanLocal());
        auto pending = wait(states->pending());
        for (auto &s : pending) {
            s.etag = QStringLiteral("e1");
            s.syncedHash = s.pendingHash;
            s.pendingOp = SyncRecordState::Op::none;
            s.pendingHlc.reset();
            s.pendingHash.reset();
        }
        wait(states->upsert(std::move(pending)));
    }
};

Device &device() {
    static Device d;
    return d;
}

void BM_ScanLocalUnchanged(benchmark::State &st) {
    auto &d = device();
    for (auto _ : st) {
        auto scanned = wait(d.engine->scanLocal());
        if (!scanned) st.SkipWithError("the scan failed");
    }
    if (wait(d.states->pendingCount()) != 0) st.SkipWithError("the scan found changes");
}

// The anchor: the same pages through the gateway, each row hashed with its tree fields, as the
// scan must, with the states of each type read once.
void BM_GatewayPagesHashed(benchmark::State &st) {
    auto &d = device();
    for (auto _ : st) {
        size_t hashed = 0;
        for (const auto type : {sync::SyncType::thread, sync::SyncType::message}) {
            auto states = wait(d.states->states(sync::SyncTypes::wire(type)));
            benchmark::DoNotOptimize(states);
            QHash<QString, SyncTreeBoundary::ChatContext> contexts;
            for (int offset = 0;; offset += 200) {
                auto page = wait(d.gateway->pageChecked(type, offset, 200));
                if (!page) break;
                for (const auto &row : *page) {
                    SyncRow fields = row.row;
                    if (type == sync::SyncType::message && row.parentEntityId) {
                        if (!contexts.contains(*row.parentEntityId))
                            contexts.insert(*row.parentEntityId,
                                            SyncTreeBoundary::chatContext(wait(d.gateway->treeRows(*row.parentEntityId))));
                        const auto &c = contexts[*row.parentEntityId];
                        for (auto &[k, v] : SyncTreeBoundary::outgoingPointers(row, std::nullopt, c.branched, &c.links))
                            fields.insert_or_assign(k, v);
                    }
                    benchmark::DoNotOptimize(syncengine::SyncEngine::rowHash(fields));
                    ++hashed;
                }
                if (page->size() < 200) break;
            }
        }
        benchmark::DoNotOptimize(hashed);
    }
}

}  // namespace

BENCHMARK(BM_ScanLocalUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GatewayPagesHashed)->Unit(benchmark::kMillisecond)->Iterations(5);
