/*
 * Runs one browser sign-in: it opens an HTTP listener on the loopback address, sends the browser
 * to the authorization endpoint, waits for the redirect, then trades the returned code for tokens.
 * The redirect, the time limit and signOut() end the wait the same way, by sending an Outcome into
 * one channel from which signIn() takes a single value. The state ties the redirect to this
 * attempt, and the verifier, sent only with the token request, ties the code to it. The listener
 * must be up before the authorization URL is built, since its port is part of the redirect
 * address.
 */
#include "Pellix_Mac/signin/googlesigninsource.h"

#include "text/json.h"

#include <QHostAddress>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <sodium.h>

#include <cstdlib>

namespace pellix::signin {

using account::AccountError;
using account::GoogleSignInResult;

namespace {

// The alphabet has no '+' or '/', and the '=' padding is left off. Three bytes give four
// characters, so 16 bytes become 22 characters and 32 become 43.
QString base64URL(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomURLSafe(int count) {
    // An already initialised library answers 1, so calling this before each draw is harmless; only
    // a negative result is a failure.
    if (sodium_init() < 0) std::abort();  // never weaker randomness
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(count));
    return base64URL(bytes);
}

bool sameSecret(const QString &a, const QString &b) {
    // sodium_memcmp takes the same time wherever the bytes differ, but it needs two buffers of
    // equal length, hence the size check first.
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    return x.size() == y.size() && sodium_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

}  // namespace

LoopbackRedirect::LoopbackRedirect(QString state, std::function<void(LoopbackCallback)> onCallback,
                                   std::chrono::milliseconds headTimeout, QObject *parent)
    : QObject(parent), m_path(u"/"_qs + randomURLSafe(16)), m_state(std::move(state)), m_onCallback(std::move(onCallback)),
      m_headTimeout(headTimeout) {
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackRedirect::accept);
}

bool LoopbackRedirect::listen() { return m_server.listen(QHostAddress::LocalHost, 0); }

// Call after listen() has succeeded: the system picks the port there, and before that serverPort()
// is 0.
QUrl LoopbackRedirect::redirectURI() const {
    return QUrl(u"http://127.0.0.1:%1%2"_qs.arg(m_server.serverPort()).arg(m_path));
}

void LoopbackRedirect::accept() {
    // One newConnection signal can stand for several waiting connections, so the queue is emptied
    // each time.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // Each connection has its own few seconds to send its head, and no more than 8 KiB of it.
        auto *timer = new QTimer(socket);
        timer->setSingleShot(true);
        // The timer is a child of the socket, so a connection that closes early takes its timer
        // with it.
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); socket->deleteLater(); });
        timer->start(m_headTimeout);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, timer] {
            // Reads at most one byte past the cap in total. An incomplete head is shorter than
            // 8192 bytes, so the length asked for here stays positive on the next call.
            buffer->append(socket->read(maxHeadBytes + 1 - buffer->size()));
            const RequestHead head = readRequestHead(*buffer, maxHeadBytes);
            // The head may arrive in pieces; the shared buffer keeps what has come so far and the
            // timer goes on running.
            if (head.status == RequestHead::Status::incomplete) return;
            timer->stop();
            // The head is settled, so bytes that follow it must not bring this connection to
            // handle() a second time.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            if (head.status == RequestHead::Status::refused) {
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                // disconnectFromHost() lets the pending answer go out before it closes, where
                // abort() would drop it.
                socket->disconnectFromHost();
                return;
            }
            handle(socket, head.method, head.target);
        });
    }
}

