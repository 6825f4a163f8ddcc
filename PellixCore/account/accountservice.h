#pragma once

#include "account/emaillinkpolicy.h"
#include "account/plusapiclient.h"
#include "account/plusconfig.h"
#include "account/plushttpcaller.h"
#include "account/pluskeyvaluestore.h"
#include "async/asyncchannel.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::account {

enum class SignInMethod { apple, google, emailLink, other };
QString rawValue(SignInMethod method);
std::optional<SignInMethod> signInMethodFromRaw(const QString &raw);

// The signed-in account as the gateway reports it.
struct AccountUser {
    QString uid;
    std::optional<QString> email;
    SignInMethod method = SignInMethod::other;
    bool operator==(const AccountUser &) const = default;
};

// A user-level failure, carried inside results.
enum class AccountError {
    network,
    tooManyRequests,
    invalidEmail,
    invalidLink,
    expiredLink,
    userDisabled,
    notConfigured,
    signInRequired,
    credentialUnavailable,
    accountExistsWithOtherMethod,
    unknown
};

// What every AuthGateway throws.
class AuthGatewayError : public std::exception {
public:
    enum class Kind {
        network,
        invalidLink,
        expiredLink,
        invalidEmail,
        userDisabled,
        tooManyRequests,
        recentLoginRequired,
        notSignedIn,
        notConfigured,
        accountExistsWithOtherMethod,
        credentialRejected,
        other
    };
    explicit AuthGatewayError(Kind kind) : kind(kind) {}
    const char *what() const noexcept override { return "the sign-in service failed"; }
    Kind kind;
};

struct EmailLinkSettings {
    QString url;
    bool handleCodeInApp = true;
    QString linkDomain;
    QString iosBundleID;
    // url, handleCodeInApp and linkDomain at their defaults from the deployment.
    static EmailLinkSettings defaults(const PlusConfig &config, QString iosBundleID);
    bool operator==(const EmailLinkSettings &) const = default;
};

// What Sign in with Apple returned, with the unhashed nonce whose hash went with the request.
struct AppleCredential {
    QString idToken;
    QString rawNonce;
    std::optional<QString> authorizationCode;
    std::optional<QString> fullName;
    bool operator==(const AppleCredential &) const = default;
};

struct AppleAuthorizationResult {
    enum class Kind { credential, failed, cancelled };
    Kind kind = Kind::cancelled;
    std::optional<AppleCredential> value;
    std::optional<AccountError> error;
    static AppleAuthorizationResult credential(AppleCredential c) { return {Kind::credential, std::move(c), {}}; }
    static AppleAuthorizationResult failed(AccountError e) { return {Kind::failed, {}, e}; }
    static AppleAuthorizationResult cancelled() { return {}; }
    bool operator==(const AppleAuthorizationResult &) const = default;
};

struct GoogleSignInResult {
    enum class Kind { tokens, failed, cancelled };
    Kind kind = Kind::cancelled;
    QString idToken;
    QString accessToken;
    std::optional<AccountError> error;
    static GoogleSignInResult tokensOf(QString idToken, QString accessToken) {
        return {Kind::tokens, std::move(idToken), std::move(accessToken), {}};
    }
    static GoogleSignInResult failed(AccountError e) { return {Kind::failed, {}, {}, e}; }
    static GoogleSignInResult cancelled() { return {}; }
    bool operator==(const GoogleSignInResult &) const = default;
};

struct SignInResult {
    enum class Kind { success, failed, cancelled };
    Kind kind = Kind::cancelled;
    std::optional<AccountUser> user;
    std::optional<AccountError> error;
    static SignInResult success(AccountUser u) { return {Kind::success, std::move(u), {}}; }
    static SignInResult failed(AccountError e) { return {Kind::failed, {}, e}; }
    static SignInResult cancelled() { return {}; }
    bool operator==(const SignInResult &) const = default;
};

struct EmailLinkSendResult {
    enum class Kind { failed, sent };
    Kind kind = Kind::sent;
    std::optional<AccountError> error;
    static EmailLinkSendResult failed(AccountError e) { return {Kind::failed, e}; }
    static EmailLinkSendResult sent() { return {}; }
    bool operator==(const EmailLinkSendResult &) const = default;
};

