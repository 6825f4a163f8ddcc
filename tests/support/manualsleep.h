#pragma once

#include "async/asyncevent.h"
#include "async/sleep.h"
#include "support/testsupport.h"

#include <memory>
#include <stop_token>
#include <vector>

namespace pellix::test {

// A sleep the test ends by hand: each call waits until fired (true) or stopped (false).
// Needs the async area.
struct ManualSleep {
    struct Call {
        std::chrono::milliseconds duration{};
        std::stop_token stop;
        bool fired = false;
        bool ended = false;
        async::AsyncEvent wake;
    };
    std::vector<std::shared_ptr<Call>> calls;

    async::SleepFunction function() {
        return [this](std::chrono::milliseconds d, std::stop_token stop) -> QCoro::Task<bool> {
            auto call = std::make_shared<Call>();
            call->duration = d;
            call->stop = stop;
            calls.push_back(call);
            std::stop_callback onStop(stop, [call] { call->wake.set(); });
            co_await call->wake.wait();
            call->ended = true;
            co_return call->fired && !stop.stop_requested();
        };
    }
    void fire(std::size_t i) {
        calls.at(i)->fired = true;
        calls.at(i)->wake.set();
    }
    // A sleep started on a later turn: wait until n calls were made.
    bool waitForCalls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        return runUntil([&] { return calls.size() >= n; }, limit);
    }
    // The calls still waiting.
    std::size_t pending() const {
        std::size_t n = 0;
        for (const auto &c : calls) n += c->ended ? 0 : 1;
        return n;
    }
};

}  // namespace pellix::test
