#include "budget/backgroundaipolicy.h"

namespace pellix::budget {

BackgroundAIPolicy::BackgroundAIPolicy(std::shared_ptr<platform::Defaults> defaults, LocalNetworkCheck isLocalNetwork,
                                       std::shared_ptr<const IncludedConsentGate> includedGate)
    : m_defaults(std::move(defaults)), m_isLocalNetwork(std::move(isLocalNetwork)),
      m_includedGate(includedGate ? std::move(includedGate) : std::make_shared<NoIncludedConsentGate>()) {}

bool BackgroundAIPolicy::allowCloudModels() const { return m_defaults->boolValue(allowCloudKey, false); }

void BackgroundAIPolicy::setAllowCloudModels(bool allow) { m_defaults->setValue(allowCloudKey, allow); }

bool BackgroundAIPolicy::isPermitted(const QString &providerId, bool allowCloud, bool consented) const {
    if (providerId == AIConsentManager::includedProviderId)
        return allowCloud && m_includedGate->isConsentCurrent();
    if (AIConsentManager::localProviderIds().contains(providerId)) return true;
    if (m_isLocalNetwork && m_isLocalNetwork(providerId)) return true;
    return allowCloud && consented;
}

bool BackgroundAIPolicy::isPermittedNow(const QString &providerId, const AIConsentManager &consent) const {
    return isPermitted(providerId, allowCloudModels(), consent.hasConsented());
}

}  // namespace pellix::budget
