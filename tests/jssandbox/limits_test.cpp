/*
 * Checks the limits and the texts made from them: seconds as text, the sentence for each stop
 * reason, raw names of reasons, the JSON error reply and equality of limits. The sandbox tests
 * build their expected replies with the same message and jsErrorReply, so the exact wording is
 * pinned here.
 */
#include "PellixJS/jslimits.h"

#include <gtest/gtest.h>

using namespace pellix::js;

TEST(JSLimitsTest, FormatSecondsWholeAndOneDecimal) {
    // A whole value prints without decimals. 2.25 is exact in binary and lies halfway, so rounding
    // to even gives "2.2". 1.04 gives "1.0" and not "1": the value itself must be whole, not its
    // rounded form.
    const std::pair<double, const char *> cases[] = {
        {5.0, "5"}, {6.5, "6.5"}, {0.5, "0.5"}, {30.0, "30"}, {2.25, "2.2"}, {0.0, "0"}, {1.04, "1.0"}};
    for (auto [value, text] : cases) EXPECT_EQ(formatSeconds(value), text) << value;
}

TEST(JSLimitsTest, StopTextsCarryTheStandardFigures) {
    const auto &l = JSLimits::standard;
    EXPECT_EQ(message(JSStopReason::time, l),
              "Execution stopped: the script ran for more than 5 seconds (an endless loop or very heavy work). "
              "It was ended and its result discarded.");
    EXPECT_NE(message(JSStopReason::steps, l).find("step budget of 20000000 loop"), std::string::npos);
    EXPECT_NE(message(JSStopReason::memory, l).find("more than 256 MB of extra memory"), std::string::npos);
    // 6.5 is the time limit of 5 plus the grace of 1.5 seconds.
    EXPECT_NE(message(JSStopReason::stuck, l).find("did not end within 6.5 seconds"), std::string::npos);
    // The memory figure is one byte short of 1,048,576, so whole-number division gives 0 MB.
    const JSLimits tiny{1, 1, 1'048'575, 1, 0};
    EXPECT_NE(message(JSStopReason::memory, tiny).find("more than 0 MB"), std::string::npos);
    EXPECT_EQ(message(JSStopReason::unavailable, l).find_first_of("0123456789"), std::string::npos);
}

TEST(JSLimitsTest, RawValuesAreExact) {
    EXPECT_EQ(stopReasonFromRawValue("time"), JSStopReason::time);
    EXPECT_EQ(stopReasonFromRawValue("unavailable"), JSStopReason::unavailable);
    EXPECT_EQ(stopReasonFromRawValue("Time"), std::nullopt);
    EXPECT_EQ(rawValue(JSStopReason::stuck), "stuck");
}

TEST(JSLimitsTest, ErrorReplySortsKeysAndEscapes) {
    EXPECT_EQ(jsErrorReply("boom"), R"({"error":"boom"})");
    EXPECT_EQ(jsErrorReply("boom", ""), R"({"error":"boom"})");
    EXPECT_EQ(jsErrorReply("boom", "a/b"), R"({"console":"a\/b","error":"boom"})");
    EXPECT_EQ(jsErrorReply("q\"\\\n\x01 é"), "{\"error\":\"q\\\"\\\\\\n\\u0001 é\"}");
    // Text that is not UTF-8 cannot be written: the fixed fallback.
    EXPECT_EQ(jsErrorReply("\xff"), kJSFallbackReply);
    EXPECT_EQ(kJSFallbackReply.size(), 41u);
}

TEST(JSLimitsTest, EqualityComparesAllFields) {
    JSLimits a = JSLimits::standard;
    EXPECT_EQ(a, JSLimits(5.0, 20'000'000, 268'435'456, 100'000, 1.5));
    a.graceSeconds = 2;
    EXPECT_FALSE(a == JSLimits::standard);
}
