/*
 * Drives a voice session from start to end with a replayed engine in place of a real one, and a
 * store in a temporary directory. A test pushes engine events, lets the event loop run, and then
 * compares the session's state and transcript lines, the messages saved to the thread, and what
 * the engine was told. The tool tests add a policy and an executor that records its calls. The
 * later tests cover the ways a run can finish: an error, an end during start, a dropped session, a
 * deleted thread and a cancel from outside.
 */
#include "voicesession/voicesession.h"

#include "replayengine.h"
#include "platform/defaults.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"
#include "support/testsupport.h"
#include "toolapproval/toolapprovalpolicy.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::voicesession;
using namespace pellix::voicesession::testing;
using namespace std::chrono_literals;
using Kind = VoiceSession::State::Kind;

namespace {

llm::LLMTool tool(const QString &name) {
    llm::LLMTool t;
    t.function.name = name;
    return t;
}

// Builds a new store, agent, policy and session for each test. Members are destroyed in reverse
// order, so the context is released before its container, and the container before the directory
// that holds the store file.
class VoiceSessionTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto c = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(c.has_value());
        container = *c;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        agent = store::AgentProfile::make();
        agent->setName(QStringLiteral("Ada"));
        agent->setSystemPrompt(QStringLiteral("You help."));
        // Backed by memory, so approval settings neither come from the machine nor carry over to
        // the next test.
        policy = std::make_shared<toolapproval::ToolApprovalPolicy>(std::make_shared<platform::InMemoryDefaults>());
        session = makeSession();
    }

    std::shared_ptr<VoiceSession> makeSession() {
        VoiceSession::Services services;
        services.policy = policy;
        services.ownedWork = ownedWork;
        services.toolExecutor = [this](QString name, QString arguments) -> QCoro::Task<QString> {
            // Records the call as the name, a space and the arguments, then returns whatever
            // toolOutput holds at that moment. A test therefore sets toolOutput before it triggers
            // the call.
            executed << name + QStringLiteral(" ") + arguments;
            co_return QString(toolOutput);
        };
        return VoiceSession::make(std::move(services));
    }

    void start(std::vector<llm::LLMTool> tools = {}, std::shared_ptr<store::ChatThread> thread = nullptr) {
        // The session gets a bare pointer to the context, so the fixture has to keep the context
        // alive for the whole run. Without a thread, the session makes its own.
        test::await(session->start(engine, agent, std::move(tools), std::move(thread), context.get(), false));
    }

    // Pushes an event and runs the loop until the session has handled it.
    void push(VoiceEvent event) {
        engine->yield.send(std::move(event));
        // A fixed wait, not a signal that handling is done. A handler that needs more than 30 ms
        // would still be running when the checks begin.
        test::spinFor(30ms);
    }

    std::vector<std::shared_ptr<store::ChatMessage>> saved() const {
        std::vector<std::shared_ptr<store::ChatMessage>> out;
        // Before a session has a thread there is nothing saved, so the result is empty.
        if (session->thread())
            for (const auto &m : session->thread()->messages()) out.push_back(m);
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<store::AgentProfile> agent;
    std::shared_ptr<toolapproval::ToolApprovalPolicy> policy;
    std::shared_ptr<store::OwnedWork> ownedWork = std::make_shared<store::OwnedWork>();
    std::shared_ptr<ReplayEngine> engine = std::make_shared<ReplayEngine>();
    std::shared_ptr<VoiceSession> session;
    QStringList executed;
    QString toolOutput = QStringLiteral("42");
};

}  // namespace

