#include "store/storemigration.h"

#include "store/appgroupstoremigration.h"
#include "store/embeddingnorm.h"
#include "store/naturalorder.h"
#include "store/storelog.h"
#include "store/tablelayout.h"
#include "text/textutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace pellix::store {

namespace {

// pellix_norm(blob): the norm a row keeps beside its float32 embedding (normOfEmbedding of the
// blob as the field's codec reads it), for the stage that adds the column.
void normFunction(sqlite3_context *context, int, sqlite3_value **argv) {
    const int bytes = sqlite3_value_type(argv[0]) == SQLITE_BLOB ? sqlite3_value_bytes(argv[0]) : 0;
    std::vector<float> floats;
    if (bytes > 0 && bytes % int(sizeof(float)) == 0) {
        floats.resize(size_t(bytes) / sizeof(float));
        std::memcpy(floats.data(), sqlite3_value_blob(argv[0]), size_t(bytes));
    }
    sqlite3_result_double(context, double(normOfEmbedding(floats)));
}

int userVersion(SQLite::Database &db) { return db.execAndGet("PRAGMA user_version").getInt(); }

std::string quoted(const QString &name) { return (u'"' + name + u'"').toStdString(); }

std::vector<TableShape> shapesOf(int version, const Schema &schema, const MigrationPlan &plan) {
    return version == schema.version ? tableShapes(schema) : plan.tables(version);
}

const TableShape *find(const std::vector<TableShape> &shapes, const QString &name) {
    for (const auto &s : shapes)
        if (s.name == name) return &s;
    return nullptr;
}

// Why the file is not the given version, or nothing. Tables no version describes are left out.
std::optional<QString> unlike(SQLite::Database &db, int version, const Schema &schema, const MigrationPlan &plan) {
    const auto expected = shapesOf(version, schema, plan);
    std::set<QString> described;
    for (const auto *e : schema.entities) described.insert(e->name);
    for (int v = plan.oldestVersion(); v < schema.version; ++v)
        for (const auto &s : plan.tables(v)) described.insert(s.name);
    std::set<QString> stored;
    for (const auto &name : storedTables(db)) stored.insert(name);
    // No layout of any version makes a trigger, and a view may not stand in for a table: a
    // migration's own statements would run the one and read the other.
    SQLite::Statement others(db, "SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') ORDER BY name");
    while (others.executeStep()) {
        const QString type = QString::fromStdString(others.getColumn(0).getString());
        const QString name = QString::fromStdString(others.getColumn(1).getString());
        if (type == QLatin1String("trigger"))
            return QStringLiteral("trigger %1 is not one of version %2").arg(name).arg(version);
        if (described.contains(name)) return QStringLiteral("view %1 stands where a table belongs").arg(name);
    }
    for (const auto &name : described) {
        const TableShape *shape = find(expected, name);
        const bool present = stored.contains(name);
        if (!shape && present) return QStringLiteral("table %1 is not one of version %2").arg(name).arg(version);
        if (shape && !present) return QStringLiteral("version %1 has a table %2, the file none").arg(version).arg(name);
        if (shape && !sameColumns(storedColumns(db, name), *shape))
            return QStringLiteral("table %1 is not laid out as version %2 had it").arg(name).arg(version);
    }
    return std::nullopt;
}

std::map<QString, qint64> rowCounts(SQLite::Database &db) {
    std::map<QString, qint64> counts;
    for (const auto &name : storedTables(db))
        counts[name] = db.execAndGet("SELECT count(*) FROM " + quoted(name)).getInt64();
    return counts;
}

QString zeroFor(const QString &type) {
    if (type == QLatin1String("TEXT")) return QStringLiteral("''");
    if (type == QLatin1String("BLOB")) return QStringLiteral("x''");
    return QStringLiteral("0");
}

// The tables and columns of the next version that the file lacks, then the stage's own work.
void runStage(SQLite::Database &db, const std::vector<TableShape> &next, const MigrationStage &stage) {
    std::set<std::pair<QString, QString>> added;
    std::set<QString> stored;
    for (const auto &name : storedTables(db)) stored.insert(name);
    for (const auto &table : next) {
        if (!stored.contains(table.name)) {
            QString sql = QStringLiteral("CREATE TABLE \"%1\" (pk INTEGER PRIMARY KEY AUTOINCREMENT").arg(table.name);
            for (const auto &c : table.columns)
                sql += QStringLiteral(", \"%1\" %2%3")
                           .arg(c.name, c.type, c.notNull ? QStringLiteral(" NOT NULL") : QString());
            db.exec((sql + u')').toStdString());
            continue;
        }
        std::set<QString> have;
        for (const auto &c : storedColumns(db, table.name)) have.insert(c.name);
        for (const auto &c : table.columns) {
            if (have.contains(c.name)) continue;
            // ADD COLUMN takes a constant default only; a stage's fill gives the real value.
            QString sql = QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN \"%2\" %3").arg(table.name, c.name, c.type);
            if (c.notNull) sql += QStringLiteral(" NOT NULL DEFAULT ") + zeroFor(c.type);
            db.exec(sql.toStdString());
            added.insert({table.name, c.name});
        }
    }
    for (const auto &fill : stage.fills)
        if (added.contains({fill.table, fill.column}))
            db.exec(
                QStringLiteral("UPDATE \"%1\" SET \"%2\" = %3").arg(fill.table, fill.column, fill.value).toStdString());
    for (const auto &sql : stage.statements) db.exec(sql.toStdString());
}

