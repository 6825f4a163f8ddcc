/*
 * Checks the chat window's display helpers by calling them with plain values and comparing the
 * exact texts, flags and numbers they return; no window or view model is involved. Most tests walk
 * a table of inputs and print the failing input, so a changed threshold or rounding is easy to
 * trace. The tests share no state and can run in any order. The meter test feeds contextFraction
 * into the level and danger checks, so a change to the fraction shows up there too.
 */
#include "Pellix_Mac/chatwindow/chatwindowformat.h"

#include <gtest/gtest.h>

using namespace pellix::chatwindow;

TEST(ChatWindowFormat, ThinkingWordsSplitAtSpacesOnly) {
    // A newline or tab joins words instead of parting them: "two\nwords" counts as 1, and
    // "tab\tjoined here" as 2 because of its one space. Runs of spaces add no empty words.
    const struct {
        const char *text;
        qint64 words;
    } cases[] = {
        {"", 0},
        {"   ", 0},
        {"one   two     three", 3},
        {"  leading and trailing  ", 3},
        {"two\nwords", 1},
        {"tab\tjoined here", 2},
    };
    for (const auto &c : cases) EXPECT_EQ(thinkingWordCount(QString::fromUtf8(c.text)), c.words) << c.text;
    EXPECT_EQ(thoughtForText(QStringLiteral("single")), QStringLiteral("Thought for 1 words"));
}

TEST(ChatWindowFormat, SpeedPillHasOneDecimalAndIsAbsentAtZero) {
    EXPECT_EQ(speedPillText(12.345), QStringLiteral("12.3 tok/s"));
    // The double nearest to 0.05 lies slightly above it, so one decimal gives 0.1, not 0.0.
    EXPECT_EQ(speedPillText(0.05), QStringLiteral("0.1 tok/s"));
    EXPECT_TRUE(speedPillText(0).isEmpty());
    EXPECT_TRUE(speedPillText(-1).isEmpty());
}

