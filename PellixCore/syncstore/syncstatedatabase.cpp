/*
 * Stores what sync has to remember in one SQLite database: record states, resolved conflicts,
 * account values, and deletions held for recovery with their whole entities. prepare checks that
 * the file is ours and brings its tables up to date; the other operations rely on that layout.
 * Reads and writes run inside guarded, which gives each its own savepoint and turns exceptions
 * into returned errors. Between beginBatch and endBatch those savepoints nest in one transaction,
 * marked by m_batch, and become permanent with its commit. Held deletions are the exception:
 * syncHeld commits and syncs the batch midway, so that the copies reach the disk early.
 */
#include "syncstore/syncstatedatabase.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>

namespace pellix::syncstore {

namespace {

// The order is a contract: readState takes the columns by position from 0 to 20, and StateWriter
// binds the same ones from 1 to 21. A new column has to be added to all of these and to the
// table's CREATE statement.
const char *const stateColumns =
    "recordId, type, entityId, parentRecordId, etag, hlc, keyId, deleted, syncedHash, pendingOp, pendingHlc, "
    "pendingHash, rejectedHash, unknownFields, pointers, applied, parkedPlaintext, status, lastError, attempts, updatedAt";

// Run on every prepare, so each statement tolerates what already exists. IF NOT EXISTS leaves an
// older table as it is, so a column added to a CREATE here also needs an ALTER in prepare. The
// unique indexes on recordId and key are what the ON CONFLICT clauses of the upserts rest on.
const char *const createStatements[] = {
    "CREATE TABLE IF NOT EXISTS SyncRecordStateEntity (pk INTEGER PRIMARY KEY AUTOINCREMENT, "
    "recordId TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT '', entityId TEXT, parentRecordId TEXT, etag TEXT, "
    "hlc TEXT, keyId TEXT, deleted INTEGER NOT NULL DEFAULT 0, syncedHash TEXT, pendingOp TEXT NOT NULL DEFAULT 'none', "
    "pendingHlc TEXT, pendingHash TEXT, rejectedHash TEXT, unknownFields TEXT, pointers TEXT, "
    "applied INTEGER NOT NULL DEFAULT 1, parkedPlaintext TEXT, status TEXT NOT NULL DEFAULT 'ok', lastError TEXT, "
    "attempts INTEGER NOT NULL DEFAULT 0, updatedAt INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS SyncConflictEntity (pk INTEGER PRIMARY KEY AUTOINCREMENT, "
    "serial INTEGER NOT NULL DEFAULT 0, recordId TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT '', "
    "label TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT 'newer', copyEntityId TEXT, loserPlatform TEXT, "
    "createdAt INTEGER NOT NULL DEFAULT 0, dismissed INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS SyncMetaEntity (pk INTEGER PRIMARY KEY AUTOINCREMENT, "
    "key TEXT NOT NULL DEFAULT '', value TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS SyncHeldDeletionEntity (pk INTEGER PRIMARY KEY AUTOINCREMENT, "
    "recordId TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT '', parentRecordId TEXT, label TEXT NOT NULL DEFAULT '', "
    "content TEXT NOT NULL DEFAULT '', platform TEXT, deletedAt INTEGER NOT NULL DEFAULT 0, parentLabel TEXT, "
    "withoutAttachments INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS SyncHeldDeletionEntity_recordId ON SyncHeldDeletionEntity(recordId)",
    "CREATE TABLE IF NOT EXISTS SyncHeldEntityEntity (pk INTEGER PRIMARY KEY AUTOINCREMENT, "
    "recordId TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT '', entityId TEXT NOT NULL DEFAULT '', fields BLOB)",
    "CREATE INDEX IF NOT EXISTS SyncHeldEntityEntity_recordId ON SyncHeldEntityEntity(recordId)",
    "CREATE UNIQUE INDEX IF NOT EXISTS SyncRecordStateEntity_recordId ON SyncRecordStateEntity(recordId)",
    "CREATE INDEX IF NOT EXISTS SyncRecordStateEntity_pending ON SyncRecordStateEntity(pendingOp, updatedAt)",
    "CREATE INDEX IF NOT EXISTS SyncRecordStateEntity_status ON SyncRecordStateEntity(status, updatedAt)",
    "CREATE INDEX IF NOT EXISTS SyncRecordStateEntity_parent ON SyncRecordStateEntity(parentRecordId)",
    "CREATE INDEX IF NOT EXISTS SyncRecordStateEntity_etag ON SyncRecordStateEntity(etag, deleted)",
    "CREATE INDEX IF NOT EXISTS SyncRecordStateEntity_type ON SyncRecordStateEntity(type)",
    "CREATE INDEX IF NOT EXISTS SyncConflictEntity_serial ON SyncConflictEntity(serial)",
    "CREATE INDEX IF NOT EXISTS SyncConflictEntity_open ON SyncConflictEntity(dismissed, createdAt)",
    "CREATE UNIQUE INDEX IF NOT EXISTS SyncMetaEntity_key ON SyncMetaEntity(key)",
};

// prepare rejects a stamped file holding any table not named here, so a table added to
// createStatements must be added here too, or the file is refused the next time it is opened.
const std::set<QString> &tableNames() {
    static const std::set<QString> names{QStringLiteral("SyncRecordStateEntity"), QStringLiteral("SyncConflictEntity"),
                                         QStringLiteral("SyncMetaEntity"), QStringLiteral("SyncHeldDeletionEntity"),
                                         QStringLiteral("SyncHeldEntityEntity")};
    return names;
}

std::string utf8(const QString &s) { return s.toStdString(); }

// An absent value is stored as NULL and an empty one as empty text; optionalText keeps the two
// apart when reading.
void bindText(SQLite::Statement &q, int index, const std::optional<QString> &value) {
    if (value)
        q.bind(index, value->toStdString());
    else
        q.bind(index);
}

std::optional<QString> optionalText(const SQLite::Column &c) {
    if (c.isNull()) return std::nullopt;
    return QString::fromUtf8(c.getText());
}

QString text(const SQLite::Column &c) { return QString::fromUtf8(c.getText()); }

// Expects a row selected with stateColumns, in that order.
SyncRecordState readState(SQLite::Statement &q) {
    SyncRecordState s(text(q.getColumn(0)), text(q.getColumn(1)));
    s.entityId = optionalText(q.getColumn(2));
    s.parentRecordId = optionalText(q.getColumn(3));
    s.etag = optionalText(q.getColumn(4));
    s.hlc = optionalText(q.getColumn(5));
    s.keyId = optionalText(q.getColumn(6));
    s.deleted = q.getColumn(7).getInt64() != 0;
    s.syncedHash = optionalText(q.getColumn(8));
    // A text no enumerator has reads as no pending change, so an unknown value does not fail the
    // whole read.
    s.pendingOp = SyncRecordState::opFromRaw(text(q.getColumn(9))).value_or(SyncRecordState::Op::none);
    s.pendingHlc = optionalText(q.getColumn(10));
    s.pendingHash = optionalText(q.getColumn(11));
    s.rejectedHash = optionalText(q.getColumn(12));
    s.unknownFields = optionalText(q.getColumn(13));
    s.pointers = optionalText(q.getColumn(14));
    s.applied = q.getColumn(15).getInt64() != 0;
    s.parkedPlaintext = optionalText(q.getColumn(16));
    // The same fallback for the status: an unknown text reads as ok.
    s.status = SyncRecordState::statusFromRaw(text(q.getColumn(17))).value_or(SyncRecordState::Status::ok);
    s.lastError = optionalText(q.getColumn(18));
    s.attempts = int(q.getColumn(19).getInt64());
    s.updatedAt = q.getColumn(20).getInt64();
    return s;
}

SyncStateStoreError failure(const std::exception &e) { return SyncStateStoreError{QString::fromUtf8(e.what())}; }

// Runs work in one savepoint (reads too: one consistent view), turning SQLite's exceptions into
// a reported failure. Outside a batch the savepoint is its own transaction; inside one it is
// part of the batch's, and a batch the store rolled back under it fails instead of writing
// outside it.
template <class T>
SyncChecked<T> guarded(SQLite::Database &db, bool batch, const std::function<T()> &work) {
    // Autocommit being on means no transaction is open. With m_batch set, the batch's own was
    // lost, and a savepoint begun now would commit by itself, apart from the batch it belongs to.
    if (batch && sqlite3_get_autocommit(db.getHandle()))
        return std::unexpected(SyncStateStoreError{QStringLiteral("the batch's transaction was rolled back")});
    try {
        // With no transaction open, SAVEPOINT starts one and releasing it commits; inside a batch
        // the release only merges the work into the batch's transaction.
        db.exec("SAVEPOINT pellix_op");
    } catch (const std::exception &e) {
        return std::unexpected(failure(e));
    }
    try {
        // A void result has no value to hold across the release, hence two branches of the same
        // sequence.
        if constexpr (std::is_void_v<T>) {
            work();
            db.exec("RELEASE pellix_op");
            return {};
        } else {
            T value = work();
            // Released before the value is returned: outside a batch this is the commit, and if it
            // throws, the caller gets the error and not a value whose writes were undone.
            db.exec("RELEASE pellix_op");
            return value;
        }
    } catch (const std::exception &e) {
        // An error that undid the whole transaction leaves no savepoint to go back to.
        if (!sqlite3_get_autocommit(db.getHandle())) {
            // In a batch only this operation is undone and the earlier ones stay. ROLLBACK TO
            // keeps the savepoint on the stack, so it has to be released as well.
            if (batch) {
                sqlite3_exec(db.getHandle(), "ROLLBACK TO pellix_op", nullptr, nullptr, nullptr);
                sqlite3_exec(db.getHandle(), "RELEASE pellix_op", nullptr, nullptr, nullptr);
            } else {
                // Outside a batch the savepoint is the whole transaction, and a plain ROLLBACK
                // ends both. The results of these clean-up calls are ignored so that the first
                // error is the one reported.
                sqlite3_exec(db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
            }
        }
        return std::unexpected(failure(e));
    }
}

// The condition becomes part of the SQL text, so callers pass fixed fragments and hand over values
// through bind. Both arguments of arg are filled in one pass, so a percent mark inside the
// condition is not substituted again.
std::vector<SyncRecordState> stateRows(SQLite::Database &db, const QString &whereAndOrder,
                                       const std::function<void(SQLite::Statement &)> &bind = {}) {
    SQLite::Statement q(db, QStringLiteral("SELECT %1 FROM SyncRecordStateEntity %2")
                                .arg(QLatin1String(stateColumns), whereAndOrder)
                                .toStdString());
    if (bind) bind(q);
    std::vector<SyncRecordState> out;
    while (q.executeStep()) out.push_back(readState(q));
    return out;
}

// COUNT without grouping yields exactly one row, even for an empty table, so the step's result
// needs no check. The table name and condition go into the SQL text as they are; values go through
// bind.
int countRows(SQLite::Database &db, const char *table, const QString &where,
              const std::function<void(SQLite::Statement &)> &bind = {}) {
    SQLite::Statement q(db, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(QLatin1String(table), where).toStdString());
    if (bind) bind(q);
    q.executeStep();
    return int(q.getColumn(0).getInt64());
}

// The state upsert as a bare statement: the states of a pulled page are written in one go, and
// every value bound through a copy showed. Every slot is bound on each write, its text held
// as UTF-8 until the step and unbound after it.
class StateWriter {
public:
    // Prepares the upsert once for any number of writes. A record already stored keeps its row and
    // pk and has every other column replaced, so a state must be written whole: a field left at
    // its default overwrites what was stored.
    explicit StateWriter(SQLite::Database &db) : m_db(db.getHandle()) {
        const std::string sql = QStringLiteral("INSERT INTO SyncRecordStateEntity (%1) VALUES "
                       "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(recordId) DO UPDATE SET "
                       "type=excluded.type, entityId=excluded.entityId, "
                       "parentRecordId=excluded.parentRecordId, etag=excluded.etag, hlc=excluded.hlc, "
                       "keyId=excluded.keyId, deleted=excluded.deleted, syncedHash=excluded.syncedHash, "
                       "pendingOp=excluded.pendingOp, pendingHlc=excluded.pendingHlc, "
                       "pendingHash=excluded.pendingHash, rejectedHash=excluded.rejectedHash, "
                       "unknownFields=excluded.unknownFields, pointers=excluded.pointers, "
                       "applied=excluded.applied, parkedPlaintext=excluded.parkedPlaintext, "
                       "status=excluded.status, lastError=excluded.lastError, "
                       "attempts=excluded.attempts, updatedAt=excluded.updatedAt")
            .arg(QLatin1String(stateColumns))
            .toStdString();
        const int rc = sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &m_st, nullptr);
        // The destructor does not run when a constructor throws, but a failed prepare leaves the
        // statement null, so nothing remains to finalize.
        if (rc != SQLITE_OK) throw SQLite::Exception(m_db, rc);
    }
    ~StateWriter() { sqlite3_finalize(m_st); }
    StateWriter(const StateWriter &) = delete;
    StateWriter &operator=(const StateWriter &) = delete;

    // Binds all 21 slots and steps once. Failures are thrown, for guarded to undo and report.
    void write(const SyncRecordState &s) {
        // Runs on every way out, a throwing bind or step included. Without the reset, SQLite would
        // refuse the binds of the next write.
        struct Unbind {
            sqlite3_stmt *st;
            ~Unbind() {
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
            }
        } unbind{m_st};
        // SQLITE_STATIC makes SQLite use these bytes without copying them, so they must outlive
        // the step. There is one entry per slot, so no text replaces another: slot 1 uses held[0],
        // slot 21 would use held[20].
        std::array<QByteArray, 21> held;
        // A null QString gives a null byte array, and a null pointer would bind NULL, which the
        // NOT NULL columns reject; the empty literal avoids that.
        const auto text = [&](int index, const QString &value) {
            QByteArray &bytes = held[size_t(index - 1)];
            bytes = value.toUtf8();
            const char *data = bytes.isNull() ? "" : bytes.constData();  // empty text, never NULL
            checked(sqlite3_bind_text64(m_st, index, data, sqlite3_uint64(bytes.size()), SQLITE_STATIC, SQLITE_UTF8));
        };
        const auto optional = [&](int index, const std::optional<QString> &value) {
            if (value) text(index, *value);
            else checked(sqlite3_bind_null(m_st, index));
        };
        // From here the slot numbers follow stateColumns, each one higher than the index readState
        // uses: deleted is slot 8 here and column 7 there.
        text(1, s.recordId);
        text(2, s.type);
        optional(3, s.entityId);
        optional(4, s.parentRecordId);
        optional(5, s.etag);
        optional(6, s.hlc);
        optional(7, s.keyId);
        checked(sqlite3_bind_int(m_st, 8, s.deleted ? 1 : 0));
        optional(9, s.syncedHash);
        text(10, SyncRecordState::rawValue(s.pendingOp));
        optional(11, s.pendingHlc);
        optional(12, s.pendingHash);
        optional(13, s.rejectedHash);
        optional(14, s.unknownFields);
        optional(15, s.pointers);
        checked(sqlite3_bind_int(m_st, 16, s.applied ? 1 : 0));
        optional(17, s.parkedPlaintext);
        text(18, SyncRecordState::rawValue(s.status));
        optional(19, s.lastError);
        checked(sqlite3_bind_int(m_st, 20, s.attempts));
        checked(sqlite3_bind_int64(m_st, 21, static_cast<sqlite3_int64>(s.updatedAt)));
        // The statement returns no rows, so SQLITE_DONE is its only success.
        const int rc = sqlite3_step(m_st);
        if (rc != SQLITE_DONE) throw SQLite::Exception(m_db, rc);
    }

private:
    void checked(int rc) const {
        if (rc != SQLITE_OK) throw SQLite::Exception(m_db, rc);
    }

    // The connection is borrowed and must outlive the writer; the statement is owned by it.
    sqlite3 *m_db;
    sqlite3_stmt *m_st = nullptr;
};

// A shared condition for the messages of one chat. Whoever uses it binds the chat's record id as
// ?1 and numbers further values from ?2.
const QString messageRowsOf = QStringLiteral("parentRecordId = ?1 AND type = 'message'");

}  // namespace

SyncStateDatabase::SyncStateDatabase(std::unique_ptr<SQLite::Database> db) : m_db(std::move(db)) {}
SyncStateDatabase::~SyncStateDatabase() = default;

// Answers foreign before changing anything in the file, or ours once the layout is current. SQL
// errors are thrown from here, since guarded is not involved.
SyncStateDatabase::Layout SyncStateDatabase::prepare(SQLite::Database &db) {
    // The first read of a file that is not a database fails here, before anything is written.
    int stamped = 0;
    {
        SQLite::Statement version(db, "PRAGMA user_version");
        version.executeStep();
        stamped = version.getColumn(0).getInt();
    }
    std::set<QString> tables;
    {
        // SQLite's own tables are left out: AUTOINCREMENT makes it create sqlite_sequence, which
        // would otherwise count as an unknown table.
        SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        while (q.executeStep()) tables.insert(text(q.getColumn(0)));
    }
    // Version 1 had no chat titles for held messages and held no whole entities; version 2 did
    // not count what comes back without its attachments; version 3 knew a message hidden with its
    // deleted chat as deleted with its plaintext kept, in status "ok".
    constexpr int earliest = 1;
    // A stamp above schemaVersion means a layout this code does not know, so the file is left
    // alone and not downgraded.
    if (stamped != 0 && (stamped < earliest || stamped > schemaVersion)) return Layout::foreign;
    // No stamp but tables present: some other database. No stamp and no tables is a new file,
    // which goes on to be laid out.
    if (stamped == 0 && !tables.empty()) return Layout::foreign;
    if (stamped != 0) {
        // Only extra tables disqualify a stamped file; a missing one is created below.
        for (const QString &name : tables)
            if (!tableNames().contains(name)) return Layout::foreign;
    }
    // Both this and the synchronous level have to be set before the transaction below, as SQLite
    // does not switch them properly inside one.
    db.exec("PRAGMA journal_mode = WAL");
    // A commit writes the log without syncing it; checkpoints sync. A power cut may lose the last
    // commits, each whole: a pulled page's states go with its cursor, the library's commit comes
    // first, and the page is read again. Everything else here is worked out again from the
    // library and the server.
    db.exec("PRAGMA synchronous = NORMAL");
    // Takes the write lock at once. Tables, added columns, converted rows and the new stamp are
    // committed together; if a step throws, the destructor rolls all of it back and the old stamp
    // stays, so the next prepare starts over.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    for (const char *sql : createStatements) db.exec(sql);
    // Read after the CREATE statements, so a table made just now shows both columns and neither
    // ALTER runs. An older file shows what it lacks.
    std::set<QString> columns;
    {
        SQLite::Statement q(db, "SELECT name FROM pragma_table_info('SyncHeldDeletionEntity')");
        while (q.executeStep()) columns.insert(text(q.getColumn(0)));
    }
    if (!columns.contains(QStringLiteral("parentLabel"))) db.exec("ALTER TABLE SyncHeldDeletionEntity ADD COLUMN parentLabel TEXT");
    if (!columns.contains(QStringLiteral("withoutAttachments")))
        db.exec("ALTER TABLE SyncHeldDeletionEntity ADD COLUMN withoutAttachments INTEGER NOT NULL DEFAULT 0");
    // Converts files stamped 1 to 3 only; a new file has stamp 0 and no rows. A message with
    // deleted = 1, a kept plaintext, status "ok" and nothing pending becomes closed, while one
    // with a pending change stays as it is.
    if (stamped != 0 && stamped < 4)
        db.exec("UPDATE SyncRecordStateEntity SET status = 'closed' WHERE type = 'message' AND deleted = 1 AND "
                "parkedPlaintext IS NOT NULL AND status = 'ok' AND pendingOp = 'none'");
    db.exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion).toStdString());
    tx.commit();
    return Layout::ours;
}

