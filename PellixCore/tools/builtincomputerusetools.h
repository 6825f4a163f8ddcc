#pragma once

#include "computeruse/computerusetools.h"
#include "tools/toolregistry.h"

#include <memory>

namespace pellix::tools::BuiltInComputerUseTools {

// Routes the four "mac_" tools to the computer-use executor; they are offered while computer
// use is on and the accessibility bus is reachable.
void install(ToolRegistry &registry, std::shared_ptr<computeruse::ComputerUseTools> tools);

}  // namespace pellix::tools::BuiltInComputerUseTools
