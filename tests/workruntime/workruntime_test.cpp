// The runtime over the real engine and store, with the model's replies scripted.
#include "workruntime/workruntime.h"

#include "work/workenginesupport.h"
#include "work/workstore.h"
#include "workruntime/workcopy.h"
#include "workruntime/workhost.h"

using namespace pellix;
using namespace pellix::work;
using namespace pellix::work::test;
using namespace pellix::workruntime;
using pellix::test::runUntil;
using S = WorkRunState;

namespace {

// Builds a runtime on the engine, store, access and defaults that the base fixture has set up. The
// runtime and the engine therefore see the same runs, and a test can check a result through the
// runtime, the store or the files on disk.
class RuntimeTest : public EngineFixture {
public:
    void SetUp() override {
        EngineFixture::SetUp();
        // The base SetUp has to run first, because makeRuntime copies its engine and store
        // pointers into the services. A new runtime reports hidden until applyGate is called, so
        // the tests that use this one start from available.
        runtime = makeRuntime();
        runtime->applyGate();
    }
    // A second call gives a separate runtime over the same store, which is how the wipe test
    // checks what a restart would load.
    std::unique_ptr<WorkRuntime> makeRuntime() {
        WorkRuntime::Services s;
        s.engine = engine;
        s.store = store;
        s.access = access;
        s.defaults = defaults;
        s.visibility = visibility;
        // A fixed clock lets the project test compare createdAt with an exact 5000.
        s.now = [] { return std::int64_t(5000); };
        return std::make_unique<WorkRuntime>(std::move(s));
    }
    // A run of the selected project that planned, wrote A/notes.txt once approved, and finished.
    QString finishedWrite(const QByteArray &content = "second line\n") {
        // The replies are used in order: the plan, then the tool call, then the closing text.
        // Newlines are the one thing escaped for the JSON string, so content with quotes or
        // backslashes would break the call's arguments.
        client->replies = {textReply(QStringLiteral("1. Rewrite the notes")),
                           callReply(QStringLiteral("work_write_file"),
                                     QStringLiteral("{\"path\":\"A/notes.txt\",\"content\":\"%1\"}")
                                         .arg(QString::fromUtf8(content).replace(QStringLiteral("\n"), QStringLiteral("\\n")))),
                           textReply(QStringLiteral("Rewrote the notes."))};
        runtime->startRun(QStringLiteral("Rewrite the notes"), QStringLiteral("scripted"), QStringLiteral("m"), model());
        const QString id = runtime->selectedRunId().value_or(QString());
        EXPECT_TRUE(waitFor(id, S::planReady));
        // The run has to be in planReady before this call, and in waitingApproval before decide,
        // since a decision on a run that isn't waiting is ignored. The waits are non-fatal
        // expectations, so a missed state is reported but the helper still goes on and returns the
        // id.
        runtime->beginRun(id);
        EXPECT_TRUE(waitFor(id, S::waitingApproval));
        runtime->decide(id, true);
        EXPECT_TRUE(waitFor(id, S::completed));
        return id;
    }

    // Declared before visibility, whose callback increments it. SetUp's applyGate already counts
    // here, so a test that wants exact numbers resets it first.
    int announced = 0;
    std::shared_ptr<WorkVisibility> visibility = std::make_shared<WorkVisibility>([this] { ++announced; });
    std::unique_ptr<WorkRuntime> runtime;
};

}  // namespace

