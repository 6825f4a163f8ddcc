#include "store/modelcontainer.h"

#include "platform/paths.h"
#include "store/modelcontext.h"
#include "store/naturalorder.h"
#include "store/pellixschema.h"
#include "store/storebind.h"
#include "store/storelog.h"
#include "store/storemigration.h"
#include "store/tablelayout.h"
#include "store/writehook.h"
#include "text/searchfold.h"
#include "text/searchtokens.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

Q_LOGGING_CATEGORY(lcStore, "pellix.store")

namespace pellix::store {

namespace {

// pellix_fold(text): the text folded as user-visible search compares (Predicate::containsFolded).
void foldFunction(sqlite3_context *context, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto *utf8 = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const int bytes = sqlite3_value_bytes(argv[0]);
    thread_local std::string folded;
    folded.clear();
    text::appendFoldedUtf8(utf8, bytes, folded);
    sqlite3_result_text(context, folded.data(), int(folded.size()), SQLITE_TRANSIENT);
}

// pellix_terms(text): the text's term statistics (text::termStatistics), as a field's terms column keeps them.
void termsFunction(sqlite3_context *context, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto *utf8 = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const QByteArray blob = text::termStatistics(QString::fromUtf8(utf8, sqlite3_value_bytes(argv[0])));
    sqlite3_result_blob(context, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
}

// pellix_keys(pk): the key summary of the rows stepped (KeySummary, its bytes as this machine
// lays them out); sums wrap. One call per row, in SQLite's own loop.
static_assert(std::is_trivially_copyable_v<KeySummary>);
void keysStep(sqlite3_context *context, int, sqlite3_value **argv) {
    // SQLite's memory for it comes zeroed: a summary of no rows.
    auto *s = static_cast<KeySummary *>(sqlite3_aggregate_context(context, sizeof(KeySummary)));
    if (!s) return sqlite3_result_error_nomem(context);
    const qint64 pk = sqlite3_value_int64(argv[0]);
    ++s->count;
    s->newest = std::max(s->newest, pk);
    s->sum = qint64(quint64(s->sum) + quint64(pk));
    s->mixed = qint64(quint64(s->mixed) + quint64(ModelContext::mixedKey(pk)));
}
void keysFinal(sqlite3_context *context) {
    const auto *s = static_cast<const KeySummary *>(sqlite3_aggregate_context(context, 0));
    const KeySummary none;
    sqlite3_result_blob(context, s ? s : &none, sizeof(KeySummary), SQLITE_TRANSIENT);
}

void prepareConnection(SQLite::Database &db, const ModelContainer::Options &options) {
    sqlite3_create_function_v2(db.getHandle(), "pellix_keys", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               nullptr, &keysStep, &keysFinal, nullptr);
    sqlite3_create_function_v2(db.getHandle(), "pellix_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, &foldFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db.getHandle(), "pellix_terms", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, &termsFunction, nullptr, nullptr, nullptr);
    registerNaturalCollation(db.getHandle());
    db.setBusyTimeout(options.busyTimeoutMs);
    db.exec("PRAGMA foreign_keys=ON");
    if (options.maxPageCount)
        db.exec(QStringLiteral("PRAGMA max_page_count=%1").arg(*options.maxPageCount).toStdString());
}

// The term columns a table beside an entity's lacks (all of them when it is not there).
std::vector<const FieldDescription *> missingTermColumns(SQLite::Database &db, const EntityDescription &entity) {
    std::vector<const FieldDescription *> missing;
    const QString table = termsTable(entity);
    if (table.isEmpty()) return missing;
    const auto stored = storedColumns(db, table);
    for (const auto &f : entity.fields)
        if (f.termStatistics &&
            std::none_of(stored.begin(), stored.end(), [&](const ColumnShape &c) { return c.name == termsColumn(f); }))
            missing.push_back(&f);
    return missing;
}

// A file written before a field kept its folded copy gains the column, and one written before a
// field's term statistics sat beside the table gains that table; both filled from the rows.
void addFoldedCopies(SQLite::Database &db, const EntityDescription &entity) {
    const auto stored = storedColumns(db, entity.name);
    const auto has = [&](const QString &column) {
        return std::any_of(stored.begin(), stored.end(), [&](const ColumnShape &c) { return c.name == column; });
    };
    for (const auto &f : entity.fields) {
        if (!f.folded || has(foldedColumn(f))) continue;
        db.exec(QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN \"%2\" TEXT").arg(entity.name, foldedColumn(f)).toStdString());
        db.exec(QStringLiteral("UPDATE \"%1\" SET \"%2\" = pellix_fold(\"%3\")").arg(entity.name, foldedColumn(f), f.name).toStdString());
    }
    const auto missing = missingTermColumns(db, entity);
    if (missing.empty()) return;
    const QString table = termsTable(entity);
    if (storedColumns(db, table).empty()) {
        db.exec(createTermsTableSql(entity).toStdString());
        db.exec(QStringLiteral("INSERT INTO \"%1\" (pk) SELECT pk FROM \"%2\"").arg(table, entity.name).toStdString());
    } else {
        for (const auto *f : missing)
            db.exec(QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN \"%2\" BLOB").arg(table, termsColumn(*f)).toStdString());
    }
    for (const auto *f : missing) {
        db.exec(QStringLiteral("UPDATE \"%1\" SET \"%2\" = (SELECT pellix_terms(\"%3\") FROM \"%4\" WHERE \"%4\".pk = \"%1\".pk)")
                    .arg(table, termsColumn(*f), f->name, entity.name)
                    .toStdString());
        // A file that kept them in the table's own column has it emptied: nothing writes it now.
        if (has(termsColumn(*f)))
            db.exec(QStringLiteral("UPDATE \"%1\" SET \"%2\" = NULL").arg(entity.name, termsColumn(*f)).toStdString());
    }
}

struct IndexShape {
    QString name;
    QString columns;  // quoted, comma separated
};

// The indexes open makes on an entity's table.
std::vector<IndexShape> indexesOf(const EntityDescription &e) {
    const auto quoted = [](const QString &column) { return QLatin1Char('"') + column + QLatin1Char('"'); };
    std::vector<IndexShape> shapes;
    shapes.push_back({e.name + QStringLiteral("_id"), quoted(e.fields[size_t(e.idField)].name)});
    for (const auto &columns : e.indexes) {
        QStringList quotedColumns;
        for (const auto &c : columns) quotedColumns << quoted(c);
        shapes.push_back({e.name + QLatin1Char('_') + QStringList(columns.begin(), columns.end()).join(QLatin1Char('_')),
                          quotedColumns.join(QStringLiteral(", "))});
    }
    if (const auto *rel = e.parentRelationship)
        shapes.push_back({e.name + QLatin1Char('_') + rel->name,
                          quoted(e.fields[size_t(rel->childParentField)].name) + QStringLiteral(", ") +
                              quoted(e.fields[size_t(rel->childOrderField)].name)});
    return shapes;
}

// Does the file still lack a table, a derived column or an index that open makes? Read without
// a write lock.
bool lacksSchemaWork(SQLite::Database &db, const Schema &schema) {
    QSet<QString> names;
    SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type IN ('table', 'index')");
    while (q.executeStep()) names.insert(QString::fromStdString(q.getColumn(0).getString()));
    for (const auto *e : schema.entities) {
        if (!names.contains(e->name)) return true;
        for (const auto &index : indexesOf(*e))
            if (!names.contains(index.name)) return true;
        if (!missingTermColumns(db, *e).empty()) return true;
        QStringList derived;
        for (const auto &f : e->fields)
            if (f.folded) derived << foldedColumn(f);
        if (derived.isEmpty()) continue;
        const auto stored = storedColumns(db, e->name);
        for (const auto &column : derived)
            if (std::none_of(stored.begin(), stored.end(), [&](const ColumnShape &c) { return c.name == column; }))
                return true;
    }
    return false;
}

}  // namespace

// Readers kept idle: as many as the reads a search runs at once.
struct ModelContainer::Readers {
    static constexpr size_t mostIdle = 4;
    std::mutex lock;
    std::vector<std::unique_ptr<SQLite::Database>> idle;
};

ModelContainer::ModelContainer(Private, QString path, const Schema &schema, Options options, std::unique_ptr<SQLite::Database> reader)
    : m_path(std::move(path)), m_schema(&schema), m_options(options), m_readers(std::make_unique<Readers>()) {
    if (reader) m_readers->idle.push_back(std::move(reader));
}

ModelContainer::~ModelContainer() = default;

QString ModelContainer::defaultStorePath() {
    return QDir(platform::DataFolders::sharedData()).filePath(QLatin1String(storeFileName));
}

std::expected<std::shared_ptr<ModelContainer>, StoreError> ModelContainer::open(const QString &path) {
    return open(path, pellixSchemaV11(), Options{});
}

std::expected<std::shared_ptr<ModelContainer>, StoreError> ModelContainer::open(const QString &path, const Schema &schema,
                                                                                Options options, const MigrationPlan *plan) {
    // SQLite counts every allocation under one process-wide lock unless told not to; the store
    // reads over several connections at once and reads none of the counts. Only before SQLite
    // starts: later it refuses, and nothing changes.
    static std::once_flag uncounted;
    std::call_once(uncounted, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    QFileInfo info(path);
    QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir() && !platform::DataFolders::ensurePrivateFolder(folder))
        return std::unexpected(StoreError{StoreError::Code::openFailed, QStringLiteral("cannot create ") + folder});
    bool existed = info.exists();
    if (existed) {
        StoreMigrationSettings settings{options.busyTimeoutMs, options.maxPageCount, options.afterMigrationStage};
        if (auto migrated = migrateStoreFile(info.absoluteFilePath(), schema, plan, settings); !migrated)
            return std::unexpected(migrated.error());
    }
    try {
        // Kept once the file is checked: the container's first reader, its schema read.
        auto kept = std::make_unique<SQLite::Database>(info.absoluteFilePath().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        SQLite::Database &db = *kept;
        if (!existed)
            QFile::setPermissions(info.absoluteFilePath(), QFile::ReadOwner | QFile::WriteOwner);
        prepareConnection(db, options);
        std::string mode = db.execAndGet("PRAGMA journal_mode=WAL").getString();
        if (mode != "wal") qCWarning(lcStore) << "journal mode stays" << QString::fromStdString(mode);
        // Another process may have stamped the file since it was looked at.
        int version = db.execAndGet("PRAGMA user_version").getInt();
        if (version > schema.version)
            return std::unexpected(StoreError{StoreError::Code::newerSchema, QString::number(version)});
        if (version != 0 && version < schema.version)
            return std::unexpected(StoreError{StoreError::Code::olderSchema, QString::number(version)});
        // A current file is only read here: every widget request opens the store, and a write
        // lock taken at each open would make it wait for a writer, and writers wait for it.
        if (version == schema.version && !lacksSchemaWork(db, schema))
            return std::make_shared<ModelContainer>(Private{}, info.absoluteFilePath(), schema, options, std::move(kept));
        {
            SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
            for (const auto *e : schema.entities) {
                db.exec(createTableSql(*e).toStdString());
                addFoldedCopies(db, *e);
                for (const auto &index : indexesOf(*e))
                    db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1\" ON \"%2\"(%3)")
                                .arg(index.name, e->name, index.columns)
                                .toStdString());
            }
            // Stamping the version it already has would still write the header: a commit, and on a
            // busy disk its sync, at every open. Unchanged schema work above writes nothing.
            if (version != schema.version)
                db.exec(QStringLiteral("PRAGMA user_version=%1").arg(schema.version).toStdString());
            tx.commit();
        }
        return std::make_shared<ModelContainer>(Private{}, info.absoluteFilePath(), schema, options, std::move(kept));
    } catch (const std::exception &e) {
        return std::unexpected(StoreError{StoreError::Code::openFailed, QString::fromUtf8(e.what())});
    }
}

