// The assembled application through its real composition root: agents (autonomous runs, standing
// agents, workflows, the agents section), work mode and discussions. Each test here is a promise
// the running application keeps only if the root wires the service in.
#include "approottest.h"

namespace {

// A discussion's report through the root: its clients and key, consent and cap, then its
// decisions in the root's memory and its PDF in the export folder.
TEST_F(AppRootTest, ADiscussionReportIsGeneratedFiledAndDrawnThroughTheRoot) {
    test::ScriptedServer server;
    // The report is JSON inside a JSON string: the outer object is the chat completion, and its
    // content holds the report text. That text claims 7 messages for Alex, while the thread will
    // hold one, so the later count shows which source the generator trusts.
    server.setHandler([](const test::ReceivedRequest &) {
        const nlohmann::json reply = {
            {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content",
                R"j({"executiveSummary":"Agreed.","keyPoints":[],"decisions":["Ship in May"],"actionItems":[],)j"
                R"j("agentContributions":[{"agentName":"Alex (CEO)","summary":"Led.","messageCount":7}]})j"}}}}}}};
        return test::Reply::text(200, QByteArray::fromStdString(reply.dump()), {{"Content-Type", "application/json"}});
    });
    useOpenAIAt(server);
    start();
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    // This is the thread's sole message carrying an agent name, and the name matches the entry in
    // the agents list exactly. That match is what lets the generator count one contribution for
    // Alex.
    auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, QStringLiteral("Let us ship in May."),
                                      store::fromQDateTime(QDateTime::currentDateTimeUtc()), std::nullopt, std::nullopt,
                                      std::nullopt, QStringLiteral("Alex (CEO)"));
    m->setThread(thread);
    root->context().insert(m);
    ASSERT_TRUE(root->context().save().has_value());
    // The generator is made once, before the key and the consent exist, and used again after both
    // are given. The second call succeeding shows that it looks them up per call and doesn't keep
    // what it saw when it was made.
    auto generator = root->makeReportGenerator();
    const QStringList agents{QStringLiteral("Alex (CEO)")};

    // No consent yet: nothing is sent.
    auto refused = test::await(generator->generateReport(thread, agents, QStringLiteral("openai"), QStringLiteral("gpt-4o"), {}));
    // A refusal is not an error to the caller: a report still comes back, with a stock sentence
    // for each agent. The empty request list is therefore the real proof that nothing left the
    // machine.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(refused.agentContributions.front().summary, "Participated in the discussion.");

    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-test-report"), QStringLiteral("openai")));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    auto report = test::await(generator->generateReport(thread, agents, QStringLiteral("openai"), QStringLiteral("gpt-4o"), {}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().header("Authorization"), QByteArray("Bearer sk-test-report"));
    EXPECT_EQ(report.executiveSummary, "Agreed.");
    // The scripted reply said 7, the thread holds 1, and the report gives 1: counts come from the
    // stored messages and override the model's figure.
    EXPECT_EQ(report.agentContributions.front().messageCount, 1);

    // One decision in the report becomes one memory entry. Its text carries the thread's title,
    // Chat, in curly quotes, so the entry can be traced to its discussion when read alone.
    test::await(generator->saveDecisions(report, thread, &root->context()));
    auto memories = root->context().fetch(store::FetchDescriptor<store::MemoryEntry>());
    ASSERT_EQ(memories->size(), 1u);
    EXPECT_EQ(memories->front()->content(), QStringLiteral("Decision (from \u201CChat\u201D): Ship in May"));

    // The thread title goes into the file name, giving DiscussionReport_Chat.pdf. The size check
    // below is a coarse one: a file over 1000 bytes has content beyond a bare header, but nothing
    // is said about its layout.
    const auto pdf = generator->renderPDF(report, thread->title(), agents, std::nullopt);
    ASSERT_TRUE(pdf);
    EXPECT_TRUE(QFileInfo(*pdf).fileName() == QStringLiteral("DiscussionReport_Chat.pdf"));
    EXPECT_GT(QFileInfo(*pdf).size(), 1000);
}

// A stored discussion reopened through the root runs on the root's clients, key and consent.
TEST_F(AppRootTest, AReopenedDiscussionRunsThroughTheRoot) {
    test::ScriptedServer server;
    // Every reply names Ada, streamed or not.
    server.setHandler([](const test::ReceivedRequest &r) {
        // The request's own stream flag picks the reply's form. The agents' turns ask for a stream
        // and get server-sent events; a speaker choice asks for a plain completion and gets a
        // single JSON body. The same flag separates the two kinds again when the requests are
        // counted below.
        if (nlohmann::json::parse(r.body.toStdString(), nullptr, false).value("stream", false)) {
            const nlohmann::json piece = {{"choices", {{{"index", 0}, {"delta", {{"content", "Ada"}}}, {"finish_reason", "stop"}}}}};
            return test::Reply::text(200, "data: " + QByteArray::fromStdString(piece.dump()) + "\n\ndata: [DONE]\n\n",
                                     {{"Content-Type", "text/event-stream"}});
        }
        // A speaker choice reports what it used; no message of the thread carries it.
        const nlohmann::json reply = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "Ada"}}}}}},
                                      {"usage", {{"prompt_tokens", 1000}, {"completion_tokens", 0}, {"total_tokens", 1000}}}};
        return test::Reply::text(200, QByteArray::fromStdString(reply.dump()), {{"Content-Type", "application/json"}});
    });
    useOpenAIAt(server);
    start();
    QStringList ids;
    for (const QString &name : {QStringLiteral("Ada"), QStringLiteral("Ben")}) {
        auto agent = store::AgentProfile::make(text::makeUUIDString(), name, QStringLiteral("Expert"), QStringLiteral("openai"),
                                               QStringLiteral("gpt-4o"), false, std::nullopt, QString(), QString(), std::nullopt);
        root->context().insert(agent);
        // The quotes are added here because the ids are spliced as text into a JSON array: two
        // agents become "id1","id2" once joined with a comma.
        ids << QStringLiteral("\"%1\"").arg(agent->id());
    }
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    thread->setUseMemory(false);
    // The state is written as paused so that the reopened discussion has something to resume.
    // Together with the stored configuration it is all the new orchestrator gets to go on; no
    // earlier orchestrator exists in this test.
    thread->setDiscussionStateRaw(QStringLiteral("paused"));
    thread->setDiscussionConfigJSON(QStringLiteral("{\"orchestratorProviderId\":\"openai\",\"orchestratorModel\":\"gpt-4o\","
                                                   "\"maxTurns\":4,\"userInterventionInterval\":0,\"participatingAgentIds\":[%1],"
                                                   "\"customProviderEntries\":[]}")
                                        .arg(ids.join(u',')));
    ASSERT_TRUE(root->context().save().has_value());
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-test-discussion"), QStringLiteral("openai")));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();

    // Reopening builds the orchestrator and makes the discussion the window's selected one, but it
    // does not start any turn. The run begins with resumeDiscussion on the next lines.
    root->mainWindow()->reopenDiscussion(thread);
    ASSERT_TRUE(root->mainWindow()->selectedDiscussion());
    auto orchestrator = root->mainWindow()->selectedDiscussion()->orchestrator;
    orchestrator->resumeDiscussion(root->context());
    ASSERT_TRUE(orchestrator->isRunning());
    // The header is checked as soon as one request has arrived, ahead of the long wait, so a wrong
    // key shows up as its own failure and not as a run that fails to finish.
    ASSERT_TRUE(test::runUntil([&] { return !server.requests().empty(); }));
    EXPECT_EQ(server.requests().front().header("Authorization"), QByteArray("Bearer sk-test-discussion"));

    ASSERT_TRUE(test::runUntil([&] { return !orchestrator->isRunning(); }, std::chrono::seconds(30)));
    EXPECT_EQ(thread->discussionState(), store::DiscussionState::completed);
    QStringList speakers;
    for (const auto &m : thread->messages())
        if (m->agentName()) speakers << *m->agentName();
    // Four turns come from maxTurns 4, and a closing message from the orchestrator follows. Each
    // scripted answer says Ada, yet Ben speaks second, so the opening round goes through the
    // agents in order without asking the model. Turns three and four are chosen by the model,
    // which names Ada both times.
    EXPECT_EQ(speakers, (QStringList{"Ada", "Ben", "Ada", "Ada", "Orchestrator"}));

    // The month's spend, read from the store as the cap reads it, counts the speaker choices.
    qint64 choices = 0;
    // The comparison yields 0 or 1 and is added as a number, so choices counts the requests that
    // did not ask for a stream. Four turns with an opening round of two leave two such choices.
    for (const auto &r : server.requests())
        choices += !nlohmann::json::parse(r.body.toStdString(), nullptr, false).value("stream", false);
    EXPECT_EQ(choices, 2);
    // Reading from 0 takes in all usage in the store, whatever the date of the test run. The same
    // price book is given to the reader and to the estimate below, so both sides price a token
    // alike.
    budget::StoreMonthSpend spend(root->context().container(), nullptr, budget::EmptyPriceBook::instance());
    // The streamed turns report no usage, so the choices alone make up the sum: 2 choices at 1000
    // prompt tokens are 2000 tokens in and 0 out. If a choice's usage were dropped because no
    // message carries it, the stored sum would fall short of this.
    const double expected = budget::UsageCostEstimator::estimateCost(QStringLiteral("openai"), QStringLiteral("gpt-4o"),
                                                                     1000 * choices, 0, llm::CacheUsage::none(),
                                                                     budget::EmptyPriceBook::instance());
    EXPECT_GT(expected, 0);
    // The store may add up several small costs where the estimate multiplies once, so the two
    // doubles are compared with a tiny tolerance instead of for equality.
    EXPECT_NEAR(spend.spendSince(0), expected, 1e-12);
}

// Work mode's files: the root's store lives in the support folder, its folder access reopens a
// chosen folder from the stored project, and a file tool changes only that folder, undoably.
TEST_F(AppRootTest, WorkModeKeepsItsProjectsAndChangesOnlyTheChosenFolder) {
    start();
    const auto store = root->workStore();
    ASSERT_TRUE(store && root->workFolders());
    EXPECT_EQ(store->directory(), QDir(platform::DataFolders::applicationSupport()).filePath(QStringLiteral("DazaZado")));

    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    QFile existing(chosen.filePath(QStringLiteral("notes.md")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old\n");
    // Closing flushes the buffered bytes to disk. Without it the file tool could find an empty
    // file, and neither the diff nor the undo would show the old text.
    existing.close();
    // The folder carries both its path and a bookmark made from that path. The name Notes is what
    // the model sees: it becomes the first segment of tool paths such as Notes/notes.md.
    const work::WorkFolder folder{QStringLiteral("6c0f8c52-0000-4000-8000-000000000001"), QStringLiteral("Notes"),
                                  root->workFolders()->makeBookmark(chosen.path()), chosen.path()};
    ASSERT_TRUE(folder.bookmark);
    store->saveProjects({work::WorkProject{QStringLiteral("p"), QStringLiteral("Project"), 1, {folder}}});

    // The projects are read back instead of reusing the local folder, so the bookmark opened next
    // is one that has been through the store. A bookmark damaged by saving or loading would fail
    // to open here.
    const auto projects = store->loadProjects();
    ASSERT_EQ(projects.size(), 1u);
    // Opening gives a url and a handle for the folder and begins an access that the caller must
    // end. The matching stop() is the test's last step, after all file work in the folder.
    auto opened = root->workFolders()->open(projects[0].folders[0]);
    ASSERT_TRUE(opened);
    const work::WorkRoot workRoot{folder.id, folder.name, opened->url, opened->handle};
    const QString runId = QStringLiteral("0b5e2f1c-1111-4222-8333-444455556666");
    // The service gets exactly one root, so the sandbox has one folder to resolve paths against.
    // The store and the run id decide where the undo copy and the diff are kept, which is why the
    // same run id is used to read the diff back.
    const work::WorkFileService files(work::WorkSandbox({workRoot}), store, runId, [] { return std::int64_t(1); });
    // The path starts with the folder's name, not its place on disk. The doubled backslash leaves
    // a JSON escape in the arguments, so the tool receives the word new followed by a real line
    // break.
    const auto outcome = files.execute(QStringLiteral("work_write_file"),
                                       QStringLiteral("{\"path\":\"Notes/notes.md\",\"content\":\"new\\n\"}"), 1);
    ASSERT_TRUE(outcome.ok) << outcome.summary.toStdString();
    ASSERT_TRUE(outcome.change);
    // The diff is looked up by run and change id, and it uses the model's path in its header. One
    // old line replaced by one new line gives the hunk -1,1 +1,1.
    EXPECT_EQ(store->readDiff(runId, outcome.change->id).value(),
              QStringLiteral("--- Notes/notes.md\n+++ Notes/notes.md\n@@ -1,1 +1,1 @@\n-old\n+new\n"));
    // The file still holds what the tool wrote, so undo may put the old copy back. A file edited
    // in between takes another path, shown by the detail pane's test further down.
    EXPECT_EQ(files.undo(*outcome.change, false), work::WorkFileService::UndoResult::undone());
    QFile after(chosen.filePath(QStringLiteral("notes.md")));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), QByteArray("old\n"));
    opened->stop();
}

