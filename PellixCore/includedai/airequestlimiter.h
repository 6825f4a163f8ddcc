#pragma once

#include "account/plusclock.h"

#include <deque>
#include <memory>
#include <mutex>

namespace pellix::includedai {

// The client's own brake on chat requests: at most perMinute in any sliding 60-second window,
// plus a hold the server can ask for. Answers at once; callable from any thread.
class AIRequestLimiter {
public:
    static constexpr qint64 windowMs = 60000;
    static constexpr qint64 maxHoldSeconds = 3600;

    AIRequestLimiter(std::shared_ptr<account::PlusClock> clock, int perMinute)
        : m_clock(std::move(clock)), m_perMinute(perMinute) {}

    // 0 when admitted (and recorded); otherwise the milliseconds until asking again can succeed.
    qint64 tryAcquire();
    // Refuses everything for seconds (1 to 3600) from now, unless a block lasts longer.
    void hold(qint64 seconds);
    void clear();

private:
    std::shared_ptr<account::PlusClock> m_clock;
    int m_perMinute;
    std::mutex m_lock;
    std::deque<qint64> m_sent;
    qint64 m_blockedUntilMs = 0;

    // A clock set back must neither keep stamps "from the future" in the window nor stretch a
    // block past its longest length from now.
    void dropStaleLocked(qint64 now);
};

}  // namespace pellix::includedai
