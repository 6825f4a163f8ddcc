#include "budget/aiconsentmanager.h"

#include "budget/budgetcopy.h"

namespace pellix::budget {

const QSet<QString> &AIConsentManager::localProviderIds() {
    static const QSet<QString> ids{QStringLiteral("apple"), QStringLiteral("local")};
    return ids;
}

AIConsentManager::ConsentRequiredError::ConsentRequiredError(QString providerId)
    : m_providerId(std::move(providerId)), m_what(copy::consentRequired(m_providerId).toStdString()) {}

QString AIConsentManager::ConsentRequiredError::errorDescription() const {
    return copy::consentRequired(m_providerId);
}

AIConsentManager::AIConsentManager(std::shared_ptr<platform::Defaults> defaults, LocalNetworkCheck isLocalNetwork,
                                   std::shared_ptr<IncludedConsentGate> includedGate,
                                   std::shared_ptr<const platform::Clock> clock, QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_isLocalNetwork(std::move(isLocalNetwork)),
      m_includedGate(includedGate ? std::move(includedGate) : std::make_shared<NoIncludedConsentGate>()),
      m_clock(clock ? std::move(clock) : std::make_shared<platform::SystemClock>()) {
    m_hasConsented = m_defaults->boolValue(consentKey, false);
    const QVariant stored = m_defaults->value(consentDateKey);
    if (stored.typeId() == QMetaType::QDateTime && stored.toDateTime().isValid())
        m_consentDate = stored.toDateTime();
}

bool AIConsentManager::hasConsented() const {
    std::lock_guard lock(m_mutex);
    return m_hasConsented;
}

std::optional<QDateTime> AIConsentManager::consentDate() const {
    std::lock_guard lock(m_mutex);
    return m_consentDate;
}

QDateTime AIConsentManager::consentDateValue() const { return consentDate().value_or(QDateTime()); }

bool AIConsentManager::isLocalNetwork(const QString &providerId) const {
    return m_isLocalNetwork && m_isLocalNetwork(providerId);
}

bool AIConsentManager::isCloudProvider(const QString &providerId) const {
    if (providerId == includedProviderId) return false;
    if (localProviderIds().contains(providerId)) return false;
    return !isLocalNetwork(providerId);
}

bool AIConsentManager::permits(const QString &providerId) const {
    if (providerId == includedProviderId) return m_includedGate->isConsentCurrent();
    if (localProviderIds().contains(providerId)) return true;
    if (isLocalNetwork(providerId)) return true;
    return hasConsented();
}

void AIConsentManager::requireConsent(const QString &providerId) const {
    if (!permits(providerId)) throw ConsentRequiredError(providerId);
}

void AIConsentManager::grantConsent() {
    const QDateTime now = m_clock->now();
    m_defaults->setValue(consentKey, true);
    m_defaults->setValue(consentDateKey, now);
    setState(true, now);
}

void AIConsentManager::revokeConsent() {
    m_includedGate->revoke();
    m_defaults->setValue(consentKey, false);
    m_defaults->remove(consentDateKey);
    setState(false, std::nullopt);
}

void AIConsentManager::setState(bool consented, std::optional<QDateTime> date) {
    bool consentChanged = false;
    bool dateChanged = false;
    {
        std::lock_guard lock(m_mutex);
        consentChanged = m_hasConsented != consented;
        dateChanged = m_consentDate != date;
        m_hasConsented = consented;
        m_consentDate = std::move(date);
    }
    if (consentChanged) Q_EMIT hasConsentedChanged();
    if (dateChanged) Q_EMIT consentDateChanged();
}

}  // namespace pellix::budget
