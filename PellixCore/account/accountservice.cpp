/*
 * Runs sign-in, email-link, sign-out and deletion flows over a gateway, two credential sources,
 * the account server and a key-value store. Public methods pass a copy of the collaborators to
 * free coroutines, which turn gateway exceptions into result values through the mapping functions.
 * Two stored keys link separate calls: sending a link stores the address that completing it reads
 * back, and a deletion marker lets an interrupted deletion resume after the server part. ID tokens
 * take another path, where gateway failures are rethrown as the errors the account-server caller
 * expects, and refused tokens are posted to the main thread.
 */
#include "account/accountservice.h"

#include "async/poolwork.h"
#include "network/urlerror.h"
#include "platform/keychainlane.h"

#include <QCoreApplication>
#include <QUrl>

#include <sodium.h>

#include <cstdlib>

namespace pellix::account {

namespace {

using Kind = AuthGatewayError::Kind;

// The store's calls block on the Secret Service: they run on the keychain lane.
QCoro::Task<std::optional<QString>> kvGet(std::shared_ptr<PlusKeyValueStore> kv, QString key) {
    // The lambda holds its own copies of the store and key, so the job on the lane needs nothing
    // from this coroutine's frame.
    auto running = async::onPool<std::optional<QString>>(platform::keychainLane(), [kv, key] { return kv->get(key); });
    co_return co_await std::move(running);
}

// Completes after the write has run on the lane, so a caller that awaits it can rely on the value
// being stored before its next step. The job returns a dummy true to give the pool a result to
// deliver.
QCoro::Task<void> kvPut(std::shared_ptr<PlusKeyValueStore> kv, QString key, QString value) {
    auto running = async::onPool<bool>(platform::keychainLane(), [kv, key, value] {
        kv->put(key, value);
        return true;
    });
    const bool done = co_await std::move(running);
    (void)done;
}

QCoro::Task<void> kvRemove(std::shared_ptr<PlusKeyValueStore> kv, QString key) {
    auto running = async::onPool<bool>(platform::keychainLane(), [kv, key] {
        kv->remove(key);
        return true;
    });
    const bool done = co_await std::move(running);
    (void)done;
}

// Recovers the gateway's kind by rethrowing the captured exception and catching it by type. A null
// pointer or an exception of another type gives nullopt. The null check matters because rethrowing
// a null exception_ptr is undefined behaviour.
std::optional<Kind> gatewayKind(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AuthGatewayError &e) {
        return e.kind;
    } catch (...) {
    }
    return std::nullopt;
}

// Takes the parts by value so that it survives the service. The current user is read after the
// store has answered, so the marker is compared with whoever is signed in at that moment.
QCoro::Task<bool> pendingFor(AccountService::Parts parts) {
    auto flag = co_await kvGet(parts.kv, QString::fromLatin1(AccountService::deletionPendingKey));
    auto user = parts.auth->currentUser();
    co_return AccountService::deletionBlocks(flag, user ? std::optional<QString>(user->uid) : std::nullopt);
}

}  // namespace

// The inverse of signInMethodFromRaw, which compares against these exact strings: changing one
// here changes what that function accepts.
QString rawValue(SignInMethod method) {
    switch (method) {
    case SignInMethod::apple: return QStringLiteral("apple");
    case SignInMethod::google: return QStringLiteral("google");
    case SignInMethod::emailLink: return QStringLiteral("emailLink");
    case SignInMethod::other: break;
    }
    return QStringLiteral("other");
}