void LoopbackRedirect::handle(QTcpSocket *socket, const QByteArray &method, const QByteArray &target) {
    const QUrl url(QString::fromLatin1(target), QUrl::StrictMode);
    const QUrlQuery query(url);
    // The checks run from left to right, so the state is compared only for an unfinished wait and
    // a GET of the right path. The target is path and query alone, which QUrl reads as a relative
    // URL.
    const bool ours = !m_done && method == "GET" && url.isValid() && url.path() == m_path &&
                      query.hasQueryItem(u"state"_qs) && sameSecret(query.queryItemValue(u"state"_qs, QUrl::FullyDecoded), m_state);
    if (!ours) {
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // Set before the callback runs, so a reload of the browser tab gets 400 and does not report
    // the code again.
    m_done = true;
    const QByteArray page = "Sign-in finished. You can close this tab and return to Pellix.\n";
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
                  QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    socket->disconnectFromHost();
    LoopbackCallback callback;
    // A missing parameter leaves its field unset, while "code=" gives an empty string; signIn()
    // turns down both.
    if (query.hasQueryItem(u"code"_qs)) callback.code = query.queryItemValue(u"code"_qs, QUrl::FullyDecoded);
    if (query.hasQueryItem(u"error"_qs)) callback.error = query.queryItemValue(u"error"_qs, QUrl::FullyDecoded);
    if (m_onCallback) m_onCallback(std::move(callback));
}

GoogleSignInSource::GoogleSignInSource(std::optional<account::PlusGoogleSettings> settings,
                                       std::shared_ptr<network::HttpTransport> transport, Opener opener,
                                       async::SleepFunction sleep)
    : m_settings(std::move(settings)), m_transport(std::move(transport)), m_opener(std::move(opener)),
      m_sleep(std::move(sleep)) {}

QString GoogleSignInSource::makeVerifier() { return randomURLSafe(32); }

// Hashes the verifier's text, not the 32 random bytes behind it, because the server repeats the
// hash over the text it receives. The 32-byte digest comes out as 43 characters.
QString GoogleSignInSource::challenge(const QString &verifier) {
    const QByteArray bytes = verifier.toUtf8();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.constData()), quint64(bytes.size()));
    return base64URL(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest));
}

void GoogleSignInSource::signOut() {
    // Taking the sender out first makes a second call do nothing. The coroutine in signIn() wakes
    // with "ended" and returns cancelled.
    if (auto waiting = std::exchange(m_waiting, std::nullopt)) waiting->send(Outcome{Outcome::Kind::ended, {}});
}

