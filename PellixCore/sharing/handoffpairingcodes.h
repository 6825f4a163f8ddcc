#pragma once

#include "sharing/handoffratelimiter.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

namespace pellix::sharing {

// The one-time numeric code a new device types to pair. Thread-safe; the clock and the
// random source run under the lock and must not call back.
class HandoffPairingCodes {
public:
    using RandomSource = std::function<std::uint32_t()>;

    struct Redeem {
        enum class Kind { lockedOut, accepted, wrongOrExpired, notEnabled };
        Kind kind = Kind::notEnabled;
        qint64 waitSeconds = 0;  // lockedOut only, 1 or more
        bool operator==(const Redeem &) const = default;
        static Redeem lockedOut(qint64 wait) { return {Kind::lockedOut, wait}; }
        static Redeem accepted() { return {Kind::accepted, 0}; }
        static Redeem wrongOrExpired() { return {Kind::wrongOrExpired, 0}; }
        static Redeem notEnabled() { return {Kind::notEnabled, 0}; }
    };
    struct Current {
        QString digits;
        qint64 expiresAtMs = 0;
        bool operator==(const Current &) const = default;
    };

    HandoffPairingCodes(qint64 lifetimeMs, qint64 maxWrong, HandoffClock now, RandomSource random);
    // Uniform over 0 … 99,999,999 from the system's secure generator.
    static RandomSource secureRandom();

    bool isEnabled() const;
    void setEnabled(bool enabled);
    std::optional<Current> current() const;
    QString regenerate();
    Redeem redeem(const QString &sent);

    // Byte counts and every byte compared, without an early exit.
    static bool constantTimeEquals(const QString &a, const QString &b);

private:
    static constexpr qint64 distantPast = std::numeric_limits<qint64>::min() / 2;
    QString makeCode();                   // lock held
    Redeem registerWrongAttempt(qint64 now);  // lock held

    mutable std::mutex m_lock;
    const qint64 m_lifetimeMs;
    const qint64 m_maxWrong;
    const HandoffClock m_now;
    const RandomSource m_random;
    std::optional<QString> m_code;
    qint64 m_expiresAt = distantPast;
    qint64 m_wrongAttempts = 0;
    qint64 m_lockedUntil = distantPast;
    bool m_enabled = false;
};

}  // namespace pellix::sharing
