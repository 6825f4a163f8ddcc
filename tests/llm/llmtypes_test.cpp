#include "llm/llmtypes.h"

#include "text/json.h"

#include <gtest/gtest.h>

using namespace pellix::llm;

namespace {
LLMToolCall call(const char *id, const char *name = "f", const char *args = "{}") {
    return {QString::fromLatin1(id), QString::fromLatin1(name), QString::fromLatin1(args)};
}
}  // namespace

TEST(LLMToolCall, ClampedIndex) {
    const std::vector<std::pair<qint64, int>> cases = {{-5, 0}, {0, 0}, {7, 7}, {63, 63}, {64, 63}, {1LL << 40, 63}};
    for (auto [in, out] : cases) EXPECT_EQ(LLMToolCall::clampedIndex(in), out) << in;
}

TEST(LLMToolCall, Padded) {
    const LLMToolCall empty{};
    struct Case {
        const char *name;
        std::map<qint64, LLMToolCall> in;
        std::optional<std::vector<LLMToolCall>> out;
    };
    const std::vector<Case> cases = {
        {"empty map gives none", {}, std::nullopt},
        {"dense", {{0, call("a")}, {1, call("b")}}, std::vector{call("a"), call("b")}},
        {"gaps hold empty calls", {{2, call("c")}}, std::vector{empty, empty, call("c")}},
        {"negative clamps to 0", {{-3, call("n")}, {1, call("b")}}, std::vector{call("n"), call("b")}},
        {"negative keys collide: the larger wins", {{-9, call("x")}, {-1, call("y")}}, std::vector{call("y")}},
        {"keys above 63 collide: the largest wins",
         {{63, call("a")}, {100, call("c")}, {70, call("b")}},
         [] {
             std::vector<LLMToolCall> v(64);
             v[63] = call("c");
             return v;
         }()},
    };
    for (const auto &c : cases) EXPECT_EQ(LLMToolCall::padded(c.in), c.out) << c.name;
}

TEST(LLMToolCall, ExecutableSortsAndLeavesOutNamelessCalls) {
    const std::map<qint64, LLMToolCall> in = {
        {5, call("e", "search")}, {1, call("b", "")}, {-2, call("a", "read")}, {3, call("c", "write")}};
    const std::vector<LLMToolCall> want = {call("a", "read"), call("c", "write"), call("e", "search")};
    EXPECT_EQ(LLMToolCall::executable(in), want);
    EXPECT_TRUE(LLMToolCall::executable({}).empty());
    EXPECT_TRUE(LLMToolCall::executable({{0, call("x", "")}}).empty());
}

TEST(LLMTool, EncodesOptionalMembersOnlyWhenPresent) {
    LLMTool bare;
    bare.function.name = "now";
    EXPECT_EQ(pellix::text::writeCompactJson(bare.toJson()), R"({"type":"function","function":{"name":"now"}})");

    LLMTool full;
    full.function.name = "search";
    full.function.description = "Finds things";
    full.function.parameters = AnyValue::parse(R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"]})");
    EXPECT_EQ(pellix::text::writeCompactJson(full.toJson(), {.escapeSlashes = false}),
              R"({"type":"function","function":{"name":"search","description":"Finds things",)"
              R"("parameters":{"type":"object","properties":{"q":{"type":"string"}},"required":["q"]}}})");
}

