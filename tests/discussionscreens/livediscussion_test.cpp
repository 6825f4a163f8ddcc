/*
 * Runs the live and replay discussion view models against a scripted chat server and a real store
 * context, and checks the rows, panels, scroll requests, speech calls and stored state that come
 * out. Script answers the model requests; LiveTest wires it to the server, stores a thread with
 * two agents, and builds orchestrators and screens around them. A test makes an orchestrator
 * first, wraps it in a screen, calls appeared, and then drives turns through the screen or the
 * orchestrator. Results arrive through the event loop, so most checks on a running discussion wait
 * with runUntil. TearDown ends the discussions that were registered with the fixture.
 */
#include "Pellix_Mac/discussionscreens/discussionsetupviewmodel.h"
#include "Pellix_Mac/discussionscreens/livediscussionviewmodel.h"
#include "Pellix_Mac/discussionscreens/replaydiscussionviewmodel.h"
#include "store/discussionconfig.h"
#include "app/shellfixture.h"
#include "discussion/discussionpeers.h"
#include "discussion/groupchatorchestrator.h"
#include "store/chatmessage.h"
#include "store/savedprompt.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <atomic>

using namespace pellix;
using namespace pellix::shelltest;
using namespace std::chrono_literals;
using discussionscreens::GroupMessageSnapshot;
using discussionscreens::LiveDiscussionViewModel;
using store::DiscussionState;

namespace {

// Each agent says who it is, streamed; the orchestrator names Ben next; summaries are fixed. An
// agent named in `stall` stops after its first piece, so a test can catch a turn mid-stream.
struct Script {
    // Counted up at the start of every answer. The streaming test waits on it, because a screen
    // can show a turn in progress before the server has seen its request.
    std::atomic<int> requests{0};
    // Empty means that no agent stalls. It is looked up anew for each request, so clearing it lets
    // later turns finish, while a reply that has already stalled stays open.
    QString stall;

    // Tells the kinds of request apart by their system prompt alone: a speaker choice gets "Ben",
    // an agent's turn gets "<name> speaks", and everything else gets the fixed summary.
    test::Reply answer(const test::ReceivedRequest &r) {
        ++requests;
        const auto body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        QString system;
        // With several system messages the last one decides, as each match overwrites the one
        // before.
        for (const auto &m : body.value("messages", nlohmann::json::array()))
            if (m.value("role", "") == "system") system = QString::fromStdString(m.value("content", ""));
        QString text = QStringLiteral("The summary.");
        QString agent;
        // Tested before the "You are " prefix, so a speaker-choice prompt that also began that way
        // would still be answered with a name and not with a turn.
        if (system.contains(QStringLiteral("Choose the NEXT SPEAKER"))) text = QStringLiteral("Ben");
        else if (system.startsWith(QStringLiteral("You are "))) {
            // The name runs from after the 8 characters of "You are " up to the first comma: in
            // "You are Ada, ..." the comma is at 11, so 11 - 8 = 3 characters give "Ada".
            agent = system.mid(8, system.indexOf(u',') - 8);
            text = agent + QStringLiteral(" speaks");
        }
        // Requests that do not ask for a stream get the whole text in one reply, so a stall has no
        // effect on them.
        if (!body.value("stream", false)) return test::DiscussionPeers::reply(text);
        auto reply = test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
        // Builds one server-sent event around a chat delta. The doubled braces make "choices" an
        // array holding one object, which the [0] below relies on; the empty line at the end
        // closes the event.
        const auto piece = [](const QString &content, bool last) {
            nlohmann::json delta = {{"choices", {{{"index", 0}, {"delta", {{"content", content.toStdString()}}}}}}};
            if (last) delta["choices"][0]["finish_reason"] = "stop";
            return "data: " + QByteArray::fromStdString(delta.dump()) + "\n\n";
        };
        // Neither a finish reason nor [DONE] follows the half sentence, so for the client the turn
        // is still going on.
        if (!stall.isEmpty() && agent == stall) return reply.chunk(piece(QStringLiteral("half a"), false)).silence();
        return reply.chunk(piece(text, true) + "data: [DONE]\n\n").endChunks();
    }
};

// Holds what the tests share and owns what they create. Tests go through orchestratorFor and
// screen and not through the constructors, so that each discussion is ended in TearDown and each
// live message model is watched by a model tester.
class LiveTest : public ShellFixture {
protected:
    // The base SetUp comes first, since the steps below work with the context and helpers of the
    // base fixture. A failed ASSERT in here keeps the test body from running.
    void SetUp() override {
        ShellFixture::SetUp();
        // The handler goes back to the script member on each request, so a test can change the
        // script after the server is wired up.
        peers.server.setHandler([this](const test::ReceivedRequest &r) { return script.answer(r); });
        thread = addThread(QStringLiteral("Launch plan"), store::ThreadMode::agentGroup);
        thread->setUseMemory(false);
        // Tests rely on these details: both agents carry the colour #FF0000, and Ada is first in
        // the list, which the namesake check needs when it appends a second Ada.
        for (const QString &name : {QStringLiteral("Ada"), QStringLiteral("Ben")}) {
            auto a = store::AgentProfile::make(text::makeUUIDString(), name, QStringLiteral("Expert"), QStringLiteral("openai"),
                                               QStringLiteral("gpt-test"), false, std::nullopt, QStringLiteral("star"),
                                               QStringLiteral("#FF0000"), std::nullopt);
            context->insert(a);
            agents.append(a);
        }
        ASSERT_TRUE(context->save().has_value());
    }
    // Ends the discussions while the context they work on still exists. Orchestrators of branches
    // are included, because the onBranch callback in screen registers them too.
    void TearDown() override {
        for (auto &o : orchestrators) o->endDiscussion(*context);
        // Gives work already queued on the event loop time to run before the fixture's members are
        // destroyed.
        test::spinFor(50ms);
    }

