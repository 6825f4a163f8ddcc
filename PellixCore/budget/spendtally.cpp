#include "budget/spendtally.h"

#include "budget/budgetlogging.h"
#include "store/autonomousagentrun.h"
#include "store/chatmessage.h"
#include "store/modelcontainer.h"
#include "store/writehook.h"

#include <QDateTime>

#include <sqlite3.h>

#include <map>
#include <utility>

namespace pellix::budget {

namespace {

qint64 floorDiv(qint64 a, qint64 b) {
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

void civilFromDays(qint64 z, qint64 &y, unsigned &m, unsigned &d) {
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = qint64(yoe) + era * 400 + (m <= 2);
}

// The fields the hook watches, in the order its shares read them.
const std::vector<store::WriteWatch> &tallyWatches() {
    using M = store::ChatMessage;
    using R = store::AutonomousAgentRun;
    static const std::vector<store::WriteWatch> watches{
        {&M::description(), {M::fId, M::fCreatedAt, M::fProviderType, M::fProviderModel, M::fPromptTokens, M::fCompletionTokens}},
        {&R::description(), {R::fUpdatedAt, R::fProviderId, R::fModel, R::fPromptTokens, R::fCompletionTokens}},
    };
    return watches;
}

qint64 intOf(const store::StoreValue &v) {
    if (const auto *i = std::get_if<qint64>(&v)) return *i;
    if (const auto *d = std::get_if<double>(&v)) return qint64(*d);
    return 0;
}

QByteArray textOf(const store::StoreValue &v) {
    if (const auto *s = std::get_if<QString>(&v)) return s->toUtf8();
    return {};
}

// One row's part of the tally; token counts are clamped at 0 per row, as the scan does.
struct Share {
    qint64 slot;
    int kind;
    QByteArray provider;
    QByteArray model;
    qint64 prompt;
    qint64 completion;
};

Share shareOf(int watch, const std::vector<store::StoreValue> &v) {
    if (watch == 0)
        return {SpendTally::bucketOf(intOf(v[1])), store::isNull(v[2]) ? 1 : 0, textOf(v[2]), textOf(v[3]),
                std::max<qint64>(intOf(v[4]), 0), std::max<qint64>(intOf(v[5]), 0)};
    return {SpendTally::bucketOf(intOf(v[0])), 2, textOf(v[1]), textOf(v[2]), std::max<qint64>(intOf(v[3]), 0),
            std::max<qint64>(intOf(v[4]), 0)};
}

const char *const tallyTable =
    R"(CREATE TABLE IF NOT EXISTS "SpendTally" (slot INTEGER NOT NULL, kind INTEGER NOT NULL, provider TEXT NOT NULL,
model TEXT NOT NULL, prompt INTEGER NOT NULL, completion INTEGER NOT NULL, PRIMARY KEY (slot, kind, provider, model)) WITHOUT ROWID)";

// Most saves add to a row that is there already: the plain update is the cheaper statement.
const char *const update = R"(UPDATE "SpendTally" SET prompt = prompt + ?5, completion = completion + ?6
WHERE slot = ?1 AND kind = ?2 AND provider = ?3 AND model = ?4)";
const char *const upsert = R"(INSERT INTO "SpendTally" (slot, kind, provider, model, prompt, completion)
VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (slot, kind, provider, model)
DO UPDATE SET prompt = prompt + excluded.prompt, completion = completion + excluded.completion)";

// The tally from the rows, grouped by SQLite once, into a table of the same shape.
const char *const fillFromRows = R"(
INSERT INTO temp.spend_fill (slot, kind, provider, model, prompt, completion)
SELECT pellix_spend_bucket(createdAt), providerType IS NULL, COALESCE(providerType, ''), COALESCE(providerModel, ''),
       SUM(MAX(COALESCE(promptTokens, 0), 0)), SUM(MAX(COALESCE(completionTokens, 0), 0))
