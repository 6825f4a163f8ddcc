#pragma once

#include "text/json.h"

#include <QString>

namespace pellix::mcp {

// Bounds and defuses what a server says about its tools before a model reads it.
namespace MCPToolSanitizer {

inline constexpr qsizetype descriptionLimit = 1200;
inline constexpr qsizetype propertyDescriptionLimit = 400;
// Deeper levels of a schema are dropped (replaced by null), so no schema can exhaust the stack.
inline constexpr int maxSchemaDepth = 64;

QString description(const QString &text);
text::Json schema(const text::Json &value);

}  // namespace MCPToolSanitizer
}  // namespace pellix::mcp
