#include "share/sharejson.h"

#include <gtest/gtest.h>

using namespace pellix::share;

namespace {
std::expected<ShareJSONValue, ShareFormatError> parse(const QByteArray &b, qint64 nodes = 20000) { return ShareJSONParser::parse(b, 8, nodes); }
QString code(const QByteArray &b, qint64 nodes = 20000) {
    auto r = parse(b, nodes);
    return r ? QStringLiteral("ok") : r.error().code;
}
QByteArray nested(int n) { return QByteArray(n, '[') + "1" + QByteArray(n, ']'); }
}  // namespace

TEST(ShareJSONParser, StrictTable) {
    struct Row {
        QByteArray input;
        const char *result;
        qint64 nodes = 20000;
    };
    const QList<Row> rows{
        {"", "bad_json"},
        {" \n\r\t", "bad_json"},
        {"\xEF\xBB\xBF{}", "bad_json"},
        {"[1,\f2]", "bad_json"},
        {"[1,\xC2\xA0 2]", "bad_json"},
        {"\"a\tb\"", "bad_json"},
        {"\"\\ud83d\"", "bad_json"},
        {"\"\\ude00\"", "bad_json"},
        {"\"\\ud83d\\u0041\"", "bad_json"},
        {"\"\\x\"", "bad_json"},
        {nested(8), "ok"},
        {nested(9), "too_deep_or_large"},
        {"[1,2]", "too_deep_or_large", 2},
        {"{\"a\":1}", "ok", 2},
        {"01", "bad_json"}, {"1.", "bad_json"}, {".5", "bad_json"}, {"1e", "bad_json"}, {"-", "bad_json"},
        {"+1", "bad_json"}, {"[1,]", "bad_json"}, {"[,1]", "bad_json"}, {"{\"a\":1,}", "bad_json"},
        {"truefalse", "bad_json"}, {"tru", "bad_json"}, {"{\"a\" 1}", "bad_json"}, {"{1:2}", "bad_json"}, {"[1 2]", "bad_json"},
        {"\"abc", "bad_json"},
        {"{]\xFF", "bad_utf8"},
        {"\"\xC0\xAF\"", "bad_utf8"}, {"\"\xED\xA0\x80\"", "bad_utf8"}, {"\"\xF4\x90\x80\x80\"", "bad_utf8"}, {"\"\xE2\x82\"", "bad_utf8"},
        {"\"\x80\"", "bad_utf8"}, {"\"\xF5\x80\x80\x80\"", "bad_utf8"},
        {"\"\xF0\x9F\x98\x80\"", "ok"},
    };
    for (const Row &r : rows) EXPECT_EQ(code(r.input, r.nodes), QString::fromLatin1(r.result)) << r.input.toHex().constData();
}

TEST(ShareJSONParser, ValuesAsRead) {
    EXPECT_EQ(*parse("42"), ShareJSONValue::number("42"));
    auto dup = parse(R"({"a":1,"a":2})");
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->objectValue().size(), 1u);
    EXPECT_EQ(dup->member("a")->text(), "2");
    auto two = parse("{\"\xC3\xA9\":1,\"e\xCC\x81\":2}");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->objectValue().size(), 2u);
    EXPECT_EQ(parse(R"("\u0000")")->text(), QString(QChar(0)));
    EXPECT_EQ(parse("\"\x7F\"")->text(), QString(QChar(0x7F)));
    EXPECT_EQ(parse(R"("\ud83d\ude00")")->text(), QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(parse(R"("\u00E9")")->text(), QString::fromUtf8("\xC3\xA9"));
    EXPECT_EQ(parse(R"("\u00e9")")->text(), QString::fromUtf8("\xC3\xA9"));
    EXPECT_EQ(parse(R"("\/")")->text(), "/");
    for (const char *n : {"-0", "1.50", "1E+2", "1e999"}) EXPECT_EQ(parse(n)->text(), n);
    EXPECT_NE(*parse("1"), *parse("1.0"));
}

TEST(ShareJSONValue, IntegerForm) {
    struct Row {
        const char *text;
        bool integer;
        std::optional<qint64> value;
    };
    const QList<Row> rows{
        {"0", true, 0}, {"-0", true, 0}, {"123", true, 123}, {"1.0", false, {}}, {"1e2", false, {}},
        {"9223372036854775807", true, std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", true, std::numeric_limits<qint64>::min()},
        {"9223372036854775808", true, {}}, {"-9223372036854775809", true, {}},
    };
    for (const Row &r : rows) {
        const ShareJSONValue v = ShareJSONValue::number(r.text);
        EXPECT_EQ(v.isInteger(), r.integer) << r.text;
        EXPECT_EQ(v.intValue(), r.value) << r.text;
    }
    EXPECT_FALSE(ShareJSONValue::string("1").isInteger());
    EXPECT_FALSE(ShareJSONValue::string("1").intValue());
}

TEST(ShareJSONValue, WritesCanonicallyAndReadsBack) {
    const QByteArray in = R"( { "b" : [ 1 , "x\ty" , null , true ] , "a" : { "Z":-0, "a":1.5e3 } , "aa": false } )";
    auto v = parse(in);
    ASSERT_TRUE(v);
    QByteArray out;
    v->write(out);
    EXPECT_EQ(out, R"({"a":{"Z":-0,"a":1.5e3},"aa":false,"b":[1,"x\ty",null,true]})");
    EXPECT_EQ(*parse(out), *v);
    EXPECT_TRUE(ShareJSONKey::precedes("baseURL", "baseUrl"));
    EXPECT_TRUE(ShareJSONKey::precedes("a", "aa"));
    EXPECT_FALSE(ShareJSONKey::precedes("a", "a"));
    EXPECT_TRUE(ShareJSONKey::precedes("z", "\xC3\xA9"));  // bytes compare unsigned
}
