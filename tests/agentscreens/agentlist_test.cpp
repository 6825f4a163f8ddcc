/*
 * Exercises the view model behind the lists of agents and discussions: their order and pills,
 * opening and deleting, and the pack made for sharing. Tests store threads and agents, call
 * reload(), then act by id and look at the window, which holds the chosen agent, the live
 * discussion or the replay. Opening a discussion first waits for workers registered for the same
 * thread, so those tests pump the event loop and check that a later choice beats the waiting one.
 * Deletion clears the selection at once but removes the row later.
 */
#include "Pellix_Mac/agentscreens/agentlistviewmodel.h"
#include "agentscreens/rolecolumn.h"
#include "app/shellfixture.h"
#include "design/pelsymbols.h"
#include "store/discussionconfig.h"
#include "store/persona.h"
#include "text/textutil.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QTimer>

#include <qcoro/qcorotimer.h>

using namespace pellix;
using namespace pellix::shelltest;
using pellix::agentscreenstest::column;
using agentscreens::AgentListViewModel;
using store::DiscussionState;

namespace {

class AgentListTest : public ShellFixture {
protected:
    // An empty state leaves the thread's state unset, which the list shows as a pill without a
    // word. Everything is saved before returning, so a following reload() finds it.
    std::shared_ptr<store::ChatThread> discussion(const QString &title, qint64 createdAt, std::optional<DiscussionState> state,
                                                  const QStringList &participants) {
        auto t = addThread(title, store::ThreadMode::agentGroup, createdAt);
        if (state) t->setDiscussionState(*state);
        store::DiscussionConfig config(QStringLiteral("openai"), QStringLiteral("gpt-x"), 10, 3, participants, {},
                                       std::nullopt, std::nullopt, false, false, true);
        // Reopening takes the participants from this JSON. A thread made with addThread() alone
        // has none set here and is refused with the missing-configuration message.
        t->setDiscussionConfigJSON(config.toJSON());
        EXPECT_TRUE(context->save().has_value());
        return t;
    }
};

// Another worker of the thread, as an earlier orchestrator whose consensus task still runs: it
// takes a while to stop.
struct SlowWorker : store::StoreQuiescable {
    // A QCoro task runs at once up to its first suspension, so asked is true as soon as quiesce()
    // is called, while stopped follows about 50 ms later. Tests act in the gap between the two.
    bool asked = false, stopped = false;
    QCoro::Task<void> quiesce() override {
        asked = true;
        // The timer is a local of the coroutine, so it stays alive in the frame across the
        // co_await.
        QTimer gate;
        gate.setSingleShot(true);
        gate.start(50);
        co_await gate;
        stopped = true;
    }
};

}  // namespace

