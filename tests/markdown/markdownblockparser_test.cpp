#include "blockdump.h"

#include "markdown/markdownblockparser.h"
#include "markdown/mathplaceholders.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace pellix::markdown;
using pellix::markdown::test::Case;
using pellix::markdown::test::describe;

namespace {

class Blocks : public ::testing::TestWithParam<Case> {};

TEST_P(Blocks, ParseAsExpected) {
    const Case &c = GetParam();
    EXPECT_EQ(describe(MarkdownBlockParser::parse(QString::fromUtf16(c.text), c.streaming)), QString::fromUtf16(c.expected))
        << QString::fromUtf16(c.text).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, Blocks, ::testing::Values(
    Case{u"", false, u""},
    Case{u"  \n\n \n", false, u""},
    Case{u"# Title\n\nSome text", false, u"h1\"Title\" p\"Some text\""},
    Case{u"####### seven", false, u"p\"####### seven\""},
    Case{u"```swift \n\n    let x = 1\n\n```", false, u"code(swift)\"    let x = 1\""},
    Case{u"```\nx\n```", false, u"code(-)\"x\""},
    Case{u"3. a\n4. b", false, u"ol3[{p\"a\"}, {p\"b\"}]"},
    Case{u"- [x] done\n- [ ] todo\n- plain", false, u"ul[[x]{p\"done\"}, [ ]{p\"todo\"}, {p\"plain\"}]"},
    Case{u"> quoted\n>\n> - item", false, u"quote[p\"quoted\" ul[{p\"item\"}]]"},
    Case{u"a\n\n---\n\nb", false, u"p\"a\" hr p\"b\""},
    Case{u"<div>\n*x*\n</div>", false, u"p\"<div>\\n*x*\\n</div>\""},
    Case{u"Say \"hi\" -- it's ok... --- yes", false, u"p\"Say “hi” – it’s ok… — yes\""},
    Case{u"Before\n\n$$x^2$$\n\nAfter", false, u"p\"Before\" math\"x^2\" p\"After\""},
    Case{u"Text\n\n$$x^", true, u"p\"Text\" mathPending\"x^\""},
    Case{u"Text\n\n$$x^", false, u"p\"Text\" p\"$$x^\""},
    Case{u"a \uE000" u"0\uE001 b", false, u"p\"a 0 b\""},
    Case{u"a\n<widget type=\"chart\">{}</widget>\nb", false, u"p\"a\" widget\"<widget type=\"chart\">{}</widget>\" p\"b\""},
    Case{u"a\n<widget type=\"chart\">{\"x\":", true, u"p\"a\" widgetPending"},
    Case{u"a | b\n--|--\n1 | 2", false, u"table(a|b; 1|2)"},
    // a formula inside indented code shows as it was written
    Case{u"Text\n\n    let y = $x$ + \\(z\\)", false, u"p\"Text\" code(-)\"let y = $x$ + \\(z\\)\""}));

TEST(MarkdownTable, AlignmentsAndColumnCount) {
    const auto blocks = MarkdownBlockParser::parse(u"| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |"_qs, false);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].kind, MarkdownBlock::Kind::Table);
    using A = MarkdownTable::Alignment;
    EXPECT_EQ(blocks[0].table->alignments, (std::vector<A>{A::Leading, A::Center, A::Trailing, A::Leading}));

    MarkdownTable t;
    t.header = {RichText(u"a"_qs), RichText(u"b"_qs), RichText(u"c"_qs)};
    t.rows = {{RichText(u"1"_qs), RichText(u"2"_qs), RichText(u"3"_qs), RichText(u"4"_qs)}};
    EXPECT_EQ(t.columnCount(), 4);
    EXPECT_EQ(MarkdownTable().columnCount(), 0);
}

TEST(MarkdownDepth, ContentThirteenLevelsDownShowsAsItsSource) {
    const QString text = u"> "_qs.repeated(14) + u"deep $x$"_qs;
    auto blocks = MarkdownBlockParser::parse(text, false);
    int depth = 0;
    while (blocks.size() == 1 && blocks[0].kind == MarkdownBlock::Kind::Quote) {
        blocks = std::vector(blocks[0].children);
        ++depth;
    }
    EXPECT_EQ(depth, 13);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].kind, MarkdownBlock::Kind::Paragraph);
    EXPECT_EQ(blocks[0].text, RichText(u"> deep $x$"_qs));  // plain: no attributes, formula as written
}