    // Builds a new set of services on each call. The callbacks capture the fixture, so an
    // orchestrator that uses them must not run on after the fixture is gone.
    discussion::GroupChatServices services() {
        discussion::GroupChatServices s;
        s.models = peers.services();
        // Both pauses are zero, so the tests spend no time waiting in them.
        s.openingPause = 0ms;
        s.openPause = 0ms;
        // Writes down each turn handed over for reading, and whether its text was in the thread's
        // messages at that moment. A turn read too early shows up as "Ada: Ada speaks (not
        // stored)", so comparing strings also checks the order of storing and reading. It looks in
        // the fixture's thread, not in the thread of a branch.
        s.speakTurn = [this](const QString &content, const QString &agentName) {
            bool stored = false;
            for (const auto &m : discussionscreens::snapshotsInTimeOrder(thread->messages())) stored |= m.content == content;
            turnsSpoken << agentName + ": " + content + (stored ? "" : " (not stored)");
        };
        return s;
    }

    // maxTurns limits the turns and interval sets how often the user is asked to step in. With an
    // interval of 0 the user still gets the opening turn, which is why tests that pass 0 wait for
    // the composer and skip it. The orchestrator is also kept in the fixture, for TearDown.
    std::shared_ptr<discussion::GroupChatOrchestrator> orchestratorFor(const std::shared_ptr<store::ChatThread> &t,
                                                                       qint64 maxTurns, qint64 interval) {
        auto o = discussion::GroupChatOrchestrator::make(t, agents, QStringLiteral("openai"), QStringLiteral("orch"), maxTurns,
                                                         interval, {}, services());
        orchestrators.push_back(o);
        return o;
    }

    // Makes a live screen over the orchestrator and its thread. Two screens made for one
    // orchestrator share its state and the stored thread, which the tests use to leave a screen
    // and come back with a new one.
    std::unique_ptr<LiveDiscussionViewModel> screen(const std::shared_ptr<discussion::GroupChatOrchestrator> &o) {
        discussionscreens::LiveDiscussionServices s;
        s.context = context.get();
        // Handed over as a factory, so each use gets a fresh set of services.
        s.groupChatServices = [this] { return services(); };
        // The orchestrator is copied out before d is moved into branches; the other way round, the
        // pointer would already have been moved away.
        s.onBranch = [this](shell::SelectedDiscussion d) {
            orchestrators.push_back(d.orchestrator);
            branches.push_back(std::move(d));
        };
        // failSaves is read on every save, so a test can switch failure on and off for a screen
        // that already exists. On failure the context is not saved at all, so its pending changes
        // stay pending.
        s.saveStore = [this]() -> std::expected<void, store::StoreError> {
            if (failSaves) return std::unexpected(store::StoreError{store::StoreError::Code::saveFailed, QStringLiteral("disk full")});
            return context->save();
        };
        // The waits in the poll test depend on this value: 500 ms covers two polls, and 2 s covers
        // about ten.
        s.pollInterval = 200ms;
        // Copied when the screen is made: a test has to fill readAloud before calling screen, and
        // a later change reaches only the screens made after it.
        s.readAloud = readAloud;
        auto vm = std::make_unique<LiveDiscussionViewModel>(shell::SelectedDiscussion{o->thread(), o}, std::move(s));
        // Fatal mode stops the run at the first model signal or index that breaks the item model
        // contract. The tester is kept in the fixture because it checks only for as long as it
        // lives.
        testers.push_back(std::make_unique<QAbstractItemModelTester>(vm->messagesModel(),
                                                                     QAbstractItemModelTester::FailureReportingMode::Fatal));
        return vm;
    }

    // "Ada: text", "user: text"; the orchestrator's notes are left out.
    static QStringList rows(const LiveDiscussionViewModel &vm) {
        QStringList out;
        // A row with an agent name is listed under it, the others under their layout. Only notes
        // are dropped, so an "Orchestrator: " entry is a message that carries this name as its
        // agent.
        for (const auto &r : vm.messagesModel()->rows())
            if (discussionscreens::rowLayout(r) != QStringLiteral("note"))
            out << (r.agentName ? *r.agentName : discussionscreens::rowLayout(r)) + QStringLiteral(": ") + r.content;
        return out;
    }