FROM "ChatMessage" GROUP BY 1, 2, 3, 4;
INSERT INTO temp.spend_fill (slot, kind, provider, model, prompt, completion)
SELECT pellix_spend_bucket(updatedAt), 2, providerId, model, SUM(MAX(promptTokens, 0)), SUM(MAX(completionTokens, 0))
FROM "AutonomousAgentRun" GROUP BY 1, 2, 3, 4;
DELETE FROM temp.spend_fill WHERE prompt = 0 AND completion = 0;
)";

const char *const columns = "slot, kind, provider, model, prompt, completion";

class TallyObserver final : public store::WriteObserver {
public:
    explicit TallyObserver(std::shared_ptr<SpendTally::ChangeLog> log) : m_log(std::move(log)) {}
    ~TallyObserver() override {
        sqlite3_finalize(m_update);
        sqlite3_finalize(m_upsert);
    }

    std::expected<void, QString> willCommit(sqlite3 *db, const std::vector<store::RowWrite> &writes) override {
        // A save's shares summed per key first: most saves come to one row of the tally.
        std::vector<Share> sums;
        auto add = [&](Share s, int sign) {
            if (s.prompt == 0 && s.completion == 0) return;
            for (Share &t : sums)
                if (t.slot == s.slot && t.kind == s.kind && t.provider == s.provider && t.model == s.model) {
                    t.prompt += sign * s.prompt;
                    t.completion += sign * s.completion;
                    return;
                }
            s.prompt *= sign;
            s.completion *= sign;
            sums.push_back(std::move(s));
        };
        for (const store::RowWrite &w : writes) {
            if (!w.before.empty()) add(shareOf(w.watch, w.before), -1);
            if (!w.after.empty()) add(shareOf(w.watch, w.after), 1);
        }
        std::erase_if(sums, [](const Share &s) { return s.prompt == 0 && s.completion == 0; });
        if (sums.empty()) return {};
        if (!m_update && !prepare(db)) {
            // Not set up in this file yet: installing it reads every row.
            sqlite3_stmt *exists = nullptr;
            bool present = true;
            if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE name = 'SpendTally'", -1, &exists, nullptr)
                == SQLITE_OK)
                present = sqlite3_step(exists) == SQLITE_ROW;
            sqlite3_finalize(exists);
            if (!present) return {};
            return std::unexpected(QStringLiteral("cannot keep the month's tally: ") + QString::fromUtf8(sqlite3_errmsg(db)));
        }
        for (const Share &s : sums) {
            bool done = run(m_update, s);
            if (done && sqlite3_changes(db) == 0) done = run(m_upsert, s);
            if (!done)
                return std::unexpected(QStringLiteral("cannot keep the month's tally: ") + QString::fromUtf8(sqlite3_errmsg(db)));
        }
        return {};
    }

    void didCommit(const std::vector<store::RowWrite> &writes) override {
        std::vector<QString> ids;
        for (const store::RowWrite &w : writes) {
            if (w.watch != 0) continue;
            const auto &v = w.after.empty() ? w.before : w.after;
            ids.push_back(store::StoreCodec<QString>::decode(v[0]));
            if (!w.before.empty() && !w.after.empty() && w.before[0] != w.after[0])
                ids.push_back(store::StoreCodec<QString>::decode(w.before[0]));
        }
        if (!ids.empty()) m_log->append(std::move(ids));
    }