const QString copyingMark = QStringLiteral(".copying-");

// A backup copy being made holds an exclusive lock on its file until it is renamed into place
// or removed; a leftover nobody holds is one whose maker was killed.
struct CopyLock {
    int fd = -1;
    ~CopyLock() {
        if (fd >= 0) ::close(fd);
    }
};

// Removes the backup copies a killed migration of this store left (its own naming only: the
// store's name, a version's backup, the mark and an upper-case UUID, with or without SQLite's
// "-journal"), unless a live one is still writing them.
void removeLeftoverCopies(const QString &path) {
    const QFileInfo store(path);
    const QRegularExpression own(QStringLiteral("^%1\\.v\\d+\\.backup\\.copying-"
                                                "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                                     .arg(QRegularExpression::escape(store.fileName())));
    const QDir folder = store.absoluteDir();
    const QStringList names = folder.entryList({store.fileName() + QStringLiteral(".v*.backup.copying-*")},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const bool journal = name.endsWith(QLatin1String("-journal"));
        const QString copy = journal ? name.chopped(8) : name;
        if (!own.match(copy).hasMatch()) continue;
        if (journal && names.contains(copy)) continue;  // goes with its copy
        const QString full = folder.filePath(copy);
        if (!journal) {
            CopyLock lock{::open(QFile::encodeName(full).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
            if (lock.fd < 0) continue;
            if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) continue;  // still being made
            QFile::remove(full);
        }
        QFile::remove(full + QStringLiteral("-journal"));
    }
}

// A copy of the file as last committed, private, checked, then renamed into place. Answers
// the copy's version: the schema's when another process migrated meanwhile (no backup then).
std::expected<int, QString> backUp(const QString &path, const QString &backup, int version) {
    const QString temporary = backup + copyingMark + text::makeUUIDString();
    CopyLock lock{::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX) != 0) return std::unexpected(QStringLiteral("cannot create ") + temporary);
    LocalStoreFileManager files;
    if (!files.copyStore(path, temporary)) {
        QFile::remove(temporary);
        return std::unexpected(QStringLiteral("the copy to %1 failed").arg(temporary));
    }
    int copied = -1;
    bool sound = false;
    try {
        // One file on its own: the backup must not need a log beside it.
        SQLite::Database b(temporary.toStdString(), SQLite::OPEN_READWRITE);
        registerNaturalCollation(b.getHandle());
        b.exec("PRAGMA journal_mode=DELETE");
        copied = userVersion(b);
        sound = b.execAndGet("PRAGMA quick_check").getString() == "ok";
    } catch (const std::exception &) {
    }
    if (sound && copied == version &&
        std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(backup).constData()) == 0)
        return copied;
    QFile::remove(temporary);
    QFile::remove(temporary + QStringLiteral("-journal"));
    if (sound && copied != version) return copied;
    return std::unexpected(QStringLiteral("the copy of the store did not check"));
}

StoreError failure(const QString &step, const QString &why, const QString &backup) {
    QString detail = step + QStringLiteral(": ") + why;
    if (!backup.isEmpty()) detail += QStringLiteral("; the backup is ") + backup;
    return StoreError{StoreError::Code::migrationFailed, detail};
}

}  // namespace

QString migrationBackupPath(const QString &path, int version) {
    return path + QStringLiteral(".v%1.backup").arg(version);
}

