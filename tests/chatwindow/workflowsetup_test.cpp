/*
 * Drives the workflow setup sheet's view model against a chat thread held in a store opened in a
 * temporary directory. The sheet tests put a step list, or JSON that is no step list, into the
 * thread's config, build a view model over that thread, edit and save it, and read the steps back
 * from the same thread. The fixture shares the thread, its context and a running flag with the
 * view model, so a test can change the pipeline's state while a sheet is open. The pill test at
 * the end needs none of this and calls workflowPills directly.
 */
#include "Pellix_Mac/chatwindow/workflowsetupviewmodel.h"

#include "design/pelsymbols.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/discussionconfig.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using agents::StepStatus;
using agents::WorkflowStep;
using chatwindow::WorkflowSetupViewModel;

namespace {

class WorkflowSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("w.store")));
        context = std::move(*container->makeContext());
        thread = store::ChatThread::make(QStringLiteral("T"), QStringLiteral("Pipeline"), store::fromMicroseconds(0),
                                         store::ThreadMode::singleChat, std::nullopt);
        // The thread is inserted and saved before the test body, so each sheet works on an object
        // its context already holds. A failed save here is fatal and keeps the body from running.
        context->insert(thread);
        ASSERT_TRUE(context->save().has_value());
    }
    // Three stored steps, all done, each with its output.
    void storeThreeCompleted() {
        // The steps are stored with no dependencies, so a chain found after a save was built by
        // that save and not copied from the input.
        std::vector<WorkflowStep> steps;
        for (const QString &id : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
            steps.push_back({id, std::nullopt, QStringLiteral("do ") + id, {}, StepStatus::completed, QStringLiteral("out ") + id});
        thread->setDiscussionConfigJSON(agents::WorkflowSteps::toJSON(steps));
        thread->setMode(store::ThreadMode::workflow);
    }
    std::unique_ptr<WorkflowSetupViewModel> sheet() {
        chatwindow::WorkflowSetupServices s;
        s.context = context.get();
        // The flag is read at the time of the call, which lets a test flip it after the sheet is
        // built. The lambda holds the fixture, so a view model must not outlive it.
        s.isRunning = [this] { return running; };
        auto vm = std::make_unique<WorkflowSetupViewModel>(thread, std::move(s));
        // The tester checks the model's signals and indexes during the edits and aborts on a
        // broken rule. Each call replaces the previous tester, so just the newest sheet is
        // watched.
        tester = std::make_unique<QAbstractItemModelTester>(vm.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        return vm;
    }
    // value() throws when the config is not a step list, so a bad save fails the test and cannot
    // pass as an empty list.
    std::vector<WorkflowStep> written() const { return agents::WorkflowSteps::fromJSON(thread->discussionConfigJSON()).value(); }

    // Members are destroyed from the bottom up: the thread, context and container go before the
    // directory that holds the store's file.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<store::ChatThread> thread;
    std::unique_ptr<QAbstractItemModelTester> tester;
    bool running = false;
};

}  // namespace

TEST_F(WorkflowSetupTest, ANewPipelineStartsWithThreeStepsWrittenAsAChain) {
    // A group discussion's settings are not a step list.
    thread->setDiscussionConfigJSON(store::DiscussionConfig(QStringLiteral("openai"), QStringLiteral("m"), 4, 0, {}, {},
                                                            std::nullopt, std::nullopt, false, false, true)
                                        .toJSON());
    // The thread's own provider and model are what a step without an agent shows in its label,
    // checked below as the default.
    thread->select(QStringLiteral("anthropic"), QStringLiteral("claude-x"));
    auto vm = sheet();
    EXPECT_EQ(vm->saveTitle(), "Start");
    ASSERT_EQ(vm->rowCount(), 3);
    EXPECT_EQ(vm->index(1).data(WorkflowSetupViewModel::descriptionRole).toString(), "Analysis");
    EXPECT_EQ(vm->index(0).data(WorkflowSetupViewModel::agentLabelRole).toString(), QStringLiteral("Default (anthropic \u00B7 claude-x)"));
    EXPECT_FALSE(vm->index(0).data(WorkflowSetupViewModel::warningRole).toBool()) << "new and pending: no warning";
    ASSERT_TRUE(vm->save());
    const auto steps = written();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_TRUE(steps[0].dependsOn.isEmpty());
    // Saving links each step to the one before it, so the order of the rows is the order of the
    // run.
    EXPECT_EQ(steps[1].dependsOn, QStringList{steps[0].id});
    EXPECT_EQ(steps[2].dependsOn, QStringList{steps[1].id});
    for (const auto &s : steps) EXPECT_EQ(s.status, StepStatus::pending);
    // The fixture made this a singleChat thread; the save is what turns it into a workflow.
    EXPECT_EQ(thread->mode(), store::ThreadMode::workflow);
}

