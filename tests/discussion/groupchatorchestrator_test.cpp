/*
 * Runs whole group discussions against a scripted server, and in some tests a real llama-server or
 * MCP server, and checks what is sent, saved and remembered. A run goes through an opening wait
 * for the user, one turn per agent, open rounds in which a model picks the speaker, and then the
 * optional votes and summary. The tests drive it through the user's turn and watch three things:
 * the request count, the thread's messages and its discussion state. Several fixtures build on one
 * another, adding tools, then memory, then stops at each point where a run can be suspended.
 */
#include "discussion/groupchatorchestrator.h"
#include "discussion/groupdiscussionactivityhook.h"

#include "discussionpeers.h"
#include "budget/pricebook.h"
#include "budget/storemonthspend.h"
#include "peers/llama/llamaserverpeer.h"
#include "memory/memorystorefixture.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/ownedwork.h"
#include "async/sleep.h"
#include "memory/vectormemoryservice.h"
#include "store/memoryentry.h"
#include "mcp/mcplocaltrust.h"
#include "peers/mcp/mcppeer.h"
#include "platform/mcpsecretstore.h"
#include "store/mcpserverconfig.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "tools/mcpclientmanager.h"
#include "tools/toolregistry.h"
#include "support/qtprinters.h"
#include "support/scriptedclient.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <atomic>

using namespace pellix;
using namespace pellix::discussion;
using namespace std::chrono_literals;

namespace {

// Makes a complete streamed reply out of three events: the text, an empty delta with the finish
// reason, and the end marker. The blank line after each one is what ends an event in this format.
QByteArray sse(const QString &content) {
    nlohmann::json delta = {{"choices", {{{"index", 0}, {"delta", {{"content", content.toStdString()}}}}}}};
    nlohmann::json stop = {{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}}};
    return "data: " + QByteArray::fromStdString(delta.dump()) + "\n\ndata: " + QByteArray::fromStdString(stop.dump()) +
           "\n\ndata: [DONE]\n\n";
}

// What the scripted server answers: each agent says who it is, the orchestrator names the
// next speaker (`choice`), summaries and votes are fixed.
struct Script {
    // Goes up as a request arrives, before any answer, so a stalled request counts too. Tests wait
    // on it to know how far a run has come.
    std::atomic<int> requests{0};
    QString choice = QStringLiteral("Cara");
    // An agent whose reply stalls after its first piece, so a test can stop the turn there.
    QString stallingAgent;
    // Ada's first response calls this tool; the follow-up that carries its result gets text.
    QString toolForAda;
    // The tool messages found in the requests of the agents that call tools, in the order they
    // came. A test reads from here what the model was told about a call.
    std::vector<nlohmann::json> toolResults;
    // The usage each speaker choice reports.
    qint64 choicePromptTokens = 0;
    // Votes or summaries whose reply stalls after its head.
    bool stallVotes = false;
    bool stallSummaries = false;
    // How many calls one response carries. Their ids run from call_1, which is how a result can be
    // matched to its call.
    int toolCallsForAda = 1;
    QStringList toolAgents{QStringLiteral("Ada")};  // who calls the tool
    QString adaAdds;       // after her name
    QByteArray benFails;   // a 500 with this body instead of Ben's reply

    // Works out from the system prompt alone who is asking, then answers in the form the request
    // wants, streamed or whole. The failures and stalls are tested before the normal reply, so a
    // test switches one on just by setting a field.
    test::Reply answer(const test::ReceivedRequest &r) {
        ++requests;
        const auto body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        QString system;
        for (const auto &m : body.value("messages", nlohmann::json::array()))
            if (m.value("role", "") == "system") system = QString::fromStdString(m.value("content", ""));
        const bool stream = body.value("stream", false);
        QString text;
        QString agent;
        // The order of these tests matters: the fixed phrases of choice and vote come first, since
        // the check for "summary" ignores case and would match many prompts. An agent's prompt is
        // recognised last, by its opening words.
        if (system.contains(QStringLiteral("Choose the NEXT SPEAKER"))) text = choice;
        else if (system.contains(QStringLiteral("cast your vote"))) text = QStringLiteral("VOTE: ship it\nREASONING: fine");
        else if (system.contains(QStringLiteral("summary"), Qt::CaseInsensitive)) text = QStringLiteral("The summary.");
        else if (system.startsWith(QStringLiteral("You are "))) {
            // "You are " is 8 characters long. For "You are Ada, ..." the comma is at position 11,
            // so 11 - 8 = 3 characters give "Ada".
            agent = system.mid(8, system.indexOf(u',') - 8);
            text = agent + QStringLiteral(" speaks");
            if (agent == QStringLiteral("Ada")) text += adaAdds;
            if (agent == QStringLiteral("Ben") && !benFails.isEmpty())
                return test::Reply::text(500, benFails, {{"Content-Type", "application/json"}});
        }
        const bool isVote = system.contains(QStringLiteral("cast your vote"));
        // Sends the head of the response and then nothing, which leaves the caller suspended in
        // the middle of a reply. An agent's turn has a name here and so isn't caught by the
        // summary's stall.
        if ((stallVotes && isVote) || (stallSummaries && !isVote && agent.isEmpty() && text == QStringLiteral("The summary.")))
            return test::Reply::chunkedHead(200, {{"Content-Type", stream ? "text/event-stream" : "application/json"}}).silence();
        // The choice is asked for without streaming, and its text tells it apart from a vote. Only
        // this reply gets a usage block, so any tokens found in the spending came from choosing a
        // speaker.
        if (!stream && choicePromptTokens > 0 && text == choice) {
            auto body = nlohmann::json::parse(test::DiscussionPeers::completion(text).toStdString());
            body["usage"] = {{"prompt_tokens", choicePromptTokens}, {"completion_tokens", 0}, {"total_tokens", choicePromptTokens}};
            return test::Reply::text(200, QByteArray::fromStdString(body.dump()), {{"Content-Type", "application/json"}});
        }
        if (!stream) return test::DiscussionPeers::reply(text);
        auto reply = test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
        if (toolAgents.contains(agent) && !toolForAda.isEmpty()) {
            // A tool message in the request means the call has been made and this is the
            // follow-up. It then falls through to the normal text; without this check the agent
            // would be told to call the tool again and again.
            bool answered = false;
            for (const auto &m : body["messages"])
                if (m.value("role", "") == "tool") {
                    toolResults.push_back(m);
                    answered = true;
                }
            if (!answered) {
                nlohmann::json calls = nlohmann::json::array();
                // All the calls sit in one delta with the same arguments, each with its own index
                // and id, since a client puts streamed calls together by index.
                for (int i = 0; i < toolCallsForAda; ++i)
                    calls.push_back({{"index", i}, {"id", "call_" + std::to_string(i + 1)}, {"type", "function"},
                                     {"function", {{"name", toolForAda.toStdString()}, {"arguments", R"({"message":"hi"})"}}}});
                nlohmann::json delta = {{"choices", {{{"index", 0}, {"delta", {{"tool_calls", calls}}}}}}};
                // The finish reason has to be "tool_calls" here, as that is how the protocol tells
                // the client that the response ended in calls and not in text.
                nlohmann::json end = {{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "tool_calls"}}}}};
                return reply.chunk("data: " + QByteArray::fromStdString(delta.dump()) + "\n\ndata: " +
                                   QByteArray::fromStdString(end.dump()) + "\n\ndata: [DONE]\n\n")
                    .endChunks();
            }
        }
        // Sends one piece of text and leaves the stream open. "half a" is the mark the tests
        // search for to show that a partial reply was not saved.
        if (!stallingAgent.isEmpty() && agent == stallingAgent) {
            nlohmann::json delta = {{"choices", {{{"index", 0}, {"delta", {{"content", "half a"}}}}}}};
            return reply.chunk("data: " + QByteArray::fromStdString(delta.dump()) + "\n\n").silence();
        }
        return reply.chunk(sse(text)).endChunks();
    }
};

// A stored thread with three agents, Ada, Ben and Cara, whose calls are all answered by the
// script. Each test makes its own orchestrator with the turn limit and user interval it needs.
class GroupChatOrchestratorTest : public memory::memorytest::MemoryStoreFixture {
protected:
    void SetUp() override {
        MemoryStoreFixture::SetUp();
        // The handler refers to this fixture's script, so a test can change the answers in the
        // middle of a run, for example by ending a stall before it resumes.
        peers.server.setHandler([this](const test::ReceivedRequest &r) { return script.answer(r); });
        thread = store::ChatThread::make();
        thread->setId(QStringLiteral("T1"));
        thread->setTitle(QStringLiteral("Launch plan"));
        // Memory is off for these tests, so that storing replies can't affect them; the memory
        // fixture further down switches it on again.
        thread->setUseMemory(false);
        context->insert(thread);
        for (const QString &name : {QStringLiteral("Ada"), QStringLiteral("Ben"), QStringLiteral("Cara")}) {
            auto a = store::AgentProfile::make(name, name, QStringLiteral("Expert ") + name, QStringLiteral("openai"),
                                               QStringLiteral("gpt-test"), false, std::nullopt, QString(), QString(),
                                               std::nullopt);
            context->insert(a);
            agents.append(a);
        }
        ASSERT_TRUE(context->save().has_value());
    }

