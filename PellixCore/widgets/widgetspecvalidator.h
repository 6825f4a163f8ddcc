#pragma once

#include "widgets/jsonvalue.h"
#include "widgets/widgetspec.h"

#include <QStringList>

#include <optional>

namespace pellix::widgets {

namespace WidgetSpecValidator {

struct Normalized {
    JSONValue value;
    QStringList repairs;  // distinct, sorted ascending
    bool operator==(const Normalized &) const = default;
};

// Rewrites the shapes models write into the canonical body; never fails.
Normalized normalize(const JSONValue &value, const std::optional<QString> &typeHint);

// Checks a canonical body strictly; repairs nothing. Throws WidgetValidationError with the
// earliest fault's sentence (its one caller, the block parser, turns it into a fallback).
WidgetSpec validate(const JSONValue &value);

}  // namespace WidgetSpecValidator

}  // namespace pellix::widgets