struct EmailLinkCompleteResult {
    enum class Kind { success, failed, needsEmail };
    Kind kind = Kind::needsEmail;
    std::optional<AccountUser> user;
    std::optional<AccountError> error;
    static EmailLinkCompleteResult success(AccountUser u) { return {Kind::success, std::move(u), {}}; }
    static EmailLinkCompleteResult failed(AccountError e) { return {Kind::failed, {}, e}; }
    static EmailLinkCompleteResult needsEmail() { return {}; }
    bool operator==(const EmailLinkCompleteResult &) const = default;
};

struct DeleteAccountResult {
    enum class Kind { failed, deleted, notSignedIn, needsRecentLogin, needsAppleConfirmation };
    Kind kind = Kind::deleted;
    std::optional<AccountError> error;
    static DeleteAccountResult failed(AccountError e) { return {Kind::failed, e}; }
    static DeleteAccountResult deleted() { return {Kind::deleted, {}}; }
    static DeleteAccountResult notSignedIn() { return {Kind::notSignedIn, {}}; }
    static DeleteAccountResult needsRecentLogin() { return {Kind::needsRecentLogin, {}}; }
    static DeleteAccountResult needsAppleConfirmation() { return {Kind::needsAppleConfirmation, {}}; }
    bool operator==(const DeleteAccountResult &) const = default;
};

// A fresh nonce and the lowercase hexadecimal SHA-256 of its UTF-8 bytes.
struct AppleNonce {
    QString raw;
    QString hashed;

    using ByteSource = std::function<QByteArray(int)>;
    // Rejection sampling over a 65-character alphabet: bytes of 195 or more are skipped.
    static AppleNonce make(int length, const ByteSource &randomBytes);
    // libsodium's generator; it cannot fail once initialised, and a failed initialisation aborts.
    static QByteArray systemRandom(int count);
    static QString sha256Hex(const QString &text);
    bool operator==(const AppleNonce &) const = default;
};

// The client of the hosted authentication service. Every throwing member throws
// AuthGatewayError only (or the stop's cancellation).
class AuthGateway {
public:
    virtual ~AuthGateway() = default;
    virtual std::optional<AccountUser> currentUser() const = 0;
    // The sign-in state on every change, for as long as the consumer listens.
    virtual async::AsyncStream<std::optional<AccountUser>> userStream() = 0;
    virtual QCoro::Task<AccountUser> signInWithApple(AppleCredential credential) = 0;
    virtual QCoro::Task<AccountUser> signInWithGoogle(QString idToken, QString accessToken) = 0;
    virtual QCoro::Task<void> sendSignInLink(QString email, EmailLinkSettings settings) = 0;
    virtual bool isSignInLink(const QString &link) const = 0;
    virtual QCoro::Task<AccountUser> signInWithEmailLink(QString email, QString link) = 0;
    virtual QCoro::Task<QString> idToken(bool forceRefresh) = 0;
    // The account server refused this ID token, issued fresh: a gateway that handed it out
    // ends its sign-in (a token it no longer holds is another sign-in's and changes nothing).
    virtual void idTokenRefused(const QString &token) { (void)token; }
    virtual void signOut() = 0;
    virtual QCoro::Task<void> reauthenticateWithApple(AppleCredential credential) = 0;
    virtual QCoro::Task<void> revokeAppleToken(QString authorizationCode) = 0;
    virtual QCoro::Task<void> deleteUser() = 0;
};

// Main thread.
class AppleCredentialSource {
public:
    virtual ~AppleCredentialSource() = default;
    virtual QCoro::Task<AppleAuthorizationResult> authorize() = 0;
};

// Main thread.
class GoogleCredentialSource {
public:
    virtual ~GoogleCredentialSource() = default;
    virtual QCoro::Task<GoogleSignInResult> signIn() = 0;
    virtual void signOut() = 0;
};

