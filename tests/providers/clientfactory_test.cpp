#include "async/taskhandle.h"
#include "adapters/anthropicadapter.h"
#include "adapters/geminiadapter.h"
#include "adapters/openaiadapter.h"
#include "adapters/openrouteradapter.h"
#include "lan/lantransport.h"
#include "lan/localityguard.h"
#include "lan/localityguardedclient.h"
#include "lan/redirectdelegates.h"
#include "lan/savedlanserver.h"
#include "platform/defaults.h"
#include "providers/adaptermakers.h"
#include "providers/llmclientfactory.h"
#include "providers/refusingclients.h"
#include "scriptedserver.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::providers;
using Kind = LLMClientFactory::ClientKind;
using Guard = LLMClientFactory::Guard;

namespace {

// What a maker was handed; stands in for the adapter of its kind.
class MadeClient final : public llm::LLMClient {
public:
    MadeClient(Kind kind, QString providerId, QString baseURL, adapters::AdapterEnvironment env)
        : kind(kind), id(std::move(providerId)), baseURL(std::move(baseURL)), env(std::move(env)) {}
    QString providerId() const override { return id; }
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &, const QString &) override {
        auto [sender, events] = async::AsyncChannel<llm::LLMEvent>::make();
        sender.finish();
        return std::move(events);
    }
    Kind kind;
    QString id;
    QString baseURL;
    adapters::AdapterEnvironment env;
};

enum class Outer { made, guarded, turnedOff, apple, unavailable };

struct FactoryFixture : ::testing::Test {
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<lan::SavedLANServerStore> servers = std::make_shared<lan::SavedLANServerStore>(defaults);
    QString ollamaTyped;

    LLMClientFactory factory(bool withMakers = true) {
        LLMClientFactory::Context context;
        context.endpoints.openAI = "https://api.example.test/v1";
        context.savedServers = servers;
        context.keyLookup = [this](const QString &account) -> std::optional<QString> {
            if (account == "ollama") return ollamaTyped;
            return std::nullopt;
        };
        if (withMakers) {
            for (Kind kind : {Kind::openAI, Kind::anthropic, Kind::openRouter, Kind::gemini, Kind::ollama,
                              Kind::customOpenAI, Kind::networkServer, Kind::local, Kind::included}) {
                context.makers.insert(kind, [kind](const QString &id, const QString &base,
                                                   const adapters::AdapterEnvironment &env) {
                    return std::make_shared<MadeClient>(kind, id, base, env);
                });
            }
        }
        return LLMClientFactory(std::move(context));
    }

    void SetUp() override {
        lan::SavedLANServer paired;
        paired.id = "desk-server";
        paired.name = "Desk";
        paired.baseURL = "https://192.168.1.20:8443/";
        paired.installId = "INSTALL-1";
        paired.spkiSHA256 = "pin-abc";
        servers->save(paired);
        lan::SavedLANServer remote = paired;
        remote.id = "far-server";
        remote.baseURL = "https://models.example.com:8443";
        servers->save(remote);
        lan::SavedLANServer mesh = paired;
        mesh.id = "mesh-server";
        mesh.baseURL = "https://box.tail1234.ts.net:8443";
        mesh.trustsNetwork = true;
        servers->save(mesh);
    }
};

QCoro::Task<std::optional<llm::LLMEvent>> nextOf(async::AsyncStream<llm::LLMEvent> &stream) {
    co_return co_await stream.next();
}

QString describe(const std::optional<QString> &base) { return base ? *base : QStringLiteral("<none>"); }

}  // namespace

