/*
 * Defines the pellix.mcp logging category, reached through lcMcp.
 */
#include "mcp/mcplogging.h"

Q_LOGGING_CATEGORY(lcMcp, "pellix.mcp")