// Stand-ins for a build without sign-in configuration.
class UnconfiguredAuthGateway final : public AuthGateway {
public:
    std::optional<AccountUser> currentUser() const override { return std::nullopt; }
    async::AsyncStream<std::optional<AccountUser>> userStream() override;
    QCoro::Task<AccountUser> signInWithApple(AppleCredential) override;
    QCoro::Task<AccountUser> signInWithGoogle(QString, QString) override;
    QCoro::Task<void> sendSignInLink(QString, EmailLinkSettings) override;
    bool isSignInLink(const QString &) const override { return false; }
    QCoro::Task<AccountUser> signInWithEmailLink(QString, QString) override;
    QCoro::Task<QString> idToken(bool) override;
    void signOut() override {}
    QCoro::Task<void> reauthenticateWithApple(AppleCredential) override;
    QCoro::Task<void> revokeAppleToken(QString) override;
    QCoro::Task<void> deleteUser() override;
};

class UnconfiguredAppleSource final : public AppleCredentialSource {
public:
    QCoro::Task<AppleAuthorizationResult> authorize() override;
};

class UnconfiguredGoogleSource final : public GoogleCredentialSource {
public:
    QCoro::Task<GoogleSignInResult> signIn() override;
    void signOut() override {}
};

// The user-level value of a gateway failure: for sign-in and links, and for deletion.
AccountError signInError(const std::exception_ptr &error);
DeleteAccountResult deletionError(const std::exception_ptr &error);
// A failure of the account server's deletion.
DeleteAccountResult serverDeletionError(const std::exception_ptr &error);

// The gateway's ID token for the account-server caller: a gateway network failure becomes the
// not-connected URLError (retried as a transport failure), any other gateway failure notSignedIn.
// A refused token reaches the gateway on the main thread, wherever the call ran.
class AuthTokenProvider final : public PlusIdTokenProvider {
public:
    explicit AuthTokenProvider(std::shared_ptr<AuthGateway> auth) : m_auth(std::move(auth)) {}
    QCoro::Task<QString> idToken(bool forceRefresh, std::stop_token stop = {}) override;
    void tokenRefused(const QString &token) override;

private:
    std::shared_ptr<AuthGateway> m_auth;
};

// Signs in and out, deletes the account and hands out its ID token. Lives on the main thread;
// the key-value store's calls run on the keychain lane. Keeps no state but what `kv` holds;
// every coroutine holds its own references to the collaborators, so it may outlive the service.
class AccountService final : public PlusIdTokenProvider {
public:
    static constexpr const char *pendingEmailKey = "account.pendingEmail";
    static constexpr const char *deletionPendingKey = "account.deletionPending";

    AccountService(std::shared_ptr<AuthGateway> auth, std::shared_ptr<AppleCredentialSource> apple,
                   std::shared_ptr<GoogleCredentialSource> google, std::shared_ptr<PlusAPI> api,
                   std::shared_ptr<PlusKeyValueStore> kv, PlusConfig config);

    std::optional<AccountUser> user() const { return m_parts.auth->currentUser(); }
    async::AsyncStream<std::optional<AccountUser>> userStream() { return m_parts.auth->userStream(); }
    QCoro::Task<bool> deletionPending();

    QCoro::Task<SignInResult> signInWithApple();
    QCoro::Task<SignInResult> signInWithGoogle();
    QCoro::Task<EmailLinkSendResult> sendEmailLink(QString email);
    bool isAcceptableEmailLink(const std::optional<QString> &link) const;
    QCoro::Task<EmailLinkCompleteResult> completeEmailLink(QString link, std::optional<QString> typedEmail);
    QCoro::Task<void> signOut();
    QCoro::Task<DeleteAccountResult> deleteAccount();
    QCoro::Task<QString> idToken(bool forceRefresh, std::stop_token stop = {}) override;
    void tokenRefused(const QString &token) override;

    static bool deletionBlocks(const std::optional<QString> &flag, const std::optional<QString> &currentUID);

    struct Parts {
        std::shared_ptr<AuthGateway> auth;
        std::shared_ptr<AppleCredentialSource> apple;
        std::shared_ptr<GoogleCredentialSource> google;
        std::shared_ptr<PlusAPI> api;
        std::shared_ptr<PlusKeyValueStore> kv;
        PlusConfig config;
    };

private:
    Parts m_parts;
};

}  // namespace pellix::account