std::unique_ptr<WriteHookRegistration> ModelContainer::addWriteHook(std::shared_ptr<WriteHook> hook) {
    return registerWriteHook(m_path, std::move(hook));
}

std::optional<StoreError> ModelContainer::damage() const {
    std::lock_guard guard(m_damageLock);
    return m_damage;
}

void ModelContainer::noteDamage(const QString &detail) {
    std::lock_guard guard(m_damageLock);
    if (m_damage) return;
    qCWarning(lcStore) << "the store file" << m_path << "is damaged:" << detail;
    m_damage = StoreError{StoreError::Code::damaged, detail};
}

std::expected<std::unique_ptr<ModelContext>, StoreError> ModelContainer::makeContext() {
    try {
        auto db = std::make_unique<SQLite::Database>(m_path.toStdString(), SQLite::OPEN_READWRITE);
        prepareConnection(*db, m_options);
        return std::unique_ptr<ModelContext>(new ModelContext(shared_from_this(), std::move(db)));
    } catch (const std::exception &e) {
        return std::unexpected(StoreError{StoreError::Code::openFailed, QString::fromUtf8(e.what())});
    }
}

std::unique_ptr<SQLite::Database> ModelContainer::lendReader() {
    {
        std::lock_guard held(m_readers->lock);
        if (!m_readers->idle.empty()) {
            auto reader = std::move(m_readers->idle.back());
            m_readers->idle.pop_back();
            return reader;
        }
    }
    auto reader = std::make_unique<SQLite::Database>(m_path.toStdString(), SQLite::OPEN_READWRITE);
    prepareConnection(*reader, m_options);
    return reader;
}

