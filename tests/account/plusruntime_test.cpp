// The account runtime and its operations over a gateway whose account stream and answers the
// test drives, and the host that holds it.
#include "account/plusruntime.h"
#include "drivengateway.h"

#include "async/asyncevent.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::account;
using test::CountingAPI;
using test::DrivenGateway;

namespace {

const QString linkDomain = QStringLiteral("auth.pellix.test");
// The link that the runtime accepts: https, the configured domain and the path /__/auth/links. The
// refused links further down each depart from this form.
const QString goodLink = QStringLiteral("https://auth.pellix.test/__/auth/links?link=code-1");

// Answers each sign-in with a copy of result, without suspending, so one source can serve several
// sign-ins.
struct ScriptedGoogle final : GoogleCredentialSource {
    GoogleSignInResult result = GoogleSignInResult::tokensOf(QStringLiteral("id"), QStringLiteral("access"));
    QCoro::Task<GoogleSignInResult> signIn() override { co_return GoogleSignInResult(result); }
    void signOut() override {}
};

class Runtime : public ::testing::Test {
protected:
    // Builds a runtime over whatever the members hold at this moment. A test that wants a fresh
    // gateway or store must replace the member first. The runtime is returned without being
    // started.
    std::shared_ptr<PlusRuntime> make(bool configured = true) {
        PlusDependencies d;
        d.configured = configured;
        d.auth = gateway;
        d.apple = std::make_shared<UnconfiguredAppleSource>();
        d.google = google;
        // Counts how often an API is made and hands out the shared one, ignoring the token
        // provider.
        d.makeAPI = [this](std::shared_ptr<PlusIdTokenProvider>) {
            ++apiMade;
            return api;
        };
        d.kv = kv;
        d.clock = clock;
        PlusDeployment deployment;
        deployment.auth = PlusAuthSettings{QStringLiteral("k"), QUrl(), QUrl(), linkDomain};
        deployment.accountServer = QUrl(QStringLiteral("https://api.pellix.test"));
        d.config = PlusConfig::from(deployment);
        auto runtime = std::make_shared<PlusRuntime>(std::move(d));
        // Records the state at each announcement. The lambda holds a plain pointer because a
        // shared one, stored in the runtime's own connection, would keep the runtime alive for
        // good. The connection ends with the runtime. Changes made during construction are not
        // recorded, since nothing is connected yet.
        QObject::connect(runtime.get(), &PlusRuntime::stateChanged, runtime.get(),
                         [this, r = runtime.get()] { published.push_back(r->state()); });
        return runtime;
    }
    // Publishes a user on the account stream and waits until the runtime has taken it over. A
    // failed ASSERT here returns from this helper only, and the test that called it goes on.
    void signedIn(const std::shared_ptr<PlusRuntime> &runtime, AccountUser user) {
        gateway->publish(user);
        ASSERT_TRUE(test::runUntil([&] { return runtime->state().user == user; }));
    }

