#pragma once

#include "tools/builtinfiletools.h"
#include "tools/builtintimertool.h"
#include "tools/builtinweathertool.h"

#include "mcp/websearchmcp.h"
#include "tools/toolregistry.h"

namespace pellix::tools::BuiltInTools {

// Adds this build's built-in tools to the registry, in their offering order.
struct Options {
    BuiltInFileTools files;
    // The desktop's notifications when unset.
    std::shared_ptr<NotificationScheduler> notifications;
    // Offered only when given.
    std::shared_ptr<BuiltInWeatherTool> weather;
    // The pair a "web_search" server offers; routed only when given.
    std::shared_ptr<mcp::WebSearchMCP> webSearch;
};
void install(ToolRegistry &registry, Options options = {});

}  // namespace pellix::tools::BuiltInTools
