#pragma once

#include "platform/servicediscovery.h"
#include "sharing/handoffbackend.h"
#include "sharing/handoffidentitystore.h"
#include "sharing/handoffpairingcodes.h"
#include "sharing/handoffrequestlog.h"
#include "sharing/handofftokenstore.h"

#include <QCoro/QCoroTask>

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::llm {
class LLMClient;
}
namespace pellix::network {
class HttpTransport;
}
namespace pellix::platform {
class Defaults;
}
namespace pellix::sharing {
class HandoffRouter;
class HandoffServer;
}  // namespace pellix::sharing

namespace pellix::sharingscreens {

// A model one of the back ends offers, and whether it is shared.
struct ShareableModel {
    sharing::HandoffModel model;
    bool isShared = false;
    QString id() const { return model.id(); }
    bool operator==(const ShareableModel &) const = default;
};

// Model sharing on this computer: the one instance the application root makes. It owns the
// sharing server's stores, builds a router and a listener each time sharing starts, and keeps
// the sharing settings. Every keychain call runs on the keychain lane.
class HandoffSharingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool isOn READ isOn NOTIFY changed)
    // "off", "starting", "on", "failed"
    Q_PROPERTY(QString serverState READ serverState NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool switchOn READ switchOn NOTIFY changed)
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(bool pairingEnabled READ pairingEnabled NOTIFY changed)
    // Their own signal: the time left ticks each second without redrawing the lists.
    Q_PROPERTY(QString codeText READ codeText NOTIFY codeChanged)
    Q_PROPERTY(int codeSecondsLeft READ codeSecondsLeft NOTIFY codeChanged)
    Q_PROPERTY(QString fingerprintShort READ fingerprintShort NOTIFY changed)
    Q_PROPERTY(QVariantList devices READ devicesVariant NOTIFY changed)
    Q_PROPERTY(QVariantList logEntries READ logVariant NOTIFY logChanged)
    Q_PROPERTY(QVariantList shareableModels READ shareableVariant NOTIFY changed)
    Q_PROPERTY(QString deviceError READ deviceError NOTIFY changed)
    // Set when the identity had to be renewed, until the user dismisses it.
    Q_PROPERTY(QString identityNotice READ identityNotice NOTIFY changed)
    // Why the models list is empty and what can be shared; empty while it lists some.
    Q_PROPERTY(QString shareableNote READ shareableNote NOTIFY changed)

