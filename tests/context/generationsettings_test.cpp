#include "context/chatgenerationsettings.h"
#include "context/generationcapabilities.h"

#include <gtest/gtest.h>

#include <limits>

using namespace pellix::context;
using pellix::llm::GenerationParams;
using pellix::llm::ReasoningEffort;

namespace {
constexpr GenerationCapabilities::Range two{0.0, 2.0};
constexpr GenerationCapabilities::Range one{0.0, 1.0};
}  // namespace

TEST(GenerationCapabilitiesTest, TableRowsInOrder) {
    struct Case {
        std::optional<QString> provider;
        std::optional<QString> model;
        bool custom;
        GenerationCapabilities expected;
    };
    const std::vector<Case> cases{
        {QStringLiteral("anthropic"), QStringLiteral("claude-opus-5"), true, {two, true, true, false, false}},
        {QStringLiteral("mystery"), std::nullopt, true, {two, true, true, false, false}},
        {std::nullopt, QStringLiteral("gpt-4o"), false, GenerationCapabilities::none()},
        {QStringLiteral("openai"), QStringLiteral("gpt-6.1-sol"), false, {std::nullopt, false, true, true, false}},
        {QStringLiteral("openai"), QStringLiteral("O3-mini"), false, {std::nullopt, false, true, true, false}},
        {QStringLiteral("openai"), QStringLiteral("gpt-5-chat-latest"), false, {two, true, true, false, false}},
        {QStringLiteral("openai"), QStringLiteral("gpt-4.1"), false, {two, true, true, false, false}},
        {QStringLiteral("openai"), std::nullopt, false, {two, true, true, false, false}},
        {QStringLiteral("anthropic"), QStringLiteral("claude-opus-4-6"), false, {one, false, true, true, true}},
        {QStringLiteral("anthropic"), QStringLiteral("claude-3-5-haiku"), false, {one, false, true, false, true}},
        {QStringLiteral("gemini"), QStringLiteral("Gemini-3.8-Flash"), false, {two, true, true, true, false}},
        {QStringLiteral("gemini"), QStringLiteral("models/gemini-2.5-pro"), false, {two, true, true, true, false}},
        {QStringLiteral("gemini"), QStringLiteral("gemini-1.5-pro"), false, {two, true, true, false, false}},
        {QStringLiteral("openrouter"), QStringLiteral("anything"), false, {two, true, true, true, false}},
        {QStringLiteral("ollama"), QStringLiteral("gpt-oss:20b"), false, {two, true, true, true, false}},
        {QStringLiteral("ollama"), QStringLiteral("llama3"), false, {two, true, true, false, false}},
        {QStringLiteral("local"), std::nullopt, false, {two, true, true, false, false}},
        {QStringLiteral("pellix_included"), std::nullopt, false, {two, false, true, false, false}},
        {QStringLiteral("apple"), std::nullopt, false, {two, true, true, false, false}},
        {QStringLiteral("OpenAI"), QStringLiteral("gpt-4o"), false, GenerationCapabilities::none()},
        {QStringLiteral("lan-server"), QStringLiteral("gpt-4o"), false, GenerationCapabilities::none()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.provider.value_or("<none>").toStdString() + " / " + c.model.value_or("<none>").toStdString());
        EXPECT_EQ(GenerationCapabilities::forProvider(c.provider, c.model, c.custom), c.expected);
    }
}

