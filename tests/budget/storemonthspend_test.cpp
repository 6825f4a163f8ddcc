#include "budget/budgetgate.h"
#include "budget/cacheusageledger.h"
#include "budget/storemonthspend.h"
#include "budget/usagecostestimator.h"
#include "budget/usagemessagesmemo.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "text/textutil.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

using namespace pellix;
using namespace pellix::budget;
using store::ChatMessage;
using store::ChatThread;
using store::MessageRole;

namespace {

qint64 utcMs(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch(); }
store::Date dateAt(const char *iso) { return store::fromMicroseconds(utcMs(iso) * 1000); }

struct StoreSpendFixture : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<CacheUsageLedger> ledger = std::make_shared<CacheUsageLedger>(std::nullopt);
    std::shared_ptr<ChatThread> thread;
    // March 2026 in Berlin starts at 2026-02-28T23:00Z.
    const qint64 marchStart = utcMs("2026-02-28T23:00:00Z");

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto opened = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        auto made = container->makeContext();
        ASSERT_TRUE(made.has_value());
        context = std::move(*made);
        thread = ChatThread::make(QStringLiteral("T"), QStringLiteral("Trip"), dateAt("2026-01-01T00:00:00Z"),
                                              store::ThreadMode::singleChat, std::nullopt);
        context->insert(thread);
    }

    std::shared_ptr<ChatMessage> add(const QString &id, const char *at, std::optional<QString> provider,
                                     std::optional<QString> model, std::optional<qint64> prompt,
                                     std::optional<qint64> completion, MessageRole role = MessageRole::assistant) {
        auto m = ChatMessage::make(id, role, QStringLiteral("x"), dateAt(at), provider, model, std::nullopt,
                                               std::nullopt, prompt, completion);
        m->setThread(thread);
        context->insert(m);
        return m;
    }

    void addRun(const QString &id, const char *updated, const QString &provider, const QString &model, qint64 prompt,
                qint64 completion) {
        auto r = store::AutonomousAgentRun::make(
            id, QStringLiteral("goal"), std::nullopt, provider, model, store::AutonomousAgentRunStatus::completed, 10, 1,
            prompt, completion, prompt + completion, dateAt("2026-01-01T00:00:00Z"), dateAt(updated));
        context->insert(r);
    }

    void save() { ASSERT_TRUE(context->save().has_value()); }

    // The same month priced message by message, as a reference.
    double pricedOneByOne() {
        auto messages = context->fetch(store::FetchDescriptor<ChatMessage>());
        auto runs = context->fetch(store::FetchDescriptor<store::AutonomousAgentRun>());
        EXPECT_TRUE(messages && runs);
        QList<std::shared_ptr<ChatMessage>> list(messages->begin(), messages->end());
        auto clock = std::make_shared<platform::TestClock>(utcMs("2026-03-20T10:00:00Z"));
        const MonthCalendar calendar(clock, QTimeZone("Europe/Berlin"));
        return UsageCostEstimator::spendThisMonth(usageMessages(list), *ledger, calendar, EmptyPriceBook::instance())
            + UsageCostEstimator::spendThisMonth(runUsages(*runs), calendar, EmptyPriceBook::instance());
    }
};

}  // namespace