TEST_F(RuntimeTest, TheFirstRecomputeShowsWorkModeOnceAndEachFlipIsAnnounced) {
    // A flag of its own, since the fixture's flag was already made visible in SetUp and could not
    // show the first flip.
    auto flag = std::make_shared<WorkVisibility>([this] { ++announced; });
    announced = 0;
    // With just a visibility service set, the gate can still be recomputed, and with no gate given
    // it answers available.
    WorkRuntime::Services s;
    s.visibility = flag;
    WorkRuntime viewer(std::move(s));
    EXPECT_EQ(viewer.availability(), WorkAvailability::hidden);
    EXPECT_FALSE(flag->isVisible());
    viewer.applyGate();
    EXPECT_EQ(viewer.availability(), WorkAvailability::available);
    EXPECT_TRUE(flag->isVisible());
    EXPECT_EQ(announced, 1);
    viewer.applyGate();
    EXPECT_EQ(announced, 1) << "the same answer announces nothing";
    // needsSync still counts as visible. Moving from available to needsSync changes the
    // availability but not the flag, so the count stays at 1 until the gate says hidden.
    viewer.setGate([] { return WorkAvailability::needsSync; });
    viewer.applyGate();
    EXPECT_TRUE(flag->isVisible());
    EXPECT_EQ(announced, 1);
    viewer.setGate([] { return WorkAvailability::hidden; });
    viewer.applyGate();
    EXPECT_FALSE(flag->isVisible());
    EXPECT_EQ(announced, 2);
    flag->reset();
    EXPECT_EQ(announced, 2) << "a clear flag stays quiet";
}

TEST_F(RuntimeTest, ProjectNamesAreCleanedCutAndUniqueByFolder) {
    struct Case {
        QString given;
        QString stored;
    };
    // Spaces and tabs are trimmed from the ends before the remaining control characters turn into
    // spaces. That is why "\nName\n" keeps a space on both sides, while " \t Plans \t" loses its
    // padding. With the two steps swapped, the fourth case would give "Name".
    const Case cases[] = {
        {QStringLiteral("   "), QStringLiteral("Untitled project")},
        {QString(100, u'x'), QString(80, u'x')},
        {QStringLiteral("a\tb"), QStringLiteral("a b")},
        {QStringLiteral("\nName\n"), QStringLiteral(" Name ")},
        {QStringLiteral(" \t Plans \t"), QStringLiteral("Plans")},
    };
    for (const auto &c : cases) {
        const auto p = runtime->createProject(c.given, {});
        EXPECT_EQ(p.name, c.stored) << c.given.toStdString();
        // Creating a project also selects it, which later tests rely on when they start a run
        // straight afterwards.
        EXPECT_EQ(runtime->selectedProjectId(), p.id);
        EXPECT_EQ(p.createdAt, 5000);
    }
    tree.mkdir(QStringLiteral("one/Docs"));
    tree.mkdir(QStringLiteral("two/Docs"));
    // The second path ends in a slash and still yields the name Docs, which then clashes with the
    // first and becomes "Docs 2".
    const auto p = runtime->createProject(QStringLiteral("Docs"), {tree.path(QStringLiteral("one/Docs")), tree.path(QStringLiteral("two/Docs/"))});
    // The root path has no last part to take a name from, so the fallback "Folder" is used.
    runtime->addFolder(p.id, QStringLiteral("/"));
    const auto stored = store->loadProjects();
    // Seven is the fixture's own project, the five cases above and the Docs project.
    ASSERT_EQ(stored.size(), 7u);
    ASSERT_EQ(stored.back().folders.size(), 3u);
    EXPECT_EQ(stored.back().folders[0].name, QStringLiteral("Docs"));
    EXPECT_EQ(stored.back().folders[1].name, QStringLiteral("Docs 2"));
    EXPECT_EQ(stored.back().folders[2].name, QStringLiteral("Folder"));
    EXPECT_NE(stored.back().folders[0].id, stored.back().folders[1].id);

    // Renaming stores the text exactly as given, unlike creating: the padding stays, and an empty
    // name is not replaced by "Untitled project".
    runtime->renameProject(p.id, QStringLiteral("  spaced  "));
    EXPECT_EQ(runtime->project(p.id)->name, QStringLiteral("  spaced  "));
    runtime->renameProject(p.id, QString());
    EXPECT_EQ(store->loadProjects().back().name, QString());
    runtime->removeFolder(p.id, stored.back().folders[1].id);
    EXPECT_EQ(store->loadProjects().back().folders.size(), 2u);
    // An unknown project id must leave the stored list untouched, neither failing nor creating an
    // entry.
    const auto before = store->loadProjects();
    runtime->renameProject(QStringLiteral("nobody"), QStringLiteral("x"));
    runtime->addFolder(QStringLiteral("nobody"), QStringLiteral("/tmp"));
    EXPECT_EQ(store->loadProjects(), before);
    EXPECT_FALSE(runtime->project(std::nullopt));
    EXPECT_TRUE(runtime->runsOf(std::nullopt).empty());
    EXPECT_FALSE(runtime->run(std::nullopt));

    // Three folders of one name, and one added after the second was removed: no name twice, so
    // a path always reaches the folder it names.
    for (const char *sub : {"t/a/Docs", "t/b/Docs", "t/c/Docs", "t/d/Docs"}) tree.mkdir(QString::fromLatin1(sub));
    const auto three = runtime->createProject(QStringLiteral("Three"), {tree.path(QStringLiteral("t/a/Docs")), tree.path(QStringLiteral("t/b/Docs")),
                                                                     tree.path(QStringLiteral("t/c/Docs"))});
    const auto names = [&] {
        QStringList out;
        const auto project = runtime->project(three.id);  // named: the loop outlives a temporary
        for (const auto &f : project->folders) out << f.name;
        return out;
    };
    EXPECT_EQ(names(), (QStringList{"Docs", "Docs 2", "Docs 3"}));
    // Removing the second folder leaves Docs and Docs 3. The next one added takes the lowest free
    // number, 2, and the one after it takes 4. Numbering by folder count would have offered 3
    // again and made two folders share a name. New folders go to the end, so the list order need
    // not follow the numbers.
    runtime->removeFolder(three.id, three.folders[1].id);
    runtime->addFolder(three.id, tree.path(QStringLiteral("t/d/Docs")));
    runtime->addFolder(three.id, tree.path(QStringLiteral("t/b/Docs")));
    EXPECT_EQ(names(), (QStringList{"Docs", "Docs 3", "Docs 2", "Docs 4"}));
}

