#include "text/syncjson.h"

#include <gtest/gtest.h>

#include <cmath>

using pellix::text::SyncJSON;

namespace {

std::string canonical(const char *json) {
    const auto v = SyncJSON::parse(QByteArray(json));
    return v ? v->canonicalString() : std::string("<error>");
}

}  // namespace

TEST(SyncJSON, CanonicalTextSortsKeysByBytesAndFixesEscapes) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {R"({ "b" : 1, "a" : [true, false, null] })", R"({"a":[true,false,null],"b":1})"},
        // UTF-8 byte order: "Z" < "a" < "é" (0xC3 0xA9) < "😀" (0xF0 ...).
        {"{\"\xF0\x9F\x98\x80\":1,\"\xC3\xA9\":2,\"a\":3,\"Z\":4}", "{\"Z\":4,\"a\":3,\"\xC3\xA9\":2,\"\xF0\x9F\x98\x80\":1}"},
        {R"(["a/b", "q\"b\\", "\b\f\n\r\t", "\u0001\u001f", "\u007f"])",
         "[\"a/b\",\"q\\\"b\\\\\",\"\\b\\f\\n\\r\\t\",\"\\u0001\\u001f\",\"\x7f\"]"},
        {"[-0, 12, -9223372036854775808, 9223372036854775808, 1.5, 1e300, 0.1, 2.0]",
         "[0,12,-9223372036854775808,9223372036854775808,1.5,1e+300,0.1,2]"},
        {"\xEF\xBB\xBF {\"x\":1} \t\r\n", R"({"x":1})"},
    };
    for (const Case &c : cases) EXPECT_EQ(canonical(c.in), c.out) << c.in;
}

TEST(SyncJSON, RefusesWhatIsNotOneValue) {
    for (const char *bad : {"", "{", "{\"a\":1} x", "[1,]", "{\"a\":1,\"a\":2}", "{\"o\":{\"k\":1,\"k\":1}}", "\"\xC3\"",
                            "[\"\\ud800\"]", "01", "NaN"})
        EXPECT_FALSE(SyncJSON::parse(QByteArray(bad)).has_value()) << bad;
    std::string deep(300, '[');
    deep += std::string(300, ']');
    EXPECT_FALSE(SyncJSON::parse(QByteArray::fromStdString(deep)).has_value());
}

TEST(SyncJSON, KeepsIntegersApartFromDoublesAndWritesNonFiniteAsNull) {
    const auto v = SyncJSON::parse(QByteArray("[5, 5.0, 18446744073709551615]"));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->asArray()[0].kind(), SyncJSON::Kind::integer);
    EXPECT_EQ(v->asArray()[1].kind(), SyncJSON::Kind::real);
    EXPECT_EQ(v->asArray()[2].kind(), SyncJSON::Kind::real);
    EXPECT_EQ(SyncJSON::real(INFINITY).canonicalString(), "null");
    EXPECT_EQ(SyncJSON::real(NAN).canonicalString(), "null");
}
