#pragma once

#include "async/asyncevent.h"
#include "platform/appauthenticating.h"

#include <QStringList>

#include <deque>

namespace pellix::test {

// Answers prompts from a script; a held prompt stays up until released.
class ScriptedAuthenticator final : public platform::AppAuthenticating {
public:
    platform::AppAuthAvailability available = platform::AppAuthAvailability::credentialOnly;
    std::deque<platform::AppAuthResult> outcomes;
    QStringList reasons;  // every prompt raised
    bool hold = false;
    async::AsyncEvent release;

    platform::AppAuthAvailability availability() override { return available; }
    QCoro::Task<platform::AppAuthResult> authenticate(QString reason, std::stop_token) override {
        reasons << reason;
        const auto outcome = outcomes.empty() ? platform::AppAuthResult::failed : outcomes.front();
        if (!outcomes.empty()) outcomes.pop_front();
        if (hold) {
            auto event = release;
            auto waiting = event.wait();
            co_await std::move(waiting);
        }
        co_return outcome;
    }
};

}  // namespace pellix::test
