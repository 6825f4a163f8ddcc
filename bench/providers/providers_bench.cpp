/*
 * Times a character count over a chat request body and a token-limit lookup over four model names.
 * Inputs are built once before each loop, so only the library calls are timed.
 */
#include "providerdefaults/modeloutputlimits.h"
#include "providerdefaults/promptcacheminimum.h"

#include <benchmark/benchmark.h>

using namespace pellix::providers;

// A request body of the size the chat sends when it decides on prompt caching: many messages,
// one image block.
static nlohmann::json requestBody(int messages) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < messages; ++i)
        list.push_back({{"role", i % 2 ? "assistant" : "user"},
                        {"content", nlohmann::json::array({{{"type", "text"}, {"text", std::string(400, 'w')}}})}});
    // 1 << 20 is 1,048,576 characters in one block, against 4,000 characters of message text when
    // messages is 10.
    list.push_back({{"role", "user"},
                    {"content", nlohmann::json::array({{{"type", "base64"}, {"data", std::string(1 << 20, 'A')}}})}});
    return {{"system", std::string(4000, 's')}, {"messages", list}, {"cache_control", {{"type", "ephemeral"}}}};
}

static void BM_PromptCharacters(benchmark::State &state) {
    const nlohmann::json body = requestBody(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(PromptCacheMinimum::characters(body));
    // Items are messages, so the runs with 10 and 200 compare per message; the image message that
    // requestBody adds isn't counted.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PromptCharacters)->Arg(10)->Arg(200);

static void BM_SupportedMaxTokens(benchmark::State &state) {
    const QStringList models{QStringLiteral("anthropic/claude-3.5-sonnet"), QStringLiteral("gpt-6.1-sol"),
                             QStringLiteral("llama3.2:latest"), QStringLiteral("gemini-2.0-flash")};
    // One iteration covers all four names, so the reported time is for four lookups.
    for (auto _ : state)
        for (const QString &m : models)
            benchmark::DoNotOptimize(ModelOutputLimits::supportedMaxTokens(m));
}
BENCHMARK(BM_SupportedMaxTokens);

BENCHMARK_MAIN();
