// What the intents read from the store, each beside the same answer asked of sqlite3 directly.
// The statistics read five short columns of every memory, never its 512-float vector; the chat
// suggestions count each chat's live branch with a query instead of loading its messages.
#include "intents/intententities.h"
#include "intents/memoryintents.h"

#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/benchstats.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <random>

using namespace pellix;

namespace {

void report(const char *what, const std::vector<double> &v) {
    const auto [lo, hi] = bench::range(v);
    std::printf("  %-34s %.4f s (%.4f-%.4f)\n", what, bench::median(v), lo, hi);
}

struct Store {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    Store() {
        container = *store::ModelContainer::open(path());
        context = std::move(*container->makeContext());
    }
    QString path() const { return dir.filePath(QStringLiteral("default.store")); }
};

// Steps a query to its end, reading every column; the number of rows.
size_t stepAll(sqlite3 *db, const char *sql, std::optional<qint64> bind = std::nullopt) {
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (bind) sqlite3_bind_int64(st, 1, *bind);
    size_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++n;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_TEXT) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
            else benchmark::DoNotOptimize(sqlite3_column_int64(st, c));
        }
    }
    sqlite3_finalize(st);
    return n;
}

constexpr int memories = 100'000;

Store &memoryStore() {
    static Store s = [] {
        Store s;
        static const char *categories[] = {"fact", "decision", "user", "summary", "chat", "discussion", "preference"};
        std::mt19937 random(7);
        std::vector<float> vector(512);
        for (int i = 0; i < memories; ++i) {
            auto e = store::MemoryEntry::make();
            e->setContent(QStringLiteral("The user mentioned topic %1 on day %2.").arg(random() % 5000).arg(i % 365));
            e->setCategory(QString::fromLatin1(categories[random() % 7]));
            for (auto &f : vector) f = float(random() % 1000) / 1000.0f;
            e->setEmbedding(vector);
            e->setEmbeddingProvider(i % 2 ? QStringLiteral("local") : QStringLiteral("openai"));
            e->setIsPinned(random() % 50 == 0);
            e->setIsUserCreated(random() % 3 == 0);
            if (i % 3 == 0) e->setSourceAgentName(QStringLiteral("Agent %1").arg(i % 12));
            s.context->insert(e);
            if (i % 5000 == 4999) (void)s.context->save();
        }
        (void)s.context->save();
        return s;
    }();
    return s;
}

double threeGroupBys(const QString &path) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QElapsedTimer t;
    t.start();
    size_t groups = stepAll(db, "SELECT \"category\", COUNT(*) FROM \"MemoryEntry\" GROUP BY \"category\"");
    groups += stepAll(db, "SELECT \"sourceAgentName\", COUNT(*) FROM \"MemoryEntry\" GROUP BY \"sourceAgentName\"");
    groups += stepAll(db, "SELECT \"embeddingProvider\", COUNT(*), SUM(\"isPinned\"), SUM(\"isUserCreated\") "
                          "FROM \"MemoryEntry\" GROUP BY \"embeddingProvider\"");
    const double s = double(t.nsecsElapsed()) / 1e9;
    benchmark::DoNotOptimize(groups);
    sqlite3_close(db);
    return s;
}

void BM_MemoryStatsBesideThreeGroupBys(benchmark::State &state) {
    auto &s = memoryStore();
    intents::MemoryIntentServices services;
    services.gate = [](const QString &) { return std::nullopt; };
    services.context = s.context.get();
    const auto first = intents::MemoryStatsIntent::perform({}, services);
    if (!first || !first->value.contains(QStringLiteral("Total Memories: 100000")))
        return state.SkipWithError("the statistics did not count every memory");
    std::vector<double> ours, bare;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto result = intents::MemoryStatsIntent::perform({}, services);
        benchmark::DoNotOptimize(result);
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
        bare.push_back(threeGroupBys(s.path()));
    }
    state.counters["ratio"] = bench::median(ours) / std::max(bench::median(bare), 1e-9);
    std::printf("memory statistics over 100,000 memories of 512 floats (goal: within 2x of the GROUP BYs)\n");
    report("MemoryStatsIntent", ours);
    report("three GROUP BY queries", bare);
}
BENCHMARK(BM_MemoryStatsBesideThreeGroupBys)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

constexpr int chats = 20, perChat = 5'000;

Store &chatStore() {
    static Store s = [] {
        Store s;
        const qint64 start = 1'700'000'000'000'000;
        for (int c = 0; c < chats; ++c) {
            auto t = store::ChatThread::make();
            t->setTitle(QStringLiteral("Chat %1").arg(c));
            t->setCreatedAt(store::fromMicroseconds(start + qint64(c) * 1'000'000));
            s.context->insert(t);
            for (int m = 0; m < perChat; ++m) {
                auto message = store::ChatMessage::make();
                message->setRole(m % 2 ? store::MessageRole::assistant : store::MessageRole::user);
                message->setContent(QStringLiteral("A message of a long conversation, number %1.").arg(m));
                message->setCreatedAt(store::fromMicroseconds(start + qint64(m) * 1000));
                s.context->insert(message);
                message->setThread(t);
            }
            (void)s.context->save();
        }
        return s;
    }();
    return s;
}

double countPerChat(const QString &path) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QElapsedTimer t;
    t.start();
    std::vector<qint64> pks;
    {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT pk, \"id\", \"title\", \"createdAt\" FROM \"ChatThread\" ORDER BY \"createdAt\" DESC LIMIT 20",
                           -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            pks.push_back(sqlite3_column_int64(st, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
        }
        sqlite3_finalize(st);
    }
    size_t counted = 0;
    for (qint64 pk : pks)
        counted += stepAll(db, "SELECT COUNT(*) FROM \"ChatMessage\" WHERE \"thread\" = ? AND \"archivedBranchId\" IS NULL", pk);
    const double s = double(t.nsecsElapsed()) / 1e9;
    benchmark::DoNotOptimize(counted);
    sqlite3_close(db);
    return s;
}

void BM_ChatSuggestionsBesideOneCountAChat(benchmark::State &state) {
    auto &s = chatStore();
    // A context of its own, as the root's would be after a launch: nothing loaded yet.
    auto context = std::move(*s.container->makeContext());
    intents::StoreQueryServices services{[](const QString &) { return std::nullopt; }, context.get(),
                                         {QStringLiteral("en_US"), QStringLiteral("UTC")}};
    const auto first = intents::ChatThreadQuery::suggestedEntities(services);
    if (!first || first->size() != size_t(chats) || first->front().messageCount != perChat)
        return state.SkipWithError("the suggestions did not count every chat's messages");
    std::vector<double> ours, bare;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto rows = intents::ChatThreadQuery::suggestedEntities(services);
        benchmark::DoNotOptimize(rows);
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
        bare.push_back(countPerChat(s.path()));
    }
    state.counters["ratio"] = bench::median(ours) / std::max(bench::median(bare), 1e-9);
    std::printf("chat suggestions over 20 chats of 5,000 messages (goal: within 2x of one COUNT a chat)\n");
    report("ChatThreadQuery::suggestedEntities", ours);
    report("one COUNT query a chat", bare);
}
BENCHMARK(BM_ChatSuggestionsBesideOneCountAChat)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