    // Makes an orchestrator on the shared thread, agents, hook and owned work. Two of them made in
    // one test therefore see the same stored discussion, which is how resuming with a fresh one is
    // tried. Both pauses are set to zero to keep the runs short.
    std::shared_ptr<GroupChatOrchestrator> make(qint64 maxTurns, qint64 interval,
                                                std::optional<DiscussionModelServices> models = std::nullopt) {
        GroupChatServices s;
        s.models = models.value_or(peers.services());
        s.hook = hook;
        s.ownedWork = ownedWork;
        s.openingPause = 0ms;
        s.openPause = 0ms;
        return GroupChatOrchestrator::make(thread, agents, QStringLiteral("openai"), QStringLiteral("orch-model"), maxTurns,
                                           interval, {}, s);
    }

    // One line per message: "user: text", "Ada: text", or "notice: text".
    QStringList transcript() const {
        QStringList out;
        for (const auto &m : thread->messages()) {
            // The agent's name wins over the provider type: an orchestrator message that has a
            // name is listed under it, and one without a name is a notice.
            const QString who = m->agentName()                                       ? *m->agentName()
                                : m->providerType() == QStringLiteral("orchestrator") ? QStringLiteral("notice")
                                                                                      : m->roleRaw();
            out << who + QStringLiteral(": ") + m->content();
        }
        return out;
    }

    // Starts, skips the opening turn and waits until `agent`'s reply stalls mid-stream.
    bool startAndStallAt(GroupChatOrchestrator &o, const QString &agent, int requests) {
        // Set before the start, as the reply may be asked for as soon as the opening wait ends.
        // `requests` counts the stalled request as well: 1 to stop at Ada, 2 to stop at Ben after
        // Ada's finished turn.
        script.stallingAgent = agent;
        o.startDiscussion(*context, QStringLiteral("Go"));
        if (!waitingOrDone(o)) return false;
        o.skipUserTurn();
        // Waits for the speaker and the request count together: a current speaker alone doesn't
        // prove that the request has reached the server.
        return test::runUntil([&] { return o.currentSpeaker() == agent && script.requests.load() == requests; });
    }

    // Starts, skips the opening turn and runs until the discussion stops, then a little longer.
    bool runPastTheOpening(GroupChatOrchestrator &o) {
        o.startDiscussion(*context, QStringLiteral("Go"));
        if (!waitingOrDone(o)) return false;
        o.skipUserTurn();
        if (!test::runUntil([&] { return !o.isRunning(); })) return false;
        // Keeps the event loop going after the end, so that a late request or message would show
        // up in the caller's checks.
        test::spinFor(100ms);
        return true;
    }

    bool waitingOrDone(const GroupChatOrchestrator &o) {
        // Also ends when the run has stopped, so a discussion that failed early is reported by the
        // test's own checks and not by a timeout.
        return test::runUntil([&] { return o.isWaitingForUser() || !o.isRunning(); });
    }

    test::DiscussionPeers peers;
    Script script;
    std::shared_ptr<store::ChatThread> thread;
    QList<std::shared_ptr<store::AgentProfile>> agents;
    // Shared by all orchestrators of a test. Left unconfigured it does nothing; a test can give it
    // callbacks to follow a run or to step in at a turn.
    std::shared_ptr<GroupDiscussionActivityHook> hook = std::make_shared<GroupDiscussionActivityHook>();
    std::shared_ptr<store::OwnedWork> ownedWork = std::make_shared<store::OwnedWork>();
};

}  // namespace

// Follows one complete run: the opening wait, three fixed turns, two open rounds and the summary,
// with the user asked every two turns. The summary is still written with enableAutoSummary off.
TEST_F(GroupChatOrchestratorTest, ThreeAgentsIntervalTwoFiveTurnsRunTheWholeSequence) {
    QStringList ends;
    hook->configure({{}, {}, [&](const std::optional<QString> &s) { ends << s.value_or(QString()); }});
    auto o = make(5, 2);
    o->enableAutoSummary = false;
    o->startDiscussion(*context, QStringLiteral("Pick a date"));
    // The run is marked as started before startDiscussion returns, which is what lets the second
    // call on the next lines be refused.
    ASSERT_TRUE(o->isRunning());
    o->startDiscussion(*context, QStringLiteral("again"));  // ignored: one run per orchestrator

    int turnsBegun = 0;
    // Counts the beginnings of user turns: the signal comes for both changes and only a change to
    // true adds 1. Polling isWaitingForUser alone could take one wait for two.
    QObject::connect(o.get(), &GroupChatOrchestrator::isWaitingForUserChanged, [&] { turnsBegun += o->isWaitingForUser(); });
    // Four answers for four waits: the opening, after turn 2, after turn 4, and a last one before
    // the closing. The two empty ones leave no message in the transcript.
    QStringList answers{QStringLiteral("Go ahead"), QStringLiteral("Mid point"), QString(), QString()};
    for (int i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(test::runUntil([&] { return turnsBegun > i || !o->isRunning(); }));
        ASSERT_TRUE(o->isWaitingForUser()) << transcript().join(u'\n').toStdString();
        o->submitUserMessage(answers[i]);
    }
    ASSERT_TRUE(test::runUntil([&] { return !o->isRunning(); }));

    // Only the beginnings are compared, so the notices can be cut short here. Cara has turns 4 and
    // 5 because the script names her at each choice.
    const QStringList expected{
        "user: **Discussion Topic:** Launch plan\n\n**Goal:** Pick a date\n\n**Participants:** Ada, Ben, Cara", "notice: \U0001F399\uFE0F *You're up first \u2014 s",
        "user: Go ahead",                  "notice: \U0001F4CB *Opening round \u2014 each",
        "Ada: Ada speaks",                 "Ben: Ben speaks",
        "user: Mid point",                 "Cara: Cara speaks",
        "notice: \U0001F504 *Open discussion round",  "Cara: Cara speaks",
        "Cara: Cara speaks",               "notice: \U0001F4DD *Generating discussion s",
        "Orchestrator: The summary."};
    const QStringList t = transcript();
    ASSERT_EQ(t.size(), expected.size()) << t.join(u'\n').toStdString();
    for (qsizetype i = 0; i < t.size(); ++i) EXPECT_TRUE(t[i].startsWith(expected[i])) << t[i].toStdString();
    EXPECT_EQ(o->currentTurn(), 5);
    EXPECT_EQ(thread->currentTurnNumber(), 5);
    EXPECT_EQ(thread->discussionState(), store::DiscussionState::completed);
    EXPECT_EQ(ends, QStringList{QStringLiteral("Discussion complete")});
    // 5 agent turns, 2 choices, 1 summary.
    EXPECT_EQ(script.requests.load(), 8);
}

// With three agents, even the smallest turn limit lets the opening round finish, so that each
// agent is heard once. No open round follows, and an interval of 0 means that the user isn't asked
// again between turns.
TEST_F(GroupChatOrchestratorTest, FewerTurnsThanAgentsAndNoInterval) {
    auto o = make(1, 0);  // a stored limit below the setup's range is raised to it
    EXPECT_EQ(o->maxTurns(), GroupChatOrchestrator::minTurns);
    o->enableVoting = true;
    o->startDiscussion(*context, QStringLiteral("Go"));
    ASSERT_TRUE(waitingOrDone(*o));
    o->skipUserTurn();
    ASSERT_TRUE(test::runUntil([&] { return !o->isRunning(); }));
    const QStringList t = transcript();
    EXPECT_EQ(t.filter(QStringLiteral("\U0001F504")).size(), 0);  // no open round
    EXPECT_EQ(t.filter(QStringLiteral("speaks")).size(), 3);        // the whole opening round
    EXPECT_EQ(t.filter(QStringLiteral("user: ")).size(), 1);        // the topic; no further user turns
    EXPECT_EQ(t.filter(QStringLiteral("Voting Results")).size(), 1);
    // One vote per agent, taken from the "VOTE:" line of the script's fixed answer. The votes come
    // before the summary, which has to be the last message.
    ASSERT_EQ(o->votingResults().size(), 3);
    EXPECT_EQ(o->votingResults()[0].vote, QStringLiteral("ship it"));
    EXPECT_EQ(t.last(), QStringLiteral("Orchestrator: The summary."));

    // The upper end of the range. Nothing is started: limit and interval are brought into range
    // when the orchestrator is made, and the interval can't be longer than the longest discussion.
    auto unbounded = make(1'000'000, 999);
    EXPECT_EQ(unbounded->maxTurns(), GroupChatOrchestrator::maxTurnLimit);
    EXPECT_EQ(unbounded->userInterventionInterval(), GroupChatOrchestrator::maxTurnLimit);
}

