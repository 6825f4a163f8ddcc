#include "store/safenumeric.h"

#include <algorithm>
#include <cmath>

namespace pellix::store::SafeNumeric {

qint64 int64(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r >= double(int64Bound)) return int64Bound;
    if (r <= -double(int64Bound)) return -int64Bound;
    return qint64(r);
}

qint64 epochMs(Date date) { return int64(double(toMicroseconds(date)) / 1000.0); }

std::optional<Date> date(double ms) {
    if (!std::isfinite(ms) || std::fabs(ms) > maxEpochMs) return std::nullopt;
    return fromMicroseconds(std::llround(ms * 1000.0));
}

float clampedImportance(float importance) {
    if (std::isnan(importance)) return 0.5f;
    return std::clamp(importance, 0.0f, 1.0f);
}

int stars(float importance, int outOf) {
    const float scaled = clampedImportance(importance) * float(outOf);
    const long rounded = std::lround(scaled);
    return int(std::max<long>(0, std::min<long>(rounded, outOf)));
}

qint64 clampedInt(double value, qint64 lower, qint64 upper) {
    if (std::isnan(value)) return lower;
    const double r = std::round(value);
    if (r <= double(lower)) return lower;
    if (r >= double(upper)) return upper;
    return qint64(r);
}

}  // namespace pellix::store::SafeNumeric
