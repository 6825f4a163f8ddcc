// The sign-in service's gateway: its mappings, and e-mail links, tokens and deletion through the
// account service against the reference account server.
#include "signinfixture.h"

using namespace pellix;
using namespace pellix::account;
using namespace pellix::signin;
using test::SignInPeerTest;
using Kind = AuthGatewayError::Kind;

namespace {

// Waits up to ten seconds for the stream's next value; an empty result means the stream has ended.
// For a stream of users the value is itself optional, so a filled outer optional around an empty
// inner one means "signed out".
template <class T>
std::optional<T> next(async::AsyncStream<T> &stream) {
    // The stream is passed as a parameter and not captured: a coroutine keeps its parameters in
    // its own frame, while captures live in the lambda object and end with it.
    auto read = [](async::AsyncStream<T> &s) -> QCoro::Task<std::optional<T>> {
        auto value = co_await s.next();
        co_return value;
    };
    return test::await(read(stream), std::chrono::seconds(10));
}

// The rows with a colon show that text after the code is ignored, with or without a space before
// the colon. INVALID_OOB_CODEX shows that a code must match whole and not by its beginning, and an
// empty message falls to other.
TEST(SignInMappings, MessagesProvidersAndUsers) {
    const struct {
        const char *message;
        Kind kind;
    } rows[] = {
        {"INVALID_IDP_RESPONSE : Invalid Idp Response", Kind::credentialRejected},
        {"INVALID_LOGIN_CREDENTIALS", Kind::credentialRejected},
        {"USER_DISABLED", Kind::userDisabled},
        {"EMAIL_EXISTS", Kind::accountExistsWithOtherMethod},
        {"FEDERATED_USER_ID_ALREADY_LINKED", Kind::accountExistsWithOtherMethod},
        {"INVALID_EMAIL", Kind::invalidEmail},
        {"TOO_MANY_ATTEMPTS_TRY_LATER : Try again later.", Kind::tooManyRequests},
        {"QUOTA_EXCEEDED:x", Kind::tooManyRequests},
        {"USER_NOT_FOUND", Kind::notSignedIn},
        {"EMAIL_NOT_FOUND", Kind::notSignedIn},
        {"INVALID_ID_TOKEN", Kind::notSignedIn},
        {"TOKEN_EXPIRED", Kind::notSignedIn},
        {"INVALID_REFRESH_TOKEN", Kind::notSignedIn},
        {"CREDENTIAL_TOO_OLD_LOGIN_AGAIN", Kind::recentLoginRequired},
        {"EXPIRED_OOB_CODE", Kind::expiredLink},
        {"INVALID_OOB_CODE", Kind::invalidLink},
        {"INVALID_OOB_CODEX", Kind::other},
        {"", Kind::other},
    };
    for (const auto &row : rows) EXPECT_EQ(errorKind(QString::fromLatin1(row.message)), row.kind) << row.message;
    // Errors that carry no service message are sorted by type: a URLError counts as a network
    // failure, an unknown exception as other.
    EXPECT_EQ(errorKind(std::make_exception_ptr(network::URLError(network::URLErrorKind::timedOut))), Kind::network);
    EXPECT_EQ(errorKind(std::make_exception_ptr(std::runtime_error("x"))), Kind::other);

    EXPECT_EQ(methodFor(u"apple.com"_qs), SignInMethod::apple);
    EXPECT_EQ(methodFor(u"google.com"_qs), SignInMethod::google);
    // Both "password" and "emailLink" stand for signing in by e-mail link, and an unknown provider
    // becomes other instead of an error.
    EXPECT_EQ(methodFor(u"password"_qs), SignInMethod::emailLink);
    EXPECT_EQ(methodFor(u"emailLink"_qs), SignInMethod::emailLink);
    EXPECT_EQ(methodFor(u"github.com"_qs), SignInMethod::other);

    // The user has no address of its own, so Google's is taken, since the password entry has none
    // either. The method still comes from the password entry, which is listed first, so address
    // and method can stem from different providers.
    EXPECT_EQ(accountUser(u"u"_qs, std::nullopt, {{u"password"_qs, std::nullopt}, {u"google.com"_qs, u"g@x.co"_qs}}),
              (AccountUser{u"u"_qs, u"g@x.co"_qs, SignInMethod::emailLink}));
    EXPECT_EQ(accountUser(u"u"_qs, std::nullopt, {}), (AccountUser{u"u"_qs, std::nullopt, SignInMethod::other}));
    // The user's own address wins over a provider's.
    EXPECT_EQ(accountUser(u"u"_qs, u"own@x.co"_qs, {{u"google.com"_qs, u"g@x.co"_qs}}).email, u"own@x.co"_qs);
}

// The code is taken from a sign-in link directly or from one link nested inside it. A link that
// fails a rule gives no code at all, not a partial result.
TEST(SignInMappings, SignInLinks) {
    const QString action = u"https://auth.pellix.test/__/auth/action?mode=signIn&oobCode=abc&apiKey=k"_qs;
    // The inner link is percent-encoded as a whole; otherwise its "&" would end the link parameter
    // and the rest would be read as parameters of the outer link.
    const QString nested = u"https://auth.pellix.test/__/auth/links?link="_qs + QString::fromLatin1(QUrl::toPercentEncoding(action));
    EXPECT_EQ(signInCode(action), u"abc"_qs);
    EXPECT_EQ(signInCode(nested), u"abc"_qs);
    // The outer link is https and the code is present, but the inner link is plain http, and that
    // is enough to refuse it.
    const QString httpInner = u"http://auth.pellix.test/__/auth/action?mode=signIn&oobCode=abc"_qs;
    EXPECT_EQ(signInCode(u"https://auth.pellix.test/__/auth/links?link="_qs + QString::fromLatin1(QUrl::toPercentEncoding(httpInner))),
              std::nullopt);
    // Two wrappings are one too many: only a single level is opened.
    const QString deeper = u"https://auth.pellix.test/__/auth/links?link="_qs + QString::fromLatin1(QUrl::toPercentEncoding(nested));
    EXPECT_EQ(signInCode(deeper), std::nullopt);
    // The inner link has a code of its own and yet another link beside it. It is refused all the
    // same, so a code does not excuse the deeper nesting.
    const QString deeperWithCode = action + u"&link="_qs + QString::fromLatin1(QUrl::toPercentEncoding(action));
    EXPECT_EQ(signInCode(u"https://a.test/?link="_qs + QString::fromLatin1(QUrl::toPercentEncoding(deeperWithCode))), std::nullopt);
    // The code is valid in form, but the mode is not signIn. The next line has the right mode and
    // an empty code, which counts as none.
    EXPECT_EQ(signInCode(u"https://auth.pellix.test/__/auth/action?mode=resetPassword&oobCode=abc"_qs), std::nullopt);
    EXPECT_EQ(signInCode(u"https://auth.pellix.test/__/auth/action?mode=signIn&oobCode="_qs), std::nullopt);
    EXPECT_EQ(signInCode(u"not a url at all %%"_qs), std::nullopt);
}

// The sample has one provider with an address and one without, so the round trip also covers a
// missing value.
TEST(SignInMappings, StoredUserReadsBackAndRefusesOtherVersions) {
    const FirebaseAuthGateway::StoredUser user{u"u"_qs, u"a@b.co"_qs, {{u"password"_qs, u"a@b.co"_qs}, {u"google.com"_qs, std::nullopt}}, u"r"_qs};
    const QString text = QString::fromStdString(text::writeCompactJson(FirebaseAuthGateway::toJson(user)));
    EXPECT_EQ(FirebaseAuthGateway::fromJson(text), user);
    // The replacement looks for the text without spaces and therefore relies on the compact
    // writer. An unknown version is read as no stored user, as is the broken text below.
    EXPECT_EQ(FirebaseAuthGateway::fromJson(QString(text).replace(u"\"version\":1"_qs, u"\"version\":2"_qs)), std::nullopt);
    EXPECT_EQ(FirebaseAuthGateway::fromJson(u"{"_qs), std::nullopt);
}

class EmailLinks : public SignInPeerTest {};

// The pending address is what a later link is completed with, so it must belong to a mail that was
// really sent.
TEST_F(EmailLinks, SendRemembersTheTrimmedAddressAndAFailedSendKeepsTheOlderOne) {
    auto s = service();
    // The spaces and the line break are cut off before the address is used, so the mail and the
    // remembered value both have the plain form.
    EXPECT_EQ(test::await(s->sendEmailLink(u"  first@example.test \n"_qs)), EmailLinkSendResult::sent());
    EXPECT_EQ(peer.mails(u"first@example.test"_qs).size(), 1u);
    EXPECT_EQ(kv->get(u"account.pendingEmail"_qs), u"first@example.test"_qs);
    const auto sent = peer.requests(u"POST /identitytoolkit/v1/accounts:sendOobCode"_qs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("query").dump().find("key"), std::string::npos);  // the key is in a header only

    // Makes the peer answer a send with 400 and a message that the mapping turns into
    // tooManyRequests.
    fault({{"route", "POST /identitytoolkit/v1/accounts:sendOobCode"},
           {"status", 400},
           {"body", R"({"error":{"code":400,"message":"TOO_MANY_ATTEMPTS_TRY_LATER : later"}})"}});
    EXPECT_EQ(test::await(s->sendEmailLink(u"second@example.test"_qs)), EmailLinkSendResult::failed(AccountError::tooManyRequests));
    // The failed send has not replaced the address, so the link already mailed to the first one
    // can still be completed.
    EXPECT_EQ(kv->get(u"account.pendingEmail"_qs), u"first@example.test"_qs);
}

// A usable address for the next page is passed on in the link. An unusable one is dropped without
// failing the send, and the mail then carries the service's default.
TEST_F(EmailLinks, AContinueURLThatIsNoURLIsLeftOut) {
    EmailLinkSettings settings = EmailLinkSettings::defaults(config, {});
    settings.url = u"https://elsewhere.test/next"_qs;
    test::await(gateway->sendSignInLink(u"a@example.test"_qs, settings));
    EXPECT_TRUE(lastLink(u"a@example.test"_qs).contains(u"elsewhere.test"_qs));
    settings.url = u"not a url"_qs;
    test::await(gateway->sendSignInLink(u"b@example.test"_qs, settings));
    const QString link = lastLink(u"b@example.test"_qs);
    EXPECT_TRUE(link.contains(u"finishSignIn"_qs)) << link.toStdString();  // the service's default
    // A space of the refused text would stand in the link as "+" or "%20", encoded once more.
    EXPECT_FALSE(link.contains(u"%2B"_qs) || link.contains(u"%2520"_qs)) << link.toStdString();
}

// Walks through one sign-in from the mail to the stored user, then tries the same link again.
TEST_F(EmailLinks, TheMailboxLinkSignsInOnceAndThenIsInvalid) {
    auto s = service();
    auto users = gateway->userStream();
    // A new stream starts with the present state, here "signed out". std::in_place is needed
    // because a plain std::nullopt would make the outer optional empty, which means the stream has
    // ended.
    EXPECT_EQ(next(users), std::optional<std::optional<AccountUser>>(std::in_place, std::nullopt));
    ASSERT_EQ(test::await(s->sendEmailLink(u"person@example.test"_qs)), EmailLinkSendResult::sent());
    const QString link = lastLink(u"person@example.test"_qs);
    ASSERT_TRUE(s->isAcceptableEmailLink(link));
    // No address is typed, so the one remembered by the send is used; it is cleared once the
    // sign-in succeeds.
    const auto done = test::await(s->completeEmailLink(link, std::nullopt));
    ASSERT_EQ(done.kind, EmailLinkCompleteResult::Kind::success);
    EXPECT_EQ(done.user->email, u"person@example.test"_qs);
    EXPECT_EQ(done.user->method, SignInMethod::emailLink);
    EXPECT_EQ(kv->get(u"account.pendingEmail"_qs), std::nullopt);
    EXPECT_EQ(gateway->currentUser(), done.user);
    EXPECT_EQ(next(users), std::optional<std::optional<AccountUser>>(done.user));
    // The refresh token is kept in the keyring item, never in the key-value store.
    drainKeychainLane();
    // The keyring is written on a lane of its own, so the lane is drained first; without that the
    // check could come before the write.
    EXPECT_TRUE(keychain->values.contains(u"user"_qs));
    EXPECT_TRUE(kv->keys().isEmpty());

    // The address is typed this time because the remembered one is gone. Without it the answer
    // would be needsEmail, and the used link would not be tested.
    EXPECT_EQ(test::await(s->completeEmailLink(link, u"person@example.test"_qs)),
              EmailLinkCompleteResult::failed(AccountError::invalidLink));
}

// A typed address goes before a remembered one, and with neither the user is asked for it.
TEST_F(EmailLinks, ATypedAddressWinsAndNothingRememberedNeedsOne) {
    auto s = service();
    ASSERT_EQ(test::await(s->sendEmailLink(u"typed@example.test"_qs)), EmailLinkSendResult::sent());
    const QString link = lastLink(u"typed@example.test"_qs);
    // Replaces the remembered address with a wrong one, so the sign-in below can succeed only if
    // the typed address is used. That one is trimmed too.
    kv->put(u"account.pendingEmail"_qs, u"other@example.test"_qs);
    const auto done = test::await(s->completeEmailLink(link, u" typed@example.test "_qs));
    ASSERT_EQ(done.kind, EmailLinkCompleteResult::Kind::success);
    EXPECT_EQ(done.user->email, u"typed@example.test"_qs);
    // Three spaces trim to nothing and count as not typed, and the success above cleared the
    // remembered address. needsEmail comes back although the link is already used, so the missing
    // address is noticed first.
    EXPECT_EQ(test::await(s->completeEmailLink(link, u"   "_qs)), EmailLinkCompleteResult::needsEmail());
}

TEST_F(EmailLinks, AnExpiredLinkAndForeignLinksNeverReachTheService) {
    auto s = service();
    ASSERT_EQ(test::await(s->sendEmailLink(u"late@example.test"_qs)), EmailLinkSendResult::sent());
    const QString link = lastLink(u"late@example.test"_qs);
    // Both altered links keep the valid code; the first differs only in its scheme, the second
    // only in its host.
    const QString http = QString(link).replace(u"https://"_qs, u"http://"_qs);
    const QString foreign = QString(link).replace(u"auth.pellix.test/__"_qs, u"evil.test/__"_qs);
    EXPECT_EQ(test::await(s->completeEmailLink(http, std::nullopt)), EmailLinkCompleteResult::failed(AccountError::invalidLink));
    EXPECT_EQ(test::await(s->completeEmailLink(foreign, std::nullopt)), EmailLinkCompleteResult::failed(AccountError::invalidLink));
    // Counted before the expired link is tried, so the zero speaks for the two altered links: they
    // were refused without a sign-in request.
    EXPECT_EQ(requestsOf("POST /identitytoolkit/v1/accounts:signInWithEmailLink"), 0u);

    movePeerClock(3'601'000);
    EXPECT_EQ(test::await(s->completeEmailLink(link, std::nullopt)), EmailLinkCompleteResult::failed(AccountError::expiredLink));
    // Unlike a success, a failure leaves the remembered address in place, so a fresh link can be
    // completed without typing it again.
    EXPECT_EQ(kv->get(u"account.pendingEmail"_qs), u"late@example.test"_qs);
}

class Session : public SignInPeerTest {
protected:
    // Signs in the way a user would, by sending a mail and completing its link. It uses EXPECT
    // because ASSERT needs a function that returns void; after a failure it returns an empty user
    // and the test goes on.
    AccountUser signIn(const std::shared_ptr<AccountService> &s, const QString &email = u"person@example.test"_qs) {
        EXPECT_EQ(test::await(s->sendEmailLink(email)), EmailLinkSendResult::sent());
        const auto done = test::await(s->completeEmailLink(lastLink(email), std::nullopt));
        EXPECT_EQ(done.kind, EmailLinkCompleteResult::Kind::success);
        return done.user.value_or(AccountUser{});
    }
};

// A restart is played by building a new gateway over the same keyring: first while signed in,
// which must restore the user, and then after signing out, which must not.
TEST_F(Session, SignOutHoldsAcrossARestartAndASignInIsRestored) {
    auto s = service();
    const AccountUser user = signIn(s);
    gateway = makeGateway();  // a restart over the same keyring
    EXPECT_EQ(gateway->currentUser(), user);
    // The service is made again so that it works with the new gateway and not with the one from
    // before the restart.
    s = service();
    EXPECT_FALSE(test::await(s->idToken(false)).isEmpty());  // the stored refresh token works

    // Both records are planted here to show that signing out treats them differently.
    kv->put(u"account.pendingEmail"_qs, u"x@example.test"_qs);
    kv->put(u"account.deletionPending"_qs, user.uid);
    test::await(s->signOut());
    EXPECT_EQ(gateway->currentUser(), std::nullopt);
    EXPECT_EQ(kv->get(u"account.pendingEmail"_qs), std::nullopt);
    // The pending address goes, but the mark of an unfinished deletion stays, because
    // deleteAccount needs it to resume after the next sign-in.
    EXPECT_EQ(kv->get(u"account.deletionPending"_qs), user.uid);
    // A second restart shows that the stored user was removed too and not just the one in memory.
    gateway = makeGateway();
    EXPECT_EQ(gateway->currentUser(), std::nullopt);
}

TEST_F(Session, AnExpiredTokenIsRenewedOnceThroughTheCaller) {
    auto s = service();
    const AccountUser user = signIn(s);
    auto api = std::make_shared<PlusAPIClient>(PlusEndpoint(peer.baseUrl(), false), s,
                                               std::make_shared<URLSessionPlusTransport>(30, http),
                                               PlusRetryPolicy(1, 0.5, 8, 20), u"mac"_qs, standardPlusRandom(), async::realSleep());
    // The token ends at the peer while the gateway's own clock has not moved, so the gateway still
    // takes it for valid and the first request is refused.
    ASSERT_TRUE(peer.control(u"tokens/expire"_qs, {{"uid", user.uid.toStdString()}}));
    const auto account = test::await(api->getAccount());
    EXPECT_EQ(account.userId, user.uid);
    // One refresh and two account requests: the refused one and its repeat with the new token.
    EXPECT_EQ(requestsOf("POST /securetoken/v1/token"), 1u);
    EXPECT_EQ(requestsOf("GET /v1/account"), 2u);
}

TEST_F(Session, TheTokenIsRefreshedFiveMinutesBeforeItsEnd) {
    auto s = service();
    signIn(s);
    const QString first = test::await(s->idToken(false));
    // 3600 - 300 = 3300 seconds have passed, so 300 seconds are left. That is still enough, and
    // the same token comes back without a request.
    clock->advance(std::chrono::seconds(3600 - 300));  // exactly five minutes left
    EXPECT_EQ(test::await(s->idToken(false)), first);
    EXPECT_EQ(requestsOf("POST /securetoken/v1/token"), 0u);
    // Now 299.999 seconds are left, just under the limit, and the next call refreshes.
    clock->advance(std::chrono::milliseconds(1));
    (void)test::await(s->idToken(false));
    EXPECT_EQ(requestsOf("POST /securetoken/v1/token"), 1u);
    (void)test::await(s->idToken(true));
    // Passing true refreshes even a token that is brand new, so the count goes from one to two.
    EXPECT_EQ(requestsOf("POST /securetoken/v1/token"), 2u);
    // The refresh token travels in the body only.
    for (const auto &r : peer.requests(u"POST /securetoken/v1/token"_qs)) EXPECT_EQ(r.at("query").dump().find("refresh"), std::string::npos);
}

// A refused refresh ends the session everywhere: the caller gets an error, the stream reports it,
// and both the user in memory and the stored one are gone.
TEST_F(Session, ARevokedRefreshTokenSignsOutAndTheStreamSaysSo) {
    auto s = service();
    const AccountUser user = signIn(s);
    auto users = gateway->userStream();
    // Takes the stream's opening value, so that the next read below can only be the change caused
    // by the revocation.
    EXPECT_EQ(next(users), std::optional<std::optional<AccountUser>>(user));
    ASSERT_TRUE(peer.control(u"tokens/revoke"_qs, {{"uid", user.uid.toStdString()}}));
    try {
        (void)test::await(s->idToken(true));
        // Forced, because the ID token has not run out and an unforced call would return it
        // without asking the service. Reaching this line means the refusal did not surface as an
        // error.
        ADD_FAILURE() << "no error";
    } catch (const PlusAPIError &e) {
        EXPECT_EQ(e.kind(), PlusAPIError::Kind::notSignedIn);
    }
    EXPECT_EQ(next(users), std::optional<std::optional<AccountUser>>(std::in_place, std::nullopt));
    EXPECT_EQ(gateway->currentUser(), std::nullopt);
    drainKeychainLane();
    // If the stored user stayed behind, the next launch would bring the ended session back.
    EXPECT_FALSE(keychain->values.contains(u"user"_qs));
}

TEST_F(Session, EndingAConsumerRemovesItsListener) {
    {
        // The stream lives in this inner block, and its destruction is what ends the consumer.
        auto users = gateway->userStream();
        EXPECT_EQ(gateway->listenerCount(), 1u);
    }
    // The listener may be removed a little after the stream is destroyed, so the event loop gets a
    // moment to run.
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(gateway->listenerCount(), 0u);
    signIn(service());  // nothing is sent into the ended stream
    EXPECT_EQ(gateway->listenerCount(), 0u);
}

// Deletion has two parts, the app's server and then the sign-in account, and a stored mark tells
// that the first is done. The steps below stop it before the first part, then between the two, and
// at last let it finish.
TEST_F(Session, DeletionAgainstThePeer) {
    auto s = service();
    EXPECT_EQ(test::await(s->deleteAccount()), DeleteAccountResult::notSignedIn());
    EXPECT_TRUE(peer.requests().empty());  // nothing was sent
    const AccountUser user = signIn(s);

    fault({{"route", "DELETE /v1/account"}, {"status", 429}, {"code", "rate_limited"}});
    EXPECT_EQ(test::await(s->deleteAccount()), DeleteAccountResult::failed(AccountError::tooManyRequests));
    // The server refused, so its part is not done and no mark may be left; a mark would make the
    // next try skip the server.
    EXPECT_EQ(kv->get(u"account.deletionPending"_qs), std::nullopt);

    movePeerClock(301'000);  // the sign-in is no longer recent
    EXPECT_EQ(test::await(s->deleteAccount()), DeleteAccountResult::needsRecentLogin());
    // This time the server has deleted its part, but the sign-in account asks for a recent
    // sign-in. The mark holds the user's id, so the rest can be picked up for the same user.
    EXPECT_EQ(kv->get(u"account.deletionPending"_qs), user.uid);
    // Two so far: the rate-limited request and the one that went through.
    EXPECT_EQ(requestsOf("DELETE /v1/account"), 2u);

    // The new sign-in is recent enough for the part that is still missing.
    signIn(s);
    kv->put(u"account.pendingEmail"_qs, u"x@example.test"_qs);
    EXPECT_EQ(test::await(s->deleteAccount()), DeleteAccountResult::deleted());
    EXPECT_EQ(requestsOf("DELETE /v1/account"), 2u);  // resumed past the server
    // With everything deleted, the mark and the pending address are both cleared, and the last
    // check confirms that the peer no longer has the user.
    EXPECT_EQ(kv->get(u"account.deletionPending"_qs), std::nullopt);
    EXPECT_EQ(kv->get(u"account.pendingEmail"_qs), std::nullopt);
    EXPECT_EQ(gateway->currentUser(), std::nullopt);
    EXPECT_FALSE(peer.controlGet(u"users/"_qs + user.uid).has_value());
}

// A keyring that refuses every write.
struct RefusingSecrets final : platform::SecretStorage {
    // Finds nothing on reading, so a gateway over this keyring starts signed out every time.
    std::optional<QString> getKey(const QString &) override { return std::nullopt; }
    bool saveKey(const QString &, const QString &) override { return false; }
    void deleteKey(const QString &) override {}
};

TEST_F(Session, AKeyringThatRefusesTheWriteKeepsTheSignInForThisLaunchOnly) {
    auto refusing = std::make_shared<RefusingSecrets>();
    // Built by hand because this gateway needs the refusing keyring, and start() is awaited before
    // a service uses it.
    gateway = std::make_shared<FirebaseAuthGateway>(*deployment.auth, http, refusing, clock);
    test::await(gateway->start());
    auto s = service();
    const AccountUser user = signIn(s);
    // Waits until the refused write has been tried, so the checks below show that its failure does
    // not end the session.
    drainKeychainLane();
    EXPECT_EQ(gateway->currentUser(), user);
    // A forced refresh needs the refresh token, which the keyring never took, so the gateway must
    // hold it in memory.
    EXPECT_FALSE(test::await(s->idToken(true)).isEmpty());
    // A second gateway over the same keyring plays the next launch: nothing was stored, so nobody
    // is signed in.
    auto relaunched = std::make_shared<FirebaseAuthGateway>(*deployment.auth, http, refusing, clock);
    test::await(relaunched->start());
    EXPECT_EQ(relaunched->currentUser(), std::nullopt);
}

// The deletion must finish with the e-mail sign-in alone, even though the account counts as an
// Apple one.
TEST_F(Session, AnAppleFirstAccountIsDeletedWithoutApple) {
    auto s = service();
    const AccountUser user = signIn(s, u"apple@example.test"_qs);
    // Changes the providers at the peer while the gateway still has the old ones. With apple.com
    // listed first, the next sign-in gives the method as apple, although it was made by e-mail
    // link.
    ASSERT_TRUE(peer.control(u"users/"_qs + user.uid, {{"providers", {"apple.com", "password"}}}));
    gateway = makeGateway();  // the next launch reads the providers again at sign-in
    s = service();
    signIn(s, u"apple@example.test"_qs);
    ASSERT_EQ(gateway->currentUser()->method, SignInMethod::apple);
    EXPECT_EQ(test::await(s->deleteAccount()), DeleteAccountResult::deleted());
    EXPECT_FALSE(peer.controlGet(u"users/"_qs + user.uid).has_value());
}

}  // namespace
