#pragma once

#include "account/accountservice.h"
#include "account/plusclock.h"
#include "account/plusconfig.h"
#include "Pellix_Mac/signin/signinparsing.h"
#include "network/httptransport.h"
#include "platform/secretstorage.h"
#include "text/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace pellix::signin {

// The service's answers, by the message's text before its first space or colon.
QString messageCode(const QString &serviceMessage);
account::AuthGatewayError::Kind errorKind(const QString &serviceMessage);
account::AuthGatewayError::Kind errorKind(const std::exception_ptr &error);
account::SignInMethod methodFor(const QString &providerId);

struct ProviderEntry {
    QString providerId;
    std::optional<QString> email;
    bool operator==(const ProviderEntry &) const = default;
};
// The user's address, else the first provider entry's that has one; the method from the first entry.
account::AccountUser accountUser(const QString &uid, const std::optional<QString> &email,
                                 const QList<ProviderEntry> &providers);

// The hosted authentication service over its public REST interface. The signed-in user is one
// keyring item (its refresh token inside), read once by start(); the ID token lives in memory
// only. Lives on the main thread; made with std::make_shared.
class FirebaseAuthGateway final : public account::AuthGateway,
                                  public std::enable_shared_from_this<FirebaseAuthGateway> {
public:
    static constexpr const char *userAccount = "user";
    static constexpr qint64 maxReplyBytes = 64 * 1024;
    static constexpr qint64 refreshMarginMs = 5 * 60 * 1000;
    // ".plus.auth" under the bundle identifier.
    static QString keychainService();

    FirebaseAuthGateway(account::PlusAuthSettings settings, std::shared_ptr<network::HttpTransport> transport,
                        std::shared_ptr<platform::SecretStorage> keychain, std::shared_ptr<const account::PlusClock> clock);

    // Reads the stored user on the keychain lane; until then nobody is signed in and the
    // streams yield nothing.
    QCoro::Task<void> start();

    std::optional<account::AccountUser> currentUser() const override;
    async::AsyncStream<std::optional<account::AccountUser>> userStream() override;
    QCoro::Task<account::AccountUser> signInWithApple(account::AppleCredential credential) override;
    QCoro::Task<account::AccountUser> signInWithGoogle(QString idToken, QString accessToken) override;
    QCoro::Task<void> sendSignInLink(QString email, account::EmailLinkSettings settings) override;
    bool isSignInLink(const QString &link) const override { return signInCode(link).has_value(); }
    QCoro::Task<account::AccountUser> signInWithEmailLink(QString email, QString link) override;
    QCoro::Task<QString> idToken(bool forceRefresh) override;
    void idTokenRefused(const QString &token) override;
    void signOut() override;
    QCoro::Task<void> reauthenticateWithApple(account::AppleCredential credential) override;
    QCoro::Task<void> revokeAppleToken(QString authorizationCode) override;
    QCoro::Task<void> deleteUser() override;

    std::size_t listenerCount() const;

    struct StoredUser {
        QString uid;
        std::optional<QString> email;
        QList<ProviderEntry> providers;
        QString refreshToken;
        bool operator==(const StoredUser &) const = default;
    };
    static text::Json toJson(const StoredUser &user);
    static std::optional<StoredUser> fromJson(const QString &text);

private:
    // A POST of JSON (or a form) to the service; the reply's JSON object, or AuthGatewayError.
    static QCoro::Task<text::Json> post(std::shared_ptr<network::HttpTransport> transport, QUrl url, QString apiKey,
                                        QByteArray body, QByteArray contentType);
    QUrl toolkit(const QString &method) const;
    // After the tokens of a sign-in: the lookup, then the stored and published user.
    static QCoro::Task<account::AccountUser> finishSignIn(std::weak_ptr<FirebaseAuthGateway> weak, text::Json tokens);
    void setUser(std::optional<StoredUser> user, bool persist, bool notify = true);
    void publish();

    account::PlusAuthSettings m_settings;
    std::shared_ptr<network::HttpTransport> m_transport;
    std::shared_ptr<platform::SecretStorage> m_keychain;
    std::shared_ptr<const account::PlusClock> m_clock;

    bool m_loaded = false;
    std::optional<StoredUser> m_user;
    QString m_idToken;
    qint64 m_idTokenExpiresMs = 0;

    mutable std::mutex m_listenersLock;
    std::map<quint64, async::AsyncSender<std::optional<account::AccountUser>>> m_listeners;
    quint64 m_nextListener = 0;
    // Main thread: the removal callbacks, dropped once their listener is gone.
    std::map<quint64, std::shared_ptr<std::stop_callback<std::function<void()>>>> m_stopCallbacks;
};

}  // namespace pellix::signin
