#include "budget/budgetgate.h"
#include "budget/cacheusageledger.h"
#include "budget/storemonthspend.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "text/textutil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <vector>

using namespace pellix;
using namespace pellix::budget;

namespace {

// A store with 100,000 replies this month over a dozen models, a few thousand of them with
// cache figures in the ledger, plus some runs and older messages the query must skip.
struct MonthStore {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::shared_ptr<CacheUsageLedger> ledger = std::make_shared<CacheUsageLedger>(std::nullopt);
    std::shared_ptr<platform::TestClock> clock;
    std::unique_ptr<BudgetGate> gate;

    explicit MonthStore(int contentLength = 4) {
        const QTimeZone zone("Europe/Berlin");
        const qint64 now = QDateTime(QDate(2026, 3, 28), QTime(12, 0), zone).toMSecsSinceEpoch();
        const qint64 start = QDateTime(QDate(2026, 3, 1), QTime(0, 0), zone).toMSecsSinceEpoch();
        clock = std::make_shared<platform::TestClock>(now);
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        auto context = std::move(*container->makeContext());
        // One reply and one run go in through the store; the rest are copies made in SQL, since
        // inserting 100,000 objects one by one would dwarf the thing measured.
        auto thread = store::ChatThread::make(QStringLiteral("T"), QStringLiteral("Bench"),
                                                          store::currentDate(), store::ThreadMode::singleChat,
                                                          std::nullopt);
        context->insert(thread);
        auto m = store::ChatMessage::make(QStringLiteral("seed"), store::MessageRole::assistant,
                                                      QStringLiteral("text"), store::fromMicroseconds(start * 1000),
                                                      QStringLiteral("openai"), QStringLiteral("gpt-5"));
        m->setThread(thread);
        context->insert(m);
        auto r = store::AutonomousAgentRun::make(
            QStringLiteral("r"), QStringLiteral("goal"), std::nullopt, QStringLiteral("openai"), QStringLiteral("gpt-5"),
            store::AutonomousAgentRunStatus::completed, 10, 3, 5000, 1000, 6000, store::fromMicroseconds(start * 1000),
            store::fromMicroseconds(start * 1000));
        context->insert(r);
        if (!context->save()) std::abort();
        context.reset();

        SQLite::Database db(container->path().toStdString(), SQLite::OPEN_READWRITE);
        std::vector<std::string> columns;
        {
            SQLite::Statement info(db, "PRAGMA table_info(\"ChatMessage\")");
            while (info.executeStep()) {
                const std::string name = info.getColumn(1).getString();
                if (name != "pk") columns.push_back(name);
            }
        }
        // n = 1..105000: the first 100,000 in March, the rest in February; odd ones are replies.
        const std::map<std::string, std::string> replaced{
            {"id", "'m' || n"},
            {"roleRaw", "CASE n % 2 WHEN 1 THEN 'assistant' ELSE 'user' END"},
            {"createdAt", "CASE WHEN n <= 100000 THEN ?1 + n * 20000000 ELSE ?1 - 1000000 - n END"},
            {"providerType", "CASE n % 2 WHEN 1 THEN (SELECT p FROM k WHERE i = n % 12) END"},
            {"providerModel", "CASE n % 2 WHEN 1 THEN (SELECT m FROM k WHERE i = n % 12) END"},
            {"promptTokens", "CASE n % 2 WHEN 1 THEN 1200 + n % 500 END"},
            {"completionTokens", "CASE n % 2 WHEN 1 THEN 300 + n % 200 END"},
            {"threadOrder", "n"},
            {"content", "substr(hex(zeroblob(" + std::to_string((contentLength + 1) / 2) + ")), 1, " +
                            std::to_string(contentLength) + ")"},
        };
        std::string names, values;
        for (const std::string &c : columns) {
            names += (names.empty() ? "" : ", ") + ("\"" + c + "\"");
            const auto it = replaced.find(c);
            values += (values.empty() ? "" : ", ") + (it == replaced.end() ? "s.\"" + c + "\"" : it->second);
        }
        const std::string sql =
            "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 105000), "
            "k(i, p, m) AS (VALUES (0,'openai','gpt-5'),(1,'openai','gpt-5-mini'),(2,'openai','gpt-4.1'),"
            "(3,'anthropic','claude-opus-4-1'),(4,'anthropic','claude-sonnet-4'),(5,'openai','o3'),"
            "(6,'gemini','gemini-2.5-pro'),(7,'gemini','gemini-2.5-flash'),(8,'ollama','llama3'),"
            "(9,'openrouter','mistral-large'),(10,'custom-1','unknown-x'),(11,'openai','gpt-4o')) "
            "INSERT INTO \"ChatMessage\" (" + names + ") SELECT " + values +
            " FROM seq, (SELECT * FROM \"ChatMessage\" WHERE id = 'seed') s";
        SQLite::Transaction tx(db);
        SQLite::Statement insert(db, sql);
        insert.bind(1, static_cast<int64_t>(start) * 1000);
        insert.exec();
        tx.commit();
        // Every 25th reply has cache figures: 2,000 ledger entries.
        for (int n = 1; n <= 100'000; n += 50) ledger->record(llm::CacheUsage(800, 200, 0), QStringLiteral("m%1").arg(n), 0);
        gate = std::make_unique<BudgetGate>(std::make_shared<platform::InMemoryDefaults>(),
                                            MonthCalendar(clock, zone),
                                            std::make_shared<StoreMonthSpend>(container, ledger,
                                                                              EmptyPriceBook::instance()),
                                            LocalNetworkCheck(), QStringLiteral("en_US"));
    }
};

void BudgetGateCurrentSpend(benchmark::State &state) {
    static MonthStore store;
    for (auto _ : state) benchmark::DoNotOptimize(store.gate->currentSpend());
    state.counters["messages"] = 100'000;
    state.counters["usd"] = store.gate->currentSpend();
}
BENCHMARK(BudgetGateCurrentSpend)->Name("BudgetGate.currentSpend")->Unit(benchmark::kMillisecond);

// The first check after an edit of a priced reply was saved through the store.
void BudgetGateCurrentSpendAfterSave(benchmark::State &state) {
    static MonthStore store;
    store.gate->currentSpend();  // sets up the tally once
    auto context = std::move(*store.container->makeContext());
    auto edited = store::liveModel<store::ChatMessage>(*context, QStringLiteral("m1"));
    if (!edited) return state.SkipWithError("no message m1");
    for (auto _ : state) {
        state.PauseTiming();
        edited->setPromptTokens(edited->promptTokens().value_or(0) + 1);
        if (!context->save()) state.SkipWithError("save failed");
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.gate->currentSpend());
    }
}
BENCHMARK(BudgetGateCurrentSpendAfterSave)->Name("BudgetGate.currentSpend/afterSave")->Unit(benchmark::kMillisecond);

// The first answer in a process: the tally is compared with the rows before it is trusted.
void StoreMonthSpendFirstAnswer(benchmark::State &state) {
    static MonthStore store;
    const qint64 start = QDateTime(QDate(2026, 3, 1), QTime(0, 0), QTimeZone("Europe/Berlin")).toMSecsSinceEpoch();
    for (auto _ : state) {
        StoreMonthSpend spend(store.container, store.ledger, EmptyPriceBook::instance());
        benchmark::DoNotOptimize(spend.spendSince(start));
    }
}
BENCHMARK(StoreMonthSpendFirstAnswer)->Name("StoreMonthSpend.firstAnswerInProcess")->Unit(benchmark::kMillisecond);

// One priced reply of 500 characters at the clock's time.
std::shared_ptr<store::ChatMessage> pricedReply(const MonthStore &store) {
    return store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, QString(500, u'x'),
                                    store::fromMicroseconds(store.clock->nowMs() * 1000), QStringLiteral("openai"),
                                    QStringLiteral("gpt-5"), std::nullopt, std::nullopt, 1200, 300);
}

