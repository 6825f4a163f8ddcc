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
// The table beside an entity's that keeps its fields' term statistics (termsColumn), keyed by the
// row's pk and gone with it: a ranked read walks these narrow rows, not the wide ones. Empty when
// the entity keeps none. Derived, like the folded copies: open makes and fills it.
QString termsTable(const EntityDescription &entity);
QString createTermsTableSql(const EntityDescription &entity);
std::vector<TableShape> tableShapes(const Schema &schema);

// The file's own tables, SQLite's internal ones left out, and one table's columns (pk included).
std::vector<QString> storedTables(SQLite::Database &db);
std::vector<ColumnShape> storedColumns(SQLite::Database &db, const QString &table);

// Equal names, types and nullness, in any order: ADD COLUMN appends, and reads go by name. The
// shape's derived columns may be there or not.
bool sameColumns(std::vector<ColumnShape> stored, const TableShape &shape);

}  // namespace pellix::store