TEST(VoiceEngineKindTest, CatalogueAndEventEquality) {
    EXPECT_EQ(voiceEngineKindFromRaw(QStringLiteral("local")), VoiceEngineKind::local);
    // The match is exact: capitals, a provider id and an empty string are refused rather than
    // mapped to a default.
    for (const char *raw : {"Local", "openai", ""}) EXPECT_FALSE(voiceEngineKindFromRaw(QString::fromLatin1(raw))) << raw;
    ASSERT_EQ(allVoiceEngineKinds.size(), 3u);
    EXPECT_EQ(allVoiceEngineKinds[0], VoiceEngineKind::openAIRealtime);
    EXPECT_EQ(allVoiceEngineKinds[1], VoiceEngineKind::geminiLive);
    EXPECT_EQ(allVoiceEngineKinds[2], VoiceEngineKind::local);
    // The id written for a kind must read back as the same kind, otherwise a stored choice would
    // be lost.
    for (VoiceEngineKind k : allVoiceEngineKinds) EXPECT_EQ(voiceEngineKindFromRaw(id(k)), k);
    EXPECT_EQ(providerId(VoiceEngineKind::openAIRealtime), QStringLiteral("openai"));
    EXPECT_EQ(providerId(VoiceEngineKind::geminiLive), QStringLiteral("gemini"));
    // The on-device engine has no provider, so a caller has to handle the empty result.
    EXPECT_FALSE(providerId(VoiceEngineKind::local).has_value());
    EXPECT_EQ(label(VoiceEngineKind::local), QStringLiteral("On-device"));

    // Whether a transcript is final takes part in equality, as do the call id, name and arguments
    // of a tool call below.
    EXPECT_NE(VoiceEvent::userTranscript("a", false), VoiceEvent::userTranscript("a", true));
    EXPECT_EQ(VoiceEvent::toolCall("1", "n", "{}"), VoiceEvent::toolCall("1", "n", "{}"));
    EXPECT_NE(VoiceEvent::toolCall("1", "n", "{}"), VoiceEvent::toolCall("2", "n", "{}"));
    EXPECT_NE(VoiceEvent::toolCall("1", "n", "{}"), VoiceEvent::toolCall("1", "m", "{}"));
    EXPECT_NE(VoiceEvent::toolCall("1", "n", "{}"), VoiceEvent::toolCall("1", "n", "{\"a\":1}"));
    EXPECT_EQ(VoiceEvent::ready(), VoiceEvent::ready());
    EXPECT_NE(VoiceEvent::assistantAudio("ab"), VoiceEvent::assistantAudio("ac"));
}

TEST(VoiceSessionTextTest, DescriptionsAndSpokenAnswers) {
    // The mcp_ prefix goes and underscores become spaces. Arguments that aren't a JSON object are
    // left out, and the description ends after the name.
    EXPECT_EQ(VoiceSession::describe("mcp_create_event", R"({"title":"Lunch"})"), QStringLiteral("create event with title \"Lunch\""));
    EXPECT_EQ(VoiceSession::describe("mcp_create_event", "not json"), QStringLiteral("create event"));
    EXPECT_EQ(VoiceSession::describe("mcp_create_event", "[1,2]"), QStringLiteral("create event"));
    // Long values are cut to 60 characters without an ellipsis, so a 70-letter value loses its
    // last ten.
    EXPECT_EQ(VoiceSession::describe("x", QStringLiteral("{\"t\":\"%1\"}").arg(QString(70, u'a'))),
              QStringLiteral("x with t \"%1\"").arg(QString(60, u'a')));
    // An empty optional means the reply is neither a yes nor a no, as with "maybe", so the caller
    // can tell it apart from a refusal.
    const std::vector<std::pair<QString, std::optional<bool>>> answers = {
        {"Yes please", true}, {"Nope", false}, {"not sure", true}, {"I know", false}, {"maybe", std::nullopt}};
    for (const auto &[reply, expected] : answers) EXPECT_EQ(VoiceSession::interpretConfirmation(reply), expected) << reply.toStdString();
}

