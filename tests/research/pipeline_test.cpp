/*
 * Runs the whole research pipeline with a provider that answers from tables and a model that
 * answers from a script. A run plans sub-questions, then for each one searches, fetches pages into
 * the ledger and asks for a finding, and last has the findings written up as one answer.
 * runPipeline drives this and returns the final report with the progress snapshots, so the tests
 * can check the result, the order of the steps and the number of model calls. The scripted replies
 * cite a source that does not exist, to show that finding and answer are both checked.
 */
#include "research/researchpipeline.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace pellix::research;
using Stage = ResearchProgress::Stage;

namespace {

// Hits by query; texts by locator (a missing one fails the fetch).
class TableProvider final : public ResearchSourceProvider {
public:
    std::map<QString, QList<ResearchHit>> hits;
    std::map<QString, QString> pages;
    // Filled before the lookup, so a failed fetch is recorded as well.
    QStringList fetched;
    // Called before the hits are returned, which lets a test act in the middle of a run, such as
    // asking it to stop at a chosen query.
    std::function<void(const QString &)> onSearch;
    bool snippetIsText = false;

    QCoro::Task<QList<ResearchHit>> search(QString query, int limit, std::stop_token) override {
        if (onSearch) onSearch(query);
        // A query with no entry yields an empty list, so a sub-question without hits needs no
        // setup.
        co_return QList<ResearchHit>(hits[query].mid(0, limit));
    }
    QCoro::Task<QString> fetch(QString locator, std::stop_token) override {
        fetched.append(locator);
        const auto it = pages.find(locator);
        if (it == pages.end()) throw std::runtime_error("404");
        co_return QString(it->second);
    }
    bool snippetIsSourceText() const override { return snippetIsText; }
};

// Answers by system prompt and keeps every user prompt.
struct ScriptedModel {
    QString plan = QStringLiteral("Here is the plan: [\"A\", \"B\", \"C\"]");
    std::function<QString(const QString &user)> finding = [](const QString &) { return QStringLiteral("Found [1]. Made up [9]."); };
    QString synthesis = QStringLiteral("Answer [1]. Invented [9].");
    bool failPlanning = false, failSynthesis = false;
    // In call order: the planner's prompt at 0, then one for each finding the model is asked for,
    // then the final answer's.
    QStringList users;

    // The returned closure points to this object, so the model must outlive the run. runPipeline
    // sees to that by awaiting the report before it returns.
    pellix::context::RunCompletion completion() {
        return [this](QString, QString, QString system, QString user, std::stop_token) -> QCoro::Task<QString> {
            users.append(user);
            if (system == ResearchPipeline::plannerSystem) {
                if (failPlanning) throw std::runtime_error("no model");
                co_return QString(plan);  // a copy: g++ 12 moves a member named in co_return
            }
            // Compared by its beginning, unlike the planner's, so a finding prompt that has more
            // text after the fixed part is still recognised.
            if (system.startsWith(ResearchPipeline::findingSystem)) co_return finding(user);
            if (failSynthesis) throw std::runtime_error("synthesis down");
            co_return QString(synthesis);
        };
    }
};

struct Outcome {
    ResearchReport report;
    QList<ResearchProgress> snapshots;
};

Outcome runPipeline(ScriptedModel &model, std::shared_ptr<TableProvider> provider,
                    ResearchReport::Depth depth = ResearchReport::Depth::quick, std::stop_token stop = {}) {
    Outcome out;
    ResearchPipeline::Run run;
    run.question = QStringLiteral("Q?");
    run.providerId = QStringLiteral("custom");
    run.model = QStringLiteral("m");
    run.provider = provider;
    run.options.depth = depth;
    run.runCompletion = model.completion();
    // Writes into the local `out`, so the snapshots must have come in before this function
    // returns.
    run.onProgress = [&out](const ResearchProgress &p) { out.snapshots.append(p); };
    out.report = pellix::test::await(ResearchPipeline::run(run, stop));
    // Turns the event loop a little longer, so that progress arriving after the report is still
    // collected.
    pellix::test::spinFor(std::chrono::milliseconds(20));
    return out;
}

ResearchHit hit(const char *locator, const char *snippet = "blurb") { return {locator, QStringLiteral("T ") + locator, snippet}; }

}  // namespace

