// The share host over an account runtime whose account stream the test drives: the links it
// takes, the service it builds once, and the account snapshot its listeners keep.
#include "share/sharehost.h"

#include "../account/drivengateway.h"
#include "support/testsupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::account;
using namespace pellix::share;

namespace {

const QString shareHost = QStringLiteral("share.pellix.test");
// The id is in the path and the 43-character key text in the fragment, which HTTP clients do not
// send to the server.
const QString link = QStringLiteral("https://share.pellix.test/s/AAAAAAAAAAAAAAAAAAAAAA#k=") + QString(43, u'A');

// Gives each test its own gateway, API, store and clock. The runtime, the share platform and the
// test's own registries share the store, so a test can read there what the service did after an
// account change.
class Host : public ::testing::Test {
protected:
    std::shared_ptr<PlusRuntime> makeRuntime() {
        PlusDependencies d;
        d.configured = true;
        d.auth = gateway;
        d.apple = std::make_shared<UnconfiguredAppleSource>();
        d.google = std::make_shared<UnconfiguredGoogleSource>();
        // Every runtime gets the same API object, so flags that a test sets on it are what the
        // runtime fetches. The lambda holds this, so a runtime must not call it after the fixture
        // is gone.
        d.makeAPI = [this](std::shared_ptr<PlusIdTokenProvider>) { return api; };
        d.kv = kv;
        d.clock = clock;
        PlusDeployment deployment;
        deployment.accountServer = QUrl(QStringLiteral("https://api.pellix.test"));
        d.config = PlusConfig::from(deployment);
        return std::make_shared<PlusRuntime>(std::move(d));
    }
    ShareHost::Platform platform() {
        ShareHost::Platform p;
        p.kv = kv;
        p.directory = dir.path() + QStringLiteral("/PlusShare");
        // Never called here: nothing in these tests reaches the server.
        p.endpoint = PlusEndpoint(QUrl(QStringLiteral("https://api.pellix.test")), false);
        p.makeTransport = [] { return std::shared_ptr<PlusHTTPTransport>(); };
        p.clock = clock;
        return p;
    }
    // Builds a new registry on each call, so the answer comes from the shared store and not from
    // the service's own registry object.
    std::optional<QString> boundUid() { return ShareRegistry(kv, clock).boundUid().value(); }