// No row is a success with an empty optional; only a database failure is an error. recordId is
// unique, so at most one row matches.
SyncChecked<std::optional<SyncRecordState>> SyncStateDatabase::state(const QString &recordId) {
    return guarded<std::optional<SyncRecordState>>(*m_db, m_batch, [&]() -> std::optional<SyncRecordState> {
        auto rows = stateRows(*m_db, QStringLiteral("WHERE recordId = ?1 LIMIT 1"),
                              [&](SQLite::Statement &q) { q.bind(1, utf8(recordId)); });
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    });
}

SyncChecked<std::vector<SyncRecordState>> SyncStateDatabase::states(const QString &type) {
    return guarded<std::vector<SyncRecordState>>(*m_db, m_batch, [&] {
        return stateRows(*m_db, QStringLiteral("WHERE type = ?1"), [&](SQLite::Statement &q) { q.bind(1, utf8(type)); });
    });
}

// The answer is not lined up with the request: ids without a state are missing, and rows come in
// whatever order SQLite finds them, so callers match by recordId. An empty list runs no query.
SyncChecked<std::vector<SyncRecordState>> SyncStateDatabase::statesOf(const QStringList &recordIds) {
    return guarded<std::vector<SyncRecordState>>(*m_db, m_batch, [&] {
        std::vector<SyncRecordState> out;
        constexpr qsizetype chunk = 500;  // well below SQLite's limit of bound values
        // For 1,200 ids this makes three queries, of 500, 500 and 200. All run in one savepoint,
        // so they see the same state of the database.
        for (qsizetype from = 0; from < recordIds.size(); from += chunk) {
            const qsizetype n = std::min(chunk, recordIds.size() - from);
            // Plain marks: numbered ones make SQLite look each number up among all the others.
            QString marks = QStringLiteral("?");
            // n is at least 1 inside the loop, so the first mark is already in place and only the
            // others bring a comma.
            for (qsizetype i = 1; i < n; ++i) marks += QStringLiteral(",?");
            auto rows = stateRows(*m_db, QStringLiteral("WHERE recordId IN (%1)").arg(marks), [&](SQLite::Statement &q) {
                for (qsizetype i = 0; i < n; ++i) q.bind(int(i + 1), utf8(recordIds[from + i]));
            });
            for (auto &r : rows) out.push_back(std::move(r));
        }
        return out;
    });
}