// A step that must run again comes back pending and without its output. The rerun spreads from the
// first changed position to the end, because each step depends on the one before: a new agent for
// B leaves A alone but resets B and C, giving false, true, true.
TEST_F(WorkflowSetupTest, EditsDecideWhichStepsRunAgain) {
    auto agent = store::AgentProfile::make(QStringLiteral("AG"), QStringLiteral("Ada"), QString(), QStringLiteral("openai"),
                                           QStringLiteral("gpt-x"), false, std::nullopt, QString(), QString(), std::nullopt);
    context->insert(agent);
    storeThreeCompleted();
    ASSERT_TRUE(context->save().has_value());
    struct Case {
        const char *name;
        std::function<void(WorkflowSetupViewModel &)> edit;
        std::vector<bool> rerun;  // per written step, in written order
    };
    // Changes are judged against the stored list, so an edit that is undone resets nothing. With C
    // on top, B still follows A but reruns because A does. Removing A leaves B without its
    // predecessor, which resets B and then C. A description of two blanks counts as a step, unlike
    // the empty one tried after the loop.
    const std::vector<Case> cases{
        {"nothing", [](auto &) {}, {false, false, false}},
        {"the second's agent", [](auto &vm) { vm.setAgent(1, QStringLiteral("AG")); }, {false, true, true}},
        {"last moved to the top", [](auto &vm) { vm.moveStep(2, 0); }, {true, true, true}},
        {"moved and moved back", [](auto &vm) { vm.moveStep(2, 0); vm.moveStep(0, 2); }, {false, false, false}},
        {"the first removed", [](auto &vm) { vm.removeStep(QStringLiteral("A")); }, {true, true}},
        {"a step added", [](auto &vm) { vm.addStep(QStringLiteral("  ")); }, {false, false, false, true}},
        {"text typed back", [](auto &vm) { vm.setDescription(0, QStringLiteral("x")); vm.setDescription(0, QStringLiteral("do A")); },
         {false, false, false}},
    };
    for (const auto &c : cases) {
        // The previous case's save rewrote the list, so the three completed steps are stored
        // afresh.
        storeThreeCompleted();
        auto vm = sheet();
        EXPECT_EQ(vm->saveTitle(), "Save");
        c.edit(*vm);
        ASSERT_TRUE(vm->save()) << c.name;
        const auto steps = written();
        ASSERT_EQ(steps.size(), c.rerun.size()) << c.name;
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].status == StepStatus::pending, c.rerun[i]) << c.name << " step " << i;
            EXPECT_EQ(!steps[i].output.has_value(), c.rerun[i]) << c.name << " step " << i;
            EXPECT_EQ(steps[i].dependsOn, i == 0 ? QStringList{} : QStringList{steps[i - 1].id}) << c.name;
        }
    }
    // The last case left three steps in the thread, which is the count that must stand here.
    auto vm = sheet();
    vm->addStep(QString());
    EXPECT_EQ(vm->rowCount(), 3) << "an empty field adds nothing";
}

TEST_F(WorkflowSetupTest, StoredOddsAreRepairedAndSaveWaitsForAStoppedPipeline) {
    // Both odd agent ids, the word "default" and an empty string, must come back as no agent.
    std::vector<WorkflowStep> steps{{"A", QStringLiteral("default"), "a", {}, StepStatus::inProgress, QStringLiteral("half")},
                                    {"B", QString(), "b", {}, StepStatus::completed, QStringLiteral("done")}};
    thread->setDiscussionConfigJSON(agents::WorkflowSteps::toJSON(steps));
    const auto before = thread->discussionConfigJSON();
    running = true;
    auto vm = sheet();
    EXPECT_FALSE(vm->canSave());
    EXPECT_EQ(vm->blockedText(), "Stop the pipeline to edit it");
    EXPECT_FALSE(vm->save());
    EXPECT_EQ(thread->discussionConfigJSON(), before) << "a running pipeline would overwrite the edit";
    running = false;
    // The same view model saves once the flag drops; no new sheet is needed.
    ASSERT_TRUE(vm->save());
    const auto out = written();
    EXPECT_EQ(out[0].status, StepStatus::pending) << "in progress comes back pending";
    // Repairing a stored value is not an edit: A turns pending yet keeps its partial output, and B
    // stays completed although the step before it will run again.
    EXPECT_EQ(out[0].output, QStringLiteral("half"));
    EXPECT_EQ(out[0].agentId, std::nullopt) << "\"default\" is no agent";
    EXPECT_EQ(out[1].agentId, std::nullopt);
    EXPECT_EQ(out[1].status, StepStatus::completed);
    EXPECT_EQ(out[1].dependsOn, QStringList{"A"}) << "written back as a chain";
}

TEST_F(WorkflowSetupTest, TheSheetOpensOnlyOnChatAndWorkflowThreads) {
    for (const auto &[mode, opens] : std::vector<std::pair<store::ThreadMode, bool>>{
             {store::ThreadMode::singleChat, true}, {store::ThreadMode::workflow, true}, {store::ThreadMode::agentGroup, false}}) {
        thread->setMode(mode);
        EXPECT_EQ(WorkflowSetupViewModel::opensOn(*thread), opens);
    }
}

TEST(WorkflowPills, NumberedPillsWithChevronsBetween) {
    std::vector<WorkflowStep> steps{{"A", std::nullopt, "Fetch", {}, StepStatus::completed, std::nullopt},
                                    {"B", std::nullopt, "", {}, StepStatus::inProgress, std::nullopt},
                                    {"C", std::nullopt, "Sum", {}, StepStatus::failed, std::nullopt}};
    const auto pills = chatwindow::workflowPills(steps);
    ASSERT_EQ(pills.size(), 3);
    EXPECT_EQ(pills[0].toMap().value("label").toString(), "1. Fetch");
    EXPECT_EQ(pills[1].toMap().value("label").toString(), "2.") << "an empty description: the number alone";
    EXPECT_EQ(pills[1].toMap().value("symbol").toString(), agents::iconName(StepStatus::inProgress));
    EXPECT_FALSE(pills[1].toMap().value("last").toBool());
    EXPECT_TRUE(pills[2].toMap().value("last").toBool()) << "no chevron after the last";
    // A single step is first and last at once, so it has no chevron.
    EXPECT_EQ(chatwindow::workflowPills({steps[0]}).front().toMap().value("last").toBool(), true);
    // Every status's symbol is drawn.
    for (const auto status : {StepStatus::pending, StepStatus::inProgress, StepStatus::completed, StepStatus::failed})
        EXPECT_TRUE(design::PelSymbols::contains(agents::iconName(status))) << agents::iconName(status).toStdString();
}
