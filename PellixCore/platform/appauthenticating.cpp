#include "platform/appauthenticating.h"

namespace pellix::platform {

bool isAvailable(AppAuthAvailability a) { return a != AppAuthAvailability::none; }

QString methodName(AppAuthAvailability a) {
    switch (a) {
    case AppAuthAvailability::faceID: return QStringLiteral("Face ID");
    case AppAuthAvailability::touchID: return QStringLiteral("Touch ID");
    case AppAuthAvailability::opticID: return QStringLiteral("Optical ID");
    // The lock screen's and the footer's word for the account password here.
    case AppAuthAvailability::credentialOnly: return QStringLiteral("your password");
    case AppAuthAvailability::none: break;
    }
    return QStringLiteral("a device passcode");
}

}  // namespace pellix::platform