TEST(GenerationCapabilitiesTest, ModelFamilies) {
    struct Case {
        const char *model;
        bool openAIReasoning;
        bool claudeEffort;
    };
    const std::vector<Case> cases{
        {"o1", true, false},         {"o3-mini", true, false},      {"openai/o4", true, false},
        {"o", false, false},         {"omni", false, false},        {"gpt-5", true, false},
        {"gpt-5-chat", false, false}, {"gpt-6.1-sol", true, false}, {"org/team/", false, false},
        {"claude-sonnet-5-5", false, true}, {"claude-fable-5-1", false, true}, {"claude-mythos-5-1", false, true},
        {"anthropic/claude-opus-4-5", false, true}, {"claude-haiku-4-5", false, false},
        {"claude-sonnet-4-2", false, false}, {"opus-5", false, false}, {"claude-sonnet-4-6/", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(GenerationCapabilities::isOpenAIReasoningModel(QString::fromUtf8(c.model)), c.openAIReasoning);
        EXPECT_EQ(GenerationCapabilities::isClaudeEffortModel(QString::fromUtf8(c.model)), c.claudeEffort);
    }
}

TEST(GenerationCapabilitiesTest, IsAnyIgnoresExclusivity) {
    EXPECT_FALSE(GenerationCapabilities::none().isAny());
    EXPECT_FALSE((GenerationCapabilities{std::nullopt, false, false, false, true}).isAny());
    EXPECT_TRUE((GenerationCapabilities{std::nullopt, false, false, true, false}).isAny());
    EXPECT_TRUE((GenerationCapabilities{one, false, false, false, false}).isAny());
}

TEST(ChatGenerationSettingsTest, EncodesSortedCompactAndOmitsUnset) {
    EXPECT_EQ(ChatGenerationSettings{}.encoded(), std::nullopt);
    ChatGenerationSettings s;
    s.temperature = 0.7;
    s.maxTokens = 4096;
    EXPECT_EQ(s.encoded(), QStringLiteral(R"({"maxTokens":4096,"temperature":0.7})"));
    s.topP = 0.9;
    s.reasoningEffort = ReasoningEffort::high;
    const auto text = s.encoded();
    EXPECT_EQ(text, QStringLiteral(R"({"maxTokens":4096,"reasoningEffort":"high","temperature":0.7,"topP":0.9})"));
    EXPECT_EQ(ChatGenerationSettings::decode(text), s);
    // Numbers without a JSON form leave nothing to store rather than a null.
    ChatGenerationSettings nan;
    nan.temperature = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(nan.encoded(), std::nullopt);
}

TEST(ChatGenerationSettingsTest, DecodesOrFallsBackToDefault) {
    struct Case {
        std::optional<QString> text;
        ChatGenerationSettings expected;
    };
    ChatGenerationSettings half;
    half.temperature = 0.5;
    ChatGenerationSettings effort;
    effort.reasoningEffort = ReasoningEffort::low;
    effort.maxTokens = 100;
    const std::vector<Case> cases{
        {std::nullopt, {}},
        {QString(), {}},
        {QStringLiteral("not json"), {}},
        {QStringLiteral("[1,2]"), {}},
        {QStringLiteral(R"({"temperature":0.5})"), half},
        {QStringLiteral(R"({"temperature":0.5,"other":[1],"topP":null})"), half},
        {QStringLiteral(R"({"temperature":0.5,"reasoningEffort":"extreme"})"), {}},
        {QStringLiteral(R"({"temperature":0.5,"reasoningEffort":"High"})"), {}},
        {QStringLiteral(R"({"temperature":0.5,"maxTokens":4096.5})"), {}},
        {QStringLiteral(R"({"temperature":0.5,"maxTokens":"4096"})"), {}},
        {QStringLiteral(R"({"temperature":"0.5"})"), {}},
        {QStringLiteral(R"({"temperature":true})"), {}},
        {QStringLiteral(R"({"maxTokens":99999999999999999999})"), {}},
        {QStringLiteral(R"({"reasoningEffort":"low","maxTokens":100})"), effort},
        {QStringLiteral("{\"temperature\":0.5}") + QChar(0xD800), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.value_or("<none>").toStdString());
        EXPECT_EQ(ChatGenerationSettings::decode(c.text), c.expected);
    }
}

TEST(ChatGenerationSettingsTest, ResolvesAgainstCapabilities) {
    ChatGenerationSettings s;
    s.temperature = 1.5;
    s.topP = 0.9;
    s.maxTokens = 64;
    struct Case {
        const char *provider;
        const char *model;
        GenerationParams expected;
    };
    const std::vector<Case> cases{
        {"anthropic", "claude-3-5-haiku", {1.0, std::nullopt, 64, std::nullopt}},
        {"openai", "gpt-6.1-sol", {std::nullopt, std::nullopt, 64, std::nullopt}},
        {"openai", "gpt-5-chat", {1.5, 0.9, 64, std::nullopt}},
        {"nobody", "x", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.provider);
        const auto caps =
            GenerationCapabilities::forProvider(QString::fromUtf8(c.provider), QString::fromUtf8(c.model), false);
        EXPECT_EQ(s.resolved(caps), c.expected);
    }
}

TEST(ChatGenerationSettingsTest, ClampsIntoRanges) {
    const GenerationCapabilities all{two, true, true, true, false};
    struct Case {
        ChatGenerationSettings in;
        GenerationParams out;
    };
    auto settings = [](std::optional<double> t, std::optional<double> p, std::optional<qint64> m) {
        ChatGenerationSettings s;
        s.temperature = t;
        s.topP = p;
        s.maxTokens = m;
        return s;
    };
    const std::vector<Case> cases{
        {settings(std::nullopt, std::nullopt, 5), {std::nullopt, std::nullopt, 16, std::nullopt}},
        {settings(std::nullopt, std::nullopt, 500000), {std::nullopt, std::nullopt, 200000, std::nullopt}},
        {settings(std::nullopt, -0.2, std::nullopt), {std::nullopt, 0.0, std::nullopt, std::nullopt}},
        {settings(std::nullopt, 1.7, std::nullopt), {std::nullopt, 1.0, std::nullopt, std::nullopt}},
        {settings(-1.0, std::nullopt, std::nullopt), {0.0, std::nullopt, std::nullopt, std::nullopt}},
        {settings(9.0, 0.4, 100), {2.0, 0.4, 100, std::nullopt}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].in.resolved(all), cases[i].out);
    }
    // The included provider never receives top-p or an effort.
    ChatGenerationSettings s = settings(0.3, 0.5, 100);
    s.reasoningEffort = ReasoningEffort::medium;
    EXPECT_EQ(s.resolved(GenerationCapabilities::forProvider(QStringLiteral("pellix_included"), std::nullopt, false)),
              (GenerationParams{0.3, std::nullopt, 100, std::nullopt}));
}