TEST_F(RuntimeTest, RefusedStartsSayWhyInTheBannerAndKeepTheSelection) {
    // No project selected: nothing at all.
    runtime->setSelectedProjectId(std::nullopt);
    runtime->startRun(QStringLiteral("Tidy"), QStringLiteral("scripted"), QStringLiteral("m"), model());
    EXPECT_FALSE(runtime->banner());
    EXPECT_TRUE(runtime->runs().empty());

    // The new project is selected and has no folders, so a start with a proper task text gets as
    // far as the folder check.
    runtime->createProject(QStringLiteral("Empty"), {});
    runtime->startRun(QStringLiteral("Tidy"), QStringLiteral("scripted"), QStringLiteral("m"), model());
    EXPECT_EQ(runtime->banner(), QStringLiteral("Add a folder to this project first."));

    // The fixture's project has a folder, so the empty task text is now what stops the start.
    runtime->setSelectedProjectId(project.id);
    runtime->startRun(QString(), QStringLiteral("scripted"), QStringLiteral("m"), model());
    EXPECT_EQ(runtime->banner(), QStringLiteral("Write what you want done first."));

    runtime->setGate([] { return WorkAvailability::needsSync; });
    runtime->applyGate();
    runtime->startRun(QStringLiteral("Tidy"), QStringLiteral("scripted"), QStringLiteral("m"), model());
    EXPECT_EQ(runtime->banner(), WorkRuntime::unavailableNotice);
    EXPECT_TRUE(runtime->runs().empty());

    runtime->setGate([] { return WorkAvailability::available; });
    runtime->applyGate();
    // A held reply keeps the first run unfinished, so the second start meets a run that is still
    // going.
    client->replies = {heldReply()};
    runtime->startRun(QStringLiteral("Tidy"), QStringLiteral("scripted"), QStringLiteral("m"), model());
    const auto first = runtime->selectedRunId();
    ASSERT_TRUE(first);
    EXPECT_EQ(runtime->banner(), WorkRuntime::unavailableNotice) << "a start clears no banner";
    // The refusal replaces the old banner, adds no run and leaves the first run selected.
    runtime->startRun(QStringLiteral("Again"), QStringLiteral("scripted"), QStringLiteral("m"), model());
    EXPECT_EQ(runtime->banner(), QStringLiteral("Another Work run is still going. Wait for it to finish or stop it first."));
    EXPECT_EQ(runtime->selectedRunId(), first);
    ASSERT_EQ(runtime->runs().size(), 1u);
    // Without this the held run would still be going when the fixture is torn down.
    runtime->stop(*first);
}

