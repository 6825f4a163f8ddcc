#pragma once

#include "platform/appauthenticating.h"

namespace pellix::test {

// Lets the unlock through only while the test allows it: the lock screen asks by itself as soon
// as the lock comes on in front, and such a prompt must not open it behind the test's back.
class UnlocksWhenAllowed final : public platform::AppAuthenticating {
public:
    platform::AppAuthAvailability availability() override { return platform::AppAuthAvailability::credentialOnly; }
    QCoro::Task<platform::AppAuthResult> authenticate(QString, std::stop_token) override {
        co_return allowed ? platform::AppAuthResult::success : platform::AppAuthResult::cancelled;
    }
    bool allowed = false;
};

}  // namespace pellix::test