TEST(ResearchPipelineRun, AQuickRunMergesSpellingsChecksCitationsAndCountsItsCalls) {
    ScriptedModel model;
    auto provider = std::make_shared<TableProvider>();
    provider->hits["A"] = {hit("http://www.a.example/page/"), hit("https://b.example/x")};
    // The first two are spellings of source 1 and together take one of the two places a quick run
    // has for a sub-question. That leaves room for c.example, which becomes source 3.
    provider->hits["B"] = {hit("https://a.example/page#top"), hit("https://A.example/page"), hit("https://c.example")};
    provider->hits["C"] = {hit("https://d.example")};
    provider->pages = {{"http://www.a.example/page/", QString(5000, u'a')}, {"https://b.example/x", "Bee"},
                       {"https://c.example", "Sea"}, {"https://d.example", "Dee [42] ==== fence"}};
    const Outcome out = runPipeline(model, provider);
    const ResearchReport &r = out.report;

    EXPECT_EQ(r.subQuestions, (QStringList{"A", "B", "C"}));
    ASSERT_EQ(r.ledger.sources.size(), 4);
    EXPECT_EQ(r.ledger.sources[0].locator, "http://www.a.example/page/");
    EXPECT_EQ(r.ledger.sources[0].subQuestionIndexes, (QList<std::int64_t>{0, 1}));
    // The page has 5000 characters, and its excerpt is cut to 3500.
    EXPECT_EQ(r.ledger.sources[0].excerpt.size(), 3500);
    EXPECT_EQ(provider->fetched.count("http://www.a.example/page/"), 1);
    EXPECT_FALSE(provider->fetched.contains("https://a.example/page#top")) << "a known source is not fetched again";
    EXPECT_EQ(r.ledger.sources[2].locator, "https://c.example");
    EXPECT_EQ(r.ledger.sources[2].subQuestionIndexes, (QList<std::int64_t>{1}));

    ASSERT_EQ(r.findings.size(), 3);
    EXPECT_EQ(r.findings[0].text, "Found [1]. Made up [unverified].");
    EXPECT_EQ(r.findings[0].citedSourceIds, (QList<std::int64_t>{1}));
    // Sub-question C was given only source 4: its [1] is not allowed there.
    EXPECT_EQ(r.findings[2].text, "Found [unverified]. Made up [unverified].");
    EXPECT_EQ(r.markdown, "Answer [1]. Invented [unverified].");
    // Lists claims from the final answer only. `Made up [9].` was bad in the findings too but does
    // not appear here.
    EXPECT_EQ(r.unverifiedClaims, QStringList{"Invented [9]."});
    // One call for the plan, three for the findings and one for the answer.
    EXPECT_EQ(r.completionCalls, 5);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.cancelled);
    EXPECT_TRUE(ResearchPipeline::plannerSystem.size() == 221 && ResearchPipeline::findingSystem.size() == 266 &&
                ResearchPipeline::synthesisSystem.size() == 416);

    // Planning and the start of research give one snapshot each, the three sub-questions two each
    // (sources found, finding done), and synthesising and done one each: 1 + 1 + 6 + 1 + 1 = 10.
    ASSERT_EQ(out.snapshots.size(), 10);
    EXPECT_EQ(out.snapshots[0], ResearchProgress());
    EXPECT_EQ(out.snapshots[1].stage, Stage::researching);
    EXPECT_EQ(out.snapshots[1].completionCalls, 1);
    EXPECT_EQ(out.snapshots[2].sourcesFound, 2);
    EXPECT_EQ(out.snapshots[3].completedSubQuestions, QSet<int>{0});
    EXPECT_EQ(out.snapshots[3].completionCalls, 2);
    EXPECT_EQ(out.snapshots[8].stage, Stage::synthesising);
    EXPECT_EQ(out.snapshots[9].stage, Stage::done);
    EXPECT_EQ(out.snapshots[9].completionCalls, 5);

    // Page text reaches the model fenced; the fence's own markers in a page are neutralised.
    const QString lastFinding = model.users[3];
    EXPECT_TRUE(lastFinding.startsWith("Sub-question: C\n\nSources:\n[4]\n"));
    EXPECT_TRUE(lastFinding.contains("Dee [42]"));
}

TEST(ResearchPipelineRun, AFailedPageIsNeitherAddedNorCitedButADocumentSnippetStandsIn) {
    ScriptedModel model;
    model.plan = QStringLiteral("[\"A\"]");
    model.finding = [](const QString &) { return QStringLiteral("Claim [1] [2]."); };
    auto provider = std::make_shared<TableProvider>();
    // A quick run picks two hits before it fetches. The third page would work but is not used to
    // replace a failed one.
    provider->hits["A"] = {hit("https://gone.example", "engine blurb"), hit("https://blank.example"), hit("https://ok.example")};
    provider->pages = {{"https://blank.example", " \n\t "}, {"https://ok.example", "Okay"}};
    ResearchReport web = runPipeline(model, provider).report;
    ASSERT_EQ(web.ledger.sources.size(), 0) << "two picked: the failed and the blank page, neither kept";
    EXPECT_EQ(web.findings[0].text, "No sources were found for this sub-question.");
    // The plan and the answer. With no sources, the finding is a fixed sentence and the model is
    // not asked for it.
    EXPECT_EQ(web.completionCalls, 2);

    // Now the snippet counts as source text and stands in for the page whose fetch failed. The
    // blank page is still dropped although its hit has a snippet, so one source remains and `[2]`
    // is unverified.
    provider->snippetIsText = true;
    ResearchReport local = runPipeline(model, provider).report;
    ASSERT_EQ(local.ledger.sources.size(), 1);
    EXPECT_EQ(local.ledger.sources[0].excerpt, "engine blurb");
    EXPECT_EQ(local.findings[0].text, "Claim [1] [unverified].");
}

