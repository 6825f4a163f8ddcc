/*
 * Drives the memory-extraction completion against a scripted LLM client, so no provider is
 * contacted. The fixture supplies the three functions the completion is built from: a key lookup,
 * a test for providers that need a key, and a client factory. Tests queue a reply, await the
 * completion, then read back what the client recorded. The last test uses the stoppable variant,
 * which also takes a stop token and a sink for token counts.
 */
#include "Pellix_Mac/shell/memoryextractioncompletion.h"
#include "support/scriptedclient.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pellix;
using shell::CompletionSetupError;
using test::ScriptedLLMClient;

namespace {

class MemoryCompletionTest : public ::testing::Test {
protected:
    // The lambdas read the fixture's members when they are called, so a test may fill keys or
    // queue replies before or after building the completion. The key lookup is a coroutine lambda:
    // its captured this lives in the closure, not in the coroutine frame, so the closure has to
    // outlive the lookup.
    shell::MemoryCompletion completion() {
        return shell::makeMemoryExtractionCompletion({
            [this](const QString &account) -> QCoro::Task<std::optional<QString>> {
                co_return keys.contains(account) ? std::optional(keys[account]) : std::nullopt;
            },
            [](const QString &id) { return id == QLatin1String("openai") || id == QLatin1String("anthropic"); },
            [this](const QString &id) {
                askedFor << id;
                return client;
            },
        });
    }
    QHash<QString, QString> keys;
    // Provider ids in the order the factory was asked for a client; empty means the completion
    // gave up before it wanted one.
    QStringList askedFor;
    std::shared_ptr<ScriptedLLMClient> client = std::make_shared<ScriptedLLMClient>();
};

}  // namespace

TEST_F(MemoryCompletionTest, ACloudProviderWithoutAKeyFailsBeforeAnyRequest) {
    try {
        test::await(completion()("openai", "gpt", "system", "prompt"));
        FAIL() << "expected the missing-key error";
    } catch (const CompletionSetupError &e) {
        EXPECT_EQ(e.localizedDescription(), "No API key configured for openai");
        EXPECT_STREQ(CompletionSetupError::domain, "MemoryExtractionService");
        EXPECT_EQ(CompletionSetupError::code, 1);
    }
    // Both must be empty: the key is checked before a client is asked for, not just before the
    // request goes out.
    EXPECT_TRUE(client->requests.empty());
    EXPECT_TRUE(askedFor.isEmpty());
}

TEST_F(MemoryCompletionTest, ALocalProviderGoesOnWithAnEmptyKeyAndOneUserMessage) {
    // A reply is its events, the exception it ends with, and whether the client holds it open.
    client->replies.push_back({{ScriptedLLMClient::text("Fact one. "), ScriptedLLMClient::text("Fact two.")}, {}, false});
    const QString reply = test::await(completion()("ollama", "llama3", "Extract facts.", "The chat"));
    EXPECT_EQ(reply, "Fact one. Fact two.") << "a stream that ends without a stop event";
    ASSERT_EQ(client->requests.size(), 1u);
    // The lookup gave nullopt, but ollama is not among the providers that need a key, so the
    // client gets an empty key instead of the setup error.
    EXPECT_EQ(client->keys.front(), "");
    const auto &request = client->requests.front();
    EXPECT_EQ(request.systemPrompt, "Extract facts.");
    EXPECT_EQ(request.model, "llama3");
    EXPECT_FALSE(request.stream);
    EXPECT_FALSE(request.tools.has_value());
    EXPECT_FALSE(request.generation.has_value());
    EXPECT_FALSE(request.promptCache.has_value());
    ASSERT_EQ(request.messages.size(), 1u);
    EXPECT_EQ(request.messages.front().role, "user");
    EXPECT_EQ(request.messages.front().content, "The chat");
    EXPECT_EQ(askedFor, QStringList{"ollama"});
}

TEST_F(MemoryCompletionTest, TextAfterTheStopEventIsLeftOut) {
    keys.insert("anthropic", "sk-ant");
    client->replies.push_back(
        {{ScriptedLLMClient::text("kept"), ScriptedLLMClient::stop(), ScriptedLLMClient::text("dropped")}, {}, false});
    EXPECT_EQ(test::await(completion()("anthropic", "claude", "s", "p")), "kept");
    EXPECT_EQ(client->keys.front(), "sk-ant");
}

TEST_F(MemoryCompletionTest, AStreamErrorReachesTheCallerUnchanged) {
    client->replies.push_back({{ScriptedLLMClient::text("half")}, std::make_exception_ptr(std::runtime_error("boom")), false});
    // The inner handler checks the message and rethrows; without the rethrow EXPECT_THROW would
    // see no exception and fail. The text "half" that arrived first is not returned as a short
    // answer.
    EXPECT_THROW(
        {
            try {
                test::await(completion()("ollama", "m", "s", "p"));
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "boom");
                throw;
            }
        },
        std::runtime_error);
}

// The tokens the reply reported reach the sink once, whether it answered, failed mid-stream
// after the counts came, or was stopped while the provider held it.
TEST_F(MemoryCompletionTest, WhatTheReplyReportedIsToldHoweverTheReadEnds) {
    enum class End { answered, failed, stopped };
    for (const End end : {End::answered, End::failed, End::stopped}) {
        SCOPED_TRACE(int(end));
        // A fresh client each round, so replies, requests and held state from the round before
        // cannot leak in. The factory lambda below reads the member when called and so hands out
        // the new one.
        client = std::make_shared<ScriptedLLMClient>();
        llm::LLMEvent counted;
        counted.extra().promptTokens = 40;
        counted.extra().completionTokens = 2;
        counted.extra().totalTokens = 42;
        ScriptedLLMClient::Reply reply{{counted, ScriptedLLMClient::text("Forty")}, nullptr, end == End::stopped};
        // Just the answered round gets a stop event; the failed one ends with the exception and
        // the stopped one is held open after its text.
        if (end == End::answered) reply.events.push_back(ScriptedLLMClient::stop());
        if (end == End::failed) reply.error = std::make_exception_ptr(std::runtime_error("connection reset"));
        client->replies.push_back(reply);
        std::vector<qint64> told;
        const auto complete = shell::makeStoppableMemoryExtractionCompletion(
            {[](const QString &) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
             [](const QString &) { return false; }, [this](const QString &) { return client; }},
            [&told](const QString &, const QString &, const llm::TokenCounts &reported) { told.push_back(reported.totalTokens); });
        std::stop_source stop;
        auto calling = complete("ollama", "m", "s", "p", stop.get_token());
        // The stop must come after the reply is under way, or there would be no counts to report.
        // Waiting for the held reply and then spinning 20 ms more lets the queued events be read
        // first.
        if (end == End::stopped) {
            ASSERT_TRUE(test::runUntil([&] { return !client->held.empty(); }));
            test::spinFor(std::chrono::milliseconds(20));
            stop.request_stop();
        }
        bool threw = false;
        try {
            (void)test::await(std::move(calling));
        } catch (const std::runtime_error &) {
            threw = true;
        }
        // A stop ends the call without a runtime_error, so just the failed round may set threw.
        EXPECT_EQ(threw, end == End::failed);
        // Comparing the whole vector checks the number of calls too: a sink told twice would give
        // {42, 42}.
        EXPECT_EQ(told, std::vector<qint64>{42});
    }
}
