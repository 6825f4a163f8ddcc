#include "budget/spendtally.h"

#include "budget/budgetlogging.h"
#include "store/autonomousagentrun.h"
#include "store/chatmessage.h"
#include "store/modelcontainer.h"
#include "store/writehook.h"

#include <QDateTime>

#include <sqlite3.h>

#include <array>
#include <limits>
#include <map>
#include <tuple>
#include <string>
#include <string_view>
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

// The tables the watches are on, for the marks and the folds.
const char *const tallyTables[2] = {"ChatMessage", "AutonomousAgentRun"};

qint64 intOf(const store::StoreValue &v) {
    if (const auto *i = std::get_if<qint64>(&v)) return *i;
    if (const auto *d = std::get_if<double>(&v)) return qint64(*d);
    return 0;
}

std::string textOf(const store::StoreValue &v) {
    if (const auto *s = std::get_if<QString>(&v)) return s->toStdString();
    return {};
}

// One row's part of the tally; token counts are clamped at 0 per row, as the scan does.
// Provider and model names are short: std::string keeps them without allocating.
struct Share {
    qint64 slot;
    int kind;
    std::string provider;
    std::string model;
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

std::string_view textAt(sqlite3_stmt *st, int i) {
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(st, i))) : std::string_view();
}

// The same from a row of a fold's query, read straight from the columns.
Share shareAt(int watch, sqlite3_stmt *st) {
    const int o = watch == 0 ? 1 : 0;  // a message's id comes first
    return {SpendTally::bucketOf(sqlite3_column_int64(st, o)),
            watch == 0 ? (sqlite3_column_type(st, o + 1) == SQLITE_NULL ? 1 : 0) : 2,
            std::string(textAt(st, o + 1)),
            std::string(textAt(st, o + 2)),
            std::max<qint64>(sqlite3_column_int64(st, o + 3), 0),
            std::max<qint64>(sqlite3_column_int64(st, o + 4), 0)};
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

// Each table's mark: its rows up to that pk are in the tally, later ones are read by the reader
// themselves. Kept as a row of kind -1 that no bucket query reaches.
const char *const readMark = R"(SELECT prompt FROM "SpendTally" WHERE slot = 0 AND kind = -1 AND provider = ?1 AND model = '')";
const char *const writeMark = R"(INSERT INTO "SpendTally" (slot, kind, provider, model, prompt, completion)
VALUES (0, -1, ?1, '', ?2, 0) ON CONFLICT (slot, kind, provider, model) DO UPDATE SET prompt = excluded.prompt)";

// The watched columns of a table's rows after one mark up to another, in the watch's order.
QByteArray foldSql(size_t t) {
    const store::WriteWatch &w = tallyWatches()[t];
    QByteArray sql = "SELECT ";
    for (size_t i = 0; i < w.fields.size(); ++i)
        sql += (i ? ", \"" : "\"") + w.entity->fields[size_t(w.fields[i])].name.toUtf8() + '"';
    return sql + " FROM \"" + tallyTables[t] + "\" WHERE pk > ?1 AND pk <= ?2";
}

using TallyKey = std::tuple<qint64, int, std::string, std::string>;
using TallySums = std::map<TallyKey, std::pair<qint64, qint64>>;

// The tally the rows up to the marks make, summed in one pass (no sort); rows summing to
// nothing are left out, as the tally may keep them.
bool sumRows(sqlite3 *db, const std::array<qint64, 2> &marks, TallySums &out) {
    for (size_t t = 0; t < 2; ++t) {
        sqlite3_stmt *st = nullptr;
        const QByteArray sql = foldSql(t);
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK) return false;
        sqlite3_bind_int64(st, 1, std::numeric_limits<qint64>::min());
        sqlite3_bind_int64(st, 2, marks[t]);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            Share s = shareAt(int(t), st);
            if (s.prompt == 0 && s.completion == 0) continue;
            auto &sum = out[TallyKey{s.slot, s.kind, std::move(s.provider), std::move(s.model)}];
            sum.first += s.prompt;
            sum.second += s.completion;
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return false;
    }
    std::erase_if(out, [](const auto &e) { return e.second.first == 0 && e.second.second == 0; });
    return true;
}

bool tallyRows(sqlite3 *db, TallySums &out) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT slot, kind, provider, model, prompt, completion FROM \"SpendTally\" "
                           "WHERE kind >= 0 AND (prompt != 0 OR completion != 0)",
                           -1, &st, nullptr) != SQLITE_OK)
        return false;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out[TallyKey{sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1), std::string(textAt(st, 2)),
                     std::string(textAt(st, 3))}] = {sqlite3_column_int64(st, 4), sqlite3_column_int64(st, 5)};
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