SyncDone SyncStateDatabase::upsert(const SyncRecordState &state) {
    return guarded<void>(*m_db, m_batch, [&] { StateWriter(*m_db).write(state); });
}

// All states are written or none, as they share one savepoint. If a record occurs twice, the later
// state wins.
SyncDone SyncStateDatabase::upsert(const std::vector<SyncRecordState> &states) {
    return guarded<void>(*m_db, m_batch, [&] {
        // Returns before a statement is prepared for nothing.
        if (states.empty()) return;
        StateWriter writer(*m_db);
        for (const auto &s : states) writer.write(s);
    });
}

// Deleting a record that has no state is a success too.
SyncDone SyncStateDatabase::deleteState(const QString &recordId) {
    return guarded<void>(*m_db, m_batch, [&] {
        SQLite::Statement q(*m_db, "DELETE FROM SyncRecordStateEntity WHERE recordId = ?1");
        q.bind(1, utf8(recordId));
        q.exec();
    });
}

// Empties the record states alone; account values, conflicts and held deletions have their own
// clearing calls.
SyncDone SyncStateDatabase::clearStates() {
    return guarded<void>(*m_db, m_batch, [&] { m_db->exec("DELETE FROM SyncRecordStateEntity"); });
}

// The change waiting longest since its last update comes first.
SyncChecked<std::vector<SyncRecordState>> SyncStateDatabase::pending() {
    return guarded<std::vector<SyncRecordState>>(*m_db, m_batch, [&] {
        return stateRows(*m_db, QStringLiteral("WHERE pendingOp <> 'none' ORDER BY updatedAt ASC"));
    });
}

