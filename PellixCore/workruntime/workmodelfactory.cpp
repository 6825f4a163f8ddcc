#include "workruntime/workmodelfactory.h"

#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "platform/secretstorage.h"
#include "providers/llmclientfactory.h"
#include "store/agentprofile.h"
#include "store/customprovider.h"
#include "store/modelcontext.h"

namespace pellix::workruntime {

std::optional<QString> WorkModelFactory::refusal(const budget::AIConsentManager *consent,
                                                 const budget::BudgetGate *budget, const QString &providerId) {
    if (consent && !consent->permits(providerId)) {
        const QString text = budget::AIConsentManager::ConsentRequiredError(providerId).errorDescription();
        return text.isEmpty() ? QStringLiteral("Cloud AI is switched off.") : text;
    }
    if (budget) {
        if (auto notice = budget->blockNotice(providerId, false)) {
            const QString text = budget::BudgetGate::BudgetExceededError(notice->display).errorDescription();
            return text.isEmpty() ? QStringLiteral("The monthly budget is used up.") : text;
        }
    }
    return std::nullopt;
}

namespace {

// Consent, asked again before every request. The client the factory makes takes the request's
// turn among the paid ones and reads the cap in it.
QCoro::Task<std::shared_ptr<void>> takeTurn(std::shared_ptr<const budget::AIConsentManager> consent, QString providerId) {
    if (auto why = WorkModelFactory::refusal(consent.get(), nullptr, providerId)) throw work::WorkModelFailure(*why);
    co_return std::shared_ptr<void>();
}

}  // namespace

work::LLMWorkModel::Gate WorkModelFactory::gate() const {
    // Asked again before every request, so consent granted or withdrawn mid-run counts at once.
    return [consent = m_services.consent](QString providerId, std::stop_token) {
        return takeTurn(consent, std::move(providerId));
    };
}

WorkModelFactory::Made WorkModelFactory::make(const store::AgentProfile &agent, store::ModelContext *context) const {
    Made made;
    made.providerId = agent.providerId();
    made.modelName = agent.model();

    std::optional<QString> baseURL;
    if (context) {
        // A failed fetch only means no custom base URL; the first matching provider wins.
        if (auto rows = context->fetch(store::FetchDescriptor<store::CustomProvider>{})) {
            for (const auto &p : *rows)
                if (p->id() == made.providerId) {
                    baseURL = p->sendableBaseURL();
                    break;
                }
        }
    }
    std::shared_ptr<llm::LLMClient> client =
        m_services.clients ? m_services.clients->make(made.providerId, baseURL) : nullptr;
    const QString apiKey =
        m_services.keychain ? m_services.keychain->getKey(made.providerId).value_or(QString()) : QString();
    made.model = std::make_shared<work::LLMWorkModel>(made.providerId, made.modelName, std::move(client), apiKey,
                                                      agent.systemPrompt(), gate());
    return made;
}

}  // namespace pellix::workruntime
