#include "budget/agentpackservice.h"

#include <gtest/gtest.h>

using pellix::budget::AgentPackService;

TEST(AgentPackService, AvatarCharacters) {
    struct Case {
        QString text;
        bool bad;
        QString accepted;
    };
    const QString fallback = QStringLiteral("person.crop.circle.fill");
    const Case cases[] = {
        {QStringLiteral("brain.head.profile"), false, QStringLiteral("brain.head.profile")},
        {QStringLiteral("figure-walk.2"), false, QStringLiteral("figure-walk.2")},
        {QString(), false, fallback},  // empty passes the check but is not accepted
        {QString(64, QLatin1Char('a')), false, QString(64, QLatin1Char('a'))},
        {QString(65, QLatin1Char('a')), false, fallback},
        {QStringLiteral("star fill"), true, fallback},
        {QStringLiteral("star_fill"), true, fallback},
        {QStringLiteral("../etc"), true, fallback},
        {QStringLiteral("caf\u00e9"), true, fallback},          // a letter, but not ASCII
        {QStringLiteral("\uff41bc"), true, fallback},           // full-width a
        {QString::fromUtf8("star\xf0\x9f\x98\x80"), true, fallback},
        {QStringLiteral("a\nb"), true, fallback},
        {QString(QChar(0xD800)), true, fallback},               // lone surrogate
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AgentPackService::hasBadAvatarCharacter(c.text), c.bad);
        EXPECT_EQ(AgentPackService::acceptedAvatarSystemImage(c.text), c.accepted);
    }
}

TEST(AgentPackService, HexDigits) {
    struct Case {
        QString text;
        bool bad;
    };
    const Case cases[] = {
        {QStringLiteral("0123456789abcdefABCDEF"), false}, {QString(), false}, {QStringLiteral("12345g"), true},
        {QStringLiteral("#12345"), true}, {QStringLiteral("\uff11\uff12"), true}, {QStringLiteral("12 34"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AgentPackService::hasBadHexDigit(c.text), c.bad);
    }
    struct Colour {
        const char *text;
        const char *accepted;
    };
    for (const Colour c : {Colour{"#FF8800", "#FF8800"}, Colour{"#ff88aa", "#ff88aa"}, Colour{"FF8800", "#007AFF"},
                           Colour{"#FF880", "#007AFF"}, Colour{"#FF88001", "#007AFF"}, Colour{"#GG8800", "#007AFF"},
                           Colour{"", "#007AFF"}, Colour{"##FF880", "#007AFF"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AgentPackService::acceptedThemeColorHex(QString::fromLatin1(c.text)), QString::fromLatin1(c.accepted));
    }
}
