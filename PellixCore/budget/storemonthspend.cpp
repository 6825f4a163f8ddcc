/*
 * Prices what messages and runs have cost since a given moment, reading the store's SQLite file
 * through a read-only connection of its own. spendSince returns its remembered result while the
 * start, the file's data version, the ledger's revision and the change log stand still. Otherwise
 * read sums tokens per provider and model, from the tally if it can answer for that start, else by
 * scanning the rows. Groups are priced without cache figures, and the difference those figures
 * make is added on top: by ledgerDelta beside the tally, by extra rows in a scan. The free
 * functions turn store objects into the plain values the estimators take.
 */
#include "budget/storemonthspend.h"

#include "budget/budgetlogging.h"
#include "budget/cacheusageledger.h"
#include "store/modelcontainer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellix::budget {

namespace {

// Integer division drops the part below a millisecond: 1,999 µs gives 1 ms.
qint64 toMs(store::Date d) { return store::toMicroseconds(d) / 1000; }

// Kind 0: one message of the month; 1: a message the ledger has cache figures for (again, with
// its id); 2: one autonomous run. Token counts are clamped at 0 per row, so a negative report
// cannot lower a sum. Grouping happens in C++: SQLite's GROUP BY would sort every row.
const char *const messageRows = R"(
SELECT 0, providerType, providerModel, MAX(COALESCE(promptTokens, 0), 0), MAX(COALESCE(completionTokens, 0), 0), NULL
FROM "ChatMessage" WHERE createdAt >= ?1
)";
// A run counts in full by its last update, so one begun before the start and updated after it is
// included. A NULL token count stays NULL through MAX here, and sqlite3_column_int64 reads it as
// 0.
const char *const runRows = R"(
SELECT 2, providerId, model, MAX(promptTokens, 0), MAX(completionTokens, 0), NULL
FROM "AutonomousAgentRun" WHERE updatedAt >= ?1
)";
// The ledger's ids drive the loop (CROSS JOIN keeps that order), each found through the id
// index: otherwise SQLite reads every message of the file to test it against the list.
const char *const cachedMessages = R"(
SELECT 1, m.providerType, m.providerModel, MAX(COALESCE(m.promptTokens, 0), 0), MAX(COALESCE(m.completionTokens, 0), 0),
       m.id
FROM json_each(?2) AS j CROSS JOIN "ChatMessage" AS m ON m.id = j.value WHERE m.createdAt >= ?1
)";

// The tally's rows have the scan's shape: kind 0 for messages (NULL provider for kind 1 rows of
// the tally, messages without a provider), 2 for runs. ?3 is the first quarter-hour slot.
// The rows after each table's mark are read as they are.
const char *const tallyRows = R"(
SELECT CASE kind WHEN 2 THEN 2 ELSE 0 END, CASE kind WHEN 1 THEN NULL ELSE provider END, model, prompt, completion, NULL
FROM "SpendTally" WHERE slot >= ?3 AND kind >= 0
UNION ALL
SELECT 0, providerType, providerModel, MAX(COALESCE(promptTokens, 0), 0), MAX(COALESCE(completionTokens, 0), 0), NULL
FROM "ChatMessage" WHERE pk > (SELECT prompt FROM "SpendTally" WHERE slot = 0 AND kind = -1 AND provider = 'ChatMessage')
AND createdAt >= ?1
UNION ALL
SELECT 2, providerId, model, MAX(promptTokens, 0), MAX(completionTokens, 0), NULL FROM "AutonomousAgentRun"
WHERE pk > (SELECT prompt FROM "SpendTally" WHERE slot = 0 AND kind = -1 AND provider = 'AutonomousAgentRun')
AND updatedAt >= ?1
)";

// Token sums of one provider and model; the price is linear in them without cache figures,
// so each group is priced once.
struct Group {
    // Part of the key: a run and a message with the same provider and model stay in separate
    // groups, because read totals runs and messages separately.
    bool isRun = false;
    // Tells a NULL provider from an empty one. textAt gives an empty view for both, so without
    // this flag the two would fall into one group and be priced alike.
    bool hasProvider = false;
    std::string provider;
    std::string model;
    qint64 prompt = 0;
    qint64 completion = 0;
};

// The view points into SQLite's own buffer and holds only until the statement is stepped or reset,
// so a caller that keeps the text must copy it. The text is fetched before its length, since
// fetching may convert the value and change its byte count.
std::string_view textAt(sqlite3_stmt *st, int i) {
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(st, i))) : std::string_view();
}

