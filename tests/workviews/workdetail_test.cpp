// The Work detail pane and its changes column over a runtime on the real engine and store.
#include "design/peldesignmodule.h"
#include "store/agentprofile.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "work/workenginesupport.h"
#include "workruntime/workcopy.h"
#include "workruntime/workruntime.h"
#include "workviews/workchanges.h"
#include "workviews/workdetail.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

using namespace pellix;
using namespace pellix::work;
using namespace pellix::work::test;
using namespace pellix::workviews;
using workruntime::WorkCopy;

namespace {

// Takes one key from each row as text. A missing key gives an empty string, so the result has as
// many entries as there are rows, and a bool reads as "true" or "false".
QStringList column(const QVariantList &rows, const char *key) {
    QStringList out;
    for (const auto &r : rows) out << r.toMap().value(QString::fromLatin1(key)).toString();
    return out;
}

// Puts the pane on a real runtime, engine and store, with only the model's answers scripted. Tests
// queue replies on client, act through the pane as a person would, and wait for the run to reach a
// state before checking what the pane shows.
class DetailPane : public EngineFixture {
public:
    void SetUp() override {
        // The base fixture comes first because the engine, store, access, defaults and project
        // used below are its members.
        EngineFixture::SetUp();
        ASSERT_TRUE(dbDir.isValid());
        auto c = store::ModelContainer::open(dbDir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(c.has_value());
        container = *c;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        // The runtime shares the fixture's engine and store, so runOf and waitFor look at the same
        // runs that the pane drives.
        workruntime::WorkRuntime::Services s;
        s.engine = engine;
        s.store = store;
        s.access = access;
        s.defaults = defaults;
        runtime = std::make_shared<workruntime::WorkRuntime>(std::move(s));
        runtime->applyGate();
        runtime->setSelectedProjectId(project.id);
        // Called when planning needs a model. It notes which agent was chosen, so planners lists
        // the agents in the order they planned, and returns the scripted model whichever agent it
        // was.
        pane = std::make_unique<WorkDetailModel>(runtime, context.get(), [this](const store::AgentProfile &agent) {
            planners << agent.name();
            return workruntime::WorkModelFactory::Made{model(), QStringLiteral("scripted"), agent.model()};
        });
    }
    // The agent's model is "m-" plus its name, which lets a test tell whether a text shows the
    // agent or its model.
    std::shared_ptr<store::AgentProfile> addAgent(const QString &name) {
        auto agent = store::AgentProfile::make();
        agent->setName(name);
        agent->setModel(QStringLiteral("m-") + name);
        context->insert(agent);
        EXPECT_TRUE(context->save().has_value());
        return agent;
    }
    // Empty when no run is selected.
    QString selected() const { return runtime->selectedRunId().value_or(QString()); }
    // Plans, runs and approves one write of `content` to A/notes.txt; gives the finished run.
    WorkRun finishWrite(const QString &content = QStringLiteral("second line\\n")) {
        // The three replies are used up in order: the plan, the write call, and the closing text
        // after the write. They are queued before makePlan so that none is missing when the engine
        // asks. content goes into a JSON string, so the default's backslash and n become a line
        // break only when the arguments are parsed.
        client->replies.push_back(textReply(QStringLiteral("1. Rewrite the notes")));
        client->replies.push_back(callReply(QStringLiteral("work_write_file"),
                                            QStringLiteral("{\"path\":\"A/notes.txt\",\"content\":\"%1\"}").arg(content)));
        client->replies.push_back(textReply(QStringLiteral("Rewrote the notes.")));
        pane->setGoal(QStringLiteral("Rewrite the notes"));
        pane->makePlan();
        // makePlan selects the new run before it returns, so the id can be read straight away; the
        // planning itself is waited for.
        const QString id = selected();
        EXPECT_TRUE(waitFor(id, WorkRunState::planReady));
        pane->runPlan();
        EXPECT_TRUE(waitFor(id, WorkRunState::waitingApproval));
        pane->approve();
        EXPECT_TRUE(waitFor(id, WorkRunState::completed));
        return runOf(id);
    }

    // Members are destroyed in reverse order: the pane goes before the context it holds by raw
    // pointer, the context before its container, and the database folder after both.
    QTemporaryDir dbDir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<workruntime::WorkRuntime> runtime;
    std::unique_ptr<WorkDetailModel> pane;
    QStringList planners;
};

// Searches depth first along the visual tree, which also reaches items made by a Repeater, whose
// QObject parent may lie elsewhere. Returns null if nothing has the name; item itself must not be
// null.
QQuickItem *findIn(QQuickItem *item, const QString &name) {
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name)) return found;
    return nullptr;
}

}  // namespace