QCoro::Task<GoogleSignInResult> GoogleSignInSource::signIn() {
    if (!m_settings || m_settings->clientId.isEmpty()) co_return GoogleSignInResult::failed(AccountError::notConfigured);
    // Settings and transport are copied, and the object is held weakly, because it may be gone
    // when the coroutine resumes; after the first co_await, members are reached only through the
    // weak pointer.
    const account::PlusGoogleSettings settings = *m_settings;
    auto transport = m_transport;
    std::weak_ptr<GoogleSignInSource> weak = weak_from_this();

    const QString verifier = makeVerifier();
    const QString state = randomURLSafe(16);
    auto [sender, outcomes] = async::AsyncChannel<Outcome>::make();
    auto redirect = std::make_unique<LoopbackRedirect>(state, [sender](LoopbackCallback callback) {
        sender.send(Outcome{Outcome::Kind::callback, std::move(callback)});
    });
    if (!redirect->listen()) co_return GoogleSignInResult::failed(AccountError::credentialUnavailable);
    const QString redirectURI = redirect->redirectURI().toString();

    QUrl authorization = settings.authorizationEndpoint;
    // Starts from the endpoint's own query, so parameters already configured there are kept.
    QUrlQuery query(authorization);
    for (const auto &[name, value] : {std::pair{u"client_id"_qs, settings.clientId}, {u"redirect_uri"_qs, redirectURI},
                                     {u"response_type"_qs, u"code"_qs}, {u"scope"_qs, u"openid email profile"_qs},
                                     {u"code_challenge"_qs, challenge(verifier)}, {u"code_challenge_method"_qs, u"S256"_qs},
                                     {u"state"_qs, state}})
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    authorization.setQuery(query.toString(QUrl::FullyEncoded), QUrl::StrictMode);

    // Stored before the browser opens, so that signOut() can reach the wait from its first moment.
    m_waiting = sender;
    // A tab left open would otherwise keep the sign-in waiting for ever.
    async::TaskHandle limit = async::spawnNow([sender, sleep = m_sleep](std::stop_token stop) -> QCoro::Task<void> {
        const bool slept = co_await sleep(waitLimit, stop);
        // A cancelled limit sends nothing, even if the sleep ran out just as the stop was asked
        // for.
        if (slept && !stop.stop_requested()) sender.send(Outcome{Outcome::Kind::timedOut, {}});
    });
    if (!m_opener || !m_opener(authorization)) {
        // No browser means no redirect will come, so the limit and the stored sender are taken
        // back before failing.
        limit.cancel();
        m_waiting.reset();
        co_return GoogleSignInResult::failed(AccountError::unknown);
    }
    // The first outcome decides; one that arrives later is not read.
    const std::optional<Outcome> outcome = co_await outcomes.next();
    limit.cancel();
    // Closes the port as soon as the wait is over, before the token request goes out.
    redirect.reset();
    if (auto self = weak.lock()) self->m_waiting.reset();
    // A timeout, a signOut() and a closed channel all count as cancelled, not as failures.
    if (!outcome || outcome->kind != Outcome::Kind::callback) co_return GoogleSignInResult::cancelled();
    // The user's refusal is a cancellation too. Another error that comes without a code falls to
    // the next check and fails as credentialUnavailable.
    if (outcome->callback.error == u"access_denied"_qs) co_return GoogleSignInResult::cancelled();
    if (!outcome->callback.code || outcome->callback.code->isEmpty())
        co_return GoogleSignInResult::failed(AccountError::credentialUnavailable);

    QUrlQuery form;
    // The redirect address must be the very one sent in the authorization request, and the
    // verifier the one whose challenge went with it, or the server refuses the code.
    QList<std::pair<QString, QString>> fields = {{u"grant_type"_qs, u"authorization_code"_qs},
                                                 {u"code"_qs, *outcome->callback.code},
                                                 {u"code_verifier"_qs, verifier},
                                                 {u"redirect_uri"_qs, redirectURI},
                                                 {u"client_id"_qs, settings.clientId}};
    // An installed app's secret is not confidential; some servers still ask for it.
    if (settings.clientSecret) fields.append({u"client_secret"_qs, *settings.clientSecret});
    // Values are encoded beforehand because QUrlQuery leaves a '+' as it is and a form decoder
    // reads that as a space; "a+b" goes out as "a%2Bb".
    for (const auto &[name, value] : fields) form.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    network::HttpRequest request;
    request.url = settings.tokenEndpoint;
    request.method = "POST";
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.headers.set("Accept", "application/json");
    request.body = form.toString(QUrl::FullyEncoded).toUtf8();
    request.maxBodyBytes = maxReplyBytes;
    request.idleTimeout = std::chrono::seconds(30);
    std::optional<network::HttpDataReply> reply;
    bool networkFailure = false;
    // Only a URLError is reported as a network failure. Any other exception leaves the reply
    // empty, which the status check below turns into credentialUnavailable.
    try {
        reply = co_await transport->data(std::move(request));
    } catch (const network::URLError &) {
        networkFailure = true;
    } catch (...) {
    }
    if (networkFailure) co_return GoogleSignInResult::failed(AccountError::network);
    if (!reply || reply->response.status < 200 || reply->response.status > 299)
        co_return GoogleSignInResult::failed(AccountError::credentialUnavailable);
    const auto json = text::readJson(std::string_view(reply->body.constData(), std::size_t(reply->body.size())), nullptr,
                                     {16, std::size_t(maxReplyBytes)});
    // Gives an empty string for unreadable JSON, a missing key or a value that is not a string, so
    // the callers need one check.
    auto text = [&json](const char *key) {
        if (!json || !json->is_object() || !json->contains(key) || !(*json)[key].is_string()) return QString();
        return QString::fromStdString((*json)[key].get<std::string>());
    };
    // The ID token is required; a missing access token is passed on as an empty string.
    const QString idToken = text("id_token");
    if (idToken.isEmpty()) co_return GoogleSignInResult::failed(AccountError::credentialUnavailable);
    co_return GoogleSignInResult::tokensOf(idToken, text("access_token"));
}

}  // namespace pellix::signin