// Unlike textAt, this keeps NULL apart from empty text and returns a copy that outlives the row.
std::optional<QString> optText(sqlite3_stmt *st, int i) {
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
    const std::string_view v = textAt(st, i);
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

}  // namespace

UsageMessage usageMessage(const store::ChatMessage &m) {
    UsageMessage u;
    u.id = m.id();
    u.providerType = m.providerType();
    u.providerModel = m.providerModel();
    u.promptTokens = m.promptTokens();
    u.completionTokens = m.completionTokens();
    u.totalTokens = m.totalTokens();
    u.roleRaw = m.roleRaw();
    u.createdAtMs = toMs(m.createdAt());
    return u;
}

// Null pointers are skipped, so the result can be shorter than the input and positions in the two
// lists need not match.
QList<UsageMessage> usageMessages(const QList<std::shared_ptr<store::ChatMessage>> &messages) {
    QList<UsageMessage> out;
    out.reserve(messages.size());
    for (const auto &m : messages)
        if (m) out.append(usageMessage(*m));
    return out;
}

// The values are matched by position, so their order must follow the fields of RunUsage. The time
// is the run's last update, the same column the SQL filters runs by.
UsageCostEstimator::RunUsage runUsage(const store::AutonomousAgentRun &run) {
    return {run.providerId(), run.model(), run.promptTokens(), run.completionTokens(), toMs(run.updatedAt())};
}

QList<UsageCostEstimator::RunUsage> runUsages(const std::vector<std::shared_ptr<store::AutonomousAgentRun>> &runs) {
    QList<UsageCostEstimator::RunUsage> out;
    out.reserve(qsizetype(runs.size()));
    for (const auto &r : runs)
        if (r) out.append(runUsage(*r));
    return out;
}

UsageThread usageThread(const store::ChatThread &thread) { return {thread.title(), usageMessages(thread.messages())}; }

// Null threads are left out; a thread without messages still gives an entry with its title.
QList<UsageThread> usageThreads(const QList<std::shared_ptr<store::ChatThread>> &threads) {
    QList<UsageThread> out;
    for (const auto &t : threads)
        if (t) out.append(usageThread(*t));
    return out;
}

CachingSummary cachingSummary(const QList<std::shared_ptr<store::ChatMessage>> &messages,
                              const CacheUsageLedger &ledger, const PriceBook &priceBook) {
    return CachingSummary::of(usageMessages(messages), ledger, priceBook);
}

double totalCost(const std::vector<std::shared_ptr<store::AutonomousAgentRun>> &runs, const PriceBook &priceBook) {
    return UsageCostEstimator::totalCost(runUsages(runs), priceBook);
}

StoreMonthSpend::StoreMonthSpend(std::shared_ptr<store::ModelContainer> container,
                                 std::shared_ptr<CacheUsageLedger> ledger, const PriceBook &priceBook)
    : m_container(std::move(container)), m_ledger(std::move(ledger)), m_priceBook(priceBook) {}

// Statements go before the connection: sqlite3_close refuses to close while one is still
// unfinalized. Finalizing a null statement does nothing, so this also holds when open or
// prepareTally never ran.
StoreMonthSpend::~StoreMonthSpend() {
    sqlite3_finalize(m_plain);
    sqlite3_finalize(m_cached);
    for (sqlite3_stmt *s : {m_tallyPlain, m_lookup}) sqlite3_finalize(s);
    sqlite3_finalize(m_dataVersion);
    sqlite3_close(m_db);
}