TEST_F(DetailPane, TheComposerWantsAGoalAndAnAgentAndPlansWithTheFirstByNameUnlessOneIsPicked) {
    EXPECT_TRUE(pane->hasProject());
    EXPECT_EQ(pane->navigationTitle(), QStringLiteral("Project \u00B7 Work Mode"));
    EXPECT_FALSE(pane->showsRun());
    pane->setGoal(QStringLiteral("Tidy"));
    EXPECT_FALSE(pane->canMakePlan()) << "no agent yet";
    // Without an agent makePlan does nothing, so no run gets selected even though a goal is set.
    pane->makePlan();
    EXPECT_FALSE(runtime->selectedRunId());

    addAgent(QStringLiteral("Zed"));
    const auto ada = addAgent(QStringLiteral("Ada"));
    // Zed was added first, so this order can come only from sorting.
    EXPECT_EQ(column(pane->agents(), "name"), (QStringList{"Ada", "Zed"})) << "followed and sorted by name";
    // The index reports an explicit pick and not the default: it stays -1 although Ada would be
    // the one to plan.
    EXPECT_EQ(pane->agentIndex(), -1) << "nothing picked";
    // The two checks treat blanks differently: a goal of blanks is not enough to plan, but the
    // hint goes by whether the text is empty.
    pane->setGoal(QStringLiteral(" \n "));
    EXPECT_FALSE(pane->canMakePlan());
    EXPECT_FALSE(pane->showsGoalHint()) << "blanks hide the hint";
    pane->setGoal(QString());
    EXPECT_TRUE(pane->showsGoalHint());

    client->replies.push_back(textReply(QStringLiteral("1. Read the notes\n2. Fix them\n3. Check")));
    pane->setGoal(QStringLiteral("Tidy the notes"));
    ASSERT_TRUE(pane->canMakePlan());
    pane->makePlan();
    EXPECT_EQ(planners, QStringList{"Ada"});
    EXPECT_TRUE(pane->goal().isEmpty()) << "a start that selected its run takes the goal";
    ASSERT_TRUE(pane->showsRun());
    EXPECT_EQ(pane->runState(), QStringLiteral("planning"));
    EXPECT_EQ(pane->controls(), QStringList{"stop"});
    ASSERT_TRUE(waitFor(selected(), WorkRunState::planReady));
    EXPECT_EQ(pane->planHeader(), WorkCopy::planHeader(3));
    EXPECT_EQ(pane->planLines(), (QStringList{"1. Read the notes", "2. Fix them", "3. Check"}));
    // A finished plan adds no entry here: controls still lists stop alone, although the run can
    // now be started through runPlan.
    EXPECT_EQ(pane->controls(), QStringList{"stop"});

    // While a run is live, no project may plan another.
    tree.mkdir(QStringLiteral("c"));
    // Creating a project also selects it, so the pane moves away from the run that is still
    // waiting with its plan.
    const auto other = runtime->createProject(QStringLiteral("Other"), {tree.path(QStringLiteral("c"))});
    EXPECT_FALSE(pane->showsRun()) << "the other project's run is not shown";
    pane->setGoal(QStringLiteral("More"));
    // Goal and agent are both present here, so the other project's live run is what blocks
    // planning.
    EXPECT_FALSE(pane->canMakePlan());
    runtime->setSelectedProjectId(project.id);
    ASSERT_TRUE(pane->showsRun());
    // Discarding a ready plan does not delete the run; it ends as stopped and stays shown until
    // newRun.
    pane->discard();
    EXPECT_EQ(pane->runState(), QStringLiteral("stopped"));
    EXPECT_EQ(pane->controls(), QStringList{"newRun"});
    pane->newRun();
    EXPECT_FALSE(pane->showsRun());
    // "More" was typed while the other project was selected, so the composer's text belongs to the
    // pane and not to a project.
    EXPECT_EQ(pane->goal(), QStringLiteral("More")) << "the composer keeps what was left in it";

    // A pick wins; once its agent is gone the first by name plans again.
    const auto zed = pane->agents()[1].toMap().value(QStringLiteral("agentId")).toString();
    pane->setAgentId(zed);
    EXPECT_EQ(pane->agentIndex(), 1);
    client->replies.push_back(textReply(QStringLiteral("1. Go")));
    // The goal is still "More" from before, which is why none is set here.
    ASSERT_TRUE(pane->canMakePlan());
    pane->makePlan();
    ASSERT_TRUE(waitFor(selected(), WorkRunState::planReady));
    // A run whose plan is ready counts as live, so it has to be stopped before another can be
    // planned.
    pane->stop();
    pane->newRun();
    const auto stored = context->fetch(store::FetchDescriptor<store::AgentProfile>());
    ASSERT_TRUE(stored.has_value());
    // Only the agent is removed; the pick is not touched. Saving the context is enough for the
    // pane to drop it, and the index returns to -1.
    for (const auto &agent : *stored)
        if (agent->id() == zed) context->remove(agent);
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(pane->agentIndex(), -1);
    client->replies.push_back(textReply(QStringLiteral("1. Go")));
    pane->setGoal(QStringLiteral("Again"));
    pane->makePlan();
    EXPECT_EQ(planners, (QStringList{"Ada", "Zed", "Ada"}));
    EXPECT_EQ(ada->name(), QStringLiteral("Ada"));
    (void)other;
}