public:
    static inline const QString enabledKey = QStringLiteral("handoff.enabled");
    static inline const QString pairingEnabledKey = QStringLiteral("handoff.pairingEnabled");
    static inline const QString portKey = QStringLiteral("handoff.port");
    static inline const QString deviceIdKey = QStringLiteral("handoff.deviceId");
    // Announced on the network while sharing is on, with TXT "v=1" and "id=<install id>".
    static inline const QString serviceType = QStringLiteral("_pellix-models._tcp");
    static inline const QString sharedModelKeysKey = QStringLiteral("handoff.sharedModelKeys");
    static constexpr quint16 defaultPort = 11500;

    enum class ServerState { off, starting, on, failed };

    struct Services {
        std::shared_ptr<platform::KeychainBackend> keychain;
        std::shared_ptr<platform::Defaults> defaults;
        std::shared_ptr<network::HttpTransport> transport;
        // The in-app client ("local"), asked for when sharing starts, on the UI thread.
        std::function<std::shared_ptr<llm::LLMClient>()> localClient;
        // The downloaded local models' names, on the UI thread.
        std::function<QStringList()> localModelNames;
        sharing::HandoffClock now;
        quint16 ollamaPort = 11434;
        quint16 lmStudioPort = 1234;
        QHostAddress listenAddress = QHostAddress::Any;
        QString tokenService = sharing::HandoffTokenStore::defaultService();
        QString identityLabel = sharing::HandoffIdentityStore::defaultLabel();
        QString machineName;  // empty: the computer's pretty host name
    };

    explicit HandoffSharingModel(Services services, QObject *parent = nullptr);
    ~HandoffSharingModel() override;

    bool isOn() const { return m_state == ServerState::on; }
    ServerState state() const { return m_state; }
    QString serverState() const;
    const QString &failureText() const { return m_failureText; }
    QString statusText() const;
    bool switchOn() const;
    int port() const;
    bool pairingEnabled() const;
    QString codeText() const;
    int codeSecondsLeft() const;
    QString fingerprintShort() const;
    const QList<sharing::PairedDevice> &deviceList() const { return m_devices; }
    QVariantList devicesVariant() const;
    const QList<sharing::HandoffLogEntry> &log() const { return m_log; }
    QVariantList logVariant() const;
    const QList<ShareableModel> &shareable() const { return m_shareable; }
    QVariantList shareableVariant() const;
    const QString &deviceError() const { return m_deviceError; }
    const QString &identityNotice() const { return m_identityNotice; }
    QString shareableNote() const;
    Q_INVOKABLE void dismissIdentityNotice();
    const std::shared_ptr<sharing::HandoffPairingCodes> &codes() const { return m_codes; }
    const std::shared_ptr<sharing::HandoffTokenStore> &tokens() const { return m_tokens; }
    // The fingerprint of the running identity (empty while off).
    const QString &fingerprint() const { return m_fingerprint; }
    QString installId();
    QString machineName() const;

    // The switch: stored as the launch preference, then sharing starts or stops.
    Q_INVOKABLE void setOn(bool on);
    // Starts sharing when the user left it on.
    void applyLaunchPreference();
    QCoro::Task<void> start();
    void stop();
    Q_INVOKABLE void setPairingEnabled(bool enabled);
    Q_INVOKABLE void regenerateCode();
    // False when the device list could not be written.
    QCoro::Task<bool> revoke(QString id);
    QCoro::Task<bool> forget(QString id);
    Q_INVOKABLE void revokeDevice(const QString &id);
    Q_INVOKABLE void forgetDevice(const QString &id);
    // The pair link: "pellix://pair?…"; empty while off or with no code to show.
    Q_INVOKABLE QString pairingPayload() const;
    QCoro::Task<void> resetIdentity();
    Q_INVOKABLE void confirmResetIdentity();
    Q_INVOKABLE void setModelShared(const QString &key, bool shared);
    QCoro::Task<void> refreshModels();
    Q_INVOKABLE void reloadModels();

    // Text from another device or the network, fit for a line of the screen.
    static QString displayText(const QString &text, qsizetype limit = 120);
    // The first 16 characters in groups of four.
    static QString shortFingerprint(const QString &fingerprint);

Q_SIGNALS:
    void changed();
    void logChanged();
    void codeChanged();

private:
    QList<std::shared_ptr<sharing::HandoffBackend>> backends() const;
    QSet<QString> sharedKeys() const;
    void setState(ServerState state, QString failure = {});
    void publishLog();
    void publishCode();
    void reloadDevices();
    void fail(const QString &text);

    Services m_services;
    std::shared_ptr<sharing::HandoffTokenStore> m_tokens;
    std::shared_ptr<sharing::HandoffPairingCodes> m_codes;
    std::shared_ptr<sharing::HandoffRequestLog> m_requestLog;
    std::shared_ptr<sharing::HandoffIdentityStore> m_identities;
    std::shared_ptr<sharing::HandoffRouter> m_router;
    std::unique_ptr<sharing::HandoffServer> m_server;
    std::shared_ptr<llm::LLMClient> m_localClient;
    // Read by the router on the server's thread.
    mutable std::mutex m_keysLock;
    QSet<QString> m_sharedKeys;
    // A start that a stop or a later start superseded writes nothing.
    quint64 m_generation = 0;
    ServerState m_state = ServerState::off;
    QString m_failureText;
    QString m_fingerprint;
    std::optional<sharing::HandoffPairingCodes::Current> m_code;
    QList<sharing::PairedDevice> m_devices;
    QList<sharing::HandoffLogEntry> m_log;
    QList<ShareableModel> m_shareable;
    QString m_deviceError;
    QString m_identityNotice;
    // A listing that a later one superseded writes nothing.
    quint64 m_listing = 0;
    bool m_listed = false;
    QTimer m_codeTick;
    platform::ServiceDiscovery m_announcer;
    std::shared_ptr<QPointer<HandoffSharingModel>> m_self;
};

}  // namespace pellix::sharingscreens