    // Stores a message straight into the thread, without the orchestrator. The time is given in
    // whole seconds and alone decides the place in time order; passing an agent makes it an
    // assistant message, leaving it out makes it the user's.
    std::shared_ptr<store::ChatMessage> addMessage(const std::shared_ptr<store::ChatThread> &t, const QString &content,
                                                   qint64 second, std::optional<QString> agent = std::nullopt) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), agent ? store::MessageRole::assistant : store::MessageRole::user,
                                          content, store::fromMicroseconds(second * 1'000'000), std::nullopt, std::nullopt,
                                          std::nullopt, agent);
        // Attached to its thread before the insert and the save, so the message is never stored
        // without one.
        m->setThread(t);
        context->insert(m);
        EXPECT_TRUE(context->save().has_value());
        return m;
    }

    test::DiscussionPeers peers;
    Script script;
    std::shared_ptr<store::ChatThread> thread;
    QList<std::shared_ptr<store::AgentProfile>> agents;
    // Everything in this list is ended by TearDown; an orchestrator made outside orchestratorFor
    // or onBranch has to be added by hand.
    std::vector<std::shared_ptr<discussion::GroupChatOrchestrator>> orchestrators;
    std::vector<shell::SelectedDiscussion> branches;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    // Affects saves made through a screen's saveStore only; addMessage and SetUp save on the
    // context directly.
    bool failSaves = false;
    // One entry for each speakTurn call, in the order of the calls.
    QStringList turnsSpoken;
    // Empty unless a test fills it; a screen made with it empty offers no speech.
    chatwindow::ReadAloudOutput readAloud;
};

// The speech output as the screen sees it: the stored switch, the roundtable and what was asked.
struct SpeechRecord {
    bool voiceMode = false;
    bool roundtable = false;
    QStringList calls;

    // The callbacks point back at this record, so it has to outlive every screen and every copy of
    // the output. Changes to voiceMode and roundtable made directly on the record are seen at the
    // next query.
    chatwindow::ReadAloudOutput output() {
        chatwindow::ReadAloudOutput out;
        // Not written to calls, so the tests can compare calls with exactly the stop, begin and
        // end requests.
        out.setVoiceModeEnabled = [this](bool on) { voiceMode = on; };
        out.stop = [this] { calls << "stop"; };
        out.voiceModeEnabled = [this] { return voiceMode; };
        out.isRoundtableActive = [this] { return roundtable; };
        out.beginRoundtable = [this] {
            roundtable = true;
            calls << "begin";
        };
        out.endRoundtable = [this] {
            roundtable = false;
            calls << "end";
        };
        return out;
    }
};

}  // namespace

TEST_F(LiveTest, TurnsStreamIntoRowsAndTheUserTakesTheirTurn) {
    // A limit of four turns, with the user asked again after two agent turns.
    auto o = orchestratorFor(thread, 4, 2);
    auto vm = screen(o);
    vm->appeared();
    EXPECT_TRUE(rows(*vm).isEmpty());
    EXPECT_EQ(vm->panel(), "complete") << "before the start";
    // Before the start and after the end the panel reads "complete" in both cases; the badge tells
    // them apart, being empty here and "done" at the end.
    EXPECT_EQ(vm->badge(), "");
    // Set up before the start, as the request to focus the composer comes with the opening turn
    // and would otherwise be missed.
    QSignalSpy focus(vm.get(), &LiveDiscussionViewModel::focusComposer);

    o->startDiscussion(*context, QStringLiteral("Plan the launch"));
    // The opening turn is the user's.
    ASSERT_TRUE(test::runUntil([&] { return vm->panel() == "composer"; }));
    EXPECT_GE(focus.size(), 1);
    vm->skipTurn();
    ASSERT_TRUE(test::runUntil([&] { return vm->panel() == "running"; }));
    EXPECT_EQ(vm->badge(), "live");
    // Two agent turns, then the user's turn again.
    ASSERT_TRUE(test::runUntil([&] { return vm->panel() == "composer"; }, 20s));
    // Waited for separately, since the panel change alone does not say that the row list has
    // caught up.
    ASSERT_TRUE(test::runUntil([&] { return rows(*vm).contains("Ben: Ben speaks"); }));
    EXPECT_TRUE(rows(*vm).front().startsWith("user: ")) << "the opening turn";
    // Row 0 is the user's opening turn, so the two agent turns are rows 1 and 2.
    EXPECT_EQ(rows(*vm).mid(1, 2), (QStringList{"Ada: Ada speaks", "Ben: Ben speaks"}))
        << rows(*vm).join(" | ").toStdString();
    // Spaces and tabs at both ends are cut off before the turn is stored.
    vm->sendUserTurn(QStringLiteral("  \tShip in May \t"));
    ASSERT_TRUE(test::runUntil([&] { return rows(*vm).contains("user: Ship in May"); }, 20s)) << rows(*vm).join(" | ").toStdString();
    // After the user's turn the discussion may end or ask the user once more; the test takes
    // either way and skips a further user turn so that the end is reached.
    ASSERT_TRUE(test::runUntil([&] { return vm->panel() == "complete" || vm->panel() == "composer"; }, 30s));
    if (vm->panel() == "composer") vm->skipTurn();
    ASSERT_TRUE(test::runUntil([&] { return vm->panel() == "complete"; }, 30s));
    EXPECT_EQ(vm->badge(), "done");
    ASSERT_TRUE(test::runUntil([&] { return rows(*vm).last().startsWith("Orchestrator: "); }));

    // A row's speaker look: the agent's own colour; the user row has none.
    const auto *model = vm->messagesModel();
    // Stays -1 when the row is missing; the ASSERT below stops the test before it is used as a row
    // number.
    int ada = -1;
    for (int i = 0; i < model->rowCount() && ada < 0; ++i)
        if (model->rows()[i].content == "Ada speaks") ada = i;
    ASSERT_GE(ada, 0);
    EXPECT_EQ(model->index(ada).data(discussionscreens::GroupMessageListModel::speakerColorRole).value<QColor>(), QColor("#FF0000"));
    EXPECT_EQ(model->index(0).data(discussionscreens::GroupMessageListModel::layoutRole).toString(), "user");
}