private:
    bool prepare(sqlite3 *db) {
        if (sqlite3_prepare_v3(db, update, -1, SQLITE_PREPARE_PERSISTENT, &m_update, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(db, upsert, -1, SQLITE_PREPARE_PERSISTENT, &m_upsert, nullptr) == SQLITE_OK)
            return true;
        sqlite3_finalize(m_update);
        sqlite3_finalize(m_upsert);
        m_update = m_upsert = nullptr;
        return false;
    }

    static bool run(sqlite3_stmt *st, const Share &s) {
        sqlite3_bind_int64(st, 1, s.slot);
        sqlite3_bind_int(st, 2, s.kind);
        sqlite3_bind_text(st, 3, s.provider.constData(), int(s.provider.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 4, s.model.constData(), int(s.model.size()), SQLITE_STATIC);
        sqlite3_bind_int64(st, 5, s.prompt);
        sqlite3_bind_int64(st, 6, s.completion);
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return rc == SQLITE_DONE;
    }

    std::shared_ptr<SpendTally::ChangeLog> m_log;
    sqlite3_stmt *m_update = nullptr;
    sqlite3_stmt *m_upsert = nullptr;
};

class TallyHook final : public store::WriteHook {
public:
    explicit TallyHook(std::shared_ptr<SpendTally::ChangeLog> log) : m_log(std::move(log)) {}
    const std::vector<store::WriteWatch> &watches() const override { return tallyWatches(); }
    std::unique_ptr<store::WriteObserver> makeObserver() override { return std::make_unique<TallyObserver>(m_log); }

private:
    std::shared_ptr<SpendTally::ChangeLog> m_log;
};

void bucketFunction(sqlite3_context *context, int, sqlite3_value **argv) {
    sqlite3_result_int64(context, SpendTally::bucketOf(sqlite3_value_int64(argv[0])));
}

bool exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

qint64 SpendTally::bucketOf(qint64 us) {
    const qint64 seconds = floorDiv(us, 1'000'000);
    const qint64 days = floorDiv(seconds, 86'400);
    qint64 y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    const qint64 monthStart = (days - (d - 1)) * 86'400;
    const qint64 nextMonth = daysFromCivil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) * 86'400;
    if (seconds < monthStart + edgeSeconds || seconds >= nextMonth - edgeSeconds) return floorDiv(us, slotMicroseconds);
    return (monthStart + edgeSeconds) * 1'000'000 / slotMicroseconds;
}

bool SpendTally::canAnswer(qint64 startMs) {
    if ((startMs * 1000) % slotMicroseconds != 0) return false;
    // The start must lie in the quarter-hours kept around the nearest start of a UTC month.
    const QDate near = QDateTime::fromMSecsSinceEpoch(startMs + edgeSeconds * 1000, Qt::UTC).date();
    const qint64 month = QDateTime(QDate(near.year(), near.month(), 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    return startMs >= month - edgeSeconds * 1000 && startMs < month + edgeSeconds * 1000;
}

SpendTally::SpendTally(QString path) : m_path(std::move(path)) {}

SpendTally::~SpendTally() = default;

std::shared_ptr<SpendTally> SpendTally::of(store::ModelContainer &container) {
    static std::mutex lock;
    static std::map<QString, std::weak_ptr<SpendTally>> tallies;
    std::lock_guard guard(lock);
    std::weak_ptr<SpendTally> &slot = tallies[container.path()];
    if (auto known = slot.lock()) return known;
    std::shared_ptr<SpendTally> tally(new SpendTally(container.path()));
    tally->m_registration = container.addWriteHook(std::make_shared<TallyHook>(tally->m_log));
    slot = tally;
    return tally;
}

bool SpendTally::install(bool rebuild) {
    std::lock_guard guard(m_installLock);
    if (m_checked && !rebuild) return true;
    // A connection of its own that may write, and creates no file that is not there. The hook
    // is registered already, so every save that follows this transaction keeps the tally.
    sqlite3 *db = nullptr;
    const QByteArray path = m_path.toUtf8();
    bool ok = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(db, 5000);
        ok = sqlite3_create_function_v2(db, "pellix_spend_bucket", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                        bucketFunction, nullptr, nullptr, nullptr) == SQLITE_OK
            && exec(db, "PRAGMA temp_store = MEMORY") && exec(db, "BEGIN IMMEDIATE");
    }
    bool filled = false;
    if (ok) {
        // An older version kept the tally with triggers and a change log in the file.
        std::vector<QByteArray> drops;
        sqlite3_stmt *old = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT type, name FROM sqlite_schema WHERE (type = 'trigger' AND substr(name, 1, 11) = "
                               "'SpendTally_') OR (type = 'table' AND name = 'SpendTallyChange')",
                               -1, &old, nullptr) == SQLITE_OK)
            while (sqlite3_step(old) == SQLITE_ROW)
                drops.push_back(QByteArray("DROP ") + reinterpret_cast<const char *>(sqlite3_column_text(old, 0)) + " \""
                                + reinterpret_cast<const char *>(sqlite3_column_text(old, 1)) + '"');
        sqlite3_finalize(old);
        for (const QByteArray &drop : drops) ok = ok && exec(db, drop.constData());
        ok = ok && exec(db, tallyTable)
            && exec(db, "CREATE TEMP TABLE spend_fill (slot INTEGER NOT NULL, kind INTEGER NOT NULL, provider TEXT NOT NULL, "
                        "model TEXT NOT NULL, prompt INTEGER NOT NULL, completion INTEGER NOT NULL, "
                        "PRIMARY KEY (slot, kind, provider, model)) WITHOUT ROWID")
            && exec(db, fillFromRows);
        bool differs = rebuild;
        if (ok && !differs) {
            const QByteArray compare =
                QByteArray("SELECT EXISTS (SELECT ") + columns + " FROM temp.spend_fill EXCEPT SELECT " + columns
                + " FROM main.\"SpendTally\" WHERE prompt != 0 OR completion != 0) OR EXISTS (SELECT " + columns
                + " FROM main.\"SpendTally\" WHERE prompt != 0 OR completion != 0 EXCEPT SELECT " + columns
                + " FROM temp.spend_fill)";
            sqlite3_stmt *st = nullptr;
            ok = sqlite3_prepare_v2(db, compare.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
            differs = ok && sqlite3_column_int(st, 0) != 0;
            sqlite3_finalize(st);
        }
        if (ok && differs) {
            const QByteArray refill = QByteArray("DELETE FROM main.\"SpendTally\"; INSERT INTO main.\"SpendTally\" (") + columns
                + ") SELECT " + columns + " FROM temp.spend_fill";
            ok = exec(db, refill.constData());
            filled = ok;
        }
        ok = ok && exec(db, "COMMIT");
        if (!ok) {
            qCWarning(lcBudget) << "cannot keep the month's tally; reading the rows instead:" << sqlite3_errmsg(db);
            exec(db, "ROLLBACK");
        }
    }
    if (ok && filled && !rebuild) qCInfo(lcBudget) << "the month's tally was out of step with the store and was filled afresh";
    sqlite3_close(db);
    m_checked = ok;
    if (ok) {
        // Whatever the log held was read before the fill: readers price the ledger again.
        std::lock_guard logGuard(m_log->lock);
        m_log->first += qint64(m_log->ids.size()) + 1;
        m_log->ids.clear();
    }
    return ok;
}

void SpendTally::ChangeLog::append(std::vector<QString> added) {
    std::lock_guard guard(lock);
    for (QString &id : added) ids.push_back(std::move(id));
    while (ids.size() > bound) {
        ids.pop_front();
        ++first;
    }
}

SpendTally::Changes SpendTally::changesSince(std::optional<qint64> seen) const {
    std::lock_guard guard(m_log->lock);
    Changes out;
    out.highest = m_log->first + qint64(m_log->ids.size()) - 1;
    out.intact = seen && *seen >= m_log->first - 1 && *seen <= out.highest;
    if (out.intact)
        for (qint64 n = *seen + 1; n <= out.highest; ++n) out.ids.push_back(m_log->ids[size_t(n - m_log->first)]);
    return out;
}

qint64 SpendTally::lastChange() const {
    std::lock_guard guard(m_log->lock);
    return m_log->first + qint64(m_log->ids.size()) - 1;
}

}  // namespace pellix::budget
