/*
 * Signs a user in against the identity service over HTTP and keeps that sign-in across launches.
 * start loads the stored user; a Google or email-link sign-in trades its credential for tokens
 * through post, and finishSignIn looks the account up and hands it to setUser, which stores it on
 * the keychain lane and publishes it to the open streams. idToken serves the cached token or
 * renews it with the refresh token. Coroutines that touch the gateway after a wait hold a weak
 * pointer across it, so the gateway must be owned by a shared_ptr.
 */
#include "Pellix_Mac/signin/firebaseauthgateway.h"

#include "platform/keychainlane.h"
#include "platform/keychainmanager.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace pellix::signin {

Q_LOGGING_CATEGORY(lcSignin, "pellix.signin")

using account::AccountUser;
using account::AuthGatewayError;
using account::SignInMethod;
using Kind = AuthGatewayError::Kind;

namespace {

// A failure the service answered, with its message for the callers that act on it.
struct ServiceFailure : AuthGatewayError {
    // Thrown by post with the service's bare code as message; handlers for AuthGatewayError still
    // catch it and see its kind.
    ServiceFailure(Kind kind, QString message) : AuthGatewayError(kind), message(std::move(message)) {}
    QString message;
};

// A missing key, a value that is not a string and a parent that is not an object give an empty
// string, so callers test isEmpty and need no type checks.
QString str(const text::Json &object, const char *key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::optional<QString> optionalStr(const text::Json &object, const char *key) {
    QString s = str(object, key);
    if (s.isEmpty()) return std::nullopt;
    return s;
}

// Takes the number as an integer or as text: 3600 and "3600" both give 3600. Anything else gives
// 0, which makes a token expire the moment it arrives.
qint64 seconds(const text::Json &object, const char *key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>()).toLongLong();
    return 0;
}

}  // namespace

// Cuts at the first space or colon, since the service may append details: "INVALID_EMAIL : bad"
// gives "INVALID_EMAIL". Text with neither comes back whole.
QString messageCode(const QString &serviceMessage) {
    for (qsizetype i = 0; i < serviceMessage.size(); ++i)
        if (serviceMessage[i] == u' ' || serviceMessage[i] == u':') return serviceMessage.left(i);
    return serviceMessage;
}

Kind errorKind(const QString &serviceMessage) {
    const QString code = messageCode(serviceMessage);
    static const std::map<QString, Kind> table = {
        {u"INVALID_IDP_RESPONSE"_qs, Kind::credentialRejected},
        {u"INVALID_LOGIN_CREDENTIALS"_qs, Kind::credentialRejected},
        {u"USER_DISABLED"_qs, Kind::userDisabled},
        {u"EMAIL_EXISTS"_qs, Kind::accountExistsWithOtherMethod},
        {u"FEDERATED_USER_ID_ALREADY_LINKED"_qs, Kind::accountExistsWithOtherMethod},
        {u"INVALID_EMAIL"_qs, Kind::invalidEmail},
        {u"TOO_MANY_ATTEMPTS_TRY_LATER"_qs, Kind::tooManyRequests},
        {u"QUOTA_EXCEEDED"_qs, Kind::tooManyRequests},
        {u"USER_NOT_FOUND"_qs, Kind::notSignedIn},
        {u"EMAIL_NOT_FOUND"_qs, Kind::notSignedIn},
        {u"INVALID_ID_TOKEN"_qs, Kind::notSignedIn},
        {u"TOKEN_EXPIRED"_qs, Kind::notSignedIn},
        {u"INVALID_REFRESH_TOKEN"_qs, Kind::notSignedIn},
        {u"CREDENTIAL_TOO_OLD_LOGIN_AGAIN"_qs, Kind::recentLoginRequired},
        {u"EXPIRED_OOB_CODE"_qs, Kind::expiredLink},
        {u"INVALID_OOB_CODE"_qs, Kind::invalidLink},
    };
    auto it = table.find(code);
    return it == table.end() ? Kind::other : it->second;
}

Kind errorKind(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AuthGatewayError &e) {
        // Also catches ServiceFailure, which derives from this type, so the kind chosen in post is
        // kept.
        return e.kind;
    } catch (const network::URLError &) {
        return Kind::network;
    } catch (...) {
    }
    return Kind::other;
}

