/*
 * Checks how text is cut around widget tags and where fenced code begins and ends, because a tag
 * inside a fence must stay text. The table rows compare the described segments with an expected
 * string, with streaming on or off. The last test looks at the fence ranges directly.
 */
#include "blockdump.h"

#include "markdown/widgetsegments.h"

#include <gtest/gtest.h>

using namespace pellix::markdown;
using pellix::markdown::test::Case;
using pellix::markdown::test::describe;

namespace {

class WidgetSplit : public ::testing::TestWithParam<Case> {};

TEST_P(WidgetSplit, CutsAsExpected) {
    const Case &c = GetParam();
    EXPECT_EQ(describe(WidgetSegments::split(QString::fromUtf16(c.text), c.streaming)), QString::fromUtf16(c.expected))
        << QString::fromUtf16(c.text).toStdString();
}

// The first closing tag ends a widget, even when a second opening tag came before it. An unclosed
// widget is pending while streaming; otherwise the closing tag is added to it. A half-typed tag
// after other text is held back while streaming, so x <wid shows only the x and its space, but
// inside a fence it stays visible. Three backticks do not close a fence opened with four.
INSTANTIATE_TEST_SUITE_P(Cases, WidgetSplit, ::testing::Values(
    Case{u"", false, u"text\"\""},
    Case{u"no tags at all", true, u"text\"no tags at all\""},
    Case{u"a\n<widget type=\"chart\">{}</widget>\nb", false,
         u"text\"a\\n\" widget\"<widget type=\"chart\">{}</widget>\" text\"\\nb\""},
    Case{u"```\n<widget>{}</widget>\n```\n", false, u"text\"```\\n<widget>{}</widget>\\n```\\n\""},
    Case{u"```\nx\n```\n<widget>{}</widget>", false, u"text\"```\\nx\\n```\\n\" widget\"<widget>{}</widget>\""},
    Case{u"<WIDGET type=x>{}</WIDGET>", false, u"widget\"<WIDGET type=x>{}</WIDGET>\""},
    Case{u"<widgets>{}</widget>", false, u"text\"<widgets>{}</widget>\""},
    Case{u"<widget>1</widget> and <widget>2</widget>", false,
         u"widget\"<widget>1</widget>\" text\" and \" widget\"<widget>2</widget>\""},
    Case{u"<widget>a <widget>b</widget> c", false, u"widget\"<widget>a <widget>b</widget>\" text\" c\""},
    Case{u"x <widget type=t>{\"a\":", true, u"text\"x \" pending"},
    Case{u"x <widget type=t>{\"a\":", false, u"text\"x \" widget\"<widget type=t>{\"a\":</widget>\""},
    Case{u"x <widget type=\"ch", true, u"text\"x \" pending"},
    Case{u"x <wid", true, u"text\"x \""},
    Case{u"<wid", true, u"text\"<wid\""},
    Case{u"x <Wid", true, u"text\"x <Wid\""},
    Case{u"```\nx <wid", true, u"text\"```\\nx <wid\""},
    Case{u"```\n``` trailing\n<widget>{}</widget>", false, u"text\"```\\n``` trailing\\n<widget>{}</widget>\""},
    Case{u"````\n```\n<widget>{}</widget>", false, u"text\"````\\n```\\n<widget>{}</widget>\""},
    Case{u"    ```\n<widget>{}</widget>", false, u"text\"    ```\\n\" widget\"<widget>{}</widget>\""}));

TEST(WidgetFences, RangesCoverOpeningToClosingLineAndRunToTheEndWhenOpen) {
    // The first range starts at 2 and has length 15, including the line feed after the closing
    // fence. The second starts at 19 and, having no closing line, takes the remaining 8
    // characters.
    const QString text = u"a\n```js\ncode\n```\nb\n~~~\nopen"_qs;
    const auto ranges = WidgetSegments::fencedCodeRanges(text);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(text.mid(ranges[0].location, ranges[0].length), u"```js\ncode\n```\n");
    EXPECT_EQ(text.mid(ranges[1].location, ranges[1].length), u"~~~\nopen");
}

}  // namespace
