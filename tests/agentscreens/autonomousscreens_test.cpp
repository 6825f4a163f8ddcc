/*
 * Tests the screens for autonomous runs: the list, the setup for a new run, and the view of a
 * single run with its steps and the answer to a pending one. A run view comes either from the
 * setup's start() or from the list's open(), and it does its work only when shown() is called.
 * Tests place runs and steps in the store in a chosen state, act on the view models, and read the
 * outcome from the same stored objects or from model columns. Runs and deletions finish through
 * the event loop, so tests wait for them.
 */
#include "Pellix_Mac/agentscreens/autonomousscreens.h"
#include "agents/autonomousagentengine.h"
#include "agentscreens/rolecolumn.h"
#include "app/shellfixture.h"
#include "store/modelliveness.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QJsonObject>

using namespace pellix;
using namespace pellix::shelltest;
using pellix::agentscreenstest::column;
using agentscreens::AutonomousRunsViewModel;
using agentscreens::AutonomousRunViewModel;
using store::AutonomousAgentRunStatus;
using store::AutonomousAgentStepApprovalState;

namespace {

// Engines with nothing behind them: no consent, so nothing is ever sent.
class AutonomousScreensTest : public ShellFixture {
protected:
    // The view models borrow raw pointers to members of the fixture, so they must not outlive it;
    // as locals of a test body they are destroyed first.
    agentscreens::AutonomousScreenServices services() {
        agentscreens::AutonomousScreenServices s;
        s.context = context.get();
        s.ownedWork = &ownedWork;
        s.storeWatch = watch.get();
        s.center = &center;
        s.clock = clock;
        // Each call makes a separate engine with its own default services, so runs share no engine
        // state.
        s.makeEngine = [] { return agents::AutonomousAgentEngine::make(std::make_shared<agents::AutonomousAgentServices>()); };
        return s;
    }

    // createdAt is in seconds and is scaled to microseconds for the store: 1'700'000'000 becomes
    // 1'700'000'000'000'000. It decides the order in the list.
    std::shared_ptr<store::AutonomousAgentRun> addRun(const QString &goal, AutonomousAgentRunStatus status, qint64 createdAt,
                                                      std::optional<QString> agentId = std::nullopt) {
        auto run = store::AutonomousAgentRun::make(text::makeUUIDString(), goal, agentId, QStringLiteral("openai"),
                                                   QStringLiteral("gpt-x"), status, 25, 0, 0, 0, 0,
                                                   store::fromMicroseconds(createdAt * 1'000'000), std::nullopt);
        context->insert(run);
        EXPECT_TRUE(context->save().has_value());
        return run;
    }

    // A step belongs to its run through the run's id, and the ordinal gives its place in the
    // trace. Without a result argument the step has none, which the trace explains by the approval
    // state.
    std::shared_ptr<store::AutonomousAgentStep> addStep(const std::shared_ptr<store::AutonomousAgentRun> &run, qint64 ordinal,
                                                        AutonomousAgentStepApprovalState state,
                                                        std::optional<QString> result = std::nullopt,
                                                        const QString &arguments = QStringLiteral(R"({"path":"x"})")) {
        auto step = store::AutonomousAgentStep::make(text::makeUUIDString(), run->id(), ordinal, QStringLiteral("Looking"),
                                                     QStringLiteral("mcp_write_file"), arguments,
                                                     result, true, state, store::currentDate());
        context->insert(step);
        EXPECT_TRUE(context->save().has_value());
        return step;
    }

    // Counts by fetching every run through the context that the view models also use.
    qsizetype storedRuns() { return context->fetch(store::FetchDescriptor<store::AutonomousAgentRun>())->size(); }

};

}  // namespace

