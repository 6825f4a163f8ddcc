#pragma once

#include <QStringView>

struct sqlite3;

namespace pellix::store {

// The "localized standard" order of texts, as file names are sorted: case-insensitive, and a
// run of digits compares by its numeric value ("a2" before "a10"; "a01" and "a1" are equal).
// Texts equal in this order are told apart by the caller (the store by pk).
int naturalCompare(QStringView a, QStringView b);

// The SQL collation of naturalCompare. The store registers it on every connection it opens;
// no index or stored object uses it, so other SQLite tools still read the file.
inline constexpr const char *naturalCollation = "pellix_natural";
void registerNaturalCollation(sqlite3 *db);

}  // namespace pellix::store
