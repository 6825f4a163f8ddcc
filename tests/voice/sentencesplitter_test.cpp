/*
 * Feeds text to a splitter in pieces and checks which sentences come out of each feed and what is
 * left for flush. A table covers enders, abbreviations, lists, code fences, math blocks and forced
 * cuts of long runs. Further tests check that reset discards held text and that the size of the
 * pieces does not change the resulting sentences. Text goes in through feed, finished sentences
 * come back at once, and flush must be called last to get the rest.
 */
#include "voice/sentencesplitter.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

using namespace pellix::voice;

namespace {

// One scenario: feeds go in one by one, and afterEach needs an entry for each of them, since the
// loop indexes both lists with the same i. The two lengths are the splitter's limits; cases with a
// minimum of 1 allow short sentences to be cut at once.
struct Case {
    const char *name;
    std::vector<QString> feeds;
    std::vector<QStringList> afterEach;  // what each feed returns
    QStringList flushed;
    qsizetype minLength = 14;
    qsizetype maxLength = 240;
};

QString repeated(const QString &unit, int times) { return unit.repeated(times); }

}  // namespace

TEST(SentenceSplitter, CutsAsTheRulesSay) {
    // The spaces sit at index 4, 14, 24 and so on. The last one within the first 240 characters is
    // at 234, so the first piece takes 235; the next 240 end with the space at 474, and 25
    // characters stay for flush.
    const QString run500 = repeated("abcd efghi", 50);  // spaces only, 500 characters
    const QString noSpace = repeated("x", 500);
    // 100 + 2 + 398 = 500 characters. The cut after the comma leaves 398 b's, which have no break
    // and split into 240 and 158.
    const QString withComma = repeated("a", 100) + ", " + repeated("b", 398);
    const Case cases[] = {
        {"short first sentence waits for the next",
         {"Hello there. How", " are you? Fine"},
         {{}, {"Hello there. How are you?"}},
         {"Fine"}},
        {"decimal point", {"It costs 3.14 dollars. "}, {{"It costs 3.14 dollars."}}, {}},
        {"title abbreviation", {"Dr. Smith arrived at noon. "}, {{"Dr. Smith arrived at noon."}}, {}},
        {"single initial", {"J. Smith left early. "}, {{"J. Smith left early."}}, {}},
        {"dotted abbreviation", {"Use tools, e.g. a hammer. "}, {{"Use tools, e.g. a hammer."}}, {}},
        {"numbered list lines", {"1. First item\n2. Second item\n"}, {{}}, {"1. First item 2. Second item"}},
        {"an ender at the very end waits", {"Done."}, {{}}, {"Done."}},
        {"closer stays with the sentence", {"Done!) Next thing here. "}, {{"Done!)", "Next thing here."}}, {},
         1},
        {"ideographic full stop cuts at once", {"\u4F60\u597D\u3002"}, {{"\u4F60\u597D\u3002"}}, {}, 1},
        {"an open code fence holds everything after it",
         {"Look at this: ```\nint a = 1. b; ", "x = 2.\n", "``` That is all. "},
         {{}, {}, {"Look at this: ```\nint a = 1. b; x = 2.\n``` That is all."}},
         {}},
        {"text before a fence is cut once the fence closes",
         {"First sentence is here. ```code. more", "``` and after. "},
         {{}, {"First sentence is here.", "```code. more``` and after."}},
         {}},
        // A long piece is cut at a soft break or space outside the block, never at one inside.
        {"long code block kept whole", {"Intro ```a, b, c, d, e f g``` x"},
         {{"Intro ```a, b, c, d, e f g```"}}, {"x"}, 1, 20},
        {"display math is never split", {"See $$a. b$", "$ now. "}, {{}, {"See $$a. b$$ now."}}, {}, 1},
        {"long run cut after the last space", {run500},
         {{run500.left(235).trimmed(), run500.mid(235, 240).trimmed()}}, {run500.mid(475).trimmed()}},
        {"long run cut after the last comma", {withComma},
         // The lone space left after the comma is cut off as an empty piece and dropped.
         {{repeated("a", 100) + ",", repeated("b", 240)}},
         {repeated("b", 158)}},
        {"long run without a break", {noSpace}, {{noSpace.left(240), noSpace.mid(240, 240)}}, {noSpace.mid(480)}},
        {"blank line ends a paragraph", {"No ender here\n\nNext paragraph"}, {{"No ender here"}}, {"Next paragraph"},
         1},
        {"blank line after nothing", {"  \n\nStart of text. "}, {{"Start of text."}}, {}, 1},
        {"flush of nothing", {}, {}, {}},
        {"bullet list", {"Intro line\n- one\n- two\n"}, {{"Intro line", "- one"}}, {"- two"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new splitter for each case, so held text cannot leak into the next one.
        SentenceSplitter s(c.minLength, c.maxLength);
        for (size_t i = 0; i < c.feeds.size(); ++i) EXPECT_EQ(s.feed(c.feeds[i]), c.afterEach[i]) << "feed " << i;
        EXPECT_EQ(s.flush(), c.flushed);
        // The first flush must also empty the buffer, so a second one has nothing to give.
        EXPECT_TRUE(s.flush().isEmpty());
    }
}

TEST(SentenceSplitter, ResetDropsEverything) {
    SentenceSplitter s(14, 240);
    // "Short one." has 10 characters, below the minimum of 14, so it is still held along with the
    // rest when reset is called.
    s.feed("Short one. And then more text");
    s.reset();
    EXPECT_TRUE(s.flush().isEmpty());
}

// Pieces as small as a model's deltas give the same sentences as the whole text at once.
TEST(SentenceSplitter, DeltasGiveWhatTheWholeTextGives) {
    const QString texts[] = {
        "Intro, with a list:\n1. First item here\n2. Second one. Dr. Who? Yes!) Then\n\nMore text "
        "e.g. this \u2014 and that\u2026 \u4F60\u597D\u3002 end.",
        "Before. ```cpp\nint x = 1. y = 2;\n``` After the code, a sentence. $$x. y$$ math done. " +
            QString("long run without any sentence end but with, commas; and: colons ").repeated(8),
        "e\u0301t\u00E9. Caf\u0065\u0301 ol\u00E9! \U0001F469\u200D\U0001F4BB codes. Fin.",
    };
    for (const QString &text : texts) {
        // Steps count UTF-16 units, so step 1 also splits surrogate pairs, combining accents,
        // fences and "$$" between two feeds.
        for (qsizetype step : {1, 2, 3, 5, 7}) {
            SCOPED_TRACE(step);
            // The maximum of 60 makes the 512-character run in the second text go through forced
            // cuts as well as sentence ends.
            SentenceSplitter whole(14, 60);
            QStringList expected = whole.feed(text);
            expected += whole.flush();
            SentenceSplitter pieces(14, 60);
            QStringList got;
            for (qsizetype i = 0; i < text.size(); i += step) got += pieces.feed(text.mid(i, step));
            got += pieces.flush();
            // Compares the whole sequence of sentences; which feed returned each one may differ.
            EXPECT_EQ(got, expected);
        }
    }
}