TEST_F(VoiceSessionTest, TranscriptsBecomeLinesAndSavedMessages) {
    EXPECT_EQ(session->elapsed(), 0);
    start();
    EXPECT_EQ(session->state().kind, Kind::listening);
    ASSERT_TRUE(session->thread());
    EXPECT_EQ(session->thread()->title(), QStringLiteral("Voice with Ada"));
    // Without tools the prompt ends with the agent's own text, a blank line and the spoken style.
    // With tools more text follows, as the tool test checks.
    EXPECT_TRUE(engine->startedWith.endsWith(QStringLiteral("You help.\n\n") + VoiceSession::spokenStyle));

    // Start on an active session is ignored.
    const quint64 generation = session->generation();
    auto other = std::make_shared<ReplayEngine>();
    // Uses a second engine, so a wrongly accepted start would show in its counter. The generation
    // would also move, since it identifies the run.
    test::await(session->start(other, agent, {}, nullptr, context.get(), false));
    EXPECT_EQ(other->starts, 0);
    EXPECT_EQ(session->generation(), generation);

    // Partial user transcripts carry the whole text so far, so each one replaces the line before
    // it. The three events leave one line.
    push(VoiceEvent::userTranscript("Hel", false));
    push(VoiceEvent::userTranscript("Hello", false));
    push(VoiceEvent::userTranscript("Hello there", true));
    ASSERT_EQ(session->lines().size(), 1u);
    EXPECT_EQ(session->lines()[0].text, QStringLiteral("Hello there"));
    EXPECT_TRUE(session->lines()[0].isFinal);
    EXPECT_EQ(session->state().kind, Kind::thinking);

    push(VoiceEvent::assistantTranscript("Hi", false));
    EXPECT_EQ(session->state().kind, Kind::assistantSpeaking);
    // Assistant transcripts are pieces, so this one is appended: "Hi" and " there" become "Hi
    // there". The line becomes final when the turn ends, and the next piece opens a new one.
    push(VoiceEvent::assistantTranscript(" there", false));
    push(VoiceEvent::assistantTurnEnded());
    EXPECT_EQ(session->state().kind, Kind::listening);
    ASSERT_EQ(session->lines().size(), 2u);
    EXPECT_EQ(session->lines()[1].text, QStringLiteral("Hi there"));
    EXPECT_TRUE(session->lines()[1].isFinal);
    push(VoiceEvent::assistantTranscript("Next", false));
    EXPECT_EQ(session->lines().size(), 3u);

    // A blank final transcript still ends the user's turn and moves the state, but it must not be
    // saved.
    push(VoiceEvent::userTranscript("  \t", true));
    EXPECT_EQ(session->state().kind, Kind::thinking);

    const auto messages = saved();
    // Two of the texts above are missing here: "Next", because its turn never ended, and the blank
    // one.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->roleRaw(), QStringLiteral("user"));
    EXPECT_EQ(messages[0]->content(), QStringLiteral("Hello there"));
    EXPECT_EQ(messages[1]->roleRaw(), QStringLiteral("assistant"));
    EXPECT_EQ(messages[1]->content(), QStringLiteral("Hi there"));
    EXPECT_EQ(messages[1]->providerType(), QStringLiteral("voice"));
    EXPECT_EQ(messages[1]->providerModel(), QStringLiteral("Replay"));

    // The user talking over the assistant has to cut the engine off. The state goes back to
    // listening, which the second such event below confirms.
    push(VoiceEvent::userSpeechStarted());
    EXPECT_EQ(engine->interrupts, 1);
    // Without audio a chunk only moves the state.
    push(VoiceEvent::assistantAudio("\x01\x02"));
    EXPECT_EQ(session->state().kind, Kind::assistantSpeaking);
    push(VoiceEvent::userSpeechStarted());
    EXPECT_EQ(session->state().kind, Kind::listening);

    session->end();
    EXPECT_EQ(session->state().kind, Kind::ended);
    EXPECT_EQ(engine->stops, 1);
    // Read after the end: the elapsed time is kept and doesn't fall back to 0.
    EXPECT_GT(session->elapsed(), 0);
}