// Opens the connection on first use and does nothing once it is there. The members are set only
// after both scan statements are prepared, so a failed attempt leaves them untouched and the next
// call tries again. SQLITE_OPEN_NOMUTEX means that two threads must not use this connection at the
// same time.
bool StoreMonthSpend::open() {
    if (m_db) return true;
    if (!m_container) return false;
    const QByteArray path = m_container->path().toUtf8();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        qCWarning(lcBudget) << "cannot read the store for the month's spend:" << (db ? sqlite3_errmsg(db) : "no memory");
        // SQLite usually hands out a handle even when opening fails, and it has to be closed all
        // the same; closing null is harmless.
        sqlite3_close(db);
        return false;
    }
    // Waits up to 2 seconds for another connection's lock before a read fails as busy.
    sqlite3_busy_timeout(db, 2000);
    const QByteArray plain =
        (QString::fromLatin1(messageRows) + QStringLiteral(" UNION ALL ") + QString::fromLatin1(runRows)).toUtf8();
    // A message with cache figures comes out twice, as kind 0 and again as kind 1. One statement
    // yields both, so they come from the same state of the file.
    const QByteArray cached = plain + " UNION ALL " + cachedMessages;
    sqlite3_stmt *p = nullptr;
    sqlite3_stmt *c = nullptr;
    if (sqlite3_prepare_v3(db, plain.constData(), int(plain.size()), SQLITE_PREPARE_PERSISTENT, &p, nullptr) != SQLITE_OK
        || sqlite3_prepare_v3(db, cached.constData(), int(cached.size()), SQLITE_PREPARE_PERSISTENT, &c, nullptr)
            != SQLITE_OK) {
        qCWarning(lcBudget) << "cannot read the store for the month's spend:" << sqlite3_errmsg(db);
        sqlite3_finalize(p);
        sqlite3_finalize(c);
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt *v = nullptr;
    // The data version is optional: without it spendSince still works but remembers no result.
    if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &v, nullptr) != SQLITE_OK) v = nullptr;
    m_db = db;
    m_plain = p;
    m_cached = c;
    m_dataVersion = v;
    return true;
}

// Holding m_tally keeps the store's write hook registered, so it must live as long as the tally's
// rows are relied on.
bool StoreMonthSpend::installTally(bool rebuild) {
    if (!m_container) return false;
    if (!m_tally) m_tally = SpendTally::of(*m_container);
    return m_tally->install(rebuild);
}

std::optional<qint64> StoreMonthSpend::dataVersion() {
    if (!m_dataVersion) return std::nullopt;
    sqlite3_reset(m_dataVersion);
    std::optional<qint64> out;
    if (sqlite3_step(m_dataVersion) == SQLITE_ROW) out = sqlite3_column_int64(m_dataVersion, 0);
    sqlite3_reset(m_dataVersion);
    return out;
}

// Has to follow a successful install, because SQLite cannot prepare a statement on a table that
// does not exist. If only the first statement succeeds, the caller finalizes it.
bool StoreMonthSpend::prepareTally() {
    auto prepare = [&](const char *sql, sqlite3_stmt **out) {
        return sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr) == SQLITE_OK;
    };
    return prepare(tallyRows, &m_tallyPlain)
        && prepare("SELECT createdAt, providerType, providerModel, MAX(COALESCE(promptTokens, 0), 0), "
                   "MAX(COALESCE(completionTokens, 0), 0) FROM \"ChatMessage\" WHERE id = ?1",
                   &m_lookup);
}