TEST(ChatWindowFormat, SendButtonStates) {
    using K = SendButtonState::Kind;
    // Processing wins over generating, and generating over sending. Input made only of whitespace
    // counts as empty, so the first row is disabled until an attachment makes it sendable.
    const struct {
        bool processing, generating;
        const char *input;
        bool attachments;
        K kind;
        bool enabled;
        const char *symbol, *help;
    } cases[] = {
        {false, false, " \n\t", false, K::send, false, "arrow.up.circle.fill", "Send"},
        {false, false, " \n\t", true, K::send, true, "arrow.up.circle.fill", "Send"},
        {false, false, "hi", false, K::send, true, "arrow.up.circle.fill", "Send"},
        {false, true, "", false, K::stop, true, "stop.fill", "Stop generating"},
        // Help text follows the reply even while an intake shows the progress indicator.
        {true, true, "hi", true, K::progress, false, "", "Stop generating"},
        {true, false, "hi", true, K::progress, false, "", "Send"},
    };
    for (const auto &c : cases) {
        const auto s = sendButtonState(c.processing, c.generating, QString::fromUtf8(c.input), c.attachments);
        EXPECT_EQ(s.kind, c.kind) << c.input;
        EXPECT_EQ(s.enabled, c.enabled) << c.input << c.generating;
        EXPECT_EQ(s.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(s.help, QString::fromUtf8(c.help));
    }
}

TEST(ChatWindowFormat, SearchCounterAndArrows) {
    const struct {
        const char *query;
        int count, index;
        bool shown;
        const char *counter;
        bool arrows;
    } cases[] = {
        {"", 0, 0, false, "", false},
        {"", 3, 1, false, "", false},  // matches left over never show without a query
        {"x", 0, 0, true, "0 of 0", false},
        {"x", 5, 2, true, "3 of 5", true},
        {"x", 1, 0, true, "1 of 1", true},
    };
    for (const auto &c : cases) {
        const auto s = searchBarState(QString::fromUtf8(c.query), c.count, c.index);
        EXPECT_EQ(s.showsCounter, c.shown) << c.query << c.count;
        EXPECT_EQ(s.counter, QString::fromUtf8(c.counter)) << c.query << c.count;
        EXPECT_EQ(s.canNavigate, c.arrows) << c.query << c.count;
    }
}

TEST(ChatWindowFormat, TokenCounts) {
    // Thousands keep a decimal while small (4096 is 4.096, shown as 4.1K) but lose it by 12,345.
    // There the rest is cut off, so 999,999 reads 999K and not 1000K. Millions round to one
    // decimal: 1,099,999 gives 1.1M.
    const struct {
        qint64 n;
        const char *tokens;
    } cases[] = {
        {950, "950"},         {512, "512"},       {1500, "1.5K"},        {2500, "2.5K"},
        {4096, "4.1K"},       {12'345, "12K"},    {131'072, "131K"},     {512'000, "512K"},
        {999'999, "999K"},    {1'000'000, "1.0M"}, {1'048'576, "1.0M"},   {1'234'567, "1.2M"},
        {1'500'000, "1.5M"},  {1'099'999, "1.1M"}, {1'100'000, "1.1M"},
    };
    for (const auto &c : cases) EXPECT_EQ(formatTokenCount(c.n), QString::fromLatin1(c.tokens)) << c.n;
}

TEST(ChatWindowFormat, MeterLevelsChoicesAndFraction) {
    EXPECT_EQ(meterLevel(contextFraction(1500, 131'072)), MeterLevel::green);
    EXPECT_EQ(meterLevel(0.5), MeterLevel::yellow);
    EXPECT_EQ(meterLevel(0.75), MeterLevel::orange);
    const double nine = contextFraction(9, 10);
    EXPECT_EQ(meterLevel(nine), MeterLevel::red);
    // At 0.9 the meter is already red while its text is not yet in the danger style; 120,000 of
    // 131,072 is about 0.916 and is. The two limits must stay separate.
    EXPECT_FALSE(meterTextIsDanger(nine));
    EXPECT_TRUE(meterTextIsDanger(contextFraction(120'000, 131'072)));
    // The fraction is not capped at 1, and a window of 0 counts as 1, which avoids a division by
    // zero.
    EXPECT_DOUBLE_EQ(contextFraction(5, 1), 5.0);
    EXPECT_DOUBLE_EQ(contextFraction(5, 0), 5.0);
    EXPECT_EQ(contextWindowChoices("local").size(), 10);
    EXPECT_EQ(contextWindowChoices("local").front(), 512);
    EXPECT_EQ(contextWindowChoices("openai"), (QList<qint64>{4096, 8192, 16384, 32768, 65536, 131072, 262144, 512'000, 1'000'000}));
}

TEST(ChatWindowFormat, RelatedCardShowsThreeRowsWithTheirSourceLines) {
    EXPECT_EQ(relatedMatchText(0.873), QStringLiteral("87% Match"));
    EXPECT_EQ(relatedMatchText(1.0), QStringLiteral("100% Match"));
    EXPECT_EQ(relatedMatchText(0.004), QStringLiteral("0% Match"));
    std::vector<pellix::chat::MemorySearchResult> results(5);
    for (int i = 0; i < 5; ++i) {
        results[size_t(i)].entryId = QString::number(i);
        results[size_t(i)].similarity = 0.5;
    }
    results[1].sourceAgentName = QStringLiteral("Ada");
    const auto rows = relatedCardRows(results);
    // Stops the test here if the count is wrong, since rows[2] is read next. The first three of
    // the five results are kept in their given order.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].entryId, QStringLiteral("2"));
    EXPECT_EQ(rows[0].sourceLine, QStringLiteral("50% Match"));
    EXPECT_EQ(rows[1].sourceLine, QStringLiteral("via Ada \u2022 50% Match"));
    EXPECT_TRUE(relatedCardRows({}).isEmpty());
}
