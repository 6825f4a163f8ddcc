#pragma once

#include "tools/builtinfiletools.h"
#include "tools/toolregistry.h"

namespace pellix::tools::BuiltInTools {

// Adds this build's built-in tools to the registry, in their offering order.
void install(ToolRegistry &registry, BuiltInFileTools files = {});

}  // namespace pellix::tools::BuiltInTools
