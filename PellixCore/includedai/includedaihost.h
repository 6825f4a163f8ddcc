#pragma once

#include "account/plusruntime.h"
#include "includedai/includedaiclientregistry.h"
#include "includedai/includedaiservice.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::includedai {

// The two screens a problem card may offer, which the application provides.
struct IncludedAIDestinations {
    std::function<QObject *()> ownKey;       // entering an API key of one's own
    std::function<QObject *()> localModels;  // the local models
};

// The ways out a problem card and the settings offer; a button shows only for an action given.
struct IncludedAIActions {
    std::function<void()> ownKey;
    std::function<void()> localModel;
    std::function<void()> signIn;
    std::function<void()> reviewNotice;
};

// Assembles the provider once the account runtime exists and keeps its service in step with the
// account. One per process, made by the root; main thread.
class IncludedAIHost final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        bool buildEnabled = false;  // the deployment's account-tier switch
        std::shared_ptr<IncludedAIClientRegistry> clients;
        std::shared_ptr<IncludedAIConsentGate> gate;
        std::shared_ptr<account::PlusClock> clock;
        // The account server's chat API over the runtime's sign-in, when install is given none.
        std::function<std::shared_ptr<IncludedAIAPI>(const account::PlusRuntime &runtime)> makeAPI;
    };

    explicit IncludedAIHost(Environment environment, QObject *parent = nullptr);
    ~IncludedAIHost() override;

    static IncludedAIInputs inputs(const account::PlusUiState &state);

    // Nothing with the switch off; the installed service when there is one; else a new service,
    // its adapter registered and the account followed.
    std::shared_ptr<IncludedAIService> install(std::shared_ptr<account::PlusRuntime> plus,
                                               std::shared_ptr<PrivateCloudEngine> pcc, std::shared_ptr<IncludedAIAPI> api,
                                               std::shared_ptr<IncludedAIConsentStoring> consent);
    // A ready service (and client, when given), without following any account.
    void install(std::shared_ptr<IncludedAIService> service, std::shared_ptr<llm::LLMClient> client);
    void reset();
    void appBecameActive();

    const std::shared_ptr<IncludedAIService> &service() const { return m_service; }
    IncludedAIDestinations destinations;

Q_SIGNALS:
    // A service was installed or removed.
    void serviceChanged();

private:
    void follow(const std::shared_ptr<account::PlusRuntime> &plus);
    void stopFollowing();

    Environment m_env;
    std::shared_ptr<IncludedAIService> m_service;
    QMetaObject::Connection m_observation;
    // Who was signed in at the last state: another uid, or none, forgets the previous account.
    std::optional<QString> m_signedInUid;
};

// Gives the model picker the provider's title and tells it to redraw when the service changes.
class IncludedAIPickerModel final : public QObject {
    Q_OBJECT
public:
    explicit IncludedAIPickerModel(IncludedAIHost *host, QObject *parent = nullptr);

    // The provider's row title; none: no row.
    std::optional<QString> title(const std::optional<QString> &selectedProviderId) const;

Q_SIGNALS:
    void changed();

private:
    void observeService();

    QPointer<IncludedAIHost> m_host;
    QMetaObject::Connection m_bag;
};

}  // namespace pellix::includedai