// Pauses in the middle of Ben's reply and then goes on with another orchestrator. Ben's half reply
// must leave no trace, so the resumed run gives him his whole turn again.
TEST_F(GroupChatOrchestratorTest, PausingMidStreamSavesNothingAndSendsNothingMore) {
    auto o = make(5, 0);
    ASSERT_TRUE(startAndStallAt(*o, QStringLiteral("Ben"), 2));
    // Lets the first piece of Ben's reply arrive, so there really is partial text to throw away.
    test::spinFor(100ms);
    o->pauseDiscussion(*context);
    EXPECT_FALSE(o->activeStreamingMessage());
    // The run is given up inside pauseDiscussion itself, not at some later point of the event
    // loop.
    ASSERT_TRUE(o->runTask() == std::nullopt);
    test::spinFor(300ms);
    EXPECT_EQ(script.requests.load(), 2);
    EXPECT_EQ(transcript().filter(QStringLiteral("Ben: ")).size(), 0);
    EXPECT_EQ(thread->discussionState(), store::DiscussionState::paused);
    // Only Ada's finished turn is stored. This number is what tells the next run to go on at turn
    // 2.
    EXPECT_EQ(thread->currentTurnNumber(), 1);

    // A fresh orchestrator resumes from what the thread stored; the paused one is quiesced.
    script.stallingAgent.clear();
    // With a limit of 3, turns 2 and 3 remain, for Ben and Cara. Resuming doesn't repeat the
    // opening, so Ada isn't asked again and there is no first wait to skip.
    auto fresh = make(3, 0);
    fresh->resumeDiscussion(*context);
    ASSERT_TRUE(test::runUntil([&] { return !fresh->isRunning(); }));
    const QStringList t = transcript();
    EXPECT_EQ(t.filter(QStringLiteral("Discussion resumed. Continuing from turn 2")).size(), 1) << t.join(u'\n').toStdString();
    EXPECT_EQ(t.filter(QStringLiteral("Ada: ")).size(), 1);
    EXPECT_EQ(t.filter(QStringLiteral("Ben: ")).size(), 1);
    EXPECT_EQ(t.filter(QStringLiteral("Cara: ")).size(), 1);
    EXPECT_EQ(fresh->currentTurn(), 3);
    EXPECT_EQ(thread->discussionState(), store::DiscussionState::completed);
}

TEST_F(GroupChatOrchestratorTest, InterruptingAStreamSavesOnlyTheInjectedMessage) {
    auto o = make(2, 0);
    ASSERT_TRUE(startAndStallAt(*o, QStringLiteral("Ada"), 1));
    // Cleared before the interruption, because the run goes on by itself afterwards and must not
    // meet the stall again.
    script.stallingAgent.clear();
    o->interruptAndInject(QStringLiteral("Stop, think of cost"), *context);
    ASSERT_TRUE(test::runUntil([&] { return !o->isRunning(); }));
    const QStringList t = transcript();
    const auto injected = t.indexOf(QStringLiteral("user: Stop, think of cost"));
    ASSERT_GE(injected, 0) << t.join(u'\n').toStdString();
    EXPECT_EQ(t.filter(QStringLiteral("half a")).size(), 0);
    // The injected message counts as a turn: the resumed opening round goes on with Ben.
    EXPECT_TRUE(t[injected + 1].contains(QStringLiteral("resumed. Continuing from turn 2"))) << t.join(u'\n').toStdString();
    EXPECT_EQ(t[injected + 2], QStringLiteral("Ben: Ben speaks"));
    // Ada's turn is lost for good: the user's message has taken number 1, and the round goes on
    // with the second agent.
    EXPECT_EQ(t.filter(QStringLiteral("Ada: ")).size(), 0);
}

TEST_F(GroupChatOrchestratorTest, ConsentWithdrawnMidRunSendsNothingAndPauses) {
    auto o = make(5, 0);
    o->startDiscussion(*context, QStringLiteral("Go"));
    ASSERT_TRUE(waitingOrDone(*o));
    // Withdrawn during the opening wait, after the start had already passed its own check. The
    // refusal must therefore come from a check made at the turn.
    peers.consent->revokeConsent();
    o->skipUserTurn();
    ASSERT_TRUE(test::runUntil([&] { return !o->isRunning(); }));
    // Zero requests, not one that failed: consent is checked before anything is sent.
    EXPECT_EQ(script.requests.load(), 0);
    EXPECT_TRUE(o->isPaused());
    EXPECT_EQ(thread->discussionState(), store::DiscussionState::paused);
    // The first refused turn pauses: no agent's turn is saved, not even as an error.
    for (const auto &m : thread->messages()) EXPECT_FALSE(m->agentName()) << m->content().toStdString();
    EXPECT_EQ(transcript().filter(QStringLiteral("notice: \u26A0\uFE0F")).size(), 1);

    // Without consent neither a start nor a resume sends anything.
    o->resumeDiscussion(*context);
    // The refused resume leaves the discussion stopped and explains itself by a message in the
    // thread.
    EXPECT_FALSE(o->isRunning());
    EXPECT_TRUE(thread->messages().last()->content().contains(QStringLiteral("Consent Required")));
}

TEST_F(GroupChatOrchestratorTest, BudgetReachedMidRunPausesBeforeTheNextCall) {
    // The cap is reached as Ben's turn begins, after Ada's reply was paid for.
    hook->configure({{}, [&](const QString &speaker, qint64, qint64, double) {
                         if (speaker == QStringLiteral("Ben")) peers.spend->spent = 5.0;
                     },
                     {}});
    // The spending jumps inside the update report for Ben, which comes before his request. One
    // request, Ada's, shows that the budget is looked at again for each turn and not just at the
    // start.
    auto o = make(5, 0);
    ASSERT_TRUE(runPastTheOpening(*o));
    EXPECT_TRUE(o->isPaused());
    EXPECT_EQ(script.requests.load(), 1);
    EXPECT_EQ(transcript().filter(QStringLiteral("Ada: ")).size(), 1);
    EXPECT_EQ(transcript().filter(QStringLiteral("Ben: ")).size(), 0);
    EXPECT_EQ(transcript().filter(QStringLiteral("notice: \u26A0")).size(), 1);
    EXPECT_EQ(thread->discussionState(), store::DiscussionState::paused);
}

