// The account service over a scripted gateway and sources, and its pure rules.
#include "account/accountservice.h"

#include "network/urlerror.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace pellix;
using namespace pellix::account;
using Kind = AuthGatewayError::Kind;

namespace {

// Records each call by name; a kind under `fails` makes that call throw it.
struct ScriptedGateway : AuthGateway {
    // Set by the tests alone: no sign-in, sign-out or deletion in this gateway changes it, so a
    // test can call deleteAccount several times for the same user.
    std::optional<AccountUser> user;
    std::vector<QString> calls;
    // Keyed by the exact text given to step(), so an email-link entry includes the address. An
    // entry stays until the test removes it and fails each later call of that name too.
    std::map<QString, Kind> fails;
    std::set<QString> signInLinks;
    std::optional<QString> sentTo;
    std::optional<EmailLinkSettings> sentSettings;
    bool signOutThrows = false;
    AccountUser next{u"u-1"_qs, u"a@b.co"_qs, SignInMethod::emailLink};

    // The call is recorded before it can throw, so `calls` also lists the calls that failed.
    void step(const QString &name) {
        calls.push_back(name);
        auto it = fails.find(name);
        if (it != fails.end()) throw AuthGatewayError(it->second);
    }
    std::optional<AccountUser> currentUser() const override { return user; }
    // Borrows the unconfigured gateway's stream, which yields one nullopt and then ends. Changes
    // to `user` are not announced on it.
    async::AsyncStream<std::optional<AccountUser>> userStream() override {
        return UnconfiguredAuthGateway().userStream();
    }
    QCoro::Task<AccountUser> signInWithApple(AppleCredential) override {
        step(u"signInWithApple"_qs);
        // Returning a local copy leaves `next` intact, since the tests compare results with it
        // after the call.
        AccountUser user = next;
        co_return user;
    }
    QCoro::Task<AccountUser> signInWithGoogle(QString, QString) override {
        step(u"signInWithGoogle"_qs);
        AccountUser user = next;
        co_return user;
    }
    QCoro::Task<void> sendSignInLink(QString email, EmailLinkSettings settings) override {
        // step() runs first, so a scripted failure leaves `sentTo` and `sentSettings` as the last
        // successful send set them.
        step(u"sendSignInLink"_qs);
        sentTo = email;
        sentSettings = settings;
        co_return;
    }
    bool isSignInLink(const QString &link) const override { return signInLinks.contains(link); }
    QCoro::Task<AccountUser> signInWithEmailLink(QString email, QString) override {
        // The address is part of the name so that a test can see which address the service chose,
        // or make the sign-in fail for one address and pass for another.
        step(u"signInWithEmailLink:"_qs + email);
        AccountUser user = next;
        co_return user;
    }
    QCoro::Task<QString> idToken(bool) override {
        step(u"idToken"_qs);
        co_return u"token"_qs;
    }
    // Does not go through step(), so an entry in `fails` has no effect here; signOutThrows decides
    // instead.
    void signOut() override {
        calls.push_back(u"signOut"_qs);
        if (signOutThrows) throw AuthGatewayError(Kind::other);
    }
    QCoro::Task<void> reauthenticateWithApple(AppleCredential) override {
        step(u"reauthenticateWithApple"_qs);
        co_return;
    }
    QCoro::Task<void> revokeAppleToken(QString) override {
        step(u"revokeAppleToken"_qs);
        co_return;
    }
    QCoro::Task<void> deleteUser() override {
        step(u"deleteUser"_qs);
        co_return;
    }
};

struct ScriptedGoogle final : GoogleCredentialSource {
    // Tokens by default, so a Google sign-in goes on to the gateway unless the test sets another
    // answer.
    GoogleSignInResult answer = GoogleSignInResult::tokensOf(u"id"_qs, u"access"_qs);
    int signOuts = 0;
    QCoro::Task<GoogleSignInResult> signIn() override {
        GoogleSignInResult result = answer;
        co_return result;
    }
    void signOut() override { ++signOuts; }
};

struct ScriptedApple final : AppleCredentialSource {
    AppleAuthorizationResult answer;
    int asked = 0;
    QCoro::Task<AppleAuthorizationResult> authorize() override {
        ++asked;
        AppleAuthorizationResult result = answer;
        co_return result;
    }
};

struct ScriptedAPI final : PlusAPI {
    int deletes = 0;
    // Stays set across calls until the test resets it.
    std::function<void()> fail;
    QCoro::Task<PlusFlags> getFlags(std::stop_token) override { co_return PlusFlags{}; }
    QCoro::Task<PlusAccount> getAccount(std::stop_token) override { co_return PlusAccount{}; }
    QCoro::Task<void> deleteAccount(std::stop_token) override {
        // Counted before `fail` runs, so `deletes` includes the attempts that were refused.
        ++deletes;
        if (fail) fail();
        co_return;
    }
};

PlusServerError serverError(int status) {
    PlusServerError e;
    e.status = status;
    return e;
}

// Services built by one test share its gateway, sources, API and store, so a second service sees
// the marker and address that the first one left. GoogleTest makes a new fixture for each test, so
// nothing carries over between tests.
class Service : public ::testing::Test {
protected:
    Service() {
        config.authLinkDomain = u"auth.pellix.test"_qs;
        config.emailLinkContinueURL = u"https://auth.pellix.test/finishSignIn"_qs;
        config.iosBundleID = u"app.pellix.ios"_qs;
    }
    // Null selects the scripted Apple source. Passing an UnconfiguredAppleSource gives a service
    // that has no way to ask Apple.
    AccountService service(std::shared_ptr<AppleCredentialSource> appleSource = nullptr) {
        return AccountService(gateway, appleSource ? appleSource : apple, google, api, kv, config);
    }
    // Reads the store directly, so the assertions do not rely on the service's own view of what it
    // saved.
    std::optional<QString> pendingEmail() { return kv->get(QString::fromLatin1(AccountService::pendingEmailKey)); }
    std::optional<QString> marker() { return kv->get(QString::fromLatin1(AccountService::deletionPendingKey)); }

