#include "store/tablelayout.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>

namespace pellix::store {

namespace {

ColumnShape columnOf(const FieldDescription &f) {
    bool notNull = true;
    switch (f.kind) {
    case FieldKind::OptString:
    case FieldKind::OptInt:
    case FieldKind::OptBool:
    case FieldKind::OptDateTime:
    case FieldKind::OptData:
    case FieldKind::OptStringList:
    case FieldKind::ToOne: notNull = false; break;
    default: break;
    }
    QString type;
    switch (f.kind) {
    case FieldKind::String:
    case FieldKind::OptString:
    case FieldKind::StringList:
    case FieldKind::OptStringList:
    case FieldKind::StringMap: type = QStringLiteral("TEXT"); break;
    case FieldKind::Double:
    case FieldKind::Float: type = QStringLiteral("REAL"); break;
    case FieldKind::OptData:
    case FieldKind::FloatList: type = QStringLiteral("BLOB"); break;
    default: type = QStringLiteral("INTEGER"); break;
    }
    return {f.name, type, notNull};
}

const ColumnShape pkColumn{QStringLiteral("pk"), QStringLiteral("INTEGER"), false};

}  // namespace

QString createTableSql(const EntityDescription &e) {
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (pk INTEGER PRIMARY KEY AUTOINCREMENT").arg(e.name);
    for (size_t i = 0; i < e.fields.size(); ++i) {
        const auto column = columnOf(e.fields[i]);
        sql += QStringLiteral(", \"%1\" %2").arg(column.name, column.type);
        if (column.notNull) sql += QStringLiteral(" NOT NULL");
        if (e.fields[i].kind == FieldKind::ToOne && e.parentRelationship &&
            e.parentRelationship->childParentField == int(i))
            sql += QStringLiteral(" REFERENCES \"%1\"(pk) ON DELETE CASCADE").arg(e.parentRelationship->parent->name);
    }
    for (const auto &f : e.fields)
        if (f.folded) sql += QStringLiteral(", \"%1\" TEXT").arg(foldedColumn(f));
    sql += QStringLiteral(")");
    return sql;
}

QString termsTable(const EntityDescription &entity) {
    const bool any = std::any_of(entity.fields.begin(), entity.fields.end(), [](const auto &f) { return f.termStatistics; });
    return any ? entity.name + QStringLiteral("Terms") : QString();
}

QString createTermsTableSql(const EntityDescription &e) {
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (pk INTEGER PRIMARY KEY REFERENCES \"%2\"(pk) ON DELETE CASCADE")
                      .arg(termsTable(e), e.name);
    for (const auto &f : e.fields)
        if (f.termStatistics) sql += QStringLiteral(", \"%1\" BLOB").arg(termsColumn(f));
    return sql + QStringLiteral(")");
}

TableShape tableShape(const EntityDescription &entity) {
    TableShape shape{entity.name, {}};
    for (const auto &f : entity.fields) {
        shape.columns.push_back(columnOf(f));
        if (f.folded) shape.derived.push_back(foldedColumn(f));
        if (f.termStatistics) shape.derived.push_back(termsColumn(f));
    }
    return shape;
}

std::vector<TableShape> tableShapes(const Schema &schema) {
    std::vector<TableShape> shapes;
    for (const auto *e : schema.entities) shapes.push_back(tableShape(*e));
    return shapes;
}

std::vector<QString> storedTables(SQLite::Database &db) {
    std::vector<QString> names;
    SQLite::Statement q(
        db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    while (q.executeStep()) names.push_back(QString::fromStdString(q.getColumn(0).getString()));
    return names;
}

std::vector<ColumnShape> storedColumns(SQLite::Database &db, const QString &table) {
    std::vector<ColumnShape> columns;
    SQLite::Statement q(db, "SELECT name, type, \"notnull\" FROM pragma_table_info(?)");
    q.bind(1, table.toStdString());
    while (q.executeStep())
        columns.push_back({QString::fromStdString(q.getColumn(0).getString()),
                           QString::fromStdString(q.getColumn(1).getString()), q.getColumn(2).getInt() != 0});
    return columns;
}

bool sameColumns(std::vector<ColumnShape> stored, const TableShape &shape) {
    std::erase_if(stored, [&](const ColumnShape &c) {
        return std::find(shape.derived.begin(), shape.derived.end(), c.name) != shape.derived.end();
    });
    std::vector<ColumnShape> wanted = shape.columns;
    wanted.insert(wanted.begin(), pkColumn);
    auto byName = [](const ColumnShape &a, const ColumnShape &b) { return a.name < b.name; };
    std::sort(stored.begin(), stored.end(), byName);
    std::sort(wanted.begin(), wanted.end(), byName);
    return stored == wanted;
}

}  // namespace pellix::store