TEST_F(FactoryFixture, ProviderIdAndBaseURLToClient) {
    const QString off = "pellix-disabled://provider.invalid/";
    const struct {
        QString id;
        std::optional<QString> base;
        Kind kind;
        QString baseURL;
        Outer outer;
        Guard guard;
    } cases[] = {
        {"openai", std::nullopt, Kind::openAI, "https://api.example.test/v1", Outer::made, Guard::none},
        {"openai", QString("http://10.0.0.5:8080/v1"), Kind::openAI, "https://api.example.test/v1", Outer::made,
         Guard::none},  // a built-in id is never a custom server
        {"anthropic", std::nullopt, Kind::anthropic, "https://api.anthropic.com", Outer::made, Guard::none},
        {"openrouter", std::nullopt, Kind::openRouter, "https://openrouter.ai/api/v1", Outer::made, Guard::none},
        {"gemini", QString("https://elsewhere.test"), Kind::gemini,
         "https://generativelanguage.googleapis.com", Outer::made, Guard::none},
        {"ollama", std::nullopt, Kind::ollama, "http://localhost:11434", Outer::guarded, Guard::localityGuarded},
        {"apple", std::nullopt, Kind::apple, "", Outer::apple, Guard::none},
        {"local", std::nullopt, Kind::local, "", Outer::made, Guard::none},
        {"pellix_included", std::nullopt, Kind::included, "", Outer::made, Guard::none},
        {"pellix_included", off, Kind::included, "", Outer::made, Guard::none},
        {"my-proxy", QString("https://proxy.example.com/v1/"), Kind::customOpenAI, "https://proxy.example.com/v1/",
         Outer::made, Guard::none},
        {"lm-studio", QString("http://192.168.1.7:1234/v1"), Kind::customOpenAI, "http://192.168.1.7:1234/v1",
         Outer::guarded, Guard::localityGuarded},
        {"loopback", QString("http://127.0.0.1:8080"), Kind::customOpenAI, "http://127.0.0.1:8080", Outer::guarded,
         Guard::localityGuarded},
        {"desk-server", std::nullopt, Kind::networkServer, "https://192.168.1.20:8443/v1", Outer::guarded,
         Guard::localityGuarded},
        {"desk-server", QString("not a url"), Kind::networkServer, "https://192.168.1.20:8443/v1", Outer::guarded,
         Guard::localityGuarded},
        {"far-server", std::nullopt, Kind::networkServer, "https://models.example.com:8443/v1", Outer::made,
         Guard::none},
        {"mesh-server", std::nullopt, Kind::networkServer, "https://box.tail1234.ts.net:8443/v1", Outer::guarded,
         Guard::localityGuarded},
        {"unknown", std::nullopt, Kind::noServer, "", Outer::unavailable, Guard::none},
        {"unknown", QString("ftp://192.168.1.7/"), Kind::noServer, "", Outer::unavailable, Guard::none},
        {"my-proxy", off, Kind::turnedOff, "", Outer::turnedOff, Guard::none},
        {"openai", off, Kind::turnedOff, "", Outer::turnedOff, Guard::none},
        {"desk-server", off, Kind::turnedOff, "", Outer::turnedOff, Guard::none},
        {"my-proxy", off + " ", Kind::noServer, "", Outer::unavailable, Guard::none},  // exact match only
    };
    const auto f = factory();
    for (const auto &c : cases) {
        const QString label = c.id + " @ " + describe(c.base);
        const auto plan = f.plan(c.id, c.base);
        EXPECT_EQ(rawValue(plan.kind), rawValue(c.kind)) << label.toStdString();
        EXPECT_EQ(plan.providerId, c.id) << label.toStdString();
        EXPECT_EQ(plan.baseURL, c.baseURL) << label.toStdString();
        EXPECT_EQ(plan.guard, c.guard) << label.toStdString();

        const auto client = f.make(c.id, c.base);
        ASSERT_TRUE(client) << label.toStdString();
        EXPECT_EQ(client->providerId(), c.id) << label.toStdString();
        std::shared_ptr<llm::LLMClient> made = client;
        switch (c.outer) {
        case Outer::guarded:
            ASSERT_TRUE(dynamic_cast<lan::LocalityGuardedClient *>(client.get())) << label.toStdString();
            break;
        case Outer::turnedOff:
            EXPECT_TRUE(dynamic_cast<TurnedOffProviderClient *>(client.get())) << label.toStdString();
            break;
        case Outer::apple:
            EXPECT_TRUE(dynamic_cast<AppleUnavailableClient *>(client.get())) << label.toStdString();
            break;
        case Outer::unavailable:
            EXPECT_TRUE(dynamic_cast<UnavailableProviderClient *>(client.get())) << label.toStdString();
            break;
        case Outer::made: {
            auto *m = dynamic_cast<MadeClient *>(client.get());
            ASSERT_TRUE(m) << label.toStdString();
            EXPECT_EQ(rawValue(m->kind), rawValue(c.kind)) << label.toStdString();
            EXPECT_EQ(m->baseURL, c.baseURL) << label.toStdString();
            break;
        }
        }
    }
}