TEST_F(DetailPane, ARefusedStartKeepsTheGoalEvenWhileAnotherProjectsRunIsSelected) {
    addAgent(QStringLiteral("Ada"));
    const auto done = finishWrite();
    ASSERT_EQ(selected(), done.id);
    // With a finished run still selected, selectedRunId has a value both before and after the
    // refused start. The pane therefore cannot take "some run is selected" as proof of success;
    // that would clear a goal nothing was started for.
    const auto bare = runtime->createProject(QStringLiteral("Bare"), {});
    ASSERT_EQ(runtime->selectedProjectId(), bare.id);
    ASSERT_EQ(selected(), done.id) << "the other project's run stays selected";
    EXPECT_FALSE(pane->showsRun());
    pane->setGoal(QStringLiteral("Sort the photos"));
    // The missing folder does not disable planning; it is found when the start is tried and
    // reported in the banner.
    ASSERT_TRUE(pane->canMakePlan());
    pane->makePlan();
    EXPECT_EQ(pane->banner(), QStringLiteral("Add a folder to this project first."));
    EXPECT_EQ(pane->goal(), QStringLiteral("Sort the photos"));
    pane->dismissBanner();
    EXPECT_TRUE(pane->banner().isEmpty());
}

TEST_F(DetailPane, TheRunShowsItsApprovalNoteAndTheControlsOfEachState) {
    addAgent(QStringLiteral("Ada"));
    const QString longText = QString(500, QLatin1Char('x'));
    client->replies.push_back(textReply(QStringLiteral("1. Write twice")));
    client->replies.push_back(callReply(QStringLiteral("work_write_file"), QStringLiteral("{\"path\":\"A/short.txt\",\"content\":\"hi\"}")));
    // The second call carries its own id, "c2", so it can be told apart from the first.
    client->replies.push_back(callReply(QStringLiteral("work_write_file"),
                                        QStringLiteral("{\"path\":\"A/long.txt\",\"content\":\"%1\"}").arg(longText), QStringLiteral("c2")));
    client->replies.push_back(textReply(QStringLiteral("Wrote both.")));
    pane->setGoal(QStringLiteral("Write twice"));
    pane->makePlan();
    const QString id = selected();
    ASSERT_TRUE(waitFor(id, WorkRunState::planReady));
    pane->runPlan();
    ASSERT_TRUE(waitFor(id, WorkRunState::waitingApproval));
    EXPECT_TRUE(pane->hasApproval());
    EXPECT_FALSE(pane->approvalTitle().isEmpty());
    EXPECT_EQ(pane->approvalNote(), WorkCopy::snapshotNote) << "a short write has the snapshot line alone";
    EXPECT_EQ(pane->controls(), (QStringList{"pause", "stop"}));
    EXPECT_FALSE(pane->approvedFromPhone());
    pane->approve();
    // The run is in waitingApproval both before and after the first approval, so waiting for the
    // state alone could return too early. One entry in the history together with a pending
    // approval shows that the second request has arrived.
    ASSERT_TRUE(pellix::test::runUntil([&] {
        const auto r = runOf(id);
        return r.state == WorkRunState::waitingApproval && r.approval && r.approval->isPending() && r.approvalHistory.size() == 1;
    }));
    // The 500-character content does not fit on the card, so the note gains a line ahead of the
    // snapshot line; "hi" fitted and had the snapshot line alone.
    const QStringList lines = pane->approvalNote().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << "a shortened write warns first";
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("The card shows only the first part.")));
    EXPECT_EQ(lines[1], WorkCopy::snapshotNote);
    EXPECT_EQ(pane->steps().size(), 2);
    EXPECT_EQ(column(pane->steps(), "status").front(), QStringLiteral("done"));

    // A denial does not fail the run: the model gets its next turn, gives the closing text, and
    // the run completes with the second step marked denied.
    pane->deny();
    ASSERT_TRUE(waitFor(id, WorkRunState::completed));
    EXPECT_FALSE(pane->hasApproval());
    EXPECT_EQ(pane->summary(), QStringLiteral("Wrote both."));
    EXPECT_TRUE(pane->error().isEmpty());
    EXPECT_EQ(pane->controls(), QStringList{"newRun"});
    EXPECT_EQ(column(pane->steps(), "status"), (QStringList{"done", "denied"}));
}

