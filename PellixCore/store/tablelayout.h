#pragma once

#include "store/entitydescription.h"
#include "store/migrationplan.h"

#include <QString>

#include <SQLiteCpp/Database.h>

#include <vector>

namespace pellix::store {

// How an entity is laid out in the file (README "How it works").
QString createTableSql(const EntityDescription &entity);
TableShape tableShape(const EntityDescription &entity);
std::vector<TableShape> tableShapes(const Schema &schema);

// The file's own tables, SQLite's internal ones left out, and one table's columns (pk included).
std::vector<QString> storedTables(SQLite::Database &db);
std::vector<ColumnShape> storedColumns(SQLite::Database &db, const QString &table);

// Equal names, types and nullness, in any order: ADD COLUMN appends, and reads go by name. The
// shape's derived columns may be there or not.
bool sameColumns(std::vector<ColumnShape> stored, const TableShape &shape);

}  // namespace pellix::store
