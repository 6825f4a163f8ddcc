#pragma once

#include "store/migrationplan.h"

#include <vector>

namespace pellix::storehistory {

// The store's entity tables as schema versions 1 to 10 laid them out, written out in full and
// never derived from the live classes: a live class that changes a stored field raises the
// version, and these stay as they were.
std::vector<store::TableShape> tablesOfVersion(int version);

inline constexpr int oldestVersion = 1;
inline constexpr int newestFrozenVersion = 10;

}  // namespace pellix::storehistory
