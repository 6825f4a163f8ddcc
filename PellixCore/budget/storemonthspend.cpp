#include "budget/storemonthspend.h"

#include "budget/budgetlogging.h"
#include "budget/cacheusageledger.h"
#include "store/modelcontainer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace pellix::budget {

namespace {

qint64 toMs(store::Date d) { return store::toMicroseconds(d) / 1000; }

// Kind 0: one message of the month; 1: a message the ledger has cache figures for (again, with
// its id); 2: one autonomous run. Token counts are clamped at 0 per row, so a negative report
// cannot lower a sum. Grouping happens in C++: SQLite's GROUP BY would sort every row.
const char *const messageRows = R"(
SELECT 0, providerType, providerModel, MAX(COALESCE(promptTokens, 0), 0), MAX(COALESCE(completionTokens, 0), 0), NULL
FROM "ChatMessage" WHERE createdAt >= ?1
)";
const char *const runRows = R"(
SELECT 2, providerId, model, MAX(promptTokens, 0), MAX(completionTokens, 0), NULL
FROM "AutonomousAgentRun" WHERE updatedAt >= ?1
)";
const char *const cachedMessages = R"(
SELECT 1, providerType, providerModel, MAX(COALESCE(promptTokens, 0), 0), MAX(COALESCE(completionTokens, 0), 0), id
FROM "ChatMessage" WHERE createdAt >= ?1 AND id IN (SELECT value FROM json_each(?2))
)";

// Token sums of one provider and model; the price is linear in them without cache figures,
// so each group is priced once.
struct Group {
    bool isRun = false;
    bool hasProvider = false;
    std::string provider;
    std::string model;
    qint64 prompt = 0;
    qint64 completion = 0;
};

std::string_view textAt(sqlite3_stmt *st, int i) {
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(st, i))) : std::string_view();
}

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

QList<UsageMessage> usageMessages(const QList<std::shared_ptr<store::ChatMessage>> &messages) {
    QList<UsageMessage> out;
    out.reserve(messages.size());
    for (const auto &m : messages)
        if (m) out.append(usageMessage(*m));
    return out;
}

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

StoreMonthSpend::~StoreMonthSpend() {
    sqlite3_finalize(m_plain);
    sqlite3_finalize(m_cached);
    sqlite3_finalize(m_dataVersion);
    sqlite3_close(m_db);
}

bool StoreMonthSpend::open() {
    if (m_db) return true;
    if (!m_container) return false;
    const QByteArray path = m_container->path().toUtf8();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        qCWarning(lcBudget) << "cannot read the store for the month's spend:" << (db ? sqlite3_errmsg(db) : "no memory");
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 2000);
    const QByteArray plain =
        (QString::fromLatin1(messageRows) + QStringLiteral(" UNION ALL ") + QString::fromLatin1(runRows)).toUtf8();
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
    if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &v, nullptr) != SQLITE_OK) v = nullptr;
    m_db = db;
    m_plain = p;
    m_cached = c;
    m_dataVersion = v;
    return true;
}

std::optional<qint64> StoreMonthSpend::dataVersion() {
    if (!m_dataVersion) return std::nullopt;
    sqlite3_reset(m_dataVersion);
    std::optional<qint64> out;
    if (sqlite3_step(m_dataVersion) == SQLITE_ROW) out = sqlite3_column_int64(m_dataVersion, 0);
    sqlite3_reset(m_dataVersion);
    return out;
}

double StoreMonthSpend::spendSince(qint64 startMs) {
    if (!open()) return 0;
    const quint64 ledgerRevision = m_ledger ? m_ledger->revision() : 0;
    const std::optional<qint64> version = dataVersion();
    if (version && m_memo && m_memo->startMs == startMs && m_memo->dataVersion == *version
        && m_memo->ledgerRevision == ledgerRevision)
        return m_memo->usd;
    m_memo.reset();
    bool ok = false;
    const double usd = read(startMs, ok);
    if (ok && version) m_memo = Memo{startMs, *version, ledgerRevision, usd};
    return usd;
}

double StoreMonthSpend::read(qint64 startMs, bool &ok) {
    const QHash<QString, llm::CacheUsage> cache = m_ledger ? m_ledger->snapshot() : QHash<QString, llm::CacheUsage>();
    sqlite3_stmt *q = cache.isEmpty() ? m_plain : m_cached;
    std::vector<Group> groups;
    size_t last = 0;
    double cacheDelta = 0;
    sqlite3_reset(q);
    sqlite3_clear_bindings(q);
    sqlite3_bind_int64(q, 1, sqlite3_int64(startMs) * 1000);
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
        groups[last].prompt += prompt;
        groups[last].completion += completion;
    }
    const bool failed = rc != SQLITE_DONE;
    if (failed) qCWarning(lcBudget) << "reading the month's spend failed:" << sqlite3_errmsg(m_db);
    sqlite3_reset(q);
    sqlite3_clear_bindings(q);
    // A failed read counts as nothing spent; the next call reads again.
    if (failed) return 0;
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