TEST_F(VoiceSessionTest, ToolCallsPassThePolicyAndWaitForTheUsersAnswer) {
    start({tool("mcp_calculator"), tool("mcp_create_event")});
    EXPECT_TRUE(engine->startedWith.contains(VoiceSession::spokenStyle + QStringLiteral("\n\n")));
    EXPECT_FALSE(engine->startedWith.endsWith(VoiceSession::spokenStyle));

    // Not offered: refused with the policy's reason, nothing shown.
    push(VoiceEvent::toolCall("c0", "mcp_weather", "{}"));
    // A refused call still gets a result. The model waits for an answer to each call id, so
    // silence could stall the conversation.
    ASSERT_EQ(engine->toolResults.size(), 1u);
    EXPECT_EQ(engine->toolResults[0].output,
              QStringLiteral("{\"error\": \"Tool 'mcp_weather' was not offered in this request, so it was not run.\"}"));
    EXPECT_TRUE(session->lines().empty());

    // Allowed: runs at once; the store keeps 500 characters, the model gets all of it fenced.
    toolOutput = QString(800, u'x');
    push(VoiceEvent::toolCall("c1", "mcp_calculator", R"({"expression":"6*7"})"));
    ASSERT_EQ(executed.size(), 1);
    EXPECT_EQ(session->lines().back().text, QStringLiteral("Using calculator") + QChar(0x2026));
    ASSERT_EQ(engine->toolResults.size(), 2u);
    EXPECT_TRUE(engine->toolResults[1].output.contains(toolOutput));
    EXPECT_EQ(saved().back()->content(), QStringLiteral("[mcp_calculator] ") + QString(500, u'x'));
    // The engine has the result and has yet to speak about it, so the session doesn't return to
    // listening.
    EXPECT_EQ(session->state().kind, Kind::thinking);

    // Needs approval: asked aloud and held.
    push(VoiceEvent::toolCall("c2", "mcp_create_event", R"({"title":"Lunch"})"));
    EXPECT_EQ(session->state().kind, Kind::awaitingConfirmation);
    EXPECT_EQ(session->lines().back().text, QStringLiteral("I can create event with title \"Lunch\". Should I go ahead?"));
    // The engine is asked to put the question to the user, and no tool result goes out yet. The
    // result count stays at 2 until the next call arrives.
    ASSERT_EQ(engine->texts.size(), 1);
    EXPECT_EQ(engine->texts[0], QStringLiteral("[system] Ask the user, in one sentence, whether you should create event with "
                                               "title \"Lunch\". Do not run it yet."));
    ASSERT_TRUE(session->pendingTool());
    EXPECT_EQ(session->pendingTool()->callId, QStringLiteral("c2"));

    // A second call while one waits gets its answer now; the first keeps its place.
    push(VoiceEvent::toolCall("c3", "mcp_create_event", R"({"title":"Dinner"})"));
    // Results are in the order they were answered, not the order of the calls: c0, c1, c3 and,
    // after the user's answer, c2.
    ASSERT_EQ(engine->toolResults.size(), 3u);
    EXPECT_EQ(engine->toolResults[2].callId, QStringLiteral("c3"));
    EXPECT_EQ(engine->toolResults[2].output, VoiceSession::oneAtATime);
    // Had the second call replaced the first, the user's yes to Lunch would create Dinner.
    EXPECT_EQ(session->pendingTool()->callId, QStringLiteral("c2"));

    test::await(session->confirmPendingTool(false));
    EXPECT_EQ(session->lines().back().text, QStringLiteral("Skipped create event."));
    ASSERT_EQ(engine->toolResults.size(), 4u);
    EXPECT_EQ(engine->toolResults[3].callId, QStringLiteral("c2"));
    // The refusal is sent under the held call's own id, so the engine can match it to c2. The tool
    // itself isn't run.
    EXPECT_EQ(engine->toolResults[3].output, VoiceSession::declined);
    EXPECT_EQ(session->state().kind, Kind::listening);
    EXPECT_FALSE(session->pendingTool());

    // Nothing pending: nothing changes.
    const auto linesBefore = session->lines();
    // A late or doubled confirmation must not run anything, because the earlier answer has already
    // cleared the pending call.
    test::await(session->confirmPendingTool(true));
    EXPECT_EQ(session->lines(), linesBefore);

    push(VoiceEvent::toolCall("c4", "mcp_create_event", R"({"title":"Tea"})"));
    toolOutput = QStringLiteral("created");
    test::await(session->confirmPendingTool(true));
    // The two runs are c1 and c4. The refused, turned away and declined calls never reached the
    // executor.
    EXPECT_EQ(executed.size(), 2);
    EXPECT_EQ(engine->toolResults.back().callId, QStringLiteral("c4"));
    EXPECT_EQ(session->state().kind, Kind::thinking);
}

