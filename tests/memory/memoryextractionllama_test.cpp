// Fact extraction through the application's completion and the factory's "local" client,
// on the real llama.cpp libraries with the tests' tiny model.
#include "memory/memoryextractionservice.h"

#include "Pellix_Mac/shell/memoryextractioncompletion.h"
#include "local/localllamasupport.h"
#include "platform/defaults.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::memory;

TEST(MemoryExtractionLlama, TheTinyModelsReplyEndsInParsedFactsOrNone) {
    local::test::TinyModelFixture model;
    ASSERT_FALSE(model.entry.id.isEmpty());
    local::LocalModelEnvironment env = model.environment({});  // llama.cpp in process
    env.threads = 2;
    model.makeFactory(std::move(env));

    int clients = 0;
    const shell::MemoryCompletion real = shell::makeMemoryExtractionCompletion({
        [](const QString &) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        [](const QString &) { return false; },
        [&](const QString &providerId) {
            ++clients;
            return model.factory->make(providerId);
        },
    });
    std::vector<QString> calls;  // provider and model of each call
    std::optional<QString> reply;
    MemoryExtractionService::Hooks hooks;
    hooks.completion = [&](QString provider, QString id, QString system, QString prompt) -> QCoro::Task<QString> {
        calls.push_back(provider + u'/' + id);
        auto completing = real(provider, id, system, prompt);
        reply = co_await std::move(completing);  // an error here leaves reply unset
        co_return *reply;
    };
    hooks.backgroundProviderPermitted = [](const QString &id) { return id == QStringLiteral("local"); };
    hooks.explicitProviderPermitted = [](const QString &) { return false; };
    hooks.budgetBlockReason = [](const QString &) -> std::optional<QString> { return std::nullopt; };
    hooks.providerHasKey = [](const QString &) { return false; };
    hooks.localModelForBackground = [&]() -> std::optional<QString> { return model.entry.id; };
    hooks.knownSecrets = [] { return QStringList{}; };
    MemoryExtractionService service(std::make_shared<platform::InMemoryDefaults>(), std::move(hooks));

    const auto facts = pellix::test::await(
        service.extractFacts(QStringLiteral("I live in Lyon and I prefer tea to coffee."),
                             QStringLiteral("Noted: you live in Lyon and you prefer tea. Lyon sits where the Rhône "
                                            "and the Saône meet, and it has many tea rooms worth a visit."),
                             std::nullopt, {}),
        std::chrono::minutes(3));

    // One call, to the device's model, which llama.cpp ended without an error.
    EXPECT_EQ(calls, std::vector<QString>{QStringLiteral("local/") + model.entry.id});
    EXPECT_EQ(clients, 1);
    ASSERT_TRUE(reply.has_value()) << "the local completion failed";
    // The tiny model's text is random: whatever it wrote, the outcome is exactly what the
    // parser makes of it (nothing when it refuses the reply), and it stays within bounds.
    EXPECT_EQ(facts, MemoryExtractionService::parseFacts(*reply)) << reply->toStdString();
    EXPECT_LE(facts.size(), std::size_t(MemoryExtractionService::maxFacts));
    for (const auto &fact : facts) {
        EXPECT_FALSE(fact.text.isEmpty());
        EXPECT_LE(text::graphemeCount(fact.text), MemoryExtractionService::maxFactLength);
    }
    EXPECT_TRUE(pellix::test::runUntil([&] { return !model.gate->isBusy(); }, std::chrono::seconds(20)));
}