    std::shared_ptr<DrivenGateway> gateway = std::make_shared<DrivenGateway>();
    std::shared_ptr<ScriptedGoogle> google = std::make_shared<ScriptedGoogle>();
    std::shared_ptr<CountingAPI> api = std::make_shared<CountingAPI>();
    std::shared_ptr<MemoryPlusStore> kv = std::make_shared<MemoryPlusStore>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    // One entry for each stateChanged, including those that leave the state equal to the one
    // before.
    std::vector<PlusUiState> published;
    int apiMade = 0;
};

TEST_F(Runtime, BuildingReadsTheGatewaysUserAndStartsNothing) {
    // Set before the runtime is built, because the constructor is what reads it.
    gateway->user = AccountUser{QStringLiteral("uid-0"), std::nullopt, SignInMethod::google};
    auto runtime = make(false);
    EXPECT_EQ(apiMade, 1);
    EXPECT_FALSE(runtime->state().configured);
    EXPECT_EQ(runtime->state().user, gateway->user);
    EXPECT_FALSE(runtime->state().flags);
    EXPECT_EQ(runtime->state().features, PlusUiState::featuresOf(std::nullopt));
    EXPECT_EQ(runtime->state().channel, PlusChannel::mac);
    EXPECT_EQ(runtime->keptTaskCount(), 0u);
    // Gives a task that was wrongly started the time to show itself as a listener or a flags
    // request.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(gateway->listeners.empty());
    EXPECT_EQ(api->flagsCalls, 0);
}

TEST_F(Runtime, ASecondStartStartsNoFurtherTask) {
    auto runtime = make();
    runtime->start();
    runtime->start();
    EXPECT_EQ(runtime->keptTaskCount(), 3u);  // the account, the flags, and the flags kept fresh
    ASSERT_TRUE(test::runUntil([&] { return gateway->listeners.size() == 1; }));
    // Leaves time for a second listener to appear, which the wait above would not have noticed.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(gateway->listeners.size(), 1u);
}

TEST_F(Runtime, TheStreamsSetUserFlagsAndFeaturesAndAnnounceEveryValue) {
    auto runtime = make();
    runtime->dismissAccountNotice();  // nothing to clear, still announced
    ASSERT_EQ(published.size(), 1u);
    runtime->start();
    // The first report (no account) is assigned; flags are still nil.
    ASSERT_TRUE(test::runUntil([&] { return published.size() >= 3; }));
    EXPECT_FALSE(runtime->state().flags);

    const AccountUser user{QStringLiteral("uid-1"), QStringLiteral("a@example.test"), SignInMethod::emailLink};
    signedIn(runtime, user);
    // The count before the repeated value. The announcement that follows must add an entry equal
    // to the last one counted here.
    const auto before = published.size();
    gateway->publish(user);  // equal to the current user
    ASSERT_TRUE(test::runUntil([&] { return published.size() > before; }));
    EXPECT_EQ(published.back(), published[before - 1]);

    // Changed before the screen appears, since that is what makes the runtime fetch the flags.
    api->flags.syncEnabled = true;
    const auto beforeFlags = published.size();
    runtime->screenAppeared();
    ASSERT_TRUE(test::runUntil([&] { return runtime->state().flags.has_value(); }));
    // One assignment carried both flags and features.
    ASSERT_EQ(published.size(), beforeFlags + 1);
    EXPECT_EQ(published.back().features.value(PlusFeature::sync), FeatureAvailability::available);
    EXPECT_EQ(published.back().features, PlusUiState::featuresOf(api->flags));
}

TEST_F(Runtime, NoAccountClearsTheNotice) {
    auto runtime = make();
    runtime->start();
    ASSERT_TRUE(test::runUntil([&] { return !gateway->listeners.empty(); }));
    gateway->failWith = AuthGatewayError::Kind::network;
    runtime->signInWithGoogle();
    ASSERT_TRUE(test::runUntil([&] { return runtime->state().accountNotice.has_value(); }));
    EXPECT_EQ(runtime->state().accountNotice, AccountNotice::failed(AccountError::network));
    // The user was already absent, so it is the report itself that clears the notice and not a
    // change of user.
    gateway->publish(std::nullopt);
    ASSERT_TRUE(test::runUntil([&] { return !runtime->state().accountNotice; }));
}

// The report of no account that a deletion causes may arrive after the deletion's notice.
TEST_F(Runtime, TheDeletedNoticeOutlivesTheReportOfNoAccount) {
    // Makes the account current before the runtime is built, so there is something to delete
    // without going through a sign-in.
    gateway->user = gateway->next;
    auto runtime = make();
    runtime->start();
    ASSERT_TRUE(test::runUntil([&] { return !gateway->listeners.empty(); }));
    runtime->deleteAccount();
    const auto deleted = AccountNotice::of(AccountNotice::Kind::accountDeleted);
    // Waits for both, since the notice and the loss of the user may come in either order.
    ASSERT_TRUE(test::runUntil([&] { return runtime->state().accountNotice == deleted && !runtime->state().user; }));
    // Repeats the report that cleared a failure notice in the test above. The deletion notice has
    // to survive it.
    gateway->publish(std::nullopt);
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(runtime->state().accountNotice, deleted);
}

TEST_F(Runtime, ADroppedRuntimesStreamTasksEndWithIt) {
    auto runtime = make();
    runtime->start();
    ASSERT_TRUE(test::runUntil([&] { return gateway->listeners.size() == 1; }));
    // Lets the stream tasks settle into waiting for a next value, the state in which they could
    // hold on to the runtime.
    test::spinFor(std::chrono::milliseconds(100));
    std::weak_ptr<PlusRuntime> weak = runtime;
    // This was the only strong reference outside the runtime. If a stream task held one too, the
    // weak pointer would not expire.
    runtime.reset();
    EXPECT_TRUE(weak.expired());
    // Not at a next value, which may never come: a waiting task would keep its service alive.
    ASSERT_TRUE(test::runUntil([&] { return gateway->listeners.front().consumerGone(); }, std::chrono::seconds(2)));
    const auto count = published.size();
    // A value published after the end must reach nobody, so the number of recorded states stays
    // the same.
    gateway->publish(AccountUser{QStringLiteral("uid-9"), std::nullopt, SignInMethod::other});
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(published.size(), count);
}

TEST_F(Runtime, SignOutAwaitsHooksInOrderThenForgetsAndClearsTheNotice) {
    auto runtime = make();
    runtime->start();
    signedIn(runtime, gateway->next);
    std::vector<QString> order;
    // Holds the first hook open until the test sets it. It stays set, so later sign-outs pass
    // straight through.
    auto gate = std::make_shared<async::AsyncEvent>();
    gateway->onSignOut = [&order] { order.push_back(QStringLiteral("signOut")); };
    runtime->onBeforeSignOut([&order, gate]() -> QCoro::Task<void> {
        order.push_back(QStringLiteral("hook1 start"));
        auto waiting = gate->wait();
        co_await std::move(waiting);
        order.push_back(QStringLiteral("hook1 end"));
    });
    bool added = false;
    // The runtime is captured by reference. A copy of the shared pointer, kept in a hook that the
    // runtime itself stores, would form a cycle and keep it alive.
    runtime->onBeforeSignOut([&order, &runtime, &added]() -> QCoro::Task<void> {
        order.push_back(QStringLiteral("hook2"));
        // Added while this sign-out runs: only the next ones run it.
        if (!added) {
            added = true;
            runtime->onBeforeSignOut([&order]() -> QCoro::Task<void> {
                order.push_back(QStringLiteral("late"));
                co_return;
            });
        }
        co_return;
    });
    runtime->onAccountForgotten.push_back([&order] { order.push_back(QStringLiteral("forgotten1")); });
    runtime->onAccountForgotten.push_back([&order] { order.push_back(QStringLiteral("forgotten2")); });
    runtime->signOut();
    ASSERT_TRUE(test::runUntil([&] { return !order.empty(); }));
    // Time for the second hook to run too early, if the hooks were not awaited one after the
    // other.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(order, std::vector<QString>{u"hook1 start"_qs});  // the second waits for the first
    gate->set();
    // Six entries: two from the first hook, one from the second, the gateway's sign-out and the
    // two forgotten callbacks. The late hook has not run.
    ASSERT_TRUE(test::runUntil([&] { return order.size() == 6; }));
    EXPECT_EQ(order, (std::vector<QString>{u"hook1 start"_qs, u"hook1 end"_qs, u"hook2"_qs, u"signOut"_qs,
                                           u"forgotten1"_qs, u"forgotten2"_qs}));
    ASSERT_TRUE(test::runUntil([&] { return !runtime->state().user; }));
    EXPECT_FALSE(runtime->state().accountNotice);

    order.clear();
    runtime->signOut();
    runtime->signOut();
    // Each of the two sign-outs now logs seven entries, the earlier six and "late". Both run in
    // full: a second sign-out is not dropped the way a second sign-in is.
    ASSERT_TRUE(test::runUntil([&] { return order.size() == 2 * 7; }));
    // One for each run. The added flag stops the second hook from registering it again.
    EXPECT_EQ(std::count(order.begin(), order.end(), u"late"_qs), 2);
    // One from the first sign-out and two from this pair.
    EXPECT_EQ(std::count(gateway->calls.begin(), gateway->calls.end(), u"signOut"_qs), 3);
}

TEST_F(Runtime, AnotherAccountArrivingForgetsTheOldOneBeforeItIsPublished) {
    auto runtime = make();
    runtime->start();
    signedIn(runtime, gateway->next);
    std::vector<QString> seen;
    // Reads the user while the hook runs. It must still be the old account, so that a hook can
    // finish its work for that account.
    runtime->onBeforeSignOut([&]() -> QCoro::Task<void> {
        seen.push_back(QStringLiteral("hook while ") + runtime->state().user->uid);
        co_return;
    });
    runtime->onAccountForgotten.push_back([&] { seen.push_back(QStringLiteral("forgot ") + runtime->state().user->uid); });
    const AccountUser other{QStringLiteral("uid-2"), QStringLiteral("b@example.test"), SignInMethod::emailLink};
    gateway->publish(other);
    ASSERT_TRUE(test::runUntil([&] { return runtime->state().user == other; }));
    // The hook comes first, then the forgotten callback, and both still see uid-1 in the state
    // although uid-2 has already arrived.
    EXPECT_EQ(seen, (std::vector<QString>{u"hook while uid-1"_qs, u"forgot uid-1"_qs}));
    // The same account again runs nothing.
    gateway->publish(other);
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.size(), 2u);
}