TEST(MarkdownInline, IntentsLinksAndFormulaRuns) {
    const auto blocks = MarkdownBlockParser::parse(
        u"Area $x^2$ is **big *and* `c`** ~~old~~ [ok](https://ok.example/a) [bad](javascript:alert(1)) "
        u"[mail](mailto:a@b.example?subject=Hi&attach=/etc/passwd) [user](https://u@ok.example/) ![](https://img.example/i.png)"_qs,
        false);
    ASSERT_EQ(blocks.size(), 1u);
    RichText expected;
    const QUrl ok(u"https://ok.example/a"_qs), img(u"https://img.example/i.png"_qs);
    const QUrl mail(u"mailto:a@b.example?subject=Hi"_qs);
    expected.append(u"Area "_qs);
    expected.append(u"$x^2$"_qs, {{}, {}, u"x^2"_qs});
    expected.append(u" is "_qs);
    expected.append(u"big "_qs, {InlineIntent::StronglyEmphasized, {}, {}});
    expected.append(u"and"_qs, {InlineIntent::StronglyEmphasized | InlineIntent::Emphasized, {}, {}});
    expected.append(u" "_qs, {InlineIntent::StronglyEmphasized, {}, {}});
    expected.append(u"c"_qs, {InlineIntent::StronglyEmphasized | InlineIntent::Code, {}, {}});
    expected.append(u" "_qs);
    expected.append(u"old"_qs, {InlineIntent::Strikethrough, {}, {}});
    expected.append(u" "_qs);
    expected.append(u"ok"_qs, {{}, ok, {}});
    expected.append(u" bad "_qs);
    expected.append(u"mail"_qs, {{}, mail, {}});
    expected.append(u" user "_qs);
    expected.append(u"image"_qs, {{}, img, {}});
    EXPECT_EQ(blocks[0].text, expected);
}

TEST(MarkdownLinks, SafeURL) {
    struct Row {
        std::optional<QString> text;
        std::optional<QString> expected;
    };
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt},
        {u"tel:+441234567"_qs, u"tel:+441234567"_qs},
        {u"ftp://files.example/a"_qs, std::nullopt},
        {u"javascript:alert(1)"_qs, std::nullopt},
        {u"file:///etc/passwd"_qs, std::nullopt},
        {u"data:text/html,x"_qs, std::nullopt},
        {u"relative/path"_qs, std::nullopt},
        {u"HTTPS://Example.com/x"_qs, u"https://example.com/x"_qs},
        {u"https://user:pw@example.com/"_qs, std::nullopt},
        {u"mailto:a@b.example"_qs, u"mailto:a@b.example"_qs},
        {u"MAILTO:a@b.example?CC=c@d.example&Attach=%2Fetc%2Fpasswd&body=hi&attachment=x"_qs,
         u"mailto:a@b.example?CC=c@d.example&body=hi"_qs},
        {u"mailto:a@b.example?attach=/home/u/.ssh/id_rsa"_qs, u"mailto:a@b.example"_qs},
    };
    for (const Row &row : rows) {
        const auto url = MarkdownBlockParser::safeURL(row.text);
        EXPECT_EQ(url.has_value(), row.expected.has_value()) << row.text.value_or(u"(none)"_qs).toStdString();
        if (url && row.expected) {
            EXPECT_EQ(*url, QUrl(*row.expected));
        }
    }
}

TEST(MarkdownLinks, StrippingUnsafeLinksKeepsTextAndSafeLinks) {
    RichText text;
    text.append(u"safe"_qs, {InlineIntent::Emphasized, QUrl(u"https://ok.example"_qs), {}});
    text.append(u"unsafe"_qs, {InlineIntent::Emphasized, QUrl(u"file:///etc/passwd"_qs), {}});
    RichText expected;
    expected.append(u"safe"_qs, {InlineIntent::Emphasized, QUrl(u"https://ok.example"_qs), {}});
    expected.append(u"unsafe"_qs, {InlineIntent::Emphasized, {}, {}});
    EXPECT_EQ(MarkdownBlockParser::strippingUnsafeLinks(text), expected);
}

TEST(MarkdownInlineString, ParagraphsRenderedOtherNodesAsSource) {
    RichText expected;
    expected.append(u"a "_qs);
    expected.append(u"b"_qs, {InlineIntent::Emphasized, {}, {}});
    expected.append(u" $x$\n# Head"_qs);
    EXPECT_EQ(MarkdownBlockParser::inlineAttributedString(u"a *b* $x$\n\n# Head"_qs), expected);
}