    QTemporaryDir dir;
    std::shared_ptr<test::DrivenGateway> gateway = std::make_shared<test::DrivenGateway>();
    std::shared_ptr<test::CountingAPI> api = std::make_shared<test::CountingAPI>();
    std::shared_ptr<MemoryPlusStore> kv = std::make_shared<MemoryPlusStore>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(1'700'000'000'000);
};

TEST_F(Host, OnlyHttpsLinksOfTheShareHostAreTakenAndNeverPrinted) {
    auto host = std::make_shared<ShareHost>(true, shareHost);
    int announced = 0;
    QObject::connect(host.get(), &ShareHost::incomingLinkChanged, [&] { ++announced; });
    // Before any start: taking a link needs no service.
    ASSERT_TRUE(host->receive(QUrl(link)));
    // Copied, because the next receive() replaces the link that the host holds.
    const IncomingShareLink first = *host->incomingLink();
    EXPECT_EQ(first.link, link);
    ASSERT_TRUE(host->receive(QUrl(link)));
    EXPECT_FALSE(*host->incomingLink() == first) << "every link received is a value of its own";
    EXPECT_EQ(announced, 2);

    const IncomingShareLink kept = *host->incomingLink();
    // The rows vary the scheme, host and port: plain http, the app's own scheme, another host, a
    // host that merely begins with the right name, a port other than the default, and a sign-in
    // link. After each refusal the earlier link must still be in place, which its id shows.
    for (const QString &refused : {
             QStringLiteral("http://share.pellix.test/s/AAAAAAAAAAAAAAAAAAAAAA#k=x"),
             QStringLiteral("pellix://share.pellix.test/s/AAAAAAAAAAAAAAAAAAAAAA"),
             QStringLiteral("https://other.pellix.test/s/AAAAAAAAAAAAAAAAAAAAAA#k=x"),
             QStringLiteral("https://share.pellix.test.evil.test/s/A"),
             QStringLiteral("https://share.pellix.test:8443/s/A"),
             QStringLiteral("https://auth.pellix.test/__/auth/links?link=code"),
         }) {
        EXPECT_FALSE(host->receive(QUrl(refused))) << refused.toStdString();
        EXPECT_EQ(host->incomingLink()->id, kept.id) << refused.toStdString();
    }
    // 443 is the https default, so naming it changes nothing. The short id and the absent key also
    // pass, so receive() does not judge the link's contents.
    EXPECT_TRUE(host->receive(QUrl(QStringLiteral("https://share.pellix.test:443/s/A"))));

    QString printed;
    QDebug(&printed) << kept;
    EXPECT_EQ(printed.trimmed(), QStringLiteral("IncomingShareLink(<hidden>)"));

    // Without the build switch or the deployment's share host, nothing is taken or built.
    for (auto off : {std::make_shared<ShareHost>(false, shareHost), std::make_shared<ShareHost>(true, std::nullopt)}) {
        EXPECT_FALSE(off->receive(QUrl(link)));
        EXPECT_FALSE(off->incomingLink());
        auto runtime = makeRuntime();
        // start() must do nothing at all here: no service, no tasks, and no hook left behind in
        // the runtime.
        off->start(runtime, platform());
        EXPECT_FALSE(off->service());
        EXPECT_FALSE(off->isAvailable());
        EXPECT_EQ(off->taskCount(), 0u);
        EXPECT_TRUE(runtime->onAccountForgotten.empty());
    }
}

TEST_F(Host, StartBuildsOneServiceThatFollowsTheAccountAndTheShareFlag) {
    auto runtime = makeRuntime();
    auto host = std::make_shared<ShareHost>(true, shareHost);
    EXPECT_FALSE(host->isAvailable());
    host->start(runtime, platform());
    auto service = host->service();
    ASSERT_TRUE(service);
    EXPECT_TRUE(host->isAvailable());
    host->start(runtime, platform());
    EXPECT_EQ(host->service(), service) << "a second start changes nothing";
    // Both counts would grow if the second start had subscribed or hooked in again.
    EXPECT_EQ(host->taskCount(), 2u);
    EXPECT_EQ(runtime->onAccountForgotten.size(), 1u);
    // Flags never fetched are no answer, which the gate reads as the server being off.
    EXPECT_FALSE(host->live()->sharesFlag());
    // The flag is tested before the account: nobody is signed in either, yet the answer is
    // serverOff, and it turns to notSignedIn only once the flag is on. Opening needs neither.
    EXPECT_EQ(service->gate().forCreate(), ShareAvailability::serverOff);
    EXPECT_TRUE(service->gate().canOpen());

    runtime->start();
    api->flags.sharesEnabled = true;
    runtime->screenAppeared();
    // The value is compared with an optional holding true, since an optional holding false would
    // also count as true in a plain condition.
    ASSERT_TRUE(test::runUntil([&] { return host->live()->sharesFlag() == std::optional<bool>(true); }));
    EXPECT_EQ(service->gate().forCreate(), ShareAvailability::notSignedIn);

    const AccountUser user{QStringLiteral("uid-1"), QStringLiteral("a@example.test"), SignInMethod::emailLink};
    gateway->publish(user);
    // The account reaches the registry through the event loop, so the test waits for the stored
    // uid before it checks the live values and the gate.
    ASSERT_TRUE(test::runUntil([&] { return boundUid() == user.uid; }));
    EXPECT_EQ(host->live()->uid(), user.uid);
    EXPECT_EQ(service->gate().forCreate(), ShareAvailability::available);

    // A record of this account, then the sign-out: the hook unbinds the registry.
    ShareRecord record;
    record.id = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA");
    record.key = QString(43, u'A');
    record.createdAtMs = clock->nowMs();
    ASSERT_TRUE(ShareRegistry(kv, clock).put(record, user.uid));
    runtime->signOut();
    // Waits for both effects of the sign-out, the cleared live uid and the unbound registry. Only
    // then is the record expected to be gone; the share flag stays on, so the gate reports
    // notSignedIn.
    ASSERT_TRUE(test::runUntil([&] { return !host->live()->uid() && !boundUid(); }));
    EXPECT_FALSE(ShareRegistry(kv, clock).get(record.id).value());
    EXPECT_EQ(service->gate().forCreate(), ShareAvailability::notSignedIn);
}

TEST_F(Host, ResetStopsTheFeatureAndALaterStartBuildsItAnew) {
    auto runtime = makeRuntime();
    auto host = std::make_shared<ShareHost>(true, shareHost);
    host->start(runtime, platform());
    // Holding the old service keeps its address in use after the reset, so the later inequality
    // really proves that a new one was built. It also serves the install() checks at the end.
    auto first = host->service();
    ASSERT_TRUE(host->receive(QUrl(link)));
    host->reset();
    EXPECT_FALSE(host->service());
    EXPECT_FALSE(host->incomingLink());
    EXPECT_FALSE(host->live()->uid());
    EXPECT_FALSE(host->live()->sharesFlag());
    EXPECT_EQ(host->taskCount(), 0u);

    host->start(runtime, platform());
    ASSERT_TRUE(host->service());
    EXPECT_NE(host->service(), first);
    // reset() does not take its hook out of the runtime, so a restart on the same runtime adds a
    // second one. Forgetting an account must therefore be harmless when repeated.
    EXPECT_EQ(runtime->onAccountForgotten.size(), 2u);
    // Both hooks reach the new service; the second finds nothing left to forget.
    const AccountUser user{QStringLiteral("uid-2"), std::nullopt, SignInMethod::emailLink};
    runtime->start();
    gateway->publish(user);
    ASSERT_TRUE(test::runUntil([&] { return boundUid() == user.uid; }));
    runtime->signOut();
    ASSERT_TRUE(test::runUntil([&] { return !boundUid(); }));

    // A ready service put in place changes only the service, unless live values come with it.
    auto other = std::make_shared<ShareHost>(true, shareHost);
    other->install(first);
    EXPECT_EQ(other->service(), first);
    EXPECT_FALSE(other->live()->uid());
    EXPECT_EQ(other->taskCount(), 0u);
    // A flag of false is an answer from the server, distinct from the empty optional that means
    // none has come.
    other->install(first, ShareHost::LiveValues{QStringLiteral("uid-3"), false});
    EXPECT_EQ(other->live()->uid(), QStringLiteral("uid-3"));
    EXPECT_EQ(other->live()->sharesFlag(), std::optional<bool>(false));
}

}  // namespace
