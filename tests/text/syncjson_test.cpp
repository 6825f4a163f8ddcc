/*
 * Pins the strict reader and the canonical writer of SyncJSON by tables of input and expected
 * result. Text passes through parse, which gives a value or an error with a byte offset and a
 * reason, and canonicalString writes the value back in one fixed form. The later tests cover the
 * depth limit, then how kinds, conversions and equality treat values near their edges.
 */
#include "text/syncjson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using pellix::text::SyncJSON;

namespace {

// A refusal becomes a word that no canonical text can equal, since strings are written in quotes,
// so one table holds both outcomes.
std::string canonical(std::string_view json) {
    const auto v = SyncJSON::parse(json);
    return v ? v->canonicalString() : std::string("<error>");
}

std::string nested(int depth, const char *inner) { return std::string(std::size_t(depth), '[') + inner + std::string(std::size_t(depth), ']'); }

}  // namespace

TEST(SyncJSON, CanonicalTextSortsKeysByBytesAndFixesEscapes) {
    // Numbers keep their kind. An integer past the signed 64-bit range turns real:
    // 9223372036854775808 is written 9.223372036854776e+18. Reals keep a point or an exponent, so
    // 2.0 stays 2.0; 1e15 is written out in full while 1e16 and 1e-5 take exponents. Too large a
    // number is refused, but one too small becomes zero with its sign.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {R"({ "b" : 1, "a" : [true, null], "A": "x" })", R"({"A":"x","a":[true,null],"b":1})"},
        // UTF-8 byte order: "Z" < "a" < "ab" < "z" < "é" (0xC3 0xA9) < "😀" (0xF0 ...).
        {"{\"\xF0\x9F\x98\x80\":1,\"\xC3\xA9\":2,\"z\":0,\"ab\":5,\"a\":3,\"Z\":4}",
         "{\"Z\":4,\"a\":3,\"ab\":5,\"z\":0,\"\xC3\xA9\":2,\"\xF0\x9F\x98\x80\":1}"},
        {R"(["a/b", "q\"b\\", "\b\f\n\r\t", "\u0001\u001f", "\u007f", "\/"])",
         "[\"a/b\",\"q\\\"b\\\\\",\"\\b\\f\\n\\r\\t\",\"\\u0001\\u001f\",\"\x7f\",\"/\"]"},
        {"[-0, 12, -9223372036854775808, 9223372036854775808, 1.5, 1e300, 0.1, 2.0, -0.0, 100.0]",
         "[0,12,-9223372036854775808,9.223372036854776e+18,1.5,1e+300,0.1,2.0,-0.0,100.0]"},
        {"[1e-4, 1e-5, 1.5e20, 1e16, 9999999999999998.0, 1e15, 0.45, -2.5, 5e-324, 123456.789e3]",
         "[0.0001,1e-05,1.5e+20,1e+16,9999999999999998.0,1000000000000000.0,0.45,-2.5,5e-324,123456789.0]"},
        {"\xEF\xBB\xBF 1", "1"},
        {" [1, 2]\n", "[1,2]"},
        {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {R"("\u0000")", "\"\\u0000\""},
        {"1E400", "<error>"},
        {"-1e-400", "-0.0"},
        {"[]", "[]"},
        {"{}", "{}"},
    };
    for (const Case &c : cases) EXPECT_EQ(canonical(c.in), c.out) << c.in;
    // JSON has no infinity or NaN, so these are written as null.
    EXPECT_EQ(SyncJSON::real(INFINITY).canonicalString(), "null");
    EXPECT_EQ(SyncJSON::real(-INFINITY).canonicalString(), "null");
    EXPECT_EQ(SyncJSON::real(NAN).canonicalString(), "null");
    EXPECT_EQ(SyncJSON::string("\t\"\x01\x7f").canonicalBytes(), QByteArray("\"\\t\\\"\\u0001\x7f\""));
}

// Each refusal with the byte offset where the reader stopped.
TEST(SyncJSON, RefusalsStopAtTheOffendingByte) {
    struct Case {
        std::string in;
        // Counted in bytes from 0. A bad word is reported at its start ("tru" at 0), a number out
        // of range just past its end ("1e400" at 5), a repeated key at its second opening quote,
        // and broken UTF-8 in a string after the closing quote.
        std::size_t offset;
    } cases[] = {
        {"", 0},
        {"   ", 3},
        {"[1,]", 3},
        {"{\"a\":1,}", 7},
        {"[1 2]", 3},
        {"01", 1},
        {"+1", 0},
        {".5", 0},
        {"1.", 2},
        {"1e", 2},
        {"-", 1},
        {"NaN", 0},
        {"tru", 0},
        {"nulL", 0},
        {"[1] x", 4},
        {"\"a\\xb\"", 3},
        {"\"\\ud83d\"", 7},
        {"\"\\ude00\"", 2},
        {"\"\\ud83d\\u0041\"", 7},
        {"\"\\u12g4\"", 5},
        {"\"a\x01\"", 2},
        {"\"\xC3\"", 3},
        {"\"\xED\xA0\x80\"", 5},  // a surrogate written as UTF-8
        {"\"abc", 4},
        {"1e400", 5},
        {"[1e400]", 6},
        {"{1:2}", 1},
        {"{\"a\" 1}", 5},
        {"{\"a\":1,\"a\":2}", 7},  // a key twice is refused (two readers could disagree)
        {"\xEF\xBB\xBF", 3},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "1", 3},
        {nested(65, "1"), 65},
    };
    for (const Case &c : cases) {
        const auto v = SyncJSON::parse(c.in);
        ASSERT_FALSE(v.has_value()) << c.in;
        EXPECT_EQ(v.error().offset, c.offset) << c.in;
        // Equality is allowed: text that breaks off, such as an unclosed string, is refused at its
        // very end.
        EXPECT_LE(v.error().offset, c.in.size()) << c.in;
    }
    EXPECT_EQ(SyncJSON::parse(std::string_view("{\"a\":1,\"a\":2}")).error().reason, SyncJSON::ParseError::Reason::duplicateKey);
}

