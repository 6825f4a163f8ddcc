#include "toolsafety/toolresultjson.h"

#include <gtest/gtest.h>

#include <limits>

using pellix::JSONObject;
using pellix::jsonEscaped;
using pellix::text::Json;
namespace trj = pellix::ToolResultJSON;

TEST(ToolResultJSON, EncodeTable) {
    const QString failure = QStringLiteral("{\"error\": \"Result could not be encoded\"}");
    const struct {
        const char *name;
        Json value;
        QString expected;
    } cases[] = {
        {"sorted keys, slash left alone, no blanks", Json{{"b", 1}, {"a", "x/y"}}, R"({"a":"x/y","b":1})"},
        {"nested values", Json{{"list", Json::array({true, nullptr, 2.5, -3})}, {"o", Json{{"k", "v"}}}},
         R"({"list":[true,null,2.5,-3],"o":{"k":"v"}})"},
        {"non-ASCII as UTF-8, controls escaped", Json{{"t", "\xC3\xA9\n\x01\""}}, QStringLiteral("{\"t\":\"\u00E9\\n\\u0001\\\"\"}")},
        {"encoded error has no blank", Json{{"error", "Missing query"}}, R"({"error":"Missing query"})"},
        {"empty object", Json::object(), "{}"},
        {"byte order of keys", Json{{"a", 1}, {"B", 2}, {"_", 3}}, R"({"B":2,"_":3,"a":1})"},
        {"infinite number", Json{{"n", std::numeric_limits<double>::infinity()}}, failure},
        {"NaN deep inside", Json{{"a", Json::array({Json{{"n", std::nan("")}}})}}, failure},
        {"invalid UTF-8", Json{{"s", std::string("\xFF\xFE")}}, failure},
        {"not an object", Json::array({1, 2}), failure},
    };
    for (const auto &c : cases) EXPECT_EQ(trj::encode(c.value), c.expected) << c.name;
    EXPECT_EQ(trj::encodingFailure(), failure);
}

TEST(ToolResultJSON, JsonEscapedTable) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("\u0001"), QStringLiteral("\\u0001")},
        {"a/b", "a/b"},
        {"\t\n\r", "\\t\\n\\r"},
        {"\"q\" \\", "\\\"q\\\" \\\\"},
        {QStringLiteral("\b\f\u001F"), QStringLiteral("\\u0008\\u000c\\u001f")},
        {QStringLiteral("\u00E9\u2028") + QString::fromUcs4(U"\U0001F600"), QStringLiteral("\u00E9\u2028") + QString::fromUcs4(U"\U0001F600")},
        {"", ""},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(jsonEscaped(in), out) << in.toStdString();
    EXPECT_EQ(jsonEscaped(QStringLiteral("\u0001")).size(), 6);
}

TEST(ToolResultJSON, JSONObjectLookup) {
    JSONObject empty;
    EXPECT_FALSE(empty["a"].has_value());
    JSONObject o{Json{{"a", 1}, {"n", nullptr}, {"Key", "v"}}};
    ASSERT_TRUE(o["a"].has_value());
    EXPECT_EQ(*o["a"], Json(1));
    ASSERT_TRUE(o["n"].has_value());
    EXPECT_TRUE(o["n"]->is_null());
    EXPECT_FALSE(o["key"].has_value());  // no case folding
    EXPECT_FALSE(o["a.b"].has_value());
}
