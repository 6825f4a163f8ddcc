/*
 * Feeds near-JSON text to LenientJSON::parse and checks both halves of the result: the JSONValue
 * it built and the list of repair phrases it reported. Most expected values are written as strict
 * JSON and read by the json helper, so values are compared, not spelling. Repairs are compared as
 * whole ordered lists, so an extra phrase fails as surely as a missing one. The last tests pin the
 * caps on nesting, value count and input length from both sides.
 */
#include "widgets/lenientjson.h"

#include "widgetstesthelp.h"

#include <gtest/gtest.h>

using namespace pellix::widgets;
using pellix::widgets::test::json;

namespace {

// A failed parse records a failure here and yields a placeholder, so the caller's own comparison
// fails too and the empty result is not dereferenced.
QStringList repairsOf(const QString &text) {
    const auto r = LenientJSON::parse(text);
    EXPECT_TRUE(r) << text.toStdString();
    return r ? r->repairs : QStringList{u"<failed>"_qs};
}

TEST(LenientJSON, StrictJsonHasNoRepairs) {
    const auto r = LenientJSON::parse(uR"({"a": [1, 2.5, "s", true, null]})"_qs);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->repairs.isEmpty());
    // Built with the JSONValue factories, so this check does not lean on the json helper that the
    // others use.
    const JSONValue expected = JSONValue::object(
        {{u"a"_qs, JSONValue::array({JSONValue::number(1), JSONValue::number(2.5), JSONValue::string(u"s"_qs),
                                     JSONValue::boolean(true), JSONValue::null()})}});
    EXPECT_EQ(r->value, expected);
}

TEST(LenientJSON, RepairsAreNamedAndSorted) {
    const auto r = LenientJSON::parse(u"Here you go: {kind: 'bar', /* note */ data: [1, 2,],}"_qs);
    ASSERT_TRUE(r);
    // The order is alphabetical, not the order of discovery: the unquoted key comes first in the
    // input but last here. The prose before the brace is skipped without a phrase.
    EXPECT_EQ(r->repairs, (QStringList{u"comments"_qs, u"non-standard quotes"_qs, u"trailing commas"_qs, u"unquoted keys"_qs}));
    EXPECT_EQ(r->value, json(uR"({"kind":"bar","data":[1,2]})"_qs));
}

TEST(LenientJSON, RepairTable) {
    const struct {
        const char16_t *input;
        const char16_t *expected;  // strict JSON of the value
        // Empty where a leniency goes unreported: doubled commas, a repeated key (the last value
        // wins), 0x1A read as 26, or a lone surrogate turned into U+FFFD. A key cut off before its
        // value is dropped, and 1e999, too big for a double, stays as text.
        QStringList repairs;
    } cases[] = {
        {uR"({"a":1,"b":[1,2)", uR"({"a":1,"b":[1,2]})", {u"closed unfinished data"_qs}},
        {uR"({"a":1,"k")", uR"({"a":1})", {u"closed unfinished data"_qs}},
        {uR"({"a":1,"k":)", uR"({"a":1})", {u"closed unfinished data"_qs}},
        {uR"(["abc)", uR"(["abc"])", {u"closed unfinished data"_qs}},
        {uR"({"a":1;"b"=2 "c":3,})", uR"({"a":1,"b":2,"c":3})", {u"trailing commas"_qs}},
        {uR"([,1,,2])", uR"([1,2])", {}},
        {uR"({"a":1,"a":2})", uR"({"a":2})", {}},
        {uR"([True, NULL, None])", uR"([true,null,null])", {u"literals"_qs}},
        {uR"([true, false, null])", uR"([true,false,null])", {}},
        {uR"([NaN, Infinity, -inf])", uR"([null,null,null])", {u"literals"_qs}},
        {uR"([+inf])", uR"(["+inf"])", {u"bare words"_qs}},
        {uR"([1e3, -0.5, .5, 0x1A, +5])", uR"([1000,-0.5,0.5,26,5])", {}},
        {uR"([++5])", uR"([5])", {u"number formats"_qs}},
        {uR"([1e999, 12px])", uR"(["1e999","12px"])", {u"bare words"_qs}},
        {u"[\u201Ctext\u201D]", uR"(["text"])", {u"non-standard quotes"_qs}},
        {u"['a', `b`, \u201Cc\"]", uR"(["a","b","c"])", {u"non-standard quotes"_qs}},
        {uR"(["\ud83d\ude00", "\ud83d", "\uZZ"])", u"[\"\U0001F600\", \"\uFFFD\", \"uZZ\"]", {}},
        {u"{\u00BD: 1, \u216B: 2, 2nd: 3}", u"{\"\u00BD\":1,\"\u216B\":2,\"2nd\":3}", {u"unquoted keys"_qs}},
        {u"// lead\n[1 // one\n, 2]", uR"([1,2])", {u"comments"_qs}},
    };
    for (const auto &c : cases) {
        const QString input = QString::fromUtf16(c.input);
        SCOPED_TRACE(input.toStdString());
        const auto r = LenientJSON::parse(input);
        // Ends the whole test at the first input that does not parse, since the lines below
        // dereference r.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->value, json(QString::fromUtf16(c.expected)));
        EXPECT_EQ(r->repairs, c.repairs);
    }
}

