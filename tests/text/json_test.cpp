/*
 * Holds the JSON helpers to exact bytes and exact limits. Text goes in through parseJson, readJson
 * or readOrderedJson, which give a value or nothing, and comes out through writeCompactJson or
 * appendJsonString. The member helpers are asked for values of the wrong kind as well as the right
 * one. Depth is tried from both sides: the readers bound it, while the writer has to take far
 * deeper values.
 */
#include "text/json.h"

#include <gtest/gtest.h>

using namespace pellix::text;

TEST(Json, CompactWriterEscapesAsTheFormatsAsk) {
    OrderedJson v = {{"url", "https://a.b/c"}, {"q", "say \"hi\"\n\t\x01"}, {"n", 2.5}, {"i", -3}, {"e", "\xC3\xA9"}};
    EXPECT_EQ(writeCompactJson(v),
              "{\"url\":\"https:\\/\\/a.b\\/c\",\"q\":\"say \\\"hi\\\"\\n\\t\\u0001\",\"n\":2.5,\"i\":-3,\"e\":\"\xC3\xA9\"}");
    // Slashes are escaped unless the caller turns that off, so "a/b" comes out unchanged here.
    EXPECT_EQ(writeCompactJson(OrderedJson("a/b"), {.escapeSlashes = false}), "\"a/b\"");
}

// Long strings are looked at sixteen bytes at a time: a byte to escape at any place of a run,
// and bytes that need none (DEL, UTF-8), come out as they would one by one.
TEST(Json, EscapesAtEveryPlaceOfALongString) {
    // The slash stands for itself because the call below turns its escape off. 0x80 and 0xFF alone
    // are not UTF-8, yet are expected unchanged: the writer copies such bytes and does not check
    // them.
    const std::pair<char, const char *> cases[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\u0001"},
                                                   {'\x1f', "\\u001f"}, {'/', "/"}, {'\x7f', "\x7f"}, {'\x80', "\x80"},
                                                   {'\xff', "\xff"}, {' ', " "}};
    // Places 0 to 39 reach into a third run of sixteen. The twenty bytes behind keep the byte
    // inside a full run: at 39 the text has 60 bytes and the byte falls in the run 32 to 47.
    for (int at = 0; at < 40; ++at)
        for (const auto &[byte, written] : cases) {
            const std::string text = std::string(size_t(at), 'a') + byte + std::string(20, 'b');
            std::string out;
            appendJsonString(out, text, {.escapeSlashes = false});
            EXPECT_EQ(out, "\"" + std::string(size_t(at), 'a') + written + std::string(20, 'b') + "\"") << at << " " << int(byte);
        }
    std::string slashed;
    // Default options this time, with the slash at index 30 of 34 bytes, so two bytes are left
    // over after two full runs.
    appendJsonString(slashed, std::string(30, 'a') + "/" + std::string(3, 'b'));
    EXPECT_EQ(slashed, "\"" + std::string(30, 'a') + "\\/bbb\"");
}

// The same pairs go into both types: OrderedJson keeps z before a as inserted, Json sorts its
// keys.
TEST(Json, KeysKeepTheValuesOwnOrder) {
    OrderedJson ordered = {{"z", 1}, {"a", 2}};
    Json sorted = {{"z", 1}, {"a", 2}};
    EXPECT_EQ(writeCompactJson(ordered), "{\"z\":1,\"a\":2}");
    EXPECT_EQ(writeCompactJson(sorted), "{\"a\":2,\"z\":1}");
}

TEST(Json, QStringRoundTripsAndBadTextIsNothing) {
    // The emoji is two UTF-16 units but four UTF-8 bytes, so converting unit by unit would not
    // bring it back.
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
    // QString compares null and empty as equal; what counts is that an empty string is present,
    // unlike a missing one.
    EXPECT_TRUE(stringMember(o, "empty").has_value());
    for (const char *key : {"n", "nil", "list", "missing"}) EXPECT_FALSE(stringMember(o, key).has_value()) << key;
    // Neither an array nor a bare string has members, even when it holds the very word asked for,
    // so callers need not check the kind first.
    EXPECT_FALSE(stringMember(Json::array({"name"}), "name").has_value());
    EXPECT_FALSE(stringMember(Json("name"), "name").has_value());
}

TEST(Json, StringListMemberIsOnlyAListOfStrings) {
    // A braced list becomes an object only when each element is a pair led by a string. {"a", ""}
    // holds two plain strings, so it is an array.
    const Json o = {{"list", {"a", ""}}, {"empty", Json::array()}, {"mixed", {"a", 1}}, {"text", "a"}};
    EXPECT_EQ(stringListMember(o, "list"), (QStringList{QStringLiteral("a"), QString()}));
    EXPECT_EQ(stringListMember(o, "empty"), QStringList());
    EXPECT_TRUE(stringListMember(o, "empty").has_value());
    // One element that is no string refuses the whole list; nothing is skipped or converted.
    for (const char *key : {"mixed", "text", "missing"}) EXPECT_FALSE(stringListMember(o, key).has_value()) << key;
}