// The stable-prefix scan: where a split may fall, and where it must not.
TEST(MarkdownSafeSplit, Table) {
    struct Row {
        const char16_t *text;
        std::optional<qsizetype> split;
    };
    const std::vector<Row> rows = {
        {u"Text\n\n# Heading", 6},
        {u"Text\n\n## A\n\nmore\n\n# B", 18},
        {u"", std::nullopt},
        {u"# Heading", std::nullopt},
        {u"Text\n# Heading", std::nullopt},
        {u"Text\n\n#Heading", 6},
        // after a blank line, a line at the left margin that ends what came before
        {u"Text\n\nmore\n\nlast", 12},
        {u"> a\nlazy\n\nafter", 10},
        {u"- a\n\nafter", 5},
        {u"Text\n\n- a", 6},
        {u"- a\n\n- b", std::nullopt},      // the blank line makes the list loose
        {u"1. a\n\n2", std::nullopt},        // may still become the list's next item
        {u"- a\n\n  b", std::nullopt},      // the loose item goes on
        {u"Text\n\n <b>", std::nullopt},
        {u"Text\n\n\u00A0x", std::nullopt},   // trimmed off the tail, not by cmark-gfm
        {u"Text\n\n\uFEFFx", std::nullopt},   // skipped at the start of a document only
        {u"Text\n\n\uE000    x", std::nullopt},
        {u"Text\u3000\n\nmore", std::nullopt},
        {u"Text\u3000\n\n# H", std::nullopt},
        {u"Text\n\n<wid", std::nullopt},     // the widget segmenter holds it back
        {u"Text\n\n<wix", 6},
        {u"Text\r\n\r\n# Heading", std::nullopt},
        {u"```\ncode\n\n# Heading", std::nullopt},
        {u"Costs $5\n\n# Heading", std::nullopt},
        {u"$5 and $10\n\n# Heading", 12},
        {u"<!-- note -->\n\n# Heading", std::nullopt},
        {u"<PRE>\n\n# Heading", std::nullopt},
        {u"<?php\n\n# Heading\n?>", std::nullopt},
        {u"[ref]: https://a.example\n\n# Heading", std::nullopt},
        {u"$$\nx\n\n# Heading", std::nullopt},
        {u"\\[\nx\n\n# Heading", std::nullopt},
        {u"\\begin{align}\nx\n\n# Heading", std::nullopt},
        {u"\\begin{align}\nx\n\\end{align}\n\n# Heading", 29},
        // one rule for widget tags and fences, the segmenter's and cmark-gfm's
        {u"<WIDGET type=\"chart\">\n\n# Heading", std::nullopt},
        {u"<Widget type=\"chart\">{}</WIDGET>\n\n# Heading", 34},
        {u"<widgets>\n\n# Heading", 11},
        {u"```\ncode\n``` not a close\n\n# Heading", std::nullopt},
        {u"~~~~\ncode\n~~~\n\n# Heading", std::nullopt},
        {u"```\ncode\n```  \t\n\n# Heading", 17},
        {u"Text\n\n    ~~~\n\n# Heading", 15},
        // the first line of a reply is read without its indentation, as the reply is trimmed
        {u"    ~~~\n\n# Heading", std::nullopt},
        {u"Text\n\n    code \n\n# Heading", std::nullopt},
        // not fences, but backtick runs that a later run could pair into a code span
        {u"    ```\n\n# Heading", std::nullopt},
        {u"``` a`b\n\n# Heading", std::nullopt},
        {u"`unpaired span\n\n# Heading", std::nullopt},
        {u"`paired` span\n\n# Heading", 15},
    };
    for (const Row &row : rows) {
        const QByteArray bytes = QString::fromUtf16(row.text).toUtf8();
        EXPECT_EQ(MarkdownBlockParser::lastSafeSplit(bytes), row.split) << bytes.toStdString();
    }
}

// Feeds text in steps and checks every step against a one-shot streaming parse.
void expectChainMatches(const QString &text, qsizetype step) {
    std::optional<MarkdownStreamState> state;
    for (qsizetype cut = 1; cut <= text.size(); cut = cut == text.size() ? cut + 1 : std::min(text.size(), cut + step)) {
        const QString part = text.first(cut);
        auto result = MarkdownBlockParser::parseStreaming(part, std::move(state));
        ASSERT_EQ(describe(result.blocks), describe(MarkdownBlockParser::parse(part, true))) << part.toStdString();
        ASSERT_EQ(result.blocks, MarkdownBlockParser::parse(part, true)) << part.toStdString();
        state = std::move(result.state);
    }
}

