#pragma once

#include "async/taskhandle.h"
#include "ownservers/ownserverpairing.h"
#include "platform/servicediscovery.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::platform {
class SecretStorage;
}
namespace pellix::store {
class ModelContext;
}

namespace pellix::sharingscreens {

// Your own server: pairing with another computer that shares its models (by its pair details,
// or by address and code once the user has compared the fingerprint), the paired servers with
// Forget, pointing the Ollama provider at an address, adding LM Studio as a custom provider, and
// the servers found on the network while a screen shows it.
class YourOwnServerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    // "idle", "checking", "confirm", "pairing", "paired", "failed"
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // The offered key in the sharing screen's short form, while waiting for the user to compare.
    Q_PROPERTY(QString offeredFingerprint READ offeredFingerprint NOTIFY changed)
    Q_PROPERTY(QVariantList pairedServers READ pairedServersVariant NOTIFY changed)
    Q_PROPERTY(bool discoveryAvailable READ discoveryAvailable NOTIFY changed)
    Q_PROPERTY(QVariantList foundServers READ foundServers NOTIFY changed)
    // A pair link that reached the application from outside, waiting for the user's "Pair".
    Q_PROPERTY(QString pendingLink READ pendingLink NOTIFY changed)

public:
    struct Services {
        ownservers::OwnServerPairing::Services pairing;
        // The providers' keys: "ollama" holds the Ollama address.
        std::shared_ptr<platform::SecretStorage> providerKeys;
        // Where LM Studio is added as a custom provider.
        store::ModelContext *context = nullptr;
    };

    // What is browsed for while a screen is open: other computers sharing their models,
    // Ollama and LM Studio.
    static const QStringList &browsedTypes();

    explicit YourOwnServerViewModel(Services services, QObject *parent = nullptr);
    ~YourOwnServerViewModel() override;

    const QString &phase() const { return m_phase; }
    const QString &message() const { return m_message; }
    const QString &offeredFingerprint() const { return m_offer.shortForm; }
    QVariantList pairedServersVariant() const;
    bool discoveryAvailable() const { return m_discovery.isAvailable(); }
    // {kind ("pellix", "ollama", "lmstudio"), name, host, port, address ("host:port"), id}
    QVariantList foundServers() const;
    const QString &pendingLink() const { return m_pendingLink; }

    // A "pellix://pair?…" link given to the application: kept for the screen, never paired
    // on its own, since any page can hand the application a link.
    bool offerLink(const QString &link);

    // Pairs with the details of a "pellix://pair?…" link.
    Q_INVOKABLE void pairWithLink(const QString &link);
    // "host" or "host:port" and the code: asks the server for its key and waits for confirmation.
    Q_INVOKABLE void checkAddress(const QString &address, const QString &code);
    // The user saw the same fingerprint on the sharing screen: the code is sent.
    Q_INVOKABLE void confirmFingerprint();
    Q_INVOKABLE void cancelPairing();
    Q_INVOKABLE void forgetServer(const QString &id);
    // Ollama at "host[:port]" or a full address.
    Q_INVOKABLE void useOllamaAt(const QString &address);
    // LM Studio at "host[:port]" (1234 by default): an OpenAI-compatible custom provider at
    // "http://<host>:<port>/v1".
    Q_INVOKABLE void addLMStudioAt(const QString &address);
    // A screen showing the found servers appeared or went: the network is browsed while one shows.
    Q_INVOKABLE void setScreenShown(QObject *screen, bool shown);
    Q_INVOKABLE void reload();

    // Ends when the last pairing, forget or save has finished (for tests).
    QCoro::Task<void> settled();

Q_SIGNALS:
    void changed();

private:
    void run(std::function<QCoro::Task<void>(std::stop_token)> body);
    void finish(const ownservers::OwnServerPairing::Outcome &outcome);
    void setPhase(QString phase, QString message = {});
    void browseWhileShown();

    Services m_services;
    ownservers::OwnServerPairing m_pairing;
    QString m_phase = QStringLiteral("idle");
    QString m_message;
    ownservers::OwnServerPairing::Offer m_offer;
    QString m_host;
    int m_port = 0;
    QString m_code;
    QString m_pendingLink;
    async::TaskHandle m_task;
    platform::ServiceDiscovery m_discovery;
    QList<QPointer<QObject>> m_screens;
};

}  // namespace pellix::sharingscreens