    PlusConfig config;
    std::shared_ptr<ScriptedGateway> gateway = std::make_shared<ScriptedGateway>();
    std::shared_ptr<ScriptedGoogle> google = std::make_shared<ScriptedGoogle>();
    std::shared_ptr<ScriptedApple> apple = std::make_shared<ScriptedApple>();
    std::shared_ptr<ScriptedAPI> api = std::make_shared<ScriptedAPI>();
    std::shared_ptr<MemoryPlusStore> kv = std::make_shared<MemoryPlusStore>();
    // Passes the domain policy for config.authLinkDomain, but the scripted gateway recognises it
    // only once a test adds it to `signInLinks`. Completing a link needs both.
    const QString link = u"https://auth.pellix.test/__/auth/links?link=x"_qs;
};

// The cases mark the edges of the rule: outer whitespace is ignored, there is one @ with something
// before it, and the domain has a dot that is not first, last or doubled. A space inside the
// address and an empty text are refused.
TEST(AccountRules, PlausibleEmail) {
    // 250 letters and the four characters after them make 254, the longest accepted length; the
    // later case with one more letter has 255 and is refused.
    const QString at254 = QString(250, u'a') + u"@b.c"_qs;
    ASSERT_EQ(at254.size(), 254);
    const struct {
        QString text;
        bool plausible;
    } cases[] = {
        {u"a@b.c"_qs, true},         {u"  person@example.test\n"_qs, true},
        {u"a@bc"_qs, false},         {u"@ab.cd"_qs, false},
        {u"a@b@c.de"_qs, false},     {u"a@.bc.de"_qs, false},
        {u"a@bc.de."_qs, false},     {u"a@bc..de"_qs, false},
        {u"a b@cd.ef"_qs, false},    {at254, true},
        {at254 + u"c"_qs, false},    {u"a@b."_qs, false},
        {QString(), false},
    };
    for (const auto &c : cases) EXPECT_EQ(EmailLinkPolicy::isPlausibleEmail(c.text), c.plausible) << c.text.toStdString();
}

// Scheme and host are compared without regard to case, but the path is not, so AUTH in the path is
// refused. Port 443 is accepted as the https default, while 8443 is not. The host must match as a
// whole: one that merely begins with the domain fails. The query is not required here, as the
// second case has none.
TEST(AccountRules, LinkPolicy) {
    const QString domain = u"auth.pellix.test"_qs;
    const struct {
        std::optional<QString> link;
        bool accepted;
    } cases[] = {
        {u"https://auth.pellix.test/__/auth/links?link=x"_qs, true},
        {u" HTTPS://AUTH.PELLIX.TEST/__/auth/links \n"_qs, true},
        {u"https://auth.pellix.test:443/__/auth/links"_qs, true},
        {u"https://auth.pellix.test:8443/__/auth/links"_qs, false},
        {u"https://me@auth.pellix.test/__/auth/links"_qs, false},
        {u"https://me:pw@auth.pellix.test/__/auth/links"_qs, false},
        {u"https://auth.pellix.test/__/AUTH/links"_qs, false},
        {u"http://auth.pellix.test/__/auth/links"_qs, false},
        {u"https://evil.test/__/auth/links"_qs, false},
        {u"https://auth.pellix.test.evil.test/__/auth/links"_qs, false},
        {std::nullopt, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EmailLinkPolicy::accepts(c.link, domain), c.accepted) << c.link.value_or(u"<none>"_qs).toStdString();
}

// The first argument is the stored marker, the second the id of the current user. Marker "1"
// blocks user "u" although it is not that user's id, while marker "v" does not. With nobody signed
// in, "v" blocks as well, because nothing shows that it belongs to someone else.
TEST(AccountRules, DeletionBlocks) {
    EXPECT_FALSE(AccountService::deletionBlocks(std::nullopt, std::nullopt));
    EXPECT_FALSE(AccountService::deletionBlocks(std::nullopt, u"u"_qs));
    EXPECT_TRUE(AccountService::deletionBlocks(u"1"_qs, u"u"_qs));
    EXPECT_TRUE(AccountService::deletionBlocks(u"v"_qs, std::nullopt));
    EXPECT_TRUE(AccountService::deletionBlocks(u"u"_qs, u"u"_qs));
    EXPECT_FALSE(AccountService::deletionBlocks(u"v"_qs, u"u"_qs));
}

TEST(AccountRules, SignInMethodRawValues) {
    for (auto m : {SignInMethod::apple, SignInMethod::google, SignInMethod::emailLink, SignInMethod::other})
        EXPECT_EQ(signInMethodFromRaw(rawValue(m)), m);
    // Unknown text gives nullopt and not SignInMethod::other, so a stored `other` can be told from
    // a value that is not understood.
    EXPECT_EQ(signInMethodFromRaw(u"password"_qs), std::nullopt);
}

// The error column is what sign-in reports. Deletion wraps the same error in failed(), except that
// a login which is too old becomes a result of its own, needsRecentLogin, where sign-in says
// signInRequired.
TEST(AccountRules, ErrorMappingsDifferOnlyForRecentLogin) {
    const struct {
        Kind kind;
        AccountError error;
    } rows[] = {
        {Kind::network, AccountError::network},
        {Kind::invalidLink, AccountError::invalidLink},
        {Kind::expiredLink, AccountError::expiredLink},
        {Kind::invalidEmail, AccountError::invalidEmail},
        {Kind::userDisabled, AccountError::userDisabled},
        {Kind::tooManyRequests, AccountError::tooManyRequests},
        {Kind::recentLoginRequired, AccountError::signInRequired},
        {Kind::notSignedIn, AccountError::signInRequired},
        {Kind::notConfigured, AccountError::notConfigured},
        {Kind::accountExistsWithOtherMethod, AccountError::accountExistsWithOtherMethod},
        {Kind::credentialRejected, AccountError::credentialUnavailable},
        {Kind::other, AccountError::unknown},
    };
    for (const auto &row : rows) {
        const auto e = std::make_exception_ptr(AuthGatewayError(row.kind));
        EXPECT_EQ(signInError(e), row.error) << int(row.kind);
        EXPECT_EQ(deletionError(e), row.kind == Kind::recentLoginRequired ? DeleteAccountResult::needsRecentLogin()
                                                                            : DeleteAccountResult::failed(row.error));
    }
    // An exception that does not come from the gateway or the API ends as unknown in all three
    // mappings.
    const auto foreign = std::make_exception_ptr(std::runtime_error("x"));
    EXPECT_EQ(signInError(foreign), AccountError::unknown);
    EXPECT_EQ(deletionError(foreign), DeleteAccountResult::failed(AccountError::unknown));

    // A 401 from the server and the client's own notSignedIn lead to the same result. 429 keeps
    // its meaning, 500 falls to unknown, and a network failure is recognised even when it carries
    // no detail.
    EXPECT_EQ(serverDeletionError(std::make_exception_ptr(PlusAPIError::server(serverError(401)))),
              DeleteAccountResult::failed(AccountError::signInRequired));
    EXPECT_EQ(serverDeletionError(std::make_exception_ptr(PlusAPIError::server(serverError(429)))),
              DeleteAccountResult::failed(AccountError::tooManyRequests));
    EXPECT_EQ(serverDeletionError(std::make_exception_ptr(PlusAPIError::server(serverError(500)))),
              DeleteAccountResult::failed(AccountError::unknown));
    EXPECT_EQ(serverDeletionError(std::make_exception_ptr(PlusAPIError::network(std::nullopt))),
              DeleteAccountResult::failed(AccountError::network));
    EXPECT_EQ(serverDeletionError(std::make_exception_ptr(PlusAPIError::notSignedIn())),
              DeleteAccountResult::failed(AccountError::signInRequired));
    EXPECT_EQ(serverDeletionError(foreign), DeleteAccountResult::failed(AccountError::unknown));
}

// The alphabet has 65 characters and 195 is 3 × 65, so a byte below 195 taken modulo 65 hits each
// character equally often. Using the 61 values from 195 to 255 as well would make the first 61
// characters more likely than the last four.
TEST(AccountRules, AppleNonceSkipsBytesAtOrAbove195AndDrawsAgain) {
    // The first draw is rejected whole, the second gives three characters because 0xff is skipped,
    // and the third supplies the fourth; its other three bytes go unused. The explicit length 4 is
    // needed because a plain C string would end at the zero byte.
    std::vector<QByteArray> draws = {QByteArray(4, char(195)), QByteArray("\xff\x00\x41\xc2", 4), QByteArray(4, char(64))};
    std::size_t drawn = 0;
    const auto nonce = AppleNonce::make(4, [&](int count) {
        // Each draw asks for the full length, even the last one, when a single character is
        // missing.
        EXPECT_EQ(count, 4);
        return draws.at(drawn++);
    });
    // 0 -> '0', 65 -> '0', 194 (194 mod 65 = 64) -> '_', then 64 -> '_'
    EXPECT_EQ(drawn, 3u);
    EXPECT_EQ(nonce.raw, u"00__"_qs);
    EXPECT_EQ(nonce.hashed, AppleNonce::sha256Hex(u"00__"_qs));
    // The check above uses sha256Hex on both sides, so a well-known digest is needed to test the
    // function itself.
    EXPECT_EQ(AppleNonce::sha256Hex(u"abc"_qs), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_qs);

    const auto system = AppleNonce::make(32, AppleNonce::systemRandom);
    EXPECT_EQ(system.raw.size(), 32);
    const QString alphabet = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._"_qs;
    for (QChar c : system.raw) EXPECT_TRUE(alphabet.contains(c));
    // 32 digest bytes written as two hexadecimal digits each give 64 characters, whatever the
    // length of the raw nonce.
    EXPECT_EQ(system.hashed.size(), 64);
    EXPECT_EQ(system.hashed, system.hashed.toLower());
}

// The unconfigured sources report notConfigured as a result and do not throw. AuthTokenProvider
// passes tokens through but translates gateway errors: a network failure becomes a URLError and a
// disabled user a PlusAPIError of kind notSignedIn.
TEST(AccountRules, StandInsAndTokenProvider) {
    auto unconfigured = std::make_shared<UnconfiguredAuthGateway>();
    auto stream = unconfigured->userStream();
    auto read = [](async::AsyncStream<std::optional<AccountUser>> &s) -> QCoro::Task<std::vector<std::optional<AccountUser>>> {
        std::vector<std::optional<AccountUser>> got;
        while (true) {
            auto v = co_await s.next();
            // Two optionals are nested here. An empty outer one is the end of the stream; an empty
            // inner one is a value, meaning that nobody is signed in, and must be collected.
            if (!v) break;
            got.push_back(*v);
        }
        co_return got;
    };
    // One nullopt and then the end: a listener learns at once that nobody is signed in, and the
    // loop above finishes.
    EXPECT_EQ(test::await(read(stream)), std::vector<std::optional<AccountUser>>{std::nullopt});
    EXPECT_EQ(test::await(UnconfiguredGoogleSource().signIn()), GoogleSignInResult::failed(AccountError::notConfigured));
    EXPECT_EQ(test::await(UnconfiguredAppleSource().authorize()), AppleAuthorizationResult::failed(AccountError::notConfigured));

    auto scripted = std::make_shared<ScriptedGateway>();
    AuthTokenProvider tokens(scripted);
    EXPECT_EQ(test::await(tokens.idToken(true)), u"token"_qs);

    scripted->fails[u"idToken"_qs] = Kind::network;
    try {
        (void)test::await(tokens.idToken(false));
        ADD_FAILURE() << "no error";
    } catch (const network::URLError &e) {
        EXPECT_EQ(e.kind(), network::URLErrorKind::notConnectedToInternet);
    }
    // Replaces the network entry under the same key, so the same call now fails in another way.
    scripted->fails[u"idToken"_qs] = Kind::userDisabled;
    try {
        (void)test::await(tokens.idToken(false));
        ADD_FAILURE() << "no error";
    } catch (const PlusAPIError &e) {
        EXPECT_EQ(e.kind(), PlusAPIError::Kind::notSignedIn);
    }
    // Anything that is not the gateway's own error passes unchanged.
    struct Odd final : ScriptedGateway {
        QCoro::Task<QString> idToken(bool) override {
            // The co_return below is never reached but makes this function a coroutine, so the
            // exception is kept in the task and appears when it is awaited, not when idToken is
            // called.
            throw std::logic_error("odd");
            co_return {};
        }
    };
    AuthTokenProvider odd(std::make_shared<Odd>());
    EXPECT_THROW((void)test::await(odd.idToken(false)), std::logic_error);
    AuthTokenProvider none(unconfigured);
    EXPECT_THROW((void)test::await(none.idToken(false)), PlusAPIError);
}

// The address is trimmed before it is sent and stored, and it is stored only when the send
// succeeds.
TEST_F(Service, SendingALinkTrimsRemembersAndKeepsTheOlderAddressOnFailure) {
    auto s = service();
    EXPECT_EQ(test::await(s.sendEmailLink(u"  first@example.test \n"_qs)), EmailLinkSendResult::sent());
    EXPECT_EQ(gateway->sentTo, u"first@example.test"_qs);
    EXPECT_EQ(gateway->sentSettings, (EmailLinkSettings{u"https://auth.pellix.test/finishSignIn"_qs, true,
                                                         u"auth.pellix.test"_qs, u"app.pellix.ios"_qs}));
    EXPECT_EQ(pendingEmail(), u"first@example.test"_qs);

    // A send that fails must not replace the stored address, because the link already mailed is
    // completed with the first one.
    gateway->fails[u"sendSignInLink"_qs] = Kind::tooManyRequests;
    EXPECT_EQ(test::await(s.sendEmailLink(u"second@example.test"_qs)),
              EmailLinkSendResult::failed(AccountError::tooManyRequests));
    EXPECT_EQ(pendingEmail(), u"first@example.test"_qs);

    // Cleared so that the empty list below proves that a malformed address is stopped before the
    // gateway is called.
    gateway->calls.clear();
    EXPECT_EQ(test::await(s.sendEmailLink(u"no-at-sign"_qs)), EmailLinkSendResult::failed(AccountError::invalidEmail));
    EXPECT_TRUE(gateway->calls.empty());
}

TEST_F(Service, CompletingALinkChoosesTheAddressAndRemovesItOnlyOnSuccess) {
    auto s = service();
    gateway->signInLinks.insert(link);
    // Spaces count as no address, and none is stored yet, so the service asks for one and does not
    // answer invalidEmail.
    EXPECT_EQ(test::await(s.completeEmailLink(link, u"   "_qs)), EmailLinkCompleteResult::needsEmail());

    kv->put(QString::fromLatin1(AccountService::pendingEmailKey), u"kept@example.test"_qs);
    // This key fails for the stored address alone, so expiredLink below shows that the stored
    // address was used when none was given. The link is also padded with whitespace, which must be
    // trimmed before the gateway compares it.
    gateway->fails[u"signInWithEmailLink:kept@example.test"_qs] = Kind::expiredLink;
    EXPECT_EQ(test::await(s.completeEmailLink(u" "_qs + link + u"\n"_qs, std::nullopt)),
              EmailLinkCompleteResult::failed(AccountError::expiredLink));
    EXPECT_EQ(pendingEmail(), u"kept@example.test"_qs);

    // A typed address wins over the stored one: with the stored one the call would fail with
    // expiredLink again. Success then removes the stored address, although it was not the one
    // used.
    EXPECT_EQ(test::await(s.completeEmailLink(link, u" typed@example.test "_qs)),
              EmailLinkCompleteResult::success(gateway->next));
    EXPECT_EQ(gateway->calls.back(), u"signInWithEmailLink:typed@example.test"_qs);
    EXPECT_EQ(pendingEmail(), std::nullopt);

    gateway->calls.clear();
    EXPECT_EQ(test::await(s.completeEmailLink(link, u"bad"_qs)), EmailLinkCompleteResult::failed(AccountError::invalidEmail));
    // A link of this domain that the gateway does not recognise, and one of another host.
    EXPECT_EQ(test::await(s.completeEmailLink(link + u"y"_qs, u"a@b.co"_qs)),
              EmailLinkCompleteResult::failed(AccountError::invalidLink));
    // The gateway is told to recognise this foreign link, so the domain check alone is left to
    // refuse it.
    gateway->signInLinks.insert(u"https://evil.test/__/auth/links?link=x"_qs);
    EXPECT_EQ(test::await(s.completeEmailLink(u"https://evil.test/__/auth/links?link=x"_qs, u"a@b.co"_qs)),
              EmailLinkCompleteResult::failed(AccountError::invalidLink));
    EXPECT_FALSE(s.isAcceptableEmailLink(u"https://evil.test/__/auth/links?link=x"_qs));
    EXPECT_TRUE(s.isAcceptableEmailLink(u"  "_qs + link));
    EXPECT_FALSE(s.isAcceptableEmailLink(std::nullopt));
    // isSignInLink records nothing, so an empty list shows that no sign-in was tried for the
    // refused address and links above.
    EXPECT_TRUE(gateway->calls.empty());
}

// A cancelled or failed answer from the credential source is passed on as it is; a failure of the
// gateway goes through the mapping to AccountError.
TEST_F(Service, SignInsPassCancellationsFailuresAndUsers) {
    auto s = service();
    EXPECT_EQ(test::await(s.signInWithGoogle()), SignInResult::success(gateway->next));
    google->answer = GoogleSignInResult::cancelled();
    EXPECT_EQ(test::await(s.signInWithGoogle()), SignInResult::cancelled());
    google->answer = GoogleSignInResult::failed(AccountError::network);
    EXPECT_EQ(test::await(s.signInWithGoogle()), SignInResult::failed(AccountError::network));
    // The source gives tokens again, so the error below can come only from the gateway.
    google->answer = GoogleSignInResult::tokensOf(u"i"_qs, u"a"_qs);
    gateway->fails[u"signInWithGoogle"_qs] = Kind::accountExistsWithOtherMethod;
    EXPECT_EQ(test::await(s.signInWithGoogle()), SignInResult::failed(AccountError::accountExistsWithOtherMethod));

    // The third field, set to "code" in the Apple deletion test, is missing here: a sign-in works
    // without it, a deletion does not.
    apple->answer = AppleAuthorizationResult::credential({u"t"_qs, u"n"_qs, std::nullopt, std::nullopt});
    EXPECT_EQ(test::await(s.signInWithApple()), SignInResult::success(gateway->next));
    EXPECT_EQ(test::await(service(std::make_shared<UnconfiguredAppleSource>()).signInWithApple()),
              SignInResult::failed(AccountError::notConfigured));
}

// An exception from the gateway does not stop the remaining steps. The marker must survive, since
// it lets a deletion that the server has already done be resumed after the next sign-in.
TEST_F(Service, SignOutIgnoresTheGatewayClearsTheAddressAndKeepsTheMarker) {
    auto s = service();
    kv->put(QString::fromLatin1(AccountService::pendingEmailKey), u"a@b.co"_qs);
    kv->put(QString::fromLatin1(AccountService::deletionPendingKey), u"u-1"_qs);
    gateway->signOutThrows = true;
    test::await(s.signOut());
    EXPECT_EQ(pendingEmail(), std::nullopt);
    EXPECT_EQ(marker(), u"u-1"_qs);
    EXPECT_EQ(google->signOuts, 1);
}

// Deletion runs in a fixed order: server data, marker, gateway user, clean-up. The marker holds
// the user's id and is written once the server has succeeded, so a failure before that leaves none
// and the next try starts over, while a later failure lets the next try skip the server.
TEST_F(Service, DeletionServerFirstWithAMarkerThatResumes) {
    auto s = service();
    EXPECT_EQ(test::await(s.deleteAccount()), DeleteAccountResult::notSignedIn());
    EXPECT_EQ(api->deletes, 0);
    EXPECT_TRUE(gateway->calls.empty());
    EXPECT_FALSE(test::await(s.deletionPending()));

    gateway->user = AccountUser{u"u-1"_qs, u"a@b.co"_qs, SignInMethod::google};
    // The server refuses, so no marker is left and the gateway user is not touched.
    api->fail = [] { throw PlusAPIError::server(serverError(429)); };
    EXPECT_EQ(test::await(s.deleteAccount()), DeleteAccountResult::failed(AccountError::tooManyRequests));
    EXPECT_EQ(marker(), std::nullopt);
    EXPECT_TRUE(gateway->calls.empty());

    api->fail = nullptr;
    // Now the server succeeds and the gateway refuses, which leaves the marker behind. `deletes`
    // reaches 2: one refused attempt and one accepted.
    gateway->fails[u"deleteUser"_qs] = Kind::recentLoginRequired;
    EXPECT_EQ(test::await(s.deleteAccount()), DeleteAccountResult::needsRecentLogin());
    EXPECT_EQ(marker(), u"u-1"_qs);
    EXPECT_TRUE(test::await(s.deletionPending()));
    EXPECT_EQ(api->deletes, 2);

    gateway->fails.clear();
    kv->put(QString::fromLatin1(AccountService::pendingEmailKey), u"a@b.co"_qs);
    EXPECT_EQ(test::await(s.deleteAccount()), DeleteAccountResult::deleted());
    EXPECT_EQ(api->deletes, 2);  // resumed past the server
    EXPECT_EQ(marker(), std::nullopt);
    EXPECT_EQ(pendingEmail(), std::nullopt);
    // One sign-out after three tries with a user: the two that failed did not sign out of Google.
    EXPECT_EQ(google->signOuts, 1);
}

// The marker names another id, so the server step cannot be skipped for u-1. `deletes` is
// therefore 1; a marker holding u-1 would have left it at 0.
TEST_F(Service, AMarkerOfAnotherAccountBlocksNothing) {
    auto s = service();
    kv->put(QString::fromLatin1(AccountService::deletionPendingKey), u"someone-else"_qs);
    gateway->user = AccountUser{u"u-1"_qs, std::nullopt, SignInMethod::emailLink};
    EXPECT_FALSE(test::await(s.deletionPending()));
    EXPECT_EQ(test::await(s.deleteAccount()), DeleteAccountResult::deleted());
    EXPECT_EQ(api->deletes, 1);
}

// Apple is asked after the server step, so a cancelled confirmation already leaves the marker u-a,
// and the later tries resume from there.
TEST_F(Service, AppleAccountsConfirmWhereASourceExistsAndSkipItWithout) {
    gateway->user = AccountUser{u"u-a"_qs, std::nullopt, SignInMethod::apple};
    auto s = service();
    apple->answer = AppleAuthorizationResult::cancelled();
    EXPECT_EQ(test::await(s.deleteAccount()), DeleteAccountResult::needsAppleConfirmation());
    EXPECT_EQ(marker(), u"u-a"_qs);
    // A credential without the code is not enough to revoke the Apple token, so the deletion stops
    // before the gateway is called.
    apple->answer = AppleAuthorizationResult::credential({u"t"_qs, u"n"_qs, std::nullopt, std::nullopt});
    EXPECT_EQ(test::await(s.deleteAccount()), DeleteAccountResult::failed(AccountError::credentialUnavailable));
    apple->answer = AppleAuthorizationResult::credential({u"t"_qs, u"n"_qs, u"code"_qs, std::nullopt});
    EXPECT_EQ(test::await(s.deleteAccount()), DeleteAccountResult::deleted());
    // A single reauthentication in the list shows that the two earlier tries never reached the
    // gateway. The user is deleted last, after the token is revoked.
    EXPECT_EQ(gateway->calls, (std::vector<QString>{u"reauthenticateWithApple"_qs, u"revokeAppleToken"_qs, u"deleteUser"_qs}));
    // Three tries but one server deletion, because the marker carried the second and third past
    // it.
    EXPECT_EQ(api->deletes, 1);

    // Nothing on this computer can confirm with Apple: the user is deleted without it.
    gateway->calls.clear();
    auto unconfigured = service(std::make_shared<UnconfiguredAppleSource>());
    EXPECT_EQ(test::await(unconfigured.deleteAccount()), DeleteAccountResult::deleted());
    EXPECT_EQ(gateway->calls, std::vector<QString>{u"deleteUser"_qs});
}

}  // namespace
