/*
 * Runs the model list service against a scripted HTTP server and checks what it sends and what it
 * returns. Each test builds a service from the fixture's endpoints, prepares replies or a handler,
 * fetches by provider, key and optional base address, and then compares the identifiers and the
 * recorded requests. Failures show up as an empty list, never as an error value, so the tests
 * count requests or console lines where an empty result alone would not tell the cases apart.
 * Non-empty lists are cached inside a service, which is why some tests need a new one for each row
 * and others keep one throughout.
 */
#include "network/curltransport.h"
#include "providerdefaults/modeldefaults.h"
#include "providers/modelfetchservice.h"
#include "scriptedserver.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace pellix;
using namespace pellix::providers;

namespace {

// The service from makeService reads localModels through a callback that captures the fixture, so
// it must not be used after the fixture is gone.
struct ModelFetchFixture : ::testing::Test {
    test::ScriptedServer server;
    QStringList localModels{"Tiny GGUF"};

    // Every provider gets its own path prefix on the one server, so the recorded target shows
    // which endpoint was used. The trailing slash on the anthropic address is deliberate input:
    // the expected target "/anthropic/v1/models?limit=1000" has no doubled slash.
    ProviderEndpoints endpoints() const {
        ProviderEndpoints e;
        e.openAI = server.url("/openai/v1");
        e.anthropic = server.url("/anthropic/");
        e.gemini = server.url("/gemini");
        e.openRouter = server.url("/openrouter/api/v1");
        e.ollama = server.url("/ollama");
        return e;
    }
    std::unique_ptr<ModelFetchService> makeService() {
        return std::make_unique<ModelFetchService>(std::make_shared<network::CurlTransport>(), endpoints(),
                                                   [this] { return localModels; });
    }
    // Leaving out base means no custom address, so the service falls back to its configured
    // endpoint, if the provider has one.
    QStringList fetch(ModelFetchService &service, const QString &provider, const QString &key,
                      std::optional<QString> base = std::nullopt) {
        return test::await(service.fetchModels(provider, key, std::move(base)));
    }
};

// Holds a repeated id and an entry without one. The expected result is zeta and alpha: the
// duplicate is dropped, the entry without an id is skipped, and the rest of the list survives.
const QByteArray openAIList = R"({"object":"list","data":[{"id":"zeta"},{"id":"alpha"},{"id":"alpha"},{"nope":1}]})";

}  // namespace

TEST_F(ModelFetchFixture, EachProviderAsksItsOwnListCall) {
    const struct {
        const char *provider;
        QString key;
        std::optional<QString> base;
        QByteArray target;
        QByteArray authHeader;  // the header that must carry the key
        QByteArray authValue;
        QByteArray body;
        QStringList expected;  // before ordering by the model defaults
    } cases[] = {
        {"openai", "sk-1", std::nullopt, "/openai/v1/models", "Authorization", "Bearer sk-1", openAIList,
         {"zeta", "alpha"}},
        {"openrouter", "or-1", std::nullopt, "/openrouter/api/v1/models", "Authorization", "Bearer or-1", openAIList,
         {"zeta", "alpha"}},
        {"anthropic", "an-1", std::nullopt, "/anthropic/v1/models?limit=1000", "x-api-key", "an-1",
         R"({"data":[{"id":"claude-a","type":"model"}],"has_more":false})", {"claude-a"}},
        {"gemini", "g-1", std::nullopt, "/gemini/v1beta/models?pageSize=1000", "x-goog-api-key", "g-1",
         R"({"models":[{"name":"models/gemini-x"},{"name":"gemini-y"}]})", {"gemini-x", "gemini-y"}},
        {"my-server", "c-1", QString(server.url("/custom/v1")), "/custom/v1/models", "Authorization", "Bearer c-1",
         openAIList, {"zeta", "alpha"}},
    };
    for (const auto &c : cases) {
        // A new service for each row starts with an empty cache, so every row has to send its
        // request.
        auto service = makeService();
        server.enqueue(test::Reply::text(200, c.body));
        // The server keeps its request log across rows, so the check below is for exactly one more
        // entry and not for a total of one.
        const auto before = server.requests().size();
        const QStringList ids = fetch(*service, c.provider, c.key, c.base);
        // Both sides go through the same ordering rule, so the test does not depend on which
        // models the defaults put first.
        EXPECT_EQ(ids, ModelDefaults::prioritised(c.expected, c.provider)) << c.provider;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.provider;
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().target, c.target) << c.provider;
        EXPECT_EQ(requests.back().header(c.authHeader), c.authValue) << c.provider;
        // The key travels in a header here, so it must not also appear in the query string, where
        // the target would expose it.
        if (QByteArray(c.provider) == "gemini") {
            EXPECT_FALSE(requests.back().target.contains("key=")) << c.provider;
        }
        if (QByteArray(c.provider) == "anthropic") {
            EXPECT_EQ(requests.back().header("anthropic-version"), QByteArray("2023-06-01"));
        }
    }
}