TEST_F(RuntimeTest, DecideOnlyAnswersAWaitingApprovalAndUndoSetsEachBanner) {
    const QString id = finishedWrite();
    // The model addresses the file by the project's folder name A, while on disk the directory is
    // a.
    EXPECT_EQ(tree.read(QStringLiteral("a/notes.txt")), QByteArray("second line\n"));
    // A copy, so the change and its id stay usable while the undo calls below alter the stored
    // run.
    const WorkRun run = *runtime->run(id);
    ASSERT_EQ(run.changes.size(), 1u);
    const auto history = run.approvalHistory;
    // Were this late refusal accepted, it would show up as a new history entry or a changed state.
    runtime->decide(id, false);  // the run no longer waits
    EXPECT_EQ(runtime->run(id)->approvalHistory, history);
    EXPECT_EQ(runtime->run(id)->state, S::completed);

    // The file changed after the run: refused, then restored anyway.
    tree.file(QStringLiteral("a/notes.txt"), "edited by hand\n");
    // The last argument says whether to restore over a newer edit. With false the hand edit stays
    // on disk; with true the file returns to "first line", its content before the run, not to what
    // the run wrote. Undo finishes later, so the banner is awaited before the file is read.
    runtime->undo(id, run.changes[0].id, false);
    ASSERT_TRUE(pellix::test::runUntil([&] { return runtime->banner() == WorkCopy::undoRefused; }));
    EXPECT_EQ(tree.read(QStringLiteral("a/notes.txt")), QByteArray("edited by hand\n"));
    runtime->undo(id, run.changes[0].id, true);
    ASSERT_TRUE(pellix::test::runUntil([&] { return runtime->banner() == WorkCopy::undone; }));
    EXPECT_EQ(tree.read(QStringLiteral("a/notes.txt")), QByteArray("first line\n"));
    // Clears the earlier "undone" text; otherwise the wait for some banner would succeed at once
    // on the old one.
    runtime->setBanner(std::nullopt);
    runtime->undo(id, QStringLiteral("no-such-change"), false);
    ASSERT_TRUE(pellix::test::runUntil([&] { return runtime->banner().has_value(); }));
    EXPECT_NE(runtime->banner(), WorkCopy::undone);
    EXPECT_NE(runtime->banner(), WorkCopy::undoRefused);
    EXPECT_FALSE(runtime->banner()->isEmpty());

    // Diff texts: the stored diff, a move's target, nothing otherwise.
    EXPECT_EQ(runtime->diff(id, run.changes[0]),
              QStringLiteral("--- A/notes.txt\n+++ A/notes.txt\n@@ -1,1 +1,1 @@\n-first line\n+second line\n"));
    // An altered copy is enough here, because diff reads hasDiff, kind and label from the change
    // it is handed. With hasDiff off, a move is described by its label and a create gives an empty
    // text.
    WorkChange moved = run.changes[0];
    moved.hasDiff = false;
    moved.kind = WorkChangeKind::move;
    moved.label = QStringLiteral("A/old/notes.txt");
    EXPECT_EQ(runtime->diff(id, moved), QStringLiteral("Moved to A/old/notes.txt"));
    moved.kind = WorkChangeKind::create;
    EXPECT_EQ(runtime->diff(id, moved), QString());
}

