#pragma once

#include "budget/aiconsentmanager.h"

#include <memory>

namespace pellix::budget {

// The second switch for work that runs without the user watching: cloud models only when the
// user allowed them for background work, on top of the general consent.
class BackgroundAIPolicy {
public:
    static inline const QString allowCloudKey = QStringLiteral("allowCloudModelsForBackgroundTasks");

    BackgroundAIPolicy(std::shared_ptr<platform::Defaults> defaults, LocalNetworkCheck isLocalNetwork,
                       std::shared_ptr<const IncludedConsentGate> includedGate);

    // False until the user switches it on.
    bool allowCloudModels() const;
    void setAllowCloudModels(bool allow);

    bool isPermitted(const QString &providerId, bool allowCloud, bool consented) const;
    // With the switch and the general consent as they are now.
    bool isPermittedNow(const QString &providerId, const AIConsentManager &consent) const;

private:
    std::shared_ptr<platform::Defaults> m_defaults;
    LocalNetworkCheck m_isLocalNetwork;
    std::shared_ptr<const IncludedConsentGate> m_includedGate;
};

}  // namespace pellix::budget
