/*
 * Holds at most one numeric pairing code and checks what a device sends against it. Making a code
 * also clears the wrong-attempt count and any lockout; a code ends by being redeemed, by too many
 * wrong attempts or by switching pairing off. Expiry has no timer and is tested against the clock
 * on use. One mutex guards all of this state.
 */
#include "sharing/handoffpairingcodes.h"

#include "lan/lancontract.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace pellix::sharing {

HandoffPairingCodes::HandoffPairingCodes(qint64 lifetimeMs, qint64 maxWrong, HandoffClock now, RandomSource random)
    : m_lifetimeMs(lifetimeMs), m_maxWrong(maxWrong), m_now(std::move(now)), m_random(std::move(random)) {}

HandoffPairingCodes::RandomSource HandoffPairingCodes::secureRandom() {
    return [] {
        // Rejection sampling keeps the draw uniform below 10^8.
        constexpr std::uint32_t range = 100'000'000;
        // The largest multiple of the range that fits, 4,200,000,000. Values from there up are
        // drawn again, as they would make the lowest codes more likely.
        constexpr std::uint32_t bound = std::numeric_limits<std::uint32_t>::max() - std::numeric_limits<std::uint32_t>::max() % range;
        for (;;) {
            std::uint32_t value = 0;
            if (RAND_bytes(reinterpret_cast<unsigned char *>(&value), sizeof value) != 1)
                throw std::runtime_error("no secure random bytes");
            if (value < bound) return value % range;
        }
    };
}

bool HandoffPairingCodes::isEnabled() const {
    std::lock_guard lock(m_lock);
    return m_enabled;
}

void HandoffPairingCodes::setEnabled(bool enabled) {
    std::lock_guard lock(m_lock);
    m_enabled = enabled;
    // Enabling again while already enabled also replaces the code and lifts a lockout.
    if (enabled)
        makeCode();
    else
        m_code.reset();
}

std::optional<HandoffPairingCodes::Current> HandoffPairingCodes::current() const {
    std::lock_guard lock(m_lock);
    // The code is already invalid at the exact millisecond of expiry, as in redeem().
    if (!m_enabled || !m_code || !(m_now() < m_expiresAt)) return std::nullopt;
    return Current{*m_code, m_expiresAt};
}

QString HandoffPairingCodes::regenerate() {
    std::lock_guard lock(m_lock);
    m_enabled = true;
    return makeCode();
}

HandoffPairingCodes::Redeem HandoffPairingCodes::redeem(const QString &sent) {
    std::lock_guard lock(m_lock);
    if (!m_enabled) return Redeem::notEnabled();
    const qint64 now = m_now();
    // Rounded up to whole seconds: 1 ms left gives 1, 1001 ms give 2.
    if (now < m_lockedUntil) return Redeem::lockedOut(std::max<qint64>(1, (m_lockedUntil - now + 999) / 1000));
    // With no code left, or an expired one, an attempt still counts towards the lockout.
    if (!m_code) return registerWrongAttempt(now);
    if (now >= m_expiresAt) return registerWrongAttempt(now);
    const QString normalised = lan::LANContract::normalisedCode(sent);
    if (normalised.size() != m_code->size()) return registerWrongAttempt(now);
    if (!constantTimeEquals(normalised, *m_code)) return registerWrongAttempt(now);
    // A code works once. Pairing stays enabled, but further attempts count as wrong until a new
    // code is made.
    m_code.reset();
    m_wrongAttempts = 0;
    return Redeem::accepted();
}

bool HandoffPairingCodes::constantTimeEquals(const QString &a, const QString &b) {
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    if (x.size() != y.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < x.size(); ++i) diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0;
}

QString HandoffPairingCodes::makeCode() {
    const std::uint32_t value = m_random() % 100'000'000u;
    m_code = QStringLiteral("%1").arg(value, lan::LANContract::pairingCodeDigits, 10, QChar(u'0'));
    m_expiresAt = m_now() + m_lifetimeMs;
    m_wrongAttempts = 0;
    m_lockedUntil = distantPast;
    return *m_code;
}

HandoffPairingCodes::Redeem HandoffPairingCodes::registerWrongAttempt(qint64 now) {
    ++m_wrongAttempts;
    // With a maximum of 5, four attempts return wrongOrExpired and the fifth discards the code.
    // The count is not cleared when the lockout ends, so the next attempt locks again until
    // makeCode() runs.
    if (m_wrongAttempts < m_maxWrong) return Redeem::wrongOrExpired();
    m_code.reset();
    const qint64 lockout = std::chrono::milliseconds(lan::LANContract::burnedCodeRetryAfter).count();
    m_lockedUntil = now + lockout;
    return Redeem::lockedOut(lockout / 1000);
}

}  // namespace pellix::sharing
