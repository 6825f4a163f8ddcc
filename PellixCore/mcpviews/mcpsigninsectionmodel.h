#pragma once

#include "mcpconnectors/mcpconnector.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::store {
class MCPServerConfig;
class ModelContext;
}  // namespace pellix::store

namespace pellix::mcpviews {

// Whether the app is signed in to one remote server with OAuth, and its "Sign in"/"Sign out".
class MCPSignInSectionModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ isShown NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString stateText READ stateText NOTIFY changed)

public:
    using ServerTask = std::function<QCoro::Task<void>(std::shared_ptr<store::MCPServerConfig>)>;
    struct Services {
        std::shared_ptr<const mcpconnectors::MCPConnectors> catalogue;
        store::ModelContext *context = nullptr;  // outlives the model
        // The hub's sign-in state of the server, read off the UI thread (false: no manager).
        std::function<QCoro::Task<bool>(std::shared_ptr<store::MCPServerConfig>)> isSignedIn;
        std::function<bool(const QString &serverId)> needsSignIn;
        ServerTask signIn;   // throws what failed
        ServerTask signOut;  // never fails
        ServerTask rediscover;
        std::function<void(const QString &serverId)> invalidate;
    };

    MCPSignInSectionModel(Services services, std::shared_ptr<store::MCPServerConfig> server, QObject *parent = nullptr);

    bool isShown() const;
    bool signedIn() const { return m_signedIn; }
    bool needs() const { return m_needs; }
    bool working() const { return m_working; }
    QString error() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    QString stateText() const { return m_signedIn ? QStringLiteral("Signed in") : QStringLiteral("Sign-in needed"); }
    bool usesOAuthConnector() const;
    static QString signInHint() { return QStringLiteral("Opens the service's sign-in page in your browser"); }

    // Reads the sign-in state again; also on every sign-in state change of any server.
    Q_INVOKABLE void refresh();
    // Does nothing while a sign-in started here runs: a second flow would cancel the first.
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void signOut();
    // A hub's announcement, for whichever server.
    void signInStateChanged(const QString &serverId);

    bool isIdle() const { return m_running == 0; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> refreshing();
    QCoro::Task<void> signingIn();
    QCoro::Task<void> signingOut();
    void set(bool signedIn, bool needs);

    Services m_services;
    std::shared_ptr<store::MCPServerConfig> m_server;
    QString m_serverId;
    bool m_signedIn = false;
    bool m_needs = false;
    bool m_working = false;
    std::optional<QString> m_error;
    int m_running = 0;
};

}  // namespace pellix::mcpviews
