#include "text/json.h"

#include <gtest/gtest.h>

using namespace pellix::text;

TEST(Json, CompactWriterEscapesAsTheFormatsAsk) {
    OrderedJson v = {{"url", "https://a.b/c"}, {"q", "say \"hi\"\n\t\x01"}, {"n", 2.5}, {"i", -3}, {"e", "\xC3\xA9"}};
    EXPECT_EQ(writeCompactJson(v),
              "{\"url\":\"https:\\/\\/a.b\\/c\",\"q\":\"say \\\"hi\\\"\\n\\t\\u0001\",\"n\":2.5,\"i\":-3,\"e\":\"\xC3\xA9\"}");
    EXPECT_EQ(writeCompactJson(OrderedJson("a/b"), {.escapeSlashes = false}), "\"a/b\"");
}

TEST(Json, KeysKeepTheValuesOwnOrder) {
    OrderedJson ordered = {{"z", 1}, {"a", 2}};
    Json sorted = {{"z", 1}, {"a", 2}};
    EXPECT_EQ(writeCompactJson(ordered), "{\"z\":1,\"a\":2}");
    EXPECT_EQ(writeCompactJson(sorted), "{\"a\":2,\"z\":1}");
}

TEST(Json, QStringRoundTripsAndBadTextIsNothing) {
    const QString s = QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80");
    Json j = s;
    EXPECT_EQ(j.get<QString>(), s);
    EXPECT_FALSE(parseJson("{not json").has_value());
    ASSERT_TRUE(parseJson("[1,2]").has_value());
}

TEST(Json, StringMemberIsOnlyAStringThatIsThere) {
    const Json o = {{"name", "caf\xC3\xA9"}, {"empty", ""}, {"n", 1}, {"nil", nullptr}, {"list", {"a"}}};
    EXPECT_EQ(stringMember(o, "name"), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(stringMember(o, "empty"), QString());
    EXPECT_TRUE(stringMember(o, "empty").has_value());
    for (const char *key : {"n", "nil", "list", "missing"}) EXPECT_FALSE(stringMember(o, key).has_value()) << key;
    EXPECT_FALSE(stringMember(Json::array({"name"}), "name").has_value());
    EXPECT_FALSE(stringMember(Json("name"), "name").has_value());
}

TEST(Json, StringListMemberIsOnlyAListOfStrings) {
    const Json o = {{"list", {"a", ""}}, {"empty", Json::array()}, {"mixed", {"a", 1}}, {"text", "a"}};
    EXPECT_EQ(stringListMember(o, "list"), (QStringList{QStringLiteral("a"), QString()}));
    EXPECT_EQ(stringListMember(o, "empty"), QStringList());
    EXPECT_TRUE(stringListMember(o, "empty").has_value());
    for (const char *key : {"mixed", "text", "missing"}) EXPECT_FALSE(stringListMember(o, key).has_value()) << key;
}