TEST(MarkdownStreaming, ReusesTheMemoWhileTheTextKeepsItsPrefix) {
    const QString first = u"Intro\n\n# A\n\nbody"_qs;
    auto r1 = MarkdownBlockParser::parseStreaming(first, std::nullopt);
    ASSERT_TRUE(r1.state);
    EXPECT_EQ(r1.state->prefixBytes, 12);
    EXPECT_EQ(r1.state->prefixChars, 12);

    // A memo with a marked block proves reuse: the marker comes back.
    MarkdownStreamState marked = *r1.state;
    auto chunk = std::make_shared<MarkdownBlockChunk>();
    chunk->blocks = {MarkdownBlock::thematicBreak(), MarkdownBlock::thematicBreak()};
    chunk->count = 2;
    chunk->chunks = 1;
    marked.blocks = chunk;
    const QString second = first + u"\n\n# B\n\nmore"_qs;
    const auto reused = MarkdownBlockParser::parseStreaming(second, marked);
    EXPECT_EQ(describe(reused.blocks), u"hr hr p\"body\" h1\"B\" p\"more\"");
    // read by position across the shared chunks and the tail
    ASSERT_EQ(reused.blocks.size(), 5u);
    EXPECT_EQ(reused.blocks[1].kind, MarkdownBlock::Kind::ThematicBreak);
    EXPECT_EQ(reused.blocks[2].kind, MarkdownBlock::Kind::Paragraph);
    EXPECT_EQ(reused.blocks[3].kind, MarkdownBlock::Kind::Heading);
    EXPECT_EQ(reused.blocks[4], reused.blocks.toVector().back());

    // A memo of another text of the same length is not used.
    const auto other = MarkdownBlockParser::parseStreaming(u"Other\n\n# A\n\nbody"_qs, std::nullopt);
    ASSERT_TRUE(other.state);
    const auto fresh = MarkdownBlockParser::parseStreaming(second, other.state);
    EXPECT_EQ(fresh.blocks, MarkdownBlockParser::parse(second, true));
    EXPECT_EQ(describe(fresh.blocks), u"p\"Intro\" h1\"A\" p\"body\" h1\"B\" p\"more\"");
}

// A split inside a block that is still open would keep a wrong block in the memo: a widget tag
// in capitals, and a fence line with text after its backticks (which closes nothing).
TEST(MarkdownStreaming, NoSplitInsideAnOpenWidgetOrFence) {
    const QString widget = u"Intro\n\n<WIDGET type=\"chart\">{\"a\":\n\n# not a heading\n1}</Widget>\n\n# After\n\nend"_qs;
    const QString fenced = u"Intro\n\n```\ncode\n``` not a close\n\n# not a heading\n```\n\n# After\n\nend"_qs;
    for (const QString &text : {widget, fenced}) {
        expectChainMatches(text, 1);
        const QString upToAfter = text.first(text.indexOf(u"# After") + 7);
        const auto whole = MarkdownBlockParser::parseStreaming(upToAfter, std::nullopt);
        ASSERT_TRUE(whole.state);
        const QString prefix = text.first(whole.state->prefixChars);
        EXPECT_TRUE(prefix.endsWith(u"```\n\n"_qs) || prefix.endsWith(u"</Widget>\n\n"_qs)) << prefix.toStdString();
    }
    EXPECT_EQ(describe(MarkdownBlockParser::parse(fenced, true)),
              u"p\"Intro\" code(-)\"code\\n``` not a close\\n\\n# not a heading\" h1\"After\" p\"end\""_qs);
}

