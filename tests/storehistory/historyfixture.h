#pragma once

#include "store/modelcontainer.h"
#include "store/pellixschema.h"
#include "storehistory/pellixmigrationplan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <map>

namespace pellix::storehistory::test {

// Every row of every table, by table and pk, each column by name.
using Row = std::map<QString, QVariant>;
using Rows = std::map<QString, std::map<qint64, Row>>;

inline QString fixtureStore(int version) {
    return QDir(QStringLiteral(PELLIX_HISTORY_STORES)).filePath(QStringLiteral("v%1.store").arg(version));
}

inline QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QVariant columnValue(const SQLite::Column &c) {
    switch (c.getType()) {
    case SQLITE_INTEGER: return QVariant(qint64(c.getInt64()));
    case SQLITE_FLOAT: return QVariant(c.getDouble());
    case SQLITE_TEXT: return QVariant(QString::fromStdString(c.getString()));
    case SQLITE_BLOB: return QVariant(QByteArray(static_cast<const char *>(c.getBlob()), c.getBytes()));
    default: return QVariant();
    }
}

// Read through a connection that writes nothing; the tables with a pk, and the sequence.
inline Rows dump(const QString &path) {
    Rows rows;
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Statement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (tables.executeStep()) {
        const auto name = tables.getColumn(0).getString();
        auto &table = rows[QString::fromStdString(name)];
        const bool hasPk = name != "sqlite_sequence";
        SQLite::Statement q(db, "SELECT " + std::string(hasPk ? "pk, " : "rowid, ") + "* FROM \"" + name + "\"");
        while (q.executeStep()) {
            Row row;
            for (int i = 1; i < q.getColumnCount(); ++i)
                row[QString::fromUtf8(q.getColumnName(i))] = columnValue(q.getColumn(i));
            table[q.getColumn(0).getInt64()] = row;
        }
    }
    return rows;
}

inline qint64 userVersion(const QString &path) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    return db.execAndGet("PRAGMA user_version").getInt64();
}

inline void execute(const QString &path, const std::string &sql) {
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
}

class HistoryFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("default.store"));
    }

    // A private copy of a version's store file, as the user's "default.store".
    void useVersion(int version) {
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(fixtureStore(version), path)) << fixtureStore(version).toStdString();
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }

    std::expected<std::shared_ptr<store::ModelContainer>, store::StoreError> openWithPlan(
        store::ModelContainer::Options options = {}, const store::MigrationPlan *plan = pellixMigrationPlan().get()) {
        return store::ModelContainer::open(path, store::pellixSchemaV11(), std::move(options), plan);
    }

    QString backupOf(int version) const { return path + QStringLiteral(".v%1.backup").arg(version); }
};

}  // namespace pellix::storehistory::test