// What counts is the containers around a value, not the value itself. In nested(65, "") the
// innermost array has 64 around it and passes; a 1 in its place would have 65 and be refused.
TEST(SyncJSON, DepthLimitIsSixtyFourEnclosingContainers) {
    EXPECT_TRUE(SyncJSON::parse(nested(64, "1")).has_value());
    EXPECT_TRUE(SyncJSON::parse(nested(65, "")).has_value());
    EXPECT_FALSE(SyncJSON::parse(nested(66, "")).has_value());
    // The second argument replaces the default limit.
    EXPECT_TRUE(SyncJSON::parse(nested(200, "1"), 256).has_value());
    EXPECT_FALSE(SyncJSON::parse(nested(300, "1"), 256).has_value());
}

TEST(SyncJSON, KindsAccessorsAndEquality) {
    // The third number is 2^64 - 1, too large for a signed 64-bit integer, so it reads as real; -0
    // without a point is the integer 0.
    const auto v = SyncJSON::parse(std::string_view("[5, 5.0, 18446744073709551615, -0, 1.0]"));
    ASSERT_TRUE(v);
    const auto &a = v->asArray();
    EXPECT_EQ(a[0].kind(), SyncJSON::Kind::integer);
    EXPECT_EQ(a[1].kind(), SyncJSON::Kind::real);
    EXPECT_EQ(a[2].kind(), SyncJSON::Kind::real);
    EXPECT_EQ(a[3], SyncJSON::integer(0));
    // Equality looks at the kind first, so 1 and 1.0 differ. Yet 0.0 equals -0.0 although their
    // canonical texts differ: equal values need not write the same bytes.
    EXPECT_NE(SyncJSON::integer(1), SyncJSON::real(1.0));
    EXPECT_EQ(SyncJSON::real(0.0), SyncJSON::real(-0.0));
    EXPECT_NE(SyncJSON::real(NAN), SyncJSON::real(NAN));

    // A real converts only if it is whole and below 9e15 in magnitude, where doubles still hold
    // each integer exactly. So -8999999999999999 passes, while 9e15 itself and 4.5 give nothing,
    // and the string "3" is not parsed.
    struct IntCase {
        SyncJSON v;
        std::optional<std::int64_t> want;
    } ints[] = {{SyncJSON::real(4.0), 4},   {SyncJSON::real(3.0), 3},         {SyncJSON::real(4.5), std::nullopt},
                {SyncJSON::real(2.5), std::nullopt}, {SyncJSON::real(1e16), std::nullopt}, {SyncJSON::real(9e15), std::nullopt},
                {SyncJSON::real(-8.999999999999999e15), -8999999999999999}, {SyncJSON::integer(-7), -7},
                {SyncJSON::string("3"), std::nullopt}, {SyncJSON::real(NAN), std::nullopt}};
    for (const IntCase &c : ints) {
        EXPECT_EQ(c.v.int64Value(), c.want) << c.v.canonicalString();
        EXPECT_EQ(c.v.intValue(), c.want);
    }
    EXPECT_EQ(SyncJSON::integer(7).doubleValue(), 7.0);
    EXPECT_EQ(SyncJSON::string("x").doubleValue(), std::nullopt);
    EXPECT_EQ(SyncJSON::boolean(true).boolValue(), true);
    EXPECT_EQ(SyncJSON::integer(1).boolValue(), std::nullopt);

    const auto o = SyncJSON::parse(std::string_view(R"({"s":"t","l":["a",1,"b",null]})"));
    ASSERT_TRUE(o);
    // A lookup gives a pointer, null for a missing key and for a value that is no object, so it
    // has to be checked before it is followed.
    ASSERT_NE((*o)["s"], nullptr);
    EXPECT_EQ(*(*o)["s"]->stringValue(), "t");
    EXPECT_EQ((*o)["missing"], nullptr);
    EXPECT_EQ(SyncJSON::integer(1)["s"], nullptr);
    // Elements that are not strings are skipped, so the result can be shorter than the array;
    // stringListMember refuses such a list instead.
    EXPECT_EQ((*o)["l"]->stringArray(), (std::vector<std::string>{"a", "b"}));
    // A value that is no array gives nothing, which keeps it apart from an empty list.
    EXPECT_EQ((*o)["s"]->stringArray(), std::nullopt);
    EXPECT_EQ((*o)["s"]->arrayValue(), nullptr);
}