TEST_F(ModelFetchFixture, OllamaTakesTheKeyAsTheServerAddress) {
    const QString port = QString::number(server.port());
    const struct {
        QString typed;
        QByteArray target;
    } cases[] = {
        {"", "/ollama/api/tags"},  // the default address of the endpoints
        {"  127.0.0.1:" + port + "/  ", "/api/tags"},
        {"http://127.0.0.1:" + port + "/srv//", "/srv/api/tags"},
    };
    for (const auto &c : cases) {
        auto service = makeService();
        server.enqueue(test::Reply::text(200, R"({"models":[{"name":"llama3:8b"},{"name":"qwen:1b"}]})"));
        EXPECT_EQ(fetch(*service, "ollama", c.typed), QStringList({"llama3:8b", "qwen:1b"})) << c.typed.toStdString();
        EXPECT_EQ(server.requests().back().target, c.target) << c.typed.toStdString();
        // The typed text is an address and not a credential, so it must not be sent as one.
        EXPECT_FALSE(server.requests().back().header("Authorization"));
    }
    EXPECT_EQ(ModelFetchService::ollamaAddress("", "http://localhost:11434"), "http://localhost:11434");
    EXPECT_EQ(ModelFetchService::ollamaAddress(" box.lan:11434/ ", "x"), "http://box.lan:11434");
}