// A scripted model reply with one tool call, and one with text only.
test::ScriptedLLMClient::Reply scriptedCall(const QString &name, const QString &args) {
    llm::LLMEvent e;
    // A call is carried in the event's extra part, apart from any text. Each scripted call has the
    // same id, c, which is enough because one reply carries one call.
    e.extra().toolCalls = std::vector<llm::LLMToolCall>{{QStringLiteral("c"), name, args}};
    // The stop event ends the reply. The client gives out its replies in the order they were
    // queued, one for each time the model is asked.
    return test::ScriptedLLMClient::Reply{{e, test::ScriptedLLMClient::stop()}, nullptr, false};
}

test::ScriptedLLMClient::Reply scriptedSay(const QString &t) {
    return test::ScriptedLLMClient::Reply{{test::ScriptedLLMClient::text(t), test::ScriptedLLMClient::stop()}, nullptr, false};
}

// Work mode's engine: the root's one engine plans and runs over the root's store, bookmarks and
// shared policy; a write waits for approval, lands, and is undone; a deletion the person put
// into always-allow by hand still waits.
TEST_F(AppRootTest, WorkModeRunsAGoalThroughTheRootsEngineUnderTheSharedPolicy) {
    start();
    const auto engine = root->workEngine();
    ASSERT_TRUE(engine);
    // The engine must share the root's store by identity. With a store of its own, runs would be
    // written where the rest of the application does not look for them.
    EXPECT_EQ(engine->store(), root->workStore());
    // These three expectations pin the limits the root hands to the engine: 30 steps for a run,
    // the approval timeout and 5 refusals in a row. Changing a default in the root's wiring
    // therefore breaks this test on purpose.
    EXPECT_EQ(engine->config().stepLimit, 30);
    EXPECT_EQ(engine->config().approvalTimeout, 86400.0);
    EXPECT_EQ(engine->config().maxConsecutiveRefusals, 5);
    // Both tools are listed as always allowed, and the test still expects each call to stop in
    // waitingApproval. If the list were honoured for the write, the first approval to appear would
    // be the deletion's and the checks after it would fail.
    root->toolPolicy()->setAlwaysAllowedTools({QStringLiteral("work_delete_file"), QStringLiteral("work_write_file")});

    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    QFile notes(chosen.filePath(QStringLiteral("notes.md")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("old\n");
    notes.close();
    const work::WorkFolder folder{QStringLiteral("6c0f8c52-0000-4000-8000-000000000002"), QStringLiteral("Notes"),
                                  root->workFolders()->makeBookmark(chosen.path()), chosen.path()};
    const work::WorkProject project{QStringLiteral("p"), QStringLiteral("Project"), 1, {folder}};
    root->workStore()->saveProjects({project});

    const auto call = scriptedCall;
    const auto say = scriptedSay;
    auto client = std::make_shared<test::ScriptedLLMClient>();
    // The replies are used up in order: the first is the plan, the second the write and the third
    // the deletion. No fourth is needed, because the run is stopped while the deletion is waiting.
    client->replies = {say(QStringLiteral("1. Rewrite the notes")),
                       call(QStringLiteral("work_write_file"), QStringLiteral("{\"path\":\"Notes/notes.md\",\"content\":\"new\\n\"}")),
                       call(QStringLiteral("work_delete_file"), QStringLiteral("{\"path\":\"Notes/notes.md\"}"))};
    const auto model = std::make_shared<work::LLMWorkModel>(QStringLiteral("scripted"), QStringLiteral("m"), client, QString(), QString());
    const auto id = engine->startRun(project, QStringLiteral("Rewrite the notes"), QStringLiteral("scripted"), QStringLiteral("m"), model);
    ASSERT_TRUE(id);
    // The run is fetched again on each call, so the waits below see the engine's current state and
    // not a copy from the start. The id must name an existing run, because the result is
    // dereferenced unchecked.
    const auto state = [&] { return engine->run(*id)->state; };
    // Planning ends in planReady and goes no further by itself. No tool call is made until
    // beginExecution, so the plan can be read before anything touches the folder.
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::planReady; }));
    engine->beginExecution(*id);
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::waitingApproval; }));
    // The answer names the approval it is meant for by id, and the result says whether it was
    // applied and how. Checking the result catches an answer that was taken but had no effect.
    EXPECT_EQ(engine->decide(*id, engine->run(*id)->approval->id, true, work::WorkDecisionSource::mac),
              work::WorkDecisionResult::applied(work::WorkApprovalResolution::approved));
    // The state alone would not do: just after the first approval it can still read
    // waitingApproval for the write. Asking for two steps as well makes sure the wait ends at the
    // deletion.
    ASSERT_TRUE(test::runUntil([&] { return engine->run(*id)->steps.size() == 2 && state() == work::WorkRunState::waitingApproval; }));
    QFile after(chosen.filePath(QStringLiteral("notes.md")));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // Read while the deletion is waiting, the file shows that the approved write has landed and
    // that the deletion has not run ahead of its answer.
    EXPECT_EQ(after.readAll(), QByteArray("new\n"));
    after.close();
    EXPECT_EQ(engine->run(*id)->approval->tool, QStringLiteral("work_delete_file")) << "a deletion always waits";
    engine->stop(*id);
    // The run is loaded from the store, not asked of the engine, so this checks that the stopped
    // state was saved. Its single change is the write; the unanswered deletion left none.
    const auto run = root->workStore()->loadRun(*id);
    ASSERT_TRUE(run && run->changes.size() == 1);
    EXPECT_EQ(run->state, work::WorkRunState::stopped);
    // Undo works on a stopped run: it needs the run id and the change id, not a live run. The
    // result arrives asynchronously, so the file is read after the await.
    EXPECT_EQ(test::await(engine->undo(*id, run->changes[0].id, false)), work::WorkFileService::UndoResult::undone());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), QByteArray("old\n"));
    // Deletion comes last because the undo above still needed the stored run. Afterwards loading
    // the same id gives nothing.
    engine->deleteRun(*id);
    EXPECT_FALSE(root->workStore()->loadRun(*id));
}

// A second name of a file outside the project: the model cannot read it, the approval card
// shows nothing of it, and a deletion is refused with the read's text, so no undo copy can
// bring the outside content into the folder. Arguments with a key twice are refused without
// asking.
TEST_F(AppRootTest, WorkModeNeverCopiesNorShowsAFileWithAnOutsideName) {
    start();
    const auto engine = root->workEngine();
    ASSERT_TRUE(engine);
    QTemporaryDir chosen, outside;
    ASSERT_TRUE(chosen.isValid() && outside.isValid());
    const QString secret = outside.filePath(QStringLiteral("secret.txt"));
    {
        // The inner block closes the file before the link is made and before any tool looks at it.
        // The 3000 equal bytes give a pattern that is easy to search for later, even in a
        // shortened copy.
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 's'));
    }
    const QString hard = chosen.filePath(QStringLiteral("h.txt"));
    // A hard link is a second directory entry for the same file, so its path lies in the project
    // while the content belongs outside it. Resolving the path reveals nothing, unlike with a
    // symbolic link. The call needs both temporary folders on one file system; otherwise it fails
    // and the test stops here.
    ASSERT_EQ(::link(QFile::encodeName(secret).constData(), QFile::encodeName(hard).constData()), 0);
    const work::WorkFolder folder{QStringLiteral("6c0f8c52-0000-4000-8000-000000000003"), QStringLiteral("Docs"),
                                  root->workFolders()->makeBookmark(chosen.path()), chosen.path()};
    const work::WorkProject project{QStringLiteral("p-hard"), QStringLiteral("Project"), 1, {folder}};
    root->workStore()->saveProjects({project});

    const auto call = scriptedCall;
    const auto say = scriptedSay;
    auto client = std::make_shared<test::ScriptedLLMClient>();
    // Five replies in order: the plan, a read of the linked file, a write whose arguments give
    // content twice, a deletion of the linked file, and the closing text. Parsers differ on which
    // value of a repeated key they keep, so a card could show one text while the other is written.
    client->replies = {say(QStringLiteral("1. Tidy the folder")),
                       call(QStringLiteral("work_read_file"), QStringLiteral("{\"path\":\"Docs/h.txt\"}")),
                       call(QStringLiteral("work_write_file"),
                            QStringLiteral("{\"path\":\"Docs/n.txt\",\"content\":\"shown\",\"content\":\"written\"}")),
                       call(QStringLiteral("work_delete_file"), QStringLiteral("{\"path\":\"Docs/h.txt\"}")),
                       say(QStringLiteral("Done."))};
    const auto model = std::make_shared<work::LLMWorkModel>(QStringLiteral("scripted"), QStringLiteral("m"), client, QString(), QString());
    const auto id = engine->startRun(project, QStringLiteral("Tidy"), QStringLiteral("scripted"), QStringLiteral("m"), model);
    ASSERT_TRUE(id);
    const auto state = [&] { return engine->run(*id)->state; };
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::planReady; }));
    engine->beginExecution(*id);
    // The read and the repeated key fail without asking, so the first time the run waits is for
    // its third call. Reaching this state also shows that a failed step does not end the run.
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::waitingApproval; }));
    const QString otherName = QStringLiteral("That file has another name (a hard link), which may be a file outside the "
                                        "project's folders; Work Mode does not open it.");
    // This is a copy, so the checks that follow look at one fixed moment. It has to be taken again
    // once the engine has moved on, as is done after the completion below.
    auto run = *engine->run(*id);
    ASSERT_EQ(run.steps.size(), 3u);
    EXPECT_EQ(run.steps[0].status, work::WorkStepStatus::failed);
    EXPECT_EQ(run.steps[0].resultExcerpt, otherName);
    EXPECT_EQ(run.steps[1].status, work::WorkStepStatus::failed) << "no approval asked for a key given twice";
    // The model gets a reason in the step's result, as it does for the refused read. A step marked
    // failed without a text would leave it nothing to correct.
    EXPECT_EQ(run.steps[1].resultExcerpt, QStringLiteral("The tool's arguments cannot be used: a key appears twice."));
    ASSERT_TRUE(run.approval);
    EXPECT_EQ(run.approval->tool, QStringLiteral("work_delete_file"));
    // The detail names the path and says that a copy is kept, and it holds no excerpt of the
    // content. The comparison is for equality, so any added preview of the file would fail here.
    EXPECT_EQ(run.approval->detail, QStringLiteral("Delete Docs/h.txt\nA copy is kept so the run can be undone."))
        << "the card shows nothing of the outside file";
    // The approval itself is accepted as usual. The refusal comes afterwards, when the tool runs
    // and looks at the file, so a yes from the person does not override the rule about second
    // names.
    EXPECT_EQ(engine->decide(*id, run.approval->id, true, work::WorkDecisionSource::mac),
              work::WorkDecisionResult::applied(work::WorkApprovalResolution::approved));
    // The run completes although all three of its steps failed: the model saw the refusals and
    // closed with text. Completed therefore says how the run ended, not that its steps succeeded.
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::completed; }));
    run = *engine->run(*id);
    EXPECT_EQ(run.steps[2].status, work::WorkStepStatus::failed);
    EXPECT_EQ(run.steps[2].resultExcerpt, otherName);
    // A deletion keeps an undo copy of what it removes. An empty change list means that no such
    // copy was taken of the outside content, which the search through the store below confirms on
    // disk.
    EXPECT_TRUE(run.changes.empty()) << "nothing to undo, so nothing an undo could copy in";
    EXPECT_FALSE(QFileInfo::exists(chosen.filePath(QStringLiteral("n.txt"))));
    // Both names are checked: the link is still in the project folder, and the content it shares
    // with the outside file is unchanged byte for byte.
    EXPECT_TRUE(QFileInfo::exists(hard));
    QFile kept(secret);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(3000, 's'));
    const QDir copies(root->workStore()->directory());
    // The walk covers the entire support folder of Work Mode, including run records and undo
    // copies. It looks for 100 of the bytes in a row, not for all 3000, so a shortened excerpt
    // would be found too.
    QDirIterator it(copies.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(QByteArray(100, 's'))) << it.filePath().toStdString();
    }
    engine->deleteRun(*id);
}

