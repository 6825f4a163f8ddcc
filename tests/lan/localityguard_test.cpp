#include "lan/lancopy.h"
#include "lan/localityguard.h"
#include "lan/localityguardedclient.h"
#include "lan/redirectdelegates.h"
#include "lantestclients.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix::lan;
using namespace pellix::lan::test;
using pellix::network::PeerAddress;
using pellix::network::RedirectHop;
using pellix::network::URLError;
using pellix::network::URLErrorCause;
using pellix::network::URLErrorKind;
namespace ptest = pellix::test;

namespace {

HostResolver fixedResolver(std::map<QString, std::vector<const char *>> table, int *calls = nullptr) {
    return [table = std::move(table), calls](QString host, std::stop_token) -> QCoro::Task<std::vector<IPAddress>> {
        if (calls) ++*calls;
        std::vector<IPAddress> out;
        if (auto it = table.find(host); it != table.end())
            for (const char *a : it->second) out.push_back(*parseIPAddress(QString::fromLatin1(a)));
        co_return out;
    };
}

RedirectHop hopTo(const char *url) { return {302, QUrl("http://192.168.1.2:11434/api/chat"), QUrl(url)}; }

TEST(RedirectDelegates, FollowOnlyWhereTheyShould) {
    struct Case {
        const char *to;
        bool localOnly;
        bool localOrShared;
    };
    for (const Case &c : {Case{"http://192.168.1.3:11434/api/chat", true, true},
                          Case{"http://localhost:11434/", true, true}, Case{"https://studio.local/", true, true},
                          Case{"https://100.64.0.7/", false, true}, Case{"https://box.tail1.ts.net/", false, true},
                          Case{"https://api.example.com/", false, false}, Case{"http://134744072/", false, false},
                          Case{"http://8.8.8.8/", false, false}, Case{"", false, false}}) {
        EXPECT_FALSE(NoRedirectDelegate::policy()(hopTo(c.to))) << c.to;
        EXPECT_EQ(LocalOnlyRedirectDelegate::policy()(hopTo(c.to)), c.localOnly) << c.to;
        EXPECT_EQ(LocalOnlyRedirectDelegate::policy(true)(hopTo(c.to)), c.localOrShared) << c.to;
    }
}

TEST(RedirectDelegates, TransportAppliesTheDelegateAndTheRequestsOwnPolicy) {
    auto inner = std::make_shared<RecordingTransport>();
    RedirectDelegateTransport transport(inner, LocalOnlyRedirectDelegate::policy());
    pellix::network::HttpRequest request;
    request.url = QUrl("http://192.168.1.2/");
    ptest::await(transport.bytes(request));
    request.redirectPolicy = [](const RedirectHop &hop) { return hop.to.port() != 9; };
    ptest::await(transport.bytes(request));
    ASSERT_EQ(inner->requests.size(), 2u);
    const auto &plain = inner->requests[0].redirectPolicy;
    const auto &both = inner->requests[1].redirectPolicy;
    ASSERT_TRUE(plain && both);
    EXPECT_TRUE(plain(hopTo("http://10.0.0.1:9/")));
    EXPECT_FALSE(plain(hopTo("http://example.com/")));
    EXPECT_FALSE(both(hopTo("http://10.0.0.1:9/")));
    EXPECT_TRUE(both(hopTo("http://10.0.0.1:8/")));
    EXPECT_FALSE(both(hopTo("http://example.com:8/")));
}

TEST(LocalityGuard, PeerCheckTakesOnlyAllowedAddresses) {
    struct Case {
        const char *ip;
        bool local;
        bool shared;
    };
    for (const Case &c : {Case{"127.0.0.1", true, true}, Case{"192.168.0.10", true, true}, Case{"::1", true, true},
                          Case{"fe80::1%2", true, true}, Case{"::ffff:10.1.2.3", true, true},
                          Case{"100.64.3.4", false, true}, Case{"fd7a:115c:a1e0::9", false, true},
                          Case{"8.8.8.8", false, false}, Case{"::ffff:8.8.8.8", false, false},
                          Case{"2001:db8::1", false, false}, Case{"", false, false}, Case{"localhost", false, false}}) {
        LocalityGuard localOnly(false, {});
        LocalityGuard withShared(true, {});
        EXPECT_EQ(localOnly.allowsPeer({QString::fromLatin1(c.ip), 1}), c.local) << c.ip;
        EXPECT_EQ(withShared.allowsPeer({QString::fromLatin1(c.ip), 1}), c.shared) << c.ip;
        EXPECT_EQ(localOnly.refusals(), c.local ? 0u : 1u) << c.ip;
    }
}

TEST(LocalityGuard, VetsTheNameAndEveryAddressItResolvesTo) {
    struct Case {
        const char *host;
        bool allowed;
    };
    int calls = 0;
    LocalityGuard guard(false, fixedResolver({{"nas", {"192.168.1.5"}},
                                              {"studio", {"192.168.1.6", "203.0.113.9"}},
                                              {"printer.local", {"8.8.4.4"}},
                                              {"unknown", {}}},
                                             &calls));
    for (const Case &c : {Case{"nas", true}, Case{"studio", false}, Case{"printer.local", false}, Case{"unknown", true},
                          Case{"api.example.com", false}, Case{"192.168.1.9", true}, Case{"[::1]", true},
                          Case{"8.8.8.8", false}, Case{"100.64.0.1", false}})
        EXPECT_EQ(ptest::await(guard.vetHost(QString::fromLatin1(c.host), {})), c.allowed) << c.host;
    // Address literals and names refused by their text are never looked up.
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(guard.refusals(), 5u);
}

TEST(LocalityGuard, SystemResolverFindsThisMachine) {
    const auto addresses = ptest::await(systemResolver()("localhost", {}));
    ASSERT_FALSE(addresses.empty());
    for (const auto &a : addresses)
        EXPECT_EQ(NetworkLocalityClassifier::classify(a), NetworkLocality::localNetwork);
    EXPECT_TRUE(ptest::await(LocalityGuard().vetHost("localhost", {})));
}

TEST(LocalityGuardedTransport, RefusesBeforeSendingAndInstallsItsChecks) {
    auto inner = std::make_shared<RecordingTransport>();
    auto guard = std::make_shared<LocalityGuard>(false, fixedResolver({{"studio", {"203.0.113.9"}}, {"nas", {"10.0.0.2"}}}));
    LocalityGuardedTransport transport(inner, guard);
    pellix::network::HttpRequest request;

    request.url = QUrl("http://studio:11434/api/chat");
    try {
        ptest::await(transport.bytes(request));
        FAIL() << "a name resolving to a public address was sent to";
    } catch (const URLError &e) {
        EXPECT_EQ(e.kind(), URLErrorKind::cancelled);
        EXPECT_EQ(e.cause(), URLErrorCause::peerRefused);
    }
    EXPECT_TRUE(inner->requests.empty());

    request.url = QUrl("http://nas:11434/api/chat");
    ptest::await(transport.bytes(request));
    ASSERT_EQ(inner->requests.size(), 1u);
    EXPECT_TRUE(inner->requests[0].redirectPolicy(hopTo("http://10.0.0.3/")));
    EXPECT_FALSE(inner->requests[0].redirectPolicy(hopTo("http://example.com/")));

    // The connection itself lands on a public address (the name changed meanwhile).
    inner->peer = {QStringLiteral("203.0.113.9"), 11434};
    EXPECT_THROW(ptest::await(transport.bytes(request)), URLError);
    EXPECT_EQ(inner->requests.size(), 2u);
}

pellix::llm::LLMRequest sampleRequest() {
    pellix::llm::LLMRequest request;
    request.model = "llama3";
    return request;
}

TEST(LocalityGuardedClient, PassesTheReplyThroughWhenTheServerIsLocal) {
    auto guard = std::make_shared<LocalityGuard>(false, fixedResolver({{"nas", {"10.0.0.2"}}}));
    auto recording = std::make_shared<RecordingTransport>();
    recording->body = "Hello";
    auto inner = std::make_shared<TransportClient>(std::make_shared<LocalityGuardedTransport>(recording, guard),
                                                   QUrl("http://nas:11434/api/chat"));
    LocalityGuardedClient client(inner, "nas", guard);
    EXPECT_EQ(client.providerId(), "lan.test");
    const auto result = ptest::await(collect(client.stream(sampleRequest(), {})));
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.events.size(), 2u);
    EXPECT_EQ(result.events[0].tokenDelta, "Hello");
    EXPECT_TRUE(result.events[1].isStop);
}

