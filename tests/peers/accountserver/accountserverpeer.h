#pragma once

#include "account/plusapierror.h"
#include "account/plusconfig.h"
#include "account/plushttpcaller.h"
#include "support/testsupport.h"
#include "text/json.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace pellix::test {

// The account error a call to the peer ends with, if it ends with one.
template <class T>
std::optional<account::PlusAPIError> apiFailure(QCoro::Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>) await(std::move(task));
        else (void)await(std::move(task));
    } catch (const account::PlusAPIError &e) {
        return e;
    }
    return std::nullopt;
}

// The ID token of one of the peer's accounts (from `control("users", ...)`), answered as it is.
struct PeerIdToken final : account::PlusIdTokenProvider {
    PeerIdToken() = default;  // for a fixture that signs in later
    explicit PeerIdToken(QString t) : token(std::move(t)) {}
    QString token;
    QCoro::Task<QString> idToken(bool, std::stop_token) override {
        QString t = token;
        co_return t;
    }
};

// The reference account server (tests/peers/accountserver/run.py), started with PELLIX_PYTHON
// or /usr/bin/python3 on 127.0.0.1 in a fresh folder below the test's data root, tied to the
// test process. start() fails loudly, with the server's log, when aiohttp is missing.
class AccountServerPeer {
public:
    AccountServerPeer() = default;
    ~AccountServerPeer();
    AccountServerPeer(const AccountServerPeer &) = delete;
    AccountServerPeer &operator=(const AccountServerPeer &) = delete;

    // config: merged over the modules' defaults at start (e.g. {"account": {"flags": {...}}}).
    // The wait ends as soon as the server listens; the cap is for a machine under heavy load.
    bool start(const text::Json &config = text::Json::object(),
               std::chrono::milliseconds timeout = std::chrono::seconds(120));
    void stop();
    // Stops the server and starts it again on the same port over the same data: what it stored
    // (accounts, refresh tokens, records) stays, and it signs ID tokens with a new key.
    bool restart(std::chrono::milliseconds timeout = std::chrono::seconds(120));
    QString errorString() const { return m_error; }

    QUrl baseUrl() const;
    int port() const { return m_port; }
    // The account server, authentication service and Google endpoints all this peer; link
    // domain "auth.pellix.test"; the switch on.
    account::PlusDeployment deployment() const;
    // The same for a peer another process started at baseUrl.
    static account::PlusDeployment deploymentAt(const QUrl &baseUrl);
    // A control call under "/_peer/" (POST with a body, GET without); its JSON answer, or
    // nothing when the call failed.
    std::optional<text::Json> control(const QString &path, const text::Json &body);
    std::optional<text::Json> controlGet(const QString &path);
    // Drops every queued fault.
    bool clearFaults() { return call("DELETE", QStringLiteral("faults"), {}).has_value(); }
    text::Json mails(const QString &address);
    // The versions the peer stored of a sync record, oldest first (each one a replay can serve);
    // empty when there are none or the call failed.
    std::vector<int> storedVersions(const QString &recordId);
    // The requests the peer received (control calls left out), of one route ("GET /v1/flags")
    // or all when route is empty.
    text::Json requests(const QString &route = {});
    // The X-Request-Id one of those requests carried (empty without one).
    static QString requestId(const text::Json &request);
    QByteArray serverLog() const;
    // The data folder (peer.sqlite3, mailbox.jsonl).
    QString dataFolder() const { return m_folder ? m_folder->path() : QString(); }

    static QString python();
    static QString script();

private:
    std::optional<text::Json> call(const QByteArray &method, const QString &path, const QByteArray &body);
    // Runs run.py over the folder's data and configuration on `port` (0: a free one).
    bool launch(int port, std::chrono::milliseconds timeout);

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_log;
    int m_port = 0;
    QString m_error;
};

}  // namespace pellix::test
