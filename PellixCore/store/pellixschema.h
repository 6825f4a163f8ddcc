#pragma once

#include "store/entitydescription.h"

namespace pellix::store {

// The live schema, version 11: every entity of the store, parents before children.
const Schema &pellixSchemaV11();

}  // namespace pellix::store