TEST_F(AutonomousScreensTest, RunsNewestFirstWithTheirStatusWordsAndColours) {
    AutonomousRunsViewModel list(services());
    QAbstractItemModelTester tester(list.runsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(list.canCreate()) << "no agents, no new run";
    const struct {
        AutonomousAgentRunStatus status;
        const char *word, *color;
    } table[] = {
        {AutonomousAgentRunStatus::planning, "Planning", "systemBlue"},
        {AutonomousAgentRunStatus::pendingApproval, "Needs approval", "systemOrange"},
        {AutonomousAgentRunStatus::executing, "Running", "systemBlue"},
        {AutonomousAgentRunStatus::completed, "Completed", "systemGreen"},
        {AutonomousAgentRunStatus::failed, "Stopped", "statusDanger"},
        {AutonomousAgentRunStatus::stepLimitReached, "Step limit reached", "statusDanger"},
    };
    // Each run is one second newer than the one before, so the list must show the table backwards.
    // Prepending builds the expected order: "Step limit reached" first, "Planning" last.
    qint64 at = 1'700'000'000;
    QStringList words, colours;
    for (const auto &row : table) {
        // The goal repeats the status word, so one expected list serves both columns.
        addRun(QString::fromLatin1(row.word), row.status, at++);
        words.prepend(QString::fromLatin1(row.word));
        colours.prepend(QString::fromLatin1(row.color));
    }
    addAgent("Zed");
    // canCreate() was false with no agents and turns true only after this reload has picked up the
    // new one.
    list.reload();
    EXPECT_EQ(column(list.runsModel(), "goal"), words) << "newest first";
    EXPECT_EQ(column(list.runsModel(), "statusWord"), words);
    EXPECT_EQ(column(list.runsModel(), "statusColor"), colours);
    EXPECT_TRUE(list.canCreate());
}

TEST_F(AutonomousScreensTest, TheSetupPreselectsTheFirstAgentAndKeepsItsLimits) {
    addAgent("Zed");
    const auto ann = addAgent("Ann");
    AutonomousRunsViewModel list(services());
    list.showSetup();
    auto *setup = list.setup();
    ASSERT_TRUE(setup);
    // Options are sorted by name, so Ann comes first although Zed was stored earlier.
    EXPECT_EQ(setup->selectedAgentId(), ann->id());
    EXPECT_EQ(setup->agentOptions().front().toMap().value("name").toString(), "Ann");
    EXPECT_EQ(setup->stepLimit(), 25);
    // Presses beyond a bound change nothing: 25 falls to 5 and stays there, then rises to 100 and
    // stays. A value set directly is also moved onto an increment, 42 to 40.
    for (int i = 0; i < 10; ++i) setup->decreaseStepLimit();
    EXPECT_EQ(setup->stepLimit(), 5);
    for (int i = 0; i < 30; ++i) setup->increaseStepLimit();
    EXPECT_EQ(setup->stepLimit(), 100);
    setup->setStepLimit(42);
    EXPECT_EQ(setup->stepLimit(), 40) << "on the increments";

    setup->setGoal(QStringLiteral(" \t\n\r\n "));
    EXPECT_FALSE(setup->canStart());
    // start() repeats the check behind canStart(), so calling it with a blank goal creates no run.
    setup->start();
    EXPECT_FALSE(setup->run());
    setup->setGoal(QStringLiteral("  Tidy up \n"));
    EXPECT_TRUE(setup->canStart());
    // The goal is valid here, so it is the agent lookup inside start() that refuses.
    setup->setSelectedAgentId(QStringLiteral("gone"));
    setup->start();
    EXPECT_FALSE(setup->run()) << "an agent that is no option starts nothing";

    list.showSetup();
    // From here the old pointer is only compared; the fresh setup is always reached through
    // list.setup().
    EXPECT_NE(list.setup(), setup);
    EXPECT_EQ(list.setup()->selectedAgentId(), ann->id()) << "each opening starts afresh";
    EXPECT_TRUE(list.setup()->goal().isEmpty());
}

// Shown again is not a second run; only another Start is.
TEST_F(AutonomousScreensTest, EachStartRunsOnceHoweverOftenItsViewIsShown) {
    addAgent("Scout");
    AutonomousRunsViewModel list(services());
    list.showSetup();
    auto *setup = list.setup();
    setup->setGoal(QStringLiteral("  Find the file \n"));
    setup->start();
    // A QPointer turns null when its object is destroyed, which the last check of this test relies
    // on.
    QPointer<AutonomousRunViewModel> first = setup->run();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->goal(), "Find the file");
    // start() only prepares the view. The run is stored on the first shown().
    EXPECT_EQ(storedRuns(), 0) << "nothing is written before the view shows";
    first->shown();
    first->shown();
    ASSERT_TRUE(test::runUntil([&] { return !first->isRunning(); }));
    // Showing the view after the run has ended must not start it again, so the count stays at 1.
    first->shown();
    EXPECT_EQ(storedRuns(), 1);

    // Leaving the run view keeps the goal and the agent, so Start works again without entering
    // them.
    setup->back();
    EXPECT_FALSE(setup->run());
    setup->start();
    setup->run()->shown();
    EXPECT_EQ(storedRuns(), 2);
    // The old view is destroyed through the event loop at a later point, so the test waits instead
    // of checking at once.
    ASSERT_TRUE(test::runUntil([&] { return !first; })) << "the earlier view is gone";
}

