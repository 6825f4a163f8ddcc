#pragma once

#include "text/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace pellix::tools {

// The platform's plain writer: compact, and every "/" escaped (only strings can hold one).
QString plainJSON(const text::Json &value);

// Standard Base64 with its padding and nothing else: a line break, a blank or a data-URL
// prefix makes it fail. Text longer than maxBytes would decode to is refused before decoding.
enum class Base64Result { decoded, invalid, tooLarge };
Base64Result strictBase64(const QString &text, qint64 maxBytes, QByteArray &out);

}  // namespace pellix::tools