// Returns what the cache figures add to or take from the price of messages since startUs. Each
// id's difference is kept in m_cacheEntries, so only changed ids are looked up again. For example,
// a message priced at 0.010 without cache figures and 0.004 with them has a difference of -0.006,
// which added to its group's price leaves 0.004.
double StoreMonthSpend::ledgerDelta(qint64 startUs, const SpendTally::Changes &changes, bool &ok) {
    ok = false;
    // Taken before any figures are read: if the ledger changes meanwhile, the older revision is
    // stored and the next call compares again.
    const quint64 revision = m_ledger ? m_ledger->revision() : 0;

    // The messages to price again, with their cache figures.
    QHash<QString, llm::CacheUsage> stale;
    const bool logIntact = changes.intact;
    // A changed message is priced again even if its cache figures are the same, as its tokens,
    // provider or model may differ.
    for (const QString &key : changes.ids) {
        const llm::CacheUsage usage = m_ledger ? m_ledger->usage(key) : llm::CacheUsage::none();
        if (usage == llm::CacheUsage::none()) m_cacheEntries.remove(key);
        else stale.insert(key, usage);
    }
    if (!logIntact) m_cacheEntries.clear();  // first read, or the log's oldest went before they were read
    if (!logIntact || m_cacheRevision != revision) {
        // The ledger changed (or nothing is known): compare every entry with what was priced.
        const QHash<QString, llm::CacheUsage> cache = m_ledger ? m_ledger->snapshot() : QHash<QString, llm::CacheUsage>();
        for (auto it = m_cacheEntries.begin(); it != m_cacheEntries.end();)
            it = cache.contains(it.key()) ? std::next(it) : m_cacheEntries.erase(it);
        for (auto it = cache.cbegin(); it != cache.cend(); ++it) {
            const auto known = m_cacheEntries.constFind(it.key());
            if (known == m_cacheEntries.cend() || !(known->usage == it.value())) stale.insert(it.key(), it.value());
        }
    }
    // An id without a row still gets an entry, with no rows in it, so it is not looked up on every
    // read.
    for (auto it = stale.cbegin(); it != stale.cend(); ++it) {
        const QString &id = it.key();
        CacheEntry entry{it.value(), {}};
        const QByteArray utf8 = id.toUtf8();
        sqlite3_reset(m_lookup);
        sqlite3_bind_text(m_lookup, 1, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        int rc;
        while ((rc = sqlite3_step(m_lookup)) == SQLITE_ROW) {
            const std::optional<QString> provider = optText(m_lookup, 1);
            const QString model = optText(m_lookup, 2).value_or(QString());
            const qint64 prompt = sqlite3_column_int64(m_lookup, 3), completion = sqlite3_column_int64(m_lookup, 4);
            const double delta =
                UsageCostEstimator::estimate(provider, model, prompt, completion, entry.usage, m_priceBook).usd
                - UsageCostEstimator::estimate(provider, model, prompt, completion, llm::CacheUsage::none(), m_priceBook).usd;
            // The time is stored beside the difference, whatever the month, so another start only
            // changes which rows are summed and prices nothing again.
            entry.rows.push_back({sqlite3_column_int64(m_lookup, 0), delta});
        }
        sqlite3_reset(m_lookup);
        sqlite3_clear_bindings(m_lookup);
        // The loop also ends on an error. The place in the log is then forgotten, so the next call
        // starts over instead of relying on half-updated entries.
        if (rc != SQLITE_DONE) {
            m_changeSeq.reset();
            return 0;
        }
        m_cacheEntries.insert(id, std::move(entry));
    }
    // Moved on only after every stale id is priced; any earlier, and a failed lookup would leave
    // changes marked as seen.
    m_changeSeq = changes.highest;
    m_cacheRevision = revision;
    ok = true;
    double delta = 0;
    for (const CacheEntry &e : std::as_const(m_cacheEntries))
        for (const CachedRow &r : e.rows)
            if (r.createdAtUs >= startUs) delta += r.delta;
    return delta;
}

// Always scans the rows, neither using nor changing the tally or the remembered result, so it can
// be compared with spendSince.
double StoreMonthSpend::scannedSpendSince(qint64 startMs) {
    if (!open()) return 0;
    bool ok = false;
    return read(startMs, false, ok);
}

double StoreMonthSpend::spendSince(qint64 startMs) {
    if (!open()) return 0;
    if (!m_tallyTried) {
        // Set before the attempt, so a failed installation is not repeated on each call; this
        // object then keeps scanning.
        m_tallyTried = true;
        const bool installed = installTally();
        if (installed && !prepareTally()) qCWarning(lcBudget) << "cannot read the month's tally:" << sqlite3_errmsg(m_db);
        if (!installed || !m_lookup) {
            for (sqlite3_stmt **s : {&m_tallyPlain, &m_lookup}) {
                sqlite3_finalize(*s);
                *s = nullptr;
            }
            m_tally.reset();  // its hook would keep nothing anyone reads
        }
    }
    const bool fromTally = m_tallyPlain && tallyCanAnswer(startMs);
    const quint64 ledgerRevision = m_ledger ? m_ledger->revision() : 0;
    const qint64 lastChange = m_tally ? m_tally->lastChange() : 0;
    // Version, revision and last change are all taken before the read. A write that lands during
    // it leaves the result filed under the older numbers, so the next call finds a mismatch and
    // reads again.
    const std::optional<qint64> version = dataVersion();
    if (version && m_memo && m_memo->startMs == startMs && m_memo->dataVersion == *version
        && m_memo->ledgerRevision == ledgerRevision && m_memo->lastChange == lastChange)
        return m_memo->usd;
    m_memo.reset();
    bool ok = false;
    const double usd = read(startMs, fromTally, ok);
    if (ok && version) m_memo = Memo{startMs, *version, ledgerRevision, lastChange, usd};
    return usd;
}

double StoreMonthSpend::read(qint64 startMs, bool fromTally, bool &ok) {
    const QHash<QString, llm::CacheUsage> cache =
        m_ledger && !fromTally ? m_ledger->snapshot() : QHash<QString, llm::CacheUsage>();
    // Without cache figures the plain statement is enough. The cached one needs the id list bound
    // as its second parameter, which happens below under the same condition.
    sqlite3_stmt *q = fromTally ? m_tallyPlain : (cache.isEmpty() ? m_plain : m_cached);
    std::vector<Group> groups;
    size_t last = 0;
    double cacheDelta = 0;
    // The log is taken before the snapshot begins: a change it names was committed before,
    // so the snapshot holds it (a change logged later is read the next time).
    SpendTally::Changes changes;
    if (fromTally) changes = m_tally->changesSince(m_changeSeq);
    // The tally and the ledger's messages are read in one snapshot of the file.
    if (fromTally) sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_reset(q);
    sqlite3_clear_bindings(q);
    sqlite3_bind_int64(q, 1, sqlite3_int64(startMs) * 1000);
    if (fromTally) sqlite3_bind_int64(q, 3, SpendTally::bucketOf(sqlite3_int64(startMs) * 1000));
    // Declared outside the block because SQLITE_STATIC makes SQLite use this buffer directly: it
    // must live until the bindings are cleared.
    QByteArray idList;
    if (!cache.isEmpty()) {
        QJsonArray ids;
        for (auto it = cache.cbegin(); it != cache.cend(); ++it) ids.append(it.key());
        idList = QJsonDocument(ids).toJson(QJsonDocument::Compact);
        sqlite3_bind_text(q, 2, idList.constData(), int(idList.size()), SQLITE_STATIC);
    }
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        const int kind = sqlite3_column_int(q, 0);
        const qint64 prompt = sqlite3_column_int64(q, 3);
        const qint64 completion = sqlite3_column_int64(q, 4);
        if (kind == 1) {
            // Already counted without cache figures in its group: add the difference.
            const std::optional<QString> provider = optText(q, 1);
            const QString model = optText(q, 2).value_or(QString());
            const std::string_view id = textAt(q, 5);
            const llm::CacheUsage usage = cache.value(QString::fromUtf8(id.data(), qsizetype(id.size())));
            cacheDelta += UsageCostEstimator::estimate(provider, model, prompt, completion, usage, m_priceBook).usd
                - UsageCostEstimator::estimate(provider, model, prompt, completion, llm::CacheUsage::none(), m_priceBook)
                      .usd;
            continue;
        }
        const bool isRun = kind == 2;
        const bool hasProvider = isRun || sqlite3_column_type(q, 1) != SQLITE_NULL;
        const std::string_view provider = textAt(q, 1);
        const std::string_view model = textAt(q, 2);
        auto same = [&](const Group &g) {
            return g.isRun == isRun && g.hasProvider == hasProvider && g.provider == provider && g.model == model;
        };
        // Rows of one model tend to come together; otherwise the few groups are searched.
        if (last >= groups.size() || !same(groups[last])) {
            last = 0;
            while (last < groups.size() && !same(groups[last])) ++last;
            if (last == groups.size())
                groups.push_back(Group{isRun, hasProvider, std::string(provider), std::string(model), 0, 0});
        }
        // Rows of 100 and 250 prompt tokens for one model leave 350 here, priced once after the
        // loop.
        groups[last].prompt += prompt;
        groups[last].completion += completion;
    }
    bool failed = rc != SQLITE_DONE;
    sqlite3_reset(q);
    sqlite3_clear_bindings(q);
    if (fromTally) {
        bool read = false;
        // Runs before COMMIT so that its lookups see the same snapshot as the sums. The tally's
        // statement yields no kind 1 rows, so this assignment overwrites nothing.
        if (!failed) cacheDelta = ledgerDelta(sqlite3_int64(startMs) * 1000, changes, read);
        failed = failed || !read;
        // Ends the transaction after a failure too; left open, it would make the next BEGIN fail
        // and hold on to the old snapshot.
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (failed) qCWarning(lcBudget) << "reading the month's spend failed:" << sqlite3_errmsg(m_db);
    // A failed read counts as nothing spent; the next call reads again.
    if (failed) return 0;
    // Set only for a complete read, so spendSince never remembers the 0 of a failed one.
    ok = true;
    double runs = 0;
    double messages = cacheDelta;
    for (const Group &g : groups) {
        const std::optional<QString> provider =
            g.hasProvider ? std::optional<QString>(QString::fromUtf8(g.provider.data(), qsizetype(g.provider.size())))
                          : std::nullopt;
        const QString model = QString::fromUtf8(g.model.data(), qsizetype(g.model.size()));
        const double usd =
            UsageCostEstimator::estimate(provider, model, g.prompt, g.completion, llm::CacheUsage::none(), m_priceBook).usd;
        (g.isRun ? runs : messages) += usd;
    }
    return runs + messages;
}

}  // namespace pellix::budget
