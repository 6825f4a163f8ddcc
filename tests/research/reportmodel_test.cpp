/*
 * Pins the JSON form of a report, the values attached to each depth and the rendered Markdown
 * document. The codec tests start from sampleReport(), turn its encoding back into a Json tree,
 * damage or extend a member and hand the dump to decodeReport, which gives either a report or an
 * error text. Since those trees come from encodeReport, a member that the encoder leaves out is
 * absent from them too. The other tests call the model's helpers directly.
 */
#include "reportfixture.h"

#include "text/json.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace pellix::research;
using namespace pellix::research::testing;
using pellix::text::Json;

namespace {

Json asJson(const ResearchReport &r) { return *pellix::text::readJson(encodeReport(r)); }

// Replaces the member, or adds it if the encoding lacks it, because operator[] on a JSON object
// inserts a missing key.
std::string withMember(const ResearchReport &r, const char *key, const Json &value) {
    Json j = asJson(r);
    j[key] = value;
    return j.dump();
}

}  // namespace

TEST(ResearchReportFile, WritesTheSortedCompactFormAndReadsItBack) {
    const ResearchReport r = sampleReport();
    const std::string bytes = encodeReport(r);
    // These are exactly 60 characters, so a change in key order or a single added space shows up
    // here.
    EXPECT_EQ(bytes.substr(0, 60), R"({"cancelled":false,"completionCalls":5,"createdAt":"2026-05-)");
    // The raw string means that the bytes hold a backslash before each slash, an escape JSON
    // permits and a parser removes, so the locator reads back unchanged.
    EXPECT_NE(bytes.find(R"("locator":"https:\/\/a.example\/x")"), std::string::npos);
    EXPECT_NE(bytes.find(R"("retrievedAt":"2026-05-04T10:21:00Z")"), std::string::npos);
    // Unset optionals are left out instead of being written as null. The search includes the
    // quotes and colon so that it finds a key, not the same word inside a text.
    for (const char *absent : {"comparedToReportId", "diffSummary", "error", "knowledgeBaseId", "knowledgeSourceName"})
        EXPECT_EQ(bytes.find('"' + std::string(absent) + "\":"), std::string::npos) << absent;
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    const auto back = decodeReport(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().toStdString();
    EXPECT_EQ(*back, r);

    ResearchReport filed = r;
    filed.error = QStringLiteral("boom");
    filed.knowledgeBaseId = QStringLiteral("kb");
    filed.knowledgeSourceName = QStringLiteral("Research");
    filed.comparedToReportId = QStringLiteral("old");
    // This sets the optional to an empty text, which differs from leaving it unset: it must come
    // back as a value and not as nullopt.
    filed.diffSummary = QString();
    const auto filedBack = decodeReport(encodeReport(filed));
    ASSERT_TRUE(filedBack.has_value());
    EXPECT_EQ(*filedBack, filed);
    EXPECT_EQ(filedBack->diffSummary, QString());
    ResearchReport other = filed;
    // Shows that equality looks at diffSummary; otherwise the round trip above could lose it
    // unnoticed.
    other.diffSummary = QStringLiteral("x");
    EXPECT_NE(other, filed);
}

TEST(ResearchReportFile, FractionsOfASecondAreDroppedOnWriting) {
    ResearchReport r = sampleReport();
    // 10:20:30.250 is written as 10:20:30, so a report with milliseconds is not equal to its own
    // copy read back.
    r.createdAt = r.createdAt.addMSecs(250);
    const auto back = decodeReport(encodeReport(r));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->createdAt, at("2026-05-04T10:20:30Z"));
    EXPECT_NE(*back, r);
}

TEST(ResearchReportFile, EveryBadRequiredMemberFailsTheWholeReport) {
    const ResearchReport r = sampleReport();
    const Json base = asJson(r);
    // The keys come from the encoded sample, which has no unset optionals, so each one visited
    // must be both present and non-null.
    for (const auto &[key, _] : base.items()) {
        Json missing = base;
        missing.erase(key);
        EXPECT_FALSE(decodeReport(missing.dump()).has_value()) << "missing " << key;
        Json null = base;
        null[key] = nullptr;
        EXPECT_FALSE(decodeReport(null.dump()).has_value()) << "null " << key;
    }
    // Nothing is converted or guessed: raw values match by case, the text "5" is no number, 5.5 is
    // no call count, 0 is not false, and one number among the sub-questions spoils the list.
    const std::pair<const char *, Json> bad[] = {
        {"depth", "Quick"}, {"mode", "Web"}, {"mode", "files"}, {"createdAt", "yesterday"},
        {"completionCalls", 5.5}, {"completionCalls", "5"}, {"cancelled", 0}, {"subQuestions", {"a", 1}},
        {"markdown", Json::array()}, {"ledger", Json::object()}};
    for (const auto &[key, value] : bad)
        EXPECT_FALSE(decodeReport(withMember(r, key, value)).has_value()) << key << " = " << value.dump();

    // One bad entry deep inside the ledger or the findings rejects the whole report; it is not
    // dropped to save the rest.
    Json badSource = base;
    badSource["ledger"]["sources"][0]["origin"] = "KnowledgeBase";
    EXPECT_FALSE(decodeReport(badSource.dump()).has_value());
    Json badFinding = base;
    badFinding["findings"][0].erase("citedSourceIds");
    EXPECT_FALSE(decodeReport(badFinding.dump()).has_value());
    EXPECT_FALSE(decodeReport("[1]").has_value());
    EXPECT_FALSE(decodeReport("{not json").has_value());
}

