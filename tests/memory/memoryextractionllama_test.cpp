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

namespace {

// The service with the device's tiny model as its only candidate, asked through the
// application's completion; every call and what it answered are recorded.
struct TinyModelExtraction {
    local::test::TinyModelFixture model;
    int clients = 0;
    std::vector<QString> calls;  // provider and model of each call
    std::optional<QString> reply;
    std::optional<QString> failure;
    std::unique_ptr<MemoryExtractionService> service;

    explicit TinyModelExtraction(quint32 contextSize = 2048) {
        if (model.entry.id.isEmpty()) return;
        model.catalog->setContextSize(contextSize, model.entry.id);
        local::LocalModelEnvironment env = model.environment({});  // llama.cpp in process
        env.threads = 2;
        model.makeFactory(std::move(env));
        const shell::MemoryCompletion real = shell::makeMemoryExtractionCompletion({
            [](const QString &) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
            [](const QString &) { return false; },
            [this](const QString &providerId) {
                ++clients;
                return model.factory->make(providerId);
            },
        });
        MemoryExtractionService::Hooks hooks;
        hooks.completion = [this, real](QString provider, QString id, QString system, QString prompt) -> QCoro::Task<QString> {
            calls.push_back(provider + u'/' + id);
            try {
                auto completing = real(provider, id, system, prompt);
                reply = co_await std::move(completing);
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
                throw;
            }
            // A copy: QCoro 0.8 moves out of a non-const lvalue given to co_return, which left
            // the recorded reply empty while the service got the text.
            co_return QString(*reply);
        };
        hooks.backgroundProviderPermitted = [](const QString &id) { return id == QStringLiteral("local"); };
        hooks.explicitProviderPermitted = [](const QString &) { return false; };
        hooks.budgetBlockReason = [](const QString &) -> std::optional<QString> { return std::nullopt; };
        hooks.providerHasKey = [](const QString &) { return false; };
        hooks.localModelForBackground = [this]() -> std::optional<QString> { return model.entry.id; };
        hooks.knownSecrets = [] { return QStringList{}; };
        service = std::make_unique<MemoryExtractionService>(std::make_shared<platform::InMemoryDefaults>(), std::move(hooks));
    }

    bool settled() {
        return pellix::test::runUntil([&] { return !model.gate->isBusy(); }, std::chrono::seconds(20));
    }
};

const QString lyonUser = QStringLiteral("I live in Lyon and I prefer tea to coffee.");
const QString lyonReply = QStringLiteral("Noted: you live in Lyon and you prefer tea. Lyon sits where the Rhône and the "
                                         "Saône meet, and it has many tea rooms worth a visit.");

}  // namespace

TEST(MemoryExtractionLlama, TheTinyModelsReplyReachesTheParser) {
    TinyModelExtraction run;
    ASSERT_TRUE(run.service);
    const auto facts = pellix::test::await(run.service->extractFacts(lyonUser, lyonReply, std::nullopt, {}),
                                           std::chrono::minutes(3));

    // One call, to the device's model, which llama.cpp ended without an error.
    EXPECT_EQ(run.calls, std::vector<QString>{QStringLiteral("local/") + run.model.entry.id});
    EXPECT_EQ(run.clients, 1);
    ASSERT_FALSE(run.failure) << run.failure->toStdString();
    ASSERT_TRUE(run.reply.has_value());
    // The model wrote text and all of it came back: an empty reply would end the path with
    // "returned an empty response" before any parsing.
    EXPECT_FALSE(run.reply->trimmed().isEmpty());
    // The tiny model's text is random: whatever it wrote, the outcome is exactly what the
    // parser makes of it (nothing when it refuses the reply), and it stays within bounds.
    EXPECT_EQ(facts, MemoryExtractionService::parseFacts(*run.reply)) << run.reply->toStdString();
    EXPECT_LE(facts.size(), std::size_t(MemoryExtractionService::maxFacts));
    for (const auto &fact : facts) {
        EXPECT_FALSE(fact.text.isEmpty());
        EXPECT_LE(text::graphemeCount(fact.text), MemoryExtractionService::maxFactLength);
    }
    EXPECT_TRUE(run.settled());
}

// The prompts do not fit a context of 512 tokens: the local client answers with its failure
// text, which is the candidate's failure, never a reply to parse or a summary to keep.
TEST(MemoryExtractionLlama, TheLocalClientsFailureTextIsNoReply) {
    TinyModelExtraction run(512);
    ASSERT_TRUE(run.service);
    const auto summary = pellix::test::await(
        run.service->summarizeThread({{QStringLiteral("user"), lyonUser},
                                      {QStringLiteral("assistant"), lyonReply},
                                      {QStringLiteral("user"), QStringLiteral("Which tea room first?")}},
                                     QStringLiteral("Lyon"), std::nullopt, {}),
        std::chrono::minutes(3));
    EXPECT_EQ(run.calls, std::vector<QString>{QStringLiteral("local/") + run.model.entry.id});
    EXPECT_FALSE(summary) << summary->toStdString();
    EXPECT_FALSE(run.reply) << run.reply->toStdString();
    ASSERT_TRUE(run.failure);
    EXPECT_TRUE(run.failure->contains(QStringLiteral("Context Limit Exceeded"))) << run.failure->toStdString();
    EXPECT_TRUE(run.settled());
}
