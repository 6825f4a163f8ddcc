// The coordinator over a real store, the real knowledge service and the hashing embedder.
#include "knowledge/knowledgefixture.h"

#include "async/sleep.h"
#include "budget/budgetmanager.h"
#include "research/researchcoordinator.h"
#include "store/standingagent.h"
#include "support/qtprinters.h"
#include "text/textutil.h"

#include <QDir>
#include <QFile>

using namespace pellix;
using namespace pellix::research;
using namespace std::chrono_literals;

namespace {

// One hit per query, its page readable; a fetch can be held until the run's stop.
class OnePageProvider final : public ResearchSourceProvider {
public:
    // May be switched while a coordinator exists, because the coordinator is handed this same
    // object and fetch reads the flag when it is called.
    bool holdFetch = false;
    QCoro::Task<QList<ResearchHit>> search(QString query, int, std::stop_token) override {
        // The address comes from a hash of the query, so a repeated run finds the same pages
        // again, while the two planned sub-questions get a page each.
        co_return QList<ResearchHit>{{QStringLiteral("https://example.com/") + QString::number(qHash(query)),
                                      QStringLiteral("Page"), QStringLiteral("blurb")}};
    }
    QCoro::Task<QString> fetch(QString, std::stop_token stop) override {
        if (holdFetch) {
            const std::chrono::milliseconds forever = std::chrono::minutes(1);
            // The sleep takes the run's stop token, so a cancel ends it long before the minute is
            // over. Its result is dropped, and the fetch then returns its page like an ordinary
            // one.
            const bool slept = co_await async::SleepAwaiter(forever, stop);
            (void)slept;
        }
        co_return QStringLiteral("Page text about the question.");
    }
    bool snippetIsSourceText() const override { return false; }
};

// Holds what a coordinator depends on, so that a test can change the model's plan, the month's
// spend or the web provider between runs. The dependencies are closures over `this` that read
// these fields when called; a change takes effect without building a new coordinator.
struct CoordinatorTest : knowledge::test::KnowledgeFixture {
    // Shared rather than owned by one coordinator, so a coordinator made later works on the same
    // service.
    std::shared_ptr<knowledge::KnowledgeBaseService> kb;
    std::unique_ptr<ResearchCoordinator> coordinator;
    std::shared_ptr<OnePageProvider> web = std::make_shared<OnePageProvider>();
    double spend = 0;
    // The user prompt of each planner call. Its length tells how many runs reached planning, which
    // is how a refused second start is noticed.
    QStringList plannedQuestions;
    QString plan = QStringLiteral("[\"Sub one\", \"Sub two\"]");
    bool planningFails = false;

