#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <stop_token>

namespace pellix::platform {

// How the device owner can authenticate. Only `credentialOnly` and `none` occur on Linux; the
// biometric cases are kept for the texts that name them.
enum class AppAuthAvailability { faceID, touchID, opticID, credentialOnly, none };

bool isAvailable(AppAuthAvailability a);
QString methodName(AppAuthAvailability a);

// The outcome of one authentication.
enum class AppAuthResult { success, cancelled, failed, unavailable };

// Device-owner authentication.
class AppAuthenticating {
public:
    virtual ~AppAuthenticating() = default;
    // Quick and without asking the user anything.
    virtual AppAuthAvailability availability() = 0;
    // `reason` is what the prompt says it is for; a stop ends the prompt as cancelled.
    virtual QCoro::Task<AppAuthResult> authenticate(QString reason, std::stop_token stop = {}) = 0;
};

}  // namespace pellix::platform