TEST_F(ModelFetchFixture, FixedListsAndUnlistableProvidersSendNothing) {
    auto service = makeService();
    // Two kinds of row share the table: providers whose list is known locally, and addresses that
    // cannot be asked. The last row shows that a disabled address wins over the default endpoint
    // of openai, even with a key present.
    const struct {
        const char *provider;
        std::optional<QString> base;
        QStringList expected;
    } cases[] = {
        {"apple", std::nullopt, {"apple-on-device"}},
        {"pellix_included", std::nullopt, {ModelDefaults::pellixIncluded}},
        {"local", std::nullopt, {"Tiny GGUF"}},
        {"my-server", std::nullopt, {}},
        {"my-server", QString("   "), {}},
        {"my-server", QString("ftp://127.0.0.1/v1"), {}},
        {"my-server", QString("pellix-disabled://provider.invalid/"), {}},
        {"openai", QString("pellix-disabled://provider.invalid/"), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fetch(*service, c.provider, "key", c.base), c.expected) << c.provider;
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelFetchFixture, FailuresGiveAnEmptyList) {
    auto service = makeService();
    // The 500 row carries a perfectly valid list, so it passes only if the status is checked
    // before the body is used. The dropped row sends a head, a fragment of JSON and then closes
    // the connection.
    const struct {
        const char *name;
        test::Reply reply;
    } cases[] = {
        {"401", test::Reply::text(401, R"({"error":"bad key"})")},
        {"500", test::Reply::text(500, openAIList)},
        {"not json", test::Reply::text(200, "<html>")},
        {"no data", test::Reply::text(200, R"({"models":[]})")},
        {"dropped", test::Reply::closeDelimitedHead(200).raw("{\"da").close()},
    };
    for (const auto &c : cases) {
        // One service can serve all rows because empty results are not cached, so each fetch
        // reaches the reply queued just before it.
        server.enqueue(c.reply);
        EXPECT_TRUE(fetch(*service, "openai", "sk-1").isEmpty()) << c.name;
    }
    ProviderEndpoints e = endpoints();
    e.openAI = QStringLiteral("http://127.0.0.1:%1/v1").arg(test::ScriptedServer::refusedPort());
    ModelFetchService unreachable(std::make_shared<network::CurlTransport>(), e);
    EXPECT_TRUE(fetch(unreachable, "openai", "sk-1").isEmpty());
}

TEST_F(ModelFetchFixture, CachesNonEmptyListsPerProviderAndKey) {
    auto service = makeService();
    int served = 0;
    // A handler answers every request, unlike the queued replies elsewhere, so served counts
    // exactly the fetches the cache did not satisfy.
    server.setHandler([&](const test::ReceivedRequest &) {
        ++served;
        return test::Reply::text(200, openAIList);
    });
    const QStringList expected = ModelDefaults::prioritised({"zeta", "alpha"}, "openai");

    EXPECT_EQ(fetch(*service, "openai", "sk-1"), expected);
    EXPECT_EQ(fetch(*service, "openai", "sk-1"), expected);
    EXPECT_EQ(served, 1);  // from the cache
    EXPECT_EQ(fetch(*service, "openai", "sk-2"), expected);
    EXPECT_EQ(served, 2);  // another key is another entry
    EXPECT_EQ(fetch(*service, "openrouter", "sk-1"), ModelDefaults::prioritised({"zeta", "alpha"}, "openrouter"));
    EXPECT_EQ(served, 3);

    // A list fetched without a key is not kept.
    fetch(*service, "my-server", "", QString(server.url("/v1")));
    fetch(*service, "my-server", "", QString(server.url("/v1")));
    // Both keyless fetches reached the server, taking the count from 3 to 5.
    EXPECT_EQ(served, 5);

    service->clearCache(QString("openai"));
    fetch(*service, "openai", "sk-1");
    fetch(*service, "openrouter", "sk-1");
    // The openai fetch adds one and the openrouter fetch is still answered from the cache, so 5
    // becomes 6.
    EXPECT_EQ(served, 6);  // only openai was dropped

    service->clearCache();
    // The sk-2 entry already went when openai was cleared, so it is the openrouter fetch that
    // proves the full clear: both miss and 6 becomes 8.
    fetch(*service, "openai", "sk-2");
    fetch(*service, "openrouter", "sk-1");
    EXPECT_EQ(served, 8);
}

// The same provider and key are asked three times. Had the empty list or the failure been stored,
// the third call would not have seen the good reply.
TEST_F(ModelFetchFixture, EmptyListsAreNotCached) {
    auto service = makeService();
    server.enqueue(test::Reply::text(200, R"({"data":[]})"));
    server.enqueue(test::Reply::text(500, "down"));
    server.enqueue(test::Reply::text(200, openAIList));
    EXPECT_TRUE(fetch(*service, "openai", "sk-1").isEmpty());
    EXPECT_TRUE(fetch(*service, "openai", "sk-1").isEmpty());
    EXPECT_FALSE(fetch(*service, "openai", "sk-1").isEmpty());
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ModelFetchServiceKey, FingerprintHidesTheKey) {
    const QString fp = ModelFetchService::keyFingerprint("sk-secret");
    EXPECT_EQ(fp.size(), 64);
    EXPECT_FALSE(fp.contains("secret"));
    // Keys that differ only by one trailing character must still give different fingerprints, or
    // their cache entries would be mixed up.
    EXPECT_NE(fp, ModelFetchService::keyFingerprint("sk-secret2"));
}

namespace {
// Lives at namespace scope because a Qt message handler is a plain function pointer, so the lambda
// installed below cannot capture a local list.
QStringList heardLines;
}  // namespace

// Pickers ask for a list at every showing: an unreachable provider is told on the console once,
// and not at all while no key is kept for it.
TEST_F(ModelFetchFixture, AnUnreachableListIsToldOncePerProviderAndNeverWithoutAKey) {
    heardLines.clear();
    // The handler is process-wide and swallows all Qt messages while installed, so the previous
    // one has to be put back before the test ends. The checks in between are EXPECT and not
    // ASSERT, so a failure cannot return early and skip that.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { heardLines << m; });
    ProviderEndpoints e = endpoints();
    e.openAI = QStringLiteral("http://127.0.0.1:%1/v1").arg(test::ScriptedServer::refusedPort());
    e.anthropic = QStringLiteral("http://127.0.0.1:%1/").arg(test::ScriptedServer::refusedPort());
    ModelFetchService unreachable(std::make_shared<network::CurlTransport>(), e);
    // Counts matching lines since the list was cleared, so the three readings below are running
    // totals and not separate counts.
    const auto told = [] {
        return std::count_if(heardLines.begin(), heardLines.end(),
                             [](const QString &l) { return l.contains(u"model list request failed"); });
    };
    for (const char *blank : {"", "", " \t"}) EXPECT_TRUE(fetch(unreachable, "openai", QString::fromLatin1(blank)).isEmpty());
    const auto withoutKey = told();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fetch(unreachable, "openai", "sk-1").isEmpty());
    const auto withKey = told();
    EXPECT_TRUE(fetch(unreachable, "anthropic", "an-1").isEmpty());
    const auto another = told();
    qInstallMessageHandler(previous);
    EXPECT_EQ(withoutKey, 0);
    EXPECT_EQ(withKey, 1);
    // One line from openai plus one from anthropic: the limit is kept for each provider
    // separately.
    EXPECT_EQ(another, 2) << "each provider is told once";
}
