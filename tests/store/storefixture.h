#pragma once

#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/pellixschema.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

namespace pellix::store::test {

// A fresh store file per test, and a plain sqlite3 view of it for checks.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("default.store"));
        reopen();
    }

    void reopen() {
        context.reset();
        container.reset();
        auto c = ModelContainer::open(path);
        ASSERT_TRUE(c.has_value()) << c.error().detail.toStdString();
        container = *c;
        context = newContext();
    }

    std::unique_ptr<ModelContext> newContext() {
        auto ctx = container->makeContext();
        EXPECT_TRUE(ctx.has_value());
        return ctx ? std::move(*ctx) : nullptr;
    }

    // One integer answered by a plain connection to the file.
    qint64 rawInt(const std::string &sql) const {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *st = nullptr;
        qint64 value = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        else
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        sqlite3_finalize(st);
        sqlite3_close(db);
        return value;
    }

    QString rawText(const std::string &sql) const {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *st = nullptr;
        QString value;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            if (sqlite3_column_type(st, 0) == SQLITE_NULL) value = QStringLiteral("<null>");
            else value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        } else {
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return value;
    }

    void rawExec(const std::string &sql) const {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        char *err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) ADD_FAILURE() << err << " in " << sql;
        sqlite3_free(err);
        sqlite3_close(db);
    }

    QTemporaryDir dir;
    QString path;
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<ModelContext> context;
};

}  // namespace pellix::store::test
