/*
 * Fetches the tool networks' builder through a named entry of the networks' library and turns a
 * failed lookup into an exception.
 */
#include "imagetools/toolnetwork.h"

#include "imagetools/imagetoolerror.h"
#include "neural/networklibrary.h"

namespace pellix::imagetools {

ToolNetworkBuilding &toolNetworkBuilding() {
    const auto entry = neural::NetworkLibrary::entry("pellix_tool_networks");
    if (!entry) throw ImageToolError::invalidInput(entry.error());
    // The cast is unchecked: the entry must have exactly this signature. The caller gets a
    // reference and owns nothing.
    return *reinterpret_cast<ToolNetworkBuilding *(*)()>(*entry)();
}

}  // namespace pellix::imagetools