    void SetUp() override {
        KnowledgeFixture::SetUp();
        kb = std::shared_ptr<knowledge::KnowledgeBaseService>(makeKnowledge());
        coordinator = make();
    }
    void TearDown() override {
        // Awaited while the fixture is still whole, because the coordinator's closures read its
        // members. The check covers a SetUp that stopped before the coordinator was made.
        if (coordinator) pellix::test::await(coordinator->quiesce());
    }
    // Each call opens the same research directory and store context, so a second coordinator sees
    // what the first one saved. This is how a test plays a restart of the program.
    std::unique_ptr<ResearchCoordinator> make() {
        ResearchCoordinator::Dependencies d;
        d.knowledge = kb;
        d.defaults = defaults;
        d.monthSpend = [this] { return spend; };
        d.locale = QStringLiteral("en_US");
        d.webSources = [this] { return web; };
        // Tells the planner's call from the others by its system prompt. The prompts are taken by
        // value because this is a coroutine: references could dangle once it suspends in the sleep
        // below.
        d.completion = [this](QString, QString, QString system, QString user, std::stop_token) -> QCoro::Task<QString> {
            if (system == ResearchPipeline::plannerSystem) {
                plannedQuestions.append(user);
                if (planningFails) throw std::runtime_error("The model is not there.");
                // Returns a copy, so `plan` is still intact when the next run asks for it.
                co_return QString(plan);
            }
            // A model that takes a moment, so snapshots arrive while the run goes on.
            const bool slept = co_await async::sleepFor(5ms);
            (void)slept;
            co_return QStringLiteral("A finding [1].");
        };
        return std::make_unique<ResearchCoordinator>(ResearchStore(dir.filePath(QStringLiteral("research"))),
                                                     std::move(d), context.get());
    }
    // A quick web run as the base case; tests alter the fields they care about. The question is
    // passed on untrimmed, so the trimming seen in the tests is the coordinator's work.
    ResearchCoordinator::RunRequest request(const QString &question = QStringLiteral("What is new?")) {
        ResearchCoordinator::RunRequest r;
        r.question = question;
        r.mode = ResearchReport::Mode::web;
        r.depth = ResearchReport::Depth::quick;
        r.providerId = QStringLiteral("custom");
        r.model = QStringLiteral("m");
        return r;
    }
    // Waits twice because a run ends in two steps: isRunning turns false when the report is ready,
    // and waitUntilIdle covers the filing into the knowledge base that follows. Without the second
    // wait, knowledgeSourceName might not be set yet. A failed ASSERT leaves this helper, not the
    // test that called it.
    void runToEnd(ResearchCoordinator::RunRequest r) {
        coordinator->run(std::move(r));
        // run must have marked itself as running by the time it returns; otherwise the wait below
        // would end at once, before any work was done.
        ASSERT_TRUE(coordinator->isRunning());
        ASSERT_TRUE(pellix::test::runUntil([&] { return !coordinator->isRunning(); }));
        pellix::test::await(coordinator->waitUntilIdle());
    }
    // Looks the base up by name, as its id is not known beforehand. A failed fetch and a missing
    // base both give nullopt.
    std::optional<QString> researchBaseId() {
        auto rows = context->fetch(store::FetchDescriptor<store::KnowledgeBase>(
            store::Predicate::equal(QStringLiteral("name"), ResearchCoordinator::knowledgeBaseName)));
        if (!rows || rows->empty()) return std::nullopt;
        return rows->front()->id();
    }
    // A report of the day with a document long enough to take many chunks.
    ResearchReport filedReport(const QString &question, int chunks = 2) {
        // Exists in memory until a test passes it to save. The date is fixed so that the source
        // name can be predicted, and each call makes a new id, so two reports with the same
        // question stay distinct.
        ResearchReport r;
        r.id = text::makeUUIDString();
        r.question = question;
        r.createdAt = QDateTime(QDate(2026, 6, 1), QTime(10, 0), Qt::UTC);
        r.markdown = textOf(chunks);
        return r;
    }
};

TEST_F(CoordinatorTest, ARunPublishesItsProgressThenIsSavedListedAndFiled) {
    QList<ResearchProgress> seen;
    // The signal also fires when there is no progress to show, so the optional is tested first.
    // That way the last entry in `seen` is the last progress published, not the clearing after it.
    QObject::connect(coordinator.get(), &ResearchCoordinator::changed, [&] {
        if (coordinator->progress()) seen.append(*coordinator->progress());
    });
    coordinator->run(request(QStringLiteral("  What is new?\n")));
    EXPECT_TRUE(coordinator->isRunning());
    EXPECT_EQ(coordinator->runningQuestion(), QStringLiteral("What is new?"));
    // Checked before the event loop turns: the question, trimmed, and the planning stage must be
    // there as soon as run returns, so that a listener never meets a running coordinator with
    // nothing to show.
    ASSERT_TRUE(coordinator->progress().has_value());
    EXPECT_EQ(coordinator->progress()->stage, ResearchProgress::Stage::planning);
    // A second start while one runs changes nothing.
    coordinator->run(request(QStringLiteral("Other")));
    ASSERT_TRUE(pellix::test::runUntil([&] { return !coordinator->isRunning(); }));
    EXPECT_FALSE(coordinator->progress().has_value());
    EXPECT_FALSE(coordinator->runningQuestion().has_value());
    pellix::test::await(coordinator->waitUntilIdle());

    EXPECT_EQ(plannedQuestions, QStringList{QStringLiteral("What is new?")});
    ASSERT_EQ(coordinator->reports().size(), 1);
    // A copy, because the list gains a newer report at its front later and the coordinator itself
    // is replaced at the end of the test.
    const ResearchReport report = coordinator->reports().front();
    EXPECT_EQ(report.question, QStringLiteral("What is new?"));
    const auto onDisk = coordinator->researchStore().load(report.id);
    ASSERT_TRUE(onDisk.has_value());
    // The source name is known only once the filing is done, so finding it on disk shows that the
    // report was saved with the result of its filing.
    EXPECT_EQ(onDisk->knowledgeSourceName, report.knowledgeSourceName);
    EXPECT_EQ(onDisk->findings, report.findings);
    const auto baseId = researchBaseId();
    ASSERT_TRUE(baseId.has_value());
    EXPECT_EQ(store::liveModel<store::KnowledgeBase>(*context, *baseId)->embeddingProvider(), QStringLiteral("local"));
    EXPECT_EQ(report.knowledgeBaseId, baseId);
    ASSERT_TRUE(report.knowledgeSourceName.has_value());
    // Only the end is compared, as the front of the name is the day of the run.
    EXPECT_TRUE(report.knowledgeSourceName->endsWith(QStringLiteral(" — What is new?")));
    EXPECT_FALSE(chunksOf(*baseId, *report.knowledgeSourceName).empty());
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.back().stage, ResearchProgress::Stage::synthesising);
    EXPECT_EQ(seen.back().completedSubQuestions.size(), 2);
    EXPECT_EQ(seen.back().subQuestions, (QStringList{QStringLiteral("Sub one"), QStringLiteral("Sub two")}));

