#include "platform/logging.h"

Q_LOGGING_CATEGORY(lcPlatform, "pellix.platform")

namespace pellix::platform {

void installLogging() {
    qSetMessagePattern(QStringLiteral("[Pellix] %{if-category}%{category}: %{endif}%{message}"));
}

}  // namespace pellix::platform
