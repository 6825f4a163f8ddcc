/*
 * Gathers the consent state, the background-model switch, the tools' data access and the sync
 * disclosure into values for QML. Consent is read from its manager, the switch from the defaults
 * and the access answers from the access object built over those defaults, while the wording comes
 * from SettingsCopy. The sync disclosure is the exception: it is cached, and syncChanged must be
 * called to fetch it again. A single changed signal announces every update, so one change makes
 * all bindings that use it read again.
 */
#include "Pellix_Mac/settings/privacysettingsviewmodel.h"

#include "Pellix_Mac/settings/settingscopy.h"
#include "budget/backgroundaipolicy.h"

#include <QLocale>
#include <QVariantMap>

namespace pellix::settings {

// The consent manager is required and must outlive this object; the defaults and openUrl may be
// empty. m_access is built from the member m_defaults, which is declared earlier and so already
// set, because the parameter has been moved from by then.
PrivacySettingsViewModel::PrivacySettingsViewModel(budget::AIConsentManager *consent,
                                                   std::shared_ptr<platform::Defaults> defaults,
                                                   std::function<void(const QUrl &)> openUrl, QObject *parent)
    : QObject(parent), m_consent(consent), m_defaults(std::move(defaults)), m_openUrl(std::move(openUrl)),
      m_access(m_defaults, {}) {
    if (m_defaults)
        m_replyLengths = std::make_unique<sharedviews::MaxReplyLengthSettingsModel>(
            m_defaults, sharedviews::MaxReplyLengthSettingsModel::anthropicModels());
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

// Compares with the value in force, so setting the same answer again neither writes nor signals.
// Without defaults the switch reads false and cannot be turned on.
void PrivacySettingsViewModel::setAllowCloudBackground(bool allow) {
    if (!m_defaults || allow == allowCloudBackground()) return;
    m_defaults->setValue(budget::BackgroundAIPolicy::allowCloudKey, allow);
    Q_EMIT changed();
}

namespace {
struct AccessRow {
    tools::PersonalDataKind kind;
    const char *id;
    const char *title;
};
// The order here is the order of the pane's rows. The id goes out with each row and comes back to
// setPersonalDataAllowed, which finds the kind by it.
constexpr AccessRow accessRows[] = {{tools::PersonalDataKind::events, "calendars", "Calendars"},
                                    {tools::PersonalDataKind::reminders, "reminders", "Reminders"},
                                    {tools::PersonalDataKind::contacts, "contacts", "Contacts"}};

// What the tools count as access (limited contacts do; write-only does not).
bool allows(tools::PersonalDataStatus status) {
    return status == tools::PersonalDataStatus::fullAccess || status == tools::PersonalDataStatus::limited;
}
}  // namespace

QVariantList PrivacySettingsViewModel::personalDataAccess() const {
    QVariantList out;
    for (const auto &row : accessRows) {
        const auto status = m_access.status(row.kind);
        // "Not asked" is tested first because allows is false for it too; every other status that
        // gives no access reads "Not allowed".
        const QString state = status == tools::PersonalDataStatus::notDetermined ? QStringLiteral("Not asked")
                              : allows(status)                                  ? QStringLiteral("Allowed")
                                                                                : QStringLiteral("Not allowed");
        out.append(QVariantMap{{"id", QString::fromLatin1(row.id)},
                               {"title", QString::fromLatin1(row.title)},
                               {"state", state},
                               {"allowed", allows(status)}});
    }
    return out;
}

// An unknown id does nothing.
void PrivacySettingsViewModel::setPersonalDataAllowed(const QString &id, bool allowed) {
    for (const auto &row : accessRows) {
        if (id != QLatin1String(row.id)) continue;
        // Turning off a kind that was never asked about still stores a denial, although allows is
        // already false, so it stops reading "Not asked". Turning off limited access and on again
        // ends in full access, since the limited answer was overwritten.
        const auto status = m_access.status(row.kind);
        // Turning on what is already allowed keeps a limited answer as it is.
        if (status != tools::PersonalDataStatus::notDetermined && allows(status) == allowed) return;
        m_access.setStatus(row.kind, allowed ? tools::PersonalDataStatus::fullAccess : tools::PersonalDataStatus::denied);
        Q_EMIT changed();
        return;
    }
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
// Uses the cached disclosure, so these lines agree with syncStatement until the next syncChanged.
QVariantList PrivacySettingsViewModel::notDone() const { return bullets(SettingsCopy::notDone(m_sync)); }

QString PrivacySettingsViewModel::syncStatement() const { return SettingsCopy::syncStatement(m_sync); }

// Asks the new source at once; an empty source brings back the default disclosure.
void PrivacySettingsViewModel::setSyncSource(SyncSource source) {
    m_syncSource = std::move(source);
    syncChanged();
}

void PrivacySettingsViewModel::syncChanged() {
    auto now = m_syncSource ? m_syncSource() : SettingsCopy::SyncDisclosure{};
    if (now == m_sync) return;
    // Stored before the signal, because the getters that bindings call in response read m_sync.
    m_sync = std::move(now);
    Q_EMIT changed();
}

}  // namespace pellix::settings
