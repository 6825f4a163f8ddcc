#include "Pellix_Mac/chatwindow/chatwindowformat.h"

#include <gtest/gtest.h>

using namespace pellix::chatwindow;

TEST(ChatWindowFormat, ThinkingWordsSplitAtSpacesOnly) {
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
    EXPECT_EQ(speedPillText(0.05), QStringLiteral("0.1 tok/s"));
    EXPECT_TRUE(speedPillText(0).isEmpty());
    EXPECT_TRUE(speedPillText(-1).isEmpty());
}

TEST(ChatWindowFormat, SendButtonStates) {
    using K = SendButtonState::Kind;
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
        {true, true, "hi", true, K::progress, false, "", "Send"},
    };
    for (const auto &c : cases) {
        const auto s = sendButtonState(c.processing, c.generating, QString::fromUtf8(c.input), c.attachments);
        EXPECT_EQ(s.kind, c.kind) << c.input;
        EXPECT_EQ(s.enabled, c.enabled) << c.input << c.generating;
        EXPECT_EQ(s.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(s.help, QString::fromUtf8(c.help));
    }
}