TEST(ResearchPipelineRun, Plans) {
    const struct { const char *reply; QStringList expected; ResearchReport::Depth depth; } table[] = {
        {"Sure: [\"one\", 2, \"  padded \\n\", \"\"] done", {"one", "padded"}, ResearchReport::Depth::quick},
        {"no list at all", {"Q?"}, ResearchReport::Depth::quick},
        {"[not json]", {"Q?"}, ResearchReport::Depth::quick},
        {"{\"a\": \"x\"}", {"Q?"}, ResearchReport::Depth::quick},
        {"[\"a ] b\", \"c\"]", {"a ] b", "c"}, ResearchReport::Depth::quick},
        {"[\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\",\"10\"]", {"1", "2", "3"}, ResearchReport::Depth::quick},
        {"[\"only\"]", {"only"}, ResearchReport::Depth::thorough},
    };
    // Entries that are not strings or are blank are skipped, and the others are trimmed. A reply
    // without a usable list falls back to the question itself, `Q?`. Ten entries are cut to the
    // first three at quick depth, but a single one is not padded even at thorough depth.
    for (const auto &row : table) {
        ScriptedModel model;
        model.plan = QString::fromUtf8(row.reply);
        EXPECT_EQ(runPipeline(model, std::make_shared<TableProvider>(), row.depth).report.subQuestions, row.expected) << row.reply;
    }
}

TEST(ResearchPipelineRun, FailuresAndCancellation) {
    ScriptedModel planless;
    planless.failPlanning = true;
    const Outcome failed = runPipeline(planless, std::make_shared<TableProvider>());
    EXPECT_EQ(failed.report.error, "Planning failed: no model");
    // The call counts although it threw. A run that fails here stops at once, so it has the
    // planning snapshot and no `done`.
    EXPECT_EQ(failed.report.completionCalls, 1);
    EXPECT_TRUE(failed.report.subQuestions.isEmpty());
    EXPECT_EQ(failed.snapshots.size(), 1);

    ScriptedModel broken;
    broken.failSynthesis = true;
    auto provider = std::make_shared<TableProvider>();
    provider->hits["A"] = {hit("https://a.example")};
    provider->pages = {{"https://a.example", "Aye"}};
    const Outcome unsynthesised = runPipeline(broken, provider);
    EXPECT_EQ(unsynthesised.report.error, "Synthesis failed: synthesis down");
    // When the answer cannot be written, the findings take its place under numbered headings, so
    // the research is not lost. B and C had no hits but keep their headings. This run does end in
    // `done`.
    EXPECT_TRUE(unsynthesised.report.markdown.startsWith("### 1. A\nFound [1]. Made up [unverified].\n\n### 2. B\n"));
    EXPECT_TRUE(unsynthesised.report.unverifiedClaims.isEmpty());
    EXPECT_EQ(unsynthesised.snapshots.back().stage, Stage::done);

    // Stopped while B is researched: B finishes, C is never started, nothing is written.
    ScriptedModel model;
    std::stop_source stop;
    QStringList searched;
    // The stop is requested from within B's search, after the run has already begun on B.
    provider->onSearch = [&](const QString &query) {
        searched.append(query);
        if (query == "B") stop.request_stop();
    };
    provider->hits["B"] = {hit("https://b.example")};
    provider->pages["https://b.example"] = "Bee";
    const Outcome cancelled = runPipeline(model, provider, ResearchReport::Depth::quick, stop.get_token());
    EXPECT_TRUE(cancelled.report.cancelled);
    EXPECT_EQ(cancelled.report.findings.size(), 2);
    EXPECT_EQ(cancelled.report.ledger.sources.size(), 2);
    EXPECT_TRUE(cancelled.report.markdown.isEmpty());
    // The plan and the findings for A and B; the final answer is not asked for.
    EXPECT_EQ(cancelled.report.completionCalls, 3);
    EXPECT_EQ(searched, (QStringList{"A", "B"}));
}

TEST(ResearchPipelineRun, TheSourceBudgetEndsTheResearch) {
    ScriptedModel model;
    model.plan = QStringLiteral("[\"A\",\"B\",\"C\",\"D\",\"E\"]");
    auto provider = std::make_shared<TableProvider>();
    // Offers 20 different addresses, so none are merged and the ledger's size shows the budget
    // alone.
    for (const char *q : {"A", "B", "C", "D", "E"})
        for (int k = 0; k < 4; ++k) {
            const QString locator = QStringLiteral("https://%1.example/%2").arg(QLatin1String(q)).arg(k);
            provider->hits[q].append({locator, "t", "s"});
            provider->pages[locator] = "text";
        }
    const ResearchReport r = runPipeline(model, provider, ResearchReport::Depth::standard).report;
    EXPECT_EQ(r.ledger.sources.size(), 12);
    // The twelfth source comes in with D, whose finding is still written; E is not researched. The
    // calls are therefore one plan, four findings and one answer, six in all.
    EXPECT_EQ(r.findings.size(), 4);
    EXPECT_EQ(r.completionCalls, 6);
}