TEST_F(LiveTest, AStreamingReplyShowsUntilItIsStoredAndAnInterruptionJoins) {
    // Set before the start, because the script decides on stalling when the request comes in.
    script.stall = QStringLiteral("Ada");
    auto o = orchestratorFor(thread, 4, 0);
    auto vm = screen(o);
    vm->appeared();
    o->startDiscussion(*context, QStringLiteral("Go"));
    ASSERT_TRUE(test::runUntil([&] { return vm->panel() == "composer"; }));
    vm->skipTurn();
    // The first piece is held back by the orchestrator's update pacing: the row shows its progress.
    ASSERT_TRUE(test::runUntil([&] { return vm->hasStreaming() && script.requests.load() >= 1; }));
    EXPECT_EQ(vm->streamingAgentName(), "Ada");
    EXPECT_EQ(vm->currentSpeaker(), "Ada");
    EXPECT_EQ(vm->streamingLook().value("hasProfile").toBool(), true);
    // Text made of blanks alone is refused, and the turn in progress goes on.
    EXPECT_FALSE(vm->interrupt(QStringLiteral(" \n ")));
    // Cleared before the interruption, so that Ada's next turn gets a full reply; otherwise the
    // discussion could not come to its end below.
    script.stall.clear();
    ASSERT_TRUE(vm->interrupt(QStringLiteral("\n Hold on \n")));
    ASSERT_TRUE(test::runUntil([&] { return rows(*vm).contains("user: Hold on"); }, 20s)) << rows(*vm).join(" | ").toStdString();
    ASSERT_TRUE(test::runUntil([&] { return !o->isRunning(); }, 30s));
}

TEST_F(LiveTest, LeavingPausesAndKeepsTheRowInViewReturningResumesAndScrollsBack) {
    // The scripted orchestrator names Ben, so his unfinished reply keeps the resumed discussion
    // running until the screen is left.
    script.stall = QStringLiteral("Ben");
    thread->setDiscussionState(DiscussionState::running);
    for (int i = 0; i < 5; ++i) addMessage(thread, QStringLiteral("m%1").arg(i), 100 + i, QStringLiteral("Ada"));
    auto o = orchestratorFor(thread, 6, 0);
    auto vm = screen(o);
    EXPECT_EQ(vm->panel(), "paused") << "marked running with nothing running it";
    EXPECT_EQ(vm->badge(), "paused");
    vm->appeared();
    ASSERT_TRUE(o->isRunning()) << "a running discussion resumes on coming back";
    ASSERT_TRUE(test::runUntil([&] { return vm->hasStreaming(); }));

    // A reading position is stored only when the view is away from the bottom, so this has to be
    // set before leaving.
    vm->setNearBottom(false);
    // The argument is the row in view; other tests pass -1 for none.
    vm->disappeared(2);
    EXPECT_FALSE(o->isRunning());
    EXPECT_EQ(thread->discussionState(), DiscussionState::paused);
    EXPECT_EQ(thread->lastReadMessageId(), vm->messagesModel()->rows()[2].id) << "the row in view, not the last made";

    auto back = screen(o);
    // The new screen learns the position from the thread alone. The scroll request comes through
    // the event loop after appeared, hence the spy beforehand and the wait.
    QSignalSpy scrolled(back.get(), &LiveDiscussionViewModel::scrollRequested);
    back->appeared();
    EXPECT_TRUE(o->isRunning());
    ASSERT_TRUE(scrolled.wait(2000));
    EXPECT_EQ(scrolled.front().at(0).toInt(), 2);
    EXPECT_EQ(scrolled.front().at(1).toString(), "center");
    EXPECT_FALSE(back->nearBottom());

    // Gone while shown, with no view to say so: it pauses and keeps the stored position.
    const auto kept = thread->lastReadMessageId();
    // Destroying the screen without disappeared has to pause the discussion as well.
    back.reset();
    EXPECT_FALSE(o->isRunning());
    EXPECT_EQ(thread->lastReadMessageId(), kept);
    back = screen(o);
    back->appeared();
    ASSERT_TRUE(o->isRunning());

    // Leaving at the bottom keeps no position; a completed discussion is not resumed.
    back->setNearBottom(true);
    // Row 4 is passed in, yet being near the bottom decides: the stored position is cleared.
    back->disappeared(4);
    EXPECT_EQ(thread->lastReadMessageId(), std::nullopt);
    // Set after the screen has been left, because leaving a running discussion stores it as
    // paused.
    thread->setDiscussionState(DiscussionState::completed);
    auto done = screen(o);
    done->appeared();
    EXPECT_FALSE(o->isRunning());
    EXPECT_EQ(done->panel(), "complete");
}

