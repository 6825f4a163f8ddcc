#include "budget/cloudconsentnotice.h"

#include "budget/aiconsentmanager.h"
#include "budget/budgetcopy.h"
#include "store/providernames.h"

namespace pellix::budget {

CloudConsentNotice::CloudConsentNotice(QString providerId, QString dataDescription,
                                       std::function<void(bool)> onDecision)
    : m_providerId(std::move(providerId)), m_dataDescription(std::move(dataDescription)),
      m_onDecision(std::move(onDecision)) {}

bool CloudConsentNotice::needsConsent(const QString &providerId, const AIConsentManager &manager) {
    if (providerId == AIConsentManager::includedProviderId) return false;
    if (!manager.isCloudProvider(providerId)) return false;
    return !manager.hasConsented();
}

QString CloudConsentNotice::displayName(const QString &providerId) {
    // The notice's sentence names the server, not the product.
    if (providerId == QLatin1String("ollama")) return QStringLiteral("your Ollama server");
    return store::providerDisplayName(providerId);
}

QString CloudConsentNotice::title() { return copy::consentNoticeTitle; }
QString CloudConsentNotice::systemImage() { return copy::consentNoticeSystemImage; }
QString CloudConsentNotice::declineTitle() { return copy::consentNoticeDecline; }
QString CloudConsentNotice::agreeTitle() { return copy::consentNoticeAgree; }

QString CloudConsentNotice::body() const {
    return copy::consentNoticeBody(displayName(m_providerId), m_dataDescription);
}

void CloudConsentNotice::decline() const {
    if (m_onDecision) m_onDecision(false);
}

void CloudConsentNotice::agree(AIConsentManager &manager) const {
    manager.grantConsent();
    if (m_onDecision) m_onDecision(true);
}

}  // namespace pellix::budget
