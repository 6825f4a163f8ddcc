#include "platform/clock.h"

namespace pellix::platform {

qint64 SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace pellix::platform
