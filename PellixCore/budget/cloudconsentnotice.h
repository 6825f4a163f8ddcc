#pragma once

#include <QString>

#include <functional>

namespace pellix::budget {

class AIConsentManager;

// The inline notice a feature shows before it first sends something to an outside service.
// The view shows title(), body() and the two buttons; agreeing grants the general consent.
class CloudConsentNotice {
public:
    CloudConsentNotice(QString providerId, QString dataDescription, std::function<void(bool)> onDecision);

    const QString &providerId() const { return m_providerId; }
    const QString &dataDescription() const { return m_dataDescription; }

    // False for the included provider (it shows its own notice) and for on-device and
    // local-network ids; otherwise whether the general consent is still missing.
    static bool needsConsent(const QString &providerId, const AIConsentManager &manager);
    static QString displayName(const QString &providerId);

    static QString title();
    static QString systemImage();
    QString body() const;
    static QString declineTitle();
    static QString agreeTitle();

    // "Not now".
    void decline() const;
    // "I understand, continue": grants first, then reports.
    void agree(AIConsentManager &manager) const;

private:
    QString m_providerId;
    QString m_dataDescription;
    std::function<void(bool)> m_onDecision;
};

}  // namespace pellix::budget
