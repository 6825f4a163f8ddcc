// A pulled deletion of a chat of 1,000 messages, as the deleting device sends it (a tombstone for
// each message, then the chat's), beside a pull of the same batch's edits (each message's text
// changed), on copies of one device. Both count the syncs to disk of the two files (the state
// store's and the library's) through SQLite's file layer; the goal is a deletion within a few
// syncs of the edits, each holding taking no sync of its own.
#include "platform/clock.h"
#include "support/benchreport.h"
#include "support/memorysyncfeed.h"
#include "support/sqlitesyncs.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "sync/syncrecordcodec.h"
#include "syncengine/syncengine.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncedsettings.h"
#include "syncstore/syncstorecontainer.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace pellix;
using namespace pellix::syncstore;

namespace {

constexpr int messages = 1000;

template <class T>
T wait(QCoro::Task<T> &&task) {
    return QCoro::waitFor(std::move(task));
}

const sync::SyncKeyring &ring() {
    static const sync::SyncKeyring r = sync::SyncKeyring::create(QByteArray(32, 'k'));
    return r;
}

// A device over the two files in dir, syncing chats from the feed given.
struct Device {
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<SwiftDataSyncGateway> gateway;
    std::shared_ptr<SwiftDataSyncStateStore> states;
    std::unique_ptr<syncengine::SyncEngine> engine;

    Device(const QString &dir, std::shared_ptr<sync::SyncAPI> api) {
        container = *store::ModelContainer::open(dir + QStringLiteral("/default.store"));
        gateway = std::make_unique<SwiftDataSyncGateway>(container, std::make_shared<MemorySyncedSettings>(), nullptr);
        states = SyncStoreContainer::openStore(dir + QStringLiteral("/Pellix-Sync/sync-state.store"));
        engine = std::make_unique<syncengine::SyncEngine>(
            std::move(api), *states, *gateway, [] { return std::optional<sync::SyncKeyring>(ring()); },
            [] { return QSet<sync::SyncCategory>{sync::SyncCategory::chats}; }, std::make_shared<platform::SystemClock>(),
            syncengine::SyncTexts{QStringLiteral("(conflict)")}, [](std::stop_token) -> QCoro::Task<void> { co_return; },
            [] { return QStringLiteral("linux-000000000000"); });
    }
};

// The device every run starts from, its files closed: one chat of 1,000 messages, all synced.
struct Template {
    QTemporaryDir dir;
    std::vector<sync::SyncRemoteRecord> deletion;  // the feed of each side
    std::vector<sync::SyncRemoteRecord> edits;
};

const Template &made() {
    static const Template *t = [] {
        auto *out = new Template;
        {
            Device d(out->dir.path(), nullptr);
            auto ctx = std::move(*d.container->makeContext());
            auto thread = store::ChatThread::make();
            thread->setId(QStringLiteral("T"));
            thread->setTitle(QStringLiteral("Trip"));
            for (int m = 0; m < messages; ++m)
                thread->appendMessage(store::ChatMessage::make(QStringLiteral("M%1").arg(m), store::MessageRole::user,
                                                               QString(400, u'x'), store::currentDate()));
            ctx->insert(thread);
            (void)ctx->save();
            (void)wait(d.engine->scanLocal());
            auto pending = wait(d.states->pending());
            for (auto &s : pending) {
                s.etag = QStringLiteral("e0");
                s.syncedHash = s.pendingHash;
                s.pendingOp = SyncRecordState::Op::none;
                s.pendingHlc.reset();
                s.pendingHash.reset();
            }
            wait(d.states->upsert(std::move(pending)));

            // Stamped ahead of the states' (none) and of any edit here: every one of them wins.
            const qint64 at = QDateTime::currentMSecsSinceEpoch() + 60'000;
            int n = 0;
            const auto record = [&](const QString &type, const QString &entityId) {
                sync::SyncRemoteRecord r;
                r.type = type;
                r.id = sync::SyncRecordIds::forEntity(type, entityId);
                r.hlc = sync::Hlc{at + n, 0, QStringLiteral("ios-111111111111")}.encode();
                r.keyId = QStringLiteral("k1");
                r.etag = QStringLiteral("e%1").arg(++n);
                return r;
            };
            for (int m = 0; m < messages; ++m) {
                auto r = record(QStringLiteral("message"), QStringLiteral("M%1").arg(m));
                r.deleted = true;
                out->deletion.push_back(std::move(r));
            }
            auto gone = record(QStringLiteral("thread"), QStringLiteral("T"));
            gone.deleted = true;
            out->deletion.push_back(std::move(gone));

            // The same records as edits: each message's synced row with its text changed.
            for (int offset = 0;;) {
                auto page = wait(d.gateway->pageChecked(sync::SyncType::message, offset, syncengine::SyncEngine::pageLimit));
                if (!page) break;
                for (auto &row : page->rows) {
                    auto r = record(QStringLiteral("message"), row.entityId);
                    row.row["content"] = text::SyncJSON::string(std::string(400, 'y'));
                    const QByteArray plain = text::SyncJSON::object(row.row).canonicalBytes();
                    r.ciphertext = *sync::SyncRecordCodec::sealToBase64(*ring().recordKey(r.keyId), r.id, r.type, 1, r.keyId, r.hlc, plain);
                    out->edits.push_back(std::move(r));
                }
                if (page->end) break;
                offset = page->next;
            }
        }
        return out;
    }();
    return *t;
}

// One pull of the records onto a fresh copy of the device: its time, and the syncs of each file.
struct Pulled {
    double seconds = -1;
    int stateSyncs = 0;
    int librarySyncs = 0;
};

Pulled pullOntoCopy(const std::vector<sync::SyncRemoteRecord> &records) {
    const Template &from = made();
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("Pellix-Sync")));
    // Each file with its log, where its last connection left one.
    for (const char *name : {"default.store", "default.store-wal", "Pellix-Sync/sync-state.store", "Pellix-Sync/sync-state.store-wal"})
        if (QFile::exists(from.dir.filePath(QString::fromLatin1(name))))
            QFile::copy(from.dir.filePath(QString::fromLatin1(name)), dir.filePath(QString::fromLatin1(name)));
    auto feed = std::make_shared<test::MemorySyncFeed>();
    feed->pages = test::MemorySyncFeed::paged(records, syncengine::SyncEngine::pageLimit);
    Device d(dir.path(), feed);
    const QString state = dir.filePath(QStringLiteral("Pellix-Sync/"));
    const QString library = dir.filePath(QStringLiteral("default.store"));
    const int stateBefore = test::SyncedLengths::syncsUnder(state), libraryBefore = test::SyncedLengths::syncsUnder(library);
    QElapsedTimer timer;
    timer.start();
    auto pulled = wait(d.engine->pull(ring()));
    Pulled out;
    if (!pulled || *pulled != int(records.size())) {
        std::fprintf(stderr, "the pull ended: %s\n", pulled ? qPrintable(QString::number(*pulled)) : qPrintable(pulled.error().message));
        return out;
    }
    out.seconds = double(timer.nsecsElapsed()) / 1e9;
    out.stateSyncs = test::SyncedLengths::syncsUnder(state) - stateBefore;
    out.librarySyncs = test::SyncedLengths::syncsUnder(library) - libraryBefore;
    // Each side did its own work: the chat gone and held, or every edit taken with no conflict.
    const bool deleting = records.front().deleted;
    auto ctx = std::move(*d.container->makeContext());
    const auto left = ctx->fetchCount(store::ChatMessage::description(), store::FetchSpec{});
    const bool done = deleting ? left && *left == 0 && !wait(d.states->heldDeletions()).empty()
                               : left && *left == messages && wait(d.states->conflicts()).empty();
    if (!done)
        std::fprintf(stderr, "after the pull: %lld messages, %zu held, %zu conflicts\n", left ? static_cast<long long>(*left) : -1LL,
                     wait(d.states->heldDeletions()).size(), wait(d.states->conflicts()).size());
    if (!done) out.seconds = -1;
    return out;
}