SignInMethod methodFor(const QString &providerId) {
    if (providerId == u"apple.com"_qs) return SignInMethod::apple;
    if (providerId == u"google.com"_qs) return SignInMethod::google;
    // Firebase files email-link accounts under the password provider id, so both ids mean the same
    // method here.
    if (providerId == u"password"_qs || providerId == u"emailLink"_qs) return SignInMethod::emailLink;
    return SignInMethod::other;
}

// The first provider decides the method: google.com followed by password gives google, and an
// empty list gives other. The account's own email wins; without one, the first provider with a
// non-empty address supplies it.
AccountUser accountUser(const QString &uid, const std::optional<QString> &email, const QList<ProviderEntry> &providers) {
    AccountUser user{uid, email, providers.isEmpty() ? SignInMethod::other : methodFor(providers.first().providerId)};
    if (!user.email)
        for (const auto &p : providers)
            if (p.email && !p.email->isEmpty()) {
                user.email = p.email;
                break;
            }
    return user;
}

QString FirebaseAuthGateway::keychainService() { return platform::KeychainManager::serviceName(u".plus.auth"_qs); }

FirebaseAuthGateway::FirebaseAuthGateway(account::PlusAuthSettings settings, std::shared_ptr<network::HttpTransport> transport,
                                         std::shared_ptr<platform::SecretStorage> keychain,
                                         std::shared_ptr<const account::PlusClock> clock)
    : m_settings(std::move(settings)), m_transport(std::move(transport)), m_keychain(std::move(keychain)),
      m_clock(std::move(clock)) {}

// The ID token and its expiry are left out, so the first idToken call after a restart has to
// refresh. A missing email is omitted, which fromJson reads back as nullopt.
text::Json FirebaseAuthGateway::toJson(const StoredUser &user) {
    text::Json providers = text::Json::array();
    for (const auto &p : user.providers) {
        text::Json entry = {{"providerId", p.providerId}};
        if (p.email) entry["email"] = *p.email;
        providers.push_back(std::move(entry));
    }
    text::Json j = {{"version", 1}, {"uid", user.uid}, {"providers", providers}, {"refreshToken", user.refreshToken}};
    if (user.email) j["email"] = *user.email;
    return j;
}

std::optional<FirebaseAuthGateway::StoredUser> FirebaseAuthGateway::fromJson(const QString &text) {
    const auto j = text::readJson(text.toStdString(), nullptr, {16, std::size_t(maxReplyBytes)});
    // Text that does not parse or carries another version counts as no stored user, so start
    // publishes a signed-out state. A changed layout needs a new number here and in toJson.
    if (!j || !j->is_object() || j->value("version", 0) != 1) return std::nullopt;
    StoredUser user{str(*j, "uid"), optionalStr(*j, "email"), {}, str(*j, "refreshToken")};
    if (user.uid.isEmpty() || user.refreshToken.isEmpty()) return std::nullopt;
    if (auto it = j->find("providers"); it != j->end() && it->is_array())
        for (const auto &p : *it) user.providers.push_back({str(p, "providerId"), optionalStr(p, "email")});
    return user;
}

QCoro::Task<void> FirebaseAuthGateway::start() {
    std::weak_ptr<FirebaseAuthGateway> weak = weak_from_this();
    auto read = platform::readKeyOffThread(m_keychain, QString::fromLatin1(userAccount));
    const std::optional<QString> stored = co_await std::move(read);
    auto self = weak.lock();
    // A sign-in that ended first is newer than what was stored.
    if (!self || self->m_loaded) co_return;
    // Set even when nothing was stored: from here on an empty m_user means signed out, and new
    // streams get that at once.
    self->m_loaded = true;
    self->m_user = stored ? fromJson(*stored) : std::nullopt;
    self->publish();
}

// nullopt stands both for signed out and for a store not read yet; m_loaded tells them apart.
std::optional<AccountUser> FirebaseAuthGateway::currentUser() const {
    if (!m_user) return std::nullopt;
    return accountUser(m_user->uid, m_user->email, m_user->providers);
}