// Tries each method's rawValue, so the two directions cannot drift apart. Matching is
// case-sensitive: "google" gives google, "Google" gives nullopt. Unknown text is not turned into
// `other`; only the text "other" is.
std::optional<SignInMethod> signInMethodFromRaw(const QString &raw) {
    for (auto m : {SignInMethod::apple, SignInMethod::google, SignInMethod::emailLink, SignInMethod::other})
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

EmailLinkSettings EmailLinkSettings::defaults(const PlusConfig &config, QString iosBundleID) {
    // Positional initialisation: the order must follow the struct's fields. Three of the four are
    // strings, so swapping two of them would still compile.
    return {config.emailLinkContinueURL, true, config.authLinkDomain, std::move(iosBundleID)};
}

// --- nonce

AppleNonce AppleNonce::make(int length, const ByteSource &randomBytes) {
    static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._";
    // Leaves out the literal's terminating null, which makes the array itself 66 long.
    static constexpr int alphabetSize = 65;
    // The largest multiple of 65 that fits in a byte's range: 256 % 65 is 61, and 256 - 61 = 195 =
    // 3 * 65. Each character then has exactly three byte values. Without the limit, bytes 195 to
    // 255 would give the first 61 characters a fourth.
    static constexpr int limit = 256 - 256 % alphabetSize;  // 195
    if (length <= 0) std::abort();
    QString raw;
    raw.reserve(length);
    // Rejected bytes leave gaps, so one draw of `length` bytes often falls short and another is
    // made. Surplus bytes of the last draw are ignored.
    while (raw.size() < length) {
        const QByteArray draw = randomBytes(length);
        for (char c : draw) {
            // The cast to unsigned comes first because plain char may be signed, and a negative
            // value would pass the limit check and index before the alphabet.
            const int byte = static_cast<unsigned char>(c);
            if (byte >= limit || raw.size() >= length) continue;
            // For example, byte 130 gives index 0 and '0', byte 194 gives index 64 and '_', and
            // byte 200 never gets here.
            raw.append(QLatin1Char(alphabet[byte % alphabetSize]));
        }
    }
    return {raw, sha256Hex(raw)};
}

QByteArray AppleNonce::systemRandom(int count) {
    // A nonce is never made from weaker randomness.
    if (sodium_init() < 0) std::abort();
    // Left uninitialised because the next call overwrites every byte.
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return bytes;
}

QString AppleNonce::sha256Hex(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(utf8.constData()), quint64(utf8.size()));
    // The 32 digest bytes become 64 hexadecimal characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

// --- stand-ins

async::AsyncStream<std::optional<AccountUser>> UnconfiguredAuthGateway::userStream() {
    auto [sender, stream] = async::AsyncChannel<std::optional<AccountUser>>::make();
    sender.send(std::nullopt);
    sender.finish();
    return std::move(stream);
}

QCoro::Task<AccountUser> UnconfiguredAuthGateway::signInWithApple(AppleCredential) {
    throw AuthGatewayError(Kind::notConfigured);
    // Never reached, but the co_return makes this function a coroutine: the exception is then
    // stored in the task and surfaces when it is awaited, not at the call. The same holds for the
    // other throwing members below.
    co_return {};
}
QCoro::Task<AccountUser> UnconfiguredAuthGateway::signInWithGoogle(QString, QString) {
    throw AuthGatewayError(Kind::notConfigured);
    co_return {};
}
QCoro::Task<void> UnconfiguredAuthGateway::sendSignInLink(QString, EmailLinkSettings) {
    throw AuthGatewayError(Kind::notConfigured);
    co_return;
}
QCoro::Task<AccountUser> UnconfiguredAuthGateway::signInWithEmailLink(QString, QString) {
    throw AuthGatewayError(Kind::notConfigured);
    co_return {};
}
QCoro::Task<QString> UnconfiguredAuthGateway::idToken(bool) {
    // Reports notSignedIn where its neighbours report notConfigured. AuthTokenProvider turns
    // either into PlusAPIError's notSignedIn.
    throw AuthGatewayError(Kind::notSignedIn);
    co_return {};
}
QCoro::Task<void> UnconfiguredAuthGateway::reauthenticateWithApple(AppleCredential) {
    throw AuthGatewayError(Kind::notConfigured);
    co_return;
}
QCoro::Task<void> UnconfiguredAuthGateway::revokeAppleToken(QString) {
    throw AuthGatewayError(Kind::notConfigured);
    co_return;
}
QCoro::Task<void> UnconfiguredAuthGateway::deleteUser() {
    throw AuthGatewayError(Kind::notConfigured);
    co_return;
}

// Credential sources report failure inside their result, unlike the gateway, which throws.
QCoro::Task<AppleAuthorizationResult> UnconfiguredAppleSource::authorize() {
    co_return AppleAuthorizationResult::failed(AccountError::notConfigured);
}

QCoro::Task<GoogleSignInResult> UnconfiguredGoogleSource::signIn() {
    co_return GoogleSignInResult::failed(AccountError::notConfigured);
}

// --- mappings

AccountError signInError(const std::exception_ptr &error) {
    // No kind means a null or foreign exception, which becomes unknown.
    const auto kind = gatewayKind(error);
    if (!kind) return AccountError::unknown;
    switch (*kind) {
    case Kind::network: return AccountError::network;
    case Kind::invalidLink: return AccountError::invalidLink;
    case Kind::expiredLink: return AccountError::expiredLink;
    case Kind::invalidEmail: return AccountError::invalidEmail;
    case Kind::userDisabled: return AccountError::userDisabled;
    case Kind::tooManyRequests: return AccountError::tooManyRequests;
    // Sign-in has no separate value for a stale login, so both kinds ask the user to sign in.
    // deletionError picks out recentLoginRequired before it calls this function.
    case Kind::recentLoginRequired:
    case Kind::notSignedIn: return AccountError::signInRequired;
    case Kind::notConfigured: return AccountError::notConfigured;
    case Kind::accountExistsWithOtherMethod: return AccountError::accountExistsWithOtherMethod;
    case Kind::credentialRejected: return AccountError::credentialUnavailable;
    case Kind::other: break;
    }
    return AccountError::unknown;
}

DeleteAccountResult deletionError(const std::exception_ptr &error) {
    // An empty optional compares unequal to the kind, so foreign exceptions go on to the general
    // mapping.
    if (gatewayKind(error) == Kind::recentLoginRequired) return DeleteAccountResult::needsRecentLogin();
    return DeleteAccountResult::failed(signInError(error));
}

// Only 401 and 429 have their own meaning among server replies. A 500, for example, leaves the
// switch and ends as unknown, as do the remaining kinds and exceptions that are not PlusAPIError.
DeleteAccountResult serverDeletionError(const std::exception_ptr &error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PlusAPIError &e) {
        switch (e.kind()) {
        case PlusAPIError::Kind::server:
            if (e.status() == 401) return DeleteAccountResult::failed(AccountError::signInRequired);
            if (e.status() == 429) return DeleteAccountResult::failed(AccountError::tooManyRequests);
            break;
        case PlusAPIError::Kind::network: return DeleteAccountResult::failed(AccountError::network);
        case PlusAPIError::Kind::notSignedIn: return DeleteAccountResult::failed(AccountError::signInRequired);
        default: break;
        }
    } catch (...) {
    }
    return DeleteAccountResult::failed(AccountError::unknown);
}