TEST_F(LiveTest, ABranchFromTheThirdMessageCopiesThreeAndAFailedSaveMakesNone) {
    QList<std::shared_ptr<store::ChatMessage>> sources;
    for (int i = 0; i < 5; ++i) sources << addMessage(thread, QStringLiteral("m%1").arg(i), 100 + i, QStringLiteral("Ada"));
    auto o = orchestratorFor(thread, 6, 3);
    auto vm = screen(o);
    vm->appeared();

    // The failing try comes first and the same message is branched again afterwards, so anything
    // left over from the failure would show in the later counts.
    failSaves = true;
    vm->branchFrom(sources[2]->id());
    EXPECT_TRUE(branches.empty());
    EXPECT_FALSE(vm->errorLine().isEmpty());
    EXPECT_TRUE(context->insertedModels().empty()) << "no unsaved branch is left behind";
    failSaves = false;

    // An id that is not in the thread makes no branch.
    vm->branchFrom(QStringLiteral("not-here"));
    EXPECT_TRUE(branches.empty());
    vm->branchFrom(sources[2]->id());
    ASSERT_EQ(branches.size(), 1u);
    const auto branch = branches.front().thread;
    EXPECT_EQ(branch->title(), "Branch: Launch plan");
    const auto copies = branch->messages();
    ASSERT_EQ(copies.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Copies are messages of their own with new ids, but keep text and time, so the branch
        // reads in the same order as its source.
        EXPECT_NE(copies[i]->id(), sources[i]->id());
        EXPECT_EQ(copies[i]->content(), sources[i]->content());
        EXPECT_EQ(copies[i]->createdAt(), sources[i]->createdAt());
    }
    EXPECT_TRUE(store::liveModel<store::ChatThread>(*context, branch->id())) << "the branch is stored";
    // The 6 and the 3 are those given to orchestratorFor above: a branch takes over the settings
    // of its discussion.
    EXPECT_EQ(branches.front().orchestrator->maxTurns(), 6);
    EXPECT_EQ(branches.front().orchestrator->userInterventionInterval(), 3);
}

TEST_F(LiveTest, SearchFindsStepsAndClears) {
    // Each message is timed at 100 plus the number already stored, so the rows follow this list as
    // 0 to 4.
    for (const QString &text : {QStringLiteral("alpha plan"), QStringLiteral("beta"), QStringLiteral("Plan B"),
                                QStringLiteral("the PLANet"), QStringLiteral("gamma")})
        addMessage(thread, text, 100 + thread->messages().size(), QStringLiteral("Ada"));
    auto o = orchestratorFor(thread, 6, 0);
    auto vm = screen(o);
    vm->appeared();
    vm->setShowSearchBar(true);
    // Turns row numbers into message ids, as search results are ids while scrolling works with
    // rows.
    const auto ids = [&](std::initializer_list<int> rowsIn) {
        QStringList out;
        for (int r : rowsIn) out << vm->messagesModel()->rows()[r].id;
        return out;
    };
    QSignalSpy scrolled(vm.get(), &LiveDiscussionViewModel::scrollRequested);
    vm->setSearchQuery(QStringLiteral("PLAN"));
    // Matches are found inside words too: "the PLANet" in row 3 counts.
    EXPECT_EQ(vm->searchResults(), ids({0, 2, 3})) << "case-blind";
    EXPECT_EQ(vm->currentSearchIndex(), 0);
    EXPECT_TRUE(vm->isCurrentSearchMatch(ids({0}).front()));
    ASSERT_FALSE(scrolled.isEmpty());
    EXPECT_EQ(scrolled.last().at(0).toInt(), 0);
    EXPECT_EQ(vm->searchCounterText(), "1 of 3");

    struct Step {
        bool forward;
        int index;
    };
    // Three matches in rows 0, 2 and 3, starting at index 0: forward goes to 1, 2 and round to 0,
    // then backward goes round to 2. Each step must also ask for a scroll to the row of its match.
    for (const auto &step : {Step{true, 1}, Step{true, 2}, Step{true, 0}, Step{false, 2}}) {
        vm->moveSearchSelection(step.forward);
        EXPECT_EQ(vm->currentSearchIndex(), step.index);
        EXPECT_EQ(scrolled.last().at(0).toInt(), vm->messagesModel()->rowOf(vm->searchResults()[step.index]));
    }
    const int matchRole = discussionscreens::GroupMessageListModel::currentMatchRole;
    // The last step ended on index 2, which is row 3.
    EXPECT_TRUE(vm->messagesModel()->index(3).data(matchRole).toBool());
    // Only "Plan B" in row 2 matches, so the old index 2 no longer exists and is brought down to
    // 0.
    vm->setSearchQuery(QStringLiteral("plan b"));
    EXPECT_EQ(vm->searchResults(), ids({2}));
    EXPECT_EQ(vm->currentSearchIndex(), 0) << "past the new results: the last one";
    vm->setSearchQuery(QStringLiteral("plan"));
    EXPECT_EQ(vm->currentSearchIndex(), 0) << "still below the new count: kept";
    vm->setSearchQuery(QString());
    EXPECT_TRUE(vm->searchResults().isEmpty());
    EXPECT_FALSE(vm->messagesModel()->index(0).data(matchRole).toBool());
    // Gives the search something to lose before the bar is closed; closing has to clear the query,
    // the results and the index together.
    vm->setSearchQuery(QStringLiteral("gamma"));
    vm->setShowSearchBar(false);
    EXPECT_EQ(vm->searchQuery(), "");
    EXPECT_TRUE(vm->searchResults().isEmpty());
    EXPECT_EQ(vm->currentSearchIndex(), 0);
}

