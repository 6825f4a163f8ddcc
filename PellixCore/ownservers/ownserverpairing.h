#pragma once

#include "lan/savedlanserver.h"
#include "network/httptransport.h"
#include "ownservers/pairdetails.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::platform {
class SecretStorage;
}

namespace pellix::ownservers {

// Pairs this device with another computer that shares its models. Trust is the server's key:
// the code is sent only over a connection pinned to a fingerprint that the user has from the
// pair details or has compared with the one the sharing screen shows.
class OwnServerPairing {
public:
    // Any answer of the other computer is read up to this size.
    static constexpr qint64 maxAnswerBytes = 64 * 1024;

    struct Services {
        std::shared_ptr<network::HttpTransport> transport;  // plain HTTPS; pinned per request here
        std::shared_ptr<platform::SecretStorage> secrets;   // the device token, by server id
        std::shared_ptr<lan::SavedLANServerStore> servers;
        QString deviceName;
        QString platform = QStringLiteral("linux");
        std::function<qint64()> now;
        network::PeerCheck peerCheck;  // none: any address
        std::chrono::milliseconds timeout{std::chrono::seconds(15)};
    };

    enum class Failure { none, badInput, unreachable, identityMismatch, handshakeFailed, refused, badAnswer, keychain, cancelled };

    struct Outcome {
        Failure failure = Failure::none;
        QString message;  // shown to the user; empty on success
        int status = 0;   // the server's HTTP status when it answered
        bool codeSent = false;
        std::optional<lan::SavedLANServer> server;
        bool ok() const { return failure == Failure::none && server.has_value(); }
    };

    // The key a server offers before anything is sent to it.
    struct Offer {
        Failure failure = Failure::none;
        QString message;
        QString fingerprint;
        QString shortForm;  // as the sharing screen shows it
    };

    explicit OwnServerPairing(Services services);

    // Pairs with the computer named by pair details: its key and install id are checked on
    // each address in turn before the code leaves this device.
    QCoro::Task<Outcome> pair(PairDetails details, std::stop_token stop = {});
    // For an address typed by hand: the fingerprint to show the user for comparing.
    QCoro::Task<Offer> offer(QString host, int port, std::stop_token stop = {});
    // Once the user confirmed that the offered fingerprint matches the sharing screen's.
    QCoro::Task<Outcome> pairConfirmed(QString host, int port, QString code, QString fingerprint,
                                       std::stop_token stop = {});
    // Unpairs at the server (when it can be reached), then drops the token and the saved entry.
    // True when the server confirmed.
    QCoro::Task<bool> forget(QString serverId, std::stop_token stop = {});

    static QString serverIdFor(const QString &installId);
    // The server's "error"."message", made fit to show, cut to 300 characters.
    static QString serverMessage(const QByteArray &body);

private:
    QCoro::Task<Outcome> sendCode(QString host, int port, QString code, QString fingerprint, QString installId,
                                  QString name, std::stop_token stop);
    network::HttpRequest request(const QString &host, int port, const char *path, QByteArray method,
                                 QByteArray body = {}) const;

    Services m_services;
};

}  // namespace pellix::ownservers
