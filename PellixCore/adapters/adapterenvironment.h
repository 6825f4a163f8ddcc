#pragma once

#include "llm/httpretry.h"
#include "llm/retrypolicy.h"
#include "network/httptransport.h"
#include "platform/clock.h"

#include <QString>

#include <functional>
#include <memory>

namespace pellix::adapters {

// What every adapter is built with; the client factory fills it, tests inject their own.
struct AdapterEnvironment {
    std::shared_ptr<network::HttpTransport> transport;
    llm::RetryPolicy retryPolicy = llm::RetryPolicy::standard();
    llm::HTTPRetry::Sleep sleep;    // empty: HTTPRetry::defaultSleep()
    llm::HTTPRetry::Random random;  // empty: HTTPRetry::defaultRandom()
    std::shared_ptr<const platform::Clock> clock;  // empty: the system clock

    // A copy with every empty field given its live default.
    AdapterEnvironment resolved() const;
};

}  // namespace pellix::adapters
