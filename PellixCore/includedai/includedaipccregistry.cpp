/*
 * Holds the process's engine behind a lock and decides which engine answers a chat.
 */
#include "includedai/includedaipccregistry.h"

namespace pellix::includedai {

void IncludedAIPCCRegistry::registerEngine(std::shared_ptr<PrivateCloudEngine> engine) {
    std::lock_guard lock(m_lock);
    m_current = std::move(engine);
}

std::shared_ptr<PrivateCloudEngine> IncludedAIPCCRegistry::engine() const {
    std::lock_guard lock(m_lock);
    return m_current;
}

bool IncludedAIPCCRegistry::isAvailableNow() const {
    const auto current = engine();
    return current && current->availability().isAvailable;
}

std::optional<IncludedAIEngine> IncludedAISelection::engine(const IncludedAIEngineInputs &inputs) {
    // An unknown quota counts as quota left.
    if (inputs.pcc.isAvailable && (!inputs.pccQuota || !inputs.pccQuota->limitReached))
        return IncludedAIEngine::privateCloudCompute;
    // An unknown flag counts as off. With the limit reached and the flag unset, the choice falls
    // through to Private Cloud Compute, not to none.
    if (inputs.creditsFlag.value_or(false) && !inputs.creditsModuleOff) return IncludedAIEngine::creditsProxy;
    if (inputs.pcc.isAvailable) return IncludedAIEngine::privateCloudCompute;
    return std::nullopt;
}

}  // namespace pellix::includedai