namespace {

// The month's spend read from the test's store, as the application reads it.
struct StoreSpendGate {
    // Gate and test share one spend reader, so spendSince() gives a test the same sum that the
    // gate decides on. The price book is the empty one, which leaves the prices to what the budget
    // code knows by itself.
    explicit StoreSpendGate(test::DiscussionPeers &peers, std::shared_ptr<store::ModelContainer> container)
        : spend(std::make_shared<budget::StoreMonthSpend>(std::move(container), nullptr, budget::EmptyPriceBook::instance())),
          gate(std::make_shared<budget::BudgetGate>(peers.defaults, budget::MonthCalendar(peers.clock), spend,
                                                    [](const QString &) { return false; }, QStringLiteral("en_US"))) {}
    std::shared_ptr<budget::StoreMonthSpend> spend;
    std::shared_ptr<budget::BudgetGate> gate;
};

// Counts the requests that reach the wire.
class CountingTransport final : public network::HttpTransport {
public:
    explicit CountingTransport(std::shared_ptr<network::HttpTransport> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<network::HttpBodyStreamPtr> bytes(network::HttpRequest request, std::stop_token stop) override {
        // Counted before it is handed on, so that a request that later fails or is stopped still
        // counts as sent.
        ++count;
        return m_inner->bytes(std::move(request), stop);
    }
    std::atomic<int> count{0};

private:
    std::shared_ptr<network::HttpTransport> m_inner;
};

}  // namespace

// A speaker choice is paid for under the orchestrator's own provider: its tokens alone reach the
// cap, so the chosen agent's turn is refused.
TEST_F(GroupChatOrchestratorTest, TheSpeakerChoiceCountsInTheMonthsSpend) {
    // Takes the place of the peers' spending figure, which tests set by hand. Here the cost has to
    // be worked out from what the run itself has stored.
    StoreSpendGate store(peers, container);
    script.choicePromptTokens = 1'000'000;  // 1.25 dollars at the provider's rate, over the 1-dollar cap
    auto models = peers.services();
    models.budget = store.gate;
    auto o = make(5, 0, models);
    ASSERT_TRUE(runPastTheOpening(*o));
    EXPECT_TRUE(o->isPaused());
    EXPECT_EQ(script.requests.load(), 4);  // three opening turns and one choice
    // The three are the opening turns. The speaker was chosen, but the reply was never asked for,
    // because the choice had used up the budget.
    EXPECT_EQ(transcript().filter(QStringLiteral("speaks")).size(), 3);
    EXPECT_TRUE(thread->messages().last()->content().contains(QStringLiteral("budget"))) << transcript().join(u'\n').toStdString();
    // Exactly the cost of the choice: the script reports usage for nothing else, so 1.25 also
    // shows that the agents' turns added no cost here.
    EXPECT_NEAR(store.spend->spendSince(0), 1.25, 1e-9);
    // The thread holds no message of its own for the choice.
    for (const auto &m : thread->messages()) EXPECT_NE(m->content(), QString());
}

// Agents on a priced provider, every call answered by a real server through the real adapter.
// The cap is set just above what the opening round cost: the first vote still goes out, its
// tokens reach the cap, the next vote and the summary are refused and the discussion pauses.
TEST_F(GroupChatOrchestratorTest, PricedAgentsOnARealServerPauseAtTheCapWithTheVoteCounted) {
    // Eight tokens a reply keep the real server quick; the test needs token counts, not sensible
    // text.
    test::LlamaServerPeer::Options options;
    options.extraArguments = {QStringLiteral("--n-predict"), QStringLiteral("8")};
    test::LlamaServerPeer llama(options);
    ASSERT_TRUE(llama.start()) << llama.errorString().toStdString();
    // The price goes by the model's name, while the requests go to the local server through the
    // client set further down.
    for (const auto &a : agents) a->setModel(QStringLiteral("gpt-5"));
    ASSERT_TRUE(context->save().has_value());
    StoreSpendGate store(peers, container);
    // High enough for the opening round to pass; the real cap can be set only once the cost of
    // that round is known.
    peers.defaults->setValue(budget::BudgetManager::budgetKey, 100.0);
    GroupChatServices s;
    s.models = peers.services();
    s.models.budget = store.gate;
    s.openingPause = 0ms;
    auto counting = std::make_shared<CountingTransport>(peers.transport);
    adapters::AdapterEnvironment env;
    env.transport = counting;
    // A wait that the adapter asks for ends at once, so it can't lengthen the test.
    env.sleep = [](double, std::stop_token) -> QCoro::Task<void> { co_return; };
    // With three turns and an interval of 3 the run stops for the user right after the opening
    // round. At that point nothing is being spent, so the sum read there is final.
    auto o = GroupChatOrchestrator::make(thread, agents, QStringLiteral("openai"), QStringLiteral("gpt-5"), 3, 3, {}, s);
    o->clientOverride = std::make_shared<adapters::OpenAIAdapter>(QStringLiteral("openai"),
                                                                  llama.baseUrl().toString() + QStringLiteral("/v1"), env);
    o->enableVoting = true;
    o->enableAutoSummary = false;
    o->startDiscussion(*context, QStringLiteral("Go"));
    ASSERT_TRUE(waitingOrDone(*o));
    o->skipUserTurn();
    ASSERT_TRUE(test::runUntil([&] { return o->currentTurn() == 3 && o->isWaitingForUser(); }, 120s))
        << transcript().join(u'\n').toStdString();
    const double openingRound = store.spend->spendSince(0);
    ASSERT_GT(openingRound, 0);  // the agents' replies carry their tokens
    EXPECT_EQ(counting->count.load(), 3);
    // Leaves a gap smaller than any reply costs: the next call still passes, as the spending is
    // under the cap, and its tokens then go over it.
    peers.defaults->setValue(budget::BudgetManager::budgetKey, openingRound + 1e-9);
    int waits = 0;
    // Connected while a wait is already under way, so that one isn't counted; `waits` becomes 1 at
    // the next wait.
    QObject::connect(o.get(), &GroupChatOrchestrator::isWaitingForUserChanged, [&] { waits += o->isWaitingForUser(); });
    o->skipUserTurn();
    ASSERT_TRUE(test::runUntil([&] { return waits == 1; }));
    o->skipUserTurn();  // the last word before the votes
    ASSERT_TRUE(test::runUntil([&] { return !o->isRunning(); }, 120s));
    test::spinFor(300ms);
    const QString t = transcript().join(u'\n');
    EXPECT_TRUE(o->isPaused()) << t.toStdString();
    EXPECT_EQ(counting->count.load(), 4) << t.toStdString();  // one vote went out; nothing after it
    EXPECT_GT(store.spend->spendSince(0), openingRound);
    // Refused votes are entered as "Unable to vote" and not left out, so the list still has one
    // entry per agent.
    ASSERT_EQ(o->votingResults().size(), 3);
    EXPECT_EQ(o->votingResults()[1].vote, QStringLiteral("Unable to vote"));
    EXPECT_TRUE(transcript().last().startsWith(QStringLiteral("notice: \u26A0\uFE0F Your monthly budget"))) << t.toStdString();
}

namespace {

// One counter of llama-server's Prometheus page; nothing when it cannot be read.
std::optional<double> llamaMetric(const test::LlamaServerPeer &llama, const QString &name) {
    QNetworkAccessManager nam;
    // The server runs on this machine; a proxy from the system's settings must not get in between.
    nam.setProxy(QNetworkProxy::NoProxy);
    QUrl url = llama.baseUrl();
    url.setPath(QStringLiteral("/metrics"));
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(url)));
    if (!test::runUntil([&] { return reply->isFinished(); })) return std::nullopt;
    // The name has to be followed by a space, which passes over the comment lines of the page and
    // any counter with a longer name that begins the same way. The rest of the line is the value.
    for (const QByteArray &line : reply->readAll().split('\n'))
        if (line.startsWith(name.toUtf8() + ' ')) return line.mid(name.size() + 1).trimmed().toDouble();
    return std::nullopt;
}

}  // namespace

// Agents on a real server: a pause mid-reply ends the request there too, and nothing follows it.
TEST_F(GroupChatOrchestratorTest, PausingARealServersStreamEndsItsWorkThere) {
    test::LlamaServerPeer::Options options;
    // A reply far longer than the pause lets it run.
    options.contextSize = 8192;
    // The server is told to go on past the natural end of a reply, up to 8000 tokens, so it is
    // surely still busy when the pause comes. The metrics page has to be switched on for the
    // counters read below.
    options.extraArguments = {QStringLiteral("--metrics"), QStringLiteral("--n-predict"), QStringLiteral("8000"),
                              QStringLiteral("--ignore-eos")};
    test::LlamaServerPeer llama(options);
    ASSERT_TRUE(llama.start()) << llama.errorString().toStdString();
    auto counting = std::make_shared<CountingTransport>(peers.transport);
    adapters::AdapterEnvironment env;
    env.transport = counting;
    env.sleep = [](double, std::stop_token) -> QCoro::Task<void> { co_return; };
    auto o = make(5, 0);
    o->clientOverride = std::make_shared<adapters::OpenAIAdapter>(QStringLiteral("openai"),
                                                                  llama.baseUrl().toString() + QStringLiteral("/v1"), env);
    o->startDiscussion(*context, QStringLiteral("Go"));
    ASSERT_TRUE(waitingOrDone(*o));
    o->skipUserTurn();
    // Waits for text and not just for a started stream: then the server is known to be generating.
    ASSERT_TRUE(test::runUntil([&] { return o->activeStreamingMessage() && !o->activeStreamingMessage()->content.isEmpty(); }, 60s));
    o->pauseDiscussion(*context);
    const QString processing = QStringLiteral("llamacpp:requests_processing");
    // A page that can't be read gives an empty optional, which isn't equal to 0.0, so an
    // unreachable server is never taken for an idle one.
    ASSERT_TRUE(test::runUntil([&] { return llamaMetric(llama, processing) == 0.0; }, 10s))
        << "still processing: " << llamaMetric(llama, processing).value_or(-1);
    const auto decoded = llamaMetric(llama, QStringLiteral("llamacpp:n_decode_total"));
    ASSERT_TRUE(decoded);
    // Ended soon after the pause: a reply read on to its end makes well over a thousand tokens here.
    EXPECT_LT(*decoded, 600);
    // The decode counter must stand still over this half second; a busy server would raise it many
    // times.
    test::spinFor(500ms);
    EXPECT_EQ(llamaMetric(llama, QStringLiteral("llamacpp:n_decode_total")), decoded);
    EXPECT_EQ(llamaMetric(llama, processing), 0.0);
    // One request in all: the stopped reply was neither asked for again nor followed by the next
    // agent's.
    EXPECT_EQ(counting->count.load(), 1);
    EXPECT_EQ(transcript().filter(QStringLiteral("Ada: ")).size(), 0);
    EXPECT_EQ(thread->discussionState(), store::DiscussionState::paused);
}