// The window's content as main() shows it, at a size of its own.
bool showContent(QQuickView &view, shell::MainWindowViewModel *window, QSize size) {
    design::installDesign(*view.engine());
    // Initial properties have to be set before setSource, because that call creates the root
    // object. Set later, the window property would not be there when the content's bindings are
    // first evaluated.
    view.setInitialProperties({{QStringLiteral("window"), QVariant::fromValue(window)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(size);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Shell/qml/ContentView.qml")));
    // The source comes from the built-in resources, and the status is read straight after
    // setSource. Anything but Ready, such as a QML error, returns false before the view is shown,
    // so the caller's assertion names the real step that failed.
    if (view.status() != QQuickView::Ready) return false;
    view.show();
    return true;
}

// Through the visual tree: delegates have no QObject parent.
QQuickItem *findNamed(QQuickItem *item, const QString &name) {
    // The search goes depth first and tests the item before its children, so with equal names the
    // outermost on the first matching branch wins. A null item is not handled: the caller must
    // have a root object.
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findNamed(child, name)) return found;
    return nullptr;
}

// An event in a server-sent stream is a data line ended by an empty line, hence the two line
// breaks. The dump has no line breaks of its own, so each object stays on one data line.
QByteArray sseEvent(const nlohmann::json &j) { return "data: " + QByteArray::fromStdString(j.dump()) + "\n\n"; }

// One streamed reply: optional text, optional tool call, the finish with usage.
test::Reply streamedReply(const char *content, const char *toolName = nullptr, const char *arguments = "{}") {
    // The reply is built piece by piece as chunked HTTP, so the client meets text, tool call and
    // finish in separate chunks, as with a live model.
    test::Reply r = test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    // An empty string means no text at all: the chunk is left out instead of sending an empty
    // delta. Replies that consist of a tool call alone use this.
    if (*content) r.chunk(sseEvent({{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}));
    if (toolName)
        r.chunk(sseEvent({{"choices",
                           {{{"index", 0},
                             {"delta",
                              {{"tool_calls",
                                {{{"index", 0}, {"id", "call_1"}, {"type", "function"},
                                  {"function", {{"name", toolName}, {"arguments", arguments}}}}}}}}}}}}));
    // The finish reason follows the tool name: tool_calls with one, stop without. The usage is the
    // same for every reply built here, 11 prompt and 4 completion tokens, so tests can expect 15
    // tokens for each request made.
    r.chunk(sseEvent({{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", toolName ? "tool_calls" : "stop"}}}},
                      {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 4}, {"total_tokens", 15}}}}) +
            "data: [DONE]\n\n");
    r.endChunks();
    return r;
}

// An autonomous run through the root: the model's call reaches the real calculator, a writing
// call waits for the user, and the run's tokens are counted.
TEST_F(AppRootTest, AnAutonomousRunUsesTheAppsToolsAndWaitsForApproval) {
    test::ScriptedServer server;
    // The two replies are handed out in order. The first has both text and a call, and the
    // calculator's answer must go back to the model before the second is asked for, so the second
    // arriving shows that the loop went round.
    server.enqueue(streamedReply("Working it out.", "mcp_calculator", R"({"expression":"6*7"})"));
    server.enqueue(streamedReply("", "mcp_write_file", R"({"path":"/tmp/never-written","content":"x"})"));
    useOpenAIAt(server);
    readyToSend();
    ASSERT_NE(root->agents(), nullptr);
    auto agent = store::AgentProfile::make();
    agent->setId(text::makeUUIDString());
    agent->setName(QStringLiteral("Scout"));
    agent->setProviderId(QStringLiteral("openai"));
    agent->setModel(QStringLiteral("gpt-4o"));
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());

    auto engine = root->agents()->makeAutonomousEngine();
    engine->start(QStringLiteral("What is six times seven? Then save it."), *agent, 5, root->context());
    // The calculator needs no answer from the user, so the first pending step is the file write.
    // The wait passes over the first round without the test doing anything.
    ASSERT_TRUE(test::runUntil([&] { return engine->pendingApprovalStep() != nullptr; }));
    ASSERT_EQ(engine->steps().size(), 2u);
    // The result is looked up by its number, 42, and not by its full JSON, so the calculator's
    // wording may change. The stored result is printed when the check fails.
    EXPECT_TRUE(engine->steps()[0]->resultJSON().value_or(QString()).contains(QStringLiteral("42")))
        << engine->steps()[0]->resultJSON().value_or(QString()).toStdString();
    EXPECT_EQ(engine->pendingApprovalStep()->toolName(), QStringLiteral("mcp_write_file"));
    EXPECT_EQ(engine->currentRun()->status(), store::AutonomousAgentRunStatus::pendingApproval);
    // Two requests at 15 tokens each make 30. The run sums over its model calls and does not just
    // keep the last one's usage.
    EXPECT_EQ(engine->currentRun()->totalTokens(), 30);
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/never-written")));

    // A denial ends the run at once: its status is read without waiting, and the request count
    // stays at 2 because the model is not told and asked again.
    engine->deny(QStringLiteral("No files."), root->context());
    EXPECT_EQ(engine->currentRun()->status(), store::AutonomousAgentRunStatus::failed);
    EXPECT_EQ(server.requests().size(), 2u);
}

// A standing agent due at launch runs through the app's model call and tools; its result lands
// in its own thread with the tokens it cost.
TEST_F(AppRootTest, ADueStandingAgentRunsAtLaunchAndDeliversToItsThread) {
    test::ScriptedServer server;
    // The content is turned into a JSON string with its own dump, which adds the quotes and
    // escapes those inside. That matters for the first reply, whose content is itself JSON with
    // quotes in it. Each reply reports 50 and 5 tokens, 55 in total.
    auto completion = [](const char *content) {
        return test::Reply::text(200,
                                 QByteArray(R"({"id":"c1","object":"chat.completion","model":"gpt-4o","choices":[{"index":0,)"
                                            R"("message":{"role":"assistant","content":)") +
                                     QByteArray::fromStdString(nlohmann::json(content).dump()) +
                                     R"(},"finish_reason":"stop"}],"usage":{"prompt_tokens":50,"completion_tokens":5,"total_tokens":55}})",
                                 {{"Content-Type", "application/json"}});
    };
    // Here the tool call is plain text in the message, an object with a tool name and arguments,
    // not the tool_calls field used by the autonomous runs. The runner has to recognise it in the
    // text.
    server.enqueue(completion(R"({"tool": "mcp_calculator", "arguments": {"expression": "19*3"}})"));
    server.enqueue(completion("Today's number is 57."));
    useOpenAIAt(server);
    // Unwatched work may use a cloud model only when the user allowed that.
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    readyToSend();
    // The agent starts without a last run, so a value there later can come from this launch alone.
    // The schedule is daily, and the wait below relies on that empty field.
    auto agent = store::StandingAgent::make(text::makeUUIDString(), QStringLiteral("Numbers"), QStringLiteral("Work out 19*3."),
                                            QStringLiteral("openai"), QStringLiteral("gpt-4o"), true,
                                            store::StandingAgentFrequency::daily, 9, std::nullopt, std::nullopt,
                                            store::currentDate(), std::nullopt, QStringLiteral("number"), QStringLiteral("#FF9500"));
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());

    root->mainWindowShown();
    // Waiting for either outcome lets a failure end the wait at once, and the next line then
    // prints its reason. Waiting for success alone would run into the time limit and tell nothing.
    ASSERT_TRUE(test::runUntil([&] { return agent->lastRunAt().has_value() || agent->lastFailureReason().has_value(); }));
    ASSERT_FALSE(agent->lastFailureReason().has_value()) << agent->lastFailureReason()->toStdString();
    ASSERT_EQ(server.requests().size(), 2u);
    // The tool's result goes back as JSON inside a JSON string, so in the raw body its quotes are
    // escaped. The raw literal therefore looks for the backslashes as well as the word.
    EXPECT_TRUE(server.requests()[1].body.contains(R"(\"result\")")) << server.requests()[1].body.toStdString();
    ASSERT_TRUE(agent->targetThreadId().has_value());
    // The runner made the thread itself and left just its id on the agent. Fetching by that id
    // shows that the thread was stored, not merely assigned.
    auto threads = root->context().fetch(store::FetchDescriptor<store::ChatThread>(
        store::Predicate::equal(QStringLiteral("id"), store::StoreValue(*agent->targetThreadId()))));
    ASSERT_TRUE(threads && threads->size() == 1);
    const auto messages = threads->front()->messages();
    // Two messages are expected although the model was asked twice: the tool round stays out of
    // the thread, and the final text is the last message.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]->content(), QStringLiteral("Today's number is 57."));
    // Both model calls are charged to the delivered message: 55 for the tool round and 55 for the
    // answer make 110.
    EXPECT_EQ(messages[1]->totalTokens(), 110);
}

// A workflow chat's send runs its steps through the root's orchestrator, each step's result a
// message in the thread.
TEST_F(AppRootTest, AWorkflowChatRunsItsStepsInOrder) {
    test::ScriptedServer server;
    server.enqueue(streamedReply("Outline ready."));
    server.enqueue(streamedReply("Draft written."));
    useOpenAIAt(server);
    readyToSend();
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    // The thread's discussion configuration field serves two modes: for a group discussion it
    // holds an object, for a workflow an array of steps. The mode must be set as well, or the
    // array would not be read as a pipeline.
    thread->setModeRaw(QStringLiteral("workflow"));
    thread->setDiscussionConfigJSON(QStringLiteral(
        R"([{"id":"s1","taskDescription":"Outline","dependsOn":[],"status":"pending"},)"
        R"({"id":"s2","taskDescription":"Draft","dependsOn":[],"status":"pending"}])"));
    ASSERT_TRUE(root->context().save().has_value());
    // The live chat is asked for after the mode and steps are saved, and it comes with a workflow
    // orchestrator. An ordinary chat has none, as the workflow sheet's test below checks.
    auto chat = root->chats().live(thread);
    ASSERT_NE(chat->workflowOrchestrator(), nullptr);
    chat->setInputText(QStringLiteral("Go"));
    chat->sendMessage();
    // Both conditions are needed: the chat can be idle before the second step's request is out,
    // and the second request can be out while its reply is still being read.
    ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == 2 && !chat->isGenerating(); }));
    // The steps' own status is written into the thread's JSON, and this may come after the chat
    // stops generating. Two steps, each marked completed, give a count of 2.
    ASSERT_TRUE(test::runUntil([&] { return thread->discussionConfigJSON()->count(QStringLiteral("completed")) == 2; }));
    // Neither step names the other as a dependency, yet the first one's result is in the second
    // one's prompt, labelled with its id. That is how a later step builds on an earlier one.
    EXPECT_TRUE(server.requests()[1].body.contains("- [s1]: Outline ready.")) << server.requests()[1].body.toStdString();
    QStringList texts;
    for (const auto &m : thread->messages()) texts << m->content();
    EXPECT_TRUE(texts.contains(QStringLiteral("**Step Completed:** Draft\n\nDraft written."))) << texts.join('|').toStdString();
}

// A server's tool in an autonomous run waits for the user; approved, it runs on the real server
// (server-everything over stdio) and the run goes on with its answer.
TEST_F(AppRootTest, AnAutonomousRunParksAServersToolUntilApproved) {
    // The returned text lists what the machine lacks for running the server, and it is empty when
    // all is there. The test fails with that list instead of skipping, so an unprepared machine is
    // noticed.
    const QString missing = test::McpPeers::missing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    test::ScriptedServer server;
    server.enqueue(streamedReply("", "EveryThing_echo", R"({"message":"hello from the run"})"));
    server.enqueue(streamedReply("It echoed."));
    useOpenAIAt(server);
    readyToSend();
    const auto config = everythingServer();
    auto agent = store::AgentProfile::make();
    agent->setId(text::makeUUIDString());
    agent->setName(QStringLiteral("Scout"));
    agent->setProviderId(QStringLiteral("openai"));
    agent->setModel(QStringLiteral("gpt-4o"));
    // The server's tools are offered to an agent only through this list of server ids. The tool
    // name in the scripted call, with the server's name in front of echo, relies on it.
    agent->setEnabledMCPServers(QStringList{config->id()});
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());

    auto engine = root->agents()->makeAutonomousEngine();
    engine->start(QStringLiteral("Say hello through the server."), *agent, 5, root->context());
    // The wait is long because a real server process has to start and list its tools before the
    // model's call can be matched to one of them.
    ASSERT_TRUE(test::runUntil([&] { return engine->pendingApprovalStep() != nullptr; }, std::chrono::seconds(90)))
        << engine->errorText().toStdString();
    // The echo changes nothing, but a server's tool counts as a write all the same, and this is
    // what makes the run wait for the user.
    EXPECT_TRUE(engine->pendingApprovalStep()->isWrite());
    engine->approve(root->context());
    ASSERT_TRUE(test::runUntil([&] { return engine->currentRun()->status() == store::AutonomousAgentRunStatus::completed; },
                               std::chrono::seconds(60)));
    const QString result = engine->steps()[0]->resultJSON().value_or(QString());
    EXPECT_TRUE(result.contains(QStringLiteral("hello from the run"))) << result.toStdString();
    // Dropping the connection ends the server's session while the root still exists. The short
    // spin lets the event loop handle the shutdown before the fixture starts tearing things down.
    root->mcpManager()->invalidate(config->id());
    test::spinFor(std::chrono::milliseconds(200));
}

