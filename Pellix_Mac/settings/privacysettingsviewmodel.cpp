#include "Pellix_Mac/settings/privacysettingsviewmodel.h"

#include "Pellix_Mac/settings/settingscopy.h"
#include "budget/backgroundaipolicy.h"

#include <QLocale>
#include <QVariantMap>

namespace pellix::settings {

PrivacySettingsViewModel::PrivacySettingsViewModel(budget::AIConsentManager *consent,
                                                   std::shared_ptr<platform::Defaults> defaults,
                                                   std::function<void(const QUrl &)> openUrl, QObject *parent)
    : QObject(parent), m_consent(consent), m_defaults(std::move(defaults)), m_openUrl(std::move(openUrl)) {
    connect(m_consent, &budget::AIConsentManager::hasConsentedChanged, this, &PrivacySettingsViewModel::changed);
    connect(m_consent, &budget::AIConsentManager::consentDateChanged, this, &PrivacySettingsViewModel::changed);
}

QString PrivacySettingsViewModel::statusLine() const {
    if (!m_consent->hasConsented()) return QStringLiteral("Not granted — only local models available");
    const auto date = m_consent->consentDate();
    if (!date) return {};
    return QStringLiteral("Consented on ") + QLocale().toString(date->toLocalTime(), QLocale::ShortFormat);
}

void PrivacySettingsViewModel::openPrivacyPolicy() {
    if (m_openUrl) m_openUrl(QUrl(SettingsCopy::privacyPolicyURL));
}

bool PrivacySettingsViewModel::allowCloudBackground() const {
    return m_defaults && m_defaults->boolValue(budget::BackgroundAIPolicy::allowCloudKey, false);
}

void PrivacySettingsViewModel::setAllowCloudBackground(bool allow) {
    if (!m_defaults || allow == allowCloudBackground()) return;
    m_defaults->setValue(budget::BackgroundAIPolicy::allowCloudKey, allow);
    Q_EMIT changed();
}

QVariantList PrivacySettingsViewModel::consentProviders() {
    QVariantList out;
    for (const auto &p : SettingsCopy::consentProviders())
        out.append(QVariantMap{{"id", p.id}, {"name", p.name}, {"icon", p.icon}, {"color", p.color},
                               {"description", p.description}});
    return out;
}

namespace {
QVariantList bullets(const QList<SettingsCopy::ConsentBullet> &rows) {
    QVariantList out;
    for (const auto &b : rows) out.append(QVariantMap{{"symbol", b.symbol}, {"color", b.color}, {"text", b.text}});
    return out;
}
}  // namespace

QVariantList PrivacySettingsViewModel::dataSent() { return bullets(SettingsCopy::dataSent()); }
QVariantList PrivacySettingsViewModel::notDone() { return bullets(SettingsCopy::notDone()); }

}  // namespace pellix::settings
