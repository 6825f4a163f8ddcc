#pragma once

#include <QString>

#include <chrono>
#include <cstdint>

namespace pellix::lan {

// Wire constants that the sharing server and its clients must read from one place.
struct LANContract {
    static constexpr const char *infoPath = "/pellix/v1/info";
    static constexpr const char *pairPath = "/pellix/v1/pair";
    static constexpr const char *unpairPath = "/pellix/v1/unpair";
    static constexpr int version = 1;
    static constexpr std::int64_t maxRequestBodyBytes = 16'777'216;
    static constexpr int maxConcurrentGenerations = 2;
    static constexpr int maxDeviceNameLength = 60;
    // Every issued device token starts with this, so a leaked one is easy to recognise.
    static constexpr const char *tokenPrefix = "px_";
    static constexpr int pairingCodeDigits = 8;
    static constexpr std::chrono::seconds pairingCodeLifetime{300};
    static constexpr int maxWrongCodeAttempts = 5;
    static constexpr std::chrono::seconds burnedCodeRetryAfter{60};

    // Keeps only the ASCII decimal digits of a typed code, in order.
    static QString normalisedCode(const QString &code);
};

}  // namespace pellix::lan