// A standing agent run by hand on a custom provider served by llama-server: the root's model
// call reaches the server's address, and the reply's usage is counted on its message.
TEST_F(AppRootTest, AStandingAgentOnLlamaServerDeliversItsReplyWithItsTokens) {
    test::LlamaServerPeer peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    readyOnLlama(peer);
    // The provider is the id of a custom provider, not one of the built-in names, and the model
    // name is taken from the running server. Both must match for the call to reach the peer.
    auto agent = store::StandingAgent::make(text::makeUUIDString(), QStringLiteral("Poet"), QStringLiteral("Write one line."),
                                            QStringLiteral("my-llama"), peer.modelName(), true,
                                            store::StandingAgentFrequency::daily, 9, std::nullopt, std::nullopt,
                                            store::currentDate(), std::nullopt, QStringLiteral("pencil"), QStringLiteral("#FF9500"));
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());

    // A manual trigger runs the agent whatever its schedule says. The result is true when a reply
    // was delivered; the limit is a longer one because a local model generates at the machine's
    // own speed.
    const bool delivered = test::await(root->agents()->standing->run(agent->id(), &root->context(),
                                                                     agents::StandingAgentRunner::Trigger::manual),
                                       test::localRunLimit);
    // The tiny model's words are random; an empty reply is the one other honest outcome.
    if (!delivered) {
        // Of all failures just the empty reply is accepted, compared with the runner's own
        // constant. Any other reason, such as a refused connection, still fails the test.
        ASSERT_EQ(agent->lastFailureReason(), agents::StandingAgentRunner::emptyReplyFailure);
        return;
    }
    ASSERT_TRUE(agent->targetThreadId().has_value());
    auto threads = root->context().fetch(store::FetchDescriptor<store::ChatThread>(
        store::Predicate::equal(QStringLiteral("id"), store::StoreValue(*agent->targetThreadId()))));
    ASSERT_TRUE(threads && threads->size() == 1);
    // The reply is the last message of the thread the runner made. Its text is random, so the
    // checks ask that it isn't blank, that it names the provider and that tokens were counted, not
    // what it says.
    const auto reply = threads->front()->messages().back();
    EXPECT_FALSE(reply->content().trimmed().isEmpty());
    EXPECT_EQ(reply->providerType(), QStringLiteral("my-llama"));
    EXPECT_GT(reply->totalTokens().value_or(0), 0);
}

// A standing agent whose custom server cannot be reached: the client's failure text is recorded
// as the failure, never delivered as the agent's result.
TEST_F(AppRootTest, AStandingAgentWhoseServerFailsRecordsTheFailure) {
    // A key is stored for the provider so that the run gets as far as the network. Without one, a
    // complaint about the key could be recorded and the test would pass without trying the
    // connection.
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-local"), QStringLiteral("gone")));
    readyToSend();
    // Nothing listens on this port, so the connection is refused right away. That gives a fast and
    // repeatable failure without a long timeout.
    root->context().insert(store::CustomProvider::make(
        QStringLiteral("gone"), QStringLiteral("Gone"),
        QStringLiteral("http://127.0.0.1:%1/v1").arg(test::ScriptedServer::refusedPort()), true, store::currentDate()));
    auto agent = store::StandingAgent::make(text::makeUUIDString(), QStringLiteral("Lost"), QStringLiteral("Report."),
                                            QStringLiteral("gone"), QStringLiteral("m"), true,
                                            store::StandingAgentFrequency::daily, 9, std::nullopt, std::nullopt,
                                            store::currentDate(), std::nullopt, QStringLiteral("x"), QStringLiteral("#FF9500"));
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());
    // The run finishes normally and reports false: a server that cannot be reached is an outcome
    // for the caller to read, not something that leaves the await hanging.
    EXPECT_FALSE(test::await(root->agents()->standing->run(agent->id(), &root->context(),
                                                           agents::StandingAgentRunner::Trigger::manual)));
    ASSERT_TRUE(agent->lastFailureReason().has_value());
    EXPECT_FALSE(agent->lastFailureReason()->isEmpty());
    // No thread was made to hold the error text, and no last run is recorded, so the attempt does
    // not count as a completed run.
    EXPECT_FALSE(agent->targetThreadId().has_value());
    EXPECT_FALSE(agent->lastRunAt().has_value());
}

// Work mode's runtime: the root installs it over its engine and store, the sidebar shows Work
// with its two screens, and a project's run is planned, approved, shown and undone through it.
TEST_F(AppRootTest, WorkModeShowsInTheSidebarAndRunsThroughTheRootsRuntime) {
    start();
    const auto runtime = root->workRuntime();
    ASSERT_TRUE(runtime && root->workHost() && root->workModels());
    // Host, runtime, engine and store must be the very objects the root hands out elsewhere. A
    // second set would let the sidebar show one list of runs while the engine worked on another.
    EXPECT_EQ(root->workHost()->runtime(), runtime);
    EXPECT_EQ(runtime->engine(), root->workEngine());
    EXPECT_EQ(runtime->store(), root->workStore());
    EXPECT_EQ(runtime->availability(), workruntime::WorkAvailability::available);
    EXPECT_FALSE(runtime->hasChannel());
    auto *window = root->mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->visibleSections().contains(shell::MacSidebarSection::work));
    window->setSelectedSection(shell::MacSidebarSection::work);
    EXPECT_EQ(window->middleRoute().screen, QStringLiteral("WorkProjectsColumn"));
    EXPECT_EQ(window->detailRoute().screen, QStringLiteral("WorkMacDetail"));
    // Becoming active makes the host look at its state again. The section has to be there still,
    // or the selected Work screens would vanish when the person returns to the application.
    root->workHost()->appBecameActive();
    EXPECT_TRUE(window->visibleSections().contains(shell::MacSidebarSection::work));

    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    QFile notes(chosen.filePath(QStringLiteral("notes.md")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("old\n");
    notes.close();
    // The runtime does in one call what the earlier tests did by hand: it makes the bookmark,
    // saves the project and selects it. The checks below take these one at a time.
    const auto project = runtime->createProject(QStringLiteral("Notes"), {chosen.path()});
    ASSERT_EQ(project.folders.size(), 1u);
    EXPECT_TRUE(project.folders[0].bookmark) << "the root's folder access makes bookmarks";
    EXPECT_EQ(root->workStore()->loadProjects().size(), 1u);
    // The folder's name is read back and used for the tool path later. It comes from a temporary
    // folder with a random name, so it can't be written into the scripted arguments beforehand.
    const QString folderName = project.folders[0].name;
    auto *column = qobject_cast<workviews::WorkProjectsColumnModel *>(window->workProjectsColumn());
    ASSERT_TRUE(column) << "the Work section's column has its model";
    ASSERT_EQ(column->rows().count(), 1);
    // The row counts folders and runs, with the singular for one folder and the plural for zero
    // runs. It is read before any run starts, so the second figure is 0.
    EXPECT_EQ(column->rows().rows()[0].value(QStringLiteral("subtitle")).toString(), QStringLiteral("1 folder \u00B7 0 runs"));
    EXPECT_EQ(column->selectedProjectId(), project.id);
    {
        // The window's Work section shows the column with the project's row.
        QQuickView view;
        // The view lives in this inner block alone and is gone before the run starts. The rest of
        // the test therefore shows that the runtime works with no screen attached.
        ASSERT_TRUE(showContent(view, window, QSize(1100, 700)));
        ASSERT_TRUE(test::runUntil([&] { return findNamed(view.rootObject(), QStringLiteral("work-project-") + project.id); }));
    }

    auto client = std::make_shared<test::ScriptedLLMClient>();
    const auto say = [](const QString &t) {
        return test::ScriptedLLMClient::Reply{{test::ScriptedLLMClient::text(t), test::ScriptedLLMClient::stop()}, nullptr, false};
    };
    llm::LLMEvent write;
    // The folder name is filled into the path with arg(), while the doubled backslash stays a JSON
    // escape. The approved write thus puts a line break after new, as the diff check expects.
    write.extra().toolCalls = std::vector<llm::LLMToolCall>{
        {QStringLiteral("c"), QStringLiteral("work_write_file"),
         QStringLiteral("{\"path\":\"%1/notes.md\",\"content\":\"new\\n\"}").arg(folderName)}};
    client->replies = {say(QStringLiteral("1. Rewrite the notes")),
                       test::ScriptedLLMClient::Reply{{write, test::ScriptedLLMClient::stop()}, nullptr, false},
                       say(QStringLiteral("Rewrote the notes."))};
    // The call returns no id; the new run becomes the selected one instead, and the id is taken
    // from there. It must be copied now, because later runs change the selection.
    runtime->startRun(QStringLiteral("Rewrite the notes"), QStringLiteral("scripted"), QStringLiteral("m"),
                      std::make_shared<work::LLMWorkModel>(QStringLiteral("scripted"), QStringLiteral("m"), client, QString(), QString()));
    ASSERT_TRUE(runtime->selectedRunId());
    const QString id = *runtime->selectedRunId();
    // A run that isn't found reads as failed instead of being dereferenced. A wait for any other
    // state then times out cleanly when a run is gone.
    const auto state = [&] { return runtime->run(id) ? runtime->run(id)->state : work::WorkRunState::failed; };
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::planReady; }));
    runtime->beginRun(id);
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::waitingApproval; }));
    // The runtime is given just the run and the answer and finds the pending approval itself,
    // unlike the engine, which wants the approval's id.
    runtime->decide(id, true);
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::completed; }));
    const auto run = *runtime->run(id);
    ASSERT_EQ(run.changes.size(), 1u);
    // Only the end of the diff is compared, because its header carries the temporary folder's
    // random name.
    EXPECT_TRUE(runtime->diff(id, run.changes[0]).endsWith(QStringLiteral("-old\n+new\n")));
    runtime->undo(id, run.changes[0].id, false);
    // The runtime's undo returns nothing to wait on, so the banner is what tells that it is
    // finished. Reading the file earlier could still find the new text.
    ASSERT_TRUE(test::runUntil([&] { return runtime->banner() == workruntime::WorkCopy::undone; }));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("old\n"));
    notes.close();

    // The root's model factory: without consent a plan on a server elsewhere is refused before
    // anything is sent, while a server on this machine needs none and is asked.
    test::ScriptedServer server;
    // Each call stores a provider with the given address, has the root's factory make a model for
    // it, and starts a run that is expected to fail while planning. The agent is passed directly
    // and not stored; the provider has to be in the store, where the factory looks it up. The
    // returned error text tells the two cases apart.
    const auto plan = [&](const QString &providerId, const QString &baseURL) {
        auto agent = store::AgentProfile::make();
        agent->setProviderId(providerId);
        agent->setModel(QStringLiteral("served"));
        auto provider = store::CustomProvider::make();
        provider->setId(providerId);
        provider->setBaseURL(baseURL);
        provider->setIsEnabled(true);
        root->context().insert(provider);
        EXPECT_TRUE(root->context().save().has_value());
        const auto made = root->workModels()->make(*agent, &root->context());
        runtime->startRun(QStringLiteral("Tidy"), made.providerId, made.modelName, made.model);
        const QString run = runtime->selectedRunId().value_or(QString());
        EXPECT_TRUE(test::runUntil([&] { return runtime->run(run) && runtime->run(run)->state == work::WorkRunState::failed; }));
        return runtime->run(run) ? runtime->run(run)->error : QString();
    };
    // The error must be exactly the text for a consent that was not given. A failed connection
    // would bring another text, so equality shows that the refusal came first.
    EXPECT_EQ(plan(QStringLiteral("far-server"), QStringLiteral("https://models.example.com/v1")),
              budget::AIConsentManager::ConsentRequiredError(QStringLiteral("far-server")).errorDescription());
    EXPECT_TRUE(server.requests().empty());
    // This server has no reply queued, so the run fails too, but for a reason of its own. The
    // error differing from the consent text and the request having arrived show together that
    // consent was not asked for.
    EXPECT_NE(plan(QStringLiteral("my-server"), server.url(QStringLiteral("/v1"))),
              budget::AIConsentManager::ConsentRequiredError(QStringLiteral("my-server")).errorDescription());
    EXPECT_FALSE(server.requests().empty()) << "the server on this machine was asked without consent";

    // Deleting the project takes its runs with it and clears the selection, so no stored run is
    // left pointing at a project that is gone.
    runtime->deleteProject(project.id);
    EXPECT_FALSE(runtime->selectedProjectId());
    EXPECT_FALSE(root->workStore()->loadRun(id));
}