TEST(LLMRequest, WithoutPromptCacheKeepsEverythingElse) {
    LLMRequest r;
    r.systemPrompt = "sys";
    r.messages = {LLMMessage{"user", "hi", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    r.model = "m";
    r.stream = false;
    r.tools = std::vector<LLMTool>{LLMTool{}};
    r.generation = GenerationParams{0.5, std::nullopt, 64, ReasoningEffort::high};
    r.promptCache = PromptCache{"stable", "volatile"};
    const LLMRequest copy = r.withoutPromptCache();
    EXPECT_FALSE(copy.promptCache.has_value());
    LLMRequest back = copy;
    back.promptCache = r.promptCache;
    EXPECT_EQ(back, r);
    EXPECT_TRUE(r.promptCache.has_value());
}

TEST(RetryNotice, Message) {
    struct Case {
        double delay;
        const char *seconds;
    };
    const std::vector<Case> cases = {{0.05, "1"}, {0, "1"}, {1.0, "1"}, {1.2, "2"}, {19.999, "20"}, {-3, "1"}};
    for (const auto &c : cases) {
        const RetryNotice n{2, 2, c.delay, "Rate limited by the provider (429)"};
        EXPECT_EQ(n.message(), QString("Rate limited by the provider (429). Retrying (2 of 2) in ") + c.seconds +
                                   QString(" s") + QChar(0x2026))
            << c.delay;
    }
}

TEST(CacheUsage, Bounds) {
    struct Case {
        qint64 r, w, w1h;
        qint64 er, ew, ew1h;
    };
    const std::vector<Case> cases = {
        {10, 20, 5, 10, 20, 5},     {-1, -2, -3, 0, 0, 0}, {5, 10, 30, 5, 10, 10},
        {5, -10, 3, 5, 0, 0},       {0, 8, -1, 0, 8, 0},   {7, 8, 8, 7, 8, 8},
    };
    for (const auto &c : cases) {
        const CacheUsage u(c.r, c.w, c.w1h);
        EXPECT_EQ(u.read(), c.er);
        EXPECT_EQ(u.write(), c.ew);
        EXPECT_EQ(u.write1h(), c.ew1h);
    }
    EXPECT_EQ(CacheUsage::none(), CacheUsage(0, 0, 0));
    const CacheUsage sum = CacheUsage(1, 10, 4) + CacheUsage(2, 5, 5);
    EXPECT_EQ(sum, CacheUsage(3, 15, 9));
    CacheUsage acc;
    acc += CacheUsage(1, 2, 2);
    acc += CacheUsage(std::numeric_limits<qint64>::max(), 0, 0);
    EXPECT_EQ(acc.read(), std::numeric_limits<qint64>::max());
}

TEST(CacheUsage, Json) {
    EXPECT_EQ(pellix::text::writeCompactJson(CacheUsage(3, 9, 2).toJson()), R"({"read":3,"write":9,"write1h":2})");
    struct Case {
        const char *json;
        std::optional<CacheUsage> out;
    };
    const std::vector<Case> cases = {
        {R"({"read":1,"write":2,"write1h":1})", CacheUsage(1, 2, 1)},
        {R"({"write1h":0,"write":4,"read":0,"extra":true})", CacheUsage(0, 4, 0)},
        {R"({"read":1,"write":2})", std::nullopt},
        {R"({"read":1,"write":"2","write1h":0})", std::nullopt},
        {R"({"read":1.5,"write":2,"write1h":0})", std::nullopt},
        {R"({"read":1,"write":2,"write1h":null})", std::nullopt},
        {R"([1,2,3])", std::nullopt},
        {R"({"read":-4,"write":2,"write1h":9})", CacheUsage(0, 2, 2)},
    };
    for (const auto &c : cases) EXPECT_EQ(CacheUsage::fromJson(nlohmann::json::parse(c.json)), c.out) << c.json;
}

TEST(ReasoningEffort, RawValuesAndLabels) {
    EXPECT_EQ(allReasoningEfforts(), (QList{ReasoningEffort::low, ReasoningEffort::medium, ReasoningEffort::high}));
    EXPECT_EQ(rawValue(ReasoningEffort::medium), "medium");
    EXPECT_EQ(label(ReasoningEffort::high), "High");
    EXPECT_EQ(reasoningEffortFromRaw("low"), ReasoningEffort::low);
    for (const char *bad : {"Low", "HIGH", "", "max", " low"}) EXPECT_FALSE(reasoningEffortFromRaw(bad)) << bad;
}

TEST(GenerationParams, EmptinessAndEquality) {
    EXPECT_TRUE(GenerationParams{}.isEmpty());
    EXPECT_FALSE((GenerationParams{std::nullopt, std::nullopt, std::nullopt, ReasoningEffort::low}).isEmpty());
    EXPECT_NE(GenerationParams{}, (GenerationParams{0.0, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ((GenerationParams{0.7, 0.9, 64, std::nullopt}), (GenerationParams{0.7, 0.9, 64, std::nullopt}));
}

TEST(LLMEvent, RareFieldsAreCopiedDeeplyAndAnUnsetBoxEqualsAnEmptyOne) {
    LLMEvent plain;
    plain.tokenDelta = QStringLiteral("hi");
    LLMEvent touched = plain;
    touched.extra();  // made, left empty
    EXPECT_EQ(plain, touched);
    EXPECT_FALSE(plain.extraBox.isSet());
    EXPECT_FALSE(plain.promptTokens());

    LLMEvent full;
    full.extra().promptTokens = 3;
    full.extra().toolCalls = std::vector{call("a")};
    LLMEvent copy = full;
    copy.extra().toolCalls->front().name = QStringLiteral("g");
    copy.extra().promptTokens = 4;
    EXPECT_EQ(full.toolCalls()->front().name, QStringLiteral("f"));
    EXPECT_EQ(full.promptTokens(), 3);
    EXPECT_NE(full, copy);
    copy = full;
    EXPECT_EQ(full, copy);

    LLMEvent moved = std::move(copy);
    EXPECT_EQ(moved.promptTokens(), 3);
}

TEST(LLMEvent, WeightCountsTheRareTextsOnlyWhenPresent) {
    LLMEvent text;
    text.tokenDelta = QStringLiteral("abcd");
    LLMEvent thinking = text;
    thinking.extra().thinkingDelta = QStringLiteral("xy");
    EXPECT_EQ(eventWeight(text), qint64(sizeof(LLMEvent)) + 8);
    EXPECT_EQ(eventWeight(thinking), qint64(sizeof(LLMEvent) + sizeof(LLMEventExtra)) + 12);
}
