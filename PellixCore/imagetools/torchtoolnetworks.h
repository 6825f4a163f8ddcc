#pragma once

#include "imagetools/toolnetwork.h"

namespace pellix::imagetools {

// The tools' networks on libtorch: what the networks' library hands the tools.
ToolNetworkBuilding &torchToolNetworks();

}  // namespace pellix::imagetools
