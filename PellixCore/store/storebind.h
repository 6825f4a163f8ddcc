#pragma once

#include "store/storevalue.h"

struct sqlite3_stmt;

namespace pellix::store {

// Binds a stored value to a statement's parameter as the file keeps it; SQLite's result code.
int bindStoreValue(sqlite3_stmt *stmt, int index, const StoreValue &value);

}  // namespace pellix::store
