#pragma once

#include <QLoggingCategory>

namespace pellix::platform {

// Sets the message pattern that starts every diagnostic line with "[Pellix] ". Each area
// declares its own category ("pellix.<area>"); their debug messages stay off unless
// QT_LOGGING_RULES turns them on. Also drops Qt's repeated font-fallback warning
// ("OpenType support missing for …") and its note on a missing runtime folder; every other
// message goes on to the handler found installed, without a "[Pellix] " of its own in front.
void installLogging();

}  // namespace pellix::platform

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
