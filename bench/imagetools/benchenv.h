#pragma once

#include <QtGlobal>

namespace pellix::bench {

// A positive whole number from the environment, else the fallback.
inline int envInt(const char *name, int fallback) {
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

}  // namespace pellix::bench
