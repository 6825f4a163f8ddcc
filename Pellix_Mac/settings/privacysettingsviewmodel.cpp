#include "Pellix_Mac/settings/privacysettingsviewmodel.h"

#include <QLocale>

namespace pellix::settings {

PrivacySettingsViewModel::PrivacySettingsViewModel(budget::AIConsentManager *consent, QObject *parent)
    : QObject(parent), m_consent(consent) {
    connect(m_consent, &budget::AIConsentManager::hasConsentedChanged, this, &PrivacySettingsViewModel::changed);
    connect(m_consent, &budget::AIConsentManager::consentDateChanged, this, &PrivacySettingsViewModel::changed);
}

QString PrivacySettingsViewModel::statusLine() const {
    if (!m_consent->hasConsented()) return QStringLiteral("Not granted — only local models available");
    const auto date = m_consent->consentDate();
    if (!date) return {};
    return QStringLiteral("Consented on ") + QLocale().toString(date->toLocalTime(), QLocale::ShortFormat);
}

}  // namespace pellix::settings