TEST_F(LiveTest, ConsensusTonesAtTheirThresholds) {
    struct Case {
        double percentage;
        const char *text, *dot, *tone;
    };
    // The bounds belong to the upper tone: 75 is success and 50 is warning. The percentage is cut
    // and not rounded, so 74.9 reads "74%" and cannot show 75% in the warning tone.
    for (const auto &c : {Case{75, "75%", "systemGreen", "statusSuccess"}, Case{74.9, "74%", "chart3", "statusWarning"},
                          Case{50, "50%", "chart3", "statusWarning"}, Case{49, "49%", "systemRed", "statusDanger"}}) {
        EXPECT_EQ(LiveDiscussionViewModel::consensusPercentText(c.percentage), c.text);
        EXPECT_EQ(LiveDiscussionViewModel::consensusDotTone(c.percentage), c.dot) << c.percentage;
        EXPECT_EQ(LiveDiscussionViewModel::consensusTextTone(c.percentage), c.tone) << c.percentage;
    }
    // Tracking on but no claims yet: no panel.
    auto o = orchestratorFor(thread, 6, 0);
    o->enableConsensusTracking = true;
    auto vm = screen(o);
    EXPECT_FALSE(vm->showsConsensus());
}

TEST_F(LiveTest, RowsAreChosenByRoleProviderAndName) {
    using discussionscreens::rowLayout;
    using discussionscreens::speakerLook;
    struct Case {
        store::MessageRole role;
        std::optional<QString> providerType, agentName;
        const char *layout;
    };
    // A note needs the provider type "orchestrator" in exactly this spelling and no agent name;
    // role assistant or system makes no difference. With a capital letter, or with an agent name,
    // the row is an agent's.
    for (const auto &c : {Case{store::MessageRole::user, std::nullopt, std::nullopt, "user"},
                          Case{store::MessageRole::assistant, QStringLiteral("orchestrator"), std::nullopt, "note"},
                          Case{store::MessageRole::system, QStringLiteral("orchestrator"), std::nullopt, "note"},
                          Case{store::MessageRole::assistant, QStringLiteral("Orchestrator"), std::nullopt, "agent"},
                          Case{store::MessageRole::assistant, QStringLiteral("orchestrator"), QStringLiteral("Orchestrator"), "agent"}}) {
        GroupMessageSnapshot s;
        s.role = c.role;
        s.providerType = c.providerType;
        s.agentName = c.agentName;
        EXPECT_EQ(rowLayout(s), c.layout);
    }
    // The name alone makes the persona; no profile of that name is among the agents.
    const auto persona = speakerLook(QStringLiteral("Orchestrator"), agents);
    EXPECT_TRUE(persona.isOrchestratorPersona);
    EXPECT_FALSE(persona.hasProfile);
    EXPECT_EQ(persona.avatarSystemImage, "brain");
    EXPECT_EQ(speakerLook(std::nullopt, agents).avatarSystemImage, "person.crop.circle.fill");
    // A second Ada in green, appended after the red one, so the colour tells which profile was
    // taken.
    auto twin = store::AgentProfile::make(text::makeUUIDString(), QStringLiteral("Ada"), QString(), QString(), QString(), false,
                                          std::nullopt, QStringLiteral("x"), QStringLiteral("#00FF00"), std::nullopt);
    EXPECT_EQ(speakerLook(QStringLiteral("Ada"), agents + QList{twin}).speakerColor, QColor("#FF0000")) << "the first namesake";
    EXPECT_EQ(speakerLook(QStringLiteral("ada"), agents).hasProfile, false) << "names match exactly";

    // The two differ in role, time and agent name but share id "1" and text "x". A change to those
    // other fields alone therefore does not make a snapshot unequal.
    GroupMessageSnapshot a{"1", store::MessageRole::user, "x", {}, std::nullopt, std::nullopt, QStringLiteral("A")};
    GroupMessageSnapshot b{"1", store::MessageRole::assistant, "x", store::fromMicroseconds(5), std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(a, b) << "snapshots compare by id and text";
}

TEST_F(LiveTest, ThePollPicksUpMessagesAddedWithoutAStreamingChange) {
    auto o = orchestratorFor(thread, 6, 0);
    auto vm = screen(o);
    vm->appeared();
    // Stored without the orchestrator, so no streaming change tells the screen about it.
    addMessage(thread, QStringLiteral("quiet"), 100, QStringLiteral("Ada"));
    EXPECT_TRUE(rows(*vm).isEmpty()) << "nothing observes the stored messages";
    ASSERT_TRUE(test::runUntil([&] { return rows(*vm) == QStringList{"Ada: quiet"}; }, 2s));
    vm->disappeared(-1);
    addMessage(thread, QStringLiteral("later"), 101, QStringLiteral("Ada"));
    // Longer than two poll intervals, so a poll still running would have added the second row by
    // now.
    test::spinFor(500ms);
    EXPECT_EQ(rows(*vm).size(), 1) << "the poll stops while away";
}

TEST_F(LiveTest, AReplayListsInTimeOrderScrollsToItsMessageAndReopensOnlyWhenFinished) {
    // The latest message is stored first, so the stored order and the time order differ; the next
    // two share one time.
    const auto late = addMessage(thread, QStringLiteral("late"), 300, QStringLiteral("Ada"));
    const auto first = addMessage(thread, QStringLiteral("tie one"), 100, QStringLiteral("Orchestrator"));
    const auto second = addMessage(thread, QStringLiteral("tie two"), 100);
    int reopened = 0;
    // Makes a replay of the same thread, with or without a reopen action. Its model is watched by
    // a tester as in screen.
    const auto replay = [&](std::optional<QString> scrollTo, bool withReopen) {
        discussionscreens::ReplayServices s;
        s.context = context.get();
        if (withReopen) s.onReopen = [&] { ++reopened; };
        auto vm = std::make_unique<discussionscreens::ReplayDiscussionViewModel>(thread, scrollTo, std::move(s));
        testers.push_back(std::make_unique<QAbstractItemModelTester>(vm->messagesModel(),
                                                                     QAbstractItemModelTester::FailureReportingMode::Fatal));
        return vm;
    };
    auto vm = replay(first->id(), true);
    QStringList ids;
    for (const auto &r : vm->messagesModel()->rows()) ids << r.id;
    EXPECT_EQ(ids, (QStringList{first->id(), second->id(), late->id()})) << "equal times keep their stored order";
    EXPECT_TRUE(vm->messagesModel()->index(0).data(discussionscreens::GroupMessageListModel::personaRole).toBool());
    QSignalSpy scrolled(vm.get(), &discussionscreens::ReplayDiscussionViewModel::scrollRequested);
    vm->appeared();
    // The scroll request comes within appeared itself, so no wait is needed here.
    ASSERT_EQ(scrolled.size(), 1);
    EXPECT_EQ(scrolled.front().at(0).toInt(), 0);
    // The id to scroll to is not in the thread, so no request may come.
    auto nowhere = replay(QStringLiteral("gone"), true);
    QSignalSpy none(nowhere.get(), &discussionscreens::ReplayDiscussionViewModel::scrollRequested);
    nowhere->appeared();
    EXPECT_TRUE(none.isEmpty());

    EXPECT_FALSE(vm->canReopen()) << "not finished";
    // reopen checks the condition itself and does not count on its caller having asked canReopen.
    vm->reopen();
    EXPECT_EQ(reopened, 0);
    thread->setDiscussionState(DiscussionState::completed);
    EXPECT_TRUE(vm->canReopen());
    vm->reopen();
    EXPECT_EQ(reopened, 1);
    EXPECT_FALSE(replay(std::nullopt, false)->canReopen()) << "no reopen action, no button";

    // A new message stored elsewhere shows; the report takes the stored settings or the defaults.
    addMessage(thread, QStringLiteral("after"), 400, QStringLiteral("Ben"));
    // The new row is there without running the event loop in between, unlike the live screen,
    // which waits for its poll.
    EXPECT_EQ(vm->messagesModel()->rowCount(), 4);
    // No settings are stored on the thread yet, so these are the defaults.
    EXPECT_EQ(vm->reportInputs().providerId, "openai");
    EXPECT_EQ(vm->reportInputs().model, discussionscreens::DiscussionSetupViewModel::defaultModel());
    // The settings name a custom provider, "gone-1", that the test never adds to the store.
    store::DiscussionConfig config(QStringLiteral("anthropic"), QStringLiteral("claude-x"), 6, 0, {}, {{QStringLiteral("gone-1"), QStringLiteral("http://x")}},
                                   std::nullopt, std::nullopt, false, false, true);
    thread->setDiscussionConfigJSON(config.toJSON());
    const auto inputs = vm->reportInputs();
    EXPECT_EQ(inputs.providerId, "anthropic");
    EXPECT_EQ(inputs.model, "claude-x");
    // The removed provider stays in the list, but with its stored address replaced.
    ASSERT_EQ(inputs.customProviders.size(), 1);
    EXPECT_NE(inputs.customProviders.front().baseURL, "http://x") << "a removed provider gets the turned-off address";
}

TEST_F(LiveTest, VoiceModeAndTheRoundtableDriveTheSpeechOutput) {
    SpeechRecord speech;
    speech.voiceMode = true;
    readAloud = speech.output();
    auto o = orchestratorFor(thread, 4, 0);
    auto vm = screen(o);
    EXPECT_TRUE(vm->offersSpeech());
    EXPECT_TRUE(vm->voiceModeEnabled()) << "from the stored setting";
    EXPECT_FALSE(vm->roundtableEnabled());

    vm->toggleVoiceMode();
    EXPECT_FALSE(vm->voiceModeEnabled());
    EXPECT_FALSE(speech.voiceMode);
    EXPECT_EQ(speech.calls, QStringList{"stop"}) << "off stops what is being spoken";
    vm->toggleVoiceMode();
    EXPECT_TRUE(speech.voiceMode);
    // Switching voice mode on asks nothing of the output; the single "stop" is still the one from
    // switching it off.
    EXPECT_EQ(speech.calls, QStringList{"stop"});

    // The roundtable turns voice mode off, here and stored; ending it leaves it off.
    vm->toggleRoundtable();
    EXPECT_TRUE(vm->roundtableEnabled());
    EXPECT_FALSE(vm->voiceModeEnabled());
    EXPECT_FALSE(speech.voiceMode);
    EXPECT_TRUE(speech.roundtable);
    vm->toggleRoundtable();
    EXPECT_FALSE(speech.roundtable);
    EXPECT_FALSE(vm->voiceModeEnabled());
    EXPECT_EQ(speech.calls, (QStringList{"stop", "begin", "end"}));

    // Leaving ends a roundtable; voice mode as stored stays.
    vm->toggleVoiceMode();
    vm->toggleRoundtable();
    // Changes the stored setting from outside while the roundtable runs; leaving must not write
    // over it.
    speech.voiceMode = true;
    vm->appeared();
    vm->disappeared(-1);
    EXPECT_FALSE(vm->roundtableEnabled());
    EXPECT_FALSE(speech.roundtable);
    EXPECT_TRUE(speech.voiceMode);
    EXPECT_EQ(speech.calls.last(), "end");

    // A screen made during a roundtable shows it on.
    speech.roundtable = true;
    EXPECT_TRUE(screen(o)->roundtableEnabled());

    // Only screens made from here on are without speech output; vm keeps its own copy.
    readAloud = {};
    auto silent = screen(o);
    EXPECT_FALSE(silent->offersSpeech());
    // No check follows these calls: the test is that none of them reaches for a callback that was
    // not filled in.
    silent->toggleVoiceMode();
    silent->toggleRoundtable();
    silent->appeared();
    silent->disappeared(-1);
}

TEST_F(LiveTest, EachStoredAgentTurnIsReadUnderItsSpeaker) {
    auto o = orchestratorFor(thread, 2, 0);
    auto vm = screen(o);
    vm->appeared();
    o->startDiscussion(*context, QStringLiteral("Plan"));
    ASSERT_TRUE(test::runUntil([&] { return vm->panel() == "composer"; }));
    vm->skipTurn();
    ASSERT_TRUE(test::runUntil([&] { return turnsSpoken.size() >= 2; }, 20s)) << turnsSpoken.join(" | ").toStdString();
    // Only the first two entries are compared, so whatever is read after the agents' turns does
    // not matter. A turn read before it was stored would carry the suffix " (not stored)" and fail
    // here.
    EXPECT_EQ(turnsSpoken.mid(0, 2), (QStringList{"Ada: Ada speaks", "Ben: Ben speaks"})) << "each read once it is stored";
}

TEST_F(LiveTest, SaveAsPromptOpensOneNewPromptHoldingTheTurn) {
    auto o = orchestratorFor(thread, 2, 0);
    auto vm = screen(o);
    QSignalSpy sheetChanges(vm.get(), &LiveDiscussionViewModel::savePromptSheetChanged);
    // The text holds markup characters, which must reach the editor and the stored prompt
    // unchanged.
    vm->offerSavePrompt(QStringLiteral("Ship in May <b>now</b>"));
    auto *editor = vm->savePromptSheet();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->content(), "Ship in May <b>now</b>");
    EXPECT_TRUE(editor->title().isEmpty());
    EXPECT_EQ(editor->category(), "Custom");
    EXPECT_TRUE(editor->tagsText().isEmpty());
    EXPECT_EQ(editor->categories(), (QStringList{"Coding", "Writing", "Analysis", "Creative", "Custom"}));
    // A second offer while the editor is open is ignored: the same editor stays, and no change is
    // signalled.
    vm->offerSavePrompt(QStringLiteral("another"));
    EXPECT_EQ(vm->savePromptSheet(), editor) << "one editor at a time";

    editor->setTitle(QStringLiteral("Launch"));
    editor->save();
    ASSERT_TRUE(test::runUntil([&] { return vm->savePromptSheet() == nullptr; }));
    // Fetched without a filter, so the count covers all saved prompts in the store.
    const auto prompts = context->fetch(store::FetchDescriptor<store::SavedPrompt>());
    ASSERT_TRUE(prompts.has_value());
    ASSERT_EQ(prompts->size(), 1u);
    EXPECT_EQ(prompts->front()->title(), "Launch");
    EXPECT_EQ(prompts->front()->content(), "Ship in May <b>now</b>");

    vm->offerSavePrompt(QStringLiteral("dropped"));
    ASSERT_TRUE(vm->savePromptSheet());
    vm->savePromptSheet()->cancel();
    ASSERT_TRUE(test::runUntil([&] { return vm->savePromptSheet() == nullptr; }));
    EXPECT_EQ(context->fetch(store::FetchDescriptor<store::SavedPrompt>())->size(), 1u) << "Cancel writes nothing";
    // Opened, closed by save, opened again, closed by cancel: four changes, with none for the
    // ignored second offer.
    EXPECT_EQ(sheetChanges.size(), 4);
}