// Work mode end to end through the window's detail pane, on a custom OpenAI-compatible server:
// a plan, a write approved, its diff, undo; then the person's own edit kept aside by Restore
// anyway comes back whole through Save my version.
TEST_F(AppRootTest, TheWorkDetailPanePlansRunsUndoesAndGivesBackTheKeptVersion) {
    test::ScriptedServer server;
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    root->context().insert(store::CustomProvider::make(QStringLiteral("my-server"), QStringLiteral("Mine"),
                                                       server.url(QStringLiteral("/v1")), true, store::currentDate()));
    // This agent is what connects the pane to the custom server: its provider id matches the one
    // stored above. No tools or key are set up for it, since a plan and a file write need neither
    // here.
    auto agent = store::AgentProfile::make(text::makeUUIDString(), QStringLiteral("Writer"), QString(), QStringLiteral("my-server"),
                                           QStringLiteral("served"), true, QStringList{}, QStringLiteral("pencil"),
                                           QStringLiteral("#FF9500"), std::nullopt);
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());

    auto *window = root->mainWindow();
    ASSERT_TRUE(window);
    window->setSelectedSection(shell::MacSidebarSection::work);
    auto *pane = qobject_cast<workviews::WorkDetailModel *>(window->workDetail());
    ASSERT_TRUE(pane) << "the Work section's detail has its model";
    EXPECT_FALSE(pane->hasProject());

    // The pane had no project a moment ago and must pick up the one created below by itself. The
    // runtime's change has to reach the pane's model, because the test does not refresh it.
    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    QFile notes(chosen.filePath(QStringLiteral("notes.md")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("old\n");
    notes.close();
    const auto runtime = root->workRuntime();
    const auto project = runtime->createProject(QStringLiteral("Notes"), {chosen.path()});
    ASSERT_TRUE(pane->hasProject());
    // In a raw literal the backslash and n stay two characters, which JSON then reads as a line
    // break. The folder name is filled in after the project exists, because the runtime decides
    // it.
    const QString args = QStringLiteral(R"({"path":"%1/notes.md","content":"new\n"})").arg(project.folders.at(0).name);
    server.enqueue(streamedReply("1. Rewrite the notes"));
    // The temporary byte array lives until the end of this full statement, so the pointer is still
    // valid while streamedReply copies the text into its JSON.
    server.enqueue(streamedReply("", "work_write_file", args.toUtf8().constData()));
    server.enqueue(streamedReply("Rewrote the notes."));

    QQuickView view;
    ASSERT_TRUE(showContent(view, window, QSize(1400, 760)));
    const auto findIn = findNamed;
    ASSERT_TRUE(test::runUntil([&] { return findIn(view.rootObject(), QStringLiteral("work.detail")); }));
    // The condition is constantly false, so this wait is used purely to let 150 milliseconds of
    // events and frames pass. The picture goes to the shots folder, else to the data root, else to
    // the system's temporary folder.
    const auto shoot = [&](const QString &name) {
        test::runUntil([] { return false; }, std::chrono::milliseconds(150));
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        EXPECT_TRUE(view.grabWindow().save(QDir(folder).filePath(name)));
    };

    pane->setGoal(QStringLiteral("Rewrite the notes"));
    pane->setAgentId(agent->id());  // the launch seeds agents of its own
    // A goal and an agent are both in place by now, and the pane reports that a plan can be made.
    // Asking first separates an incomplete form from a plan that fails.
    ASSERT_TRUE(pane->canMakePlan());
    pane->makePlan();
    ASSERT_TRUE(runtime->selectedRunId());
    const QString id = *runtime->selectedRunId();
    const auto state = [&] { return runtime->run(id) ? runtime->run(id)->state : work::WorkRunState::failed; };
    // The pane's own error is printed when the wait fails, because a failed plan ends up there and
    // not in an exception.
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::planReady; })) << pane->error().toStdString();
    EXPECT_EQ(pane->planLines(), QStringList{QStringLiteral("1. Rewrite the notes")});
    pane->runPlan();
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::waitingApproval; })) << pane->error().toStdString();
    EXPECT_TRUE(pane->hasApproval());
    shoot(QStringLiteral("work-app-approval.png"));
    pane->approve();
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::completed; })) << pane->error().toStdString();
    // The model's closing text becomes the summary. The request count of 3 accounts for the plan,
    // the write and this text; the approval itself costs no request.
    EXPECT_EQ(pane->summary(), QStringLiteral("Rewrote the notes."));
    EXPECT_EQ(server.requests().size(), 3u);

    // This is a reference to the pane's own list and it follows whichever run is shown. After
    // newRun it speaks of the second run, so the change ids below are read from the runtime for a
    // given run.
    auto &changes = pane->changes();
    const QString changeId = runtime->run(id)->changes.at(0).id;
    // The diff is loaded when its row is opened, so the map has the text only after this call. Its
    // header again carries the random folder name, so the check looks at its end.
    changes.toggleDiff(changeId);
    EXPECT_TRUE(changes.changes().at(0).toMap().value(QStringLiteral("diff")).toString().endsWith(QStringLiteral("-old\n+new\n")));
    // The count words are not adapted to the number here, so the expected line reads 1 steps and 1
    // changes.
    EXPECT_EQ(changes.history().at(0).toMap().value(QStringLiteral("statusLine")).toString(),
              QStringLiteral("Finished \u00B7 1 steps \u00B7 1 changes"));
    shoot(QStringLiteral("work-app-diff.png"));
    changes.undo(changeId);
    ASSERT_TRUE(test::runUntil([&] { return pane->banner() == workruntime::WorkCopy::undone; }));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("old\n"));
    notes.close();

    // A second run writes again; the person edits the file outside; Restore anyway puts the
    // old copy back and keeps theirs, which Save my version writes out whole.
    server.enqueue(streamedReply("1. Rewrite again"));
    server.enqueue(streamedReply("", "work_write_file", args.toUtf8().constData()));
    server.enqueue(streamedReply("Rewrote them again."));
    // newRun leaves the finished run and clears the form for another. The goal is set again
    // afterwards, while the agent chosen for the first run is still in use.
    pane->newRun();
    pane->setGoal(QStringLiteral("Rewrite again"));
    pane->makePlan();
    const QString again = runtime->selectedRunId().value_or(QString());
    // If makePlan had done nothing, the first run would still be selected and the waits below
    // would look at the wrong run. The comparison also catches an empty id, by way of the waits
    // that follow.
    ASSERT_NE(again, id);
    const auto stateOf = [&] { return runtime->run(again) ? runtime->run(again)->state : work::WorkRunState::failed; };
    ASSERT_TRUE(test::runUntil([&] { return stateOf() == work::WorkRunState::planReady; }));
    pane->runPlan();
    ASSERT_TRUE(test::runUntil([&] { return stateOf() == work::WorkRunState::waitingApproval; }));
    pane->approve();
    ASSERT_TRUE(test::runUntil([&] { return stateOf() == work::WorkRunState::completed; }));
    const QString second = runtime->run(again)->changes.at(0).id;
    // The mixed line endings are deliberate: a copy passed through text conversion would lose the
    // carriage return, and the final byte comparison would notice.
    const QByteArray edited("my own words\r\nkept\n");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
    notes.write(edited);
    notes.close();
    changes.undo(second);
    // The file no longer holds what the run wrote, so undo refuses and leaves it alone. The
    // person's edit is still the content on disk at this point, and overwriting it takes a
    // separate decision.
    ASSERT_TRUE(test::runUntil([&] { return pane->banner() == workruntime::WorkCopy::undoRefused; }));
    // This goes ahead where undo refused: old comes back into the file, and the edited bytes are
    // set aside first. The banner is the same as for an ordinary undo, so the kept version has to
    // be checked separately.
    changes.restoreAnyway(second);
    ASSERT_TRUE(test::runUntil([&] { return pane->banner() == workruntime::WorkCopy::undone; }));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("old\n"));
    notes.close();
    ASSERT_TRUE(changes.changes().at(0).toMap().value(QStringLiteral("hasAside")).toBool());
    // The button's name ends in the change id, so finding it shows that the offer stands on the
    // right row, drawn by the view and not just present in the model.
    ASSERT_TRUE(test::runUntil([&] { return findIn(view.rootObject(), QStringLiteral("work-save-mine-") + second); }));
    shoot(QStringLiteral("work-app-restored.png"));
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("notes (mine).md"));
    // The target has a space and parentheses in its name and is passed as a local file URL, so an
    // error in converting the URL to a path would show. The file is then read as raw bytes and
    // compared with the whole edit.
    ASSERT_TRUE(changes.saveAside(second, QUrl::fromLocalFile(target)));
    QFile mine(target);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), edited);

    // The first call only raises the question, and the run stays until confirmDelete. The kept
    // version exists nowhere else in the application, so it would be lost with the run.
    changes.deleteRun(again);
    EXPECT_TRUE(changes.confirmingDelete()) << "the kept version goes with the run: it asks first";
    changes.confirmDelete();
    EXPECT_FALSE(root->workStore()->loadRun(again));
    EXPECT_FALSE(runtime->selectedRunId());
}

// The agent detail's Edit opens the editor over the root's store and model lists: the provider's
// list comes from its server with the stored key, and Save renames the agent.
TEST_F(AppRootTest, TheAgentDetailEditsTheSelectedAgent) {
    test::ScriptedServer server;
    // Only the model list gets a real answer; any other request is turned away with 404. The order
    // of gpt-a and gpt-b is the order expected in the editor.
    server.setHandler([](const test::ReceivedRequest &request) {
        if (request.target.endsWith("/models"))
            return test::Reply::text(200, R"({"data":[{"id":"gpt-a"},{"id":"gpt-b"}]})", {{"Content-Type", "application/json"}});
        return test::Reply::text(404, "{}");
    });
    useOpenAIAt(server);
    readyToSend();
    // The agent's model, gpt-b, is one of the two the server will list. That matters for the
    // picker check below, since a known model can be offered as a choice from the list.
    auto agent = store::AgentProfile::make(text::makeUUIDString(), QStringLiteral("Reviewer"), QStringLiteral("Review."),
                                           QStringLiteral("openai"), QStringLiteral("gpt-b"), true, QStringList{},
                                           QStringLiteral("globe"), QStringLiteral("#FF3B30"), std::nullopt);
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::agents);
    // Section and agent are selected before the window loads, so the detail pane finds its agent
    // on the first evaluation of its bindings.
    root->mainWindow()->setSelectedAgent(agent);

    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    QObject *window = engine.rootObjects().front();
    QObject *pane = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (pane = window->findChild<QObject *>(QStringLiteral("agent-detail"))); }));
    // Setting the property opens the sheet without going through the Edit button, so this test
    // covers the editor and not the button.
    pane->setProperty("showingEditor", true);
    QObject *sheet = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (sheet = window->findChild<QObject *>(QStringLiteral("agent-editor-sheet"))); }));
    auto *editor = qobject_cast<agentscreens::AgentEditorViewModel *>(sheet->property("editor").value<QObject *>());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->title(), "Edit Agent");
    // The list is fetched when the editor opens. Reading the models earlier could find an empty
    // list and a different model area.
    ASSERT_TRUE(test::runUntil([&] { return !editor->isFetchingModels(); }));
    EXPECT_EQ(editor->availableModels(), (QStringList{"gpt-a", "gpt-b"}));
    EXPECT_EQ(editor->modelArea(), "picker");
    // It is enough that one request carried the key, because other requests may go out around the
    // same time. The fallback to an empty value covers a request without the header.
    bool sawKey = false;
    for (const auto &r : server.requests())
        sawKey |= r.header("Authorization").value_or(QByteArray()) == QByteArray("Bearer sk-test-key");
    EXPECT_TRUE(sawKey);
    // The spaces around the name are there to be trimmed: the agent is expected to be saved as
    // Senior Reviewer without them.
    editor->setName(QStringLiteral(" Senior Reviewer "));
    editor->setModel(QStringLiteral("gpt-a"));
    QMetaObject::invokeMethod(sheet->findChild<QObject *>(QStringLiteral("agent-editor-save")), "clicked");
    // The sheet closing is the sign that Save went through. The agent object made at the top is
    // then checked directly, which also shows that the editor changed this object and not a copy.
    ASSERT_TRUE(test::runUntil([&] { return !pane->property("showingEditor").toBool(); })) << "Save closes the sheet";
    EXPECT_EQ(agent->name(), "Senior Reviewer");
    EXPECT_EQ(agent->model(), "gpt-a");
}