async::AsyncStream<std::optional<AccountUser>> FirebaseAuthGateway::userStream() {
    auto [sender, stream] = async::AsyncChannel<std::optional<AccountUser>>::make();
    // Before loading, the stream stays silent rather than report a signed-out user; the next
    // publish brings its first value.
    if (m_loaded) sender.send(currentUser());
    quint64 id = 0;
    {
        // The listener is entered before the stop callback is made, because a stop already
        // requested runs the callback inside its constructor, where it must find the entry. The
        // lock is released by then, as the callback takes it too.
        std::lock_guard lock(m_listenersLock);
        id = ++m_nextListener;
        m_listeners.emplace(id, sender);
    }
    // The consumer going away removes its listener; the callback lives with the sender's state.
    auto gone = std::make_shared<std::stop_callback<std::function<void()>>>(
        sender.stopToken(), std::function<void()>([weak = weak_from_this(), id] {
            auto self = weak.lock();
            if (!self) return;
            // Declared outside the locked block so that the sender is destroyed after the mutex is
            // released.
            std::optional<async::AsyncSender<std::optional<AccountUser>>> removed;
            {
                std::lock_guard lock(self->m_listenersLock);
                auto it = self->m_listeners.find(id);
                if (it == self->m_listeners.end()) return;
                removed.emplace(std::move(it->second));
                self->m_listeners.erase(it);
            }
        }));
    // Kept because destroying a stop_callback unregisters it; publish drops it once the listener
    // has gone.
    m_stopCallbacks.emplace(id, std::move(gone));
    return std::move(stream);
}

std::size_t FirebaseAuthGateway::listenerCount() const {
    std::lock_guard lock(m_listenersLock);
    return m_listeners.size();
}

void FirebaseAuthGateway::publish() {
    const auto user = currentUser();
    std::vector<async::AsyncSender<std::optional<AccountUser>>> senders;
    {
        // Senders are copied under the lock and used after it, so a send that leads to a
        // listener's stop callback can take the same mutex.
        std::lock_guard lock(m_listenersLock);
        for (auto &[id, sender] : m_listeners) senders.push_back(sender);
        // Callbacks of listeners that are gone are dropped here, on the main thread.
        for (auto it = m_stopCallbacks.begin(); it != m_stopCallbacks.end();)
            it = m_listeners.contains(it->first) ? std::next(it) : m_stopCallbacks.erase(it);
    }
    for (auto &sender : senders) sender.send(user);
}

// Memory changes at once, while the keychain job is queued and not awaited. The job captures the
// JSON and the account name by value, so it does not need the gateway to live on.
void FirebaseAuthGateway::setUser(std::optional<StoredUser> user, bool persist, bool notify) {
    m_user = std::move(user);
    if (!m_user) {
        m_idToken.clear();
        m_idTokenExpiresMs = 0;
    }
    if (persist) {
        const auto account = QString::fromLatin1(userAccount);
        if (m_user) {
            const QString json = QString::fromStdString(text::writeCompactJson(toJson(*m_user)));
            platform::onKeychainLaneDetached<platform::SecretStorage>(m_keychain, [json, account](platform::SecretStorage &k) {
                if (!k.saveKey(json, account))
                    qCWarning(lcSignin) << "The keyring refused the sign-in; it holds for this launch only.";
            });
        } else {
            platform::onKeychainLaneDetached<platform::SecretStorage>(
                m_keychain, [account](platform::SecretStorage &k) { k.deleteKey(account); });
        }
    }
    if (notify) publish();
}

QUrl FirebaseAuthGateway::toolkit(const QString &method) const {
    QUrl url = m_settings.identityToolkit;
    url.setPath(url.path() + u"/accounts:"_qs + method);
    return url;
}