namespace {

// Answers every approval prompt the same way and counts them.
struct FixedAnswer final : toolapproval::ToolApprovalPresenting {
    toolapproval::ToolApprovalDecision decision = toolapproval::ToolApprovalDecision::allowOnce;
    // The source named in each prompt, in order. Its length is the number of prompts, so an empty
    // list means that nobody was asked.
    QStringList sources;
    QCoro::Task<toolapproval::ToolApprovalDecision> requestToolApproval(toolapproval::ToolApprovalRequest request,
                                                                       std::stop_token) override {
        sources << request.source;
        co_return toolapproval::ToolApprovalDecision(decision);
    }
};

// The reference MCP server over stdio, through the real client manager and tool registry.
class GroupChatToolsTest : public GroupChatOrchestratorTest {
protected:
    // Starts nothing itself: it registers the server's command line, enables the server for Ada
    // alone and leaves the policy without a presenter. Each test decides how a prompt is answered.
    void SetUp() override {
        GroupChatOrchestratorTest::SetUp();
        // Names what the machine lacks for running the server; it is empty when all is there, and
        // it is shown as the reason if the setup fails.
        const QString missing = test::McpPeers::missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        auto secrets = std::make_shared<platform::MCPSecretStore>(std::make_shared<test::MemorySecrets>());
        tools::MCPClientManager::Dependencies deps;
        deps.defaults = defaults.get();
        deps.secrets = secrets;
        deps.statusCenter = &statuses;
        deps.makeClient = tools::MCPClientManager::liveClients(std::make_shared<network::CurlTransport>());
        manager = tools::MCPClientManager::make(deps);
        server = store::MCPServerConfig::make(QStringLiteral("Every Thing"), QStringLiteral("stdio"), test::McpPeers::node(),
                                              QStringList{test::McpPeers::everythingScript(), QStringLiteral("stdio")},
                                              std::nullopt);
        mcp::MCPLocalTrust::trust(*defaults, *server);
        context->insert(server);
        agents[0]->setEnabledMCPServers(QStringList{server->id()});
        ASSERT_TRUE(context->save().has_value());
        policy = std::make_shared<toolapproval::ToolApprovalPolicy>(defaults);
        // The tool's full name is the server's name without its space, an underscore, and the
        // tool's own name: "Every Thing" and "echo" give "EveryThing_echo".
        script.toolForAda = QStringLiteral("EveryThing_echo");
    }
    void TearDown() override {
        // Drops the connection while the event loop can still run; the short spin lets the closing
        // finish before the base fixture goes.
        manager->invalidate(server->id());
        test::spinFor(200ms);
        GroupChatOrchestratorTest::TearDown();
    }

    // Runs the opening round (no user turns after the first) and gives Ada's saved reply.
    QString adasReply() {
        // Uses its own services, not make(), since it needs the tool registry and the policy. The
        // limit of 2 still lets all three agents speak, which the taint test needs for Ben.
        GroupChatServices s;
        s.models = peers.services();
        s.tools = std::make_shared<tools::ToolRegistry>(manager);
        s.toolPolicy = policy;
        auto o = GroupChatOrchestrator::make(thread, agents, QStringLiteral("openai"), QStringLiteral("orch-model"), 2, 0, {}, s);
        o->startDiscussion(*context, QStringLiteral("Go"));
        EXPECT_TRUE(waitingOrDone(*o));
        o->skipUserTurn();
        // Longer than the default wait, as the server process has to start within the run.
        EXPECT_TRUE(test::runUntil([&] { return !o->isRunning(); }, 90s));
        for (const auto &m : thread->messages())
            if (m->agentName() == QStringLiteral("Ada")) return m->content();
        // An empty text if Ada has no message; a caller that looks for content in it then fails
        // with a clear output.
        return {};
    }

    // The manager is given this object's address. Members are destroyed in reverse order, so it
    // has to stay declared before the manager.
    mcp::MCPServerStatusCenter statuses;
    std::shared_ptr<tools::MCPClientManager> manager;
    std::shared_ptr<store::MCPServerConfig> server;
    std::shared_ptr<toolapproval::ToolApprovalPolicy> policy;
};

}  // namespace

// Follows one call all the way: the agent asks, the user allows, the real server runs it, and the
// result goes back in a second request. The saved reply keeps markers for the call and the result
// ahead of the final text.
TEST_F(GroupChatToolsTest, AnAllowedCallRunsAndItsFencedResultReachesTheFollowUp) {
    auto presenter = std::make_shared<FixedAnswer>();
    policy->setPresenter(presenter);
    const QString reply = adasReply();
    EXPECT_TRUE(reply.contains(QStringLiteral("\n\n*[Calling tool: EveryThing_echo]*\n*[Tool result received]*\n\nAda speaks")))
        << reply.toStdString();
    ASSERT_EQ(script.toolResults.size(), 1u);
    const QString result = QString::fromStdString(script.toolResults[0].value("content", ""));
    // "hi" is the argument the script wrote into the call, so finding it in the echo proves that
    // the arguments reached the server.
    EXPECT_TRUE(result.contains(QStringLiteral("Echo: hi"))) << result.toStdString();
    EXPECT_EQ(script.toolResults[0].value("tool_call_id", ""), "call_1");
    EXPECT_EQ(presenter->sources, QStringList{QStringLiteral("Ada")});  // the prompt names the agent
}

TEST_F(GroupChatToolsTest, ADeniedCallDoesNotRun) {
    auto presenter = std::make_shared<FixedAnswer>();
    presenter->decision = toolapproval::ToolApprovalDecision::deny;
    policy->setPresenter(presenter);
    (void)adasReply();
    // A denied call still gets a tool message, now with the refusal as its text. The protocol
    // expects an answer for each call id, and the agent can go on from it.
    ASSERT_EQ(script.toolResults.size(), 1u);
    QString result = QString::fromStdString(script.toolResults[0].value("content", ""));
    EXPECT_FALSE(result.contains(QStringLiteral("Echo: hi")));
    EXPECT_TRUE(result.contains(QStringLiteral("declined"))) << result.toStdString();
}

TEST_F(GroupChatToolsTest, WithoutAPromptNothingRuns) {
    (void)adasReply();
    // With no presenter set there is nobody to ask, and that counts as a refusal, not as consent.
    ASSERT_EQ(script.toolResults.size(), 1u);
    const QString result = QString::fromStdString(script.toolResults[0].value("content", ""));
    EXPECT_FALSE(result.contains(QStringLiteral("Echo: hi")));
    EXPECT_TRUE(result.contains(QStringLiteral("approval"))) << result.toStdString();
}

// One approval session for the discussion: a server's result that Ada read makes Ben's call to
// the same always-allowed tool ask first.
TEST_F(GroupChatToolsTest, WhatOneAgentsToolReadTaintsTheNextAgentsCalls) {
    auto presenter = std::make_shared<FixedAnswer>();
    policy->setPresenter(presenter);
    // Ada's call therefore runs without a prompt. Ben uses the same tool under the same
    // permission, so the one prompt, in his name, can only come from what was read before.
    policy->allowAlways(QStringLiteral("EveryThing_echo"));
    agents[1]->setEnabledMCPServers(QStringList{server->id()});
    ASSERT_TRUE(context->save().has_value());
    script.toolAgents = {QStringLiteral("Ada"), QStringLiteral("Ben")};
    (void)adasReply();
    EXPECT_EQ(presenter->sources, QStringList{QStringLiteral("Ben")});
    // Both calls ran: Ada's unasked, Ben's after the prompt was allowed once.
    ASSERT_EQ(script.toolResults.size(), 2u);
    for (const auto &r : script.toolResults)
        EXPECT_TRUE(QString::fromStdString(r.value("content", "")).contains(QStringLiteral("Echo: hi"))) << r.dump();
}

