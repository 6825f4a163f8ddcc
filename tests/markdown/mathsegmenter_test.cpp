/*
 * Checks how Markdown text is cut into plain text, inline formulas, display formulas and, while
 * text is still streaming in, a pending formula. The table rows run through one parameterized
 * test, which turns the segments into a string with describe and compares it with the expected
 * spelling. Separate tests cover what may stand between single dollars, the length limits, and the
 * rule that the segments together rebuild the input.
 */
#include "blockdump.h"

#include "markdown/mathsegmenter.h"

#include <gtest/gtest.h>

using namespace pellix::markdown;
using pellix::markdown::test::Case;
using pellix::markdown::test::describe;

namespace {

class MathSegments : public ::testing::TestWithParam<Case> {};

TEST_P(MathSegments, CutsAsExpected) {
    const Case &c = GetParam();
    // An expected string gives the kind of each segment and then its quoted content. A line feed
    // is spelled as a backslash and an n, while tabs and backslashes stay as they are, so new rows
    // must follow the same spelling.
    EXPECT_EQ(describe(MathSegmenter::segments(QString::fromUtf16(c.text), c.streaming)), QString::fromUtf16(c.expected))
        << QString::fromUtf16(c.text).toStdString();
}

// The neighbours of a single dollar matter: $x$5 stays text because of the digit after it and a$x$
// because of the letter before it, yet é$x$ gives a formula. Spaces are trimmed from \[ x \], but
// an environment keeps its \begin and \end. A fence line followed by words does not close the code
// block, so the $y$ after it stays text, while a trailing tab still closes it. With streaming on,
// an unfinished display formula becomes pending, but an open \( or single $ stays text.
INSTANTIATE_TEST_SUITE_P(Cases, MathSegments, ::testing::Values(
    // prices and dollars that are not math
    Case{u"$5 and $10", false, u"text\"$5 and $10\""},
    Case{u"costs $5.", false, u"text\"costs $5.\""},
    Case{u"US$5 and a$b$", false, u"text\"US$5 and a$b$\""},
    Case{u"$x$", false, u"inline\"x\""},
    Case{u"$x $", false, u"text\"$x $\""},
    Case{u"$ x$", false, u"text\"$ x$\""},
    Case{u"$x$5", false, u"text\"$x$5\""},
    Case{u"a$x$", false, u"text\"a$x$\""},
    Case{u"é$x$", false, u"text\"é\" inline\"x\""},
    Case{u"$x\ny$", false, u"text\"$x\\ny$\""},
    // escapes and code
    Case{u"\\$x\\$", false, u"text\"\\$x\\$\""},
    Case{u"`$x$` and $y$", false, u"text\"`$x$` and \" inline\"y\""},
    Case{u"``a`$x$`` $y$", false, u"text\"``a`$x$`` \" inline\"y\""},
    Case{u"`open $x$", false, u"text\"`open \" inline\"x\""},
    Case{u"```\n$x$\n```\n$y$", false, u"text\"```\\n$x$\\n```\\n\" inline\"y\""},
    Case{u"```\n$x$\n", false, u"text\"```\\n$x$\\n\""},
    Case{u"    ```\n$x$", false, u"text\"    ```\\n\" inline\"x\""},
    Case{u"```\n$x$\n``` not closed\n$y$", false, u"text\"```\\n$x$\\n``` not closed\\n$y$\""},
    Case{u"```\n$x$\n```\t\n$y$", false, u"text\"```\\n$x$\\n```\t\\n\" inline\"y\""},
    // bracket delimiters and environments
    Case{u"\\(x\\)", false, u"inline\"x\""},
    Case{u"\\[ x \\]", false, u"display\"x\""},
    Case{u"\\( \\)", false, u"text\"\\( \\)\""},
    Case{u"\\(a\n\nb\\)", false, u"text\"\\(a\\n\\nb\\)\""},
    Case{u"\\begin{align}a&=b\\end{align}", false, u"display\"\\begin{align}a&=b\\end{align}\""},
    Case{u"\\begin{itemize}x\\end{itemize}", false, u"text\"\\begin{itemize}x\\end{itemize}\""},
    Case{u"a\\\\(x\\)", false, u"text\"a\\\\(x\\)\""},
    // display dollars
    Case{u"a $$x$$ b", false, u"text\"a \" display\"x\" text\" b\""},
    Case{u"$$ $$", false, u"text\"$$ $$\""},
    Case{u"$x$$y$", false, u"inline\"x\" inline\"y\""},
    // streaming: unfinished display formulas
    Case{u"Hello $$x", true, u"text\"Hello \" pending\"x\""},
    Case{u"\\[x", true, u"pending\"x\""},
    Case{u"\\begin{align}a", true, u"pending\"\\begin{align}a\""},
    Case{u"\\(x", true, u"text\"\\(x\""},
    Case{u"$x", true, u"text\"$x\""},
    Case{u"Hello $$x", false, u"text\"Hello $$x\""},
    Case{u"\\[x", false, u"text\"\\[x\""},
    Case{u"\\begin{align}a", false, u"text\"\\begin{align}a\""},
    Case{u"$$x \\$$", true, u"text\"$$x \\$$\""},
    Case{u"no math here `code`", false, u"text\"no math here `code`\""}));

// The plausibility test on single-dollar content: the Part's examples.
TEST(MathSegmenterPlausibility, AcceptsMathAndRejectsWordsAndNumbers) {
    // One or two letters pass alone, while digits need more than themselves: 5+3 is math and a
    // bare 10 is not. The command \alpha passes despite its length.
    for (const char16_t *math : {u"x", u"ab", u"x+1", u"5+3", u"2π", u"\\alpha", u"x_1", u"ε"})
        EXPECT_EQ(describe(MathSegmenter::segments(u"$"_qs + QString::fromUtf16(math) + u"$"_qs, false)),
                  u"inline"_qs + test::quoted(QString::fromUtf16(math)));
    // Three letters in a row count as a word, even after an operator as in a + abc. The pair ab
    // fails once it follows 5 +, although it passes alone.
    for (const char16_t *notMath : {u"abc", u"10", u"5.99", u"5 + ab", u"a + abc", u"٣٤"}) {
        const QString text = u"$"_qs + QString::fromUtf16(notMath) + u"$"_qs;
        EXPECT_EQ(describe(MathSegmenter::segments(text, false)), u"text"_qs + test::quoted(text));
    }
}

TEST(MathSegmenterLimits, LongFormulasStayTextAndShorterOnesInsideStillCount) {
    const QString longInline = u"$"_qs + QString(501, u'x').replace(250, 1, u'+') + u"$"_qs;
    EXPECT_EQ(MathSegmenter::segments(longInline, false).size(), 1u);
    EXPECT_EQ(MathSegmenter::segments(longInline, false)[0].kind, MathSegment::Kind::Text);

    // The double dollars enclose these 8001 letters plus the five characters around and including
    // $x$, 8006 in all, which is too long for display math. The inner $x$ is still found, so the
    // result is text, formula, text. Exactly 8000 characters are accepted.
    const QString body = QString(8001, u'a');
    const auto segs = MathSegmenter::segments(u"$$"_qs + body + u" $x$ $$"_qs, false);
    // ASSERT ends the test on a wrong count, since segs[1] would read past the end of a shorter
    // result.
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[1], MathSegment::ofInline(u"x"_qs));
    EXPECT_EQ(MathSegmenter::segments(u"$$"_qs + QString(8000, u'a') + u"$$"_qs, false)[0].kind, MathSegment::Kind::Display);
}

// Nothing of the input is lost: text segments and formula sources spell it back.
TEST(MathSegmenterInvariants, SegmentsSpellTheInputAndHaveNoEmptyText) {
    const QString text = u"Let $x$ be \\(y\\), $$z$$ and `$no$` cost $5; \\[a\\]\\begin{align}b\\end{align} é́$q$\r\n$x$"_qs;
    QString back;
    for (const auto &s : MathSegmenter::segments(text, false)) {
        if (s.kind == MathSegment::Kind::Text) {
            EXPECT_FALSE(s.text.isEmpty());
            back += s.text;
        } else {
            // The source keeps the delimiters, which the content alone cannot give back: $y$ and
            // \(y\) both have the content y.
            back += s.source;
        }
    }
    EXPECT_EQ(back, text);
}

}  // namespace