TEST_F(FactoryFixture, TransportsAndRetryPolicyHandedToTheMakers) {
    LLMClientFactory::Context context;
    context.savedServers = servers;
    std::vector<std::pair<QString, adapters::AdapterEnvironment>> seen;
    for (Kind kind : {Kind::openAI, Kind::ollama, Kind::customOpenAI, Kind::networkServer}) {
        context.makers.insert(kind, [&seen](const QString &id, const QString &base,
                                            const adapters::AdapterEnvironment &env) {
            seen.emplace_back(id, env);
            return std::make_shared<MadeClient>(Kind::openAI, id, base, env);
        });
    }
    LLMClientFactory f(std::move(context));
    f.make("openai");
    f.make("ollama");
    f.make("lm-studio", QString("http://192.168.1.7:1234/v1"));
    f.make("far-server");
    f.make("desk-server");
    ASSERT_EQ(seen.size(), 5u);
    for (const auto &[id, env] : seen) {
        EXPECT_EQ(env.retryPolicy.maxAttempts, 3) << id.toStdString();
        EXPECT_DOUBLE_EQ(env.retryPolicy.totalBudget, 60.0) << id.toStdString();
        EXPECT_TRUE(env.sleep) << id.toStdString();
        ASSERT_TRUE(env.transport) << id.toStdString();
    }
    auto type = [&](std::size_t i) { return seen[i].second.transport.get(); };
    EXPECT_FALSE(dynamic_cast<lan::LocalityGuardedTransport *>(type(0)));
    EXPECT_TRUE(dynamic_cast<lan::LocalityGuardedTransport *>(type(1)));  // ollama
    EXPECT_TRUE(dynamic_cast<lan::LocalityGuardedTransport *>(type(2)));  // custom on the LAN
    EXPECT_TRUE(dynamic_cast<lan::LANTransport *>(type(3)));              // pinned, not local
    EXPECT_TRUE(dynamic_cast<lan::LocalityGuardedTransport *>(type(4)));  // pinned and local
}

TEST_F(FactoryFixture, OllamaAddressComesFromTheKeychain) {
    ollamaTyped = " 192.168.1.9:11434/ ";
    EXPECT_EQ(factory().plan("ollama", std::nullopt).baseURL, "http://192.168.1.9:11434");
}

TEST_F(FactoryFixture, RefusingClientsEndAtOnceWithTheirSentence) {
    const auto f = factory(false);  // no adapters: every kind must still yield a client
    const struct {
        QString id;
        std::optional<QString> base;
        QString sentence;
    } cases[] = {
        {"my-proxy", QString("pellix-disabled://provider.invalid/"),
         "This provider is turned off, so nothing was sent. Turn it on in Settings > Providers to use it."},
        {"apple", std::nullopt, AppleUnavailableClient::unavailableDescription()},
        {"pellix_included", std::nullopt, ProviderCopy::includedUnavailable()},
        {"local", std::nullopt, ProviderCopy::localUnavailable()},
        {"openai", std::nullopt, ProviderCopy::adapterUnavailable()},
        {"nobody", std::nullopt, ProviderCopy::noServer()},
    };
    for (const auto &c : cases) {
        auto client = f.make(c.id, c.base);
        auto stream = client->stream(llm::LLMRequest{}, "key");
        std::optional<QString> error;
        bool gotEvent = false;
        try {
            gotEvent = test::await(nextOf(stream)).has_value();
        } catch (const ProviderRefusal &refusal) {
            error = refusal.description();
        }
        EXPECT_FALSE(gotEvent) << c.id.toStdString();
        EXPECT_EQ(error, c.sentence) << c.id.toStdString();
    }
}