// One account operation and its expected end. An empty fail lets the gateway succeed, and an empty
// notice means that none may be left.
struct OperationCase {
    const char *name;
    std::function<void(PlusRuntime &)> run;
    std::optional<AuthGatewayError::Kind> fail;
    std::optional<AccountNotice> notice;
};

TEST_F(Runtime, AccountOperationsSetBusyThenTheirNotice) {
    // Surrounding blanks and the newline must be gone from the address that the notice shows.
    const QString typed = QStringLiteral("  a@example.test\n");
    const std::vector<OperationCase> cases{
        {"google success", [](PlusRuntime &r) { r.signInWithGoogle(); }, std::nullopt, std::nullopt},
        {"google failure", [](PlusRuntime &r) { r.signInWithGoogle(); }, AuthGatewayError::Kind::userDisabled,
         AccountNotice::failed(AccountError::userDisabled)},
        {"send trims the shown address", [typed](PlusRuntime &r) { r.sendEmailLink(typed); }, std::nullopt,
         AccountNotice::emailSent(QStringLiteral("a@example.test"))},
        {"send failure", [typed](PlusRuntime &r) { r.sendEmailLink(typed); }, AuthGatewayError::Kind::tooManyRequests,
         AccountNotice::failed(AccountError::tooManyRequests)},
        {"link without an address", [](PlusRuntime &r) { r.completeEmailLink(goodLink, std::nullopt); }, std::nullopt,
         AccountNotice::of(AccountNotice::Kind::needsEmail)},
        {"link with the typed address", [](PlusRuntime &r) { r.completeEmailLink(goodLink, u"a@example.test"_qs); },
         std::nullopt, std::nullopt},
        {"expired link", [](PlusRuntime &r) { r.completeEmailLink(goodLink, u"a@example.test"_qs); },
         AuthGatewayError::Kind::expiredLink, AccountNotice::failed(AccountError::expiredLink)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new gateway and store for each case. Otherwise an address remembered by a send could
        // complete the link that is meant to lack one.
        gateway = std::make_shared<DrivenGateway>();
        kv = std::make_shared<MemoryPlusStore>();
        gateway->failWith = c.fail;
        published.clear();
        auto runtime = make();
        // Checks nothing by itself. The entry it adds is cleared on the next line, so only what
        // the operation announces is counted.
        runtime->dismissAccountNotice();
        published.clear();
        c.run(*runtime);
        // Busy first, then the cleared notice, both before the task starts.
        ASSERT_EQ(published.size(), 2u);
        EXPECT_TRUE(published[0].accountBusy);
        EXPECT_TRUE(runtime->state().accountBusy);
        // Busy is set before run returns, so this wait cannot pass before the operation has begun.
        ASSERT_TRUE(test::runUntil([&] { return !runtime->state().accountBusy; }));
        // Lets late changes arrive, so the notice compared is the lasting one.
        test::spinFor(std::chrono::milliseconds(100));
        EXPECT_EQ(runtime->state().accountNotice, c.notice);
    }
}

TEST_F(Runtime, ASecondOperationWhileOneRunsIsDropped) {
    // Keeps the gateway's answer back until release is set, so the first operation stays busy as
    // long as the test needs.
    gateway->hold = true;
    auto runtime = make();
    runtime->signInWithGoogle();
    // The operation has to reach the gateway before the others are tried, so that the final count
    // of one is about the dropped ones.
    ASSERT_TRUE(test::runUntil([&] { return gateway->calls.size() == 1; }));
    const auto count = published.size();
    runtime->signInWithGoogle();
    runtime->sendEmailLink(QStringLiteral("a@example.test"));
    // An acceptable link while busy counts as handled and completes nothing.
    EXPECT_TRUE(runtime->handleIncoming(QUrl(goodLink)));
    // None of the three announced anything: a dropped operation leaves the state alone and does
    // not clear the notice.
    EXPECT_EQ(published.size(), count);
    // A deletion has its own flag.
    runtime->deleteAccount();
    // deleteBusy is separate from accountBusy, so a running sign-in does not hold up a deletion.
    EXPECT_TRUE(runtime->state().deleteBusy);
    gateway->release.set();
    ASSERT_TRUE(test::runUntil([&] { return !runtime->state().isBusy(); }));
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(std::count(gateway->calls.begin(), gateway->calls.end(), u"google"_qs), 1);
}

TEST_F(Runtime, ARefusedLinkLeavesTheStateUntouched) {
    auto runtime = make();
    // A failed sign-in leaves a notice behind. Without it, a refused link that cleared the notice
    // would go unnoticed.
    gateway->failWith = AuthGatewayError::Kind::network;
    runtime->signInWithGoogle();
    ASSERT_TRUE(test::runUntil([&] { return runtime->state().accountNotice.has_value(); }));
    const PlusUiState before = runtime->state();
    const auto count = published.size();
    // Each link breaks the accepted form in its own way: another host, plain http, another path,
    // and a scheme of its own.
    for (const char *link : {"https://evil.test/__/auth/links?link=x", "http://auth.pellix.test/__/auth/links?link=x",
                             "https://auth.pellix.test/other?link=x", "pellix://signin?link=x"}) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(runtime->handleIncoming(QUrl(QString::fromLatin1(link))));
    }
    // Not even an equal state may be announced for a refused link.
    EXPECT_EQ(published.size(), count);
    EXPECT_EQ(runtime->state(), before);
}

