#pragma once

#include <QLoggingCategory>

namespace pellix::platform {

// Sets the message pattern that starts every diagnostic line with "[Pellix] ". Each area
// declares its own category ("pellix.<area>").
void installLogging();

}  // namespace pellix::platform

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