    // A re-run compared with it carries the comparison into its filed document; a second
    // filing reuses the base.
    auto again = request();
    // The same question on the same day would give the same source name, so this run also shows
    // that the second document gets a name of its own instead of mixing with the first one's
    // chunks.
    again.compareWith = report.id;
    runToEnd(again);
    ASSERT_EQ(coordinator->reports().size(), 2);
    const ResearchReport rerun = coordinator->reports().front();
    EXPECT_EQ(rerun.comparedToReportId, report.id);
    ASSERT_TRUE(rerun.diffSummary.has_value());
    EXPECT_EQ(researchBaseId(), baseId);
    ASSERT_TRUE(rerun.knowledgeSourceName.has_value());
    EXPECT_NE(rerun.knowledgeSourceName, report.knowledgeSourceName);
    QString filed;
    // The chunks are joined before the search because the expected line need not lie in any
    // particular one of them.
    for (const auto &chunk : chunksOf(*baseId, *rerun.knowledgeSourceName)) filed += chunk->content();
    EXPECT_TRUE(filed.contains(*rerun.diffSummary.value().split(u'\n').begin())) << filed.toStdString();

    // A reloaded coordinator lists what was saved.
    coordinator = make();
    ASSERT_EQ(coordinator->reports().size(), 2);
    EXPECT_EQ(coordinator->report(rerun.id)->diffSummary, rerun.diffSummary);
}

TEST_F(CoordinatorTest, TheMonthlyBudgetHoldsWebRunsOnlyAndBlankQuestionsStartNothing) {
    struct Case {
        double budget, spent;
        ResearchReport::Mode mode;
        bool blocked;
    };
    // The limit counts as reached at equality: 20 of 20 blocks a web run, and 19.99 does not.
    // Local runs pass even when overspent, and a budget of 0 means no limit, so 1000 spent is
    // still allowed.
    const Case cases[] = {
        {20, 20, ResearchReport::Mode::web, true},    {20, 25, ResearchReport::Mode::web, true},
        {20, 19.99, ResearchReport::Mode::web, false}, {20, 25, ResearchReport::Mode::local, false},
        {0, 1000, ResearchReport::Mode::web, false},
    };
    for (const Case &c : cases) {
        // A short-lived manager is enough, because the budget is kept in `defaults`, which the
        // coordinator was given too.
        budget::BudgetManager(defaults).setMonthlyBudgetUSD(c.budget);
        spend = c.spent;
        EXPECT_EQ(coordinator->budgetBlockReason(c.mode).has_value(), c.blocked) << c.budget << " " << c.spent;
    }
    // The last row left the budget at 0, which would let the run below through.
    budget::BudgetManager(defaults).setMonthlyBudgetUSD(20);
    spend = 20;
    coordinator->run(request());
    EXPECT_FALSE(coordinator->isRunning());
    EXPECT_EQ(coordinator->lastError(),
              QStringLiteral("Your monthly budget ($20.00) is used up. A web research run makes several model calls — "
                             "raise the budget in Settings or run against your files instead."));
    EXPECT_FALSE(coordinator->runningQuestion().has_value());

    // A blank question leaves even the last message alone.
    coordinator->run(request(QStringLiteral(" \n\t ")));
    EXPECT_FALSE(coordinator->isRunning());
    EXPECT_TRUE(coordinator->lastError().has_value());
}

