#pragma once

#include "budget/budgetgate.h"
#include "budget/cachingsummary.h"
#include "budget/pricebook.h"
#include "budget/spendtally.h"
#include "budget/usagecostestimator.h"
#include "store/autonomousagentrun.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pellix::store {
class ModelContainer;
}

namespace pellix::budget {

class CacheUsageLedger;

// The store's records as the pricing functions read them.
UsageMessage usageMessage(const store::ChatMessage &message);
QList<UsageMessage> usageMessages(const QList<std::shared_ptr<store::ChatMessage>> &messages);
UsageCostEstimator::RunUsage runUsage(const store::AutonomousAgentRun &run);
QList<UsageCostEstimator::RunUsage> runUsages(const std::vector<std::shared_ptr<store::AutonomousAgentRun>> &runs);
// The thread's title and its live branch.
UsageThread usageThread(const store::ChatThread &thread);
QList<UsageThread> usageThreads(const QList<std::shared_ptr<store::ChatThread>> &threads);

CachingSummary cachingSummary(const QList<std::shared_ptr<store::ChatMessage>> &messages,
                              const CacheUsageLedger &ledger, const PriceBook &priceBook);
double totalCost(const std::vector<std::shared_ptr<store::AutonomousAgentRun>> &runs, const PriceBook &priceBook);

// This month's spend read straight from the store's file: token sums per provider and model
// (each group priced once), and the messages the ledger holds cache figures for priced one by
// one. The sums come from the running tally in the file (SpendTally), which the store's write
// hook keeps in step within the transaction of every save; any start the tally cannot answer
// exactly, or a file where it cannot be set up, is answered by scanning the rows (the check).
// It has its own read-only connection, so it sees what was saved. Confined to the thread that
// first uses it.
class StoreMonthSpend final : public SpendSource {
public:
    StoreMonthSpend(std::shared_ptr<store::ModelContainer> container, std::shared_ptr<CacheUsageLedger> ledger,
                    const PriceBook &priceBook);
    ~StoreMonthSpend() override;
    StoreMonthSpend(const StoreMonthSpend &) = delete;
    StoreMonthSpend &operator=(const StoreMonthSpend &) = delete;

    // A failed read counts as no spend. Asked again with nothing saved to the file (by any
    // connection) and nothing recorded in the ledger, it answers from its memo.
    double spendSince(qint64 startMs) override;

    // The same figure from the rows themselves, without the tally: the check of the tally.
    double scannedSpendSince(qint64 startMs);
    // Registers the tally's hook and sets the tally up (see SpendTally::install); rebuild fills
    // it afresh. False when the file cannot take it (read-only, damaged).
    bool installTally(bool rebuild = false);

    static constexpr qint64 tallySlotMicroseconds = SpendTally::slotMicroseconds;
    static constexpr qint64 tallyEdgeSeconds = SpendTally::edgeSeconds;
    // Whether the tally holds the spend since startMs exactly.
    static bool tallyCanAnswer(qint64 startMs) { return SpendTally::canAnswer(startMs); }

private:
    bool open();
    std::optional<qint64> dataVersion();
    double read(qint64 startMs, bool fromTally, bool &ok);

    std::shared_ptr<store::ModelContainer> m_container;
    std::shared_ptr<CacheUsageLedger> m_ledger;
    const PriceBook &m_priceBook;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_plain = nullptr;   // nothing in the ledger
    sqlite3_stmt *m_cached = nullptr;  // ledger ids bound as one JSON array
    sqlite3_stmt *m_dataVersion = nullptr;
    sqlite3_stmt *m_tallyPlain = nullptr;   // the tally instead of the message and run rows
    sqlite3_stmt *m_lookup = nullptr;
    bool m_tallyTried = false;
    std::shared_ptr<SpendTally> m_tally;
    // The ledger's messages priced with and without their cache figures, kept between reads:
    // only a message named in the tally's change log since, or a changed ledger entry, is read
    // again.
    struct CachedRow {
        qint64 createdAtUs;
        double delta;
    };
    struct CacheEntry {
        llm::CacheUsage usage;
        std::vector<CachedRow> rows;
    };
    QHash<QString, CacheEntry> m_cacheEntries;
    std::optional<qint64> m_changeSeq;  // the last change seen; none: read every entry
    std::optional<quint64> m_cacheRevision;  // of the ledger when it was last compared
    double ledgerDelta(qint64 startUs, const SpendTally::Changes &changes, bool &ok);
    bool prepareTally();
    // The last answer, kept while the file, the ledger and the start are unchanged.
    struct Memo {
        qint64 startMs;
        qint64 dataVersion;
        quint64 ledgerRevision;
        qint64 lastChange;
        double usd;
    };
    std::optional<Memo> m_memo;
};

}  // namespace pellix::budget
