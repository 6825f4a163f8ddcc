// pending(), the four counts and problems(50) of the sync state store over 100,000 states,
// each beside the same SQL stepped through sqlite3's C API into the same values (goal: within
// 1.5x); the gateway's message pages of 200 over 50,000 messages beside ModelContext::readColumns
// of the same columns turned into the same rows (goal: within 2x, the last page costing what the
// first does).
#include "support/benchchats.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "backup/backuprow.h"
#include "text/textutil.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncedsettings.h"
#include "syncstore/syncstatedatabase.h"
#include "syncstore/syncstorecontainer.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <unordered_map>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace pellix;
using namespace pellix::syncstore;

namespace {

// Blocks until the coroutine finishes and hands back its result, so a plain benchmark loop can
// time a call that returns a task. The waiting is part of the measured time on the store's side,
// while the sqlite3 side has none.
template <class T>
T wait(QCoro::Task<T> &&task) {
    return QCoro::waitFor(std::move(task));
}

// One database file with two ways into it: the store under test and a plain sqlite3 connection, so
// both sides of a pair read the same rows. The directory is declared first and so destroyed last,
// after the destructor has closed the raw connection and the store has been let go.
struct States {
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<SwiftDataSyncStateStore> store;
    sqlite3 *raw = nullptr;

    States() {
        path = dir.filePath(QStringLiteral("sync-state.store"));
        store = SyncStoreContainer::openStore(path);
        const SyncRecordState::Status statuses[] = {SyncRecordState::Status::ok, SyncRecordState::Status::rejected,
                                                    SyncRecordState::Status::parked, SyncRecordState::Status::unverified};
        std::vector<SyncRecordState> batch;
        // Rows differ by index, so what each query matches can be worked out. Pending rows are
        // every 20th, 5,000 in all; odd rows carry an etag, 50,000 in all; and a parent is shared
        // by 100 consecutive rows, r0 to r99 having t0.
        for (int i = 0; i < 100'000; ++i) {
            SyncRecordState s(QStringLiteral("r%1").arg(i), QStringLiteral("message"));
            s.entityId = QStringLiteral("e%1").arg(i);
            s.parentRecordId = QStringLiteral("t%1").arg(i / 100);
            s.etag = i % 2 ? std::optional<QString>(QStringLiteral("etag")) : std::nullopt;
            // Every 10th row takes the next of the four statuses, 2,500 rows each. Row 10 is
            // rejected (10 / 10 % 4 = 1), row 20 parked, row 30 unverified and row 40 ok again. A
            // pending row has an even i / 10, so it is ok or parked and never one of the problem
            // rows.
            s.status = i % 10 == 0 ? statuses[(i / 10) % 4] : SyncRecordState::Status::ok;
            s.pendingOp = i % 20 == 0 ? SyncRecordState::Op::upsert : SyncRecordState::Op::none;
            // Distinct values leave no ties, so the ORDER BY in the queries below gives one
            // definite order.
            s.updatedAt = i;
            batch.push_back(std::move(s));
        }
        wait(store->upsert(std::move(batch)));
        // Opened after the upsert, when the file and its table exist. Without SQLITE_OPEN_CREATE,
        // a missing file is an error instead of a new empty database.
        sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~States() { sqlite3_close(raw); }
};

// Built on the first call and kept for the rest of the run. The benchmarks call it ahead of their
// loops, so seeding 100,000 rows stays out of the timings, and since they only read, their order
// doesn't change the data.
States &states() {
    static States s;
    return s;
}

// The anchor: one prepared statement stepped into the same values.
std::vector<SyncRecordState> rawStates(sqlite3 *db, const char *where) {
    // The readers below go by column position, 0 for recordId up to 20 for updatedAt, so a change
    // to this list has to be matched there. The caller's text is appended as it stands and brings
    // its own WHERE, ORDER BY and LIMIT.
    const std::string sql = std::string("SELECT recordId, type, entityId, parentRecordId, etag, hlc, keyId, deleted, syncedHash, "
                                        "pendingOp, pendingHlc, pendingHash, rejectedHash, unknownFields, pointers, applied, "
                                        "parkedPlaintext, status, lastError, attempts, updatedAt FROM SyncRecordStateEntity ") +
                            where;
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
    auto text = [&](int c) { return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q, c)), sqlite3_column_bytes(q, c)); };
    // Keeps NULL apart from an empty string: the first becomes nullopt, the second an engaged
    // optional.
    auto opt = [&](int c) -> std::optional<QString> {
        if (sqlite3_column_type(q, c) == SQLITE_NULL) return std::nullopt;
        return text(c);
    };
    std::vector<SyncRecordState> out;
    while (sqlite3_step(q) == SQLITE_ROW) {
        SyncRecordState s(text(0), text(1));
        s.entityId = opt(2);
        s.parentRecordId = opt(3);
        s.etag = opt(4);
        s.hlc = opt(5);
        s.keyId = opt(6);
        s.deleted = sqlite3_column_int64(q, 7) != 0;
        s.syncedHash = opt(8);
        // Stored as text and turned back into the enum, which is part of the work being compared.
        // Text that matches no operation reads as none, and an unknown status further down reads
        // as ok.
        s.pendingOp = SyncRecordState::opFromRaw(text(9)).value_or(SyncRecordState::Op::none);
        s.pendingHlc = opt(10);
        s.pendingHash = opt(11);
        s.rejectedHash = opt(12);
        s.unknownFields = opt(13);
        s.pointers = opt(14);
        s.applied = sqlite3_column_int64(q, 15) != 0;
        s.parkedPlaintext = opt(16);
        s.status = SyncRecordState::statusFromRaw(text(17)).value_or(SyncRecordState::Status::ok);
        s.lastError = opt(18);
        s.attempts = int(sqlite3_column_int64(q, 19));
        s.updatedAt = sqlite3_column_int64(q, 20);
        out.push_back(std::move(s));
    }
    sqlite3_finalize(q);
    return out;
}