TEST_F(VoiceSessionTest, AnErrorStopsTheEngineAndTheSessionStaysFailed) {
    start();
    push(VoiceEvent::error("Realtime error"));
    EXPECT_EQ(session->state(), VoiceSession::State::failed("Realtime error"));
    // The run is over: nothing streams on while the screen says it failed.
    EXPECT_EQ(engine->stops, 1);
    // An event that arrives after the failure must not bring the session back to thinking or hide
    // the error text.
    push(VoiceEvent::userTranscript("late", true));
    EXPECT_EQ(session->state(), VoiceSession::State::failed("Realtime error"));
}

TEST_F(VoiceSessionTest, EndWhileTheEngineStartsStopsItWhenStartReturns) {
    // The session isn't remade between the two passes, so the second one also shows that an ended
    // session can start again.
    for (bool fails : {false, true}) {
        engine = std::make_shared<ReplayEngine>();
        // The gate holds the engine inside its start, which leaves time to end the session while
        // it is still connecting.
        engine->gate.emplace();
        if (fails) engine->failWith = QStringLiteral("no network");
        bool done = false;
        // The coroutine takes what it uses as parameters, because those live in its own frame,
        // while captures would live in the lambda object. The done flag is a reference and has to
        // outlive the task.
        auto run = [](VoiceSessionTest *t, bool &done) -> QCoro::Task<void> {
            std::vector<llm::LLMTool> noTools;
            co_await t->session->start(t->engine, t->agent, std::move(noTools), nullptr, t->context.get(), false);
            done = true;
        };
        auto task = run(this, done);
        EXPECT_EQ(session->state().kind, Kind::connecting);
        session->end();
        EXPECT_EQ(session->state().kind, Kind::ended);
        engine->gate->set();
        ASSERT_TRUE(test::runUntil([&] { return done; }));
        // When the held start returns, with success or with an error, it must not replace the
        // ended state with listening or failed.
        EXPECT_EQ(session->state().kind, Kind::ended) << fails;
        // At least one, because both end() and the returning start may stop the engine.
        EXPECT_GE(engine->stops, 1) << fails;
    }
}

TEST_F(VoiceSessionTest, AFailedStartShowsTheEnginesText) {
    engine->failWith = QStringLiteral("401 Unauthorized");
    // The engine's failure doesn't come out of start() as an exception; it shows up as the failed
    // state with the engine's own text.
    start();
    EXPECT_EQ(session->state(), VoiceSession::State::failed("401 Unauthorized"));
}

TEST_F(VoiceSessionTest, ADroppedSessionStopsItsEngine) {
    start();
    std::weak_ptr<VoiceSession> weak = session;
    session.reset();
    // Expires at once only if nothing else owns the session, so the running event loop must not
    // hold a strong reference. The fixture still owns the engine, so its stop count can be read.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(engine->stops, 1);
}

TEST_F(VoiceSessionTest, AThreadDeletedMidSessionEndsItAtTheNextSave) {
    auto thread = store::ChatThread::make();
    thread->setId(QStringLiteral("T1"));
    context->insert(thread);
    ASSERT_TRUE(context->save().has_value());
    start({}, thread);
    // The test still holds the thread object, so the pointer stays valid although the record is
    // gone. The session has to notice this when it next saves, and the final transcript below
    // causes that save.
    context->remove(thread);
    ASSERT_TRUE(context->save().has_value());
    push(VoiceEvent::userTranscript("Anyone there?", true));
    EXPECT_EQ(engine->stops, 1);
    EXPECT_EQ(session->state().kind, Kind::ended);
    EXPECT_TRUE(thread->messages().isEmpty());
}

TEST_F(VoiceSessionTest, QuiesceEndsTheRunAndItsEventLoop) {
    start();
    // The run is registered under its thread's id. Without that entry the cancel below would find
    // nothing to stop.
    EXPECT_EQ(ownedWork->owners({store::WorkSubject::thread(session->thread()->id())}).size(), 1u);
    test::await(ownedWork->cancelAndQuiesce({store::WorkSubject::thread(session->thread()->id())}));
    EXPECT_EQ(session->state().kind, Kind::ended);
    EXPECT_EQ(engine->stops, 1);
    push(VoiceEvent::userTranscript("after", true));
    // An event sent after the cancel has settled must leave no message, so the session's event
    // loop is really over.
    EXPECT_TRUE(saved().empty());
}