TEST_F(DetailPane, TheFolderChipsAddAndRemoveTheShownProjectsFolders) {
    EXPECT_EQ(column(pane->folders(), "name"), (QStringList{"A", "B"}));
    // Folder a is already in the project, so this adds the same path a second time. It becomes a
    // third entry with a separate name instead of being merged.
    pane->addFolder(QUrl::fromLocalFile(tree.path(QStringLiteral("a"))));
    EXPECT_EQ(column(pane->folders(), "name").size(), 3) << "the chip adds a folder the project has once more";
    const QStringList names = column(pane->folders(), "name");
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 3) << "under a name of its own";
    // Removal goes by id and not by path. One folder is left after f1 and f2 are gone, so the
    // added entry has an id of its own although it shares a path.
    pane->removeFolder(QStringLiteral("f1"));
    pane->removeFolder(QStringLiteral("f2"));
    EXPECT_EQ(column(pane->folders(), "folderId").size(), 1);
    runtime->setSelectedProjectId(std::nullopt);
    EXPECT_FALSE(pane->hasProject());
    EXPECT_TRUE(pane->folders().isEmpty());
}

TEST_F(DetailPane, ChangeRowsDiffsUndoHistoryAndInputs) {
    // One model serves the pane throughout, so this reference stays usable while runs come and go.
    auto &changes = pane->changes();
    EXPECT_EQ(changes.emptyText(), WorkCopy::noRunSelected);
    EXPECT_TRUE(changes.history().isEmpty());
    EXPECT_FALSE(changes.showsInputs());
    addAgent(QStringLiteral("Ada"));
    const auto run = finishWrite();
    ASSERT_EQ(run.changes.size(), 1u);
    const QString changeId = run.changes[0].id;
    EXPECT_TRUE(changes.emptyText().isEmpty());
    ASSERT_EQ(changes.changes().size(), 1);
    // Each row is a copy made at the time of the call, so it has to be fetched again after every
    // action to see the effect.
    auto row = changes.changes()[0].toMap();
    EXPECT_EQ(row.value("kindLine").toString(), QStringLiteral("Changed"));
    EXPECT_EQ(row.value("symbol").toString(), QStringLiteral("doc.text"));
    EXPECT_TRUE(row.value("hasDiff").toBool());
    // A closed row leaves its diff text empty; hasDiff is what tells that there is one to open.
    EXPECT_TRUE(row.value("diff").toString().isEmpty()) << "closed";
    changes.toggleDiff(changeId);
    row = changes.changes()[0].toMap();
    EXPECT_TRUE(row.value("expanded").toBool());
    EXPECT_TRUE(row.value("diff").toString().endsWith(QStringLiteral("-first line\n+second line\n")));
    // The open diff is remembered as a single id. Toggling a different one replaces it, even if no
    // row has that id, and toggling the same one again clears it.
    changes.toggleDiff(QStringLiteral("another"));
    EXPECT_FALSE(changes.changes()[0].toMap().value("expanded").toBool()) << "one diff open at a time";
    changes.toggleDiff(QStringLiteral("another"));
    EXPECT_TRUE(changes.expanded().isEmpty());

    // The single approved write counts once as a step and once as a change.
    EXPECT_EQ(column(changes.history(), "statusLine"), QStringList{QStringLiteral("Finished \u00B7 1 steps \u00B7 1 changes")});
    EXPECT_EQ(column(changes.history(), "selected"), QStringList{"true"});
    ASSERT_TRUE(changes.showsInputs());
    // The assistant line shows the model, "m-Ada", and not the agent's name.
    EXPECT_EQ(changes.inputLines(), (QStringList{"Goal: Rewrite the notes", "Folders: A, B", "Assistant: m-Ada"}));

    changes.undo(changeId);
    // The undo finishes later, so its banner is the signal that the rows can be read again.
    ASSERT_TRUE(pellix::test::runUntil([&] { return pane->banner() == WorkCopy::undone; }));
    row = changes.changes()[0].toMap();
    EXPECT_EQ(row.value("kindLine").toString(), QStringLiteral("Changed \u00B7 undone"));
    EXPECT_TRUE(row.value("undone").toBool());
    EXPECT_FALSE(row.value("hasAside").toBool()) << "a plain undo keeps nothing aside";

    // Nothing kept aside: the run goes at once, and the selection with it.
    changes.deleteRun(run.id);
    EXPECT_FALSE(changes.confirmingDelete());
    EXPECT_FALSE(runtime->selectedRunId());
    EXPECT_TRUE(changes.history().isEmpty());
    EXPECT_EQ(changes.emptyText(), WorkCopy::noRunSelected);
}

