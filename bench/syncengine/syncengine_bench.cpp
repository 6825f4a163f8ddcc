// scanLocal() over 500 chats of 100 unchanged messages each, already synced, beside its anchor:
// the same thread and message pages read through the gateway, each row hashed, in a plain loop
// (goal: within 1.5x). Nothing is pending, so the scan writes nothing.
// A fresh device pulling and applying 2,000 sealed prompts, served from memory in pages of 200,
// beside opening and parsing the same envelopes alone (goal: within 4x; the store writes dominate).
#include "platform/clock.h"
#include "support/benchchats.h"
#include "support/memorysyncfeed.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "sync/syncrecordcodec.h"
#include "syncengine/syncengine.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncedsettings.h"
#include "syncstore/syncstorecontainer.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <functional>

#include <benchmark/benchmark.h>

using namespace pellix;
using namespace pellix::syncstore;

namespace {

template <class T>
T wait(QCoro::Task<T> &&task) {
    return QCoro::waitFor(std::move(task));
}

// A device on files of its own: its library (filled first when asked), its sync state and its
// engine, syncing one category.
struct Device {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<SwiftDataSyncGateway> gateway;
    std::shared_ptr<SwiftDataSyncStateStore> states;
    std::unique_ptr<syncengine::SyncEngine> engine;

    Device(std::shared_ptr<sync::SyncAPI> api, std::optional<sync::SyncKeyring> keys, sync::SyncCategory category,
           const std::function<void(store::ModelContainer &)> &fill = {}) {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        if (fill) fill(*container);
        gateway = std::make_unique<SwiftDataSyncGateway>(container, std::make_shared<MemorySyncedSettings>(), nullptr);
        states = SyncStoreContainer::openStore(dir.filePath(QStringLiteral("sync-state.store")));
        engine = std::make_unique<syncengine::SyncEngine>(
            std::move(api), *states, *gateway, [keys] { return keys; },
            [category] { return QSet<sync::SyncCategory>{category}; }, std::make_shared<platform::SystemClock>(),
            syncengine::SyncTexts{QStringLiteral("(conflict)")}, [](std::stop_token) -> QCoro::Task<void> { co_return; },
            [] { return QStringLiteral("linux-000000000000"); });
    }
};

// 500 chats of 100 messages. One scan notes everything; marking it synced leaves every later scan
// with nothing to do.
Device &chatsDevice() {
    static Device d(nullptr, std::nullopt, sync::SyncCategory::chats,
                    [](store::ModelContainer &c) { bench::addChats(c, 500, 100); });
    static const bool synced = [] {
        (void)wait(d.engine->scanLocal());
        auto pending = wait(d.states->pending());
        for (auto &s : pending) {
            s.etag = QStringLiteral("e1");
            s.syncedHash = s.pendingHash;
            s.pendingOp = SyncRecordState::Op::none;
            s.pendingHlc.reset();
            s.pendingHash.reset();
        }
        wait(d.states->upsert(std::move(pending)));
        return true;
    }();
    (void)synced;
    return d;
}


void BM_ScanLocalUnchanged(benchmark::State &st) {
    auto &d = chatsDevice();
    for (auto _ : st) {
        auto scanned = wait(d.engine->scanLocal());
        if (!scanned) st.SkipWithError("the scan failed");
    }
    if (wait(d.states->pendingCount()) != 0) st.SkipWithError("the scan found changes");
}

// The anchor: the same pages through the gateway, each row hashed with its tree fields, as the
// scan must, with the states of each type read once.
void BM_GatewayPagesHashed(benchmark::State &st) {
    auto &d = chatsDevice();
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

const sync::SyncKeyring &ring() {
    static const sync::SyncKeyring r = sync::SyncKeyring::create(QByteArray(32, 'k'));
    return r;
}

// 2,000 sealed prompts as the feed lists them.
const std::vector<sync::SyncRemoteRecord> &records() {
    static const auto made = [] {
        std::vector<sync::SyncRemoteRecord> out;
        for (int i = 0; i < 2000; ++i) {
            sync::SyncRemoteRecord r;
            r.type = QStringLiteral("prompt");
            const QString id = QStringLiteral("P%1").arg(i);
            r.id = sync::SyncRecordIds::forEntity(r.type, id);
            r.hlc = sync::Hlc{1'700'000'000'000 + i, 0, QStringLiteral("linux-111111111111")}.encode();
            r.keyId = QStringLiteral("k1");
            r.etag = QStringLiteral("e%1").arg(i);
            const QByteArray plain = text::SyncJSON::object({{"id", text::SyncJSON::string(id.toStdString())},
                                                             {"title", text::SyncJSON::string("Plan")},
                                                             {"content", text::SyncJSON::string(std::string(300, 'x'))}})
                                         .canonicalBytes();
            r.ciphertext = *sync::SyncRecordCodec::sealToBase64(*ring().recordKey(r.keyId), r.id, r.type, 1, r.keyId, r.hlc, plain);
            out.push_back(std::move(r));
        }
        return out;
    }();
    return made;
}

// The feed from memory, in the engine's pages: the server's part is left out of both sides.
std::shared_ptr<test::MemorySyncFeed> feed() {
    static const auto f = [] {
        auto made = std::make_shared<test::MemorySyncFeed>();
        made->pages = test::MemorySyncFeed::paged(records(), syncengine::SyncEngine::pageLimit);
        return made;
    }();
    return f;
}

// The pull alone: making the device before it, and closing its files and removing them after it,
// are left out of the time.
void BM_FreshDevicePull(benchmark::State &st) {
    const auto served = feed();
    for (auto _ : st) {
        st.PauseTiming();
        auto device = std::make_unique<Device>(served, ring(), sync::SyncCategory::agents);
        st.ResumeTiming();
        auto pulled = wait(device->engine->pull(ring()));
        st.PauseTiming();
        if (!pulled || *pulled != 2000) st.SkipWithError("the pull failed");
        device.reset();
        st.ResumeTiming();
    }
}

// The anchor: every envelope opened and its plaintext parsed, nothing stored.
void BM_OpenAndParse(benchmark::State &st) {
    for (auto _ : st) {
        for (const auto &r : records()) {
            auto plain = sync::SyncRecordCodec::openBase64(*ring().recordKey(r.keyId), r.id, r.type, 1, r.keyId, r.hlc, *r.ciphertext);
            benchmark::DoNotOptimize(text::SyncJSON::parse(*plain));
        }
    }
}

BENCHMARK(BM_FreshDevicePull)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenAndParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanLocalUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GatewayPagesHashed)->Unit(benchmark::kMillisecond)->Iterations(5);