TEST_F(FactoryFixture, TurnedOffErrorHasItsOwnType) {
    auto stream = factory().make("x", QString("pellix-disabled://provider.invalid/"))->stream({}, {});
    EXPECT_THROW(test::await(nextOf(stream)), TurnedOffProviderClient::TurnedOff);
}

TEST(LLMClientFactoryIds, BuiltInSets) {
    EXPECT_EQ(LLMClientFactory::builtInIds().size(), 8);
    EXPECT_EQ(LLMClientFactory::adapterIds().size(), 7);
    EXPECT_TRUE(LLMClientFactory::isBuiltIn("pellix_included"));
    EXPECT_FALSE(LLMClientFactory::adapterIds().contains("pellix_included"));
    EXPECT_FALSE(LLMClientFactory::isBuiltIn("OpenAI"));
    EXPECT_EQ(LLMClientFactory::turnedOffAddress.size(), 35);
}

TEST(LLMClientFactoryLive, OllamaClientReachesALoopbackServerThroughTheGuard) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"message":{"role":"assistant","content":"hi"},"done":true})" "\n",
                                 {{"Content-Type", "application/x-ndjson"}});
    });
    const QString address = server.url("");
    LLMClientFactory::Context context;
    context.keyLookup = [&](const QString &) -> std::optional<QString> { return address; };
    context.makers = builtInAdapterMakers(nullptr);
    LLMClientFactory f(std::move(context));

    auto client = f.make("ollama");
    ASSERT_TRUE(dynamic_cast<lan::LocalityGuardedClient *>(client.get()));
    EXPECT_EQ(client->providerId(), "ollama");

    llm::LLMRequest request;
    request.model = "tiny";
    request.messages = {llm::LLMMessage{"user", "hello"}};
    request.stream = true;
    auto events = client->stream(request, address);
    QString text;
    bool ended = false;
    auto consumer = async::spawnOnMain([&](std::stop_token) -> QCoro::Task<void> {
        try {
            while (true) {
                auto event = co_await events.next();
                if (!event) break;
                text += event->tokenDelta;
            }
        } catch (const std::exception &) {
        }
        ended = true;
    });
    EXPECT_TRUE(test::runUntil([&] { return ended; }, std::chrono::seconds(20)));
    EXPECT_EQ(text, "hi");
    ASSERT_FALSE(server.requests().empty());
    EXPECT_TRUE(server.requests().front().target.startsWith("/api/")) << server.requests().front().target.constData();
    EXPECT_TRUE(server.requests().front().body.contains("\"tiny\""));
}

TEST(LLMClientFactoryLive, RealAdapterPerProvider) {
    LLMClientFactory::Context context;
    context.makers = builtInAdapterMakers(nullptr);
    LLMClientFactory f(std::move(context));

    auto openai = f.make("openai");
    auto *oa = dynamic_cast<adapters::OpenAIAdapter *>(openai.get());
    ASSERT_TRUE(oa);
    EXPECT_EQ(oa->providerId(), "openai");
    EXPECT_EQ(oa->baseURL(), "https://api.openai.com/v1");

    auto custom = f.make("my-proxy", QString("https://proxy.example.com/v1/"));
    auto *ca = dynamic_cast<adapters::OpenAIAdapter *>(custom.get());
    ASSERT_TRUE(ca);
    EXPECT_EQ(ca->providerId(), "my-proxy");
    EXPECT_EQ(ca->baseURL(), "https://proxy.example.com/v1/");

    EXPECT_TRUE(dynamic_cast<adapters::OpenRouterAdapter *>(f.make("openrouter").get()));
    EXPECT_TRUE(dynamic_cast<adapters::AnthropicAdapter *>(f.make("anthropic").get()));
    EXPECT_TRUE(dynamic_cast<adapters::GeminiAdapter *>(f.make("gemini").get()));
    EXPECT_TRUE(dynamic_cast<lan::LocalityGuardedClient *>(f.make("ollama").get()));
    EXPECT_TRUE(dynamic_cast<AppleUnavailableClient *>(f.make("apple").get()));
    EXPECT_TRUE(dynamic_cast<UnavailableProviderClient *>(f.make("local").get()));
    EXPECT_TRUE(dynamic_cast<UnavailableProviderClient *>(f.make("pellix_included").get()));
}