TEST(ResearchReportFile, OptionalNullsAndUnknownKeysAreTolerated) {
    const ResearchReport r = sampleReport();
    Json j = asJson(r);
    j["error"] = nullptr;
    j["diffSummary"] = nullptr;
    j["somethingNew"] = {{"a", 1}};
    // 12:20:30 at +02:00 is the instant 10:20:30 UTC, and QDateTime compares instants, so the
    // report still equals the sample.
    j["createdAt"] = "2026-05-04T12:20:30+02:00";
    const auto back = decodeReport(j.dump());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, r);
    // Null counts as absent for an optional member, but a value of the wrong type is still
    // refused.
    j["error"] = 3;
    EXPECT_FALSE(decodeReport(j.dump()).has_value());
}

TEST(ResearchReportModel, DepthsAndRawValues) {
    using D = ResearchReport::Depth;
    EXPECT_EQ(allDepths(), (QList<D>{D::quick, D::standard, D::thorough}));
    // The source maximum is a figure of its own, not a product: quick gives 3 * 2 = 6, but
    // standard stops at 12 rather than 5 * 3 = 15, and thorough at 24 rather than 8 * 4 = 32.
    const struct { D depth; const char *raw; const char *label; int sub, per, max; } table[] = {
        {D::quick, "quick", "Quick", 3, 2, 6}, {D::standard, "standard", "Standard", 5, 3, 12},
        {D::thorough, "thorough", "Thorough", 8, 4, 24}};
    for (const auto &row : table) {
        EXPECT_EQ(rawValue(row.depth), QLatin1String(row.raw));
        EXPECT_EQ(depthFromRaw(QLatin1String(row.raw)), row.depth);
        EXPECT_EQ(depthLabel(row.depth), QLatin1String(row.label));
        EXPECT_EQ(depthSubQuestions(row.depth), row.sub);
        EXPECT_EQ(depthSourcesPerSubQuestion(row.depth), row.per);
        EXPECT_EQ(depthMaxSources(row.depth), row.max);
    }
    // Parsing is exact: a label is not a raw value, and neither case nor a trailing space is
    // forgiven.
    EXPECT_FALSE(depthFromRaw(QStringLiteral("Quick")));
    EXPECT_FALSE(modeFromRaw(QStringLiteral("LOCAL")));
    EXPECT_EQ(modeFromRaw(QStringLiteral("local")), ResearchReport::Mode::local);
    EXPECT_FALSE(originFromRaw(QStringLiteral("web ")));
}

TEST(ResearchReportModel, OnlyAWebSourceHasAnAddress) {
    ResearchSource s;
    s.locator = QStringLiteral("https://a.example/page");
    ASSERT_TRUE(s.url().has_value());
    EXPECT_EQ(*s.url(), QUrl(QStringLiteral("https://a.example/page")));
    // The locator is still a valid address here, so the origin alone makes url() empty; the last
    // case turns this round, with a web origin and a locator that does not parse.
    s.origin = ResearchSource::Origin::knowledgeBase;
    EXPECT_FALSE(s.url().has_value());
    s.origin = ResearchSource::Origin::web;
    s.locator = QStringLiteral("http://[bad");
    EXPECT_FALSE(s.url().has_value());
}

TEST(ResearchReportMarkdown, LaysOutTheDocument) {
    ResearchReport r = sampleReport();
    // The date is formatted with the machine's own locale and time zone, as the document's is, so
    // the expected text holds wherever the test runs.
    const QLocale locale;
    const QDateTime local = r.createdAt.toLocalTime();
    const QString facts = QStringLiteral("_") + locale.toString(local.date(), QLocale::LongFormat) + u' ' +
                          locale.toString(local.time(), QLocale::ShortFormat) +
                          QStringLiteral(" \u00B7 web \u00B7 Quick \u00B7 local \u00B7 tiny_");
    // With an empty title the locator takes its place, which is why the address stands twice in
    // the line for [2].
    r.ledger.sources.append({2, ResearchSource::Origin::web, QStringLiteral("https://b.example"), QString(), {}, {}, {1}});
    EXPECT_EQ(r.fullMarkdown(), QStringLiteral("# Why is the sky blue?\n\n") + facts +
                                    QStringLiteral("\n\nThe sky scatters [1].\n\n## Sources\n\n"
                                                   "[1] A \u2014 https://a.example/x\n"
                                                   "[2] https://b.example \u2014 https://b.example"));

    // An empty ledger still prints its heading, and so does a diff summary that is set but empty.
    // The line break inside a claim is kept, while cancelled and error leave no trace in the text.
    r.ledger.sources.clear();
    r.unverifiedClaims = {QStringLiteral("One [9]."), QStringLiteral("Two\nlines [8].")};
    r.diffSummary = QString();
    r.mode = ResearchReport::Mode::local;
    r.cancelled = true;
    r.error = QStringLiteral("stopped");
    EXPECT_EQ(r.fullMarkdown(),
              QStringLiteral("# Why is the sky blue?\n\n") + QString(facts).replace(QStringLiteral("\u00B7 web"), QStringLiteral("\u00B7 my files")) +
                  QStringLiteral("\n\nThe sky scatters [1].\n\n## What I could not verify\n\n- One [9].\n- Two\nlines [8]."
                                 "\n\n## Sources\n\n\n\n## Compared with the previous run\n\n"));
}