// Replies on which the three readers (cmark-gfm on trimmed stretches, the math segmenter, the
// widget segmenter) see lines differently; each once let a split fall inside an open block.
TEST(MarkdownStreaming, ChainEqualsOneShotWhereReadersDiffer) {
    const std::vector<QString> replies = {
        u"\\]$$\n\n$$\n\n# A\n\nx $$ y\n\n# B\n\nend"_qs,              // a blank "$$ $$" reopens at its second pair
        u"$x$$x$\n$$===\n\\$\n\n# A\n\nx\n\n# B\n\n$$"_qs,          // an inline formula takes the first dollar of "$$"
        u"$$x^2$$  ```\n\n# A\n\ncode\n\n# B\n\nend"_qs,             // a fence right after a display formula
        u"\t~~~\n\n# A\n\ncode\n\n# B\n\nend"_qs,                      // the first line is read trimmed
        u"x\n\n    code \t\n\n# A\n\n    more\n\n# B"_qs,              // trimming takes trailing white space
        u"\\\n~~~\n\n# A\n\n~~~\n\n# B\n\n$$ open"_qs,               // a backslash takes the line feed
        u"<widget>\n~~~\n{}</widget>\n\n# A\n\n<widget type=\"t\">{}"_qs,  // a fence in a widget body hides later tags
        u"```\n<widget\n```\n\nText <widget type=\"t\" a=1>{}</widget>"_qs,  // a tag in a fence comes first
        u"a \\(x\n  \ny\\) b\n\n# A\n\nend \\(z\n\n# B\n\nw\\)"_qs,     // a line of spaces does not end "\\(", two line feeds do
    };
    for (const QString &reply : replies) expectChainMatches(reply, 1);
}

TEST(MarkdownStreaming, ChainEqualsOneShotOnMixedReplies) {
    const QString reply =
        u"Intro with $x$ and a price of $5.\n\n# One\n\n```python\nprint('$x$')\n\n# not a heading\n```\n\n"
        u"# Two\n\n<widget type=\"chart\">{\"a\": [1, 2]}\n\n# inside</widget>\n\n# Three\n\n$$\na\n\n# in math\n$$\n\n"
        u"# Four\n\n- item\n\n  ```\n  code\n\n# Five\n\n```\n\n# Six\n\n\\begin{align}\nx\n\n# in env\n\\end{align}\n\n"
        u"# Seven\n\n<WIDGET>{}\n\n# in widget\n</widget>\n\n# Eight\n\n`span\n\n# Nine `\n\n# Ten\n\nend"_qs;
    expectChainMatches(reply, 1);
}

}  // namespace

