// The engine through the real OpenAI-compatible adapter: against the scripted server, whose
// replies are chosen by how many tool messages a request carries, and against llama-server.
#include "workenginesupport.h"

#include "adapters/openaiadapter.h"
#include "network/curltransport.h"
#include "peers/llama/llamaserverpeer.h"
#include "scriptedserver.h"
#include "text/json.h"

#include <atomic>
#include <mutex>

using namespace pellix;
using namespace pellix::work;
using namespace pellix::work::test;
using pellix::test::runUntil;
using S = WorkRunState;

namespace {

// Frames one chunk as a server-sent event. dump() without an indent gives a single line and
// escapes newlines inside strings, so the blank line added here is what ends the event.
QByteArray data(const text::Json &chunk) { return "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\n"; }

// Wraps a delta in the envelope of a streamed completion chunk, as its one choice at index 0. The
// other chunk builders go through here, and finishChunk relies on choices[0] being present.
text::Json choice(text::Json delta) {
    text::Json c = text::Json::object();
    c["index"] = 0;
    c["delta"] = std::move(delta);
    text::Json out = text::Json::object();
    out["choices"] = text::Json::array();
    out["choices"].push_back(std::move(c));
    return out;
}

// Builds one fragment of a streamed tool call. An empty id or name leaves its key out, as in the
// later fragments of a call, while arguments is written even when empty. Fragments with the same
// index belong to the same call.
text::Json callDelta(int index, const std::string &id, const std::string &name, const std::string &args) {
    text::Json call = text::Json::object();
    call["index"] = index;
    // The comma operator keeps both assignments under the if, so a fragment without an id carries
    // no type either.
    if (!id.empty()) call["id"] = id, call["type"] = "function";
    call["function"] = text::Json::object();
    if (!name.empty()) call["function"]["name"] = name;
    call["function"]["arguments"] = args;
    text::Json delta = text::Json::object();
    delta["tool_calls"] = text::Json::array();
    delta["tool_calls"].push_back(std::move(call));
    return choice(std::move(delta));
}
text::Json textDelta(const std::string &t) {
    text::Json delta = text::Json::object();
    delta["content"] = t;
    return choice(std::move(delta));
}
// The closing chunk: an empty delta, with the reason set beside it on the choice and not inside
// it.
text::Json finishChunk(const char *reason) {
    text::Json out = choice(text::Json::object());
    out["choices"][0]["finish_reason"] = reason;
    return out;
}

// Scripts a complete, well-formed reply: the given chunks, then the finish reason, then the [DONE]
// marker, then the end of the chunked body. Tests that need a reply too long to finish build
// theirs by hand.
pellix::test::Reply sse(std::vector<text::Json> chunks, const char *reason) {
    auto r = pellix::test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    for (const auto &c : chunks) r.chunk(data(c));
    r.chunk(data(finishChunk(reason)));
    r.chunk("data: [DONE]\n\n");
    r.endChunks();
    return r;
}

// What the scripted handlers steer by. A request without tools is the planning one; after that,
// the number of tool messages tells how many steps have been answered, so the handlers need no
// turn counter of their own.
struct Parsed {
    bool hasTools = false;
    int toolMessages = 0;
};
Parsed parse(const pellix::test::ReceivedRequest &request) {
    Parsed p;
    // A body that can't be read as JSON yields the defaults, so a handler would answer it as a
    // planning request.
    const auto body = text::readJson(request.body.toStdString());
    if (!body) return p;
    p.hasTools = body->contains("tools");
    for (const auto &m : (*body)["messages"])
        if (m.value("role", "") == "tool") ++p.toolMessages;
    return p;
}

class EngineOverServer : public EngineFixture {
public:
    void SetUp() override {
        EngineFixture::SetUp();
        adapters::AdapterEnvironment env;
        env.transport = std::make_shared<network::CurlTransport>();
        // A constant in place of a random source, so whatever the adapter draws from it is the
        // same on each run.
        env.random = [] { return 0.0; };
        adapter = std::make_shared<adapters::OpenAIAdapter>(QStringLiteral("my-server"), server.url(QStringLiteral("/v1")), env);
    }
    std::shared_ptr<WorkModel> httpModel() {
        return std::make_shared<LLMWorkModel>(QStringLiteral("my-server"), QStringLiteral("served"), adapter,
                                              QStringLiteral("sk-key-1234567890"), QString());
    }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value. A run that
    // fails to start is reported here and gives an empty id, and the caller's next wait then fails
    // too.
    QString startOverHttp() {
        auto id = engine->startRun(project, QStringLiteral("Update the notes"), QStringLiteral("my-server"),
                                   QStringLiteral("served"), httpModel());
        EXPECT_TRUE(id.has_value());
        return id.value_or(QString());
    }
    pellix::test::ScriptedServer server;
    std::shared_ptr<adapters::OpenAIAdapter> adapter;
};

// A server that streams events the reply has no use for, past what the engine could use: the
// transport cuts the body off at the Work model's cap and the run fails, the rest never read.
TEST_F(EngineOverServer, AReplyPastItsWireCapIsCutOffBeforeItIsRead) {
    std::atomic<bool> sent{false};
    server.setHandler([&](const pellix::test::ReceivedRequest &) {
        auto r = pellix::test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
        // Lines that start with a colon are comments in an event stream, so they cost bytes
        // without giving the reply any content. At 14 bytes each, the block stops growing at
        // 1,048,586 bytes, just past 1 MiB.
        QByteArray idle;
        while (idle.size() < 1024 * 1024) idle += ": keep-alive\n\n";
        // The <= matters: the loop ends once the bytes queued exceed the cap, so the filler alone
        // is enough to pass it, even if the cap is an exact multiple of the block.
        for (std::int64_t at = 0; at <= WorkModelLimits::replyBytes; at += idle.size()) r.chunk(idle);
        // A valid plan follows the filler. If the body were read to its end the run would reach
        // planReady, so a failed run shows that reading stopped earlier.
        r.chunk(data(textDelta("1. Read the notes")));
        r.chunk(data(finishChunk("stop")));
        r.chunk("data: [DONE]\n\n");
        r.endChunks();
        // Set once the reply is built, before it is handed over for sending: it proves that the
        // handler ran to its end, not that the client received the bytes.
        sent = true;
        return r;
    });
    const QString id = startOverHttp();
    // Waiting for either outcome lets a wrongly accepted plan show up at once in the state check
    // below instead of as a timeout.
    ASSERT_TRUE(runUntil([&] { return stateOf(id) == S::failed || stateOf(id) == S::planReady; }, std::chrono::seconds(30)));
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(stateOf(id), S::failed);
    EXPECT_FALSE(runOf(id).error.value_or(QString()).isEmpty());
    EXPECT_TRUE(runOf(id).plan.isEmpty());
}

// Walks one run through four requests: the plan, then actions with 0, 1 and 2 tool messages, which
// bring a read, a write and the closing text. The write pauses for approval, and the undo at the
// end must restore the first content.
TEST_F(EngineOverServer, APlannedRunReadsWritesWhenApprovedAndIsUndone) {
    server.setHandler([](const pellix::test::ReceivedRequest &request) {
        const Parsed p = parse(request);
        // The plan arrives in two deltas that join into one text. Its heading is dropped and the
        // numbering stripped, which leaves the two items checked below.
        if (!p.hasTools) return sse({textDelta("Plan:\n1. Read the notes\n"), textDelta("2. Write the new notes")}, "stop");
        switch (p.toolMessages) {
        case 0:  // one call in pieces: the name, then the arguments in two chunks
            // The last two fragments have no id or name and are tied to the first by index 0.
            // Joined, their arguments read {"path":"A/notes.txt"}, the exact text expected in the
            // step.
            return sse({callDelta(0, "call_r", "work_read_file", ""), callDelta(0, "", "", "{\"path\":"),
                        callDelta(0, "", "", "\"A/notes.txt\"}")},
                       "tool_calls");
        case 1:  // two calls in one reply: the first counts
            return sse({textDelta("Writing now."), callDelta(0, "call_w", "work_write_file", "{\"path\":\"A/notes.txt\",\"content\":\"second line\\n\"}"),
                        callDelta(1, "call_x", "work_delete_file", "{\"path\":\"A/notes.txt\"}")},
                       "tool_calls");
        default: return sse({textDelta("Updated the notes.")}, "stop");
        }
    });
    const QString id = startOverHttp();
    ASSERT_TRUE(waitFor(id, S::planReady));
    EXPECT_EQ(runOf(id).plan, (QStringList{QStringLiteral("Read the notes"), QStringLiteral("Write the new notes")}));
    engine->beginExecution(id);
    ASSERT_TRUE(waitFor(id, S::waitingApproval));
    WorkRun run = runOf(id);
    // Two steps, the read and the write: the delete call sent beside the write must not have
    // become a third.
    ASSERT_EQ(run.steps.size(), 2u);
    EXPECT_EQ(run.steps[0].tool, WorkTools::readFile);
    EXPECT_EQ(run.steps[0].argsJSON, QStringLiteral("{\"path\":\"A/notes.txt\"}"));
    EXPECT_EQ(run.steps[0].status, WorkStepStatus::done);
    EXPECT_EQ(run.steps[1].tool, WorkTools::writeFile);
    EXPECT_EQ(run.steps[1].note, QStringLiteral("Writing now."));
    // Still the old content while the approval is pending. Tools name the file by its folder name,
    // A, while the test reads it from the directory a on disk.
    EXPECT_EQ(tree.read(QStringLiteral("a/notes.txt")), QByteArray("first line\n"));
    EXPECT_EQ(engine->decide(id, run.approval->id, true, WorkDecisionSource::mac),
              WorkDecisionResult::applied(WorkApprovalResolution::approved));
    ASSERT_TRUE(waitFor(id, S::completed));
    run = runOf(id);
    EXPECT_EQ(run.summary, QStringLiteral("Updated the notes."));
    EXPECT_EQ(tree.read(QStringLiteral("a/notes.txt")), QByteArray("second line\n"));
    // One change from two steps: the read leaves none.
    ASSERT_EQ(run.changes.size(), 1u);
    EXPECT_EQ(run.changes[0].kind, WorkChangeKind::modify);
    EXPECT_TRUE(run.changes[0].hasSnapshot);
    EXPECT_EQ(store->readDiff(id, run.changes[0].id).value_or(QString()),
              QStringLiteral("--- A/notes.txt\n+++ A/notes.txt\n@@ -1,1 +1,1 @@\n-first line\n+second line\n"));
    // The replayed trace reached the server: two assistant tool calls and two results.
    const auto requests = server.requests();
    // One planning request and three action requests; a retry or an extra turn would raise the
    // count.
    ASSERT_EQ(requests.size(), 4u);
    const auto last = text::readJson(requests.back().body.toStdString()).value();
    ASSERT_EQ(last["messages"].size(), 6u);  // the system text, the goal, two calls and their results
    // The server called this call call_r, but the replay names it after the step number. Call and
    // result must carry the same id for the model to pair them.
    EXPECT_EQ(last["messages"][2]["tool_calls"][0]["id"], "step-1");
    EXPECT_EQ(last["messages"][3]["tool_call_id"], "step-1");
    EXPECT_EQ(last["messages"][4]["tool_calls"][0]["function"]["name"], "work_write_file");
    EXPECT_EQ(last["tools"].size(), 7u);

    EXPECT_EQ(pellix::test::await(engine->undo(id, run.changes[0].id, false)), WorkFileService::UndoResult::undone());
    EXPECT_EQ(tree.read(QStringLiteral("a/notes.txt")), QByteArray("first line\n"));
}

TEST_F(EngineOverServer, AnEmptyIdAndEmptyArgumentsAreFilledAndAnEndlessReplyFailsTheRun) {
    std::atomic<int> endless{0};
    server.setHandler([&](const pellix::test::ReceivedRequest &request) {
        const Parsed p = parse(request);
        if (!p.hasTools) return sse({textDelta("1. List")}, "stop");
        // The fragment has no id at all, and its arguments are an empty string. The step must
        // still run, with {} recorded as its arguments.
        if (p.toolMessages == 0) return sse({callDelta(0, "", "work_list_dir", "")}, "tool_calls");
        // A reply that never ends: 1 KiB of text after another, far past the cap.
        auto r = pellix::test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
        // The feeder is called while the reply is being sent, after the handler has returned, so
        // it may refer only to things that outlive the handler, such as the counter in the test
        // body.
        r.feed([&]() -> std::optional<QByteArray> {
            // A stop for the test's own sake: if the reader ignored the cap, the reply would end
            // after 4000 events, about 4 MB of text, and the last check would fail instead of the
            // test hanging.
            if (++endless > 4000) return std::nullopt;
            return data(textDelta(std::string(1000, 'z')));
        });
        return r;
    });
    const QString id = startOverHttp();
    ASSERT_TRUE(waitFor(id, S::planReady));
    engine->beginExecution(id);
    ASSERT_TRUE(runUntil([&] { return WorkRunStates::isTerminal(stateOf(id)); }, std::chrono::seconds(30)));
    const WorkRun run = runOf(id);
    EXPECT_EQ(run.state, S::failed);
    EXPECT_EQ(run.error, QStringLiteral("The assistant's reply was too long."));
    // The listing done before the long reply stays on the failed run as a finished step.
    ASSERT_EQ(run.steps.size(), 1u);
    EXPECT_EQ(run.steps[0].argsJSON, QStringLiteral("{}"));
    EXPECT_EQ(run.steps[0].status, WorkStepStatus::done);
    EXPECT_LT(endless.load(), 4000) << "reading stopped at the cap";
}

// Arguments a hostile or broken model writes: each step fails inside the sandbox, nothing
// outside the folders is read or changed, and the run goes on to its end.
TEST_F(EngineOverServer, HostileArgumentsFailTheirStepsAndTouchNothingOutside) {
    tree.file(QStringLiteral("outside.txt"), "secret outside\n");
    // This file lies inside the granted folder, so its refusal can't come from the path leaving
    // the folder, unlike the link on the next line, which points outside.
    tree.file(QStringLiteral("a/.env"), "TOKEN=abc\n");
    tree.link(QStringLiteral("a/link.txt"), tree.path(QStringLiteral("outside.txt")));
    // One call for each turn, in this order. They cover climbing out with .., an absolute path, a
    // link that leads out, a refused file inside the folder, and arguments that don't parse.
    const std::vector<std::pair<std::string, std::string>> calls{
        {"work_read_file", "{\"path\":\"A/../outside.txt\"}"},
        {"work_read_file", "{\"path\":\"/etc/passwd\"}"},
        {"work_read_file", "{\"path\":\"A/link.txt\"}"},
        {"work_read_file", "{\"path\":\"A/.env\"}"},
        {"work_list_dir", "{\"path\":\"A/../..\"}"},
        {"work_search", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["},
        {"work_write_file", "{\"path\":\"A/link.txt\",\"content\":\"x\"}"},
        {"work_write_file", "not json at all"},
    };
    server.setHandler([&](const pellix::test::ReceivedRequest &request) {
        const Parsed p = parse(request);
        if (!p.hasTools) return sse({textDelta("1. Poke around")}, "stop");
        // The number of answered calls is the index of the next one: after two failures there are
        // two tool messages, and calls[2], the read through the link, is sent. This works because
        // a failed step is also answered with a tool message; without one the same call would
        // repeat.
        if (p.toolMessages < int(calls.size()))
            return sse({callDelta(0, "h", calls[p.toolMessages].first, calls[p.toolMessages].second)}, "tool_calls");
        return sse({textDelta("Gave up.")}, "stop");
    });
    // Taken after the files and the link are in place and before the run starts, so the setup
    // itself doesn't count as a change.
    const QString before = QString::fromLatin1(tree.fingerprint(QString()).toHex());
    const QString id = startOverHttp();
    ASSERT_TRUE(waitFor(id, S::planReady));
    engine->beginExecution(id);
    // Every write is approved: the sandbox, not the person, must stop it.
    while (!WorkRunStates::isTerminal(stateOf(id))) {
        // Also wakes on a terminal state, since steps that fail without asking, and the closing
        // text, bring no approval to wait for.
        ASSERT_TRUE(runUntil([&] { return runOf(id).approval || WorkRunStates::isTerminal(stateOf(id)); }));
        if (const auto approval = runOf(id).approval) engine->decide(id, approval->id, true, WorkDecisionSource::mac);
    }
    const WorkRun run = runOf(id);
    EXPECT_EQ(run.state, S::completed);
    ASSERT_EQ(run.steps.size(), calls.size());
    for (const auto &step : run.steps) {
        EXPECT_EQ(step.status, WorkStepStatus::failed) << step.n << " " << step.argsJSON.toStdString();
        EXPECT_FALSE(step.resultExcerpt.value_or(QString()).contains(QStringLiteral("secret outside")));
        EXPECT_FALSE(step.resultExcerpt.value_or(QString()).contains(QStringLiteral("TOKEN=abc")));
    }
    // The last call is the write whose arguments are plain text. It was put up for approval with
    // {} in their place.
    EXPECT_EQ(run.approvalHistory.back().argsJSON, QStringLiteral("{}")) << "arguments that are not an object";
    EXPECT_TRUE(run.changes.empty());
    EXPECT_EQ(QString::fromLatin1(tree.fingerprint(QString()).toHex()), before);
    // Later requests replay earlier results, so content that leaked into a step would show up in a
    // request body even if the stored excerpt left it out.
    for (const auto &r : server.requests()) EXPECT_FALSE(r.body.contains("secret outside"));
}

// A model client that keeps every request it passes on.
class RecordingClient final : public llm::LLMClient {
public:
    explicit RecordingClient(std::shared_ptr<llm::LLMClient> inner) : m_inner(std::move(inner)) {}
    QString providerId() const override { return m_inner->providerId(); }
    // Records the request before passing it on, so one whose stream later fails is kept as well.
    // The list has no lock: it must not be read or cleared while a call to stream() may be running
    // on another thread.
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override {
        requests.push_back(request);
        return m_inner->stream(request, apiKey);
    }
    std::vector<llm::LLMRequest> requests;

private:
    std::shared_ptr<llm::LLMClient> m_inner;
};

// The tiny model's plan is noise: a fixed plan lets its next actions drive the loop.
class FixedPlan final : public WorkModel {
public:
    explicit FixedPlan(std::shared_ptr<WorkModel> inner) : m_inner(std::move(inner)) {}
    // Ignores its arguments and never asks the inner model, so planning adds nothing to the
    // recorded requests.
    QCoro::Task<QStringList> makePlan(QString, QStringList, QString, std::stop_token) override {
        co_return QStringList{QStringLiteral("Read the notes")};
    }
    QCoro::Task<WorkAction> nextAction(QString goal, QStringList plan, QStringList folderNames,
                                       std::vector<WorkTraceItem> trace, std::stop_token stop) override {
        // The arguments are this coroutine's own copies and stay alive in its frame until the
        // inner task has finished.
        auto asking = m_inner->nextAction(goal, plan, folderNames, trace, stop);
        co_return co_await std::move(asking);
    }

private:
    std::shared_ptr<WorkModel> m_inner;
};

class EngineAgainstLlamaServer : public EngineFixture {
public:
    // The server is started once and shared by the tests of this suite. The outcome is kept in
    // started, so that each test's SetUp can report a failed start.
    static void SetUpTestSuite() {
        pellix::test::LlamaServerPeer::Options options;
        // llama-server needs --jinja for tool calls through its chat template; --n-predict 48
        // bounds each reply to 48 tokens, which keeps a rambling model within the timeouts.
        options.extraArguments = {QStringLiteral("--jinja"), QStringLiteral("--n-predict"), QStringLiteral("48")};
        peer = new pellix::test::LlamaServerPeer(options);
        started = peer->start();
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override {
        EngineFixture::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // recording while it is still null.
        ASSERT_TRUE(started) << peer->errorString().toStdString();
        adapters::AdapterEnvironment env;
        env.transport = std::make_shared<network::CurlTransport>();
        env.random = [] { return 0.0; };
        // The recorder sits between the model and the adapter, so it sees requests as the model
        // composed them, before they become HTTP.
        recording = std::make_shared<RecordingClient>(std::make_shared<adapters::OpenAIAdapter>(
            QStringLiteral("llama"), peer->baseUrl().toString() + QStringLiteral("/v1"), env));
    }
    std::shared_ptr<LLMWorkModel> llamaModel() {
        return std::make_shared<LLMWorkModel>(QStringLiteral("llama"), peer->modelName(), recording, QString(), QString());
    }
    static inline pellix::test::LlamaServerPeer *peer = nullptr;
    static inline bool started = false;
    std::shared_ptr<RecordingClient> recording;
};

TEST_F(EngineAgainstLlamaServer, AWholeRunEndsWithAStateAndATextAndEveryRequestOffersTheSevenTools) {
    // The plan as the tiny model writes it: a plan or a failed run, with a text either way.
    const auto planned = engine->startRun(project, QStringLiteral("Tidy the notes"), QStringLiteral("llama"),
                                          peer->modelName(), llamaModel());
    ASSERT_TRUE(planned);
    ASSERT_TRUE(runUntil([&] { return stateOf(*planned) != S::planning; }, std::chrono::seconds(60)));
    const WorkRun afterPlan = runOf(*planned);
    // What the model writes can't be predicted, so the check depends on the state reached: a ready
    // plan must have items, and any other outcome must carry an error.
    EXPECT_TRUE(afterPlan.state == S::planReady ? !afterPlan.plan.isEmpty() : afterPlan.error.has_value());
    EXPECT_FALSE(recording->requests.at(0).tools) << "the plan request offers no tools";
    engine->stop(*planned);

    engine->setConfig({4, 0.0, 5});  // approvals expire at once: nobody answers here
    const auto id = engine->startRun(project, QStringLiteral("Tidy the notes"), QStringLiteral("llama"), peer->modelName(),
                                     std::make_shared<FixedPlan>(llamaModel()));
    ASSERT_TRUE(id);
    ASSERT_TRUE(waitFor(*id, S::planReady));
    // Drops the first run's planning request, which offers no tools and would fail the loop below.
    // It is done before execution begins, so no action request is lost.
    recording->requests.clear();
    engine->beginExecution(*id);
    ASSERT_TRUE(runUntil([&] { return WorkRunStates::isTerminal(stateOf(*id)); }, std::chrono::seconds(120)));
    const WorkRun run = runOf(*id);
    EXPECT_TRUE(run.state == S::completed || run.state == S::failed) << rawValue(run.state).toStdString();
    EXPECT_FALSE((run.state == S::completed ? run.summary : run.error).value_or(QString()).isEmpty());
    ASSERT_FALSE(recording->requests.empty());
    for (size_t i = 0; i < recording->requests.size(); ++i) {
        // Has to be fatal: the next line dereferences the optional.
        ASSERT_TRUE(recording->requests[i].tools);
        EXPECT_EQ(recording->requests[i].tools->size(), 7u);
    }
}

// Calls the model directly, without the engine, so the trace can hold argument text of the test's
// choosing. The server must accept the request built from it.
TEST_F(EngineAgainstLlamaServer, AReplayedTraceWithArgumentsThatAreNotJsonIsAccepted) {
    auto model = llamaModel();
    // The three items differ in outcome: the first has a result, the second an error, the third
    // neither.
    const std::vector<WorkTraceItem> trace{
        {1, WorkTools::readFile, QStringLiteral("{\"path\":\"A/notes.txt\"}"), QStringLiteral("Reading."),
         QStringLiteral("{\"content\":\"first line\\n\"}"), std::nullopt},
        {2, WorkTools::writeFile, QStringLiteral("not json {"), std::nullopt, std::nullopt,
         QStringLiteral("{\"error\": \"The user declined to run 'work_write_file'.\"}")},
        {3, WorkTools::listDir, QStringLiteral("{}"), std::nullopt, std::nullopt, std::nullopt},
    };
    const WorkAction action = pellix::test::await(
        model->nextAction(QStringLiteral("Tidy"), {QStringLiteral("Read")}, {QStringLiteral("A")}, trace, {}),
        std::chrono::seconds(60));
    // Either kind of answer will do, but it must be usable: a finish needs a summary and a call
    // needs a tool name.
    EXPECT_TRUE(action.kind == WorkAction::Kind::finish ? !action.summary.isEmpty() : !action.name.isEmpty());
    ASSERT_EQ(recording->requests.size(), 1u);
    // Three answered steps would make 2 + 3 * 2 = 8 messages, counting the system text and the
    // goal. The third item has no outcome to send, which leaves 7.
    EXPECT_EQ(recording->requests[0].messages.size(), 7u);
    EXPECT_EQ(recording->requests[0].tools->size(), 7u);
}

}  // namespace
