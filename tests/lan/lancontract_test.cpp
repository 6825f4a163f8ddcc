#include "lan/lancontract.h"

#include <gtest/gtest.h>

using pellix::lan::LANContract;

namespace {

TEST(LANContract, NormalisedCodeKeepsOnlyAsciiDigits) {
    struct Case {
        QString input;
        QString expected;
    };
    for (const Case &c : {Case{"1234 5678", "12345678"}, Case{"12-34-56-78", "12345678"}, Case{"", ""},
                          Case{"abc", ""}, Case{" 0 0 1 ", "001"},
                          // Arabic-Indic and full-width digits are not ASCII digits
                          Case{QString::fromUtf8("١٢٣4"), "4"}, Case{QString::fromUtf8("１２3"), "3"},
                          Case{QString::fromUtf8("9\u00b2"), "9"}})
        EXPECT_EQ(LANContract::normalisedCode(c.input), c.expected) << c.input.toStdString();
}

TEST(LANContract, TokenPrefixIsTwoLowerCaseLettersAndUnderscore) {
    const QString prefix = QString::fromLatin1(LANContract::tokenPrefix);
    ASSERT_EQ(prefix.size(), 3);
    EXPECT_TRUE(prefix[0] >= u'a' && prefix[0] <= u'z');
    EXPECT_TRUE(prefix[1] >= u'a' && prefix[1] <= u'z');
    EXPECT_EQ(prefix[2], u'_');
}

}  // namespace