// The Agents section lists the stored agents through the root; a click selects one for the detail.
TEST_F(AppRootTest, TheAgentsSectionListsAndSelectsAgents) {
    readyToSend();
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::agents);
    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    QObject *window = engine.rootObjects().front();
    QObject *listView = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (listView = window->findChild<QObject *>(QStringLiteral("agent-list"))); }));
    auto *list = root->agentScreens()->agentList();
    // The expected rows are counted from the store and not written as a number, because the launch
    // seeds agents of its own. At least one must exist, since the first is used as the sample.
    const auto stored = root->context().fetch(store::FetchDescriptor<store::AgentProfile>());
    ASSERT_TRUE(stored.has_value());
    ASSERT_FALSE(stored->empty());
    ASSERT_TRUE(test::runUntil([&] { return list->agentsModel()->rowCount() == int(stored->size()); }));
    const QString id = stored->front()->id();
    QObject *row = nullptr;
    // The rows are delegates, so the search goes through the window's content item and its visual
    // children; findChild follows QObject parents and could miss them.
    auto *content = qobject_cast<QQuickWindow *>(window)->contentItem();
    ASSERT_TRUE(test::runUntil([&] { return (row = test::findItem(content, QStringLiteral("agent-row-") + id)); }));
    // The selection goes through the list model, and both sides must follow: the window's detail
    // route changes, and the row already on screen marks itself as selected.
    list->selectAgent(id);
    EXPECT_EQ(root->mainWindow()->detailRoute().screen, QStringLiteral("MacAgentDetailView"));
    EXPECT_TRUE(row->property("selected").toBool());
}

// A streamed reply that starts and then says nothing more: the model is still thinking.
test::Reply thinkingForever() { return test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).silence(); }

std::shared_ptr<store::AgentProfile> scout(store::ModelContext &context, const QStringList &servers = {}) {
    auto agent = store::AgentProfile::make();
    agent->setId(text::makeUUIDString());
    agent->setName(QStringLiteral("Scout"));
    agent->setProviderId(QStringLiteral("openai"));
    agent->setModel(QStringLiteral("gpt-4o"));
    agent->setEnabledMCPServers(servers);
    context.insert(agent);
    // The function returns a value, and a fatal gtest assertion may only be used in one that
    // returns void. A failed save is therefore reported and the agent is returned all the same.
    EXPECT_TRUE(context.save().has_value());
    return agent;
}

// The Agents section's Autonomous Agents sheet over the root: a run set up there parks a server's
// tool (server-everything's echo over stdio) until approved and completes; a second run's call
// is denied with a reason; the list then shows both. Each screen is drawn in light and dark.
TEST_F(AppRootTest, TheAutonomousAgentsSheetRunsApprovesAndDenies) {
    const QString missing = test::McpPeers::missing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    test::ScriptedServer server;
    server.enqueue(streamedReply("Echo it first.", "EveryThing_echo", R"({"message":"hello from the sheet"})"));
    server.enqueue(streamedReply("It echoed."));
    // The three bytes are the UTF-8 form of U+202E, the right-to-left override. The literal is
    // split after them because the e of evil is a hexadecimal digit and would otherwise be read as
    // part of the escape.
    server.enqueue(streamedReply("", "EveryThing_echo", "{\"message\":\"\xE2\x80\xAE" "evil\"}"));
    useOpenAIAt(server);
    readyToSend();
    const auto config = everythingServer();
    // The agent must have the server enabled before the sheet opens, so that the form can start a
    // run with the server's tools.
    scout(root->context(), {config->id()});

    QQmlApplicationEngine engine;
    QObject *sheet = openAgentSheet(engine, "agent-list-autonomous", "autonomous-agents-sheet");
    ASSERT_TRUE(sheet);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    auto *runs = qobject_cast<agentscreens::AutonomousRunsViewModel *>(sheet->property("runs").value<QObject *>());
    ASSERT_TRUE(runs);
    shootBothSchemes(window, QStringLiteral("autonomous-empty"), QStringLiteral("autonomous-empty"));

    runs->showSetup();
    auto *setup = runs->setup();
    ASSERT_TRUE(setup);
    setup->setGoal(QStringLiteral("Say hello through the server."));
    // The picture is taken after the goal is filled in, so it shows a form that is ready to start.
    shootBothSchemes(window, QStringLiteral("autonomous-setup"), QStringLiteral("autonomous-setup-sheet"));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("autonomous-start")), "clicked");
    ASSERT_TRUE(setup->run());
    // The pushed view starts the run when it shows.
    ASSERT_TRUE(test::runUntil([&] { return setup->run()->canAnswer(); }, std::chrono::seconds(90)))
        << setup->run()->errorMessage().toStdString();
    EXPECT_EQ(setup->run()->pendingToolName(), QStringLiteral("EveryThing_echo"));
    shootBothSchemes(window, QStringLiteral("autonomous-approval"), QStringLiteral("autonomous-approval-card"));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("autonomous-approve")), "clicked");
    // This reference belongs to the run now shown. Going back to the form drops that run, so the
    // reference may only be used up to the Back click below.
    auto &first = setup->run()->engine();
    ASSERT_TRUE(test::runUntil([&] { return first.currentRun()->status() == store::AutonomousAgentRunStatus::completed; },
                               std::chrono::seconds(60)));
    EXPECT_TRUE(first.steps()[0]->resultJSON().value_or(QString()).contains(QStringLiteral("hello from the sheet")));
    shootBothSchemes(window, QStringLiteral("autonomous-run"), QStringLiteral("autonomous-run-view"));

    // Back to the form, and a second Start is a run of its own.
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("autonomous-run-back")), "clicked");
    // Leaving the run view clears the form's run after the click has been handled. Starting again
    // before that would leave the test looking at the old run.
    ASSERT_TRUE(test::runUntil([&] { return !setup->run(); }));
    // The form has kept its goal and its agent, so a second start needs no new input. It takes the
    // third scripted reply, the one with the override character.
    setup->start();
    ASSERT_TRUE(setup->run());
    ASSERT_TRUE(test::runUntil([&] { return setup->run()->canAnswer(); }, std::chrono::seconds(60)));
    // The card shows the server's override as an escape, not as a reversal of what follows it.
    QQuickItem *arguments = nullptr;
    // The card may appear before its text is filled in, so the wait asks for the text too. The
    // pointer is looked up on each try, because the item can be replaced while the view changes.
    ASSERT_TRUE(test::runUntil([&] {
        arguments = test::findItem(window->contentItem(), QStringLiteral("tool-call-arguments"));
        return arguments && arguments->property("text").toString().contains(QStringLiteral("evil"));
    }));
    // The escape is shown as plain characters: a backslash, u and the code in braces, followed by
    // evil in its normal order. With the raw character in the text, the letters after it would be
    // displayed reversed.
    EXPECT_TRUE(arguments->property("text").toString().contains(QStringLiteral("\\u{202E}evil")));
    // Denying takes three steps: open the question, give the reason, confirm. The run ends with
    // the confirmation, and its status is read without a wait.
    setup->run()->askToDeny();
    setup->run()->setDenyReason(QStringLiteral("Not that one"));
    setup->run()->confirmDeny();
    EXPECT_EQ(setup->run()->engine().currentRun()->status(), store::AutonomousAgentRunStatus::failed);
    EXPECT_FALSE(setup->run()->hasPendingStep());
    runs->closeSetup();

    // The role's number is looked up by its name, so the test does not depend on how the model
    // numbers its roles.
    const int statusRole = runs->runsModel()->roleNames().key("statusWord");
    ASSERT_TRUE(test::runUntil([&] { return runs->runsModel()->rowCount() == 2; }));
    // The newest run comes first. The denied run is stored as failed but is shown to the person as
    // Stopped; the approved one below it reads Completed.
    EXPECT_EQ(runs->runsModel()->index(0, 0).data(statusRole).toString(), QStringLiteral("Stopped"));
    EXPECT_EQ(runs->runsModel()->index(1, 0).data(statusRole).toString(), QStringLiteral("Completed"));
    const QString firstId = runs->runsModel()->index(1, 0).data(runs->runsModel()->roleNames().key("runId")).toString();
    shootBothSchemes(window, QStringLiteral("autonomous-list"), QStringLiteral("autonomous-run-row-") + firstId);
    root->mcpManager()->invalidate(config->id());
    test::spinFor(std::chrono::milliseconds(200));
}

// A working run ends with Stop, with the kill switch, and when its view is left; a run waiting
// for an answer is left waiting by all of them but Stop.
TEST_F(AppRootTest, AnAutonomousRunStopsWhenStoppedKilledOrLeft) {
    test::ScriptedServer server;
    useOpenAIAt(server);
    readyToSend();
    const auto agent = scout(root->context());
    // The view model may be deleted once it is dismissed. The QPointer becomes null in that case
    // instead of pointing at freed memory.
    QPointer<agentscreens::AutonomousRunsViewModel> runs = root->agentScreens()->makeAutonomousRuns();
    runs->showSetup();
    auto *setup = runs->setup();
    setup->setGoal(QStringLiteral("Think."));
    // No window exists here, so the helper does what the view would do: it starts the form and
    // then calls shown(), which sets the run going. The reply is queued first, so it is there when
    // the request arrives.
    const auto started = [&](test::Reply reply) -> agentscreens::AutonomousRunViewModel * {
        server.enqueue(std::move(reply));
        setup->start();
        setup->run()->shown();
        return setup->run();
    };
    enum class Ending { stop, killSwitch, leave };
    // The server keeps the requests of all rounds, so the expected total grows by one with each
    // run.
    size_t asked = 0;
    for (const Ending ending : {Ending::stop, Ending::killSwitch, Ending::leave}) {
        auto *run = started(thinkingForever());
        // Ended once its request is out, so no later run is handed this one's reply.
        ++asked;
        ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == asked; }));
        EXPECT_TRUE(run->showsThinking());
        // The record is held apart from the run's view model, because leaving drops that view
        // model. Status checks after setup->back() go through the record alone.
        const auto record = run->engine().currentRun();
        if (ending == Ending::stop) run->stop();
        if (ending == Ending::killSwitch) root->notificationCenter()->post(shell::AppNotifications::computerUseKillSwitch);
        if (ending == Ending::leave) setup->back();
        // All three endings are stored as failed; nothing in the status tells Stop from the kill
        // switch or from leaving the view. The number printed on failure is the ending's place in
        // the enum.
        ASSERT_TRUE(test::runUntil([&] { return record->status() == store::AutonomousAgentRunStatus::failed; }))
            << int(ending);
    }

    auto *waiting = started(streamedReply("", "mcp_write_file", R"({"path":"/tmp/never-written-by-agents","content":"x"})"));
    ASSERT_TRUE(test::runUntil([&] { return waiting->canAnswer(); }))
        << waiting->errorMessage().toStdString();
    const auto record = waiting->engine().currentRun();
    // Both the kill switch and leaving are applied to the same waiting run. The short spin
    // afterwards gives a wrongly sent stop the time to reach the record before its status is read.
    root->notificationCenter()->post(shell::AppNotifications::computerUseKillSwitch);
    setup->back();
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(record->status(), store::AutonomousAgentRunStatus::pendingApproval);
    // Reopened from the list, it still asks.
    runs->reload();
    // The run is opened again by its stored id, with a new view model. That it can be answered
    // shows that the pending step was restored from the store and not kept in the old view.
    ASSERT_TRUE(runs->open(record->id()));
    runs->openRun()->shown();
    EXPECT_TRUE(runs->openRun()->canAnswer());
    runs->dismiss();
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/never-written-by-agents")));
    (void)agent;
}