// Works on its arguments and touches no state of the gateway, so a request can finish after the
// gateway is gone. Transport errors are translated too, a URLError becoming Kind::network.
QCoro::Task<text::Json> FirebaseAuthGateway::post(std::shared_ptr<network::HttpTransport> transport, QUrl url,
                                                  QString apiKey, QByteArray body, QByteArray contentType) {
    network::HttpRequest request;
    request.url = std::move(url);
    request.method = "POST";
    request.headers.set("Content-Type", contentType);
    request.headers.set("Accept", "application/json");
    // The key goes in a header, never in a URL that a log might keep.
    request.headers.set("X-Goog-Api-Key", apiKey.toUtf8());
    request.body = std::move(body);
    request.maxBodyBytes = maxReplyBytes;
    request.idleTimeout = std::chrono::seconds(30);
    std::optional<network::HttpDataReply> reply;
    std::exception_ptr failure;
    try {
        reply = co_await transport->data(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!reply) throw AuthGatewayError(errorKind(failure));
    const auto json = text::readJson(std::string_view(reply->body.constData(), std::size_t(reply->body.size())), nullptr,
                                     {64, std::size_t(maxReplyBytes)});
    const int status = reply->response.status;
    // Success needs both a 2xx status and a JSON object. A reply with an error object keeps its
    // code in a ServiceFailure: a 400 with "TOKEN_EXPIRED" gives Kind::notSignedIn. A 502 with an
    // HTML page ends as Kind::other.
    if (status >= 200 && status < 300 && json && json->is_object()) co_return *json;
    if (json && json->is_object() && json->contains("error")) {
        const QString message = str((*json)["error"], "message");
        throw ServiceFailure(errorKind(message), messageCode(message));
    }
    throw AuthGatewayError(Kind::other);
}

// Nothing is stored until the lookup has named the account, so a failure on the way leaves the
// earlier user in place.
QCoro::Task<AccountUser> FirebaseAuthGateway::finishSignIn(std::weak_ptr<FirebaseAuthGateway> weak, text::Json tokens) {
    // The service sets this flag when the email already belongs to an account with another
    // provider.
    if (tokens.value("needConfirmation", false)) throw AuthGatewayError(Kind::accountExistsWithOtherMethod);
    const QString idToken = str(tokens, "idToken");
    const QString refreshToken = str(tokens, "refreshToken");
    if (idToken.isEmpty() || refreshToken.isEmpty()) throw AuthGatewayError(Kind::other);
    auto self = weak.lock();
    if (!self) throw AuthGatewayError(Kind::other);
    auto transport = self->m_transport;
    const QUrl lookupURL = self->toolkit(u"lookup"_qs);
    const QString apiKey = self->m_settings.apiKey;
    // Released before the wait so that a pending lookup does not keep the gateway alive; the
    // pointer is taken again afterwards.
    self.reset();
    auto looking = post(transport, lookupURL, apiKey, QByteArray::fromStdString(text::writeCompactJson(text::Json{{"idToken", idToken}})),
                        "application/json");
    const text::Json found = co_await std::move(looking);
    const auto users = found.value("users", text::Json::array());
    if (!users.is_array() || users.empty()) throw AuthGatewayError(Kind::other);
    const auto &record = users.front();
    StoredUser user{str(record, "localId"), optionalStr(record, "email"), {}, refreshToken};
    if (user.uid.isEmpty()) throw AuthGatewayError(Kind::other);
    if (auto it = record.find("providerUserInfo"); it != record.end() && it->is_array())
        for (const auto &p : *it) user.providers.push_back({str(p, "providerId"), optionalStr(p, "email")});
    self = weak.lock();
    if (!self) throw AuthGatewayError(Kind::other);
    // Token, expiry and m_loaded are set before setUser, whose publish may make a listener ask for
    // a token right away. m_loaded also makes a start that is still reading discard the stored
    // user. An expiresIn of "3600" puts the expiry 3,600,000 ms from now.
    self->m_idToken = idToken;
    self->m_idTokenExpiresMs = self->m_clock->nowMs() + seconds(tokens, "expiresIn") * 1000;
    self->m_loaded = true;
    self->setUser(user, true);
    co_return accountUser(user.uid, user.email, user.providers);
}

// The co_return after the throw makes the function a coroutine, so the error is delivered when the
// task is awaited and not thrown at the call. The two methods below do the same.
QCoro::Task<AccountUser> FirebaseAuthGateway::signInWithApple(account::AppleCredential) {
    throw AuthGatewayError(Kind::notConfigured);
    co_return {};
}

QCoro::Task<void> FirebaseAuthGateway::reauthenticateWithApple(account::AppleCredential) {
    throw AuthGatewayError(Kind::notConfigured);
    co_return;
}

QCoro::Task<void> FirebaseAuthGateway::revokeAppleToken(QString) {
    throw AuthGatewayError(Kind::notConfigured);
    co_return;
}

QCoro::Task<AccountUser> FirebaseAuthGateway::signInWithGoogle(QString idToken, QString accessToken) {
    QUrlQuery form;
    // Encoded by hand because QUrlQuery leaves a plus sign as it is, and a form reader would take
    // it for a space; a+b has to travel as a%2Bb.
    form.addQueryItem(u"id_token"_qs, QString::fromLatin1(QUrl::toPercentEncoding(idToken)));
    form.addQueryItem(u"access_token"_qs, QString::fromLatin1(QUrl::toPercentEncoding(accessToken)));
    form.addQueryItem(u"providerId"_qs, u"google.com"_qs);
    const text::Json body = {{"postBody", form.toString(QUrl::FullyEncoded)},
                             {"requestUri", "http://localhost"},
                             {"returnSecureToken", true}};
    std::weak_ptr<FirebaseAuthGateway> weak = weak_from_this();
    auto signing = post(m_transport, toolkit(u"signInWithIdp"_qs), m_settings.apiKey,
                        QByteArray::fromStdString(text::writeCompactJson(body)), "application/json");
    text::Json tokens = co_await std::move(signing);
    auto finishing = finishSignIn(weak, std::move(tokens));
    co_return co_await std::move(finishing);
}

QCoro::Task<void> FirebaseAuthGateway::sendSignInLink(QString email, account::EmailLinkSettings settings) {
    text::Json body = {{"requestType", "EMAIL_SIGNIN"}, {"email", email}, {"canHandleCodeInApp", settings.handleCodeInApp}};
    const QUrl continueURL(settings.url, QUrl::StrictMode);
    // Only an absolute address with scheme and host is sent on, so "app/open" is left out and the
    // request goes without continueUrl.
    if (continueURL.isValid() && !continueURL.scheme().isEmpty() && !continueURL.host().isEmpty())
        body["continueUrl"] = settings.url;
    if (!settings.linkDomain.isEmpty()) body["linkDomain"] = settings.linkDomain;
    if (!settings.iosBundleID.isEmpty()) body["iOSBundleId"] = settings.iosBundleID;
    auto sending = post(m_transport, toolkit(u"sendOobCode"_qs), m_settings.apiKey,
                        QByteArray::fromStdString(text::writeCompactJson(body)), "application/json");
    const text::Json answer = co_await std::move(sending);
    (void)answer;
}

QCoro::Task<AccountUser> FirebaseAuthGateway::signInWithEmailLink(QString email, QString link) {
    const auto code = signInCode(link);
    // A link without a code fails here, before any request is made.
    if (!code) throw AuthGatewayError(Kind::invalidLink);
    const text::Json body = {{"email", email}, {"oobCode", *code}, {"returnSecureToken", true}};
    std::weak_ptr<FirebaseAuthGateway> weak = weak_from_this();
    auto signing = post(m_transport, toolkit(u"signInWithEmailLink"_qs), m_settings.apiKey,
                        QByteArray::fromStdString(text::writeCompactJson(body)), "application/json");
    text::Json tokens = co_await std::move(signing);
    auto finishing = finishSignIn(weak, std::move(tokens));
    co_return co_await std::move(finishing);
}

QCoro::Task<QString> FirebaseAuthGateway::idToken(bool forceRefresh) {
    if (!m_user) throw AuthGatewayError(Kind::notSignedIn);
    // The cached token must have at least refreshMarginMs left, so that callers do not get one
    // about to expire; exactly that much still passes.
    if (!forceRefresh && !m_idToken.isEmpty() && m_idTokenExpiresMs - m_clock->nowMs() >= refreshMarginMs) {
        QString token = m_idToken;
        co_return token;
    }
    const QString uid = m_user->uid;
    QUrlQuery form;
    form.addQueryItem(u"grant_type"_qs, u"refresh_token"_qs);
    form.addQueryItem(u"refresh_token"_qs, QString::fromLatin1(QUrl::toPercentEncoding(m_user->refreshToken)));
    QUrl url = m_settings.secureToken;
    url.setPath(url.path() + u"/token"_qs);
    std::weak_ptr<FirebaseAuthGateway> weak = weak_from_this();
    std::optional<text::Json> answer;
    std::exception_ptr failure;
    auto refreshing = post(m_transport, url, m_settings.apiKey, form.toString(QUrl::FullyEncoded).toUtf8(),
                           "application/x-www-form-urlencoded");
    try {
        answer = co_await std::move(refreshing);
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    // The user may have signed out or changed during the wait; the new tokens would then belong to
    // somebody else and are dropped.
    if (!self || !self->m_user || self->m_user->uid != uid) throw AuthGatewayError(Kind::notSignedIn);
    if (!answer) {
        QString message;
        // Only a ServiceFailure carries a code; after a network error message stays empty, no
        // entry matches, and the sign-in is kept for a later try.
        try {
            std::rethrow_exception(failure);
        } catch (const ServiceFailure &e) {
            message = e.message;
        } catch (...) {
        }
        // A refresh the service refuses for good ends the sign-in.
        static const QStringList ending = {u"TOKEN_EXPIRED"_qs, u"INVALID_REFRESH_TOKEN"_qs, u"USER_NOT_FOUND"_qs,
                                           u"USER_DISABLED"_qs};
        if (ending.contains(message)) {
            self->setUser(std::nullopt, true);
            throw AuthGatewayError(message == u"USER_DISABLED"_qs ? Kind::userDisabled : Kind::notSignedIn);
        }
        throw AuthGatewayError(errorKind(failure));
    }
    const QString token = str(*answer, "id_token");
    if (token.isEmpty()) throw AuthGatewayError(Kind::other);
    self->m_idToken = token;
    self->m_idTokenExpiresMs = self->m_clock->nowMs() + seconds(*answer, "expires_in") * 1000;
    const QString renewed = str(*answer, "refresh_token");
    // The service may hand out a new refresh token in place of the old one; it is stored so that
    // the next launch uses it.
    if (!renewed.isEmpty() && renewed != self->m_user->refreshToken) {
        auto user = *self->m_user;
        user.refreshToken = renewed;
        self->setUser(std::move(user), true, false);  // the same user: nothing to tell
    }
    co_return token;
}

// The refresh token gave this token and the account server still refused it: the sign-in is over,
// and the account screen offers a new one. The stored refresh token goes with it.
void FirebaseAuthGateway::idTokenRefused(const QString &token) {
    // A refusal of an older token, arriving after a refresh has replaced it, is ignored and does
    // not end the sign-in.
    if (!m_user || token.isEmpty() || token != m_idToken) return;
    setUser(std::nullopt, true);
}

void FirebaseAuthGateway::signOut() { setUser(std::nullopt, true); }

// The sign-in is dropped only once the service has deleted the account. An error from the delete
// request, such as Kind::recentLoginRequired, reaches the caller with the user still in place, so
// the call can be repeated after a new login.
QCoro::Task<void> FirebaseAuthGateway::deleteUser() {
    if (!m_user) throw AuthGatewayError(Kind::notSignedIn);
    const QString uid = m_user->uid;
    std::weak_ptr<FirebaseAuthGateway> weak = weak_from_this();
    auto transport = m_transport;
    const QUrl url = toolkit(u"delete"_qs);
    const QString apiKey = m_settings.apiKey;
    auto asking = idToken(false);
    const QString token = co_await std::move(asking);
    auto deleting = post(transport, url, apiKey, QByteArray::fromStdString(text::writeCompactJson(text::Json{{"idToken", token}})),
                         "application/json");
    const text::Json answer = co_await std::move(deleting);
    (void)answer;
    auto self = weak.lock();
    // If another user has signed in during the wait, that sign-in stays.
    if (self && self->m_user && self->m_user->uid == uid) self->setUser(std::nullopt, true);
}

}  // namespace pellix::signin