TEST_F(RuntimeTest, DeletingRunsAndProjectsMovesTheSelectionAndWipingKeepsIt) {
    const QString first = finishedWrite();
    const QString second = finishedWrite("third line\n");
    ASSERT_EQ(runtime->runsOf(project.id).size(), 2u);
    EXPECT_EQ(runtime->runsOf(project.id).front().id, second) << "newest first";
    runtime->setSelectedRunId(second);
    // Deleting a run that isn't selected leaves the selection alone; deleting the selected one,
    // with none left, clears it.
    runtime->deleteRun(first);
    EXPECT_EQ(runtime->selectedRunId(), second);
    runtime->deleteRun(second);
    EXPECT_FALSE(runtime->selectedRunId());
    EXPECT_TRUE(runtime->runs().empty());
    EXPECT_FALSE(store->loadRun(second));

    const QString kept = finishedWrite("fourth line\n");
    const auto other = runtime->createProject(QStringLiteral("Other"), {});
    // Creating Other selected it, so the first project is selected again to make the deletion hit
    // the current selection. The selection then passes to the remaining project, and to nothing
    // once that is gone too.
    runtime->setSelectedProjectId(project.id);
    runtime->deleteProject(project.id);
    EXPECT_EQ(runtime->selectedProjectId(), other.id);
    EXPECT_FALSE(engine->run(kept)) << "its runs went first";
    runtime->deleteProject(other.id);
    EXPECT_FALSE(runtime->selectedProjectId());
    EXPECT_TRUE(store->loadProjects().empty());

    const auto again = runtime->createProject(QStringLiteral("Again"), {tree.path(QStringLiteral("a"))});
    const QString last = finishedWrite("fifth line\n");
    runtime->setBanner(QStringLiteral("kept"));
    // Wiping empties the lists in memory and in the store but leaves the selected ids as they
    // were. Until the selection changes, they name a project and a run that can no longer be
    // found.
    runtime->wipeLocalState();
    EXPECT_TRUE(runtime->projects().empty());
    EXPECT_TRUE(runtime->runs().empty());
    EXPECT_TRUE(store->loadProjects().empty());
    EXPECT_EQ(runtime->selectedProjectId(), again.id);
    EXPECT_EQ(runtime->selectedRunId(), last);
    EXPECT_EQ(runtime->banner(), QStringLiteral("kept"));
    // A new runtime over the same store finds nothing either.
    EXPECT_TRUE(makeRuntime()->projects().empty());
}

TEST_F(RuntimeTest, TheHostRecomputesOnlyWhileItHoldsARuntime) {
    WorkHost host;
    host.appBecameActive();  // nothing installed: nothing happens
    EXPECT_FALSE(host.runtime());
    auto flag = std::make_shared<WorkVisibility>();
    WorkRuntime::Services s;
    s.visibility = flag;
    auto installed = std::make_shared<WorkRuntime>(std::move(s));
    // Installing does not recompute by itself: the flag stays off until the app becomes active,
    // and then flips a little later, hence the runUntil.
    host.install(installed);
    EXPECT_EQ(host.runtime(), installed);
    EXPECT_FALSE(flag->isVisible());
    host.appBecameActive();
    EXPECT_TRUE(runUntil([&] { return flag->isVisible(); }));
    // Setting a gate does not apply it. It is set to hidden so that a refresh after the reset
    // would turn the flag off and be noticed.
    installed->setGate([] { return WorkAvailability::hidden; });
    host.reset();
    host.appBecameActive();
    // There is no event to wait for when nothing should happen, so the loop runs for 50 ms to give
    // a stray refresh time to show.
    pellix::test::spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(flag->isVisible()) << "a reset host refreshes nothing";
    EXPECT_FALSE(host.runtime());
}