TEST_F(AgentListTest, OnlyGroupThreadsNewestFirstWithTheirPills) {
    AgentListViewModel list(window.get());
    // The testers are attached while the lists are empty, so the row changes made by the later
    // reload() are checked too. A broken model rule aborts the test.
    QAbstractItemModelTester agentsTester(list.agentsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester discussionsTester(list.discussionsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(list.newDiscussionCaption(), "Add at least 2 agents to get started");
    // The plain chat and the workflow must not appear among the discussions.
    addThread("A chat");
    addThread("A workflow", store::ThreadMode::workflow);
    // Inserted out of order on purpose of the sort: the offsets 0, 300, 100 and 50 must come out
    // as 300, 100, 50, 0, which is Newest, Middle, Paused, Old.
    discussion("Old", 1'700'000'000, DiscussionState::completed, {});
    discussion("Newest", 1'700'000'300, std::nullopt, {});
    discussion("Middle", 1'700'000'100, DiscussionState::running, {});
    discussion("Paused", 1'700'000'050, DiscussionState::paused, {});
    addAgent("Zed");
    addAgent("Ann");
    list.reload();
    EXPECT_EQ(column(list.discussionsModel(), "title"), (QStringList{"Newest", "Middle", "Paused", "Old"}));
    // Roles are found by name, since key() looks up the role number that belongs to "pill".
    const int pillRole = list.discussionsModel()->roleNames().key("pill");
    QStringList words;
    for (int i = 0; i < 4; ++i) words << list.discussionsModel()->index(i, 0).data(pillRole).toMap().value("word").toString();
    EXPECT_EQ(words, (QStringList{"", "Live", "Paused", "Done"}));
    // Agents are sorted by name, as Zed was added before Ann.
    EXPECT_EQ(column(list.agentsModel(), "name"), (QStringList{"Ann", "Zed"}));
    EXPECT_EQ(list.newDiscussionCaption(), "2 agents available");
}

TEST_F(AgentListTest, ReopenSaysWhichFailureAndRebuildsAPausedDiscussion) {
    AgentListViewModel list(window.get());
    const auto a = addAgent("A"), b = addAgent("B"), c = addAgent("C");
    // Paused but without a configuration, so there are no participants to rebuild from.
    auto broken = addThread("Broken", store::ThreadMode::agentGroup);
    broken->setDiscussionState(DiscussionState::paused);
    ASSERT_TRUE(context->save().has_value());
    // One of the three participants exists. That is below the minimum of two, and the message
    // reports the count found, 1.
    const auto few = discussion("Few", 1'700'000'001, DiscussionState::paused, {a->id(), "gone-1", "gone-2"});
    const auto paused = discussion("Paused", 1'700'000'002, DiscussionState::paused, {a->id(), b->id(), c->id()});
    list.reload();
    // Selected beforehand so that the refused openings have a selection they could wrongly clear.
    list.selectAgent(c->id());

    list.activateDiscussion(broken->id());
    EXPECT_TRUE(list.showOrchestratorError());
    EXPECT_EQ(list.orchestratorErrorMessage(), AgentListViewModel::missingConfigurationMessage);
    list.dismissError();
    list.activateDiscussion(few->id());
    EXPECT_EQ(list.orchestratorErrorMessage(),
              "At least 2 of the original participants are needed to resume, but only 1 could be found. Some agents may have been deleted.");
    EXPECT_EQ(window->selectedAgent(), c) << "a refused reopen changes no selection";

    // The earlier error has to be dismissed, or the next check could not tell whether this opening
    // raised one.
    list.dismissError();
    list.activateDiscussion(paused->id());
    EXPECT_FALSE(list.showOrchestratorError());
    // Nothing pumps the event loop in between, so with no other worker to wait for, the opening
    // completes within the call.
    ASSERT_TRUE(window->selectedDiscussion().has_value());
    EXPECT_EQ(window->selectedDiscussion()->thread, paused);
    EXPECT_EQ(window->selectedDiscussion()->orchestrator->agents().size(), 3);
    // Showing a discussion clears the agent chosen earlier.
    EXPECT_FALSE(window->selectedAgent());
    const auto first = window->selectedDiscussion()->orchestrator;
    list.activateDiscussion(paused->id());
    EXPECT_NE(window->selectedDiscussion()->orchestrator, first) << "a paused one shown already is rebuilt";
}

TEST_F(AgentListTest, OpeningStopsAnEarlierWorkerOfTheThreadFirst) {
    AgentListViewModel list(window.get());
    const auto a = addAgent("A"), b = addAgent("B");
    const auto paused = discussion("Paused", 1'700'000'001, DiscussionState::paused, {a->id(), b->id()});
    const auto other = discussion("Other", 1'700'000'002, DiscussionState::paused, {a->id(), b->id()});
    list.reload();
    auto earlier = std::make_shared<SlowWorker>();
    // The subject ties the worker to the thread, and opening that thread asks the workers
    // registered under it to stop.
    ownedWork.registerOwner(earlier, {store::WorkSubject::thread(paused->id())});

    list.activateDiscussion(paused->id());
    // Stopping is requested within the click itself, but the window changes only after the worker
    // has finished.
    EXPECT_TRUE(earlier->asked);
    EXPECT_FALSE(window->selectedDiscussion().has_value()) << "shown only once the earlier worker has stopped";
    ASSERT_TRUE(test::runUntil([&] { return window->selectedDiscussion().has_value(); }));
    EXPECT_TRUE(earlier->stopped);
    EXPECT_EQ(window->selectedDiscussion()->thread, paused);

    // A click on another discussion while the first still waits wins.
    auto again = std::make_shared<SlowWorker>();
    // The second worker makes reopening the same thread wait again, leaving time for the click on
    // the other discussion.
    ownedWork.registerOwner(again, {store::WorkSubject::thread(paused->id())});
    list.activateDiscussion(paused->id());
    list.activateDiscussion(other->id());
    ASSERT_TRUE(test::runUntil([&] { return again->stopped; }));
    // The wait above ends as soon as the worker sets its flag. Running the loop once more lets the
    // suspended opening resume, so a late selection would be seen by the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->selectedDiscussion()->thread, other);

    // So do an agent chosen, and the discussion's own deletion, while it waits.
    ownedWork.unregisterOwner(earlier.get());
    // Both stopped workers leave the registry so that the rounds below do not ask them again.
    ownedWork.unregisterOwner(again.get());
    // The deleting round comes last because it removes the thread that the other round needs.
    for (const bool deleting : {false, true}) {
        auto waiting = std::make_shared<SlowWorker>();
        ownedWork.registerOwner(waiting, {store::WorkSubject::thread(paused->id())});
        list.activateDiscussion(paused->id());
        // Confirms that the opening is really waiting; otherwise the next action would come after
        // it and prove nothing.
        ASSERT_TRUE(waiting->asked);
        if (deleting) list.deleteDiscussion(paused->id());
        else list.selectAgent(a->id());
        ASSERT_TRUE(test::runUntil([&] { return waiting->stopped; }));
        QCoreApplication::processEvents();
        if (deleting) {
            // The deletion finishes asynchronously. Of the two discussions only "Other" is left,
            // hence one row.
            ASSERT_TRUE(test::runUntil([&] { return list.discussionsModel()->rowCount() == 1; }));
            EXPECT_FALSE(window->selectedDiscussion().has_value()) << "a deleted discussion is not shown";
            // The resumed opening must give up quietly on a deleted thread instead of reporting
            // that it could not be rebuilt.
            EXPECT_FALSE(list.showOrchestratorError()) << list.orchestratorErrorMessage().toStdString();
        } else {
            EXPECT_EQ(window->selectedAgent(), a);
            EXPECT_FALSE(window->selectedDiscussion().has_value());
        }
    }
}

TEST_F(AgentListTest, ARunningDiscussionIsPausedWhenOpenedAndAFinishedOneReplays) {
    AgentListViewModel list(window.get());
    const auto a = addAgent("A"), b = addAgent("B");
    const auto running = discussion("Running", 1'700'000'001, DiscussionState::running, {a->id(), b->id()});
    const auto done = discussion("Done", 1'700'000'002, DiscussionState::completed, {a->id(), b->id()});
    list.reload();
    list.activateDiscussion(running->id());
    // The thread is only marked as running in the store, so opening it turns it into a paused
    // discussion that can be resumed.
    EXPECT_EQ(running->discussionState(), DiscussionState::paused);
    ASSERT_TRUE(window->selectedDiscussion().has_value());
    list.activateDiscussion(done->id());
    // A completed discussion opens as a replay, and the live discussion shown before is cleared,
    // so the two are not selected together.
    EXPECT_EQ(window->selectedReplay(), done);
    EXPECT_FALSE(window->selectedDiscussion().has_value());
}

TEST_F(AgentListTest, DeletionsClearOnlyTheirOwnSelections) {
    AgentListViewModel list(window.get());
    const auto a = addAgent("A"), b = addAgent("B");
    const auto shown = discussion("Shown", 1'700'000'001, DiscussionState::completed, {a->id(), b->id()});
    const auto other = discussion("Other", 1'700'000'002, DiscussionState::completed, {});
    list.reload();
    list.activateDiscussion(shown->id());
    ASSERT_EQ(window->selectedReplay(), shown);
    list.deleteDiscussion(other->id());
    EXPECT_EQ(window->selectedReplay(), shown) << "another row's deletion leaves the replay";
    // Waits for the first deletion to finish, so the count of 0 further down can only come from
    // the second.
    ASSERT_TRUE(test::runUntil([&] { return list.discussionsModel()->rowCount() == 1; }));
    list.deleteDiscussion(shown->id());
    EXPECT_FALSE(window->selectedReplay()) << "cleared before the deletion runs";
    ASSERT_TRUE(test::runUntil([&] { return list.discussionsModel()->rowCount() == 0; }));

    list.selectAgent(a->id());
    list.deleteAgent(b->id());
    EXPECT_EQ(window->selectedAgent(), a);
    list.deleteAgent(a->id());
    // Only deleting the selected agent clears the selection, and it does so before the row
    // disappears.
    EXPECT_FALSE(window->selectedAgent());
    ASSERT_TRUE(test::runUntil([&] { return list.agentsModel()->rowCount() == 0; }));
}

// The list's own symbols are drawn from the icon font.
TEST(AgentListSymbols, TheListsSymbolsHaveGlyphs) {
    for (const char *name : {"bubble.left.and.bubble.right.fill", "pause.fill", "checkmark"})
        EXPECT_EQ(design::PelSymbols::glyph(QLatin1String(name)).size(), 1) << name;
    for (auto state : {DiscussionState::paused, DiscussionState::completed}) {
        // pill() is called on the class, so the symbols can be checked without a window or a
        // store.
        const QString symbol = AgentListViewModel::pill(state).value("symbol").toString();
        EXPECT_TRUE(design::PelSymbols::contains(symbol)) << symbol.toStdString();
    }
}

namespace {

// The builtIn flag decides whether a persona may enter the pack. Each call makes a new id.
std::shared_ptr<store::Persona> persona(const QString &name, bool builtIn) {
    return store::Persona::make(text::makeUUIDString(), name, u"Speak as "_qs + name, u"person"_qs, u"#336699"_qs,
                                            builtIn, store::currentDate());
}

// The toolbar's "Share agents as a link…": nothing with only built-in personas, else a pack.
TEST_F(AgentListTest, TheAgentPackSourceLeavesBuiltInPersonasAndNeedsSomethingOfTheUsers) {
    // With no agents and no personas of the user's own there is no source at all, rather than a
    // source with an empty pack.
    EXPECT_FALSE(AgentListViewModel::agentPackSource({}, {}));
    EXPECT_FALSE(AgentListViewModel::agentPackSource({}, {persona(u"Tutor"_qs, true), persona(u"Coach"_qs, true)}));
    const auto one = AgentListViewModel::agentPackSource({}, {persona(u"Tutor"_qs, true), persona(u"Mine"_qs, false)});
    // Both the source and its optional pack must exist before the pack is read below.
    ASSERT_TRUE(one && one->pack);
    EXPECT_EQ(one->kind, share::ShareKind::agentPack);
    EXPECT_EQ(one->pack->name, u"My agents"_qs);
    EXPECT_TRUE(one->pack->agents.isEmpty());
    ASSERT_EQ(one->pack->personas.size(), 1);
    EXPECT_EQ(one->pack->personas.front().name, u"Mine"_qs);

    // Agents alone are enough for a pack, and they are sorted by name: Zed and Ada go in, Ada and
    // Zed come out.
    const auto agents = AgentListViewModel::agentPackSource({addAgent(u"Zed"_qs), addAgent(u"Ada"_qs)}, {});
    ASSERT_TRUE(agents && agents->pack);
    ASSERT_EQ(agents->pack->agents.size(), 2);
    EXPECT_EQ(agents->pack->agents[0].name, u"Ada"_qs);
    EXPECT_EQ(agents->pack->agents[1].name, u"Zed"_qs);

    // Without a share flow the entry is not offered and pressing it does nothing.
    AgentListViewModel list(window.get());
    EXPECT_FALSE(list.canShare());
    // Called although sharing is not offered, because the method itself has to cope with the
    // absent flow.
    list.shareAgents();
    EXPECT_EQ(list.shareTitle(), u"Share agents as a link\u2026"_qs);
}

}  // namespace
