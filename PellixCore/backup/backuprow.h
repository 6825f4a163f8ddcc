#pragma once

#include "store/storevalue.h"
#include "text/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace pellix::backup {

// Typed reads out of one backup row (a JSON object) and the one date rule of every writer.
// A missing member, null or a value of another kind reads as no value; nothing throws.
// Booleans are their own kind: true is never the number 1, but a number can read as a flag.
namespace BackupRow {

std::optional<QString> string(const QString &key, const text::Json &row);
// A number that is not a boolean.
std::optional<double> doubleValue(const QString &key, const text::Json &row);
// A number that is not a boolean, a fraction truncated toward zero; beyond the 64-bit range it
// saturates at the bound.
std::optional<qint64> intValue(const QString &key, const text::Json &row);
// A boolean, or any number (true when not zero, so 0.5 is true).
std::optional<bool> boolValue(const QString &key, const text::Json &row);
// An array's string elements in order; every other element is skipped.
std::optional<QStringList> strings(const QString &key, const text::Json &row);
// A finite number of milliseconds since 1970 of magnitude at most 8.64e15; fractions of a
// millisecond survive down to the store's microsecond.
std::optional<store::Date> date(const QString &key, const text::Json &row);

// Milliseconds since 1970, halves rounded away from zero. Store dates are whole microseconds,
// so the count is exact and always within the ±9e18 clamp.
qint64 millis(store::Date date);

// What the decoders take as a row's identity: a string of at least one character, untrimmed.
std::optional<QString> identity(const text::Json &row, const char *key = "id");

}  // namespace BackupRow

}  // namespace pellix::backup