// One deletion and what must follow. The forgets field says whether the sign-out hooks and the
// forgotten callbacks are expected to run, once each.
struct DeletionCase {
    const char *name;
    std::optional<AuthGatewayError::Kind> fail;
    bool signedIn;
    std::optional<AccountNotice> notice;
    bool forgets;
};

TEST_F(Runtime, DeletionRunsTheHooksOnlyWhenTheAccountWentAway) {
    const std::vector<DeletionCase> cases{
        {"deleted", std::nullopt, true, AccountNotice::of(AccountNotice::Kind::accountDeleted), true},
        {"needs a recent sign-in", AuthGatewayError::Kind::recentLoginRequired, true,
         AccountNotice::of(AccountNotice::Kind::needsRecentLogin), false},
        {"failed", AuthGatewayError::Kind::network, true, AccountNotice::failed(AccountError::network), false},
        {"signed out", std::nullopt, false, std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gateway = std::make_shared<DrivenGateway>();
        kv = std::make_shared<MemoryPlusStore>();
        gateway->failWith = c.fail;
        // Has to come before make, which reads the gateway's user.
        if (c.signedIn) gateway->user = gateway->next;
        auto runtime = make();
        int hooks = 0;
        int forgotten = 0;
        runtime->onBeforeSignOut([&hooks]() -> QCoro::Task<void> {
            ++hooks;
            co_return;
        });
        runtime->onAccountForgotten.push_back([&forgotten] { ++forgotten; });
        runtime->deleteAccount();
        // Called while the first deletion is still busy. The hook count of one shows that it was
        // ignored.
        runtime->deleteAccount();  // dropped
        ASSERT_TRUE(test::runUntil([&] { return !runtime->state().deleteBusy; }));
        test::spinFor(std::chrono::milliseconds(100));
        EXPECT_EQ(runtime->state().accountNotice, c.notice);
        EXPECT_EQ(hooks, c.forgets ? 1 : 0);
        EXPECT_EQ(forgotten, c.forgets ? 1 : 0);
        // The hooks of a sign-out run after a deletion, but the gateway's signOut is not called in
        // any of the cases.
        EXPECT_EQ(std::count(gateway->calls.begin(), gateway->calls.end(), u"signOut"_qs), 0);
    }
}

TEST_F(Runtime, TheHostInstallsOnceAndOnlyWithTheSwitchOn) {
    int made = 0;
    // Counts its calls, so the test can tell a newly built runtime from one that the host already
    // had.
    auto factory = [&] {
        ++made;
        PlusDependencies d;
        d.auth = gateway;
        d.apple = std::make_shared<UnconfiguredAppleSource>();
        d.google = google;
        d.makeAPI = [this](std::shared_ptr<PlusIdTokenProvider>) { return api; };
        d.kv = kv;
        d.clock = clock;
        return d;
    };
    PlusHost off(false);
    // Puts a runtime in place directly, so that the refused install below has something it could
    // have replaced.
    off.installRuntime(make());
    // With the switch off the host returns null without calling the factory.
    EXPECT_EQ(off.install(factory), nullptr);
    EXPECT_NE(off.runtime(), nullptr);  // left in place
    EXPECT_EQ(made, 0);

    PlusHost host(true);
    auto first = host.install(factory);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isStarted());
    // A second install returns the runtime already there and does not build another.
    EXPECT_EQ(host.install(factory), first);
    EXPECT_EQ(made, 1);
    host.reset();
    EXPECT_EQ(host.runtime(), nullptr);
    auto second = host.install(factory);
    // The variable first still holds the old runtime, so its address cannot have been reused and
    // the comparison is reliable.
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->isStarted());
    EXPECT_EQ(made, 2);
}

}  // namespace
