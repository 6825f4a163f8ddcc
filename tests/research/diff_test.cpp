/*
 * Compares pairs of in-memory reports with ResearchDiff::summary and checks the whole text, from
 * the opening line with its date and counts to the lines on sources and sub-questions. Both
 * reports start from the same sample; withSources puts in the ledger and questions under test, and
 * firstLine builds the expected opening.
 */
#include "reportfixture.h"

#include "research/researchdiff.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace pellix::research;
using namespace pellix::research::testing;

namespace {

ResearchReport withSources(std::initializer_list<std::pair<const char *, const char *>> sources, QStringList subQuestions) {
    ResearchReport r = sampleReport();
    // Any sources of the sample would otherwise stay in the ledger and be counted.
    r.ledger = {};
    for (const auto &[locator, title] : sources)
        r.ledger.add(ResearchSource::Origin::web, QString::fromLatin1(locator), QString::fromLatin1(title), {}, 0);
    r.subQuestions = std::move(subQuestions);
    return r;
}

QString firstLine(const ResearchReport &previous, qsizetype before, qsizetype now) {
    const QLocale locale;
    const QDateTime when = previous.createdAt.toLocalTime();
    // Built at run time because the date and time follow the local zone and the default locale's
    // short format.
    return QStringLiteral("Previous run: %1 %2, %3 sources. This run: %4 sources.")
        .arg(locale.toString(when.date(), QLocale::ShortFormat), locale.toString(when.time(), QLocale::ShortFormat))
        .arg(before)
        .arg(now);
}

}  // namespace

// B is in both runs and goes unmentioned. The new page has no title, so its address stands in for
// it. X was asked only before and is named; Z is asked only now and is not.
TEST(ResearchDiff, NamesNewAndDroppedSourcesAndEarlierSubQuestions) {
    const ResearchReport previous = withSources({{"https://a.example", "A"}, {"https://b.example", "B"}}, {"X", "Y"});
    const ResearchReport current = withSources({{"https://b.example", "B"}, {"https://c.example/page", ""}}, {"Y", "Z"});
    EXPECT_EQ(ResearchDiff::summary(previous, current),
              firstLine(previous, 2, 2) +
                  QStringLiteral("\n- New sources: https://c.example/page\n- No longer found: A\n"
                                 "- Sub-questions that differ from last time: X"));
}

TEST(ResearchDiff, SpellingsOfOneAddressAreOneSource) {
    const ResearchReport previous = withSources({{"http://www.a.example/page/", "A"}, {"https://b.example/x#f", "B"}}, {"Q"});
    const ResearchReport current = withSources({{"https://A.example/page", "A2"}, {"HTTPS://b.example/x", "B"}}, {"Q"});
    EXPECT_EQ(ResearchDiff::summary(previous, current),
              firstLine(previous, 2, 2) + QStringLiteral("\n- No new sources.\n- No sources dropped."));
    const ResearchReport empty = withSources({}, {"Q"});
    EXPECT_EQ(ResearchDiff::summary(empty, empty), firstLine(empty, 0, 0) + QStringLiteral("\n- No new sources.\n- No sources dropped."));
}
