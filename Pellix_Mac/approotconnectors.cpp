#include "Pellix_Mac/approot.h"

#include "mcpconnectors/mcpconnector.h"

namespace pellix::app {

void AppRoot::installConnectors(const Environment &environment) {
    // A test hands in entries on loopback, so nothing here reaches a vendor's host.
    m_connectors = environment.connectors.empty()
                       ? std::make_shared<const mcpconnectors::MCPConnectors>()
                       : std::make_shared<const mcpconnectors::MCPConnectors>(environment.connectors);
}

}  // namespace pellix::app