SyncChecked<int> SyncStateDatabase::pendingCount() {
    return guarded<int>(*m_db, m_batch, [&] { return countRows(*m_db, "SyncRecordStateEntity", QStringLiteral("pendingOp <> 'none'")); });
}

// Counts messages of the chat with a real upsert waiting. One whose pendingHlc equals hlc and
// whose pendingHash equals syncedHash only sends the known version again and is left out. The
// stamps are tested for NULL explicitly because <> with a NULL is never true; IS NOT handles NULL
// on its own, so two missing hashes count as equal.
SyncChecked<int> SyncStateDatabase::pendingMessageCount(const QString &threadRecordId) {
    return guarded<int>(*m_db, m_batch, [&] {
        // A message restored here and not yet sent is one too: its deletion is held until it goes.
        return countRows(*m_db, "SyncRecordStateEntity", messageRowsOf + QStringLiteral(" AND pendingOp = 'upsert'"
                                                                          // a version written again is no change made here
                                                                          " AND (pendingHlc IS NULL OR hlc IS NULL OR pendingHlc <> hlc OR pendingHash IS NOT syncedHash)"),
                         [&](SQLite::Statement &q) { q.bind(1, utf8(threadRecordId)); });
    });
}

SyncChecked<std::vector<SyncRecordState>> SyncStateDatabase::parked() {
    return guarded<std::vector<SyncRecordState>>(*m_db, m_batch,
                                                 [&] { return stateRows(*m_db, QStringLiteral("WHERE status = 'parked'")); });
}

// Finds the states worth another attempt at applying, limited to the given types. The closed case
// needs its own condition because retireMessages sets deleted = 1, which the first condition
// excludes.
SyncChecked<std::vector<SyncRecordState>> SyncStateDatabase::unapplied(const QStringList &types) {
    return guarded<std::vector<SyncRecordState>>(*m_db, m_batch, [&]() -> std::vector<SyncRecordState> {
        // No types asked for means no rows, without running a query.
        if (types.isEmpty()) return {};
        QStringList marks;
        // The marks are numbered from ?1 in list order, which is what the bind below relies on.
        for (qsizetype i = 0; i < types.size(); ++i) marks << QStringLiteral("?%1").arg(i + 1);
        // Waiting to be applied, or a version held here (or closed under its chat's deletion) with
        // a newer one served that could not be opened. One closed with its text is met again as a
        // parked one is: a version served over it may have waited for a key.
        return stateRows(*m_db,
                         QStringLiteral("WHERE ((applied = 0 AND deleted = 0) OR status IN ('unreadable_key', 'unsupported', 'foreign') "
                                        "OR (applied = 0 AND status = 'closed')) "
                                        "AND type IN (%1)")
                             .arg(marks.join(u',')),
                         [&](SQLite::Statement &q) {
                             for (qsizetype i = 0; i < types.size(); ++i) q.bind(int(i + 1), utf8(types[i]));
                         });
    });
}

