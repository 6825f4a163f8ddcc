#include "adapters/adapterenvironment.h"

#include "network/curltransport.h"

namespace pellix::adapters {

AdapterEnvironment AdapterEnvironment::resolved() const {
    AdapterEnvironment env = *this;
    if (!env.transport) env.transport = std::make_shared<network::CurlTransport>();
    if (!env.sleep) env.sleep = llm::HTTPRetry::defaultSleep();
    if (!env.random) env.random = llm::HTTPRetry::defaultRandom();
    if (!env.clock) env.clock = std::make_shared<platform::SystemClock>();
    return env;
}

}  // namespace pellix::adapters