namespace {
// An object level needs a key, so nested(2, '{', "1", '}') gives {"k":{"k":1}}. The inner text may
// itself be nested, which is how the mixed case is made.
std::string nested(int depth, char open, const char *inner, char close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open == '{' ? std::string("{\"k\":") : std::string(1, open);
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}
}  // namespace

TEST(Json, ReadsWithinTheDepthAndRefusesBeyondIt) {
    struct Case {
        const char *name;
        std::string text;
    };
    // The mixed case has 128 arrays around 128 objects, 256 in all: both kinds count towards one
    // limit, and exactly 256 is still read.
    const Case atLimit[] = {{"arrays", nested(256, '[', "1", ']')}, {"objects", nested(256, '{', "1", '}')},
                            {"mixed", nested(128, '[', nested(128, '{', "\"x\"", '}').c_str(), ']')}};
    for (const auto &c : atLimit) {
        std::string error;
        const auto read = readJson(c.text, &error);
        ASSERT_TRUE(read.has_value()) << c.name << ": " << error;
        EXPECT_EQ(writeCompactJson(*read), c.text) << c.name;
        EXPECT_TRUE(readOrderedJson(c.text).has_value()) << c.name;
    }
    // The unclosed text is malformed too, but the depth message is expected: the limit has to stop
    // the reader before it gets to the missing brackets.
    const Case beyond[] = {{"arrays", nested(257, '[', "1", ']')},
                           {"objects", nested(257, '{', "1", '}')},
                           {"a hundred thousand arrays", nested(100000, '[', "", ']')},
                           {"unclosed", std::string(100000, '[')}};
    for (const auto &c : beyond) {
        std::string error;
        ASSERT_FALSE(readJson(c.text, &error).has_value()) << c.name;
        EXPECT_EQ(error, "JSON is nested deeper than 256 levels") << c.name;
        EXPECT_FALSE(readOrderedJson(c.text).has_value()) << c.name;
        EXPECT_FALSE(parseJson(QByteArray::fromStdString(c.text)).has_value()) << c.name;
    }
    // A caller's own limit is inclusive as well: eight levels pass under 8, nine do not.
    EXPECT_FALSE(readJson(nested(9, '[', "1", ']'), nullptr, {.maxDepth = 8}).has_value());
    EXPECT_TRUE(readJson(nested(8, '[', "1", ']'), nullptr, {.maxDepth = 8}).has_value());
}

TEST(Json, RefusesTextOverTheSizeLimitAndSaysWhyTextIsNotJson) {
    // The quotes count towards the size: 100 letters make 102 bytes, refused at 101 and read at
    // 102.
    const std::string big = "\"" + std::string(100, 'a') + "\"";
    std::string error;
    EXPECT_FALSE(readJson(big, &error, {.maxBytes = 101}).has_value());
    EXPECT_EQ(error, "JSON text of 102 bytes is larger than the 101-byte limit");
    EXPECT_TRUE(readJson(big, nullptr, {.maxBytes = 102}).has_value());
    for (const char *bad : {"", "[1,", "{\"a\" 1}", "[1] x", "nul"}) {
        // Cleared each round so that a message left from the case before cannot pass for this
        // one's.
        error.clear();
        ASSERT_FALSE(readJson(bad, &error).has_value()) << bad;
        EXPECT_NE(error.find("parse error"), std::string::npos) << bad << ": " << error;
    }
}

TEST(Json, WriterTakesAnyDepthOfABuiltValue) {
    // Values the app builds itself are not bounded by the reader; writing them must not recurse.
    Json deep = 1;
    OrderedJson deepOrdered = 1;
    for (int i = 0; i < 100000; ++i) {
        // Even rounds wrap in an object and odd ones in an array, so the last round, 99999, leaves
        // an array outermost. Moving avoids copying the whole value built so far each time.
        deep = i % 2 ? Json::array({std::move(deep)}) : Json{{"k", std::move(deep)}};
        // The 2 after the nested value makes the writer come back to each outer array once the
        // inner one is closed.
        deepOrdered = OrderedJson::array({std::move(deepOrdered), 2});
    }
    const std::string out = writeCompactJson(deep);
    // 50000 pairs of levels add eight bytes each, and the innermost 1 adds the last: 400001 bytes.
    EXPECT_EQ(out.size(), 50000 * std::string("[{\"k\":]}").size() + 1);
    EXPECT_EQ(out.substr(0, 8), "[{\"k\":[{");
    const std::string ordered = writeCompactJson(deepOrdered);
    EXPECT_EQ(ordered.substr(0, 4), "[[[[");
    EXPECT_EQ(ordered.substr(ordered.size() - 6), ",2],2]");
    EXPECT_EQ(writeCompactJson(Json{{"a", Json::array()}, {"b", Json::object()}, {"c", {1, {2, 3}}}}),
              "{\"a\":[],\"b\":{},\"c\":[1,[2,3]]}");
}