// Most recently updated first. Foreign, parked and closed states are not listed as problems.
SyncChecked<std::vector<SyncRecordState>> SyncStateDatabase::problems(int limit) {
    return guarded<std::vector<SyncRecordState>>(*m_db, m_batch, [&] {
        return stateRows(*m_db,
                         QStringLiteral("WHERE status IN ('too_large', 'rejected', 'unverified', 'unsupported', "
                                        "'unreadable_key') ORDER BY updatedAt DESC LIMIT ?1"),
                         [&](SQLite::Statement &q) { q.bind(1, std::max(limit, 0)); });
    });
}

// Together with unreadableCount this covers the same five statuses as problems, without its limit.
// A status added to one of the three queries has to be considered in the others.
SyncChecked<int> SyncStateDatabase::rejectedCount() {
    return guarded<int>(*m_db, m_batch, [&] {
        return countRows(*m_db, "SyncRecordStateEntity", QStringLiteral("status IN ('too_large', 'rejected')"));
    });
}

SyncChecked<int> SyncStateDatabase::unreadableCount() {
    return guarded<int>(*m_db, m_batch, [&] {
        return countRows(*m_db, "SyncRecordStateEntity",
                         QStringLiteral("status IN ('unverified', 'unsupported', 'unreadable_key')"));
    });
}

// Counts records the server holds live, including those not yet applied here; syncedRecordIds asks
// for applied = 1 as well, so it can return fewer.
SyncChecked<int> SyncStateDatabase::syncedCount() {
    return guarded<int>(*m_db, m_batch, [&] {
        return countRows(*m_db, "SyncRecordStateEntity", QStringLiteral("etag IS NOT NULL AND deleted = 0"));
    });
}

// Gives the chat's messages that are live and applied on this device; those deleted, closed by
// retireMessages or still waiting to be applied are left out.
SyncChecked<std::vector<SyncRecordState>> SyncStateDatabase::messageStates(const QString &threadRecordId) {
    return guarded<std::vector<SyncRecordState>>(*m_db, m_batch, [&] {
        return stateRows(*m_db, QStringLiteral("WHERE ") + messageRowsOf + QStringLiteral(" AND deleted = 0 AND applied = 1"),
                         [&](SQLite::Statement &q) { q.bind(1, utf8(threadRecordId)); });
    });
}

// Covers deletions already recorded as well as those still waiting to be pushed.
SyncChecked<std::vector<SyncRecordState>> SyncStateDatabase::messageDeletions(const QString &threadRecordId) {
    // A version served over a deletion and not opened marks the state but leaves the deletion held;
    // only one closed under its chat, or parked on a live version, holds no deletion of its own.
    return guarded<std::vector<SyncRecordState>>(*m_db, m_batch, [&] {
        return stateRows(*m_db,
                         QStringLiteral("WHERE ") + messageRowsOf +
                             QStringLiteral(" AND (deleted = 1 OR pendingOp = 'delete') AND status NOT IN ('closed', 'parked')"),
                         [&](SQLite::Statement &q) { q.bind(1, utf8(threadRecordId)); });
    });
}

// A closed message with a pending change is left out, since that change is handled through
// pending.
SyncChecked<std::vector<SyncRecordState>> SyncStateDatabase::closedMessages(const QString &threadRecordId) {
    return guarded<std::vector<SyncRecordState>>(*m_db, m_batch, [&] {
        return stateRows(*m_db,
                         QStringLiteral("WHERE ") + messageRowsOf +
                             QStringLiteral(" AND status = 'closed' AND pendingOp = 'none'"),
                         [&](SQLite::Statement &q) { q.bind(1, utf8(threadRecordId)); });
    });
}

// Closes the chat's live messages in one statement. Clearing the pending fields takes them out of
// pending, and any parked text is dropped. etag, hlc and syncedHash stay, so the version held is
// still known. Rows already deleted are not touched and keep their own status and time.
SyncDone SyncStateDatabase::retireMessages(const QString &threadRecordId, qint64 now) {
    return guarded<void>(*m_db, m_batch, [&] {
        SQLite::Statement q(*m_db, (QStringLiteral("UPDATE SyncRecordStateEntity SET deleted = 1, status = 'closed', pendingOp = 'none', "
                                                   "pendingHlc = NULL, pendingHash = NULL, parkedPlaintext = NULL, "
                                                   "updatedAt = ?2 WHERE ") +
                                    messageRowsOf + QStringLiteral(" AND deleted = 0"))
                                       .toStdString());
        // The SQL mentions ?2 before ?1; the explicit numbers keep the binds independent of that
        // order.
        q.bind(1, utf8(threadRecordId));
        q.bind(2, static_cast<int64_t>(now));
        q.exec();
    });
}

SyncChecked<QStringList> SyncStateDatabase::syncedRecordIds() {
    return guarded<QStringList>(*m_db, m_batch, [&] {
        SQLite::Statement q(*m_db, "SELECT recordId FROM SyncRecordStateEntity WHERE etag IS NOT NULL AND deleted = 0 AND applied = 1");
        QStringList ids;
        while (q.executeStep()) ids << text(q.getColumn(0));
        return ids;
    });
}

// Forgets the server's version of these records, so they drop out of syncedRecordIds and
// syncedCount. A pending operation, the status and the applied flag are left as they were, and ids
// without a state change nothing.
SyncDone SyncStateDatabase::resetToUnsynced(const QStringList &recordIds, qint64 now) {
    return guarded<void>(*m_db, m_batch, [&] {
        SQLite::Statement q(*m_db, "UPDATE SyncRecordStateEntity SET etag = NULL, hlc = NULL, syncedHash = NULL, "
                                   "updatedAt = ?2 WHERE recordId = ?1");
        for (const QString &id : recordIds) {
            // A statement that has run must be reset before it accepts new values. Both slots are
            // bound anew each round.
            q.reset();
            q.bind(1, utf8(id));
            q.bind(2, static_cast<int64_t>(now));
            q.exec();
        }
    });
}

// The test is inequality, not age: with "k2" given, a record under "k1" is returned, and so would
// be one under "k3". Records without an etag or a key id are skipped, and foreign ones count only
// if a stamp is known for them.
SyncChecked<std::vector<SyncRecordState>> SyncStateDatabase::onOlderKey(const QString &keyId) {
    return guarded<std::vector<SyncRecordState>>(*m_db, m_batch, [&] {
        return stateRows(*m_db,
                         QStringLiteral("WHERE etag IS NOT NULL AND keyId IS NOT NULL AND keyId <> '' AND keyId <> ?1 "
                                        "AND (status <> 'foreign' OR hlc IS NOT NULL)"),
                         [&](SQLite::Statement &q) { q.bind(1, utf8(keyId)); });
    });
}