// --- tokens

QCoro::Task<QString> AuthTokenProvider::idToken(bool forceRefresh, std::stop_token) {
    // A local copy keeps the gateway alive across the await even if this provider is destroyed
    // meanwhile.
    auto auth = m_auth;
    std::exception_ptr failure;
    QString token;
    try {
        token = co_await auth->idToken(forceRefresh);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return token;
    const auto kind = gatewayKind(failure);
    if (kind == Kind::network) throw network::URLError(network::URLErrorKind::notConnectedToInternet);
    if (kind) throw PlusAPIError::notSignedIn();
    // Not a gateway error, such as a cancellation: it passes through unchanged so that the caller
    // can still recognise it.
    std::rethrow_exception(failure);
}

namespace {
// Queued delivery means the gateway is told later from the application's event loop, even when the
// caller is already on the main thread. The lambda owns the gateway and token until then. Without
// an application object the refusal is dropped.
void refuseOnMain(std::shared_ptr<AuthGateway> auth, QString token) {
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [auth = std::move(auth), token = std::move(token)] { auth->idTokenRefused(token); },
                                  Qt::QueuedConnection);
}
}  // namespace

void AuthTokenProvider::tokenRefused(const QString &token) { refuseOnMain(m_auth, token); }

// --- service

AccountService::AccountService(std::shared_ptr<AuthGateway> auth, std::shared_ptr<AppleCredentialSource> apple,
                               std::shared_ptr<GoogleCredentialSource> google, std::shared_ptr<PlusAPI> api,
                               std::shared_ptr<PlusKeyValueStore> kv, PlusConfig config)
    : m_parts{std::move(auth), std::move(apple), std::move(google), std::move(api), std::move(kv), std::move(config)} {}

// Decides whether a stored marker concerns the current user. No marker never blocks; "1" blocks
// whoever is signed in; any other value is a uid, which blocks that user and also the signed-out
// state. With marker "abc", user "abc" or nobody gives true, while user "xyz" gives false.
bool AccountService::deletionBlocks(const std::optional<QString> &flag, const std::optional<QString> &currentUID) {
    if (!flag) return false;
    return *flag == QStringLiteral("1") || !currentUID || *flag == *currentUID;
}

QCoro::Task<bool> AccountService::deletionPending() {
    // QCoro tasks start at the call, so m_parts is copied before this coroutine can first suspend,
    // and no member is touched afterwards. The other forwarding methods work the same way.
    auto running = pendingFor(m_parts);
    co_return co_await std::move(running);
}