TEST(PreviewRuntime, ShowsTheFixtureKeepsItsOwnSettingsAndAnswersLocally) {
    WorkFixtureData fixture;
    fixture.availability = WorkAvailability::needsSync;
    fixture.projects = {WorkProject{QStringLiteral("p1"), QStringLiteral("One"), 1, {}}, WorkProject{QStringLiteral("p2"), QStringLiteral("Two"), 2, {}}};
    WorkRun run;
    run.id = QStringLiteral("r1");
    fixture.runs = {run};
    // One view waits for an approval and the other has none, which is what separates the answers
    // checked at the end.
    worksync::WorkRunView waiting, plain;
    waiting.id = QStringLiteral("v1");
    waiting.approval = worksync::WorkApprovalView{};
    waiting.approval->id = QStringLiteral("a1");
    plain.id = QStringLiteral("v2");
    fixture.remote = {waiting, plain};
    fixture.diffs = {{QStringLiteral("c1"), QStringLiteral("+new line")}};
    fixture.shareOn = true;

    int flips = 0;
    auto flag = std::make_shared<WorkVisibility>([&] { ++flips; });
    // The constructor applies the fixture's availability at once, so the flag flips without
    // applyGate, and the first project and first run come up selected.
    WorkRuntime preview(fixture, WorkRuntime::Role::viewer, flag);
    EXPECT_FALSE(preview.isLive());
    EXPECT_EQ(preview.availability(), WorkAvailability::needsSync);
    EXPECT_TRUE(flag->isVisible());
    EXPECT_EQ(flips, 1);
    EXPECT_EQ(preview.selectedProjectId(), QStringLiteral("p1"));
    EXPECT_EQ(preview.selectedRunId(), QStringLiteral("r1"));
    EXPECT_EQ(preview.remote().size(), 2u);
    EXPECT_TRUE(preview.shareOn());
    WorkChange change;
    change.id = QStringLiteral("c1");
    EXPECT_EQ(preview.diff(QStringLiteral("r1"), change), QStringLiteral("+new line"));
    // A live runtime would describe a move by its label; here an id missing from the fixture's
    // diffs gives an empty text.
    change.id = QStringLiteral("c2");
    change.kind = WorkChangeKind::move;
    EXPECT_EQ(preview.diff(QStringLiteral("r1"), change), QString()) << "the fixture's diffs only";

    // The gate is ignored; the share switch lands in the preview's own settings.
    preview.setGate([] { return WorkAvailability::hidden; });
    pellix::test::await(preview.recompute());
    EXPECT_EQ(preview.availability(), WorkAvailability::needsSync);
    preview.setShare(false);
    EXPECT_EQ(preview.defaults()->value(WorkRuntime::shareKey), QVariant(false));
    // Built from the same fixture, yet with separate settings. The share key is unset here
    // although the fixture has shareOn true, so the fixture's value is not written into the
    // settings.
    WorkRuntime other(fixture, WorkRuntime::Role::runner);
    EXPECT_NE(other.defaults(), preview.defaults());
    EXPECT_FALSE(other.defaults()->value(WorkRuntime::shareKey).isValid());

    using Sent = worksync::WorkDecisionSendResult;
    EXPECT_EQ(pellix::test::await(preview.answer(QStringLiteral("v2"), true)), Sent::sent);
    EXPECT_TRUE(preview.answered().isEmpty()) << "a view without approval adds nothing";
    EXPECT_EQ(pellix::test::await(preview.answer(QStringLiteral("nope"), true)), Sent::sent);
    // The set records the approval's id a1, not the view's id v1, and a refusal counts as an
    // answer just as a consent does. The unknown id before it also returned sent but added
    // nothing.
    EXPECT_EQ(pellix::test::await(preview.answer(QStringLiteral("v1"), false)), Sent::sent);
    EXPECT_EQ(preview.answered(), QSet<QString>{QStringLiteral("a1")});

    WorkFixtureData hidden;
    hidden.availability = WorkAvailability::hidden;
    // The flag is shared with the first preview, which is still alive, and follows whichever
    // runtime set it last: hidden turns it off and brings the flips to 2.
    WorkRuntime gone(hidden, WorkRuntime::Role::viewer, flag);
    EXPECT_FALSE(flag->isVisible());
    EXPECT_EQ(flips, 2);
}
