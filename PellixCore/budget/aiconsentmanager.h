#pragma once

#include "budget/includedconsentgate.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "providerdefaults/providerids.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pellix::budget {

// Whether a provider id's configured server lies on the user's local network.
using LocalNetworkCheck = std::function<bool(const QString &providerId)>;

// The one general consent to send data to services outside this computer and its network,
// and the rule that decides for a provider id whether a request may go now. Asked from any
// thread; granted and revoked on the main thread.
class AIConsentManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasConsented READ hasConsented NOTIFY hasConsentedChanged)
    Q_PROPERTY(QDateTime consentDate READ consentDateValue NOTIFY consentDateChanged)

public:
    static inline const QString consentKey = QStringLiteral("ai_data_sharing_consent_granted");
    static inline const QString consentDateKey = QStringLiteral("ai_data_sharing_consent_date");
    static inline const QString &includedProviderId = providers::ProviderIds::included;

    // On-device providers: the platform's model and downloaded local models.
    static const QSet<QString> &localProviderIds();

    class ConsentRequiredError : public std::exception {
    public:
        explicit ConsentRequiredError(QString providerId);
        const QString &providerId() const { return m_providerId; }
        QString errorDescription() const;
        const char *what() const noexcept override { return m_what.c_str(); }
        bool operator==(const ConsentRequiredError &other) const { return m_providerId == other.m_providerId; }

    private:
        QString m_providerId;
        std::string m_what;
    };

    AIConsentManager(std::shared_ptr<platform::Defaults> defaults, LocalNetworkCheck isLocalNetwork,
                     std::shared_ptr<IncludedConsentGate> includedGate,
                     std::shared_ptr<const platform::Clock> clock, QObject *parent = nullptr);

    bool hasConsented() const;
    std::optional<QDateTime> consentDate() const;

    // False for the included provider and for on-device and local-network ids.
    bool isCloudProvider(const QString &providerId) const;
    bool permits(const QString &providerId) const;
    // Throws ConsentRequiredError when permits() is false.
    void requireConsent(const QString &providerId) const;

    void grantConsent();
    // Withdraws the included provider's consent as well.
    void revokeConsent();

    bool isLocalNetwork(const QString &providerId) const;
    const IncludedConsentGate &includedGate() const { return *m_includedGate; }

Q_SIGNALS:
    void hasConsentedChanged();
    void consentDateChanged();

private:
    QDateTime consentDateValue() const;
    void setState(bool consented, std::optional<QDateTime> date);

    std::shared_ptr<platform::Defaults> m_defaults;
    LocalNetworkCheck m_isLocalNetwork;
    std::shared_ptr<IncludedConsentGate> m_includedGate;
    std::shared_ptr<const platform::Clock> m_clock;

    mutable std::mutex m_mutex;  // the two values below are read from background work
    bool m_hasConsented = false;
    std::optional<QDateTime> m_consentDate;
};

}  // namespace pellix::budget