void BM_PulledChatDeletionBesideItsEdits(benchmark::State &st) {
    static const test::SyncedLengths counted;  // the default file layer from here on
    (void)made();
    std::vector<double> ours, theirs;
    Pulled deletion, edits;
    for (auto _ : st) {
        deletion = pullOntoCopy(made().deletion);
        if (deletion.seconds < 0) return st.SkipWithError("the deletion was not pulled");
        edits = pullOntoCopy(made().edits);
        if (edits.seconds < 0) return st.SkipWithError("the edits were not pulled");
        ours.push_back(deletion.seconds);
        theirs.push_back(edits.seconds);
        st.SetIterationTime(deletion.seconds);
    }
    st.counters["deletion_state_syncs"] = deletion.stateSyncs;
    st.counters["deletion_library_syncs"] = deletion.librarySyncs;
    st.counters["edits_state_syncs"] = edits.stateSyncs;
    st.counters["edits_library_syncs"] = edits.librarySyncs;
    std::printf("syncs to disk: deletion %d of the state store and %d of the library, edits %d and %d\n", deletion.stateSyncs,
                deletion.librarySyncs, edits.stateSyncs, edits.librarySyncs);
    bench::report(st, "pulled deletion of a chat of 1,000 messages", "deletion", ours, "its edits", theirs);
}

}  // namespace

BENCHMARK(BM_PulledChatDeletionBesideItsEdits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