TEST_F(CoordinatorTest, ACancelledRunIsListedFirstAndFiledAndAGoneComparisonIsDropped) {
    runToEnd(request());
    const QString earlier = coordinator->reports().front().id;
    web->holdFetch = true;
    auto r = request();
    r.compareWith = earlier;
    coordinator->run(r);
    // Waits until the run is past planning, so that the cancel meets it during research, where the
    // fetch is being held.
    ASSERT_TRUE(pellix::test::runUntil(
        [&] { return coordinator->progress() && coordinator->progress()->stage == ResearchProgress::Stage::researching; }));
    // The earlier report goes while the new run still refers to it. The comparison therefore
    // cannot be made at the end, and the id must not stay behind in the saved report.
    coordinator->remove(earlier);
    coordinator->cancel();
    // Five seconds is far less than the minute the fetch would sleep, so this passes only if the
    // cancel reaches the provider through the stop token.
    ASSERT_TRUE(pellix::test::runUntil([&] { return !coordinator->isRunning(); }, 5s));
    pellix::test::await(coordinator->waitUntilIdle());
    ASSERT_EQ(coordinator->reports().size(), 1);
    const ResearchReport cancelled = coordinator->reports().front();
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(cancelled.comparedToReportId.has_value());
    EXPECT_FALSE(cancelled.diffSummary.has_value());
    EXPECT_TRUE(cancelled.knowledgeSourceName.has_value());
}

TEST_F(CoordinatorTest, ALocalRunSearchesTheKnownBasesInStoreOrderAndKeepsEveryId) {
    addBase(QStringLiteral("B1"));
    addBase(QStringLiteral("B2"));
    // Both texts open with the words of the planned sub-question `Sub one`, so the search for it
    // has something to match in either base.
    ASSERT_GT(pellix::test::await(kb->importText(QStringLiteral("Sub one is about apples."), QStringLiteral("one.md"),
                                                 QStringLiteral("B1"), context.get())),
              0);
    ASSERT_GT(pellix::test::await(kb->importText(QStringLiteral("Sub one is about pears."), QStringLiteral("two.md"),
                                                 QStringLiteral("B2"), context.get())),
              0);
    auto r = request(QStringLiteral("Fruit?"));
    r.mode = ResearchReport::Mode::local;
    // `missing` names no base. It must not stop the search of the other two, yet the report keeps
    // all three ids exactly as requested.
    r.knowledgeBaseIds = {QStringLiteral("B2"), QStringLiteral("missing"), QStringLiteral("B1")};
    runToEnd(r);
    const ResearchReport report = coordinator->reports().front();
    EXPECT_EQ(report.knowledgeBaseIds, r.knowledgeBaseIds);
    QStringList locators;
    for (const auto &s : report.ledger.sources) locators.append(s.locator);
    // A local locator joins base id and source name with `::`, which keeps documents of the same
    // name in two bases apart.
    EXPECT_TRUE(locators.contains(QStringLiteral("B1::one.md"))) << locators.join(u',').toStdString();
    EXPECT_TRUE(locators.contains(QStringLiteral("B2::two.md"))) << locators.join(u',').toStdString();
}

TEST_F(CoordinatorTest, AFailedOrEmptyRunIsSavedAndFiledIntoTheUsersOwnResearchBase) {
    // A base the user named "Research" is the one filed into.
    auto mine = addBase(QStringLiteral("MINE"), QStringLiteral("openai"));
    // The base is recognised by its name, whatever its id or embedding provider. Saving the rename
    // makes it visible to the lookup, so no second base of that name is created.
    mine->setName(ResearchCoordinator::knowledgeBaseName);
    ASSERT_TRUE(context->save().has_value());

    planningFails = true;
    runToEnd(request());
    ASSERT_EQ(coordinator->reports().size(), 1);
    // A run that fails in planning still leaves a report: it is listed, saved and filed like a
    // good one, and its error is also the coordinator's last message.
    const ResearchReport failed = coordinator->reports().front();
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_TRUE(failed.error->startsWith(QStringLiteral("Planning failed: ")));
    EXPECT_EQ(coordinator->lastError(), failed.error);
    EXPECT_EQ(failed.knowledgeBaseId, QStringLiteral("MINE"));
    EXPECT_TRUE(coordinator->researchStore().load(failed.id).has_value());

    // A local run with no base ticked starts, finds nothing and says so; the next run clears the message.
    planningFails = false;
    auto local = request(QStringLiteral("Nothing?"));
    local.mode = ResearchReport::Mode::local;
    runToEnd(local);
    // Finding nothing is a result, not an error, so the message left by the failed run is gone
    // although this run has no sources either.
    EXPECT_FALSE(coordinator->lastError().has_value());
    const ResearchReport empty = coordinator->reports().front();
    ASSERT_FALSE(empty.findings.isEmpty());
    EXPECT_EQ(empty.findings.front().text, QStringLiteral("No sources were found for this sub-question."));
    EXPECT_EQ(empty.knowledgeBaseId, QStringLiteral("MINE"));
}

