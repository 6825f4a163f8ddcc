#pragma once

#include "async/asyncevent.h"
#include "platform/appauthenticating.h"

#include <QStringList>

#include <deque>
#include <stop_token>

namespace pellix::test {

// Answers prompts from a script; a held prompt stays up until released.
class ScriptedAuthenticator final : public platform::AppAuthenticating {
public:
    platform::AppAuthAvailability available = platform::AppAuthAvailability::credentialOnly;
    std::deque<platform::AppAuthResult> outcomes;
    QStringList reasons;  // every prompt raised
    bool hold = false;
    async::AsyncEvent release;
    bool stopped = false;  // a held prompt was told to stop (it then ends cancelled)

    platform::AppAuthAvailability availability() override { return available; }
    QCoro::Task<platform::AppAuthResult> authenticate(QString reason, std::stop_token stop) override {
        reasons << reason;
        auto outcome = outcomes.empty() ? platform::AppAuthResult::failed : outcomes.front();
        if (!outcomes.empty()) outcomes.pop_front();
        if (hold) {
            auto event = release;
            std::stop_callback onStop(stop, [this, event] {
                stopped = true;
                event.set();
            });
            auto waiting = event.wait();
            co_await std::move(waiting);
            if (stopped) outcome = platform::AppAuthResult::cancelled;
        }
        co_return outcome;
    }
};

}  // namespace pellix::test