std::expected<void, StoreError> migrateStoreFile(const QString &path, const Schema &schema, const MigrationPlan *plan,
                                                 const StoreMigrationSettings &settings) {
    int version = 0;
    removeLeftoverCopies(path);
    try {
        // Read-only first: a file this build may not change is left exactly as it is.
        SQLite::Database look(path.toStdString(), SQLite::OPEN_READONLY);
        registerNaturalCollation(look.getHandle());
        look.setBusyTimeout(settings.busyTimeoutMs);
        version = userVersion(look);
        if (version == schema.version) return {};
        if (version > schema.version)
            return std::unexpected(StoreError{StoreError::Code::newerSchema, QString::number(version)});
        if (version == 0) {
            if (storedTables(look).empty()) return {};
            return std::unexpected(
                StoreError{StoreError::Code::unrecognisedSchema, QStringLiteral("version 0 with tables")});
        }
        if (!plan || version < plan->oldestVersion())
            return std::unexpected(StoreError{StoreError::Code::olderSchema, QString::number(version)});
        if (auto why = unlike(look, version, schema, *plan))
            return std::unexpected(StoreError{StoreError::Code::unrecognisedSchema, *why});
    } catch (const std::exception &e) {
        return std::unexpected(StoreError{StoreError::Code::openFailed, QString::fromUtf8(e.what())});
    }

    const QFileInfo file(path);
    const QFileInfo log(path + QStringLiteral("-wal"));
    const qint64 size = file.size() + (log.exists() ? log.size() : 0);
    const QStorageInfo volume(file.absolutePath());
    if (volume.isValid() && volume.bytesAvailable() >= 0 && volume.bytesAvailable() < 2 * size)
        return std::unexpected(
            failure(QStringLiteral("before the backup"),
                    QStringLiteral("%1 bytes free, %2 needed").arg(volume.bytesAvailable()).arg(2 * size), QString()));

    const QString backup = migrationBackupPath(path, version);
    QString step = QStringLiteral("backup");
    std::optional<SQLite::Database> db;
    try {
        db.emplace(path.toStdString(), SQLite::OPEN_READWRITE);
        registerNaturalCollation(db->getHandle());
        sqlite3_create_function_v2(db->getHandle(), "pellix_norm", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   nullptr, &normFunction, nullptr, nullptr, nullptr);
        db->setBusyTimeout(settings.busyTimeoutMs);
        if (settings.maxPageCount) db->exec("PRAGMA max_page_count=" + std::to_string(*settings.maxPageCount));
        // In WAL the backup and a second process's look read while this one writes.
        db->exec("PRAGMA journal_mode=WAL");
        db->exec("PRAGMA foreign_keys=OFF");
        auto copied = backUp(path, backup, version);
        if (!copied) return std::unexpected(failure(step, copied.error(), QString()));
        if (*copied == schema.version) return {};

        step = QStringLiteral("start");
        db->exec("BEGIN EXCLUSIVE");
        const int now = userVersion(*db);
        if (now == schema.version) {
            db->exec("COMMIT");
            return {};
        }
        if (now != version) throw std::runtime_error("the file changed to version " + std::to_string(now));
        const auto before = rowCounts(*db);
        for (int v = version; v < schema.version; ++v) {
            step = QStringLiteral("stage %1 to %2").arg(v).arg(v + 1);
            runStage(*db, shapesOf(v + 1, schema, *plan), plan->stage(v));
            if (settings.afterStage) settings.afterStage(v);
        }

        step = QStringLiteral("checks");
        for (const auto &[table, count] : rowCounts(*db)) {
            auto was = before.find(table);
            if (was != before.end() && was->second != count)
                throw std::runtime_error(
                    QStringLiteral("%1 holds %2 rows, not %3").arg(table).arg(count).arg(was->second).toStdString());
        }
        if (SQLite::Statement fk(*db, "PRAGMA foreign_key_check"); fk.executeStep())
            throw std::runtime_error("a row of " + fk.getColumn(0).getString() + " names a missing parent");
        if (auto check = db->execAndGet("PRAGMA quick_check").getString(); check != "ok")
            throw std::runtime_error(check);
        for (const auto &shape : tableShapes(schema))
            if (!sameColumns(storedColumns(*db, shape.name), shape))
                throw std::runtime_error(shape.name.toStdString() + " is not laid out as this version needs");
        db->exec("PRAGMA user_version=" + std::to_string(schema.version));
        db->exec("COMMIT");
    } catch (const std::exception &e) {
        if (db) {
            try {
                if (!sqlite3_get_autocommit(db->getHandle())) db->exec("ROLLBACK");
            } catch (const std::exception &) {
            }
        }
        const bool backedUp = step != QLatin1String("backup");
        qCWarning(lcStore) << "migrating" << path << "from version" << version << "failed at" << step << ":"
                           << e.what();
        return std::unexpected(failure(step, QString::fromUtf8(e.what()), backedUp ? backup : QString()));
    }
    qCInfo(lcStore) << "migrated" << path << "from version" << version << "to" << schema.version << "; backup"
                    << backup;
    return {};
}

}  // namespace pellix::store