namespace {

// A reply whose code block stays open is read line by line while it grows: every cut of it
// gives what a parse of the whole text so far gives, closing-like lines, white space that the
// trim takes, characters cut in two and the characters that send it back to a whole parse included.
TEST(MarkdownStreaming, OpenCodeBlockReadAsItGrowsEqualsOneShot) {
    const std::vector<QString> replies = {
        u"```cpp\nint a;\n\n  b  \n\t\tc\n}\n"_qs,
        u"```\n\n\n  x\n \n"_qs,                                        // line breaks before the code, spaces kept
        u"~~~~ info \\* &amp; x\n \n\t\n y\u00A0\u00A0\nz"_qs,          // escapes in the info; trailing no-break spaces
        u"```\n``\n```` x\n    ```\n   ```   \n\nafter"_qs,             // closes only at the unindented plain run
        u"~~~\n```\n~~\n~~~~\n\nparagraph\n\n```js\nb\n"_qs,            // a second block after a split
        u"Intro $x$\n\n```py\nprint('$x$') \\\n$$\nx\n$$\n\\[ y\n"_qs,  // formulas inside code are code
        u"```\n\U0001F600 x \U0001F600\n"_qs,                           // a cut may fall inside a character
        u"```\na <br> b\n<w\nidget>\n"_qs,                              // a widget tag's start: parsed whole
        u"```\na\uE000b\n"_qs,                                         // a placeholder character: parsed whole
        u"```\na\rb\nc\u2028d\n"_qs,                                   // other line ends: parsed whole
        u"  ```\n  code\n"_qs,                                          // the reply's first line is trimmed
    };
    for (const QString &reply : replies) expectChainMatches(reply, 1);
}

// head, then line with 0 to n - 1 in it.
QString repeated(const QString &head, const QString &line, int n) {
    QString out = head;
    for (int i = 0; i < n; ++i) out += line.arg(i);
    return out;
}

// A list or table still open after the last split keeps the items or rows before its last
// certain sibling line and parses only the rest again: every cut equals a parse of the whole
// text, for the lines that look like siblings and are not, and for what ends the block.
TEST(MarkdownStreaming, OpenListOrTableReadAsItGrowsEqualsOneShot) {
    const std::vector<QString> replies = {
        u"- a\n- b `c`\n- [x] done\n- [ ] open\n-  two spaces\n- - nested\n- last"_qs,
        u"1. one\n2) other delimiter\n3. back\n10. ten\n"_qs,                  // a new delimiter is a new list
        u"3. three\n4. four\n\n5. loose\n   more\n6. six"_qs,                    // the first number is kept
        u"- a\n- b\n+ other bullet\n+ again\n- third list"_qs,
        u"- a\n- b\nlazy line\n- c\n  ```\n  code\n- d\n---\n- e"_qs,          // lazy text, a fence closed by an item, a break
        u"- a\n- b\n- - -\n- c\n* * *\n* d"_qs,                                 // thematic breaks look like items
        u"- price $5\n- and $x$ here\n- \\(a\n- b\\)\n- $$\n- x\n- $$\n- end"_qs,  // formulas across items
        u"- a <widget type=\"t\">{}</widget>\n- b\n- c"_qs,
        u"- a\n- b\n\n\nafter"_qs,
        u"| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 |\nlazy row\n|\n| x | $y$ |\n\nafter"_qs,
        u"| a | b |\n|---|---|\n| 1 | 2 |\n- list\n| 3 | 4 |"_qs,           // a list ends the table
        u"| a |\nnot a delimiter\n| 1 |\n| 2 |"_qs,
        u"Intro\n\n| h |\n|---|\n| 1 |\n| 2 |\n\n- a\n- b\n\n# End\n\n- c\n- d"_qs,
        repeated(u""_qs, u"- item %1 with *emphasis*\n"_qs, 75),
        repeated(u"| n | v |\n|--:|---|\n"_qs, u"| %1 | **v** |\n"_qs, 75),
    };
    for (const QString &reply : replies) expectChainMatches(reply, reply.size() > 500 ? 7 : 1);
}

// A long paragraph or quote keeps the lines before its last settled line start and parses only
// the rest again: every cut equals a parse of the whole text, for the later lines that change
// earlier ones (an underline, a table's delimiter row, a blank quote line, a lazy line) and for
// inlines that span a line end.
TEST(MarkdownStreaming, OpenParagraphOrQuoteReadAsItGrowsEqualsOneShot) {
    const std::vector<QString> replies = {
        u"Some text\nmore text\nand more\n===\nafter it\nand on"_qs,             // a setext underline takes every line
        u"> quoted\n> lines go\n> on here\n> ---\n> then more\n> and more"_qs,
        u"First line\nsecond one\n| a | b |\n|---|---|\n| 1 | 2 |\nlast"_qs,      // the line before a delimiter row is a header
        u"Intro line\nmore of it\nName | Size\n---|---\nx | 1"_qs,
        u"> First line\n> second\n> | a |\n> |---|\n> | 1 |"_qs,
        u"Clean one\nclean two\nwith *emph\nacross* lines\nand **more\nof it** here\nend"_qs,
        u"Clean one\nclean two\nx ~~strike\nout~~ y\nlast line"_qs,
        u"Clean one\nclean two\ncode `span\nacross` lines\nand ``two\nticks`` too\nand `open\nnever\nclosed"_qs,
        u"> a quote\nlazy line\n> back in\nlazy again\n> last"_qs,
        u"> a quote\n> goes on\n>\n> new para\n> here\n\nafter"_qs,               // a blank line ends the paragraph in it
        u"> a quote\n> goes on\n===\n >\n> new para\n> here"_qs,                 // and so does an indented one
        u"Clean one\nhard  \nbreak here\nand\\\nbackslash\nend"_qs,
        u"Clean one\nclean two\na [link\nacross](https://a.example) lines\nend"_qs,
        u"Clean one\nclean two\nand <span\nclass=x> tag\nend"_qs,
        u"Clean one\nclean two\nits 'quote\nacross' lines\nit's fine\nand 'one\nnever closed\nends"_qs,
        u"Clean one\nclean two\nsee <ftp://a.example>'q\nnext' line\nend"_qs,      // the quote follows markup the runs lose
        u"Clean one\nclean two\nan &eacute;'q\nnext' line\nend"_qs,
        u"Clean one\nclean two\nprice $5 here\nand $x$ math\nand $$\nx\n$$ block\nand \\(a\nb\\) end"_qs,
        u"Words\nmore words\n- a list\nends it\n# heading\nafter\n> quote\nand"_qs,
        u"> quote\n> more\n> > nested\n> back\n> ```\n> code\n> ```\n> text"_qs,
        repeated(u""_qs, u"line %1 with *emphasis* and `code`\n"_qs, 60),
        repeated(u""_qs, u"> line %1 of a quote with **bold** words\n"_qs, 60) + u"> ===\n> after"_qs,
    };
    for (const QString &reply : replies) expectChainMatches(reply, reply.size() > 500 ? 7 : 1);
}

// Paragraphs and quotes put together from pieces that open or close inlines and blocks, at line
// starts and ends too: every cut equals a whole parse.
TEST(MarkdownStreaming, RandomParagraphsAndQuotesEqualOneShot) {
    const QStringList pieces = {u"word"_qs, u" "_qs, u"*"_qs, u"**"_qs, u"_"_qs, u"`"_qs, u"``"_qs, u"~~"_qs, u"'"_qs,
        u"\""_qs, u"["_qs, u"](https://a.example)"_qs, u"<b>"_qs, u"$"_qs, u"$x$"_qs, u"\\"_qs, u"  "_qs, u"&amp;"_qs,
        u"\n"_qs, u"\n"_qs, u"\n> "_qs, u"\n> "_qs, u"\n>"_qs, u"\n===\n"_qs, u"\n---\n"_qs, u"\n| a |\n|---|\n"_qs,
        u"\n- "_qs, u"\n    "_qs, u"\n\n"_qs, u"\\("_qs, u"\\)"_qs, u"!"_qs, u"x'"_qs, u" 'y"_qs};
    std::mt19937 random(11);
    for (int reply = 0; reply < 60; ++reply) {
        QString text = reply % 2 ? u"> Start "_qs : u"Start "_qs;
        for (int k = 0; k < 40; ++k) {
            // mostly words and line breaks, so that lines settle between the tricky pieces
            const auto r = random() % 100;
            text += r < 40 ? pieces[0] + u' ' : r < 60 ? (reply % 2 ? u"\n> line "_qs : u"\nline "_qs) : pieces[random() % pieces.size()];
        }
        expectChainMatches(text, 1);
    }
}

// The settled items of a long list and the settled lines of a long quote are handed on, not
// copied: every update's block holds the same first item or run once it is settled, while each
// equals a whole parse.
TEST(MarkdownStreaming, ALongListOrQuoteSharesItsSettledPartAcrossUpdates) {
    struct Row {
        QString line;
        std::function<const void *(const MarkdownBlock &)> first;
        bool (*memo)(const MarkdownStreamState &);
    };
    const std::vector<Row> rows = {
        {u"- item %1\n"_qs, [](const MarkdownBlock &b) -> const void * { return &b.list->items[0]; },
            [](const MarkdownStreamState &s) { return bool(s.openContainer); }},
        {u"> line %1 with *emphasis*\n"_qs,
            [](const MarkdownBlock &b) -> const void * { return &b.children.at(0).text.runs()[0]; },
            [](const MarkdownStreamState &s) { return bool(s.openParagraph); }},
    };
    for (const Row &row : rows) {
        QString text;
        std::optional<MarkdownStreamState> state;
        const void *first = nullptr;
        MarkdownBlocks previous;
        for (int i = 0; i < 150; ++i) {
            text += row.line.arg(i);
            auto result = MarkdownBlockParser::parseStreaming(text, std::move(state));
            ASSERT_TRUE(result.state);
            ASSERT_EQ(result.blocks, MarkdownBlockParser::parse(text, true)) << i;
            ASSERT_EQ(result.blocks.size(), 1u);
            const void *now = row.first(result.blocks[0]);
            if (i > 40) EXPECT_EQ(now, first) << row.line.toStdString() << i;
            first = now;
            previous = result.blocks;  // a view keeps the last blocks while the next update comes
            state = std::move(result.state);
        }
        EXPECT_TRUE(row.memo(*state)) << row.line.toStdString();
    }
}

// A stray delimiter, a stray "<" or an unclosed quote early in a long paragraph or quote does not
// keep its later lines from settling: the first run is shared across updates once settled.
TEST(MarkdownStreaming, ALongParagraphWithAStrayCharacterSettlesItsLines) {
    const QStringList heads = {u"a *stray star "_qs, u"a _stray underscore "_qs, u"a <stray bracket, "_qs,
        u"an 'unclosed quote "_qs, u"> a *stray star in a quote "_qs, u"> an 'unclosed quote "_qs};
    for (const QString &head : heads) {
        const bool quote = head.startsWith(u'>');
        QString text = head;
        std::optional<MarkdownStreamState> state;
        const void *first = nullptr;
        int unshared = 0;
        for (int i = 0; i < 150; ++i) {
            text += QStringLiteral("words %1 with *emphasis* and `code`\n").arg(i) + (quote ? u"> "_qs : u""_qs);
            auto result = MarkdownBlockParser::parseStreaming(text, std::move(state));
            ASSERT_TRUE(result.state);
            ASSERT_EQ(result.blocks, MarkdownBlockParser::parse(text, true)) << head.toStdString() << i;
            ASSERT_EQ(result.blocks.size(), 1u);
            const MarkdownBlock &b = quote ? result.blocks[0].children.at(0) : result.blocks[0];
            const void *now = &b.text.runs()[0];
            if (i > 40 && now != first) ++unshared;
            first = now;
            state = std::move(result.state);
        }
        EXPECT_EQ(unshared, 0) << head.toStdString();
    }
}

// Settled lines that leave a delimiter or a quote open, then a later line whose closer pairs with
// it (or only looks as if it could): every cut equals a whole parse.
TEST(MarkdownStreaming, ALaterCloserPairsWithAnOpenerInSettledLines) {
    const QString lines = repeated(u""_qs, u"line %1 goes on\n"_qs, 4);
    const std::vector<QString> replies = {
        u"a *stray\n"_qs + lines + u"closes* here\nand *again* on\n"_qs + lines + u"end"_qs,
        u"a **strong\n"_qs + lines + u"one* half\n"_qs + lines + u"other* half\n"_qs + lines,
        u"a _stray\n"_qs + lines + u"snake_case and _pair_ and 2 * 3\n"_qs + lines + u"closes_ late\nend"_qs,
        u"an 'unclosed\n"_qs + lines + u"it's closed\n"_qs + lines + u"'again and\n"_qs + lines + u"isn't"_qs,
        u"> a *stray\n> "_qs + lines.split(u'\n').join(u"\n> "_qs) + u"closes* it\n> end"_qs,
        u"an &#32;*x\n"_qs + lines + u"y &#32;* z\n"_qs + lines,
        u"an &#65;'q\n"_qs + lines + u"it's\n"_qs + lines,
        u"a '&#32;q\n"_qs + lines + u"it's\n"_qs + lines,        // the runs show white space after the quote
        u"a '\\\nq\n"_qs + lines + u"it's\n"_qs + lines,
        u"a <span\n"_qs + lines + u"class=x> tag\nend"_qs,
        u"a <b class=\"x\n"_qs + lines + u"y\"> tag\nend"_qs,
        u"x < y and a<b, c\n"_qs + lines + u"d>e and <i>it</i>\n"_qs + lines + u"end"_qs,
        u"> <b>\n> "_qs + lines.split(u'\n').join(u" \n> "_qs) + u"end"_qs,  // an HTML block keeps its spaces
        u"a *stray\n"_qs + lines + u"see <ftp://a.example>* here\n"_qs + lines,
        // a star that fails to close and then opens a pair of its own leaves nothing in the runs
        u"a *stray\n"_qs + lines + u"word x*$x$* on\n"_qs + lines,
        u"> a *stray\n> "_qs + lines.split(u'\n').join(u"\n> "_qs) + u"x*word $x*\n> end"_qs,
    };
    for (const QString &reply : replies) expectChainMatches(reply, 1);
}

// A reply with no split yet keeps its scan, so an update reads only what was appended; the
// memo's code block is shared with no one and is extended in place.
TEST(MarkdownStreaming, StateIsKeptWithoutASplit) {
    QString text = u"```cpp\n"_qs;
    std::optional<MarkdownStreamState> state;
    for (int i = 0; i < 50; ++i) {
        text += QStringLiteral("line %1\n").arg(i);
        auto result = MarkdownBlockParser::parseStreaming(text, std::move(state));
        ASSERT_TRUE(result.state) << i;
        EXPECT_EQ(result.state->prefixBytes, 0);
        EXPECT_TRUE(result.state->splitMemo && result.state->openFence) << i;
        ASSERT_EQ(result.blocks, MarkdownBlockParser::parse(text, true));
        state = std::move(result.state);
    }
    // a memo handed to two updates serves both
    const MarkdownStreamState copy = *state;
    const QString longer = text + u"tail"_qs;
    EXPECT_EQ(MarkdownBlockParser::parseStreaming(longer, copy).blocks, MarkdownBlockParser::parse(longer, true));
    EXPECT_EQ(MarkdownBlockParser::parseStreaming(longer + u"\n```"_qs, copy).blocks,
              MarkdownBlockParser::parse(longer + u"\n```"_qs, true));
    // and a text that changed before the memo's end is parsed afresh
    QString edited = longer;
    edited[edited.size() - 8] = u'X';
    EXPECT_EQ(MarkdownBlockParser::parseStreaming(edited, copy).blocks, MarkdownBlockParser::parse(edited, true));
}

}  // namespace