// A missing key gives an empty optional, while a stored empty text comes back as an empty string.
SyncChecked<std::optional<QString>> SyncStateDatabase::meta(const QString &key) {
    return guarded<std::optional<QString>>(*m_db, m_batch, [&]() -> std::optional<QString> {
        SQLite::Statement q(*m_db, "SELECT value FROM SyncMetaEntity WHERE key = ?1");
        q.bind(1, utf8(key));
        if (!q.executeStep()) return std::nullopt;
        return text(q.getColumn(0));
    });
}

// Relies on the unique index on key: a second put replaces the value and adds no row.
SyncDone SyncStateDatabase::putMeta(const QString &key, const QString &value) {
    return guarded<void>(*m_db, m_batch, [&] {
        SQLite::Statement q(*m_db, "INSERT INTO SyncMetaEntity (key, value) VALUES (?1, ?2) "
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        q.bind(1, utf8(key));
        q.bind(2, utf8(value));
        q.exec();
    });
}

SyncDone SyncStateDatabase::dropMeta(const QString &key) {
    return guarded<void>(*m_db, m_batch, [&] {
        SQLite::Statement q(*m_db, "DELETE FROM SyncMetaEntity WHERE key = ?1");
        q.bind(1, utf8(key));
        q.exec();
    });
}

// Drops every account value at once, the pull cursor and node id among them.
SyncDone SyncStateDatabase::clearMeta() {
    return guarded<void>(*m_db, m_batch, [&] { m_db->exec("DELETE FROM SyncMetaEntity"); });
}

// The id in the given conflict is ignored; the row gets its own serial, which conflicts later
// returns as the id.
SyncDone SyncStateDatabase::addConflict(const SyncConflict &c) {
    return guarded<void>(*m_db, m_batch, [&] {
        // One above the highest serial stored: 1 in an empty table, 8 after 7. Dismissed rows
        // still count, so their numbers are not given out again while they exist; after
        // clearConflicts counting starts at 1.
        qint64 serial = 1;
        {
            SQLite::Statement top(*m_db, "SELECT serial FROM SyncConflictEntity ORDER BY serial DESC LIMIT 1");
            if (top.executeStep()) serial = top.getColumn(0).getInt64() + 1;
        }
        SQLite::Statement q(*m_db, "INSERT INTO SyncConflictEntity (serial, recordId, type, label, kind, copyEntityId, "
                                   "loserPlatform, createdAt, dismissed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        q.bind(1, static_cast<int64_t>(serial));
        q.bind(2, utf8(c.recordId));
        q.bind(3, utf8(c.type));
        q.bind(4, utf8(c.label));
        q.bind(5, utf8(SyncConflict::rawValue(c.kind)));
        bindText(q, 6, c.copyEntityId);
        bindText(q, 7, c.loserPlatform);
        q.bind(8, static_cast<int64_t>(c.createdAt));
        q.bind(9, c.dismissed ? 1 : 0);
        q.exec();
    });
}

// Returns only open conflicts, newest first and at most 200; dismissing some lets older ones move
// up.
SyncChecked<std::vector<SyncConflict>> SyncStateDatabase::conflicts() {
    return guarded<std::vector<SyncConflict>>(*m_db, m_batch, [&] {
        SQLite::Statement q(*m_db, "SELECT serial, recordId, type, label, kind, copyEntityId, loserPlatform, createdAt, "
                                   "dismissed FROM SyncConflictEntity WHERE dismissed = 0 ORDER BY createdAt DESC LIMIT 200");
        std::vector<SyncConflict> out;
        while (q.executeStep()) {
            SyncConflict c;
            // The serial, not the pk, is the id that dismissConflict expects.
            c.id = q.getColumn(0).getInt64();
            c.recordId = text(q.getColumn(1));
            c.type = text(q.getColumn(2));
            c.label = text(q.getColumn(3));
            const QString kind = text(q.getColumn(4));
            // Any other text reads as newer, which is also the column's default, so an unknown
            // kind does not fail the listing.
            c.kind = kind == QLatin1String("copy")       ? SyncConflict::Kind::copy
                     : kind == QLatin1String("restored") ? SyncConflict::Kind::restored
                                                         : SyncConflict::Kind::newer;
            c.copyEntityId = optionalText(q.getColumn(5));
            c.loserPlatform = optionalText(q.getColumn(6));
            c.createdAt = q.getColumn(7).getInt64();
            c.dismissed = q.getColumn(8).getInt64() != 0;
            out.push_back(std::move(c));
        }
        return out;
    });
}

// The row is kept and only marked, so conflicts skips it from now on. An unknown serial matches
// nothing and still succeeds.
SyncDone SyncStateDatabase::dismissConflict(qint64 serial) {
    return guarded<void>(*m_db, m_batch, [&] {
        SQLite::Statement q(*m_db, "UPDATE SyncConflictEntity SET dismissed = 1 WHERE serial = ?1");
        q.bind(1, static_cast<int64_t>(serial));
        q.exec();
    });
}

SyncDone SyncStateDatabase::dismissAllConflicts() {
    return guarded<void>(*m_db, m_batch, [&] { m_db->exec("UPDATE SyncConflictEntity SET dismissed = 1"); });
}

SyncDone SyncStateDatabase::clearConflicts() {
    return guarded<void>(*m_db, m_batch, [&] { m_db->exec("DELETE FROM SyncConflictEntity"); });
}

// Stages the copy and then makes it durable. Inside a batch this commits everything the batch has
// written so far, so a later cancelBatch can no longer undo that part. To hold several deletions
// with one sync, stage each and call syncHeld once.
SyncDone SyncStateDatabase::holdDeletion(const SyncHeldDeletion &h) {
    auto staged = stageHeldDeletion(h);
    if (!staged) return std::unexpected(staged.error());
    return syncHeld();
}

// Runs held-copy writes with the durability they need. In a batch the synchronous level cannot
// change for the open transaction, so the sync is left to syncHeld. Outside one, FULL makes the
// commit itself sync the log.
SyncChecked<qint64> SyncStateDatabase::staged(const std::function<qint64()> &work) {
    if (m_batch) return guarded<qint64>(*m_db, true, work);
    sqlite3 *handle = m_db->getHandle();
    sqlite3_exec(handle, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    auto done = guarded<qint64>(*m_db, false, work);
    // Reached after a failure too, because guarded returns its errors and does not throw them;
    // other writes go back to the cheaper level.
    sqlite3_exec(handle, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    return done;
}

SyncDone SyncStateDatabase::syncHeld() {
    // The copies are on disk before the library can commit the deletions: the batch so far is
    // committed, what it wrote synced (a transaction open when the synchronous level changes
    // keeps the level it began with, so the sync is asked of the file itself), and the batch
    // goes on in a new transaction.
    if (!m_batch) return {};
    sqlite3 *handle = m_db->getHandle();
    // The same check as in guarded: if the batch's transaction is gone, its copies are gone with
    // it, and reporting success would let the deletions go ahead without them.
    if (sqlite3_get_autocommit(handle))
        return std::unexpected(SyncStateStoreError{QStringLiteral("the batch's transaction was rolled back")});
    char *err = nullptr;
    if (sqlite3_exec(handle, "COMMIT", nullptr, nullptr, &err) != SQLITE_OK) {
        SyncStateStoreError error{QString::fromUtf8(err ? err : "commit failed")};
        sqlite3_free(err);
        // A failed COMMIT can leave the transaction open, so it is rolled back. m_batch stays set,
        // which makes guarded refuse further operations until endBatch or cancelBatch clears it.
        if (!sqlite3_get_autocommit(handle)) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::unexpected(error);
    }
    // The commit went into the log, or where the journal rolls back (the file could not take a
    // log) into the file itself; a store in memory has no disk to reach.
    std::optional<SyncStateStoreError> failed;
    // The name is empty for a store in memory; logged then stays unset and the sync is skipped.
    const char *name = sqlite3_db_filename(handle, "main");
    std::optional<bool> logged;
    if (name && *name) try {
        logged = QString::fromStdString(m_db->execAndGet("PRAGMA journal_mode").getString()).toLower() == u"wal";
    } catch (const std::exception &e) {
        failed = failure(e);
    }
    if (logged) {
        sqlite3_file *file = nullptr;
        // The commit's pages are in the write-ahead log or already in the database file, depending
        // on the journal mode, and only the file that received them needs the sync.
        const int op = *logged ? SQLITE_FCNTL_JOURNAL_POINTER : SQLITE_FCNTL_FILE_POINTER;
        const QString what = *logged ? QStringLiteral("log") : QStringLiteral("file");
        // A file that was never opened has no methods table, so this is tested before xSync is
        // called through it.
        if (sqlite3_file_control(handle, "main", op, &file) != SQLITE_OK || !file || !file->pMethods)
            failed = SyncStateStoreError{QStringLiteral("the %1 could not be found to sync").arg(what)};
        else if (file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) != SQLITE_OK)
            failed = SyncStateStoreError{QStringLiteral("the %1 could not be synced").arg(what)};
    }
    // Attempted even after a failed sync, so that the batch has a transaction again and its later
    // operations can run. The first failure is the one reported.
    if (sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK && !failed)
        failed = SyncStateStoreError{QStringLiteral("the batch could not begin again")};
    if (failed) return std::unexpected(*failed);
    return {};
}

// Replaces whatever is held for the record and returns how many bytes are left under the bound for
// whole entities. In a batch the copy is not durable until syncHeld has succeeded.
SyncChecked<qint64> SyncStateDatabase::stageHeldDeletion(const SyncHeldDeletion &h) {
    return staged([&] {
        const QStringList replaced{h.recordId};
        // recordId is not unique in these tables, so the old rows are removed by hand. It comes
        // first so that the bytes of the replaced entities no longer count against the bound.
        dropHeld(replaced);
        SQLite::Statement q(*m_db, "INSERT INTO SyncHeldDeletionEntity (recordId, type, parentRecordId, label, content, "
                                   "platform, deletedAt, parentLabel, withoutAttachments) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        q.bind(1, utf8(h.recordId));
        q.bind(2, utf8(h.type));
        bindText(q, 3, h.parentRecordId);
        q.bind(4, utf8(h.label));
        q.bind(5, utf8(h.content));
        bindText(q, 6, h.platform);
        q.bind(7, static_cast<int64_t>(h.deletedAt));
        bindText(q, 8, h.parentLabel);
        q.bind(9, h.withoutAttachments);
        q.exec();
        // Comes after the insert, because putHeldEntities may raise withoutAttachments on the row
        // just written.
        return putHeldEntities(h.recordId, h.entities);
    });
}

// Adds entities to a deletion staged before, for callers that pass them in portions. Earlier
// entities are kept, and the deletion's row must already exist, or the count of those left out has
// no row to go to.
SyncChecked<qint64> SyncStateDatabase::stageHeldEntities(const QString &recordId, const std::vector<SyncHeldEntity> &entities) {
    return staged([&] { return putHeldEntities(recordId, entities); });
}

// Runs inside the caller's savepoint and throws on failure. Returns the bytes still free under the
// bound.
qint64 SyncStateDatabase::putHeldEntities(const QString &recordId, const std::vector<SyncHeldEntity> &entities) {
    // Each entity while every held one still fits the bound; the rest are restored from their
    // synced rows, and those with attachments are counted for the list to say so.
    qint64 used = m_db->execAndGet("SELECT total(length(fields)) FROM SyncHeldEntityEntity").getInt64();
    int leftOut = 0;
    SQLite::Statement put(*m_db, "INSERT INTO SyncHeldEntityEntity (recordId, type, entityId, fields) VALUES (?1, ?2, ?3, ?4)");
    for (const auto &e : entities) {
        // An entity that does not fit is skipped, and the loop goes on to smaller ones. With
        // 67,000,000 of 67,108,864 bytes used, one of 200,000 is left out, and a following one of
        // 100,000 still goes in, leaving 8,864. Empty fields mean the entity was left out earlier,
        // and it is counted the same way.
        if (e.fields.isEmpty() || used + e.fields.size() > SyncHeldDeletion::entitiesMaxBytes) {
            if (e.attachments) ++leftOut;
            continue;
        }
        used += e.fields.size();
        put.bind(1, utf8(recordId));
        put.bind(2, utf8(e.type));
        put.bind(3, utf8(e.entityId));
        // The check above keeps the size within 64 MiB, so the cast to int loses nothing.
        put.bind(4, e.fields.constData(), int(e.fields.size()));
        put.exec();
        put.reset();
    }
    if (leftOut > 0) {
        // Adds to the stored number and does not replace it, so entities staged in several
        // portions build up one total.
        SQLite::Statement note(*m_db, "UPDATE SyncHeldDeletionEntity SET withoutAttachments = withoutAttachments + ?1 WHERE recordId = ?2");
        note.bind(1, leftOut);
        note.bind(2, utf8(recordId));
        note.exec();
    }
    return SyncHeldDeletion::entitiesMaxBytes - used;
}

// Newest deletion first, with pk deciding between equal times. The entities lists stay empty;
// heldEntities loads them for the records that need them, which keeps up to 64 MiB out of a plain
// listing.
SyncChecked<std::vector<SyncHeldDeletion>> SyncStateDatabase::heldDeletions() {
    return guarded<std::vector<SyncHeldDeletion>>(*m_db, m_batch, [&] {
        SQLite::Statement q(*m_db, "SELECT recordId, type, parentRecordId, label, content, platform, deletedAt, parentLabel, "
                                   "withoutAttachments FROM SyncHeldDeletionEntity ORDER BY deletedAt DESC, pk DESC");
        std::vector<SyncHeldDeletion> out;
        while (q.executeStep()) {
            SyncHeldDeletion h;
            h.recordId = text(q.getColumn(0));
            h.type = text(q.getColumn(1));
            h.parentRecordId = optionalText(q.getColumn(2));
            h.label = text(q.getColumn(3));
            h.content = text(q.getColumn(4));
            h.platform = optionalText(q.getColumn(5));
            h.deletedAt = q.getColumn(6).getInt64();
            h.parentLabel = optionalText(q.getColumn(7));
            h.withoutAttachments = q.getColumn(8).getInt();
            out.push_back(std::move(h));
        }
        return out;
    });
}

// Entities come grouped in the order of the ids asked for, and within one record in the order they
// were stored. The attachments flag has no column and therefore reads as false.
SyncChecked<std::vector<SyncHeldEntity>> SyncStateDatabase::heldEntities(const QStringList &recordIds) {
    return guarded<std::vector<SyncHeldEntity>>(*m_db, m_batch, [&] {
        SQLite::Statement q(*m_db, "SELECT type, entityId, fields FROM SyncHeldEntityEntity WHERE recordId = ?1 ORDER BY pk");
        std::vector<SyncHeldEntity> out;
        for (const auto &id : recordIds) {
            q.bind(1, utf8(id));
            while (q.executeStep()) {
                const auto fields = q.getColumn(2);
                // The byte array copies the blob, because SQLite's pointer is valid only until the
                // next step or reset.
                out.push_back(SyncHeldEntity{text(q.getColumn(0)), text(q.getColumn(1)),
                                             QByteArray(static_cast<const char *>(fields.getBlob()), fields.getBytes())});
            }
            // Needed before the next id can be bound; the statement is prepared once for all ids.
            q.reset();
        }
        return out;
    });
}

// Opens no savepoint of its own, so it has to be called from work run by guarded. Both tables are
// cleared because nothing in the schema ties an entity to its deletion.
void SyncStateDatabase::dropHeld(const QStringList &recordIds) {
    for (const char *sql : {"DELETE FROM SyncHeldDeletionEntity WHERE recordId = ?1",
                            "DELETE FROM SyncHeldEntityEntity WHERE recordId = ?1"}) {
        SQLite::Statement q(*m_db, sql);
        for (const auto &id : recordIds) {
            q.bind(1, utf8(id));
            q.exec();
            q.reset();
        }
    }
}

SyncDone SyncStateDatabase::dropHeldDeletions(const QStringList &recordIds) {
    return guarded<void>(*m_db, m_batch, [&] { dropHeld(recordIds); });
}

// Removes holdings from strictly before the given time: with 1000, one deleted at 999 goes and one
// at 1000 stays. The order matters: the first two statements find their rows through the
// SyncHeldDeletionEntity rows that the last one deletes.
SyncDone SyncStateDatabase::purgeHeldDeletions(qint64 before) {
    return guarded<void>(*m_db, m_batch, [&] {
        // What came for a chat deleted here stays no longer than its holding would: the text of a
        // message closed under a chat whose holding goes now, or that has none and was closed as long.
        SQLite::Statement closed(*m_db, "UPDATE SyncRecordStateEntity SET parkedPlaintext = NULL WHERE status = 'closed' AND "
                                        "parkedPlaintext IS NOT NULL AND (parentRecordId IN (SELECT recordId FROM "
                                        "SyncHeldDeletionEntity WHERE deletedAt < ?1) OR (updatedAt < ?1 AND parentRecordId NOT IN "
                                        "(SELECT recordId FROM SyncHeldDeletionEntity)))");
        // Only the text is cleared here; the state stays closed, so the message is still known as
        // belonging to the deleted chat.
        closed.bind(1, static_cast<int64_t>(before));
        closed.exec();
        // Once the holdings are deleted, their entities could no longer be found by age and would
        // keep using up the shared bound.
        SQLite::Statement entities(*m_db, "DELETE FROM SyncHeldEntityEntity WHERE recordId IN "
                                          "(SELECT recordId FROM SyncHeldDeletionEntity WHERE deletedAt < ?1)");
        entities.bind(1, static_cast<int64_t>(before));
        entities.exec();
        SQLite::Statement q(*m_db, "DELETE FROM SyncHeldDeletionEntity WHERE deletedAt < ?1");
        q.bind(1, static_cast<int64_t>(before));
        q.exec();
    });
}

// Removes both halves of every holding. Text parked on closed messages is kept in the record
// states and is not affected.
SyncDone SyncStateDatabase::clearHeldDeletions() {
    return guarded<void>(*m_db, m_batch, [&] {
        m_db->exec("DELETE FROM SyncHeldDeletionEntity");
        m_db->exec("DELETE FROM SyncHeldEntityEntity");
    });
}

// Batches do not nest: a second begin is refused and leaves the open one as it is. IMMEDIATE takes
// the write lock now, so a busy database is reported here and not in the middle of the batch.
SyncDone SyncStateDatabase::beginBatch() {
    if (m_batch) return std::unexpected(SyncStateStoreError{QStringLiteral("a batch is already open")});
    try {
        m_db->exec("BEGIN IMMEDIATE");
    } catch (const std::exception &e) {
        return std::unexpected(failure(e));
    }
    // Set only once the transaction is open; after a failed begin, operations go on committing one
    // by one.
    m_batch = true;
    return {};
}

// Undoes what was written since beginBatch, or since the last syncHeld, whose commit cannot be
// taken back. Without a batch it does nothing.
void SyncStateDatabase::cancelBatch() {
    if (!m_batch) return;
    m_batch = false;
    // SQLite may already have rolled back after an error, in which case there is no transaction
    // left to end.
    if (!sqlite3_get_autocommit(m_db->getHandle())) sqlite3_exec(m_db->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// Commits the batch; without one it succeeds at once. An error means that nothing since beginBatch
// or the last successful syncHeld was kept, even though the single operations reported success.
SyncDone SyncStateDatabase::endBatch() {
    if (!m_batch) return {};
    // Cleared before the outcome is known: the batch is over either way, and a new one can begin.
    m_batch = false;
    // The transaction was lost along the way, so a COMMIT would have nothing to commit and the
    // lost writes have to be reported.
    if (sqlite3_get_autocommit(m_db->getHandle()))
        return std::unexpected(SyncStateStoreError{QStringLiteral("the batch's transaction was rolled back")});
    char *err = nullptr;
    if (sqlite3_exec(m_db->getHandle(), "COMMIT", nullptr, nullptr, &err) == SQLITE_OK) return {};
    SyncStateStoreError error{QString::fromUtf8(err ? err : "commit failed")};
    sqlite3_free(err);
    // A COMMIT refused because the database is busy leaves the transaction open. Left so, later
    // operations would run inside it with m_batch off and not be committed by their own release.
    if (!sqlite3_get_autocommit(m_db->getHandle())) sqlite3_exec(m_db->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(error);
}

}  // namespace pellix::syncstore