TEST(LocalityGuardedClient, RefusalsEndTheReplyWithASentence) {
    struct Case {
        const char *name;
        const char *configuredHost;
        const char *peer;
        bool innerCalled;
    };
    for (const Case &c : {Case{"address left the local network", "api.example.com", "127.0.0.1", false},
                          Case{"name resolves to a public address", "studio", "127.0.0.1", true},
                          Case{"connection lands on a public address", "nas", "203.0.113.9", true}}) {
        auto guard = std::make_shared<LocalityGuard>(
            false, fixedResolver({{"studio", {"203.0.113.9"}}, {"nas", {"10.0.0.2"}}}));
        auto recording = std::make_shared<RecordingTransport>();
        recording->peer = {QString::fromLatin1(c.peer), 443};
        auto inner = std::make_shared<TransportClient>(std::make_shared<LocalityGuardedTransport>(recording, guard),
                                                       QUrl(QStringLiteral("http://%1:11434/").arg(c.configuredHost)));
        LocalityGuardedClient client(inner, c.configuredHost, guard);
        const auto result = ptest::await(collect(client.stream(sampleRequest(), {})));
        EXPECT_FALSE(result.error) << c.name;
        ASSERT_EQ(result.events.size(), 1u) << c.name;
        EXPECT_EQ(result.events[0].tokenDelta, LANCopy::localityRefused()) << c.name;
        EXPECT_TRUE(result.events[0].isStop) << c.name;
        EXPECT_EQ(inner->streams > 0, c.innerCalled) << c.name;
        // Nothing reached a server that was not on the local network.
        for (const auto &r : recording->requests) EXPECT_EQ(r.url.host(), "nas") << c.name;
    }
}

TEST(LocalityGuardedClient, OtherFailuresPassThroughAsErrors) {
    class Failing final : public pellix::network::HttpTransport {
    public:
        QCoro::Task<pellix::network::HttpBodyStreamPtr> bytes(pellix::network::HttpRequest, std::stop_token) override {
            throw URLError(URLErrorKind::cannotConnectToHost);
            co_return pellix::network::HttpBodyStreamPtr{};
        }
    };
    auto guard = std::make_shared<LocalityGuard>(false, HostResolver{});
    auto inner = std::make_shared<TransportClient>(
        std::make_shared<LocalityGuardedTransport>(std::make_shared<Failing>(), guard), QUrl("http://10.0.0.2:1/"));
    LocalityGuardedClient client(inner, "10.0.0.2", guard);
    const auto result = ptest::await(collect(client.stream(sampleRequest(), {})));
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.events.empty());
    try {
        std::rethrow_exception(result.error);
    } catch (const URLError &e) {
        EXPECT_EQ(e.kind(), URLErrorKind::cannotConnectToHost);
    }
}

}  // namespace
