#pragma once

#include "widgets/jsonvalue.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pellix::widgets {

// Reads the JSON that models write (comments, odd quotes, bare words, cut-off documents) and
// names every kind of repair it made. Pure; bounded by the caps below for any input.
namespace LenientJSON {

inline constexpr qsizetype maxScalars = 200000;
inline constexpr int maxDepth = 20;
inline constexpr int maxValues = 50000;

struct Result {
    JSONValue value;      // an array or an object
    QStringList repairs;  // distinct, sorted ascending
    bool operator==(const Result &) const = default;
};

std::optional<Result> parse(const QString &text);

}  // namespace LenientJSON

}  // namespace pellix::widgets