// Takes the bare condition, without the WHERE that rawStates expects. COUNT(*) without GROUP BY
// yields exactly one row, even when nothing matches, so a single step is enough.
qint64 rawCount(sqlite3 *db, const char *where) {
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, (std::string("SELECT COUNT(*) FROM SyncRecordStateEntity WHERE ") + where).c_str(), -1, &q, nullptr);
    sqlite3_step(q);
    const qint64 n = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    return n;
}

void BM_StorePending(benchmark::State &st) {
    auto &s = states();
    for (auto _ : st) benchmark::DoNotOptimize(wait(s.store->pending()));
}
void BM_SqlitePending(benchmark::State &st) {
    auto &s = states();
    // The statement is prepared, stepped and finalized in every iteration, so compiling the SQL is
    // counted too.
    for (auto _ : st) benchmark::DoNotOptimize(rawStates(s.raw, "WHERE pendingOp <> 'none' ORDER BY updatedAt ASC"));
}
void BM_StoreFourCounts(benchmark::State &st) {
    auto &s = states();
    for (auto _ : st) {
        benchmark::DoNotOptimize(wait(s.store->pendingCount()));
        benchmark::DoNotOptimize(wait(s.store->rejectedCount()));
        benchmark::DoNotOptimize(wait(s.store->unreadableCount()));
        benchmark::DoNotOptimize(wait(s.store->syncedCount()));
    }
}
void BM_SqliteFourCounts(benchmark::State &st) {
    auto &s = states();
    for (auto _ : st) {
        // Over the seeded rows the four conditions match 5,000, 2,500, 2,500 and 50,000. Parked
        // rows fall in neither status list.
        benchmark::DoNotOptimize(rawCount(s.raw, "pendingOp <> 'none'"));
        benchmark::DoNotOptimize(rawCount(s.raw, "status IN ('too_large', 'rejected')"));
        benchmark::DoNotOptimize(rawCount(s.raw, "status IN ('unverified', 'unsupported', 'unreadable_key')"));
        benchmark::DoNotOptimize(rawCount(s.raw, "etag IS NOT NULL AND deleted = 0"));
    }
}
void BM_StoreProblems(benchmark::State &st) {
    auto &s = states();
    for (auto _ : st) benchmark::DoNotOptimize(wait(s.store->problems(50)));
}
void BM_SqliteProblems(benchmark::State &st) {
    auto &s = states();
    // Rejected and unverified rows alternate every 20 indexes, 5,000 in all. Newest first, the 50
    // returned run from row 99,990 down to row 99,010.
    for (auto _ : st)
        benchmark::DoNotOptimize(rawStates(
            s.raw, "WHERE status IN ('too_large', 'rejected', 'unverified', 'unsupported', 'unreadable_key') "
                   "ORDER BY updatedAt DESC LIMIT 50"));
}

struct Library {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<SwiftDataSyncGateway> gateway;

    Library() {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        // 500 chats of 100 messages, which makes the 50,000 messages both sides read.
        bench::addChats(*container, 500, 100);
        gateway = std::make_unique<SwiftDataSyncGateway>(container, std::make_shared<MemorySyncedSettings>(), nullptr);
    }
};

Library &library() {
    static Library l;
    return l;
}

void BM_GatewayMessagePages(benchmark::State &st) {
    auto &l = library();
    for (auto _ : st) {
        size_t rows = 0;
        // The next offset comes from the page itself, not from adding 200, and the walk stops when
        // the page says it is the end. At 200 rows a page that is about 250 calls per iteration.
        // Rows are counted and dropped page by page, not gathered.
        for (int offset = 0;;) {
            auto page = wait(l.gateway->pageChecked(sync::SyncType::message, offset, 200));
            if (!page) break;
            rows += page->rows.size();
            if (page->end) break;
            offset = page->next;
        }
        benchmark::DoNotOptimize(rows);
    }
}

