#pragma once

#include "Pellix_Mac/settings/settingscopy.h"
#include "budget/aiconsentmanager.h"
#include "platform/defaults.h"
#include "sharedviews/replylengthsettings.h"
#include "tools/personaldataaccess.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pellix::settings {

// The privacy pane and the consent sheet over the one consent manager.
class PrivacySettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
    Q_PROPERTY(bool hasConsented READ hasConsented NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(bool allowCloudBackground READ allowCloudBackground WRITE setAllowCloudBackground NOTIFY changed)
    Q_PROPERTY(QVariantList consentProviders READ consentProviders CONSTANT)
    Q_PROPERTY(QVariantList dataSent READ dataSent CONSTANT)
    Q_PROPERTY(QVariantList notDone READ notDone NOTIFY changed)
    // Where saved chats and memories are kept and what sync copies: the pane's footer sentence.
    Q_PROPERTY(QString syncStatement READ syncStatement NOTIFY changed)
    Q_PROPERTY(QVariantList personalDataAccess READ personalDataAccess NOTIFY changed)
    // The maximum reply lengths of the Anthropic models; none without settings.
    Q_PROPERTY(QObject *replyLengths READ replyLengths CONSTANT)
public:
    // openUrl: hands a page to the user's browser.
    PrivacySettingsViewModel(budget::AIConsentManager *consent, std::shared_ptr<platform::Defaults> defaults = nullptr,
                             std::function<void(const QUrl &)> openUrl = {}, QObject *parent = nullptr);
    bool hasConsented() const { return m_consent->hasConsented(); }
    // "Consented on …" while granted (empty when no date is stored), else the warning line.
    QString statusLine() const;
    // The sheet's accept: records consent before the presenter closes the sheet.
    Q_INVOKABLE void grantConsent() { m_consent->grantConsent(); }
    Q_INVOKABLE void revokeConsent() { m_consent->revokeConsent(); }
    // Opens the maker's privacy policy outside the application.
    Q_INVOKABLE void openPrivacyPolicy();

    // Cloud models for background tasks (memory, summaries, titles).
    bool allowCloudBackground() const;
    void setAllowCloudBackground(bool allow);

    // The tools' access to calendars, reminders and contacts, in place of the system's privacy
    // settings: one row each ({id, title, state, allowed}), state "Not asked", "Allowed" or
    // "Not allowed".
    QVariantList personalDataAccess() const;
    // id "calendars", "reminders" or "contacts"; the answer the tools would have stored.
    Q_INVOKABLE void setPersonalDataAllowed(const QString &id, bool allowed);

    QObject *replyLengths() const { return m_replyLengths.get(); }

    // What sync copies now; without a source, a build without the account tier.
    using SyncSource = std::function<SettingsCopy::SyncDisclosure()>;
    void setSyncSource(SyncSource source);
    // The source's answer may have changed (sync turned on or off, a category switched).
    void syncChanged();
    QString syncStatement() const;
    QVariantList notDone() const;

    static QVariantList consentProviders();
    static QVariantList dataSent();

Q_SIGNALS:
    void changed();

private:
    budget::AIConsentManager *m_consent;
    std::shared_ptr<platform::Defaults> m_defaults;
    std::function<void(const QUrl &)> m_openUrl;
    tools::PersonalDataAccess m_access;  // statuses only: the pane never asks
    std::unique_ptr<sharedviews::MaxReplyLengthSettingsModel> m_replyLengths;
    SyncSource m_syncSource;
    SettingsCopy::SyncDisclosure m_sync;  // the source's last answer
};

}  // namespace pellix::settings
