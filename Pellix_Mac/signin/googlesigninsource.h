#pragma once

#include "account/accountservice.h"
#include "account/plusconfig.h"
#include "Pellix_Mac/signin/signinparsing.h"
#include "async/asyncchannel.h"
#include "async/sleep.h"
#include "async/taskhandle.h"
#include "network/httptransport.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::signin {

// What came back to the loopback listener: the code, or the authorization server's error.
struct LoopbackCallback {
    std::optional<QString> code;
    std::optional<QString> error;
    bool operator==(const LoopbackCallback &) const = default;
};

// The redirect target of one sign-in: 127.0.0.1 only, a port the system picks, a random path.
// Only a GET of its own path whose "state" equals the one sent ends the wait; every other
// request is answered 400 and the wait goes on, so another local process can neither end nor
// steer the sign-in. Main thread.
class LoopbackRedirect final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxHeadBytes = 8 * 1024;

    // onCallback is told the first matching callback; later ones are refused.
    LoopbackRedirect(QString state, std::function<void(LoopbackCallback)> onCallback,
                     std::chrono::milliseconds headTimeout = defaultHeadTimeout, QObject *parent = nullptr);
    static constexpr std::chrono::milliseconds defaultHeadTimeout{5000};
    bool listen();
    QUrl redirectURI() const;

private:
    void accept();
    void handle(QTcpSocket *socket, const QByteArray &method, const QByteArray &target);

    QTcpServer m_server;
    QString m_path;
    QString m_state;
    std::function<void(LoopbackCallback)> m_onCallback;
    std::chrono::milliseconds m_headTimeout;
    bool m_done = false;
};

// Google sign-in in the system browser: the installed-app code flow with PKCE (S256) and a
// loopback redirect. Nothing is kept between sign-ins. Main thread; made with std::make_shared.
class GoogleSignInSource final : public account::GoogleCredentialSource,
                                 public std::enable_shared_from_this<GoogleSignInSource> {
public:
    // Hands the authorization URL to the browser; false when none could be started.
    using Opener = std::function<bool(const QUrl &)>;
    static constexpr std::chrono::milliseconds waitLimit{5 * 60 * 1000};
    static constexpr qint64 maxReplyBytes = 64 * 1024;

    GoogleSignInSource(std::optional<account::PlusGoogleSettings> settings, std::shared_ptr<network::HttpTransport> transport,
                       Opener opener, async::SleepFunction sleep = async::realSleep());

    QCoro::Task<account::GoogleSignInResult> signIn() override;
    // Ends a waiting sign-in as cancelled.
    void signOut() override;

    // RFC 7636: 32 random bytes from libsodium, base64url without padding; the S256 challenge.
    static QString makeVerifier();
    static QString challenge(const QString &verifier);

private:
    std::optional<account::PlusGoogleSettings> m_settings;
    std::shared_ptr<network::HttpTransport> m_transport;
    Opener m_opener;
    async::SleepFunction m_sleep;
    struct Outcome {
        enum class Kind { callback, timedOut, ended } kind = Kind::ended;
        LoopbackCallback callback;
    };
    std::optional<async::AsyncSender<Outcome>> m_waiting;
};

}  // namespace pellix::signin
