/*
 * Feeds fixed markdown, sources, reports and progress values to the functions that turn research
 * data into display text, and compares what comes back. The tests share no state and need neither
 * a store nor an event loop. Links are checked on two paths, inside a paragraph's markup and in a
 * source row, and on both a web address stays a link while another scheme is reduced to text.
 * Expected dates are built with the same date function the code uses, so no test depends on how a
 * date is written.
 */
#include "researchviews/researchviewtext.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

using namespace pellix::research;
using namespace pellix::researchviews;

TEST(ResearchViewText, BlocksSplitAtBlankLinesAndHeadings) {
    struct Case {
        QString markdown;
        QList<ReportBlock> blocks;
    };
    // A heading ends the paragraph before it without a blank line, so "above", "# Head", "below"
    // give three blocks. A line of spaces and tabs counts as blank, several blank lines make one
    // split, and a single line break stays inside its paragraph. A bare "#" is a heading with
    // empty text, and empty input gives no blocks at all.
    const Case cases[] = {
        {"", {}},
        {"## Word", {{true, "Word"}}},
        {"#", {{true, ""}}},
        {"one\ntwo", {{false, "one\ntwo"}}},
        {"above\n# Head\nbelow", {{false, "above"}, {true, "Head"}, {false, "below"}}},
        {"  \tindented\n \t \nnext", {{false, "indented"}, {false, "next"}}},
        {"a\n\n\n\nb\n", {{false, "a"}, {false, "b"}}},
        {"###   Spaced  ", {{true, "Spaced"}}},
    };
    for (const Case &c : cases) EXPECT_EQ(splitBlocks(c.markdown), c.blocks) << c.markdown.toStdString();
}

TEST(ResearchViewText, AParagraphIsEscapedAndKeepsOnlyWebLinks) {
    // One good link, one with a script scheme and one raw tag in the same paragraph. The refused
    // link loses its address but keeps its label, and the tag must not reach the markup as a tag.
    const QString markup = paragraphMarkup("See [site](https://example.com) and [bad](javascript:alert(1)) <img src=x>");
    EXPECT_TRUE(markup.contains("https://example.com"));
    EXPECT_FALSE(markup.contains("javascript:"));
    EXPECT_TRUE(markup.contains("bad"));
    EXPECT_FALSE(markup.contains("<img"));
}

TEST(ResearchViewText, SourceRowsLinkOnlyWebAddresses) {
    const QDateTime when(QDate(2026, 6, 1), QTime(9, 30), Qt::UTC);
    // Only the origin, the locator and the title vary; the number 3 and the time stay the same for
    // every row.
    const auto row = [&](ResearchSource::Origin origin, const char *locator, const char *title) {
        return sourceRow(ResearchSource{3, origin, locator, title, "x", when, {}});
    };
    const SourceRow web = row(ResearchSource::Origin::web, "https://a.example/p", "Page");
    EXPECT_EQ(web.number, "[3]");
    EXPECT_EQ(web.link, "https://a.example/p");
    EXPECT_EQ(web.title, "Page");
    EXPECT_EQ(web.detail, "https://a.example/p");
    EXPECT_EQ(web.retrieved, "Retrieved " + shortDateTime(when));
    // No title: the address is the label and the line below.
    EXPECT_EQ(row(ResearchSource::Origin::web, "http://a.example/q", "").title, "http://a.example/q");
    // Another scheme shows as text.
    const SourceRow script = row(ResearchSource::Origin::web, "javascript:alert(1)", "Click");
    EXPECT_EQ(script.link, "");
    EXPECT_EQ(script.title, "Click");
    const SourceRow file = row(ResearchSource::Origin::web, "file:///etc/passwd", "Local");
    EXPECT_EQ(file.link, "");
    // A web scheme without a host, or with credentials, is text too, as in the chat.
    for (const char *locator : {"http:javascript:alert(1)", "https:/a.example/p", "http://user@a.example/", "http:///x"})
        EXPECT_EQ(row(ResearchSource::Origin::web, locator, "Odd").link, "") << locator;
    // The scheme is recognised in either case, and the link comes out with scheme and host in
    // lower case.
    EXPECT_EQ(row(ResearchSource::Origin::web, "HTTPS://A.example/p", "Upper").link, "https://a.example/p");

    struct Case {
        const char *locator, *detail;
    };
    // The file name is what follows the last "::", so "A::B::c.txt" shows c.txt. A locator without
    // the separator is shown whole.
    for (const Case &c : {Case{"KB::notes.md", "From your files · notes.md"}, Case{"plain", "From your files · plain"},
                          Case{"A::B::c.txt", "From your files · c.txt"}}) {
        const SourceRow r = row(ResearchSource::Origin::knowledgeBase, c.locator, "Notes");
        EXPECT_EQ(r.detail, c.detail);
        // A file of the user's has no link, whatever its locator looks like.
        EXPECT_EQ(r.link, "");
        EXPECT_EQ(r.title, "Notes");
    }
}

TEST(ResearchViewText, CaptionsStagesAndDepths) {
    ResearchReport r;
    r.createdAt = QDateTime(QDate(2026, 6, 1), QTime(9, 30), Qt::UTC);
    r.mode = ResearchReport::Mode::local;
    r.depth = ResearchReport::Depth::quick;
    r.ledger.add(ResearchSource::Origin::knowledgeBase, "K::a", "A", "x", 0);
    const QString start = shortDateTime(r.createdAt) + " · my files · Quick · 1 sources";
    EXPECT_EQ(reportCaption(r), start);
    // The last two parts appear only when there is something to say: two claims give "2
    // unverified", and a summary that is not empty gives "compared".
    r.unverifiedClaims = {"one", "two"};
    r.diffSummary = "d";
    r.mode = ResearchReport::Mode::web;
    EXPECT_EQ(reportCaption(r), shortDateTime(r.createdAt) + " · web · Quick · 1 sources · 2 unverified · compared");

    // A fresh progress value already stands at the planning stage.
    ResearchProgress p;
    EXPECT_EQ(stageText(p), "Planning sub-questions…");
    p.stage = ResearchProgress::Stage::researching;
    p.subQuestions = {"a", "b", "c"};
    // Index 0 is done, one of three, which reads as 1/3.
    p.completedSubQuestions = {0};
    EXPECT_EQ(stageText(p), "Researching 1/3…");
    p.stage = ResearchProgress::Stage::synthesising;
    EXPECT_EQ(stageText(p), "Writing the report…");
    p.stage = ResearchProgress::Stage::done;
    EXPECT_EQ(stageText(p), "Done");
    p.sourcesFound = 4;
    p.completionCalls = 2;
    EXPECT_EQ(progressCounts(p), "4 sources · 2 model calls");

    EXPECT_EQ(depthEntry(ResearchReport::Depth::quick), "Quick · 3 questions · up to 6 sources");
    EXPECT_EQ(depthEntry(ResearchReport::Depth::thorough), "Thorough · 8 questions · up to 24 sources");
}
