#pragma once

#include <QByteArray>
#include <QStringList>

#include <sqlite3.h>

namespace pellix::bench {

// An FTS5 index of the texts, folded as BM25 folds (unicode61, diacritics removed), in the
// file at path (":memory:" for none); nothing when it could not be made.
inline sqlite3 *fts5Index(const char *path, const QStringList &texts) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(content, tokenize = 'unicode61 remove_diacritics 2')", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(content) VALUES (?)", -1, &insert, nullptr);
    for (const QString &t : texts) {
        const QByteArray utf8 = t.toUtf8();
        sqlite3_bind_text(insert, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

}  // namespace pellix::bench
