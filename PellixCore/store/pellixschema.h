#pragma once

#include "store/entitydescription.h"

namespace pellix::store {

// The live schema, version 10: every entity of the store, parents before children.
const Schema &pellixSchemaV10();

}  // namespace pellix::store
