/*
 * Exercises SourceLedger, which gives web pages and documents one shared sequence of ids, and
 * sourceKey, which decides when two addresses mean the same source. Adding a source whose key is
 * already known returns the old id instead of a new one. Those ids are what citations refer to, so
 * they must not move once given out.
 */
#include "research/researchreport.h"

#include <gtest/gtest.h>

using namespace pellix::research;
using Origin = ResearchSource::Origin;

TEST(SourceLedger, NumbersSourcesInOrderOfFirstSighting) {
    SourceLedger ledger;
    EXPECT_EQ(ledger.add(Origin::web, QStringLiteral("https://a.example/x"), QString(), QStringLiteral("first"), 0), 1);
    EXPECT_EQ(ledger.add(Origin::web, QStringLiteral("https://b.example/y"), QStringLiteral("B"), {}, 1), 2);
    EXPECT_EQ(ledger.add(Origin::knowledgeBase, QStringLiteral("notes.md"), {}, {}, 1), 3);
    EXPECT_EQ(ledger.ids(), (QSet<std::int64_t>{1, 2, 3}));
    // Ids start at 1, so both 0 and the number after the last source find nothing.
    EXPECT_FALSE(ledger.source(0));
    EXPECT_FALSE(ledger.source(4));

    // A repeat keeps its first spelling, title, excerpt and origin; only the sub-question is noted.
    EXPECT_EQ(ledger.add(Origin::knowledgeBase, QStringLiteral("  HTTP://WWW.A.example/x#top"), QStringLiteral("New"),
                         QStringLiteral("second"), 2),
              1);
    // Sub-question 2 was noted by the call before, so its index is not added twice: the list ends
    // as 0, 2.
    EXPECT_EQ(ledger.add(Origin::web, QStringLiteral("https://a.example/x"), {}, {}, 2), 1);
    const ResearchSource first = *ledger.source(1);
    EXPECT_EQ(first.locator, QStringLiteral("https://a.example/x"));
    EXPECT_EQ(first.title, QString());
    EXPECT_EQ(first.excerpt, QStringLiteral("first"));
    EXPECT_EQ(first.origin, Origin::web);
    EXPECT_EQ(first.subQuestionIndexes, (QList<std::int64_t>{0, 2}));
    EXPECT_EQ(ledger.sources.size(), 3);
}

// One trailing slash is dropped, not all: `page/` becomes `page` but `page//` becomes `page/`, so
// those two differ. The difference between http and https is also ignored inside a query string.
TEST(SourceLedger, KeysOfSpellings) {
    const struct { const char *a, *b; bool same; } table[] = {
        {"https://a.example/Page", "https://A.EXAMPLE/page", true},
        {"https://a.example/page", " \t https://a.example/page\n", true},
        {"https://a.example/page", "https://a.example/page/", true},
        {"https://a.example/page", "http://a.example/page", true},
        {"https://a.example/page", "https://www.a.example/page", true},
        {"https://a.example/page", "https://a.example/page#intro", true},
        {"https://a.example/page", "https://a.example/page/#intro", false},  // the slash goes before the fragment
        {"https://a.example/page", "https://a.example/page//", false},
        {"https://a.example/page/", "https://a.example/page//", false},
        {"https://a.example/?u=https://b.example", "https://a.example/?u=http://b.example", true},
        {"https://a.example/page", "https://a.example/other", false},
    };
    for (const auto &row : table)
        EXPECT_EQ(sourceKey(QString::fromLatin1(row.a)) == sourceKey(QString::fromLatin1(row.b)), row.same)
            << row.a << " | " << row.b;
    EXPECT_EQ(sourceKey(QStringLiteral("https://a.example/page/#intro")), QStringLiteral("https://a.example/page/"));
    // An accented letter written as one character or as a letter plus combining mark gives the
    // same key, but the accent itself still counts.
    EXPECT_EQ(sourceKey(QString::fromUtf8("https://a.example/caf\u00e9")), sourceKey(QString::fromUtf8("https://a.example/cafe\u0301")));
    EXPECT_NE(sourceKey(QString::fromUtf8("https://a.example/caf\u00e9")), sourceKey(QStringLiteral("https://a.example/cafe")));
}
