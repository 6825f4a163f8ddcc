// What of a report's details may leave this device.
#include "share/sharereportdetails.h"

#include "share/sharelinks.h"

#include <gtest/gtest.h>

using namespace pellix::share;

namespace {

TEST(ShareReportDetails, KeysAndFragmentsNeverLeaveAndTheTextIsTrimmedAndCut) {
    const QString key = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234"_qs;
    ASSERT_EQ(key.size(), 43);
    const QString link = ShareLinks(u"share.example.test"_qs).build(QString(22, u'A'), key);
    struct Case {
        std::optional<QString> given;
        std::optional<QString> sent;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {u" \t\r\n \n"_qs, std::nullopt},
        {u"  spam here \n"_qs, u"spam here"_qs},
        {u"see "_qs + link + u" now"_qs, u"see https://share.example.test/s/"_qs + QString(22, u'A') + u" now"_qs},
        {u"key: "_qs + key + u"."_qs, u"key: ."_qs},
        {key, std::nullopt},
        {u"#k="_qs, std::nullopt},
        {u"x#k=abc\ty"_qs, u"x\ty"_qs},
        // Longer or shorter runs are not a key's shape and stay.
        {key + u"Z"_qs, key + u"Z"_qs},
        {key.left(42), key.left(42)},
        {QString(600, u'a'), QString(500, u'a')},
        {QString(499, u'a') + u"\U0001F600\U0001F600"_qs, QString(499, u'a') + u"\U0001F600"_qs},
    };
    for (const Case &c : cases) {
        const auto sent = ShareReportDetails::prepared(c.given);
        EXPECT_EQ(sent, c.sent) << c.given.value_or(u"<absent>"_qs).left(80).toStdString();
        if (sent) {
            EXPECT_FALSE(sent->contains(u"#k="_qs));
            EXPECT_FALSE(sent->contains(key) && !c.given->contains(key + u"Z"_qs));
        }
    }
}

}  // namespace