TEST_F(CoordinatorTest, OverlappingFilingsOfOneQuestionGetTheirOwnNamesAndADeletionFreesOne) {
    const ResearchReport first = filedReport(QStringLiteral("Same?")), second = filedReport(QStringLiteral("Same?"));
    coordinator->save(first);
    coordinator->save(second);
    // The calls return before their filing is finished, so the three overlap. Each must reserve
    // its name at the start; if names were taken only on completion, all three would choose the
    // same one.
    coordinator->fileInKnowledgeBase(first);
    coordinator->fileInKnowledgeBase(second);
    const ResearchReport third = filedReport(QStringLiteral("Same?"));
    coordinator->save(third);
    coordinator->fileInKnowledgeBase(third);
    pellix::test::await(coordinator->waitUntilIdle());
    // The expected date uses the default QLocale, not the `en_US` given to the coordinator as its
    // locale.
    const QString base = QLocale().toString(QDate(2026, 6, 1), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" — Same?");
    QStringList names;
    for (const auto &id : {first.id, second.id, third.id}) names.append(coordinator->report(id)->knowledgeSourceName.value_or(QString()));
    EXPECT_EQ(names, (QStringList{base, base + QStringLiteral(" (2)"), base + QStringLiteral(" (3)")}));
    const auto baseId = researchBaseId();
    ASSERT_TRUE(baseId.has_value());
    for (const QString &name : names) EXPECT_FALSE(chunksOf(*baseId, name).empty()) << name.toStdString();

    // The chunks are gone as soon as remove returns, with no wait, and only those of this report.
    // Its name becomes free again, so a new report gets the plain name although `(2)` and `(3)`
    // are still in use.
    coordinator->remove(first.id);
    EXPECT_TRUE(chunksOf(*baseId, base).empty());
    EXPECT_FALSE(chunksOf(*baseId, base + QStringLiteral(" (2)")).empty());
    EXPECT_EQ(coordinator->sourceNameFor(filedReport(QStringLiteral("Same?"))), base);
}

TEST_F(CoordinatorTest, ADeletionDuringFilingLeavesNoChunkBehind) {
    // Forty chunks instead of two, to give the removal a filing that is still at work.
    const ResearchReport report = filedReport(QStringLiteral("Deleted?"), 40);
    coordinator->save(report);
    coordinator->fileInKnowledgeBase(report);
    const QString name = coordinator->sourceNameFor(filedReport(QStringLiteral("Deleted?")));
    const QString taken = QLocale().toString(QDate(2026, 6, 1), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" — Deleted?");
    EXPECT_NE(name, taken);  // reserved while the filing is under way
    coordinator->remove(report.id);
    EXPECT_FALSE(coordinator->report(report.id).has_value());
    EXPECT_FALSE(QFile::exists(QDir(coordinator->researchStore().directory()).filePath(report.id + QStringLiteral(".json"))));
    // The filing has to notice that its report is gone and take back what it wrote. The base it
    // created remains, but the chunks and the reserved name do not, so the plain name can be given
    // out again.
    pellix::test::await(coordinator->waitUntilIdle());
    const auto baseId = researchBaseId();
    ASSERT_TRUE(baseId.has_value());
    EXPECT_TRUE(chunksOf(*baseId, taken).empty());
    EXPECT_EQ(coordinator->sourceNameFor(filedReport(QStringLiteral("Deleted?"))), taken);
}

TEST_F(CoordinatorTest, AWeeklyStandingAgentRepeatsTheQuestion) {
    ResearchReport report = filedReport(QString(50, u'q'));
    report.providerId = QStringLiteral("openai");
    report.model = QStringLiteral("gpt");
    const auto agent = coordinator->createWeeklyStandingAgent(report);
    // The 50-letter question is cut to 40 letters in the agent's name, while the goal keeps all
    // 50, so the shortening does not alter what is asked.
    EXPECT_EQ(agent->name(), QStringLiteral("Research: ") + QString(40, u'q'));
    EXPECT_TRUE(agent->goal().endsWith(QString(50, u'q')));
    EXPECT_EQ(agent->frequencyRaw(), store::rawValue(store::StandingAgentFrequency::weekly));
    EXPECT_EQ(agent->preferredHour(), 8);
    EXPECT_EQ(agent->providerId(), QStringLiteral("openai"));
    EXPECT_TRUE(store::liveModel<store::StandingAgent>(*context, agent->id()) != nullptr);
}

}  // namespace
