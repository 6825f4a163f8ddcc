/*
 * Pairs this device with a server on the local network and later undoes the pairing. There are two
 * ways in: pair starts from details that already hold a fingerprint and an install id, while offer
 * reads the server's key and pairConfirmed continues with that fingerprint and a typed code. Both
 * end in sendCode, which trades the code for a token, stores the token in the keychain and only
 * then saves the server record. forget goes the other way: it tells the server, deletes the token
 * and removes the record. Failures come back as a Failure with a message to show; network errors
 * are caught and turned into one.
 */
#include "ownservers/ownserverpairing.h"

#include "ownservers/ownserverscopy.h"

#include "lan/lancontract.h"
#include "lan/lantransport.h"
#include "lan/servercertificate.h"
#include "network/urlerror.h"
#include "platform/keychainlane.h"
#include "platform/secretstorage.h"
#include "text/json.h"

#include <QDateTime>
#include <QUrl>

namespace pellix::ownservers {

using Failure = OwnServerPairing::Failure;

namespace {

constexpr qsizetype maxMessageLength = 300;
constexpr qsizetype maxTokenLength = 512;

// An issued token is printable ASCII with the contract's prefix; anything else is not stored.
bool usableToken(const QString &token) {
    if (!token.startsWith(QLatin1String(lan::LANContract::tokenPrefix)) || token.size() > maxTokenLength) return false;
    // Refuses spaces, control characters and everything beyond ASCII. The token is later put into
    // an Authorization header through toLatin1, which would lose other characters.
    for (const QChar c : token)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return false;
    return true;
}

Failure failureOf(const network::URLError &error) {
    // The cause is asked before the kind, so that a wrong key is reported as an identity mismatch
    // whatever kind of error it arrived as.
    if (error.cause() == network::URLErrorCause::pinMismatch) return Failure::identityMismatch;
    switch (error.kind()) {
    case network::URLErrorKind::cancelled:
        // A cancelled request is not always the caller's doing: when the peer check refused the
        // address, the server counts as unreachable.
        return error.cause() == network::URLErrorCause::peerRefused ? Failure::unreachable : Failure::cancelled;
    case network::URLErrorKind::secureConnectionFailed: return Failure::handshakeFailed;
    case network::URLErrorKind::badServerResponse: return Failure::badAnswer;
    default: return Failure::unreachable;
    }
}

// Only verified maps to none, which pair and offer take as leave to go on. A value outside the
// enum falls through to unreachable.
Failure failureOf(lan::ServerIdentityCheck check) {
    switch (check) {
    case lan::ServerIdentityCheck::verified: return Failure::none;
    case lan::ServerIdentityCheck::pinMismatch:
    case lan::ServerIdentityCheck::wrongInstall: return Failure::identityMismatch;
    case lan::ServerIdentityCheck::handshakeFailed: return Failure::handshakeFailed;
    case lan::ServerIdentityCheck::cancelled: return Failure::cancelled;
    case lan::ServerIdentityCheck::peerRefused:
    case lan::ServerIdentityCheck::unreachable: return Failure::unreachable;
    }
    return Failure::unreachable;
}

QString messageFor(Failure failure, int status = 0) {
    switch (failure) {
    case Failure::none: return {};
    case Failure::badInput: return OwnServersCopy::badDetails();
    case Failure::unreachable: return OwnServersCopy::unreachable();
    case Failure::identityMismatch: return OwnServersCopy::identityMismatch();
    case Failure::handshakeFailed: return OwnServersCopy::handshakeFailed();
    case Failure::refused: return OwnServersCopy::refused(status);
    case Failure::badAnswer: return OwnServersCopy::badAnswer();
    case Failure::keychain: return OwnServersCopy::keychainFailed();
    case Failure::cancelled: return OwnServersCopy::cancelled();
    }
    return {};
}

// Leaves codeSent alone; a caller that already has the server's answer to the code sets it on the
// result.
OwnServerPairing::Outcome failed(Failure failure, int status = 0) {
    OwnServerPairing::Outcome outcome;
    outcome.failure = failure;
    outcome.status = status;
    outcome.message = messageFor(failure, status);
    return outcome;
}

}  // namespace

OwnServerPairing::OwnServerPairing(Services services) : m_services(std::move(services)) {
    // sendCode calls now without testing it, and calling an empty std::function throws.
    if (!m_services.now) m_services.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

// Derived from the install id alone, so the same server keeps its id when its address changes. The
// id is also the name its token is stored under.
QString OwnServerPairing::serverIdFor(const QString &installId) { return lan::SavedLANServer::providerIdFor(installId); }

// Reads {"error": {"message": "..."}} from an answer; any other form gives an empty string, and
// sendCode then keeps its standard message.
QString OwnServerPairing::serverMessage(const QByteArray &body) {
    const auto json = text::readJson(std::string_view(body.constData(), size_t(body.size())));
    if (!json || !json->is_object()) return {};
    const auto error = json->find("error");
    if (error == json->end() || !error->is_object()) return {};
    return shownText(text::stringMember(*error, "message").value_or(QString()), maxMessageLength);
}

// Builds the settings shared by the requests made here, but pins no key: pairConfirmed adds the
// pin itself, and the others go through a LANTransport made with the fingerprint and install id.
network::HttpRequest OwnServerPairing::request(const QString &host, int port, const char *path, QByteArray method,
                                               QByteArray body) const {
    network::HttpRequest r;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QString::fromLatin1(path));
    r.url = url;
    r.method = std::move(method);
    r.body = std::move(body);
    // The info and unpair requests have no body and so carry no content type.
    if (!r.body.isEmpty()) r.headers.set("Content-Type", "application/json");
    r.idleTimeout = m_services.timeout;
    r.totalTimeout = m_services.timeout;
    r.peerCheck = m_services.peerCheck;
    r.noProxy = true;
    r.requireTls12 = true;
    // Limits what is read from a server that may not have proved its identity or may answer
    // without end.
    r.maxBodyBytes = maxAnswerBytes;
    r.maxLineBytes = maxAnswerBytes;
    return r;
}

QCoro::Task<OwnServerPairing::Outcome> OwnServerPairing::pair(PairDetails details, std::stop_token stop) {
    // transportPin doubles as the format check of the fingerprint: an empty result means there is
    // no key to pin, so nothing is contacted.
    if (details.addresses.isEmpty() || details.port < 1 || details.port > 65535 ||
        lan::ServerCertificate::transportPin(details.fingerprint).isEmpty() || details.installId.isEmpty())
        co_return failed(Failure::badInput);
    Failure last = Failure::unreachable;
    // Addresses are tried in order, one at a time. The first that proves its identity gets the
    // code and its outcome is final, even a failure, so one call never sends the code to two
    // addresses.
    for (const QString &host : details.addresses) {
        // The key and the install id first, on a handshake that carries no request byte.
        auto checking = lan::checkServerIdentity(host, details.port, details.fingerprint, details.installId,
                                                 m_services.peerCheck, m_services.timeout, stop);
        const lan::ServerIdentityCheck check = co_await std::move(checking);
        last = failureOf(check);
        if (last == Failure::none) {
            auto sending = sendCode(host, details.port, details.code, details.fingerprint, details.installId,
                                    details.name, stop);
            Outcome outcome = co_await std::move(sending);
            co_return outcome;
        }
        // A wrong identity or a cancellation ends the search; an unreachable address or a failed
        // handshake moves on to the next. If none is verified, the last failure is the one
        // reported.
        if (last == Failure::identityMismatch || last == Failure::cancelled) break;
    }
    co_return failed(last);
}

// Fetches the key a server presents without having one to compare it with. No code is sent and
// nothing is stored; the fingerprint is filled in only on success and has to be handed back to
// pairConfirmed.
QCoro::Task<OwnServerPairing::Offer> OwnServerPairing::offer(QString host, int port, std::stop_token stop) {
    Offer offer;
    if (host.trimmed().isEmpty() || port < 1 || port > 65535) {
        offer.failure = Failure::badInput;
        offer.message = messageFor(offer.failure);
        co_return offer;
    }
    auto reading = lan::offeredIdentity(host.trimmed(), port, m_services.peerCheck, m_services.timeout, stop);
    const lan::OfferedIdentity offered = co_await std::move(reading);
    offer.failure = failureOf(offered.status);
    if (offer.failure != Failure::none) {
        offer.message = messageFor(offer.failure);
        co_return offer;
    }
    offer.fingerprint = offered.fingerprint;
    offer.shortForm = shortFingerprint(offered.fingerprint);
    co_return offer;
}

QCoro::Task<OwnServerPairing::Outcome> OwnServerPairing::pairConfirmed(QString host, int port, QString code,
                                                                       QString fingerprint, std::stop_token stop) {
    host = host.trimmed();
    // Normalised before its length is tested, so the count of digits applies to the form that is
    // sent.
    code = lan::LANContract::normalisedCode(code);
    if (code.size() != lan::LANContract::pairingCodeDigits) {
        Outcome outcome = failed(Failure::badInput);
        // Replaces the general message for bad input, so that the user is pointed at the code and
        // not at the address.
        outcome.message = OwnServersCopy::badCode();
        co_return outcome;
    }
    const QByteArray pin = lan::ServerCertificate::transportPin(fingerprint);
    if (host.isEmpty() || port < 1 || port > 65535 || pin.isEmpty()) co_return failed(Failure::badInput);

    // The install id comes from the server itself, over a connection pinned to the confirmed key.
    network::HttpRequest info = request(host, port, lan::LANContract::infoPath, "GET");
    info.pinnedPublicKeys = {pin};
    network::HttpDataReply reply;
    try {
        auto asking = m_services.transport->data(std::move(info), stop);
        reply = co_await std::move(asking);
    } catch (const network::URLError &error) {
        co_return failed(failureOf(error));
    }
    // The code has not left the device at this point, so codeSent is not set on this failure or
    // the ones that follow before sendCode.
    if (reply.response.status != 200) co_return failed(Failure::refused, reply.response.status);
    const auto json = text::readJson(std::string_view(reply.body.constData(), size_t(reply.body.size())));
    if (!json || !json->is_object()) co_return failed(Failure::badAnswer);
    const QString installId = text::stringMember(*json, "id").value_or(QString());
    const auto offeredFingerprint = text::stringMember(*json, "fp");
    if (installId.isEmpty() || installId.size() > 64) co_return failed(Failure::badAnswer);
    // The fp field may be missing, since the connection is already pinned to the key; when it is
    // there, it must equal the confirmed fingerprint exactly.
    if (offeredFingerprint && *offeredFingerprint != fingerprint) co_return failed(Failure::identityMismatch);
    const QString name = text::stringMember(*json, "name").value_or(host);

    auto sending = sendCode(host, port, code, fingerprint, installId, name, stop);
    Outcome outcome = co_await std::move(sending);
    co_return outcome;
}

// The common last step of pair and pairConfirmed. Parameters are taken by value because the
// coroutine suspends several times, and references could outlive what they refer to.
QCoro::Task<OwnServerPairing::Outcome> OwnServerPairing::sendCode(QString host, int port, QString code,
                                                                  QString fingerprint, QString installId,
                                                                  QString name, std::stop_token stop) {
    auto pinned = std::make_shared<lan::LANTransport>(m_services.transport, fingerprint, installId);
    const text::Json body = {{"code", code.toStdString()},
                             {"device", m_services.deviceName.left(lan::LANContract::maxDeviceNameLength).toStdString()},
                             {"platform", m_services.platform.toStdString()}};
    network::HttpDataReply reply;
    try {
        auto sending = pinned->data(request(host, port, lan::LANContract::pairPath, "POST",
                                            QByteArray::fromStdString(body.dump())),
                                    stop);
        reply = co_await std::move(sending);
    } catch (const network::URLError &error) {
        co_return failed(failureOf(error));
    }
    const int status = reply.response.status;
    // Only 200 counts as success; another 2xx status is reported as refused as well.
    if (status != 200) {
        Outcome outcome = failed(Failure::refused, status);
        outcome.codeSent = true;
        // The server's own explanation, when it gives one, replaces the standard sentence; the
        // failure and the status stay the same.
        if (const QString said = serverMessage(reply.body); !said.isEmpty()) outcome.message = said;
        co_return outcome;
    }
    const auto json = text::readJson(std::string_view(reply.body.constData(), size_t(reply.body.size())));
    // An answer that is not an object, or has no string token, yields an empty token, which lacks
    // the prefix and ends below as badAnswer. The later use of *json relies on that.
    const QString token = json && json->is_object() ? text::stringMember(*json, "token").value_or(QString()) : QString();
    if (!usableToken(token)) {
        Outcome outcome = failed(Failure::badAnswer);
        outcome.codeSent = true;
        co_return outcome;
    }
    const QString serverName = text::stringMember(*json, "serverName").value_or(QString());

    lan::SavedLANServer server;
    server.id = serverIdFor(installId);
    // The name is taken from the answer, then from the caller, and last from the host if shownText
    // leaves nothing of the others.
    server.name = shownText(serverName.isEmpty() ? name : serverName);
    if (server.name.isEmpty()) server.name = shownText(host);
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(host);
    base.setPort(port);
    // Holds scheme, host and port without a path; forget takes host and port back out of it to
    // reach the server again.
    server.baseURL = base.toString(QUrl::FullyEncoded);
    server.installId = installId;
    server.spkiSHA256 = fingerprint;
    server.pairedAt = m_services.now();

    // The token goes to the keychain only; a pairing whose token cannot be kept is undone.
    std::function<bool(platform::SecretStorage &)> save = [token, id = server.id](platform::SecretStorage &secrets) {
        return secrets.saveKey(token, id);
    };
    auto saving = platform::onKeychainLane<bool, platform::SecretStorage>(m_services.secrets, std::move(save));
    const bool saved = co_await std::move(saving);
    if (!saved) {
        network::HttpRequest unpair = request(host, port, lan::LANContract::unpairPath, "POST");
        unpair.headers.set("Authorization", "Bearer " + token.toLatin1());
        try {
            // The empty stop token is deliberate in effect: a stop requested by the caller does
            // not reach this request, so the undo is still attempted. Its answer is not looked at,
            // as the pairing has failed either way.
            auto undoing = pinned->data(std::move(unpair), {});
            co_await std::move(undoing);
        } catch (const network::URLError &) {
            // The server keeps a device it will never hear from again; the user can revoke it there.
        }
        Outcome outcome = failed(Failure::keychain);
        outcome.codeSent = true;
        co_return outcome;
    }
    // Saved last, after the keychain has confirmed the token, so that no server is recorded whose
    // token could not be stored.
    m_services.servers->save(server);
    Outcome outcome;
    outcome.codeSent = true;
    outcome.status = status;
    outcome.server = server;
    co_return outcome;
}

// Returns whether the server confirmed the unpairing, not whether the local removal worked. The
// record and the token are read first, since both are needed for the request and both are removed
// afterwards.
QCoro::Task<bool> OwnServerPairing::forget(QString serverId, std::stop_token stop) {
    const auto server = m_services.servers->server(serverId);
    auto reading = platform::readKeyOffThread(m_services.secrets, serverId);
    const std::optional<QString> token = co_await std::move(reading);
    bool confirmed = false;
    // Without a record there is no address or key to connect to, and without a token nothing to
    // authenticate with; the local removal then goes ahead alone.
    if (server && token && !token->isEmpty()) {
        const QUrl base(server->baseURL);
        auto pinned = std::make_shared<lan::LANTransport>(m_services.transport, server->spkiSHA256, server->installId);
        network::HttpRequest unpair = request(base.host(), base.port(), lan::LANContract::unpairPath, "POST");
        unpair.headers.set("Authorization", "Bearer " + token->toLatin1());
        try {
            auto asking = pinned->data(std::move(unpair), stop);
            const network::HttpDataReply reply = co_await std::move(asking);
            // Integer division accepts the whole 2xx range: 204 gives 2, while 302 gives 3 and
            // leaves the removal unconfirmed.
            confirmed = reply.response.status / 100 == 2;
        } catch (const network::URLError &) {
        }
    }
    // Reached whatever happened to the request, a stop included, so a server that is gone for good
    // can still be forgotten here.
    std::function<bool(platform::SecretStorage &)> remove = [serverId](platform::SecretStorage &secrets) {
        secrets.deleteKey(serverId);
        // The lane's work has to return a bool; this one does not tell whether a key was deleted.
        return true;
    };
    auto removing = platform::onKeychainLane<bool, platform::SecretStorage>(m_services.secrets, std::move(remove));
    co_await std::move(removing);
    m_services.servers->remove(serverId);
    co_return confirmed;
}

}  // namespace pellix::ownservers