TEST_F(DetailPane, RestoreAnywayOffersThePersonsVersionBackAndDeletingItsRunAsksFirst) {
    addAgent(QStringLiteral("Ada"));
    const auto run = finishWrite();
    const QString changeId = run.changes.at(0).id;
    auto &changes = pane->changes();
    // The file now differs from what the run wrote, so a plain undo would destroy the person's
    // edit; it is refused and the change stays as it was.
    tree.file(QStringLiteral("a/notes.txt"), "my own edit\n");
    changes.undo(changeId);
    ASSERT_TRUE(pellix::test::runUntil([&] { return pane->banner() == WorkCopy::undoRefused; }));
    EXPECT_FALSE(changes.changes()[0].toMap().value("undone").toBool());
    QTemporaryDir out;
    EXPECT_FALSE(changes.saveAside(changeId, QUrl::fromLocalFile(out.filePath(QStringLiteral("x"))))) << "nothing aside yet";

    // Puts back the content from before the run and keeps the person's edit as the aside copy,
    // which is what makes saveAside work from here on.
    changes.restoreAnyway(changeId);
    ASSERT_TRUE(pellix::test::runUntil([&] { return pane->banner() == WorkCopy::undone; }));
    QFile notes(tree.path(QStringLiteral("a/notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("first line\n"));
    const auto row = changes.changes()[0].toMap();
    EXPECT_TRUE(row.value("hasAside").toBool());
    EXPECT_TRUE(row.value("suggestedFile").toUrl().path().endsWith(QStringLiteral("/notes.txt")));
    const QString saved = out.filePath(QStringLiteral("mine.txt"));
    ASSERT_TRUE(changes.saveAside(changeId, QUrl::fromLocalFile(saved)));
    QFile mine(saved);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("my own edit\n"));
    // Saving does not create missing folders; it returns false and explains itself in the banner.
    EXPECT_FALSE(changes.saveAside(changeId, QUrl::fromLocalFile(out.filePath(QStringLiteral("no/such/dir/x")))));
    EXPECT_EQ(pane->banner(), WorkChangesColumnModel::saveFailed);

    changes.deleteRun(run.id);
    // Deletion asks first because the aside copy is stored with the run. Cancelling leaves the run
    // in place, so the request has to be made again before confirmDelete.
    ASSERT_TRUE(changes.confirmingDelete()) << "the kept version would go with the run";
    changes.cancelDelete();
    EXPECT_TRUE(runtime->run(run.id));
    changes.deleteRun(run.id);
    changes.confirmDelete();
    EXPECT_FALSE(runtime->run(run.id));
    // The aside copy must go with its run, or it would remain in the store with nothing left to
    // reach it.
    EXPECT_FALSE(store->hasSnapshot(run.id, WorkStore::asideCopyId(changeId)));
}

TEST_F(DetailPane, TheScreensRenderTheirStatesPlain) {
    QQuickView view;
    // The design module and the initial properties have to be in place before setSource, which
    // loads and creates the root item.
    design::installDesign(*view.engine());
    view.setInitialProperties({{QStringLiteral("detail"), QVariant::fromValue(pane.get())}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1000, 720);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Work/qml/WorkMacDetail.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    // The screenshots go to PELLIX_SHOTS_DIR if it is set, otherwise to PELLIX_DATA_ROOT,
    // otherwise to the temporary folder.
    const QString shots = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    const auto shoot = [&](const QString &name) {
        // The condition is false throughout, so this simply waits 150 ms to give the view time to
        // draw before the grab.
        pellix::test::runUntil([] { return false; }, std::chrono::milliseconds(150));
        EXPECT_TRUE(view.grabWindow().save(QDir(shots).filePath(name)));
    };
    // Searches again on each use and keeps no pointer, because the items shown change with the
    // run's state.
    const auto find = [&](const char *name) { return findIn(view.rootObject(), QString::fromLatin1(name)); };
    ASSERT_TRUE(find("work.composer"));
    EXPECT_TRUE(find("work.composer")->isVisible());
    EXPECT_TRUE(find("work.noAgent")->isVisible());
    EXPECT_FALSE(find("work-make-plan")->isEnabled());
    shoot(QStringLiteral("work-detail-composer.png"));

    // The tags in the agent's name and in the plan below would turn into formatting wherever a
    // text is not plain, which the screenshots would show.
    addAgent(QStringLiteral("<b>Ada</b>"));
    EXPECT_FALSE(find("work.noAgent")->isVisible());
    client->replies.push_back(textReply(QStringLiteral("1. <i>Rewrite</i> the notes")));
    client->replies.push_back(callReply(QStringLiteral("work_write_file"),
                                        QStringLiteral("{\"path\":\"A/notes.txt\",\"content\":\"second line\\n\"}")));
    client->replies.push_back(textReply(QStringLiteral("Rewrote the notes.")));
    pane->setGoal(QStringLiteral("Rewrite the notes"));
    pane->makePlan();
    const QString id = selected();
    ASSERT_TRUE(waitFor(id, WorkRunState::planReady));
    pane->runPlan();
    ASSERT_TRUE(waitFor(id, WorkRunState::waitingApproval));
    // The run reaches its state before the screen has followed, so the card may not exist yet;
    // both its presence and its visibility are waited for.
    ASSERT_TRUE(pellix::test::runUntil([&] { return find("work-approval-card") && find("work-approval-card")->isVisible(); }));
    EXPECT_TRUE(find("work-pause")) << "the controls follow the state";
    EXPECT_FALSE(find("work-new-run"));
    shoot(QStringLiteral("work-detail-approval.png"));

    pane->approve();
    ASSERT_TRUE(waitFor(id, WorkRunState::completed));
    const QString changeId = runOf(id).changes.at(0).id;
    pane->changes().toggleDiff(changeId);
    ASSERT_TRUE(pellix::test::runUntil([&] { return find("work-new-run") != nullptr; }));
    // The row's items carry the change id in their names, so each change can be found separately.
    auto *diff = findIn(view.rootObject(), QStringLiteral("work-diff-") + changeId);
    ASSERT_TRUE(diff);
    EXPECT_TRUE(diff->isVisible());
    EXPECT_TRUE(find("work.inputs")->isVisible());
    // Emits the button's signal by name instead of simulating a mouse press, so the result does
    // not depend on where the button lies.
    QMetaObject::invokeMethod(find("work-inputs-toggle"), "clicked");
    EXPECT_TRUE(find("work.snapshotnote")->isVisible());
    shoot(QStringLiteral("work-detail-changes.png"));

    tree.file(QStringLiteral("a/notes.txt"), "my own edit\n");
    pane->changes().restoreAnyway(changeId);
    // The save button depends on an edit having been kept aside, so its appearance also shows that
    // the restore has finished.
    ASSERT_TRUE(pellix::test::runUntil([&] {
        auto *save = findIn(view.rootObject(), QStringLiteral("work-save-mine-") + changeId);
        return save && save->isVisible();
    }));
    EXPECT_TRUE(find("work.banner")) << "the undo's outcome shows in the banner";
    shoot(QStringLiteral("work-detail-restored.png"));
    // Texts from the run and the store are plain.
    EXPECT_EQ(find("work.goal")->property("textFormat").toInt(), int(Qt::PlainText));
}