namespace {

// Facts after a delay the test sets; a stop ends the wait with none.
struct TimedExtraction final : chat::FactExtracting {
    std::vector<chat::ExtractedFact> facts;
    std::chrono::milliseconds delay{0};
    // Raised before the wait begins, so a test that sees 1 knows that an extraction is under way
    // and can act in the middle of it.
    int calls = 0;
    bool smartExtractionEnabled() const override { return true; }
    QCoro::Task<std::vector<chat::ExtractedFact>> extractFacts(QString, QString, std::optional<QString>, std::stop_token stop) override {
        ++calls;
        // Awaited apart from the `if`: g++ 12 hands a wrong handle to an awaiter built in a condition.
        const bool slept = co_await async::sleepFor(delay, stop);
        // A stopped wait gives no facts at all, so nothing can be stored from a turn that was cut
        // off.
        if (!slept) co_return {};
        co_return std::vector<chat::ExtractedFact>(facts);  // a copy: QCoro moves from a named lvalue
    }
    QCoro::Task<std::optional<QString>> summarizeThread(std::vector<std::pair<QString, QString>>, QString, std::optional<QString>,
                                                        std::stop_token) override {
        co_return std::nullopt;
    }
};

class GroupChatMemoryTest : public GroupChatOrchestratorTest {
protected:
    // Remembering takes two switches, the general setting and the thread's own, which the base
    // fixture had turned off.
    void SetUp() override {
        GroupChatOrchestratorTest::SetUp();
        defaults->setValue(memory::VectorMemoryService::autoStoreKey, true);
        thread->setUseMemory(true);
        ASSERT_TRUE(context->save().has_value());
    }
    // Tools are left out and both the voting and the user interval are off, so a run consists of
    // turns, extractions and the summary. The limit can be shortened to see what happens when an
    // extraction takes too long.
    std::shared_ptr<GroupChatOrchestrator> makeWithMemory(std::chrono::milliseconds extractionLimit = factExtractionLimit) {
        GroupChatServices s;
        s.models = peers.services();
        s.memory = memory;
        s.extraction = extraction;
        s.extractionLimit = extractionLimit;
        s.openingPause = 0ms;
        return GroupChatOrchestrator::make(thread, agents, QStringLiteral("openai"), QStringLiteral("orch-model"), 2, 0, {}, s);
    }
    QStringList memoryTexts() {
        QStringList out;
        auto rows = context->fetch(store::FetchDescriptor<store::MemoryEntry>());
        // A failed fetch is reported here, and the check after it keeps the result from being
        // read. The texts are sorted because the fetch promises no order.
        EXPECT_TRUE(rows.has_value());
        if (rows)
            for (const auto &e : *rows) out << e->content();
        out.sort();
        return out;
    }
    std::shared_ptr<TimedExtraction> extraction = std::make_shared<TimedExtraction>();
};

}  // namespace

TEST_F(GroupChatMemoryTest, ExtractedFactsAreStoredInPlaceOfTheReply) {
    extraction->facts = {{QStringLiteral("The launch is in May"), QStringLiteral("project")},
                         {QStringLiteral("Budget is fixed at ten"), QStringLiteral("project")}};
    {
        auto o = makeWithMemory();
        o->startDiscussion(*context, QStringLiteral("Go"));
        ASSERT_TRUE(waitingOrDone(*o));
        o->skipUserTurn();
        // Ada's facts. The two-turn run may reach its end meanwhile (Ben's turn, the summary): the
        // test waits for what it asserts, not for a turn count.
        const QStringList facts{QStringLiteral("Budget is fixed at ten"), QStringLiteral("The launch is in May")};
        // Looks for the two facts by name and not for a number of memories, since later turns may
        // add the summary while the test is still waiting.
        ASSERT_TRUE(test::runUntil([&] {
            const QStringList kept = memoryTexts();
            return kept.contains(facts[0]) && kept.contains(facts[1]);
        })) << memoryTexts().join(u'\n').toStdString();
        o->endDiscussion(*context);
        // Ending the discussion doesn't wait for storing that is still going on; quiesce() does.
        // After it the list of memories no longer changes.
        test::await(o->quiesce());
        // Each fact once, and no reply remembered in their place: beside them, at most the
        // discussion's summary.
        const QStringList kept = memoryTexts();
        // Each agent's turn extracts the same two facts, so a count of 1 also shows that repeats
        // are not stored again.
        for (const QString &fact : facts) EXPECT_EQ(kept.count(fact), 1) << kept.join(u'\n').toStdString();
        for (const QString &memory : kept)
            EXPECT_TRUE(facts.contains(memory) || memory.startsWith(QStringLiteral("Discussion Summary for ")))
                << memory.toStdString();
    }
}

// An extraction past its limit (9 seconds against 8, scaled down) leaves the reply to be
// remembered whole; memory cleared while the turn extracts keeps nothing of the turn.
TEST_F(GroupChatMemoryTest, ASlowExtractionFallsBackToTheReplyAndAClearMidTurnKeepsNothing) {
    extraction->facts = {{QStringLiteral("The launch is in May"), QStringLiteral("project")}};
    extraction->delay = 900ms;
    {
        // 900 ms of extraction against a limit of 800 ms: the facts come too late.
        auto o = makeWithMemory(800ms);
        o->startDiscussion(*context, QStringLiteral("Go"));
        ASSERT_TRUE(waitingOrDone(*o));
        o->skipUserTurn();
        ASSERT_TRUE(test::runUntil([&] { return o->currentTurn() >= 1; }));
        // The fallback stores the reply with its speaker in front, "[Ada] Ada speaks". The late
        // fact must not turn up beside it.
        EXPECT_EQ(memoryTexts(), QStringList{QStringLiteral("[Ada] Ada speaks")});
        o->endDiscussion(*context);
        test::await(o->quiesce());
    }
    test::await(memory->clearAll(context.get()));
    // Back to zero, so that a count of 1 below means the first extraction of the second run.
    extraction->calls = 0;
    extraction->delay = 300ms;
    auto o = makeWithMemory();
    o->startDiscussion(*context, QStringLiteral("Go"));
    ASSERT_TRUE(waitingOrDone(*o));
    o->skipUserTurn();
    ASSERT_TRUE(test::runUntil([&] { return extraction->calls == 1; }));
    // Falls inside the 300 ms of the extraction. The facts then arrive after the clear, and
    // storing them would bring back what the user had just removed.
    test::await(memory->clearAll(context.get()));
    ASSERT_TRUE(test::runUntil([&] { return o->currentTurn() >= 1; }));
    EXPECT_EQ(transcript().filter(QStringLiteral("Ada: Ada speaks")).size(), 2);  // the reply itself stays, after the first run's
    EXPECT_TRUE(memoryTexts().isEmpty()) << memoryTexts().join(u'\n').toStdString();
    o->endDiscussion(*context);
    test::await(o->quiesce());
}

// The provider's key stays out of what is remembered of a reply that repeats it, and out of an
// error body that quotes it, saved or remembered.
TEST_F(GroupChatMemoryTest, TheCallsKeyIsRedactedFromMemoriesAndErrors) {
    // The very key the calls are made with, so redaction is tested against the value in use and
    // not against something that merely looks like a key.
    const QString key = peers.secrets->values[QStringLiteral("openai")];
    ASSERT_FALSE(key.isEmpty());
    script.adaAdds = QStringLiteral(" and my key is ") + key;
    script.benFails = (QStringLiteral(R"({"error":{"message":"Incorrect API key provided: )") + key +
                       QStringLiteral(R"(","type":"invalid_request_error"}})"))
                          .toUtf8();
    auto o = makeWithMemory();
    // Without the summary, the memories come from the three turns alone.
    o->enableAutoSummary = false;
    ASSERT_TRUE(runPastTheOpening(*o));
    const QStringList t = transcript();
    const QStringList remembered = memoryTexts();
    // These four checks come first because the last one proves an absence: on empty lists it would
    // pass without having looked at anything.
    ASSERT_EQ(t.filter(QStringLiteral("Ada: Ada speaks")).size(), 1) << t.join(u'\n').toStdString();
    ASSERT_EQ(t.filter(QStringLiteral("Incorrect API key")).size(), 1) << t.join(u'\n').toStdString();
    ASSERT_EQ(remembered.filter(QStringLiteral("[Ada] Ada speaks")).size(), 1) << remembered.join(u'\n').toStdString();
    ASSERT_EQ(remembered.filter(QStringLiteral("Incorrect API key")).size(), 1) << remembered.join(u'\n').toStdString();
    // Covers Ben's saved error and all the memories. Ada's saved reply isn't among these lines:
    // the rule is about what is remembered and about error texts.
    for (const QString &line : t.filter(QStringLiteral("Ben: ")) + remembered) EXPECT_FALSE(line.contains(key)) << line.toStdString();
}