// The Standing Agents sheet over the root's runner: "Run now" runs one agent against the scripted
// server, a second "Run now" while it works does nothing, and closing the sheet mid-run leaves
// the run to finish and record itself. The sheet and its editor are drawn in light and dark.
TEST_F(AppRootTest, TheStandingAgentsSheetRunsOneAgentAtATime) {
    test::ScriptedServer server;
    // Each reply is held back for 1500 milliseconds. That keeps a run in progress long enough for
    // the second Run now, the closing and the reopening of the sheet to happen in the middle of
    // it.
    server.setHandler([](const test::ReceivedRequest &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return streamedReply("All quiet today.");
    });
    useOpenAIAt(server);
    readyToSend();
    const auto lastHour = store::currentDate() - std::chrono::hours(1);  // not due at launch
    std::vector<std::shared_ptr<store::StandingAgent>> made;
    for (const char *name : {"Morning Brief", "Weekly Recap"}) {
        made.push_back(store::StandingAgent::make(text::makeUUIDString(), QString::fromLatin1(name), QStringLiteral("Report."),
                                                  QStringLiteral("openai"), QStringLiteral("gpt-4o"), true,
                                                  store::StandingAgentFrequency::daily, 8, lastHour, std::nullopt,
                                                  store::currentDate(), std::nullopt, QStringLiteral("clock.badge"),
                                                  QStringLiteral("#5E5CE6")));
        root->context().insert(made.back());
    }
    ASSERT_TRUE(root->context().save().has_value());

    QQmlApplicationEngine engine;
    QObject *sheet = openAgentSheet(engine, "agent-list-standing", "standing-agents-sheet");
    ASSERT_TRUE(sheet);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    // The sheet owns this list model, and closing the sheet is expected to destroy it. The
    // QPointer turning null is how the test sees that happen.
    QPointer<agentscreens::StandingAgentsViewModel> list =
        qobject_cast<agentscreens::StandingAgentsViewModel *>(sheet->property("list").value<QObject *>());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->agentsModel()->rowCount(), 2);
    shootBothSchemes(window, QStringLiteral("standing-list"), QStringLiteral("standing-row-") + made[0]->id());
    // The editor's folder picker lists the watched folders; the chosen one becomes the trigger.
    QTemporaryDir docs;
    ASSERT_TRUE(docs.isValid());
    // The folder has to be watched before the editor opens, because the picker offers watched
    // folders and not the file system. An error text comes back in place of the folder when adding
    // fails.
    const auto folder = root->knowledgeIndex()->addFolder(docs.path(), embedding::EmbeddingProvider::local);
    ASSERT_TRUE(folder.has_value()) << folder.error().toStdString();
    list->edit(made[0]->id());
    auto *editor = list->editor();
    // One folder gives two options: the first entry stands for no folder, and the watched folder
    // follows at index 1.
    ASSERT_EQ(editor->folderOptions().size(), 2);
    EXPECT_EQ(editor->folderOptions()[1].toMap().value("label").toString(), folder->folderName());
    EXPECT_FALSE(editor->folderNote().contains(QStringLiteral("add a watched folder")));
    editor->setTriggerFolderId(folder->id);
    shootBothSchemes(window, QStringLiteral("standing-editor"), QStringLiteral("standing-editor-sheet"));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("standing-editor-save")), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !list->editor(); })) << "Save closes the editor";
    // The trigger is kept in the defaults under the agent's id and not in the agent's stored
    // record. Code that copies or deletes an agent has to think of both places.
    EXPECT_EQ(agents::FolderTrigger::folderId(*defaults, made[0]->id()), std::optional<QString>(folder->id));
    // The folder is taken out of the index again and the index is allowed to settle, so that no
    // indexing goes on while the runs below are timed or when the temporary folder is removed.
    root->knowledgeIndex()->forget(folder->id);
    test::await(root->knowledgeIndex()->waitUntilIdle());

    list->runNow(made[0]->id());
    // The running id is set by the call itself, before the runner has started. The second Run now
    // is therefore refused even when it follows immediately.
    EXPECT_EQ(list->runningAgentId(), made[0]->id());
    list->runNow(made[1]->id());
    EXPECT_EQ(list->runningAgentId(), made[0]->id()) << "one manual run at a time";
    // The sheet must close while the runner is really at work, so the test waits for the runner's
    // own state and not just for the id shown in the sheet.
    ASSERT_TRUE(test::runUntil([&] { return root->agents()->standing->isRunning(made[0]->id()); }));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("standing-done")), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !list; })) << "the sheet closed mid-run";
    // Opened again while the run goes on, the sheet still shows it and still runs no second one.
    auto *again = root->agentScreens()->makeStandingAgents();
    EXPECT_EQ(again->runningAgentId(), made[0]->id());
    again->runNow(made[1]->id());
    ASSERT_TRUE(test::runUntil([&] { return !root->agents()->standing->isRunning(made[0]->id()); }, std::chrono::seconds(30)));
    // The run recorded itself although its sheet was gone. A last run that was not set falls back
    // to lastHour, which is not greater than itself, so it fails the check and the reason is
    // printed.
    EXPECT_GT(made[0]->lastRunAt().value_or(lastHour), lastHour) << made[0]->lastFailureReason().value_or("").toStdString();
    // The second agent still has exactly the time it was created with: the refused calls were
    // dropped, not kept for later.
    EXPECT_EQ(made[1]->lastRunAt(), lastHour) << "the second Run now was not queued";
    ASSERT_TRUE(test::runUntil([&] { return again->runningAgentId().isEmpty(); }));

    // Deleting an agent while it runs waits for its run: the row goes only once the run is over.
    again->runNow(made[1]->id());
    ASSERT_TRUE(test::runUntil([&] { return root->agents()->standing->isRunning(made[1]->id()); }));
    // The request comes while the run is going on. Removing the agent at once would pull the
    // record from under a run that still has to write its result to it.
    again->deleteAgent(made[1]->id());
    // The row leaves the list after the run is over, which the next check relies on: by the time
    // one row is left, the runner must no longer report the agent as running.
    ASSERT_TRUE(test::runUntil([&] { return again->agentsModel()->rowCount() == 1; }, std::chrono::seconds(30)));
    EXPECT_FALSE(root->agents()->standing->isRunning(made[1]->id()));
    again->dismiss();
}

// The marketplace over the root's store: Add makes the template an agent, and the row turns to
// its checkmark; drawn in light and dark.
TEST_F(AppRootTest, TheTemplateMarketplaceAddsATemplateAsAnAgent) {
    readyToSend();
    QQmlApplicationEngine engine;
    QObject *sheet = openAgentSheet(engine, "agent-list-templates", "template-marketplace-sheet");
    ASSERT_TRUE(sheet);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    auto *market = qobject_cast<agentscreens::TemplateMarketplaceViewModel *>(sheet->property("market").value<QObject *>());
    ASSERT_TRUE(market);
    const auto *rows = market->templatesModel();
    const int nameRole = rows->roleNames().key("name"), idRole = rows->roleNames().key("templateId");
    QString analyst;
    // The template is found by the name shown to the person, and its id is taken from the same
    // row. An empty id after the loop means that no template has this name.
    for (int i = 0; i < rows->rowCount(); ++i)
        if (rows->index(i, 0).data(nameRole).toString() == QStringLiteral("Data Analyst")) analyst = rows->index(i, 0).data(idRole).toString();
    ASSERT_FALSE(analyst.isEmpty());
    market->add(analyst);
    bool stored = false;
    const auto agents = root->context().fetch(store::FetchDescriptor<store::AgentProfile>());
    // The store holds other agents as well, so the flag is set if any of them has the template's
    // name; their number and order don't matter.
    for (const auto &a : *agents) stored |= a->name() == "Data Analyst";
    EXPECT_TRUE(stored);
    shootBothSchemes(window, QStringLiteral("marketplace"), QStringLiteral("template-row-Data Analyst"));
    // The search text matches no template, which brings up the screen for no results. Its marker
    // being found shows that the list gave way to it.
    market->setSearchText(QStringLiteral("nothing like this"));
    shootBothSchemes(window, QStringLiteral("marketplace-no-results"), QStringLiteral("template-no-results"));
}