// The same columns in one pass in pk order, decoded and converted as the gateway's rows are
// (label and attachment count included), with each message's thread id from one read of the
// threads.
void BM_ReadColumnsMessageRows(benchmark::State &st) {
    auto &l = library();
    auto ctx = std::move(*l.container->makeContext());
    // A column's place in this list is its index in v below, from id at 0 to thread at 17, so the
    // two must change together.
    const QStringList fields{QStringLiteral("id"),
                             QStringLiteral("roleRaw"),
                             QStringLiteral("content"),
                             QStringLiteral("createdAt"),
                             QStringLiteral("providerType"),
                             QStringLiteral("providerModel"),
                             QStringLiteral("providerRequestId"),
                             QStringLiteral("agentName"),
                             QStringLiteral("promptTokens"),
                             QStringLiteral("completionTokens"),
                             QStringLiteral("totalTokens"),
                             QStringLiteral("attachmentsJSON"),
                             QStringLiteral("isBookmarked"),
                             QStringLiteral("branchId"),
                             QStringLiteral("branchIndex"),
                             QStringLiteral("thinkingContent"),
                             QStringLiteral("compactionJSON"),
                             QStringLiteral("thread")};
    using store::StoreCodec;
    for (auto _ : st) {
        // Read again in each iteration, so the cost of resolving thread ids is timed along with
        // the messages. It maps a thread's primary key, which is what a message's thread column
        // holds, to its id.
        std::unordered_map<qint64, QString> threads;
        (void)ctx->readColumns(store::ChatThread::description(), std::nullopt, {QStringLiteral("id")},
                               [&](qint64 pk, const std::vector<store::StoreValue> &v) { threads.emplace(pk, std::get<QString>(v[0])); });
        std::vector<SyncLocalRow> rows;
        (void)ctx->readColumns(
            store::ChatMessage::description(), std::nullopt, fields, [&](qint64, const std::vector<store::StoreValue> &v) {
                // A message with no thread gives no row. The check also has to come before the
                // std::get below, which throws when the value holds another type.
                if (store::isNull(v[17])) return;
                const QString &threadId = threads[std::get<qint64>(v[17])];
                SyncRow row;
                // An absent value leaves its key out of the row instead of writing a null; integer
                // does the same.
                auto text = [&](const char *key, int c) {
                    if (const auto t = StoreCodec<std::optional<QString>>::decode(v[size_t(c)]))
                        row[key] = text::SyncJSON::string(t->toStdString());
                };
                auto integer = [&](const char *key, int c) {
                    if (const auto i = StoreCodec<std::optional<qint64>>::decode(v[size_t(c)])) row[key] = text::SyncJSON::integer(*i);
                };
                // Decoded once and used twice, for the row's content and for the label cut from it
                // at the end.
                const QString content = StoreCodec<QString>::decode(v[2]);
                text("id", 0);
                row["threadId"] = text::SyncJSON::string(threadId.toStdString());
                text("roleRaw", 1);
                row["content"] = text::SyncJSON::string(content.toStdString());
                row["createdAt"] = text::SyncJSON::integer(backup::BackupRow::millis(StoreCodec<store::Date>::decode(v[3])));
                text("providerType", 4);
                text("providerModel", 5);
                text("providerRequestId", 6);
                text("agentName", 7);
                integer("promptTokens", 8);
                integer("completionTokens", 9);
                integer("totalTokens", 10);
                // The count is written only for a non-empty array: a list of two gives 2, while an
                // empty list, text that doesn't parse or another JSON type leaves the key out.
                if (const auto a = StoreCodec<std::optional<QString>>::decode(v[11])) {
                    auto parsed = text::SyncJSON::parse(*a);
                    if (parsed && parsed->arrayValue() && !parsed->arrayValue()->empty())
                        row["attachmentCount"] = text::SyncJSON::integer(std::int64_t(parsed->arrayValue()->size()));
                }
                row["isBookmarked"] = text::SyncJSON::boolean(StoreCodec<bool>::decode(v[12]));
                text("branchId", 13);
                integer("branchIndex", 14);
                text("thinkingContent", 15);
                // The label is the first 60 graphemes of the content, so a combined character
                // isn't split. The compaction JSON from column 16 travels beside the row, not as
                // one of its keys.
                rows.push_back(SyncLocalRow{StoreCodec<QString>::decode(v[0]), std::move(row), text::graphemePrefix(content, 60),
                                            threadId, false, StoreCodec<std::optional<QString>>::decode(v[16])});
            });
        benchmark::DoNotOptimize(rows);
    }
}

}  // namespace

BENCHMARK(BM_StorePending)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePending)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreFourCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFourCounts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreProblems)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteProblems)->Unit(benchmark::kMicrosecond);
// The count is fixed at two because one iteration already goes through the whole library; the
// benchmarks above leave the number of iterations to the framework.
BENCHMARK(BM_GatewayMessagePages)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadColumnsMessageRows)->Unit(benchmark::kMillisecond)->Iterations(2);