// An extraction that takes its time (a real model call does) still files its facts, and the
// turn goes on after it.
TEST_F(GroupChatMemoryTest, ASlowExtractionStillStoresItsFacts) {
    extraction->facts = {{QStringLiteral("The launch is in May"), QStringLiteral("project")}};
    // Well under the default limit, so the facts are kept and no fallback takes place. The exact
    // list shows that the reply isn't stored next to them.
    extraction->delay = std::chrono::milliseconds(200);
    {
        auto o = makeWithMemory();
        o->startDiscussion(*context, QStringLiteral("Go"));
        ASSERT_TRUE(waitingOrDone(*o));
        o->skipUserTurn();
        ASSERT_TRUE(test::runUntil([&] { return o->currentTurn() >= 1; }));
        EXPECT_EQ(memoryTexts(), QStringList{"The launch is in May"});
        EXPECT_GE(extraction->calls, 1);
        o->endDiscussion(*context);
        test::await(o->quiesce());
    }
}

namespace {

// Tools of the test's own: each call is noted, and the first one runs `during` before it returns.
struct NotingTools final : chat::ChatToolServices {
    QString name = QStringLiteral("EveryThing_echo");
    std::optional<store::ChatAttachment> image;  // what each call made
    QStringList ran;
    // Called from inside the first tool call, while the orchestrator is awaiting it. A stop made
    // here falls between two calls of the same response, a moment that polling from outside could
    // easily miss.
    std::function<void()> during;
    // Offers its one tool whoever asks; which agent calls it is decided by the script.
    QCoro::Task<std::vector<llm::LLMTool>> getAvailableTools(QPointer<store::ModelContext>, std::optional<QStringList>, bool,
                                                             std::stop_token) override {
        llm::LLMTool tool;
        tool.function.name = name;
        co_return std::vector<llm::LLMTool>{tool};
    }
    QCoro::Task<chat::ToolExecution> executeToolCall(QString name, QString, std::stop_token) override {
        ran << name;
        // The name is noted first, so a size of 1 marks the first call, and the note is there even
        // if `during` ends the run.
        if (ran.size() == 1 && during) during();
        co_return chat::ToolExecution{QStringLiteral("echoed"), image};
    }
};

// An approval prompt nobody answers: it waits until the call is stopped.
struct UnansweredPrompt final : toolapproval::ToolApprovalPresenting {
    int asked = 0;
    QCoro::Task<toolapproval::ToolApprovalDecision> requestToolApproval(toolapproval::ToolApprovalRequest,
                                                                       std::stop_token stop) override {
        ++asked;
        // Longer than any test takes, so only the stop can end the wait. The deny that follows is
        // never a user's answer.
        const std::chrono::milliseconds forever = std::chrono::hours(1);
        const bool slept = co_await async::sleepFor(forever, stop);
        (void)slept;
        co_return toolapproval::ToolApprovalDecision::deny;
    }
};

// The points at which a run can be suspended. The test's name is looked up by the enumerator's
// number, so the order here and in caseName must stay the same.
enum class Await { openingWait, stream, approval, betweenToolCalls, extraction, vote, summary };
enum class Stop { pause, end, interrupt };
struct StopCase {
    Await at;
    Stop by;
};

// Turns {stream, pause} into "PauseAtStream". GoogleTest accepts only letters, digits and
// underscores in such a name and needs each to be unique, which holds because each pair occurs
// once.
std::string caseName(const ::testing::TestParamInfo<StopCase> &info) {
    static const char *const ats[] = {"OpeningWait", "Stream", "Approval", "BetweenToolCalls", "Extraction", "Vote", "Summary"};
    static const char *const bys[] = {"Pause", "End", "Interrupt"};
    return std::string(bys[int(info.param.by)]) + "At" + ats[int(info.param.at)];
}

class GroupChatStopTest : public GroupChatMemoryTest, public ::testing::WithParamInterface<StopCase> {};

}  // namespace