// A discussion set up in the sheet starts through the root and its turns land in the window's
// live screen; the sheet and the screen are drawn.
TEST_F(AppRootTest, ADiscussionStartedFromTheSheetRunsInTheLiveScreen) {
    test::ScriptedServer server;
    // The report's reply waits this long, so its progress can be drawn.
    auto reportDelay = std::make_shared<std::atomic<int>>(0);
    // The delay is shared with the handler through a shared pointer, so the test can change it
    // between requests. It is atomic because the handler may read it from another thread.
    server.setHandler([reportDelay](const test::ReceivedRequest &r) {
        // A request for the model list has no body, and parsing an empty text without exceptions
        // gives a value that is not an object. That is how the handler tells it from a chat
        // request.
        const auto body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        // The sheet's model list: none, so the model stays as typed.
        if (!body.is_object()) return test::Reply::text(200, R"({"data":[]})", {{"Content-Type", "application/json"}});
        // The system prompt decides who is asking. With one that begins "You are Ada," the comma
        // is at index 11, so 11 - 8 = 3 characters from index 8 give Ada, and the reply is "Ada
        // speaks". Any other prompt is answered with plain Ada, which serves as the orchestrator's
        // choice.
        QString system;
        for (const auto &m : body.value("messages", nlohmann::json::array()))
            if (m.value("role", "") == "system") system = QString::fromStdString(m.value("content", ""));
        // Agents say who they are; the orchestrator always picks Ada; the summary is short.
        QString text = system.startsWith(QStringLiteral("You are ")) ? system.mid(8, system.indexOf(u',') - 8) + " speaks"
                                                                      : QStringLiteral("Ada");
        if (system.contains(QStringLiteral("report generator")))
            text = QStringLiteral(R"({"executiveSummary":"May <img src=x>","keyPoints":[{"point":"Ship","raisedBy":"Ada"}],)"
                                  R"("decisions":["Ship in May"],"actionItems":[{"item":"Book","assignee":"Ben"}],)"
                                  R"("agentContributions":[{"agentName":"Ada","summary":"Led.","messageCount":1}]})");
        if (body.value("stream", false)) {
            const nlohmann::json piece = {{"choices", {{{"index", 0}, {"delta", {{"content", text.toStdString()}}}, {"finish_reason", "stop"}}}}};
            return test::Reply::text(200, "data: " + QByteArray::fromStdString(piece.dump()) + "\n\ndata: [DONE]\n\n",
                                     {{"Content-Type", "text/event-stream"}});
        }
        const nlohmann::json reply = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text.toStdString()}}}}}}};
        // The head is sent at once and the pause lies before the body, so the client is left
        // waiting in the middle of a reply. Only the report uses the delay; all other requests
        // pause for 0.
        return test::Reply::chunkedHead(200, {{"Content-Type", "application/json"}})
            .pause(std::chrono::milliseconds(system.contains(QStringLiteral("report generator")) ? reportDelay->load() : 0))
            .chunk(QByteArray::fromStdString(reply.dump()))
            .endChunks();
    });
    useOpenAIAt(server);
    readyToSend();
    QStringList ids;
    for (const QString &name : {QStringLiteral("Ada"), QStringLiteral("Ben")}) {
        auto agent = store::AgentProfile::make(text::makeUUIDString(), name, QStringLiteral("Expert"), QStringLiteral("openai"),
                                               QStringLiteral("gpt-4o"), false, std::nullopt, QStringLiteral("star.fill"),
                                               QStringLiteral("#AF52DE"), std::nullopt);
        root->context().insert(agent);
        ids << agent->id();
    }
    ASSERT_TRUE(root->context().save().has_value());
    auto *main = root->mainWindow();
    main->setSelectedSection(shell::MacSidebarSection::agents);
    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    window->resize(1180, 760);
    const auto shoot = [&](const QString &name, const QString &marker) {
        return shootWhenShown(window, QStringLiteral("discussion-") + name, marker);
    };

    // "New Group Discussion" opens the sheet over the window.
    QQuickItem *listView = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (listView = test::findItem(window->contentItem(), QStringLiteral("agent-list"))); }));
    listView->setProperty("showingDiscussionSetup", true);
    QQuickItem *sheetItem = shoot(QStringLiteral("setup-empty"), QStringLiteral("discussion-setup-sheet"));
    ASSERT_TRUE(sheetItem);
    auto *sheet = qobject_cast<discussionscreens::DiscussionSetupViewModel *>(sheetItem->property("sheet").value<QObject *>());
    ASSERT_TRUE(sheet);
    // The empty form must refuse to start. The title, prompt and agents that follow are what it is
    // waiting for.
    EXPECT_FALSE(sheet->canStart());
    // The title contains markup on purpose. The live screen's text format is checked against it
    // near the end of the test.
    sheet->setTopicTitle(QStringLiteral("Launch <img src=x>"));
    sheet->setInitialPrompt(QStringLiteral("Pick a date"));
    for (const auto &id : ids) sheet->toggleAgent(id);
    sheet->setMaxTurns(3);
    // With an interval of 0 the run does not stop for the user between turns, so after the first
    // composer is skipped it goes through to its end by itself.
    sheet->setUserInterventionInterval(0);
    sheet->selectPlaybook(QStringLiteral("devilsAdvocate"));
    shoot(QStringLiteral("setup-filled"), QStringLiteral("discussion-setup-sheet"));
    ASSERT_TRUE(sheet->start());

    // The window shows the new discussion; its turns reach the live screen's rows.
    ASSERT_TRUE(main->selectedDiscussion());
    EXPECT_EQ(main->selectedDiscussion()->thread->title(), QStringLiteral("Launch <img src=x>"));
    EXPECT_EQ(main->detailRoute().screen, QStringLiteral("MacGroupChatView"));
    auto *live = root->discussionScreens()->liveScreen();
    ASSERT_TRUE(live);
    // The live screen must show the same thread object that the window has selected; a second
    // object for the same discussion would miss the new turns.
    EXPECT_EQ(live->discussion().thread, main->selectedDiscussion()->thread);
    // The discussion begins by offering the user the floor and waits for an answer. skipTurn
    // declines it, and the agents then speak.
    ASSERT_TRUE(test::runUntil([&] { return live->panel() == QStringLiteral("composer"); }));
    shoot(QStringLiteral("live-composer"), QStringLiteral("live-discussion-composer"));
    live->skipTurn();
    const auto spoken = [&] {
        QStringList out;
        for (const auto &r : live->messagesModel()->rows())
            if (r.agentName) out << *r.agentName + QStringLiteral(": ") + r.content;
        return out;
    };
    ASSERT_TRUE(test::runUntil([&] { return spoken().size() >= 2; }, std::chrono::seconds(20)));
    // The first two turns go to the agents in the order they were added, although the scripted
    // orchestrator names Ada each time. The comparison stops there, as the third turn depends on
    // that choice.
    EXPECT_EQ(spoken().mid(0, 2), (QStringList{"Ada: Ada speaks", "Ben: Ben speaks"}));
    EXPECT_EQ(server.requests().back().header("Authorization"), QByteArray("Bearer sk-test-key"));
    ASSERT_TRUE(test::runUntil([&] { return live->panel() == QStringLiteral("complete"); }, std::chrono::seconds(30)));
    shoot(QStringLiteral("live-complete"), QStringLiteral("live-discussion-complete"));
    EXPECT_EQ(main->selectedDiscussion()->thread->discussionState(), store::DiscussionState::completed);
    // The report: made by the orchestrator's model through the root, stored, drawn.
    auto *reportButton = test::findItem(window->contentItem(), QStringLiteral("live-discussion-report"));
    ASSERT_TRUE(reportButton);
    // The delay is raised just before the click, so the progress screen stays up long enough for
    // its picture. Without it the report could be there before the marker is looked for.
    reportDelay->store(1500);
    ASSERT_TRUE(QMetaObject::invokeMethod(reportButton, "clicked"));
    shoot(QStringLiteral("report-generating"), QStringLiteral("discussion-report-generating"));
    shoot(QStringLiteral("report"), QStringLiteral("discussion-report-body"));
    // The report is read back from the thread's stored JSON and not from the sheet, so this shows
    // that a finished report is saved without a further step by the user.
    const auto stored = discussion::DiscussionReport::fromJSON(main->selectedDiscussion()->thread->reportDataJSON().value_or(QString()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->decisions, QStringList{QStringLiteral("Ship in May")});
    auto *reportSheet = test::findItem(window->contentItem(), QStringLiteral("discussion-report-sheet"));
    ASSERT_TRUE(reportSheet);
    auto *report = qobject_cast<discussionscreens::DiscussionReportViewModel *>(reportSheet->property("report").value<QObject *>());
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->exportPDF());
    // A refused regeneration keeps the stored report and says why.
    reportDelay->store(0);
    // With consent withdrawn, the regeneration is refused. The stored report must survive that: a
    // new report may replace the old one only when it has really been made.
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->revokeConsent();
    report->regenerate();
    shoot(QStringLiteral("report-refused"), QStringLiteral("discussion-report-try-again"));
    EXPECT_TRUE(discussion::DiscussionReport::fromJSON(main->selectedDiscussion()->thread->reportDataJSON().value_or(QString())));
    // Consent is given back because the discussion is reopened further down, and its orchestrator
    // works under the same consent.
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    QMetaObject::invokeMethod(reportSheet, "close");
    ASSERT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), QStringLiteral("discussion-report-sheet")); }));

    // The title is drawn as text, never as markup.
    auto *title = test::findItem(window->contentItem(), QStringLiteral("live-discussion-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("textFormat").toInt(), int(Qt::PlainText));

    // Read again as a replay; Reopen makes it live with a new orchestrator.
    const auto thread = main->selectedDiscussion()->thread;
    // The first orchestrator is kept for comparison, since reopening must build a new one and not
    // hand back the one that has finished.
    const auto firstOrchestrator = main->selectedDiscussion()->orchestrator;
    // The live selection is cleared before the replay is set, so that the window's detail can turn
    // to the replay. After Reopen it is the other way round: the replay selection must be empty.
    main->setSelectedDiscussion(std::nullopt);
    main->setSelectedReplay(thread);
    EXPECT_EQ(main->detailRoute().screen, QStringLiteral("MacGroupChatReplayView"));
    ASSERT_TRUE(root->discussionScreens()->replayScreen());
    // The replay shows as many rows as the thread has messages, including those that no agent
    // wrote, such as the opening prompt.
    EXPECT_EQ(root->discussionScreens()->replayScreen()->messagesModel()->rowCount(), int(thread->messages().size()));
    auto *reopen = shoot(QStringLiteral("replay"), QStringLiteral("replay-discussion-reopen"));
    ASSERT_TRUE(reopen);
    root->discussionScreens()->replayScreen()->reopen();
    ASSERT_TRUE(main->selectedDiscussion());
    EXPECT_EQ(main->selectedDiscussion()->thread, thread);
    EXPECT_NE(main->selectedDiscussion()->orchestrator, firstOrchestrator);
    EXPECT_FALSE(main->selectedReplay());
    ASSERT_TRUE(test::runUntil([&] { return test::findItem(window->contentItem(), QStringLiteral("live-discussion")); }));
}

// A chat made a pipeline in its workflow sheet: the steps are written as a chain, the chat gets
// its pipeline, and the strip shows the steps; a group discussion's thread offers no sheet.
TEST_F(AppRootTest, TheWorkflowSheetMakesAChatAPipelineWithItsStrip) {
    readyToSend();
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    window->resize(1180, 760);
    // The thread is selected after the window has loaded, by id, as a click in the chat list would
    // do. The chat screen is available once this is done.
    root->mainWindow()->selectThread(thread->id());
    auto *screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->canConfigureWorkflow());
    // This is the state to compare with: the live chat already exists without a pipeline. Saving
    // the sheet must give it one without the chat being opened anew.
    EXPECT_EQ(root->chats().live(thread)->workflowOrchestrator(), nullptr);
    const auto shoot = [&](const QString &name, const QString &marker) {
        return shootWhenShown(window, QStringLiteral("workflow-") + name, marker);
    };
    QQuickItem *button = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (button = test::findItem(window->contentItem(), QStringLiteral("workflow-setup-button"))); }));
    ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
    auto *sheetItem = shoot(QStringLiteral("sheet"), QStringLiteral("workflow-setup-sheet"));
    ASSERT_TRUE(sheetItem);
    auto *sheet = qobject_cast<chatwindow::WorkflowSetupViewModel *>(sheetItem->property("sheet").value<QObject *>());
    ASSERT_TRUE(sheet);
    // The button reads Start for a chat that has no pipeline yet. The sheet can be saved as it
    // opens, so it comes with steps of its own.
    EXPECT_EQ(sheet->saveTitle(), "Start");
    ASSERT_TRUE(sheet->save());

    EXPECT_EQ(thread->mode(), store::ThreadMode::workflow);
    // The steps are parsed with the same reader that the pipeline uses, so a form that could be
    // written but not read would fail here.
    ASSERT_TRUE(agents::WorkflowSteps::fromJSON(thread->discussionConfigJSON()));
    EXPECT_NE(root->chats().live(thread)->workflowOrchestrator(), nullptr) << "the chat runs the new pipeline";
    // Three pills stand for the three steps the sheet offered, none of which the test changed.
    EXPECT_EQ(screen->workflowPills().size(), 3);
    shoot(QStringLiteral("strip"), QStringLiteral("workflow-step-strip"));
    ASSERT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), QStringLiteral("workflow-setup-sheet")); }));

    // A group discussion keeps its own configuration in the field where a workflow keeps its
    // steps. Opening the sheet on such a thread could overwrite it, so the check is made by the
    // thread's mode.
    auto group = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    group->setMode(store::ThreadMode::agentGroup);
    EXPECT_FALSE(chatwindow::WorkflowSetupViewModel::opensOn(*group));
}

// A discussion set up in the sheet on llama-server (a custom provider) runs to its end through
// the root, its agents' turns in the live screen.
TEST_F(AppRootTest, ADiscussionFromTheSheetRunsOnLlamaServer) {
    test::LlamaServerPeer peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    readyOnLlama(peer);
    QStringList ids;
    for (const QString &name : {QStringLiteral("Ada"), QStringLiteral("Ben")}) {
        auto agent = store::AgentProfile::make(text::makeUUIDString(), name, QStringLiteral("Answer in one short line."),
                                               QStringLiteral("my-llama"), peer.modelName(), false, std::nullopt,
                                               QStringLiteral("star.fill"), QStringLiteral("#34C759"), std::nullopt);
        root->context().insert(agent);
        ids << agent->id();
    }
    ASSERT_TRUE(root->context().save().has_value());
    // The sheet's model is used without a window here, so the test calls what the screens would
    // call, including appeared() on the live screen.
    auto *sheet = root->discussionScreens()->makeSetupSheet();
    // The orchestrator has a provider and a model of its own, apart from the agents'. Both must
    // point at the local server, or the speaker choices would go to another provider.
    sheet->setOrchestratorProviderId(QStringLiteral("my-llama"));
    sheet->setOrchestratorModel(peer.modelName());
    sheet->setTopicTitle(QStringLiteral("Tea or coffee"));
    sheet->setInitialPrompt(QStringLiteral("Pick one."));
    for (const auto &id : ids) sheet->toggleAgent(id);
    sheet->setMaxTurns(2);
    sheet->setUserInterventionInterval(0);
    sheet->setUseMemory(false);
    ASSERT_TRUE(sheet->start());
    auto *live = root->discussionScreens()->liveScreen();
    ASSERT_TRUE(live);
    // Without a view to announce itself, this call tells the live screen that it is on show. The
    // composer panel that the next wait looks for comes after it.
    live->appeared();
    ASSERT_TRUE(test::runUntil([&] { return live->panel() == QStringLiteral("composer"); }, std::chrono::minutes(1)));
    live->skipTurn();
    // The limit is the one for local runs, because two turns and the orchestrator's work all go
    // through a model on this machine.
    ASSERT_TRUE(test::runUntil([&] { return live->panel() == QStringLiteral("complete"); }, test::localRunLimit));
    // The rows are brought up to date by hand before they are read, so the check does not depend
    // on when the screen last refreshed itself.
    live->refreshMessages();
    QStringList speakers;
    // Rows from the user have no agent name, and a row counts only if it names the peer's model.
    // Messages written by the application itself are thus left out, and what remains really came
    // from the server.
    for (const auto &r : live->messagesModel()->rows())
        if (r.agentName && r.providerModel == peer.modelName()) speakers << *r.agentName;
    EXPECT_TRUE(speakers.contains(QStringLiteral("Ada"))) << speakers.join(u',').toStdString();
    EXPECT_EQ(root->mainWindow()->selectedDiscussion()->thread->discussionState(), store::DiscussionState::completed);
}

}  // namespace
