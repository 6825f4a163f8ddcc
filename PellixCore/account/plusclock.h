#pragma once

#include "platform/clock.h"

namespace pellix::account {

// The clock every cloud service is given: milliseconds since 1970, rounded to the nearest.
using PlusClock = platform::Clock;
using SystemPlusClock = platform::SystemClock;

}  // namespace pellix::account
