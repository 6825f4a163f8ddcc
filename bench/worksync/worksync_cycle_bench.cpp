// Goal: a Work exchange cycle over a feed of 10,000 records of other types on the reference
// account server within 1.2x of paging the same feed alone through the sync client: a foreign
// record costs only its place in a page.
#include "worksync/worksyncchannel.h"

#include "accountserverpeer.h"
#include "network/curltransport.h"
#include "sync/syncrecordcodec.h"
#include "sync/urlsessionbulktransport.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QUuid>

#include <benchmark/benchmark.h>

using namespace pellix;
using namespace pellix::worksync;

namespace {

constexpr int kForeignRecords = 10'000;

// Runs the event loop until the task has finished and returns its result. The task is taken as an
// rvalue, so a named one has to be moved in.
template <class T>
T wait(QCoro::Task<T> &&task) {
    return QCoro::waitFor(std::move(task));
}

// The server, account and keys that both benchmarks share. The constructor reports a failure only
// through `error`, so a user must check that it is empty before using the rest.
struct Feed {
    test::AccountServerPeer peer;
    QString token;
    std::optional<sync::SyncKeyring> keyring = sync::SyncKeyring::create();
    QString error;

    // Builds a new client on each call from the current `token`, which is why the constructor sets
    // the token before its first call.
    std::shared_ptr<sync::SyncAPIClient> client() {
        return std::make_shared<sync::SyncAPIClient>(
            account::PlusEndpoint(peer.baseUrl(), false), std::make_shared<test::PeerIdToken>(token),
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()), QStringLiteral("linux"));
    }

    // One account holding 10,000 sealed chat records and nothing of Work's.
    Feed() {
        if (!peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) {
            error = peer.errorString();
            return;
        }
        const auto user = peer.control(QStringLiteral("users"), {{"email", "bench@example.test"}});
        if (!user) {
            error = QStringLiteral("no account");
            return;
        }
        token = QString::fromStdString(user->at("idToken").get<std::string>());
        auto api = client();
        // One time for all records; the counter in the stamp tells them apart. With 10,000 records
        // i % 60000 is i itself, so the stamps run from 0 to 9,999 without a repeat.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < kForeignRecords; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QString hlc = sync::Hlc{now, i % 60000, QStringLiteral("linux-aaaaaaaaaaaa")}.encode();
            // The type, stamp, version and key number given to the sealing are repeated in the
            // write below; keep the two in step when changing either.
            const auto sealed = sync::SyncRecordCodec::sealToBase64(keyring->currentRecordKey(), id, QStringLiteral("chat"), 1,
                                                                    keyring->current(), hlc, QByteArray(200, 'x'));
            if (!sealed) {
                error = QStringLiteral("sealing failed");
                return;
            }
            sync::SyncRecordWrite write{QStringLiteral("chat"), hlc, keyring->current(), 1, *sealed};
            // Records go up one after another, each waited for before the next. The result is
            // dropped here; a record that did not arrive shows in the count that
            // anchorPagingTheFeedAlone checks.
            auto put = api->putRecord(id, std::move(write), std::nullopt, true, {});
            (void)wait(std::move(put));
        }
    }
};

// Built on the first call and kept for the whole process, so the 10,000 uploads happen once. Both
// benchmarks call this before their loops, which keeps the uploads out of the measured time.
Feed &feed() {
    static Feed f;
    return f;
}

void workCycleOverAForeignFeed(benchmark::State &state) {
    Feed &f = feed();
    if (!f.error.isEmpty()) {
        state.SkipWithError(f.error.toStdString().c_str());
        return;
    }
    const auto clock = std::make_shared<platform::SystemClock>();
    for (auto _ : state) {
        // A fresh follower each time, so every cycle reads the whole feed from its start.
        state.PauseTiming();
        // The stores are new and in memory, so nothing carries over from the cycle before.
        // Capturing `f` by reference is fine because the feed is static and outlives the channel.
        auto channel = std::make_shared<WorkSyncChannel>(
            f.client(), [&f] { return f.keyring; }, [] { return true; }, [] { return false; }, [] { return true; },
            std::make_shared<account::MemoryPlusStore>(), std::make_shared<MemoryWorkViewStore>(), WorkSyncChannel::platformTag, clock);
        // These handlers do nothing with a decision and offer no ids and no run, so this side
        // brings no Work data of its own into the cycle.
        channel->setHandlers([](WorkDecisionRecord) -> QCoro::Task<void> { co_return; },
                             []() -> QCoro::Task<QSet<QString>> { co_return QSet<QString>{}; },
                             [](QString) -> QCoro::Task<std::optional<work::WorkRun>> { co_return std::nullopt; });
        // Building the channel and its client stays out of the measurement; the cycle is what
        // counts.
        state.ResumeTiming();
        const auto result = wait(channel->runCycle());
        if (!(result == WorkSyncCycleResult::done())) state.SkipWithError("the cycle failed");
        benchmark::DoNotOptimize(channel->views().size());
    }
}

void anchorPagingTheFeedAlone(benchmark::State &state) {
    Feed &f = feed();
    if (!f.error.isEmpty()) {
        state.SkipWithError(f.error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto api = f.client();
        state.ResumeTiming();
        // No cursor asks for the feed from its start.
        std::optional<QString> cursor;
        std::size_t seen = 0;
        while (true) {
            // Takes the page limit from WorkSyncChannel instead of a number of its own, so a
            // change of that limit reaches this side too.
            auto page = wait(api->changes(cursor, WorkSyncChannel::pageLimit, false, {}));
            seen += page.records.size();
            // The cursor is carried over before the test for more pages, as the next request
            // continues from it.
            cursor = page.nextCursor;
            if (!page.hasMore) break;
        }
        // Any other count means that this side paged a different feed than intended, and its time
        // would be no measure for the cycle.
        if (seen != std::size_t(kForeignRecords)) state.SkipWithError("the feed is short");
    }
}

}  // namespace

// Wall time, because much of the work is waiting for the server, which the processor time of this
// thread would leave out.
BENCHMARK(workCycleOverAForeignFeed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(anchorPagingTheFeedAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
