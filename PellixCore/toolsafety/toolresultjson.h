#pragma once

#include "text/json.h"

#include <QString>

#include <optional>

namespace pellix {

// The JSON text of tool results: compact, keys sorted, "/" left alone, UTF-8.
namespace ToolResultJSON {
// A JSON object with finite numbers and valid UTF-8 strings; otherwise the fixed error text.
QString encode(const text::Json &object);
// The text returned when encode cannot write its input.
const QString &encodingFailure();
}  // namespace ToolResultJSON

// Text escaped for use inside a JSON string literal, without the quotes.
QString jsonEscaped(const QString &text);

// Parameters and results of MCP requests: one dictionary of JSON values.
struct JSONObject {
    text::Json value = text::Json::object();

    // The stored value, or nothing; plain key lookup only.
    std::optional<text::Json> operator[](const QString &key) const;
};

}  // namespace pellix
