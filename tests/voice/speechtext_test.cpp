/*
 * Runs Markdown replies through the cleaner and compares the result with the plain text meant to
 * be spoken. Each case isolates one kind of markup, such as code, links, tables or formulas, and
 * formulas go through a reader function passed in by the caller. Code blocks are replaced by a
 * single note at the end of the text, however many there are.
 */
#include "voice/speechtext.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

using namespace pellix::voice;

namespace {
QString words(const QString &formula) { return "<" + formula + ">"; }
}  // namespace

TEST(SpeechText, CleansRepliesForSpeech) {
    // In the table case each pipe turns into a comma and the dash row vanishes, so the two
    // remaining rows meet as ", a , b ," and ", 1 , 2 ,".
    const struct {
        const char *name;
        QString input;
        QString expected;
    } cases[] = {
        {"empty", "", ""},
        {"only code", "```\nint main() {}\n```", "Code is shown on screen."},
        {"two code blocks, one note", "Before\n```\na\n```\nMiddle\n```py\nb\n```\nAfter",
         "Before Middle After Code is shown on screen."},
        {"indented fence with info string", "Text\n   ```swift\nlet x = 1\n   ```\nMore", "Text More Code is shown on screen."},
        {"unclosed fence drops the rest", "Start\n```\nnever closed\nstill code", "Start Code is shown on screen."},
        {"link text", "Read [the guide](https://example.com/guide) now.", "Read the guide now."},
        {"image alt text", "See ![a cat](cat.png) here.", "See a cat here."},
        {"image without alt text", "See ![](cat.png) here.", "See here."},
        {"bare address", "Go to https://example.com/page) and (http://x.y/z today.", "Go to a link) and (a link today."},
        {"tags", "A<br>B <b>bold</b>", "A B bold"},
        {"heading", "## Results", "Results"},
        {"bullet and numbered", "- item\n12) other\n3. third", "item other third"},
        {"rules", "Above\n---\n* * *\n___\nBelow", "Above Below"},
        {"table", "| a | b |\n|---|:-:|\n| 1 | 2 |", ", a , b , , 1 , 2 ,"},
        {"emphasis marks", "**bold** __under__ ~~gone~~ `code` *it*", "bold under gone code it"},
        {"underscores in and out of words", "snake_case_name and _emphasis_", "snake_case_name and emphasis"},
        {"quote", "> quoted line", "quoted line"},
        {"formulas read through the reader", "Area $x^2$ and\n$$\\frac{a}{b}$$\nend", "Area <x^2> and <\\frac{a}{b}> end"},
        {"blanks collapse", "  a \n\n  b\t\tc  ", "a b c"},
    };
    for (const auto &c : cases) EXPECT_EQ(SpeechText::clean(c.input, words), c.expected) << c.name;
}