TEST_F(StoreSpendFixture, OneQueryMatchesPricingEachRecord) {
    const auto gpt = QStringLiteral("gpt-5");
    add(QStringLiteral("m1"), "2026-03-02T10:00:00Z", QStringLiteral("openai"), gpt, 1'000'000, 100'000);
    add(QStringLiteral("m2"), "2026-03-03T10:00:00Z", QStringLiteral("openai"), gpt, 2'000'000, 0);
    add(QStringLiteral("m3"), "2026-03-03T11:00:00Z", std::nullopt, QStringLiteral("claude-sonnet-4"), 500'000, 20'000);
    add(QStringLiteral("m4"), "2026-03-04T11:00:00Z", QStringLiteral("anthropic"), QStringLiteral("claude-opus-4-1"),
        400'000, 10'000);
    add(QStringLiteral("u1"), "2026-03-04T11:00:00Z", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        MessageRole::user);
    // Before the month (Berlin): 23:30 local on 28 February.
    add(QStringLiteral("old"), "2026-02-28T22:30:00Z", QStringLiteral("openai"), gpt, 9'000'000, 9'000'000);
    // Just inside: local midnight of 1 March.
    add(QStringLiteral("edge"), "2026-02-28T23:00:00Z", QStringLiteral("openai"), gpt, 800'000, 0);
    addRun(QStringLiteral("r1"), "2026-03-05T00:00:00Z", QStringLiteral("openai"), gpt, 1'000'000, 50'000);
    addRun(QStringLiteral("r0"), "2026-02-20T00:00:00Z", QStringLiteral("openai"), gpt, 9'000'000, 0);
    save();
    ledger->record(llm::CacheUsage(300'000, 50'000, 10'000), QStringLiteral("m4"), 0);
    ledger->record(llm::CacheUsage(100'000, 0, 0), QStringLiteral("old"), 0);

    StoreMonthSpend spend(container, ledger, EmptyPriceBook::instance());
    const double expected = pricedOneByOne();
    EXPECT_GT(expected, 0);
    EXPECT_NEAR(spend.spendSince(marchStart), expected, 1e-9);

    // Without any cache figures the simpler form of the query gives the same as pricing each.
    ledger->removeAll();
    EXPECT_NEAR(spend.spendSince(marchStart), pricedOneByOne(), 1e-9);
}

TEST_F(StoreSpendFixture, NegativeTokenCountsCannotLowerTheSpend) {
    const auto gpt = QStringLiteral("gpt-5");
    add(QStringLiteral("a"), "2026-03-02T10:00:00Z", QStringLiteral("openai"), gpt, 8'000'000, 0);  // $10.00
    save();
    StoreMonthSpend spend(container, ledger, EmptyPriceBook::instance());
    const double before = spend.spendSince(marchStart);
    EXPECT_NEAR(before, 10.0, 1e-9);

    add(QStringLiteral("b"), "2026-03-03T10:00:00Z", QStringLiteral("openai"), gpt, -50'000'000, -1'000'000);
    addRun(QStringLiteral("r"), "2026-03-03T10:00:00Z", QStringLiteral("openai"), gpt, -40'000'000, -1);
    save();
    EXPECT_NEAR(spend.spendSince(marchStart), before, 1e-9);

    // The gate over the store: exactly the budget blocks.
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    BudgetManager(defaults).setMonthlyBudgetUSD(10);
    auto clock = std::make_shared<platform::TestClock>(utcMs("2026-03-20T10:00:00Z"));
    BudgetGate gate(defaults, MonthCalendar(clock, QTimeZone("Europe/Berlin")),
                    std::make_shared<StoreMonthSpend>(container, ledger, EmptyPriceBook::instance()), {},
                    QStringLiteral("en_US"));
    EXPECT_TRUE(gate.blockNotice(QStringLiteral("openai"), true));
}

TEST_F(StoreSpendFixture, ReadsAfreshAfterEachSaveAndZeroWithoutAFile) {
    StoreMonthSpend spend(container, ledger, EmptyPriceBook::instance());
    save();
    EXPECT_EQ(spend.spendSince(marchStart), 0);
    add(QStringLiteral("a"), "2026-03-02T10:00:00Z", QStringLiteral("openai"), QStringLiteral("gpt-5"), 800'000, 0);
    save();
    EXPECT_NEAR(spend.spendSince(marchStart), 1.0, 1e-9);

    auto missing = store::ModelContainer::open(dir.filePath(QStringLiteral("other.store")));
    ASSERT_TRUE(missing);
    QFile::remove(dir.filePath(QStringLiteral("other.store")));
    StoreMonthSpend none(*missing, ledger, EmptyPriceBook::instance());
    EXPECT_EQ(none.spendSince(marchStart), 0);
}

TEST_F(StoreSpendFixture, NewLedgerFiguresAndSavesShowAtOnce) {
    // Opus 4.1 at $15 per million prompt tokens: 1M prompt tokens cost $15, or $1.50 if read
    // from the cache.
    add(QStringLiteral("a"), "2026-03-02T10:00:00Z", QStringLiteral("anthropic"), QStringLiteral("claude-opus-4-1"),
        1'000'000, 0);
    save();
    StoreMonthSpend spend(container, ledger, EmptyPriceBook::instance());
    EXPECT_NEAR(spend.spendSince(marchStart), 15.0, 1e-9);
    EXPECT_NEAR(spend.spendSince(marchStart), 15.0, 1e-9);
    ledger->record(llm::CacheUsage(1'000'000, 0, 0), QStringLiteral("a"), 0);
    EXPECT_NEAR(spend.spendSince(marchStart), 1.5, 1e-9);
    add(QStringLiteral("b"), "2026-03-02T11:00:00Z", QStringLiteral("anthropic"), QStringLiteral("claude-opus-4-1"),
        1'000'000, 0);
    save();
    EXPECT_NEAR(spend.spendSince(marchStart), 16.5, 1e-9);
    // Another start is another question.
    EXPECT_EQ(spend.spendSince(utcMs("2026-04-01T00:00:00Z")), 0);
}

TEST_F(StoreSpendFixture, StoreRecordsMapOntoTheSmallValues) {
    auto m = add(QStringLiteral("m"), "2026-03-02T10:00:00Z", QStringLiteral("anthropic"), QStringLiteral("claude-opus-4-1"),
                 1'000'000, 100'000);
    m->setTotalTokens(1'100'000);
    auto u = add(QStringLiteral("u"), "2026-03-02T09:00:00Z", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                 MessageRole::user);
    save();
    const UsageMessage value = usageMessage(*m);
    EXPECT_EQ(value.id, QStringLiteral("m"));
    EXPECT_EQ(value.providerType, QStringLiteral("anthropic"));
    EXPECT_EQ(value.totalTokens, 1'100'000);
    EXPECT_EQ(value.roleRaw, QStringLiteral("assistant"));
    EXPECT_EQ(value.createdAtMs, utcMs("2026-03-02T10:00:00Z"));

    ledger->record(llm::CacheUsage(400'000, 0, 0), QStringLiteral("m"), 0);
    const CachingSummary summary = cachingSummary({m, u}, *ledger, EmptyPriceBook::instance());
    EXPECT_EQ(summary.cacheReadTokens, 400'000);
    // 400k read at a tenth of $15 per million instead of full price.
    EXPECT_NEAR(summary.savedUSD, 0.4 * 15 * 0.9, 1e-9);

    const UsageThread t = usageThread(*thread);
    EXPECT_EQ(t.title, QStringLiteral("Trip"));
    ASSERT_EQ(t.messages.size(), 2);

    addRun(QStringLiteral("r"), "2026-03-05T00:00:00Z", QStringLiteral("openai"), QStringLiteral("gpt-5"), 800'000, 0);
    save();
    auto runs = context->fetch(store::FetchDescriptor<store::AutonomousAgentRun>());
    ASSERT_TRUE(runs);
    EXPECT_NEAR(totalCost(*runs, EmptyPriceBook::instance()), 1.0, 1e-9);
}

TEST_F(StoreSpendFixture, MemoGathersAssistantRepliesOnceUntilReset) {
    add(QStringLiteral("q"), "2026-03-02T10:00:00Z", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        MessageRole::user);
    add(QStringLiteral("a1"), "2026-03-02T10:01:00Z", QStringLiteral("openai"), QStringLiteral("gpt-5"), 1, 1);
    auto other = ChatThread::make(QStringLiteral("T2"), QStringLiteral("Other"), dateAt("2026-01-01T00:00:00Z"),
                                              store::ThreadMode::singleChat, std::nullopt);
    context->insert(other);
    auto a2 = ChatMessage::make(QStringLiteral("a2"), MessageRole::assistant, QStringLiteral("y"),
                                            dateAt("2026-03-03T10:00:00Z"));
    a2->setThread(other);
    context->insert(a2);

    UsageMessagesMemo memo;
    EXPECT_EQ(memo.computations(), 0);
    const auto first = memo.assistantMessages({thread});
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0]->id(), QStringLiteral("a1"));
    const auto again = memo.assistantMessages({other});
    EXPECT_EQ(again, first);
    EXPECT_EQ(memo.computations(), 1);
    memo.reset();
    const auto both = memo.assistantMessages({thread, other});
    EXPECT_EQ(memo.computations(), 2);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[1]->id(), QStringLiteral("a2"));
}

// The running tally against the scan it replaces, after every step of a random history of
// saves, edits and deletes of messages, whole threads and runs, asked for three months.
TEST_F(StoreSpendFixture, TallyAgreesWithTheScanAfterARandomHistory) {
    auto local = [](int month, const char *zone) {
        return QDateTime(QDate(2026, month, 1), QTime(0, 0), QTimeZone(zone)).toMSecsSinceEpoch();
    };
    // Month changes in Berlin, and the month's start in zones far east and west of it.
    const std::vector<qint64> monthStarts{local(2, "Europe/Berlin"),       local(3, "Europe/Berlin"),
                                          local(4, "Europe/Berlin"),       local(3, "Asia/Kolkata"),
                                          local(3, "Pacific/Chatham"),     local(3, "Pacific/Kiritimati"),
                                          local(3, "America/Los_Angeles"), local(3, "Pacific/Pago_Pago")};
    for (qint64 start : monthStarts) EXPECT_TRUE(StoreMonthSpend::tallyCanAnswer(start)) << start;
    EXPECT_FALSE(StoreMonthSpend::tallyCanAnswer(utcMs("2026-03-15T10:00:00Z"))) << "mid-month: the rows are read";
    EXPECT_FALSE(StoreMonthSpend::tallyCanAnswer(utcMs("2026-03-01T00:07:00Z"))) << "off the quarter-hour";
    const std::vector<std::optional<QString>> providers{QStringLiteral("openai"), QStringLiteral("anthropic"), std::nullopt};
    const QStringList models{QStringLiteral("gpt-5"), QStringLiteral("claude-opus-4-1"), QStringLiteral("gpt-4o")};
    std::mt19937 random(20);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const std::vector<qint64> utcMonths{utcMs("2026-02-01T00:00:00Z"), utcMs("2026-03-01T00:00:00Z"),
                                        utcMs("2026-04-01T00:00:00Z")};
    auto someDate = [&] {  // mid-January to mid-April, half of them within a day of a UTC month's start
        const qint64 ms = pick(2) ? utcMonths[size_t(pick(3))] - 86'400'000 + qint64(random() % (2ull * 86'400'000))
                                  : utcMs("2026-01-15T00:00:00Z") + qint64(random() % (90ull * 86'400'000));
        return store::fromMicroseconds(ms * 1000 + pick(1000));
    };
    auto someTokens = [&]() -> std::optional<qint64> {
        if (pick(8) == 0) return std::nullopt;
        return qint64(pick(2'000'000)) - (pick(10) == 0 ? 3'000'000 : 0);
    };
    save();
    StoreMonthSpend spend(container, ledger, EmptyPriceBook::instance());
    std::vector<std::shared_ptr<ChatThread>> threads{thread};
    std::vector<std::shared_ptr<ChatMessage>> messages;
    std::vector<std::shared_ptr<store::AutonomousAgentRun>> runs;
    auto newMessage = [&] {
        return ChatMessage::make(text::makeUUIDString(), MessageRole::assistant, QStringLiteral("x"), someDate(),
                                 providers[size_t(pick(3))], models[pick(3)], std::nullopt, std::nullopt, someTokens(),
                                 someTokens());
    };
    auto addRun = [&] {
        const auto at = someDate();
        auto r = store::AutonomousAgentRun::make(text::makeUUIDString(), QStringLiteral("goal"), std::nullopt,
                                                 *providers[size_t(pick(2))], models[pick(3)],
                                                 store::AutonomousAgentRunStatus::completed, 10, 1,
                                                 someTokens().value_or(0), someTokens().value_or(0), 0, at, at);
        context->insert(r);
        runs.push_back(r);
    };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        if (step % 150 == 75) {
            // A long conversation and many runs saved at once: past the fold, so what follows
            // edits rows that are in the tally itself.
            auto t = ChatThread::make();
            context->insert(t);
            threads.push_back(t);
            for (int i = 0; i < int(SpendTally::foldRows) + 40; ++i) {
                auto m = newMessage();
                t->appendMessage(m);
                messages.push_back(m);
                addRun();
            }
        }
        switch (pick(10)) {
        case 0: case 1: case 2: {
            auto m = newMessage();
            threads[size_t(pick(int(threads.size())))]->appendMessage(m);
            messages.push_back(m);
            if (pick(4) == 0) ledger->record(llm::CacheUsage(pick(500'000), pick(100'000), 0), m->id(), 0);
            break;
        }
        case 3: case 4: {
            if (messages.empty()) break;
            auto &m = messages[size_t(pick(int(messages.size())))];
            switch (pick(4)) {
            case 0: m->setPromptTokens(someTokens()); break;
            case 1: m->setProviderType(providers[size_t(pick(3))]); break;
            case 2: m->setProviderModel(models[pick(3)]); break;
            default: m->setCreatedAt(someDate());
            }
            break;
        }
        case 5: {
            if (messages.empty()) break;
            const size_t i = size_t(pick(int(messages.size())));
            context->remove(messages[i]);
            messages.erase(messages.begin() + qsizetype(i));
            break;
        }
        case 6: {
            if (pick(3) == 0 && threads.size() > 1) {  // a whole thread, its messages by cascade in the file
                const size_t i = size_t(pick(int(threads.size())));
                auto gone = threads[i];
                threads.erase(threads.begin() + qsizetype(i));
                std::erase_if(messages, [&](const auto &m) { return m->thread() == gone; });
                context->remove(gone);
            } else {
                auto t = ChatThread::make();
                context->insert(t);
                threads.push_back(t);
            }
            break;
        }
        case 7: case 8: {
            if (runs.empty() || pick(2) == 0) {
                addRun();
            } else {
                auto &r = runs[size_t(pick(int(runs.size())))];
                r->setCompletionTokens(someTokens().value_or(0));
                r->setUpdatedAt(someDate());
            }
            break;
        }
        default: {
            if (runs.empty()) break;
            const size_t i = size_t(pick(int(runs.size())));
            context->remove(runs[i]);
            runs.erase(runs.begin() + qsizetype(i));
        }
        }
        ASSERT_TRUE(context->save().has_value());
        for (qint64 start : monthStarts) {
            const double scanned = spend.scannedSpendSince(start);
            EXPECT_NEAR(spend.spendSince(start), scanned, 1e-9 * std::max(1.0, scanned)) << start;
        }
    }
    EXPECT_FALSE(messages.empty());
    EXPECT_GT(spend.scannedSpendSince(monthStarts[0]), 0);

    // The answer does come from the tally: changed behind its back it is wrong until rebuilt.
    const double truth = spend.scannedSpendSince(monthStarts[1]);
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(container->path().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "UPDATE SpendTally SET prompt = prompt + 1000000000 WHERE kind >= 0", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    EXPECT_GT(spend.spendSince(monthStarts[1]), truth + 1);
    ASSERT_TRUE(spend.installTally(true));
    EXPECT_NEAR(spend.spendSince(monthStarts[1]), truth, 1e-9 * std::max(1.0, truth));
}

// Writes the hook never saw (no tally registered, another program, an older build with its
// triggers) are found when the tally is next installed, and the tally is filled afresh.
TEST_F(StoreSpendFixture, WritesBehindTheHooksBackAreCaughtAtInstall) {
    const auto gpt = QStringLiteral("gpt-5");
    for (int i = 0; i < int(SpendTally::foldRows) + 10; ++i)
        add(QStringLiteral("m%1").arg(i), "2026-03-02T10:00:00Z", QStringLiteral("openai"), gpt, 8'000, 0);  // $0.01 each
    save();
    auto spend = std::make_unique<StoreMonthSpend>(container, ledger, EmptyPriceBook::instance());
    EXPECT_NEAR(spend->spendSince(marchStart), 2.66, 1e-9);
    add(QStringLiteral("tail"), "2026-03-02T11:00:00Z", QStringLiteral("openai"), gpt, 8'000, 0);
    save();  // the first rows are in the tally since it was installed; this one is read as it is
    EXPECT_NEAR(spend->spendSince(marchStart), 2.67, 1e-9);
    spend.reset();  // nothing holds the tally: its hook is gone

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(container->path().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "UPDATE ChatMessage SET promptTokens = 800000 WHERE id = 'm1'; DELETE FROM ChatMessage WHERE id = 'm2';"
                           "CREATE TRIGGER SpendTally_ChatMessage_insert AFTER INSERT ON ChatMessage BEGIN "
                           "UPDATE SpendTally SET prompt = prompt + 1; END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // Through the store while no tally is registered.
    add(QStringLiteral("unseen"), "2026-03-03T10:00:00Z", QStringLiteral("openai"), gpt, 800'000, 0);
    save();

    StoreMonthSpend again(container, ledger, EmptyPriceBook::instance());
    EXPECT_NEAR(again.spendSince(marchStart), 2.67 - 0.02 + 1.0 + 1.0, 1e-9);
    EXPECT_NEAR(again.spendSince(marchStart), again.scannedSpendSince(marchStart), 1e-9);
    ASSERT_EQ(sqlite3_open_v2(container->path().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0) << "the old triggers are gone";
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A thread deleted by a context that never loaded its messages: the file deletes them with it,
// and the tally, which holds them once they are folded in, loses them in the same save.
TEST_F(StoreSpendFixture, DeletingAThreadTakesItsUnloadedMessagesOffTheTally) {
    const int count = int(SpendTally::foldRows) + 4;
    for (int i = 0; i < count; ++i)
        add(QStringLiteral("m%1").arg(i), "2026-03-02T10:00:00Z", QStringLiteral("openai"), QStringLiteral("gpt-5"), 8'000, 0);
    auto other = ChatThread::make(QStringLiteral("T2"), QStringLiteral("Kept"), dateAt("2026-01-01T00:00:00Z"),
                                  store::ThreadMode::singleChat, std::nullopt);
    context->insert(other);
    auto kept = ChatMessage::make(QStringLiteral("k"), MessageRole::assistant, QStringLiteral("y"),
                                  dateAt("2026-03-03T10:00:00Z"), QStringLiteral("openai"), QStringLiteral("gpt-5"),
                                  std::nullopt, std::nullopt, 800'000, 0);
    other->appendMessage(kept);
    StoreMonthSpend spend(container, ledger, EmptyPriceBook::instance());
    EXPECT_EQ(spend.spendSince(marchStart), 0);  // installed before the save: the save folds the rows in
    save();
    EXPECT_NEAR(spend.spendSince(marchStart), count * 0.01 + 1.0, 1e-9);

    auto fresh = std::move(*container->makeContext());
    auto gone = store::liveThread(*fresh, QStringLiteral("T"));
    ASSERT_TRUE(gone);
    fresh->remove(gone);
    ASSERT_TRUE(fresh->save());
    EXPECT_NEAR(spend.spendSince(marchStart), 1.0, 1e-9);
    EXPECT_NEAR(spend.scannedSpendSince(marchStart), 1.0, 1e-9);
}