TEST(LenientJSON, Failures) {
    // A missing value is forgiven at the end of the text but not before a closing brace, so {"a":}
    // fails. In the sixth input the well-formed {"b":1} does not rescue the broken object ahead of
    // it.
    for (const char16_t *input : {u"no brackets at all", uR"({"a":})", uR"({"a" 1})", u"{a.b: 1}", uR"({"a": ]})",
                                  uR"({"a": [} {"b":1})", u"{!: 1}"}) {
        EXPECT_FALSE(LenientJSON::parse(QString::fromUtf16(input))) << QString::fromUtf16(input).toStdString();
    }
}

TEST(LenientJSON, DepthAndValueCaps) {
    // 21 nested arrays are the deepest that parse; the 22nd level fails the whole text instead of
    // being cut off.
    EXPECT_TRUE(LenientJSON::parse(QString(21, u'[') + QString(21, u']')));
    EXPECT_FALSE(LenientJSON::parse(QString(22, u'[') + QString(22, u']')));
    // 1 container + 49,999 elements is 50,000 values; one more fails.
    QString ok = u"["_qs + QStringList(49999, u"0"_qs).join(u',') + u"]"_qs;
    EXPECT_TRUE(LenientJSON::parse(ok));
    QString over = u"["_qs + QStringList(50000, u"0"_qs).join(u',') + u"]"_qs;
    EXPECT_FALSE(LenientJSON::parse(over));
}

TEST(LenientJSON, InputIsCutAtTheScalarLimit) {
    // A bracket after 200,000 scalars is never seen; astral characters count once each.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    // Each emoji takes two UTF-16 units, so a limit measured with QString::size() would cut at
    // half the intended length.
    QString text = astral.repeated(LenientJSON::maxScalars) + u"[1]"_qs;
    EXPECT_FALSE(LenientJSON::parse(text));
    // The three characters of [1] fill the allowance exactly, so the closing bracket is the last
    // scalar read.
    text = astral.repeated(LenientJSON::maxScalars - 3) + u"[1]"_qs;
    EXPECT_TRUE(LenientJSON::parse(text));
    // Cut inside the array: closed, with the repair.
    const QString cut = u"[\""_qs + QString(LenientJSON::maxScalars, u'x') + u"\"]"_qs;
    // The opening bracket and quote use two scalars, so the cut drops two x and the closing pair.
    // String and array are both left open, yet one phrase covers both.
    EXPECT_EQ(repairsOf(cut), QStringList{u"closed unfinished data"_qs});
}

}  // namespace
