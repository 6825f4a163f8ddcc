#pragma once

#include "work/workmodel.h"

#include <QString>

#include <memory>

namespace pellix::budget {
class AIConsentManager;
class BudgetGate;
}  // namespace pellix::budget
namespace pellix::platform {
class SecretStorage;
}
namespace pellix::providers {
class LLMClientFactory;
}
namespace pellix::store {
class AgentProfile;
class ModelContext;
}  // namespace pellix::store

namespace pellix::workruntime {

// Turns the assistant chosen for a run into its model, with a gate that refuses every request
// while cloud AI is not allowed; the clients' factory takes each paid request's turn and refuses
// it once the month's budget is used up. Making never fails.
class WorkModelFactory {
public:
    struct Services {
        std::shared_ptr<const providers::LLMClientFactory> clients;
        std::shared_ptr<platform::SecretStorage> keychain;
        std::shared_ptr<const budget::AIConsentManager> consent;
    };

    struct Made {
        std::shared_ptr<work::WorkModel> model;
        QString providerId;
        QString modelName;
    };

    explicit WorkModelFactory(Services services) : m_services(std::move(services)) {}

    // On the main thread: reads the agent and the custom providers of `context`.
    Made make(const store::AgentProfile &agent, store::ModelContext *context) const;
    // The gate a Work model awaits before each request; called on the main thread.
    work::LLMWorkModel::Gate gate() const;

    // Consent first, then the plain monthly budget (a raise for this month does not count).
    static std::optional<QString> refusal(const budget::AIConsentManager *consent, const budget::BudgetGate *budget,
                                          const QString &providerId);

private:
    Services m_services;
};

}  // namespace pellix::workruntime
