#pragma once

#include "budget/aiconsentmanager.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace pellix::settings {

// The privacy pane and the consent sheet over the one consent manager.
class PrivacySettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
    Q_PROPERTY(bool hasConsented READ hasConsented NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
public:
    explicit PrivacySettingsViewModel(budget::AIConsentManager *consent, QObject *parent = nullptr);
    bool hasConsented() const { return m_consent->hasConsented(); }
    // "Consented on …" while granted (empty when no date is stored), else the warning line.
    QString statusLine() const;
    // The sheet's accept: records consent before the presenter closes the sheet.
    Q_INVOKABLE void grantConsent() { m_consent->grantConsent(); }
    Q_INVOKABLE void revokeConsent() { m_consent->revokeConsent(); }

Q_SIGNALS:
    void changed();

private:
    budget::AIConsentManager *m_consent;
};

}  // namespace pellix::settings