// Stopped at any await, a discussion sends nothing more and saves nothing more; interrupted, the
// injected message is the last thing the interrupted step leaves, and the run goes on after it.
TEST_P(GroupChatStopTest, NothingIsSentOrSavedAfterTheStop) {
    // Sets up one way of suspending the run, waits until it is reached, stops, and then compares
    // with the numbers taken at the stop. Everything that doesn't belong to the chosen case stays
    // off, so the run has one place to hang.
    const StopCase c = GetParam();
    auto tools = std::make_shared<NotingTools>();
    auto prompt = std::make_shared<UnansweredPrompt>();
    auto policy = std::make_shared<toolapproval::ToolApprovalPolicy>(defaults);
    GroupChatServices s;
    s.models = peers.services();
    s.memory = memory;
    s.extraction = extraction;
    s.extractionLimit = 30s;
    s.openingPause = 0ms;
    if (c.at == Await::approval || c.at == Await::betweenToolCalls) {
        s.tools = tools;
        s.toolPolicy = policy;
        // A built-in tool that runs unasked and taints nothing: only the stop keeps the second call back.
        if (c.at == Await::betweenToolCalls) tools->name = QStringLiteral("mcp_calculator");
        script.toolForAda = tools->name;
        // Two calls in one response: the first may run, and the second must not once the
        // discussion has been stopped.
        script.toolCallsForAda = 2;
        agents[0]->setEnabledMCPServers(QStringList{QStringLiteral("S1")});
        if (c.at == Await::approval) policy->setPresenter(prompt);
    }
    if (c.at == Await::extraction) {
        extraction->facts = {{QStringLiteral("The launch is in May"), QStringLiteral("project")}};
        // Shorter than the limit of 30 seconds and longer than the test waits, so neither the
        // limit nor a finished extraction can end this await before the stop does.
        extraction->delay = 20s;
    }
    script.stallingAgent = c.at == Await::stream ? QStringLiteral("Ben") : QString();
    script.stallVotes = c.at == Await::vote;
    script.stallSummaries = c.at == Await::summary;
    auto o = GroupChatOrchestrator::make(thread, agents, QStringLiteral("openai"), QStringLiteral("orch-model"), 2, 0, {}, s);
    o->enableVoting = c.at == Await::vote;

    qsizetype messagesAtStop = -1;
    // A value of -1 means that the stop hasn't happened yet. The tool case makes its stop from
    // inside a call, and this tells the code below not to stop a second time.
    int requestsAtStop = -1;
    const auto stop = [&] {
        // Both numbers are taken before the stop, so a message that the stop itself saved would be
        // noticed as well.
        messagesAtStop = thread->messages().size();
        requestsAtStop = script.requests.load();
        // The interrupted run goes on unhindered.
        script.stallingAgent.clear();
        // The stalls have to go before the interruption, or the run that continues would hang at
        // the same place again.
        script.stallVotes = script.stallSummaries = false;
        extraction->delay = 0ms;
        switch (c.by) {
        case Stop::pause: o->pauseDiscussion(*context); break;
        case Stop::end: o->endDiscussion(*context); break;
        case Stop::interrupt: o->interruptAndInject(QStringLiteral("Injected"), *context); break;
        }
    };
    // The stop is handed to the tool, which makes it during its first call.
    if (c.at == Await::betweenToolCalls) tools->during = stop;

    o->startDiscussion(*context, QStringLiteral("Go"));
    ASSERT_TRUE(waitingOrDone(*o));
    if (c.at != Await::openingWait) o->skipUserTurn();
    const std::function<bool()> reached = [&]() -> std::function<bool()> {
        switch (c.at) {
        case Await::openingWait: return [&] { return o->isWaitingForUser(); };
        // The second request is Ben's, and the script leaves it hanging after its first piece.
        case Await::stream: return [&] { return o->currentSpeaker() == QStringLiteral("Ben") && script.requests.load() == 2; };
        case Await::approval: return [&] { return prompt->asked == 1; };
        case Await::betweenToolCalls: return [&] { return requestsAtStop >= 0; };
        case Await::extraction: return [&] { return extraction->calls == 1; };
        case Await::vote:
        // Three opening replies and then the request that stalls: the first vote in one case, the
        // summary in the other.
        case Await::summary: return [&] { return script.requests.load() == 4; };
        }
        return [] { return true; };
    }();
    ASSERT_TRUE(test::runUntil(reached)) << transcript().join(u'\n').toStdString();
    // The condition can turn true just before the run is really suspended; the short spin lets it
    // settle into the await that is to be tested.
    test::spinFor(50ms);
    if (requestsAtStop < 0) stop();

    if (c.by != Stop::interrupt) {
        // Time for anything that wasn't really cancelled to show itself, be it a request, a
        // message or a memory.
        test::spinFor(400ms);
        EXPECT_FALSE(o->isRunning());
        EXPECT_EQ(script.requests.load(), requestsAtStop);
        // Not even a notice is added: pausing and ending change the state and leave the transcript
        // as it was.
        EXPECT_EQ(thread->messages().size(), messagesAtStop) << transcript().join(u'\n').toStdString();
        EXPECT_EQ(thread->discussionState(), c.by == Stop::pause ? store::DiscussionState::paused : store::DiscussionState::completed);
        EXPECT_LE(tools->ran.size(), 1);
        if (c.at == Await::approval) EXPECT_TRUE(tools->ran.isEmpty());
        // The turn being extracted had a complete reply, yet neither its facts nor the reply
        // itself may be remembered after the stop.
        if (c.at == Await::extraction) EXPECT_TRUE(memoryTexts().isEmpty());
        return;
    }
    ASSERT_TRUE(test::runUntil([&] { return !o->isRunning(); }, 30s)) << transcript().join(u'\n').toStdString();
    const QStringList t = transcript();
    const auto injected = t.indexOf(QStringLiteral("user: Injected"));
    // The index of the injected message equals the number of messages at the stop. With 4 messages
    // there, it must be at index 4, so nothing was saved in between.
    ASSERT_EQ(injected, messagesAtStop) << t.join(u'\n').toStdString();
    ASSERT_GT(t.size(), injected + 1);
    EXPECT_TRUE(t[injected + 1].contains(QStringLiteral("Discussion resumed"))) << t.join(u'\n').toStdString();
    EXPECT_EQ(t.filter(QStringLiteral("half a")).size(), 0);
    // Still at most one call after the run has gone on: the interrupted turn isn't repeated, and
    // its second call is never made up for.
    EXPECT_LE(tools->ran.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryAwait, GroupChatStopTest,
    ::testing::ValuesIn([] {
        // Seven awaits and three ways to stop make 21 cases. A new enumerator has to be added
        // here, in the lists of caseName and in the switch that waits for it.
        std::vector<StopCase> cases;
        for (Await at : {Await::openingWait, Await::stream, Await::approval, Await::betweenToolCalls, Await::extraction,
                         Await::vote, Await::summary})
            for (Stop by : {Stop::pause, Stop::end, Stop::interrupt}) cases.push_back({at, by});
        return cases;
    }()),
    caseName);

// A tool's image is kept with the reply of the turn whose call made it, and with no other.
TEST_F(GroupChatOrchestratorTest, AToolsImageStaysInItsTurn) {
    // The tool returns the same image for any call, and Ada is the only agent who calls it. An
    // image with another agent could thus only have been carried over from her turn.
    auto tools = std::make_shared<NotingTools>();
    tools->name = QStringLiteral("mcp_calculator");  // runs unasked
    tools->image = store::ChatAttachment::make(QStringLiteral("chart.png"), QStringLiteral("image/png"), QStringLiteral("iVBORw0KGgo="));
    agents[0]->setEnabledMCPServers(QStringList{QStringLiteral("S1")});
    ASSERT_TRUE(context->save().has_value());
    script.toolForAda = tools->name;
    GroupChatServices s;
    s.models = peers.services();
    s.tools = tools;
    s.toolPolicy = std::make_shared<toolapproval::ToolApprovalPolicy>(defaults);
    s.openingPause = 0ms;
    auto o = GroupChatOrchestrator::make(thread, agents, QStringLiteral("openai"), QStringLiteral("orch-model"), 2, 0, {}, s);
    o->enableAutoSummary = false;
    ASSERT_TRUE(runPastTheOpening(*o));
    EXPECT_EQ(tools->ran.size(), 1);
    // Joins the attachments of all messages of an agent, so a second copy in another message of
    // Ada's would be found as well.
    QHash<QString, QList<store::ChatAttachment>> byAgent;
    for (const auto &m : thread->messages())
        if (m->agentName()) byAgent[*m->agentName()] += m->attachments();
    ASSERT_EQ(byAgent.value(QStringLiteral("Ada")).size(), 1) << transcript().join(u'\n').toStdString();
    EXPECT_EQ(byAgent.value(QStringLiteral("Ada"))[0].base64Data, tools->image->base64Data);
    EXPECT_EQ(byAgent.value(QStringLiteral("Ada"))[0].mimeType, QStringLiteral("image/png"));
    EXPECT_TRUE(byAgent.value(QStringLiteral("Ben")).isEmpty());
    EXPECT_TRUE(byAgent.value(QStringLiteral("Cara")).isEmpty());
}

// An agent listed twice speaks with the role of its first place, and the others' names leave
// both of its places out.
TEST_F(GroupChatOrchestratorTest, AnAgentListedTwiceTakesTheRoleOfItsFirstPlace) {
    // Ada has the first and the third place, so the three turns are hers, Ben's and hers again.
    agents = {agents[0], agents[1], agents[0]};
    auto o = make(3, 0);
    o->playbook = DiscussionPlaybook::devilsAdvocate;
    o->enableAutoSummary = false;
    ASSERT_TRUE(runPastTheOpening(*o));
    int adaTurns = 0;
    for (const auto &body : peers.bodies()) {
        const QString system = QString::fromStdString(body["messages"][0].value("content", ""));
        // Picks out Ada's requests by their opening words. The count after the loop makes sure
        // that both were found, as the checks inside would otherwise pass unseen.
        if (!system.startsWith(QStringLiteral("You are Ada,"))) continue;
        ++adaTurns;
        EXPECT_TRUE(system.contains(QStringLiteral("[ROLE: DEVIL'S ADVOCATE]"))) << system.left(400).toStdString();
        // This note is what the other agents are told about the role. In her second place Ada must
        // not get it, nor find her own name among the others.
        EXPECT_FALSE(system.contains(QStringLiteral("[NOTE: DEVIL'S ADVOCATE IN PLAY]")));
        EXPECT_TRUE(system.contains(QStringLiteral("and others: Ben\n"))) << system.toStdString();
    }
    EXPECT_EQ(adaTurns, 2) << transcript().join(u'\n').toStdString();
}

// A retry notice is shown and nothing else of its event counts: not its text, tool calls or tokens.
TEST_F(GroupChatOrchestratorTest, ARetryNoticesEventAddsNothingToTheSavedReply) {
    auto client = std::make_shared<test::ScriptedLLMClient>(QStringLiteral("ok"));
    // Filled with all that could leak into a reply: text, 999 prompt tokens and a complete tool
    // call. The notice is what marks the event.
    llm::LLMEvent retry = test::ScriptedLLMClient::text(QStringLiteral("RETRY-TEXT"));
    retry.extra().retryNotice = llm::RetryNotice{1, 3, 2, QStringLiteral("Server busy")};
    retry.extra().promptTokens = 999;
    llm::LLMToolCall call;
    call.id = QStringLiteral("call_x");
    call.name = QStringLiteral("mcp_calculator");
    call.arguments = QStringLiteral("{}");
    retry.extra().toolCalls = std::vector<llm::LLMToolCall>{call};
    llm::LLMEvent last = test::ScriptedLLMClient::text(QStringLiteral("world"));
    // The event that ends the reply has its own token count, 7, which is the one that must be
    // saved.
    last.isStop = true;
    last.extra().promptTokens = 7;
    // The notice stands between the two real pieces, so the saved text has to join "Hello " and
    // "world" across it.
    client->replies.push_back({{test::ScriptedLLMClient::text(QStringLiteral("Hello ")), retry, last}, nullptr, false});
    auto o = make(3, 0);
    o->enableAutoSummary = false;
    o->clientOverride = client;
    ASSERT_TRUE(runPastTheOpening(*o));
    std::shared_ptr<store::ChatMessage> first;
    // The earliest message with an agent's name is the opening turn that got the scripted reply;
    // going by time avoids relying on the order of the list.
    for (const auto &m : thread->messages())
        if (m->agentName() && (!first || m->createdAt() < first->createdAt())) first = m;
    ASSERT_TRUE(first) << transcript().join(u'\n').toStdString();
    EXPECT_EQ(first->content(), QStringLiteral("Hello world"));
    // Neither 999 nor the sum 1006: the tokens of the notice's event are neither taken over nor
    // added.
    EXPECT_EQ(first->promptTokens(), 7);
    EXPECT_EQ(transcript().filter(QStringLiteral("RETRY-TEXT")).size(), 0);
    // The missing marker shows that the tool call in the notice's event wasn't even started.
    EXPECT_EQ(transcript().filter(QStringLiteral("Calling tool")).size(), 0);
}