// The same with replies of 500 characters, saved through the store: the answer comes from the
// running tally, which the save itself kept in step.
void BudgetGateCurrentSpendAfterStoreSave(benchmark::State &state) {
    static MonthStore store(500);
    store.gate->currentSpend();  // sets up the tally once
    auto context = std::move(*store.container->makeContext());
    auto thread = store::liveThread(*context, QStringLiteral("T"));
    for (auto _ : state) {
        state.PauseTiming();
        thread->appendMessage(pricedReply(store));
        if (!context->save()) state.SkipWithError("save failed");
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.gate->currentSpend());
    }
    state.counters["messages"] = 100'000;
}
BENCHMARK(BudgetGateCurrentSpendAfterStoreSave)
    ->Name("BudgetGate.currentSpend/afterStoreSave/500chars")
    ->Unit(benchmark::kMicrosecond);

// One priced reply saved on a store of 100,000 replies this month, without the tally (as
// before it) and with it kept in the same transaction, the two saves taking turns so that the
// machine's drift falls on both alike. Counters: mean thread CPU and wall time of each save.
void SaveOnePricedReply(benchmark::State &state) {
    struct Side {
        std::unique_ptr<MonthStore> store = std::make_unique<MonthStore>(500);
        std::unique_ptr<store::ModelContext> context;
        std::shared_ptr<store::ChatThread> thread;
        double cpuUs = 0, wallUs = 0;
    };
    static Side sides[2];
    for (int tally = 0; tally < 2; ++tally) {
        Side &side = sides[tally];
        if (tally == 1) side.store->gate->currentSpend();  // sets the tally up
        side.context = std::move(*side.store->container->makeContext());
        side.thread = store::liveThread(*side.context, QStringLiteral("T"));
        side.thread->messages();
        side.cpuUs = side.wallUs = 0;
    }
    auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
    };
    for (auto _ : state) {
        for (Side &side : sides) {
            side.thread->appendMessage(pricedReply(*side.store));
            const double cpu = cpuNow();
            const auto wall = std::chrono::steady_clock::now();
            if (!side.context->save()) state.SkipWithError("save failed");
            side.cpuUs += cpuNow() - cpu;
            side.wallUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wall).count();
        }
    }
    const double n = double(state.iterations());
    state.counters["cpu_us_without"] = sides[0].cpuUs / n;
    state.counters["cpu_us_with"] = sides[1].cpuUs / n;
    state.counters["cpu_ratio"] = sides[1].cpuUs / sides[0].cpuUs;
    state.counters["wall_ratio"] = sides[1].wallUs / sides[0].wallUs;
}
BENCHMARK(SaveOnePricedReply)->Name("Store.saveOnePricedReply/withoutAndWithTally")->Unit(benchmark::kMicrosecond);

// One side of the above on its own (0: without the tally, 1: with it), for instruction counts
// under callgrind: valgrind --tool=callgrind --toggle-collect='*ModelContext::save*'.
void SaveOnePricedReplyAlone(benchmark::State &state) {
    MonthStore store(500);
    if (state.range(0) == 1) store.gate->currentSpend();
    auto context = std::move(*store.container->makeContext());
    auto thread = store::liveThread(*context, QStringLiteral("T"));
    thread->messages();
    for (auto _ : state) {
        thread->appendMessage(pricedReply(store));
        if (!context->save()) state.SkipWithError("save failed");
    }
}
BENCHMARK(SaveOnePricedReplyAlone)->Name("Store.saveOnePricedReply/tally")->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