// Adds a share to a row of the tally (with the update or the upsert statement).
bool run(sqlite3_stmt *st, const Share &s) {
    sqlite3_bind_int64(st, 1, s.slot);
    sqlite3_bind_int(st, 2, s.kind);
    sqlite3_bind_text(st, 3, s.provider.data(), int(s.provider.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 4, s.model.data(), int(s.model.size()), SQLITE_STATIC);
    sqlite3_bind_int64(st, 5, s.prompt);
    sqlite3_bind_int64(st, 6, s.completion);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return rc == SQLITE_DONE;
}

bool writeRows(sqlite3 *db, const TallySums &sums) {
    sqlite3_stmt *st = nullptr;
    bool ok = sqlite3_exec(db, "DELETE FROM \"SpendTally\" WHERE kind >= 0", nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, upsert, -1, &st, nullptr) == SQLITE_OK;
    for (auto it = sums.cbegin(); it != sums.cend() && ok; ++it) {
        const auto &[slot, kind, provider, model] = it->first;
        ok = run(st, Share{slot, kind, provider, model, it->second.first, it->second.second});
    }
    sqlite3_finalize(st);
    return ok;
}

class TallyObserver final : public store::WriteObserver {
public:
    explicit TallyObserver(std::shared_ptr<SpendTally::ChangeLog> log) : m_log(std::move(log)) {}
    ~TallyObserver() override {
        for (sqlite3_stmt *st : {m_update, m_upsert, m_readMark, m_writeMark, m_fold[0], m_fold[1]}) sqlite3_finalize(st);
    }

    std::expected<void, QString> willCommit(sqlite3 *db, const std::vector<store::RowWrite> &writes) override {
        auto failed = [&] {
            return std::unexpected(QStringLiteral("cannot keep the month's tally: ") + QString::fromUtf8(sqlite3_errmsg(db)));
        };
        m_pending.reset();
        if (!m_update && !prepare(db)) {
            // Not set up in this file yet: installing it reads every row.
            sqlite3_stmt *exists = nullptr;
            bool present = true;
            if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE name = 'SpendTally'", -1, &exists, nullptr)
                == SQLITE_OK)
                present = sqlite3_step(exists) == SQLITE_ROW;
            sqlite3_finalize(exists);
            if (!present) return {};
            return failed();
        }
        // The marks are read again only when another connection wrote the file since.
        unsigned version = 0;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
        if (!m_marks || version != m_version) {
            m_marks.reset();
            std::array<qint64, 2> marks{};
            for (int t = 0; t < 2; ++t) {
                sqlite3_bind_text(m_readMark, 1, tallyTables[t], -1, SQLITE_STATIC);
                const int rc = sqlite3_step(m_readMark);
                if (rc == SQLITE_ROW) marks[size_t(t)] = sqlite3_column_int64(m_readMark, 0);
                sqlite3_reset(m_readMark);
                if (rc == SQLITE_DONE) return {};  // set up by a version without marks: its install comes first
                if (rc != SQLITE_ROW) return failed();
            }
            m_marks = marks;
        }
        std::array<qint64, 2> marks = *m_marks;

        // A save's shares summed per key first: most saves come to no row of the tally at all.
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
        // Rows past the mark are not in the tally yet: the reader reads them as they are.
        std::array<qint64, 2> newest{};
        for (const store::RowWrite &w : writes) {
            const size_t t = size_t(w.watch);
            if (w.pk > marks[t]) {
                if (!w.after.empty()) newest[t] = std::max(newest[t], w.pk);
                continue;
            }
            if (!w.before.empty()) add(shareOf(w.watch, w.before), -1);
            if (!w.after.empty()) add(shareOf(w.watch, w.after), 1);
        }
        // Once enough rows are past the mark they are folded in and the mark moves on.
        bool moved = false;
        for (size_t t = 0; t < 2; ++t) {
            if (newest[t] - marks[t] < SpendTally::foldRows) continue;
            sqlite3_stmt *fold = m_fold[t];
            sqlite3_bind_int64(fold, 1, marks[t]);
            sqlite3_bind_int64(fold, 2, newest[t]);
            int rc;
            while ((rc = sqlite3_step(fold)) == SQLITE_ROW) add(shareAt(int(t), fold), 1);
            sqlite3_reset(fold);
            if (rc != SQLITE_DONE) return failed();
            marks[t] = newest[t];
            sqlite3_bind_text(m_writeMark, 1, tallyTables[t], -1, SQLITE_STATIC);
            sqlite3_bind_int64(m_writeMark, 2, marks[t]);
            rc = sqlite3_step(m_writeMark);
            sqlite3_reset(m_writeMark);
            if (rc != SQLITE_DONE) return failed();
            moved = true;
        }
        for (const Share &s : sums) {
            if (s.prompt == 0 && s.completion == 0) continue;
            bool done = run(m_update, s);
            if (done && sqlite3_changes(db) == 0) done = run(m_upsert, s);
            if (!done) return failed();
        }
        if (moved) m_pending = marks;
        return {};
    }

    void didCommit(const std::vector<store::RowWrite> &writes) override {
        // Marks moved by this save hold only once it is committed.
        if (m_pending) m_marks = m_pending;
        m_pending.reset();
        if (m_update) {
            sqlite3 *db = sqlite3_db_handle(m_update);
            sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &m_version);
        }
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
        auto make = [&](const QByteArray &sql, sqlite3_stmt **out) {
            return sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, out, nullptr)
                == SQLITE_OK;
        };
        bool ok = make(update, &m_update) && make(upsert, &m_upsert) && make(readMark, &m_readMark)
            && make(writeMark, &m_writeMark);
        for (size_t t = 0; t < 2 && ok; ++t) ok = make(foldSql(t), &m_fold[t]);
        if (ok) return true;
        for (sqlite3_stmt **st : {&m_update, &m_upsert, &m_readMark, &m_writeMark, &m_fold[0], &m_fold[1]}) {
            sqlite3_finalize(*st);
            *st = nullptr;
        }
        return false;
    }

    std::shared_ptr<SpendTally::ChangeLog> m_log;
    sqlite3_stmt *m_update = nullptr;
    sqlite3_stmt *m_upsert = nullptr;
    sqlite3_stmt *m_readMark = nullptr;
    sqlite3_stmt *m_writeMark = nullptr;
    sqlite3_stmt *m_fold[2] = {nullptr, nullptr};
    std::optional<std::array<qint64, 2>> m_marks;    // as of m_version of the file
    std::optional<std::array<qint64, 2>> m_pending;  // moved by the save not yet committed
    unsigned m_version = 0;
};

