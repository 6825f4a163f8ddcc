/*
 * Drives timed coroutines from a clock that the test moves by hand, so no test has to wait in real
 * time. The function handed to the code under test points back at this object, which must
 * therefore outlive it.
 */
#pragma once

#include "async/asyncevent.h"
#include "async/sleep.h"
#include "platform/clock.h"

#include <memory>
#include <vector>

namespace pellix::toolapproval::approvaltest {

// Sleeps that end when the test moves its clock past their deadline (or when stopped).
class FakeSleep {
public:
    platform::TestClock clock{0};

    async::SleepFunction function() {
        return [this](std::chrono::milliseconds d, std::stop_token t) { return sleep(this, d, std::move(t)); };
    }
    void advance(std::chrono::milliseconds d) {
        clock.advance(d);
        for (const auto &s : m_sleepers)
            if (s->deadline <= clock.nowMs()) s->done.set();
    }
    int sleeping() const {
        int n = 0;
        for (const auto &s : m_sleepers) n += s->done.isSet() ? 0 : 1;
        return n;
    }

private:
    struct Sleeper {
        qint64 deadline = 0;
        async::AsyncEvent done;
    };
    static QCoro::Task<bool> sleep(FakeSleep *self, std::chrono::milliseconds d, std::stop_token t) {
        auto s = std::make_shared<Sleeper>();
        s->deadline = self->clock.nowMs() + d.count();
        // A zero or negative duration ends at once, without needing a later advance.
        if (s->deadline <= self->clock.nowMs()) s->done.set();
        self->m_sleepers.push_back(s);
        // If the token is already stopped, the callback runs inside this constructor, so the sleep
        // ends at once and returns false.
        std::stop_callback onStop(t, [s] { s->done.set(); });
        co_await s->done.wait();
        co_return !t.stop_requested();
    }
    std::vector<std::shared_ptr<Sleeper>> m_sleepers;
};

}  // namespace pellix::toolapproval::approvaltest