namespace {

// Shared tail of the Apple and Google flows: awaits the gateway's task and maps its outcome. An
// empty user after the try means that the await threw.
QCoro::Task<SignInResult> completeSignIn(QCoro::Task<AccountUser> signingIn) {
    std::exception_ptr failure;
    std::optional<AccountUser> user;
    try {
        user = co_await std::move(signingIn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!user) co_return SignInResult::failed(signInError(failure));
    co_return SignInResult::success(std::move(*user));
}

QCoro::Task<SignInResult> appleSignIn(AccountService::Parts parts) {
    const AppleAuthorizationResult authorized = co_await parts.apple->authorize();
    if (authorized.kind == AppleAuthorizationResult::Kind::cancelled) co_return SignInResult::cancelled();
    if (authorized.kind == AppleAuthorizationResult::Kind::failed)
        co_return SignInResult::failed(authorized.error.value_or(AccountError::unknown));
    // Dereferencing the value relies on the two earlier returns: the remaining kind, credential,
    // is built with a value.
    auto result = completeSignIn(parts.auth->signInWithApple(*authorized.value));
    co_return co_await std::move(result);
}

QCoro::Task<SignInResult> googleSignIn(AccountService::Parts parts) {
    const GoogleSignInResult signedIn = co_await parts.google->signIn();
    if (signedIn.kind == GoogleSignInResult::Kind::cancelled) co_return SignInResult::cancelled();
    if (signedIn.kind == GoogleSignInResult::Kind::failed)
        co_return SignInResult::failed(signedIn.error.value_or(AccountError::unknown));
    auto result = completeSignIn(parts.auth->signInWithGoogle(signedIn.idToken, signedIn.accessToken));
    co_return co_await std::move(result);
}

QCoro::Task<EmailLinkSendResult> sendLink(AccountService::Parts parts, QString email) {
    const QString address = email.trimmed();
    if (!EmailLinkPolicy::isPlausibleEmail(address)) co_return EmailLinkSendResult::failed(AccountError::invalidEmail);
    auto settings = EmailLinkSettings::defaults(parts.config, parts.config.iosBundleID.value_or(QString()));
    std::exception_ptr failure;
    try {
        co_await parts.auth->sendSignInLink(address, std::move(settings));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return EmailLinkSendResult::failed(signInError(failure));
    // Stored only after the gateway accepted the request, so a failed send leaves an earlier
    // pending address in place. completeLink uses it when no address is typed.
    co_await kvPut(parts.kv, QString::fromLatin1(AccountService::pendingEmailKey), address);
    co_return EmailLinkSendResult::sent();
}

QCoro::Task<EmailLinkCompleteResult> completeLink(AccountService::Parts parts, QString link,
                                                  std::optional<QString> typedEmail) {
    const QString trimmedLink = link.trimmed();
    // Both the deployment's link policy and the gateway must recognise the link before any address
    // is looked up or the link is used.
    if (!EmailLinkPolicy::accepts(trimmedLink, parts.config.authLinkDomain) || !parts.auth->isSignInLink(trimmedLink))
        co_return EmailLinkCompleteResult::failed(AccountError::invalidLink);
    std::optional<QString> address;
    // A typed address wins over the stored one. Blank text such as "  " counts as not typed and
    // falls back to the store.
    if (typedEmail && !typedEmail->trimmed().isEmpty()) {
        address = typedEmail->trimmed();
    } else {
        address = co_await kvGet(parts.kv, QString::fromLatin1(AccountService::pendingEmailKey));
    }
    // Nothing typed and nothing stored: the caller has to ask for the address and call again with
    // it.
    if (!address) co_return EmailLinkCompleteResult::needsEmail();
    if (!EmailLinkPolicy::isPlausibleEmail(*address)) co_return EmailLinkCompleteResult::failed(AccountError::invalidEmail);
    std::exception_ptr failure;
    std::optional<AccountUser> user;
    try {
        user = co_await parts.auth->signInWithEmailLink(*address, trimmedLink);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!user) co_return EmailLinkCompleteResult::failed(signInError(failure));
    // Removed only on success, so after a failed attempt the user can try again without typing the
    // address.
    co_await kvRemove(parts.kv, QString::fromLatin1(AccountService::pendingEmailKey));
    co_return EmailLinkCompleteResult::success(std::move(*user));
}

// Leaves the deletion marker alone: an unfinished deletion still counts as pending after sign-out.
QCoro::Task<void> signOutOf(AccountService::Parts parts) {
    try {
        parts.auth->signOut();
    } catch (...) {
        // The remembered address and Google's sign-in go whatever the service said.
    }
    co_await kvRemove(parts.kv, QString::fromLatin1(AccountService::pendingEmailKey));
    parts.google->signOut();
}

// Deletes in two stages, the server's data first and the gateway's user second, with the stored
// marker between them. If the second stage is cancelled or fails, the marker stays, and the next
// call for the same user skips the server and resumes at the Apple check.
QCoro::Task<DeleteAccountResult> deleteOf(AccountService::Parts parts) {
    // This snapshot supplies the uid for the marker and the sign-in method below, whatever the
    // gateway reports after the awaits.
    const auto user = parts.auth->currentUser();
    if (!user) co_return DeleteAccountResult::notSignedIn();
    const bool pending = co_await pendingFor(parts);
    if (!pending) {
        std::exception_ptr failure;
        try {
            co_await parts.api->deleteAccount();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) co_return serverDeletionError(failure);
        // Written before the Apple and gateway steps because either may stop the run. Without it,
        // a retry would ask the server to delete the account again.
        co_await kvPut(parts.kv, QString::fromLatin1(AccountService::deletionPendingKey), user->uid);
    }
    // Without a Sign in with Apple source nothing here can confirm or revoke Apple's
    // authorisation: the user is deleted without it rather than never.
    std::optional<AppleCredential> apple;
    if (user->method == SignInMethod::apple && !dynamic_cast<UnconfiguredAppleSource *>(parts.apple.get())) {
        const AppleAuthorizationResult authorized = co_await parts.apple->authorize();
        if (authorized.kind == AppleAuthorizationResult::Kind::cancelled)
            co_return DeleteAccountResult::needsAppleConfirmation();
        if (authorized.kind == AppleAuthorizationResult::Kind::failed)
            co_return DeleteAccountResult::failed(authorized.error.value_or(AccountError::unknown));
        // revokeAppleToken needs the code, so a credential without one stops here, before anything
        // at the gateway has changed.
        if (!authorized.value->authorizationCode)
            co_return DeleteAccountResult::failed(AccountError::credentialUnavailable);
        apple = authorized.value;
    }
    std::exception_ptr failure;
    try {
        if (apple) {
            // The order matters: reauthentication and revocation come before deleteUser, so a
            // failure in either leaves the user in place for another attempt.
            co_await parts.auth->reauthenticateWithApple(*apple);
            co_await parts.auth->revokeAppleToken(*apple->authorizationCode);
        }
        co_await parts.auth->deleteUser();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return deletionError(failure);
    co_await kvRemove(parts.kv, QString::fromLatin1(AccountService::pendingEmailKey));
    // Cleared only once the user is gone. A marker left behind would keep deletionPending true
    // while nobody is signed in.
    co_await kvRemove(parts.kv, QString::fromLatin1(AccountService::deletionPendingKey));
    parts.google->signOut();
    co_return DeleteAccountResult::deleted();
}

}  // namespace

QCoro::Task<SignInResult> AccountService::signInWithApple() {
    auto running = appleSignIn(m_parts);
    co_return co_await std::move(running);
}

QCoro::Task<SignInResult> AccountService::signInWithGoogle() {
    auto running = googleSignIn(m_parts);
    co_return co_await std::move(running);
}

QCoro::Task<EmailLinkSendResult> AccountService::sendEmailLink(QString email) {
    auto running = sendLink(m_parts, std::move(email));
    co_return co_await std::move(running);
}

// An immediate check that signs nobody in and changes nothing, with the same two tests as
// completeLink. A missing link is simply not acceptable.
bool AccountService::isAcceptableEmailLink(const std::optional<QString> &link) const {
    if (!link || !EmailLinkPolicy::accepts(link, m_parts.config.authLinkDomain)) return false;
    return m_parts.auth->isSignInLink(link->trimmed());
}

QCoro::Task<EmailLinkCompleteResult> AccountService::completeEmailLink(QString link, std::optional<QString> typedEmail) {
    auto running = completeLink(m_parts, std::move(link), std::move(typedEmail));
    co_return co_await std::move(running);
}

QCoro::Task<void> AccountService::signOut() {
    auto running = signOutOf(m_parts);
    co_await std::move(running);
}

QCoro::Task<DeleteAccountResult> AccountService::deleteAccount() {
    auto running = deleteOf(m_parts);
    co_return co_await std::move(running);
}

void AccountService::tokenRefused(const QString &token) { refuseOnMain(m_parts.auth, token); }

QCoro::Task<QString> AccountService::idToken(bool forceRefresh, std::stop_token stop) {
    // A temporary provider gives this method the same error mapping as a separate
    // AuthTokenProvider. It lives in this coroutine's frame until the token arrives.
    AuthTokenProvider provider(m_parts.auth);
    auto running = provider.idToken(forceRefresh, stop);
    co_return co_await std::move(running);
}

}  // namespace pellix::account
