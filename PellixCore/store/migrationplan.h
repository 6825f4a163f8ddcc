#pragma once

#include <QString>

#include <vector>

namespace pellix::store {

// One column as `PRAGMA table_info` reports it.
struct ColumnShape {
    QString name;
    QString type;  // the declared type: TEXT, INTEGER, REAL or BLOB
    bool notNull = false;

    friend bool operator==(const ColumnShape &, const ColumnShape &) = default;
};

// One entity's table as a schema version laid it out: `pk` first (not listed), then these.
struct TableShape {
    QString name;
    std::vector<ColumnShape> columns;
    std::vector<QString> derived;  // columns the store keeps of its own accord (folded copies), in no layout
};

// What a stage runs besides adding the tables and columns the next version has.
struct MigrationStage {
    struct Fill {
        QString table;
        QString column;
        QString value;  // an SQL expression over the row; only for a column this stage adds
    };
    std::vector<Fill> fills;
    std::vector<QString> statements;  // run after the tables and columns, in order
};

// The store's earlier schema versions and how each reaches the next. The store recognises a
// file's version by its tables, and carries it to the current one in one transaction.
class MigrationPlan {
public:
    virtual ~MigrationPlan() = default;

    virtual int oldestVersion() const = 0;
    // The entity tables of version (oldestVersion() up to the schema's version - 1).
    virtual std::vector<TableShape> tables(int version) const = 0;
    // The stage from version to version + 1.
    virtual MigrationStage stage(int version) const = 0;
};

}  // namespace pellix::store