class TallyHook final : public store::WriteHook {
public:
    explicit TallyHook(std::shared_ptr<SpendTally::ChangeLog> log) : m_log(std::move(log)) {}
    const std::vector<store::WriteWatch> &watches() const override { return tallyWatches(); }
    std::unique_ptr<store::WriteObserver> makeObserver() override { return std::make_unique<TallyObserver>(m_log); }

private:
    std::shared_ptr<SpendTally::ChangeLog> m_log;
};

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
        ok = exec(db, "BEGIN IMMEDIATE");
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
        ok = ok && exec(db, tallyTable);
        // A file without marks (new, or kept by the triggers) folds in every row there is.
        bool marked = true;
        std::array<qint64, 2> marks{};
        for (size_t t = 0; t < 2 && ok; ++t) {
            sqlite3_stmt *st = nullptr;
            ok = sqlite3_prepare_v2(db, readMark, -1, &st, nullptr) == SQLITE_OK
                && sqlite3_bind_text(st, 1, tallyTables[t], -1, SQLITE_STATIC) == SQLITE_OK;
            const int rc = ok ? sqlite3_step(st) : SQLITE_ERROR;
            if (rc == SQLITE_ROW) marks[t] = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
            ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
            if (!ok || rc == SQLITE_ROW) continue;
            marked = false;
            const QByteArray mark = QByteArray("INSERT INTO \"SpendTally\" (slot, kind, provider, model, prompt, completion) "
                                               "SELECT 0, -1, '") + tallyTables[t] + "', '', COALESCE(max(pk), 0), 0 FROM \""
                + tallyTables[t] + "\" RETURNING prompt";
            ok = sqlite3_prepare_v2(db, mark.constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
            if (ok) marks[t] = sqlite3_column_int64(st, 0);
            ok = ok && sqlite3_step(st) == SQLITE_DONE;
            sqlite3_finalize(st);
        }
        TallySums fromRows, kept;
        ok = ok && sumRows(db, marks, fromRows);
        const bool differs = ok && (rebuild || !marked || !tallyRows(db, kept) || kept != fromRows);
        if (differs) {
            ok = writeRows(db, fromRows);
            filled = ok && marked;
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