void ModelContainer::giveBack(std::unique_ptr<SQLite::Database> reader) {
    // Its pages go: an idle reader holds its schema and no more.
    sqlite3_db_release_memory(reader->getHandle());
    std::lock_guard held(m_readers->lock);
    if (m_readers->idle.size() < Readers::mostIdle) m_readers->idle.push_back(std::move(reader));
}

std::expected<KeySummary, StoreError> ModelContainer::fetchKeySummary(const EntityDescription &entity,
                                                                     const std::optional<Predicate> &predicate) {
    if (!m_schema->holds(entity))
        return std::unexpected(StoreError{StoreError::Code::fetchFailed, entity.name + QStringLiteral(" is not stored here")});
    // Summed in an aggregate of our own, inside SQLite's loop: about a third less a key than
    // stepping each key out.
    QString sql = QStringLiteral("SELECT pellix_keys(pk) FROM \"") + entity.name + QLatin1Char('"');
    std::vector<StoreValue> binds;
    if (predicate) {
        sql += QStringLiteral(" WHERE ");
        if (!predicate->toSql(entity, sql, binds)) return std::unexpected(StoreError{StoreError::Code::unknownField, entity.name});
    }
    std::unique_ptr<SQLite::Database> reader;
    try {
        reader = lendReader();
    } catch (const std::exception &e) {
        return std::unexpected(StoreError{StoreError::Code::openFailed, QString::fromUtf8(e.what())});
    }
    sqlite3 *const db = reader->getHandle();
    sqlite3_stmt *st = nullptr;
    const QByteArray text = sql.toUtf8();
    int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &st, nullptr);
    for (size_t i = 0; rc == SQLITE_OK && i < binds.size(); ++i) rc = bindStoreValue(st, int(i) + 1, binds[i]);
    KeySummary summary;
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    const bool read = rc == SQLITE_ROW && sqlite3_column_bytes(st, 0) == int(sizeof summary);
    if (read) std::memcpy(&summary, sqlite3_column_blob(st, 0), sizeof summary);
    const QString failure = read ? QString() : rc == SQLITE_ROW ? QStringLiteral("no key summary") : QString::fromUtf8(sqlite3_errmsg(db));
    // Finalised before the reader goes back: no read snapshot stays open on it.
    sqlite3_finalize(st);
    if (!read) {
        const int primary = rc & 0xff;
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) noteDamage(failure);
        return std::unexpected(StoreError{StoreError::Code::fetchFailed, failure});
    }
    giveBack(std::move(reader));
    return summary;
}

}  // namespace pellix::store