TEST_F(AutonomousScreensTest, OpeningADeletedRunShowsNothingAndARunWithoutItsAgentShowsStopped) {
    const auto agent = addAgent("Gone soon");
    // The stored run still awaits approval and names an agent that is deleted below, so nobody can
    // carry it on.
    const auto orphan = addRun(QStringLiteral("Orphan"), AutonomousAgentRunStatus::pendingApproval, 1'700'000'001, agent->id());
    addStep(orphan, 0, AutonomousAgentStepApprovalState::notNeeded, QStringLiteral("{\"ok\":1}"));
    const auto pending = addStep(orphan, 1, AutonomousAgentStepApprovalState::pending);
    const auto deleted = addRun(QStringLiteral("Deleted"), AutonomousAgentRunStatus::completed, 1'700'000'002);
    AutonomousRunsViewModel list(services());
    // The list is built before these deletions, so it has already had the chance to load both
    // objects. Opening must therefore check that the run still exists.
    deleteElsewhere(store::AutonomousAgentRun::description(), deleted->id());
    deleteElsewhere(store::AgentProfile::description(), agent->id());
    list.reload();
    EXPECT_FALSE(list.open(deleted->id()));
    EXPECT_FALSE(list.openRun());

    ASSERT_TRUE(list.open(orphan->id()));
    auto *view = list.openRun();
    QAbstractItemModelTester tester(view->stepsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Showing the run is what finds the agent missing and moves the status from pendingApproval to
    // failed.
    view->shown();
    EXPECT_EQ(view->stepsModel()->rowCount(), 2);
    EXPECT_EQ(orphan->status(), AutonomousAgentRunStatus::failed);
    EXPECT_TRUE(view->hasPendingStep()) << "its left-over step still shows";
    EXPECT_FALSE(view->canAnswer()) << "but a stopped run is not answered";
    // Both actions have to respect canAnswer() themselves: no sheet opens and the step stays
    // pending.
    view->approve();
    view->askToDeny();
    EXPECT_FALSE(view->showingDenySheet());
    EXPECT_EQ(pending->approvalState(), AutonomousAgentStepApprovalState::pending);
    list.reload();
    // A failed run is worded "Stopped" in the list.
    EXPECT_EQ(column(list.runsModel(), "statusWord"), QStringList{"Stopped"});
}

// Deny's reason: none typed is "Denied by user"; Cancel keeps what was typed; the reason reaches
// the step whole (the engine escapes it for JSON rather than rewriting its quotes).
TEST_F(AutonomousScreensTest, DenyEndsTheRunWithItsReason) {
    const auto agent = addAgent("Scout");
    const struct {
        QString typed;
        const char *stored;
    } cases[] = {{QString(), "Denied by user"}, {QStringLiteral("Not \"that\" file"), "Not \"that\" file"}};
    // Each case needs its own run, because a denial ends the run.
    for (const auto &c : cases) {
        const auto run = addRun(QStringLiteral("Write"), AutonomousAgentRunStatus::pendingApproval, 1'700'000'000, agent->id());
        // The path contains U+202E, which makes the text after it display from right to left: "a",
        // the override and "txt.exe" would look like "aexe.txt".
        const auto step = addStep(run, 0, AutonomousAgentStepApprovalState::pending, std::nullopt,
                                  QString::fromUtf8("{\"path\":\"a\u202Etxt.exe\"}"));
        AutonomousRunsViewModel list(services());
        ASSERT_TRUE(list.open(run->id()));
        auto *view = list.openRun();
        view->shown();
        ASSERT_TRUE(view->canAnswer());
        EXPECT_FALSE(view->pendingArguments().contains(QChar(0x202E))) << "an override shown raw reverses what is read";
        // The control character is replaced by visible text, a backslash followed by u{202E}, so
        // the reader sees the real order of the name.
        EXPECT_TRUE(view->pendingArguments().contains(QStringLiteral("\\u{202E}")));
        EXPECT_FALSE(view->showsThinking());
        view->askToDeny();
        EXPECT_TRUE(view->showingDenySheet());
        view->setDenyReason(c.typed);
        // Cancelling closes the sheet but keeps the text. The sheet is then reopened and confirmed
        // without typing again, so the stored reason proves that the text survived.
        view->cancelDeny();
        EXPECT_FALSE(view->showingDenySheet());
        EXPECT_EQ(view->denyReason(), c.typed) << "Cancel keeps it";
        view->askToDeny();
        view->confirmDeny();
        // Confirming clears the reason, so it can't carry over to a later denial.
        EXPECT_TRUE(view->denyReason().isEmpty());
        EXPECT_EQ(step->approvalState(), AutonomousAgentStepApprovalState::denied);
        EXPECT_EQ(run->status(), AutonomousAgentRunStatus::failed);
        EXPECT_FALSE(view->hasPendingStep());
        // The reason is read back by parsing the JSON. In the second case its quotation marks must
        // be escaped, or the parse would yield an empty object and both checks below would fail.
        const auto result = QJsonDocument::fromJson(step->resultJSON().value_or(QString()).toUtf8()).object();
        EXPECT_EQ(result.value("reason").toString(), QString::fromUtf8(c.stored));
        EXPECT_TRUE(result.value("denied").toBool());
    }
}

TEST_F(AutonomousScreensTest, DeletingRowsDeletesExactlyThoseRunsAndTheirSteps) {
    const auto a = addRun(QStringLiteral("A"), AutonomousAgentRunStatus::completed, 1'700'000'001);
    const auto b = addRun(QStringLiteral("B"), AutonomousAgentRunStatus::completed, 1'700'000'002);
    const auto c = addRun(QStringLiteral("C"), AutonomousAgentRunStatus::completed, 1'700'000'003);
    // One step for each run, so the single step left at the end shows which run kept its own.
    for (const auto &r : {a, b, c}) addStep(r, 0, AutonomousAgentStepApprovalState::notNeeded, QStringLiteral("{}"));
    AutonomousRunsViewModel list(services());
    list.deleteRuns({a->id(), c->id()});
    ASSERT_TRUE(test::runUntil([&] { return list.runsModel()->rowCount() == 1; }));
    EXPECT_EQ(column(list.runsModel(), "goal"), QStringList{"B"});
    // Read as soon as the row count reaches 1, so the steps must be gone by the time the list
    // shows the deletion.
    const auto steps = context->fetch(store::FetchDescriptor<store::AutonomousAgentStep>());
    ASSERT_EQ(steps->size(), 1u);
    EXPECT_EQ(steps->front()->runId(), b->id());
}

// What a trace row shows for each kind of step: the declared end shows only its note; a step
// without a result says why by its approval state.
TEST_F(AutonomousScreensTest, TraceRowsFollowTheirStepsState) {
    // The five steps cover a result, a denial, an approval without a result, a tool that needed no
    // approval, and the declared end. Only the first two have an outcome; the others read
    // "waiting".
    const auto run = addRun(QStringLiteral("Done"), AutonomousAgentRunStatus::completed, 1'700'000'000);
    addStep(run, 0, AutonomousAgentStepApprovalState::notNeeded, QStringLiteral("{\"ok\":1}"));
    addStep(run, 1, AutonomousAgentStepApprovalState::denied);
    addStep(run, 2, AutonomousAgentStepApprovalState::approved);
    // Built directly because addStep() fixes the note, the tool and the flag after the result.
    // That flag is true there and false for these two steps, and the symbols divide the same way,
    // pencil against eye.
    auto read = store::AutonomousAgentStep::make(text::makeUUIDString(), run->id(), 3, std::nullopt,
                                                 QStringLiteral("mcp_calculator"), QStringLiteral("{}"), std::nullopt, false,
                                                 AutonomousAgentStepApprovalState::notNeeded, store::currentDate());
    // The engine's own tool name marks a step as the declared end, so declaresComplete is true for
    // this row alone.
    auto end = store::AutonomousAgentStep::make(text::makeUUIDString(), run->id(), 4, QStringLiteral("All done."),
                                                agents::AutonomousAgentEngine::completedToolName, QStringLiteral("{}"),
                                                std::nullopt, false, AutonomousAgentStepApprovalState::notNeeded,
                                                store::currentDate());
    context->insert(read);
    context->insert(end);
    ASSERT_TRUE(context->save().has_value());
    AutonomousRunsViewModel list(services());
    ASSERT_TRUE(list.open(run->id()));
    auto *view = list.openRun();
    view->shown();
    const auto *steps = view->stepsModel();
    // Expected values follow the ordinals 0 to 4.
    EXPECT_EQ(column(steps, "outcome"), (QStringList{"result", "denied", "waiting", "waiting", "waiting"}));
    EXPECT_EQ(column(steps, "symbol"), (QStringList{"pencil.circle", "pencil.circle", "pencil.circle", "eye.circle", "eye.circle"}));
    // column() returns each value as text, so booleans are compared as words.
    EXPECT_EQ(column(steps, "declaresComplete"), (QStringList{"false", "false", "false", "false", "true"}));
    EXPECT_EQ(column(steps, "planningNote").last(), "All done.");
    EXPECT_FALSE(view->hasPendingStep());
    EXPECT_FALSE(view->showsThinking()) << "a finished run is only shown";
}

// The trace gets a long result cut before any text item lays it out, never inside a character.
TEST(AutonomousTraceText, ALongResultIsCutBeforeItReachesTheRow) {
    // A short result passes through unchanged, with no ellipsis.
    EXPECT_EQ(agentscreens::traceResultText(QStringLiteral("{\"ok\":1}")), "{\"ok\":1}");
    const QString huge(60'000, QLatin1Char('x'));
    const QString cut = agentscreens::traceResultText(huge);
    // The limit of 401 leaves room for 400 UTF-16 units and the ellipsis, which is one unit.
    EXPECT_LE(cut.size(), 401);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
    // The emoji takes two UTF-16 units, at indexes 399 and 400. A plain cut after 400 units would
    // keep its first half and lose the second.
    QString emoji = QString(399, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
    const QString atBoundary = agentscreens::traceResultText(emoji);
    // The last character is the ellipsis, so the one before it is the last kept from the text and
    // must not be the first half of a pair.
    EXPECT_FALSE(atBoundary.at(atBoundary.size() - 2).isHighSurrogate()) << "half an emoji left at the cut";
}
