#pragma once

#include "store/storevalue.h"

#include <QtGlobal>

#include <optional>

namespace pellix::store {

// Guarded conversions: none fails for any floating-point argument, NaN and infinities included.
namespace SafeNumeric {

inline constexpr double maxEpochMs = 8.64e15;  // 100 000 000 days either side of 1970, inclusive
inline constexpr qint64 int64Bound = 9'000'000'000'000'000'000;

// Rounded half away from zero, clamped to ±9e18; NaN gives 0.
qint64 int64(double value);
qint64 epochMs(Date date);
std::optional<Date> date(double epochMs);
float clampedImportance(float importance);
int stars(float importance, int outOf);
qint64 clampedInt(double value, qint64 lower, qint64 upper);

}  // namespace SafeNumeric

}  // namespace pellix::store
