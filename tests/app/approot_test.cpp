// The assembled application through its real composition root: the budget, the stores and their
// versions, seeding, privacy, voice, meetings, pictures, translation and research. Each test here
// is a promise the running application keeps only if the root wires the service in.
#include "approottest.h"

#include "store/heldwrite.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace {

// Rows written to the data root's store before the root opens it.
void seedStore(const std::function<void(store::ModelContext &)> &write) {
    auto container = store::ModelContainer::open(store::ModelContainer::defaultStorePath());
    ASSERT_TRUE(container.has_value()) << container.error().detail.toStdString();
    auto context = (*container)->makeContext();
    ASSERT_TRUE(context.has_value());
    write(**context);
    ASSERT_TRUE((*context)->save().has_value());
}

// An assistant row of no chat with its tokens, as a discussion's call or an ask files it.
auto usageRow(const QString &id) {
    return store::ChatMessage::make(id, store::MessageRole::assistant, QString(), store::currentDate(), QStringLiteral("openai"),
                                    QStringLiteral("gpt-4o"), std::nullopt, std::nullopt, 7, 3, 10);
}

TEST_F(AppRootTest, ASendOverTheMonthlyCapIsRefusedBeforeAnyRequest) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) { return test::Reply::text(500, "{}"); });
    useOpenAIAt(server);
    defaults->setValue(QStringLiteral("monthlyBudgetUSD"), 1.0);
    readyToSend();
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    spendThisMonth(thread);

    auto chat = root->chats().live(thread);
    chat->setInputText(QStringLiteral("Hello"));
    chat->sendMessage();
    test::spinFor(std::chrono::milliseconds(300));

    ASSERT_TRUE(chat->budgetBlockMessage().has_value());
    EXPECT_TRUE(chat->budgetBlockMessage()->contains(QStringLiteral("budget"), Qt::CaseInsensitive))
        << chat->budgetBlockMessage()->toStdString();
    EXPECT_FALSE(chat->isGenerating());
    EXPECT_TRUE(server.requests().empty());

    // Without the cap the same send reaches the server: the refusal above was the cap's.
    chat->dismissBudgetBlock();
    defaults->remove(QStringLiteral("monthlyBudgetUSD"));
    chat->setInputText(QStringLiteral("Hello"));
    chat->sendMessage();
    EXPECT_TRUE(test::runUntil([&] { return !server.requests().empty(); }));
    EXPECT_FALSE(chat->budgetBlockMessage().has_value());
    test::runUntil([&] { return !chat->isGenerating(); });
}

// A reply that read from the prompt cache leaves its figures in the ledger the month's spend reads.
TEST_F(AppRootTest, PromptCacheUseIsRecorded) {
    test::ScriptedServer server;
    const QByteArray events =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":\"message\","
        "\"role\":\"assistant\",\"content\":[],\"usage\":{\"input_tokens\":10,\"cache_read_input_tokens\":2048,"
        "\"cache_creation_input_tokens\":0,\"output_tokens\":1}}}\n\n"
        "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n"
        "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
        "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":2}}\n\n"
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    server.setHandler([events](const test::ReceivedRequest &) {
        return test::Reply::text(200, events, {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), server.url(QStringLiteral("")));
    readyToSend(QStringLiteral("anthropic"));
    auto thread = chatWith(QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4-5"));

    auto chat = root->chats().live(thread);
    chat->setInputText(QStringLiteral("Hello"));
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return !server.requests().empty() && !chat->isGenerating(); }));
    QString replyId;
    for (const auto &m : thread->messages())
        if (m->role() == store::MessageRole::assistant) replyId = m->id();
    ASSERT_FALSE(replyId.isEmpty());
    EXPECT_EQ(root->cacheLedger()->usage(replyId).read(), 2048);
}

// The sandbox the app's script tool runs in is the confined worker, not the in-process fallback.
TEST_F(AppRootTest, ScriptsRunInTheConfinedWorker) {
    start();
    ASSERT_TRUE(root->scriptSandbox());
    EXPECT_EQ(test::await(root->scriptSandbox()->probe()), QStringLiteral(R"({"result":2,"sandboxed":true})"));
}

TEST_F(AppRootTest, StdioTrustIsSeededOnceWhenTheStoreOpens) {
    ASSERT_FALSE(defaults->boolValue(QLatin1String(mcp::MCPStdioTrustMigration::onceKey)));
    start();
    EXPECT_TRUE(defaults->boolValue(QLatin1String(mcp::MCPStdioTrustMigration::onceKey)));
}

TEST_F(AppRootTest, DefaultAgentsAndPersonasAreSeededOnceWhenTheStoreOpens) {
    start();
    auto agents = root->context().fetch(store::FetchDescriptor<store::AgentProfile>());
    ASSERT_TRUE(agents.has_value());
    ASSERT_EQ(agents->size(), 16u);
    for (const auto &agent : *agents) {
        EXPECT_EQ(agent->providerId(), providers::ProviderIds::defaultProvider);
        EXPECT_EQ(agent->model(), providers::ModelDefaults::standard(providers::ProviderIds::defaultProvider));
    }
    auto personas = root->context().fetch(store::FetchDescriptor<store::Persona>());
    ASSERT_TRUE(personas.has_value());
    EXPECT_EQ(qsizetype(personas->size()), store::Persona::defaults().size());
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("didSeedDefaultAgents")));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("didSeedDefaultPersonas")));

    // The user removes them; the next launch leaves the library as it is.
    for (const auto &agent : *agents) root->context().remove(agent);
    for (const auto &persona : *personas) root->context().remove(persona);
    ASSERT_TRUE(root->context().save().has_value());
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    root.reset();
    start();
    EXPECT_EQ(root->context().fetch(store::FetchDescriptor<store::AgentProfile>())->size(), 0u);
    EXPECT_EQ(root->context().fetch(store::FetchDescriptor<store::Persona>())->size(), 0u);
}

// A store file of an earlier version where the user's data lives, as an older Pellix left it.
static QString placeStoreOfVersion(int version) {
    const QString path = store::ModelContainer::defaultStorePath();
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    EXPECT_TRUE(QFile::copy(QDir(QStringLiteral(PELLIX_HISTORY_STORES)).filePath(QStringLiteral("v%1.store").arg(version)),
                            path));
    EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    return path;
}

TEST_F(AppRootTest, AStoreOfAnEarlierVersionOpensInTheCurrentOneWithItsChats) {
    const QString path = placeStoreOfVersion(2);
    start();
    EXPECT_FALSE(root->showInMemoryFallbackAlert());
    EXPECT_EQ(SQLite::Database(path.toStdString()).execAndGet("PRAGMA user_version").getInt(), 11);
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".v2.backup")));
    auto threads = root->context().fetch(store::FetchDescriptor<store::ChatThread>(
        store::Predicate::equal(QStringLiteral("id"), QStringLiteral("THREAD-1"))));
    ASSERT_TRUE(threads.has_value());
    ASSERT_EQ(threads->size(), 1u);
    QStringList contents;
    for (const auto &m : (*threads)[0]->messages()) contents << m->content();
    EXPECT_EQ(contents, (QStringList{QStringLiteral("message 1"), QStringLiteral("message 2"), QStringLiteral("message 3")}));
}

// The month's spend as the cap reads it from the store's file, at the built-in prices.
double monthSpend(std::shared_ptr<store::ModelContainer> container) {
    budget::StoreMonthSpend spend(std::move(container), nullptr, budget::EmptyPriceBook::instance());
    return spend.spendSince(0);
}

// At the first start a message of no chat that holds nothing (no content, no token counts) is
// removed, once; the chats keep every message, archived ones too. A deleted discussion's usage
// rows have no chat and no content either, but their tokens are the month's spend: they stay,
// whichever counts a row holds, and the spend reads the same before and after.
TEST_F(AppRootTest, OnlyEmptyMessagesOfNoChatAreRemovedWhenTheStoreOpens) {
    const auto usage = [](const char *id, std::optional<qint64> prompt, std::optional<qint64> completion,
                          std::optional<qint64> total) {
        return store::ChatMessage::make(QString::fromLatin1(id), store::MessageRole::assistant, QString(), store::currentDate(),
                                        QStringLiteral("openai"), QStringLiteral("gpt-4o"), std::nullopt, std::nullopt, prompt,
                                        completion, total);
    };
    ASSERT_NO_FATAL_FAILURE(seedStore([&](store::ModelContext &context) {
        auto thread = store::ChatThread::make();
        thread->setId(QStringLiteral("KEPT"));
        thread->appendMessage(store::ChatMessage::make(QStringLiteral("KEPT-1"), store::MessageRole::user, QStringLiteral("hello"),
                                                       store::currentDate()));
        auto archived = store::ChatMessage::make(QStringLiteral("KEPT-2"), store::MessageRole::assistant, QStringLiteral("an older reply"),
                                                 store::currentDate());
        archived->setArchivedBranchId(QStringLiteral("KEPT-1"));
        thread->appendMessage(archived);
        context.insert(thread);
        // About $18 of gpt-4o ($2.50 a million prompt tokens, $10 a million completion tokens).
        context.insert(usage("USAGE-PROMPT", 4'000'000, std::nullopt, std::nullopt));
        context.insert(usage("USAGE-COMPLETION", std::nullopt, 500'000, std::nullopt));
        context.insert(usage("USAGE-ALL", 1'000'000, 50'000, 1'050'000));
        context.insert(usage("USAGE-TOTAL", std::nullopt, std::nullopt, 10));
        context.insert(usage("EMPTY-1", std::nullopt, std::nullopt, std::nullopt));
        context.insert(store::ChatMessage::make(QStringLiteral("EMPTY-2"), store::MessageRole::user, QString(), store::currentDate()));
        context.insert(store::ChatMessage::make(QStringLiteral("WORDS"), store::MessageRole::user, QStringLiteral("a note"),
                                                store::currentDate()));
    }));
    const double before = monthSpend(*store::ModelContainer::open(store::ModelContainer::defaultStorePath()));
    ASSERT_NEAR(before, 18.0, 1e-9);
    const auto messageIds = [&] {
        QStringList ids;
        const auto all = root->context().fetch(store::FetchDescriptor<store::ChatMessage>());
        for (const auto &m : *all) ids << m->id();
        ids.sort();
        return ids.join(u' ').toStdString();
    };
    const QStringList kept{QStringLiteral("KEPT-1"),       QStringLiteral("KEPT-2"),           QStringLiteral("USAGE-ALL"),
                           QStringLiteral("USAGE-COMPLETION"), QStringLiteral("USAGE-PROMPT"), QStringLiteral("USAGE-TOTAL"),
                           QStringLiteral("WORDS")};
    start();
    EXPECT_EQ(messageIds(), kept.join(u' ').toStdString());
    EXPECT_NEAR(monthSpend(root->context().container()), before, 1e-9);

    // Once per user: an empty row filed later stays at the next launch.
    root->context().insert(usage("EMPTY-3", std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(root->context().save().has_value());
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    root.reset();
    start();
    QStringList later = kept;
    later.insert(0, QStringLiteral("EMPTY-3"));
    EXPECT_EQ(messageIds(), later.join(u' ').toStdString());
}

// A discussion files its usage as messages of no chat too, and the month's spend reads them:
// with a discussion in the store none of those rows can be told from an answer's, so all stay.
TEST_F(AppRootTest, MessagesOfNoChatStayBesideADiscussion) {
    ASSERT_NO_FATAL_FAILURE(seedStore([](store::ModelContext &context) {
        auto discussion = store::ChatThread::make();
        discussion->setDiscussionConfigJSON(QStringLiteral("{}"));
        context.insert(discussion);
        context.insert(usageRow(QStringLiteral("USAGE")));
    }));
    start();
    const auto all = root->context().fetch(store::FetchDescriptor<store::ChatMessage>());
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front()->id(), QStringLiteral("USAGE"));
    EXPECT_EQ(all->front()->totalTokens(), 10);
}

// A screen's save that met a restore's held write was answered as made; when it fails at last
// (another process took the lock as the restore ended), the window says the change was not kept.
TEST_F(AppRootTest, AQueuedSaveThatFailsLaterIsToldToTheWindow) {
    start();
    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    ASSERT_TRUE(root->property("saveFailureText").toString().isEmpty());
    auto restore = root->context().container()->makeContext();
    ASSERT_TRUE(restore.has_value());
    ASSERT_TRUE(store::HeldWrite::begin(**restore).has_value());
    auto thread = store::ChatThread::make();
    thread->setTitle(QStringLiteral("Typed during the restore"));
    root->context().insert(thread);
    EXPECT_TRUE(root->context().save().has_value());  // queued behind the hold
    ASSERT_TRUE(store::HeldWrite::commit(**restore).has_value());
    SQLite::Database other(root->context().container()->path().toStdString(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    EXPECT_TRUE(test::runUntil([&] { return !root->property("saveFailureText").toString().isEmpty(); }, std::chrono::seconds(30)));
    other.exec("ROLLBACK");
    EXPECT_EQ(root->property("saveFailureText").toString(), "Your changes couldn't be saved.");
    QQuickItem *alert = nullptr;
    EXPECT_TRUE(test::runUntil([&] {
        alert = window->findChild<QQuickItem *>(QStringLiteral("store-save-failed-alert-text"));
        return alert && alert->isVisible();
    })) << "the window says nothing";
    if (alert) {
        EXPECT_EQ(alert->property("text").toString(), "Your changes couldn't be saved.");
    }
    EXPECT_TRUE(root->context().hasChanges());
    QMetaObject::invokeMethod(root.get(), "dismissSaveFailure");
    EXPECT_TRUE(root->property("saveFailureText").toString().isEmpty());
    EXPECT_TRUE(root->context().save().has_value());
}

TEST_F(AppRootTest, AStoreOfANewerVersionIsLeftAsItIsAndTheAlertShown) {
    const QString path = placeStoreOfVersion(10);
    SQLite::Database(path.toStdString(), SQLite::OPEN_READWRITE).exec("PRAGMA journal_mode=DELETE; PRAGMA user_version=12");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    start();
    EXPECT_TRUE(root->showInMemoryFallbackAlert());
    // The store in memory is not seeded, so the real one still gets the defaults later.
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("didSeedDefaultAgents")));
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("didSeedDefaultPersonas")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));

    // The window's alert says why, and that a restart won't help.
    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *alertText = engine.rootObjects().front()->findChild<QObject *>(QStringLiteral("store-fallback-alert-text"));
    ASSERT_TRUE(alertText);
    const QString shown = alertText->property("text").toString();
    EXPECT_TRUE(shown.contains(QStringLiteral("newer"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("please restart"))) << shown.toStdString();
    EXPECT_EQ(shown, root->fallbackAlertText());
}

// The voice pipeline over the root's own parts: a reply read aloud says its formulas in words,
// and a spoken reply goes to the chat's provider with its key, held to the monthly cap.
TEST_F(AppRootTest, AVoiceReplyUsesTheProvidersKeyAndIsHeldToTheCap) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        QByteArray body;
        for (const char *delta : {"Hello ", "<think>hidden</think>", "there."})
            body += QByteArray("data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"") + delta +
                    "\"}}]}\n\n";
        return test::Reply::text(200, body + "data: [DONE]\n\n", {{"Content-Type", "text/event-stream"}});
    });
    useOpenAIAt(server);
    readyToSend();
    ASSERT_TRUE(root->voice());
    const QString said = root->voice()->speakable(QStringLiteral("The area is $x^2$."));
    EXPECT_TRUE(said.contains(QStringLiteral("x squared"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QLatin1Char('$'))) << said.toStdString();

    const std::vector<voice::VoiceTurn> turns{{QStringLiteral("user"), QStringLiteral("Hi")}};
    auto streamer = root->voice()->replyStreamer(QStringLiteral("openai"), QStringLiteral("gpt-4o"), std::nullopt);
    const auto reply = test::await(test::collectStream(streamer->reply(turns)));
    EXPECT_FALSE(reply.error);
    EXPECT_EQ(QStringList(reply.values.begin(), reply.values.end()).join(QString()), QStringLiteral("Hello there."));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().header("Authorization").value_or(QByteArray()), QByteArray("Bearer sk-test-key"));

    defaults->setValue(QStringLiteral("monthlyBudgetUSD"), 1.0);
    spendThisMonth(chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o")));
    const auto held = test::await(test::collectStream(streamer->reply(turns)));
    ASSERT_TRUE(held.error);
    EXPECT_THROW(std::rethrow_exception(held.error), budget::BudgetGate::BudgetExceededError);
    EXPECT_EQ(server.requests().size(), 1u) << "nothing more was sent";
}

// A spoken conversation through the root: the OpenAI engine with the keychain's key at the
// address the settings give, its tool calls through the one policy and the chats' tools, the
// conversation saved into a new thread of the store.
TEST_F(AppRootTest, AVoiceSessionUsesTheRootsKeyPolicyAndTools) {
    voicesession::testing::SocketPeer peer([](voicesession::testing::SocketPeer &p, const QString &received) {
        if (received.contains(QStringLiteral("session.update")))
            p.send(QStringLiteral(R"({"type":"response.function_call_arguments.done","call_id":"c1","name":"mcp_calculator","arguments":"{\"expression\":\"6*7\"}"})"));
        if (received.contains(QStringLiteral("function_call_output")))
            p.send(QStringLiteral(R"({"type":"response.function_call_arguments.done","call_id":"c2","name":"mcp_create_event","arguments":"{\"title\":\"Lunch\"}"})"));
    });
    defaults->setValue(app::VoiceServices::openAIRealtimeURLKey, peer.url());
    readyToSend();
    ASSERT_TRUE(root->voice());
    auto session = root->voice()->makeSession();
    auto engine = root->voice()->makeEngine(voicesession::VoiceEngineKind::openAIRealtime, {}, {});
    auto agent = store::AgentProfile::make();
    agent->setName(QStringLiteral("Ada"));
    std::vector<llm::LLMTool> tools(2);
    tools[0].function.name = QStringLiteral("mcp_calculator");
    tools[1].function.name = QStringLiteral("mcp_create_event");
    test::await(session->start(engine, agent, tools, nullptr, &root->context(), false));
    ASSERT_TRUE(session->isActive());
    EXPECT_EQ(peer.header("Authorization"), QStringLiteral("Bearer sk-test-key"));

    ASSERT_TRUE(test::runUntil([&] { return !peer.framesOfType("conversation.item.create").empty(); }));
    const QJsonObject item = peer.framesOfType("conversation.item.create").front()["item"].toObject();
    EXPECT_EQ(item["call_id"].toString(), QStringLiteral("c1"));
    EXPECT_TRUE(item["output"].toString().contains(QStringLiteral("42"))) << item["output"].toString().toStdString();

    // A tool that writes data waits for the user, as the root's policy asks.
    ASSERT_TRUE(test::runUntil([&] { return session->pendingTool().has_value(); }));
    EXPECT_EQ(session->pendingTool()->name, QStringLiteral("mcp_create_event"));
    ASSERT_TRUE(session->thread());
    EXPECT_TRUE(store::liveThread(root->context(), session->thread()->id()));
    EXPECT_EQ(session->thread()->title(), QStringLiteral("Voice with Ada"));
    session->end();
    EXPECT_TRUE(test::runUntil([&] { return peer.closed; }));
}

// A hands-free conversation through the root on a private sound server: a question spoken at
// the microphone is transcribed on the device, answered by the chat's provider, spoken on the
// speaker and saved into the thread; dropping the start step closes the microphone.
TEST_F(AppRootTest, AnOnDeviceVoiceConversationIsAnsweredSpokenAndSaved) {
    test::PulseDaemon daemon({.withSink = true});
    ASSERT_TRUE(daemon.isRunning()) << daemon.failure().toStdString();
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        const QByteArray body = "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"It is sunny and warm today.\"}}]}\n\n"
                                "data: [DONE]\n\n";
        return test::Reply::text(200, body, {{"Content-Type", "text/event-stream"}});
    });
    useOpenAIAt(server);
    readyToSend();
    ASSERT_TRUE(root->voice());
    auto agent = store::AgentProfile::make();
    agent->setName(QStringLiteral("Ada"));
    agent->setProviderId(QStringLiteral("openai"));
    agent->setModel(QStringLiteral("gpt-4o"));
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));  // the recogniser's model
    auto start = root->voice()->conversation(thread, agent, {}, false, &root->context());
    EXPECT_EQ(start->replyProvider(), QStringLiteral("openai"));
    EXPECT_FALSE(start->needsConsent());
    start->start();
    ASSERT_TRUE(test::runUntil([&] { return start->runtime() && start->runtime()->isMicrophoneLive(); }, std::chrono::seconds(10)));
    EXPECT_EQ(start->runtime()->state(), voice::VoiceModeState::listening);
    test::MonitorRecorder speaker(daemon, QStringLiteral("speaker.monitor"), 16000);

    const auto said = speech::EspeakSentenceSpeaker::synthesize(QStringLiteral("What is the weather like today?"), "en-us");
    ASSERT_TRUE(said);
    // Quiet first: the detector calibrates its noise floor on the first frames the pipe gives.
    std::vector<float> mic(16000 / 2, 0.0f);
    const auto question = test::microphoneSamples(said->samples, said->sampleRate, 2);
    mic.insert(mic.end(), question.begin(), question.end());
    // On a loaded machine a stall can cost or cut the utterance (capture keeps its newest frames),
    // and a cut one is a turn of its own: ask again until an answer is saved.
    const auto isAnswer = [](const auto &m) { return m->role() == store::MessageRole::assistant; };
    bool saved = false;
    for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
        std::thread feeder([&] { daemon.feedMicrophone(mic); });
        saved = test::runUntil([&] { return std::ranges::any_of(thread->messages(), isAnswer); }, std::chrono::seconds(15));
        feeder.join();
    }
    ASSERT_TRUE(saved) << "no answered turn was saved: " << thread->messages().size() << " messages, state "
                       << voice::rawValue(start->runtime()->state()).toStdString() << ", notice "
                       << start->runtime()->notice().value_or(QString()).toStdString() << ", error "
                       << start->runtime()->errorMessage().value_or(QString()).toStdString() << ", requests "
                       << server.requests().size() << ", lines " << start->runtime()->lines().size();
    const auto messages = thread->messages();
    const auto answer = std::ranges::find_if(messages, isAnswer);
    ASSERT_NE(answer, messages.begin()) << "the heard turn comes before its answer";
    const auto &heardTurn = *std::prev(answer);
    EXPECT_EQ(heardTurn->role(), store::MessageRole::user);
    EXPECT_FALSE(heardTurn->content().isEmpty());
    EXPECT_EQ(heardTurn->providerType(), QStringLiteral("voice"));
    EXPECT_EQ(heardTurn->providerModel(), QStringLiteral("On this device"));
    EXPECT_EQ((*answer)->content(), QStringLiteral("It is sunny and warm today."));
    ASSERT_GE(server.requests().size(), 1u);
    ASSERT_TRUE(test::runUntil([&] { return start->runtime()->state() == voice::VoiceModeState::listening; }, std::chrono::seconds(10)));
    const QByteArray heard = speaker.finish();
    qint64 loud = 0;
    for (qsizetype i = 0; i + 1 < heard.size(); i += 2)
        if (std::abs(qint16(quint8(heard[i]) | (quint8(heard[i + 1]) << 8))) > 1000) ++loud;
    EXPECT_GT(loud, 1600) << "the answer was not heard on the speaker";

    start.reset();
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(test::runUntil([&] { return daemon.sourceOutputs().isEmpty(); }, std::chrono::seconds(5))) << "the microphone stays open";
}

// The desktop entry's action reaches the running instance through the single-instance socket:
// a new chat opens, its screen opens voice mode at once, and the conversation listens on the
// sound server's microphone until the screen closes it.
TEST_F(AppRootTest, TheDesktopActionOpensANewChatThatStartsListening) {
    test::PulseDaemon daemon({.withSink = true});
    ASSERT_TRUE(daemon.isRunning()) << daemon.failure().toStdString();
    readyToSend();
    QTemporaryDir sockets;
    const QString path = sockets.filePath(QStringLiteral("app.socket"));
    shell::SingleInstance running(path);
    ASSERT_TRUE(running.listen());
    QObject::connect(&running, &shell::SingleInstance::argumentsReceived, root.get(), &app::AppRoot::handleArguments);
    auto later = std::async(std::launch::async, [path] {
        shell::SingleInstance second(path);
        return second.handOff({QStringLiteral("pellix"), app::AppRoot::voiceConversationArgument});
    });
    while (later.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) test::spinFor(std::chrono::milliseconds(5));
    ASSERT_TRUE(later.get());

    chatwindow::MacChatView *screen = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen());
        return screen != nullptr;
    }));
    ASSERT_TRUE(screen->hasVoiceMode());
    EXPECT_TRUE(screen->takeVoiceAutoStart());
    EXPECT_FALSE(screen->takeVoiceAutoStart()) << "the mark is taken once";
    screen->openVoiceMode(true);
    ASSERT_TRUE(test::runUntil([&] { return screen->voiceScreen() != nullptr; }));
    auto *voiceScreen = qobject_cast<voiceviews::VoiceModeScreenModel *>(screen->voiceScreen());
    ASSERT_TRUE(voiceScreen);
    voiceScreen->appeared();
    ASSERT_TRUE(test::runUntil([&] { return voiceScreen->microphoneLive(); }, std::chrono::seconds(10)))
        << voiceScreen->statusText().toStdString() << " " << voiceScreen->startError().toStdString();
    EXPECT_EQ(voiceScreen->statusText(), QStringLiteral("Listening — just talk"));
    EXPECT_EQ(daemon.sourceOutputs().size(), 1);

    screen->closeVoiceMode();
    EXPECT_EQ(screen->voiceScreen(), nullptr);
    EXPECT_TRUE(test::runUntil([&] { return daemon.sourceOutputs().isEmpty(); }, std::chrono::seconds(5)))
        << "closing the screen leaves the microphone open";
}

// Finished chat replies reach the one speech output, which speaks only with spoken replies on.
TEST_F(AppRootTest, ChatRepliesAreReadAloudOnlyWithTheSwitchOn) {
    start();
    ASSERT_TRUE(root->voice() && root->voice()->speech);
    const auto &speak = root->chats().services()->speakIfEnabled;
    ASSERT_TRUE(speak);
    QSignalSpy speaking(root->voice()->speech.get(), &speech::SpeechOutputService::isSpeakingChanged);
    speak(QStringLiteral("A finished reply."));
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(speaking.count(), 0);
    root->voice()->speech->setVoiceModeEnabled(true);
    EXPECT_TRUE(defaults->boolValue(speech::SpeechOutputService::voiceModeEnabledKey));
    speak(QStringLiteral("A finished reply."));
    EXPECT_TRUE(test::runUntil([&] { return speaking.count() > 0; }));
}

TEST_F(AppRootTest, RevokingAnAlwaysAllowFromPrivacySettingsTakesEffect) {
    start();
    const auto policy = root->toolPolicy();
    ASSERT_TRUE(policy);
    const QString tool = QStringLiteral("mcp_fetch_url");
    const toolapproval::ToolApprovalSession session;
    ASSERT_NE(policy->evaluate(tool, QStringLiteral("{}"), std::nullopt, session).kind,
              toolapproval::ToolVerdict::Kind::allow);
    policy->allowAlways(tool);
    ASSERT_EQ(policy->evaluate(tool, QStringLiteral("{}"), std::nullopt, session).kind,
              toolapproval::ToolVerdict::Kind::allow);

    // The application's own window, as main() loads it; Settings… opens the settings window.
    QQmlApplicationEngine engine;
    loadWindow(engine);
    QQuickItem *panes = test::openSettingsPanes(engine);
    ASSERT_TRUE(panes);
    panes->setProperty("selected", QStringLiteral("Privacy & Data"));

    // The section lists the answer given after the root was made; its button ends it.
    QQuickItem *revoke = nullptr;
    ASSERT_TRUE(test::runUntil(
        [&] { return (revoke = test::findItem(panes, QStringLiteral("tool-permissions-revoke-tool-") + tool)); }));
    ASSERT_TRUE(QMetaObject::invokeMethod(revoke, "clicked"));
    auto *section = root->toolPermissions();
    EXPECT_TRUE(section->showsEmptyLine());
    EXPECT_FALSE(policy->alwaysAllowedTools().contains(tool));
    EXPECT_NE(policy->evaluate(tool, QStringLiteral("{}"), std::nullopt, session).kind,
              toolapproval::ToolVerdict::Kind::allow);

    // "Ask before every tool" from the section reaches the policy at once.
    section->setAskEvery(true);
    EXPECT_TRUE(policy->askBeforeEveryTool());
}

// Quick ask keeps to the monthly cap like a chat send: refused before any request.
TEST_F(AppRootTest, AQuickAskOverTheMonthlyCapIsRefused) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) { return test::Reply::text(500, "{}"); });
    useOpenAIAt(server);
    defaults->setValue(QStringLiteral("monthlyBudgetUSD"), 1.0);
    readyToSend();
    spendThisMonth(chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o")));
    // The store opens with the seeded default agents; the ask adds none of its own.
    const auto before = root->context().fetch(store::FetchDescriptor<store::AgentProfile>());
    ASSERT_TRUE(before.has_value());
    auto quick = root->quickChat();
    quick->setDraft(QStringLiteral("Hello?"));
    quick->send();
    ASSERT_TRUE(test::runUntil([&] { return !quick->isSending(); }));
    EXPECT_TRUE(quick->errorMessage().contains(QStringLiteral("budget"), Qt::CaseInsensitive)) << quick->errorMessage().toStdString();
    EXPECT_TRUE(server.requests().empty());
    // The default agent it asked is not saved.
    auto agents = root->context().fetch(store::FetchDescriptor<store::AgentProfile>());
    ASSERT_TRUE(agents.has_value());
    EXPECT_EQ(agents->size(), before->size());
}

// The image providers use the root's keys and addresses; what they return is kept in the image
// folder of the data root; the chat's image tool draws the procedural picture with no model.
TEST_F(AppRootTest, ImagesComeFromTheRootsProvidersAndLandInTheImageFolder) {
    test::ScriptedServer server;
    useOpenAIAt(server);
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-image-key"), QStringLiteral("openai")));
    start();
    const auto &images = root->images();
    QStringList ids;
    for (const auto &p : images.providers->allProviders()) ids << p->id();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("local"), QStringLiteral("gemini"), QStringLiteral("openai"),
                                QStringLiteral("ollama")}));

    const QByteArray picture = imagegen::ImageGenerationService::placeholderImage(QStringLiteral("blue"), 64, 64);
    server.enqueue(test::Reply::text(
        200, QByteArray::fromStdString(nlohmann::json{{"data", {{{"b64_json", picture.toBase64().toStdString()}}}}}.dump())));
    const QByteArray got =
        test::await(images.providers->provider(QStringLiteral("openai"))->generate(QStringLiteral("sky"), QStringLiteral("gpt-image-1"), {}));
    EXPECT_EQ(got, picture);
    EXPECT_EQ(server.requests().back().header("Authorization"), QByteArray("Bearer sk-image-key"));
    const auto name = images.store->save(got);
    ASSERT_TRUE(name);
    const QString path = platform::DataFolders::applicationSupport() + QStringLiteral("/GeneratedImages/") + *name;
    EXPECT_TRUE(path.startsWith(qEnvironmentVariable(platform::DataFolders::overrideVariable)));
    EXPECT_TRUE(QFileInfo::exists(path));
    images.store->remove(*name);

    const auto made = test::await(root->tools()->executeToolCall(QStringLiteral("mcp_generate_image"),
                                                                 QStringLiteral("{\"prompt\": \"red tile\"}"), {}));
    EXPECT_EQ(nlohmann::json::parse(made.result.toStdString()),
              (nlohmann::json{{"status", "generated"}, {"engine", "placeholder"}}));
    ASSERT_TRUE(made.generatedImage);
    EXPECT_EQ(made.generatedImage->mimeType, QStringLiteral("image/png"));
}

// A model imported through the root draws for the on-device provider and for the chat's tool.
TEST_F(AppRootTest, AnImportedDiffusionModelDrawsOnTheDevice) {
    start();
    const auto &images = root->images();
    const auto local = images.providers->provider(QStringLiteral("local"));
    ASSERT_TRUE(local);
    EXPECT_EQ(test::await(local->availableModels()).size(), 1) << "only the built-in picture before any import";

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("tiny-sd"));
    QDir().mkpath(folder);
    const nlohmann::json made = test::torchReference(
        "../imagegen/make_tiny_sd.py",
        {{"dir", folder.toStdString()}, {"prompt", "a red fox"}, {"negative", ""}, {"steps", 2}, {"seed", 1}, {"guidance", 7.5}});
    ASSERT_TRUE(made.is_object()) << "python3 with python3-torch is needed";
    const auto entry = test::await(images.models->importCustomModel(folder, QStringLiteral("Tiny")));
    EXPECT_TRUE(entry.id.startsWith(QLatin1String("custom-")));
    EXPECT_TRUE(QFileInfo(platform::DataFolders::applicationSupport() + QStringLiteral("/LocalImageModels/") + entry.id).isDir());

    const auto options = test::await(local->availableModels());
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options.front().name, QStringLiteral("Tiny"));
    imagegen::ImageGenOptions given;
    given.steps = 2;
    given.seed = 1;
    const QByteArray png = test::await(local->generate(QStringLiteral("a red fox"), entry.id, given));
    EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(16, 16));

    const auto drawn = test::await(root->tools()->executeToolCall(QStringLiteral("mcp_generate_image"),
                                                                  QStringLiteral("{\"prompt\": \"a fox\"}"), {}));
    EXPECT_EQ(nlohmann::json::parse(drawn.result.toStdString())["engine"], "local_diffusion");
}

// The translator section: with no chat model on the computer the screen says so; with the tiny
// model imported, a translation runs through the in-process local client and shows in the screen.
TEST_F(AppRootTest, TheTranslatorRunsOnTheDownloadedModel) {
    QString why;
    const QString server = test::LlamaServerPeer::findServer(&why);
    ASSERT_FALSE(server.isEmpty()) << why.toStdString();
    const QString tiny = test::LlamaServerPeer::ensureTinyModel(server, &why);
    ASSERT_FALSE(tiny.isEmpty()) << why.toStdString();
    start();
    auto *window = root->mainWindow();
    window->setSelectedSection(shell::MacSidebarSection::translator);
    auto *screen = qobject_cast<studio::TranslatorViewModel *>(window->translatorScreen());
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->isAvailable()) << "no chat model yet";

    const auto imported = test::await(root->localModels()->importLocalFile(tiny));
    ASSERT_TRUE(imported.has_value());
    root->localModels()->catalog()->setContextSize(2048, imported->id);
    window->setSelectedSection(shell::MacSidebarSection::chats);
    window->setSelectedSection(shell::MacSidebarSection::translator);
    screen = qobject_cast<studio::TranslatorViewModel *>(window->translatorScreen());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->isAvailable());
    EXPECT_EQ(screen->source(), studio::TranslatorLanguage::english) << "a fresh screen each time";
    screen->setInputText(QStringLiteral("Good morning."));
    screen->translate();
    ASSERT_TRUE(test::runUntil([&] { return !screen->isTranslating(); }, test::localRunLimit));
    // The tiny model's words are random: what matters is that it answered, not what.
    EXPECT_FALSE(screen->errorMessage()) << screen->errorText().toStdString();

    // The screen in the application's window (past the first launch's consent screen).
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *mainWindow = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(mainWindow);
    QQuickItem *view = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (view = test::findItem(mainWindow->contentItem(), QStringLiteral("translator"))); }));
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(test::findItem(view, QStringLiteral("translator-translate")));
}

// A tool's weights come from the hub address setting through the root's transport and land in
// the support folder under the variant's id.
TEST_F(AppRootTest, AnImageToolsWeightsDownloadFromTheHubIntoTheSupportFolder) {
    const QByteArray weights(64 * 1024, 'w');
    test::ScriptedServer hub;
    hub.setHandler([&](const test::ReceivedRequest &request) {
        if (request.target != "/owner/esrgan/resolve/main/model.safetensors") return test::Reply::text(404, "no");
        return test::Reply::text(200, weights);
    });
    defaults->setValue(local::LocalModelCatalog::hubAddressKey, hub.url(QString()));
    start();
    const auto &models = root->imageTools().models;
    imagetools::ToolModelVariant variant = *imagetools::ToolModelCatalog::variant(QStringLiteral("upscale-general-x4plus"));
    EXPECT_EQ(models->state(variant.id).kind, imagetools::LocalToolModelDownloadState::Kind::notDownloaded);
    variant.huggingFaceRepo = QStringLiteral("owner/esrgan");
    variant.sha256 = QString::fromLatin1(QCryptographicHash::hash(weights, QCryptographicHash::Sha256).toHex());
    models->downloadModel(variant);
    ASSERT_TRUE(test::runUntil([&] { return !models->isDownloading(variant.id); }, std::chrono::seconds(30)));
    EXPECT_EQ(models->state(variant.id).kind, imagetools::LocalToolModelDownloadState::Kind::downloaded)
        << models->state(variant.id).message.toStdString();
    QFile file(platform::DataFolders::applicationSupport() + QStringLiteral("/LocalToolModels/upscale-general-x4plus.safetensors"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), weights);
    models->refreshDownloadStates();
    EXPECT_TRUE(models->isDownloaded(variant));
}

// A research run through the root: every model call goes through the memory's completion to the
// named model with the root's key and consent, pages are read through the web tool from a
// loopback server, and the report is saved beside the store and filed into "Research".
TEST_F(AppRootTest, AResearchRunIsAnsweredSavedAndFiledThroughTheRoot) {
    test::ScriptedServer model;
    model.setHandler([](const test::ReceivedRequest &r) {
        QByteArray text = "Otters sleep holding hands [1]. They invented boats [9].";
        if (r.body.contains("You plan research")) text = R"(["How do otters sleep?"])";
        return test::Reply::text(200, anthropicStream(text), {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), model.url(QStringLiteral("")));
    test::ScriptedServer pages;
    const QString base = pages.url("/").chopped(1);
    pages.setHandler([&](const test::ReceivedRequest &r) {
        if (r.target.startsWith("/html/"))
            return test::Reply::text(200, ("<div class=\"result results_links\"><h2 class=\"result__title\"><a class=\"result__url\" href=\"" +
                                           base + "/otters\">Otters</a></h2><a class=\"result__snippet\" href=\"#\">Snippet</a></div>").toUtf8());
        if (r.target == "/otters")
            return test::Reply::text(200, "<p>Sea otters hold hands while they sleep.</p>", {{"Content-Type", "text/html"}});
        return test::Reply::text(404, "");
    });
    readyToSend(QStringLiteral("anthropic"));
    auto *research = root->research();
    ASSERT_TRUE(research);
    mcp::WebSearchMCP::Options web;
    web.transport = std::make_shared<network::CurlTransport>();
    web.allowed = [](const mcp::IPAddress &a) { return a == mcp::IPAddress{mcp::IPAddress::Kind::v4, {127, 0, 0, 1}}; };
    web.searchEngine = QUrl(pages.url("/"));

    research::ResearchCoordinator::RunRequest run;
    run.question = QStringLiteral("How do otters sleep?");
    run.depth = research::ResearchReport::Depth::quick;
    run.providerId = QStringLiteral("anthropic");
    run.model = QStringLiteral("claude-sonnet-4-5");
    run.sourceProvider = std::make_shared<research::WebResearchSourceProvider>(web);
    research->run(run);
    ASSERT_TRUE(research->isRunning());
    ASSERT_TRUE(test::runUntil([&] { return !research->isRunning(); }, std::chrono::seconds(30)));
    test::await(research->waitUntilIdle());

    ASSERT_EQ(research->reports().size(), 1);
    const research::ResearchReport report = research->reports().front();
    EXPECT_FALSE(report.error.has_value()) << report.error.value_or(QString()).toStdString();
    EXPECT_EQ(report.completionCalls, 3);
    ASSERT_EQ(report.ledger.sources.size(), 1);
    EXPECT_EQ(report.ledger.sources.front().locator, base + QStringLiteral("/otters"));
    EXPECT_TRUE(report.markdown.contains(QStringLiteral("hands [1]")));
    EXPECT_TRUE(report.markdown.contains(QStringLiteral("[unverified]")));
    EXPECT_EQ(model.requests().size(), 3u);
    for (const auto &r : model.requests()) EXPECT_TRUE(r.body.contains("claude-sonnet-4-5"));

    // Saved beside the store, and filed as one document of the base "Research".
    const QString folder = research->researchStore().directory();
    EXPECT_TRUE(folder.startsWith(qEnvironmentVariable(platform::DataFolders::overrideVariable))) << folder.toStdString();
    EXPECT_TRUE(folder.endsWith(QStringLiteral("/research")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/") + report.id + QStringLiteral(".json")));
    ASSERT_TRUE(report.knowledgeSourceName.has_value());
    auto chunks = root->context().fetch(store::FetchDescriptor<store::KnowledgeChunk>(
        store::Predicate::equal(QStringLiteral("sourceName"), *report.knowledgeSourceName)));
    ASSERT_TRUE(chunks.has_value());
    EXPECT_FALSE(chunks->empty());
    auto base_ = store::liveModel<store::KnowledgeBase>(root->context(), report.knowledgeBaseId.value_or(QString()));
    ASSERT_TRUE(base_);
    EXPECT_EQ(base_->name(), QStringLiteral("Research"));

    // The root's research screen lists it, and its sheet shows the report, drawn offscreen.
    QQmlApplicationEngine engine;
    design::installDesign(engine);
    engine.setInitialProperties({{QStringLiteral("screen"), QVariant::fromValue(root->researchScreenObject())}});
    engine.loadData("import QtQuick\nimport QtQuick.Window\nimport Pellix.Research\n"
                    "Window { width: 900; height: 760; visible: true; property QtObject screen\n"
                    "  ResearchView { anchors.fill: parent; model: screen } }");
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    const QString pictures = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    QQuickItem *row = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (row = test::findItem(window->contentItem(), QStringLiteral("research-report-") + report.id)); }));
    test::spinFor(std::chrono::milliseconds(80));
    EXPECT_TRUE(window->grabWindow().save(QDir(pictures).filePath(QStringLiteral("research-screen.png"))));
    EXPECT_FALSE(test::findItem(window->contentItem(), "research-no-reports")->isVisible());
    QMetaObject::invokeMethod(row, "clicked");
    QQuickItem *question = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        question = test::findItem(window->contentItem(), "research-report-question");
        return question && question->isVisible();
    }));
    EXPECT_EQ(question->property("text").toString(), report.question);
    QQuickItem *link = test::findItem(window->contentItem(), "research-source-link");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->property("text").toString(), QStringLiteral("Otters"));
    test::spinFor(std::chrono::milliseconds(80));
    EXPECT_TRUE(window->grabWindow().save(QDir(pictures).filePath(QStringLiteral("research-report.png"))));

    // Export PDF writes the file and previews its pages.
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), "research-export"), "clicked");
    const QString pdf = root->researchScreen()->report()->previewPath();
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_GT(QFileInfo(pdf).size(), 1000);
    EXPECT_TRUE(QFileInfo(pdf).fileName().startsWith(QStringLiteral("Research — How do otters sleep")));
    QQuickItem *preview = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        preview = test::findItem(window->contentItem(), "research-pdf-preview");
        return preview && preview->isVisible();
    }));
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(window->grabWindow().save(QDir(pictures).filePath(QStringLiteral("research-pdf.png"))));
}

// A local research run whose every model call goes to llama-server through the root: whatever
// the tiny model writes, the run ends, is saved and is filed beside the knowledge base it read.
TEST_F(AppRootTest, AResearchRunOnLlamaServerEndsSavedAndFiled) {
    // One slot with the model's whole context; short replies, so three calls of the random model
    // stay well inside the adapter's request time-out on a loaded machine.
    test::LlamaServerPeer::Options options;
    options.parallelSlots = 1;
    options.extraArguments = {QStringLiteral("--n-predict"), QStringLiteral("96")};
    test::LlamaServerPeer peer(options);
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    readyOnLlama(peer);
    auto notes = store::KnowledgeBase::make(text::makeUUIDString(), QStringLiteral("Notes"), store::currentDate(),
                                            QStringLiteral("local"), 0, 0);
    root->context().insert(notes);
    ASSERT_TRUE(root->context().save().has_value());
    ASSERT_GT(test::await(root->knowledge()->importText(QStringLiteral("Otters hold hands while they sleep in the kelp."),
                                                        QStringLiteral("otters.md"), notes->id(), &root->context())),
              0);

    research::ResearchCoordinator::RunRequest run;
    run.question = QStringLiteral("How do otters sleep?");
    run.mode = research::ResearchReport::Mode::local;
    run.depth = research::ResearchReport::Depth::quick;
    run.knowledgeBaseIds = {notes->id()};
    run.providerId = QStringLiteral("my-llama");
    run.model = peer.modelName();
    auto *research = root->research();
    research->run(run);
    ASSERT_TRUE(research->isRunning());
    ASSERT_TRUE(test::runUntil([&] { return !research->isRunning(); }, test::localRunLimit));
    test::await(research->waitUntilIdle());

    ASSERT_EQ(research->reports().size(), 1);
    const research::ResearchReport report = research->reports().front();
    EXPECT_FALSE(report.cancelled);
    EXPECT_EQ(report.completionCalls, 3);  // the plan, the one finding and the report
    // The tiny model's finding may be too long for its own context when the report is written:
    // that failure is the report's, and the run ends the same way.
    if (report.error) {
        EXPECT_TRUE(report.error->startsWith(QStringLiteral("Synthesis failed: "))) << report.error->toStdString();
    }
    ASSERT_EQ(report.ledger.sources.size(), 1) << "the plan falls back to the question when it is nonsense";
    EXPECT_EQ(report.ledger.sources.front().locator, notes->id() + QStringLiteral("::otters.md"));
    EXPECT_TRUE(QFile::exists(research->researchStore().directory() + QStringLiteral("/") + report.id + QStringLiteral(".json")));
    ASSERT_TRUE(report.knowledgeSourceName.has_value());
    EXPECT_NE(report.knowledgeBaseId, notes->id());
    auto chunks = root->context().fetch(store::FetchDescriptor<store::KnowledgeChunk>(
        store::Predicate::equal(QStringLiteral("sourceName"), *report.knowledgeSourceName)));
    ASSERT_TRUE(chunks.has_value());
    EXPECT_FALSE(chunks->empty());
}

// A meeting recorded through the root: the meetings screen starts the root's recorder on the
// private sound server, spoken words are transcribed on the device, "Stop & Summarise" hands
// the record to the coordinator, the default agent's model answers over the scripted server,
// and the screen's list shows the summary; the text is filed in the "Meetings" knowledge base.
TEST_F(AppRootTest, AMeetingIsRecordedTranscribedSummarisedAndListed) {
    test::PulseDaemon daemon({});
    ASSERT_TRUE(daemon.isRunning()) << daemon.failure().toStdString();
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        const QByteArray reply = R"({\"summary\": \"The team agreed to ship on Friday.\", \"decisions\": [\"Ship on Friday\"], \"action_items\": [{\"title\": \"Write the release notes\", \"owner\": \"Ana\", \"due\": \"tomorrow\"}], \"open_questions\": []})";
        const QByteArray body = "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + reply + "\"}}]}\n\n"
                                "data: [DONE]\n\n";
        return test::Reply::text(200, body, {{"Content-Type", "text/event-stream"}});
    });
    useOpenAIAt(server);
    readyToSend();
    if (auto agents = root->context().fetch(store::FetchDescriptor<store::AgentProfile>()); agents && !agents->empty()) {
        agents->front()->setProviderId(QStringLiteral("openai"));
        agents->front()->setModel(QStringLiteral("gpt-4o"));
        ASSERT_TRUE(root->context().save().has_value());
    }
    ASSERT_TRUE(root->meetingScreens());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));  // the recogniser's model

    auto *main = root->mainWindow();
    main->setSelectedSection(shell::MacSidebarSection::memory);
    main->openMemoryDestination(shell::rawValue(shell::MacMemoryDestination::meetings));
    EXPECT_EQ(main->detailRoute().screen, QStringLiteral("MeetingsView"));
    auto *screen = qobject_cast<meetingscreens::MeetingsScreenModel *>(main->memoryScreen());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->count(), 0);
    screen->startRecording(QStringLiteral("Release sync"), 0);
    ASSERT_TRUE(test::runUntil([&] { return screen->isRecording(); })) << screen->recorderMessage().toStdString();

    const auto said = speech::EspeakSentenceSpeaker::synthesize(QStringLiteral("We will ship the release on Friday."), "en-us");
    ASSERT_TRUE(said);
    std::vector<float> mic(16000 / 2, 0.0f);
    const auto words = test::microphoneSamples(said->samples, said->sampleRate, 2);
    mic.insert(mic.end(), words.begin(), words.end());
    std::thread feeder([&] { daemon.feedMicrophone(mic); });
    const bool heard = test::runUntil([&] { return !root->meetingRecorder()->segments().empty(); }, std::chrono::seconds(20));
    feeder.join();
    ASSERT_TRUE(heard) << "nothing was transcribed";
    test::spinFor(std::chrono::milliseconds(1200));  // the clock has run past a second
    screen->stopRecording();

    auto *coordinator = root->meetingsCoordinator();
    ASSERT_TRUE(test::runUntil([&] {
        return coordinator->meetings().size() == 1 && coordinator->meetings().front().summary.has_value() &&
               !coordinator->isSummarising(coordinator->meetings().front().id);
    }, std::chrono::seconds(30))) << coordinator->lastError(coordinator->meetings().empty() ? QString() : coordinator->meetings().front().id).value_or(QString()).toStdString();
    const meetings::MeetingRecord meeting = coordinator->meetings().front();
    EXPECT_EQ(meeting.title, QStringLiteral("Release sync"));
    EXPECT_GT(meeting.duration, 1.0);
    EXPECT_EQ(meeting.engine, QStringLiteral("pocketsphinx"));
    EXPECT_FALSE(meeting.transcriptText().isEmpty());
    EXPECT_EQ(meeting.summary->summary, QStringLiteral("The team agreed to ship on Friday."));
    EXPECT_EQ(meeting.summary->providerId, QStringLiteral("openai"));
    ASSERT_EQ(meeting.summary->actionItems.size(), 1u);
    EXPECT_EQ(meeting.summary->actionItems[0].owner, QStringLiteral("Ana"));
    EXPECT_GT(coordinator->store().audioFileSize(meeting.id), 1000);
    ASSERT_GE(server.requests().size(), 1u);
    const QByteArray asked = server.requests().back().body;
    EXPECT_TRUE(asked.contains("type=transcript")) << asked.left(400).constData();
    EXPECT_TRUE(asked.contains("Meeting: Release sync"));

    ASSERT_TRUE(test::runUntil([&] { return screen->count() == 1; }));
    const QModelIndex row = screen->list()->index(0);
    EXPECT_EQ(row.data(meetingscreens::MeetingListModel::titleRole).toString(), QStringLiteral("Release sync"));
    EXPECT_EQ(row.data(meetingscreens::MeetingListModel::summaryRole).toString(), QStringLiteral("The team agreed to ship on Friday."));

    // Filed in the "Meetings" knowledge base under the meeting's own source, its memories kept.
    auto settled = coordinator->waitUntilIdle();
    test::await(std::move(settled));
    ASSERT_TRUE(meeting.knowledgeBaseId.has_value());
    auto bases = root->context().fetch(store::FetchDescriptor<store::KnowledgeBase>(
        store::Predicate::equal(QStringLiteral("id"), *meeting.knowledgeBaseId)));
    ASSERT_TRUE(bases && bases->size() == 1);
    EXPECT_EQ(bases->front()->name(), QStringLiteral("Meetings"));
    EXPECT_TRUE(meeting.knowledgeSourceName->contains(meeting.id));
    // Entries the meeting made (a decision close to the summary merges into its entry instead).
    ASSERT_FALSE(meeting.memoryEntryIds.isEmpty());
    for (const QString &id : meeting.memoryEntryIds) {
        auto entries = root->context().fetch(
            store::FetchDescriptor<store::MemoryEntry>(store::Predicate::equal(QStringLiteral("id"), id)));
        ASSERT_TRUE(entries && entries->size() == 1) << id.toStdString();
        EXPECT_TRUE(entries->front()->content().contains(QStringLiteral("\"Release sync\""))) << entries->front()->content().toStdString();
    }

    screen->deleteMeeting(meeting.id);
    ASSERT_TRUE(test::runUntil([&] { return coordinator->meetings().empty(); }));
    EXPECT_FALSE(QFileInfo::exists(*coordinator->store().folder(meeting.id)));
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(test::runUntil([&] { return daemon.sourceOutputs().isEmpty(); }, std::chrono::seconds(5))) << "the microphone stays open";
}

// Leaving the meetings screen while recording neither stops nor loses the meeting: the root's
// recorder goes on, a new screen shows it, and its stop saves it.
TEST_F(AppRootTest, ARecordingOutlivesTheMeetingsScreen) {
    test::PulseDaemon daemon({});
    ASSERT_TRUE(daemon.isRunning()) << daemon.failure().toStdString();
    start();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto *main = root->mainWindow();
    main->setSelectedSection(shell::MacSidebarSection::memory);
    main->openMemoryDestination(shell::rawValue(shell::MacMemoryDestination::meetings));
    auto *screen = qobject_cast<meetingscreens::MeetingsScreenModel *>(main->memoryScreen());
    ASSERT_TRUE(screen);
    screen->startRecording(QStringLiteral("Walkabout"), 0);
    ASSERT_TRUE(test::runUntil([&] { return screen->isRecording(); })) << screen->recorderMessage().toStdString();
    main->clearSelectedMemoryDestination();
    daemon.feedMicrophone(std::vector<float>(16000, 0.0f));
    EXPECT_TRUE(root->meetingRecorder()->isRecording());
    EXPECT_FALSE(daemon.sourceOutputs().isEmpty());
    main->openMemoryDestination(shell::rawValue(shell::MacMemoryDestination::meetings));
    auto *again = qobject_cast<meetingscreens::MeetingsScreenModel *>(main->memoryScreen());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isRecording());
    EXPECT_TRUE(again->sheetOpen());
    const QString id = root->meetingRecorder()->record()->id;
    again->stopRecording();
    // The screen lists the running meeting as stored so far; its stop completes it.
    ASSERT_TRUE(test::runUntil([&] {
        const auto m = root->meetingsCoordinator()->meeting(id);
        return m && m->duration > 0;
    }));
    EXPECT_EQ(root->meetingRecorder()->state(), meetings::MeetingRecorder::State::idle);
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(test::runUntil([&] { return daemon.sourceOutputs().isEmpty(); }, std::chrono::seconds(5)));
}

// The meetings screen in the application's window: empty, with rows (one summarised, one
// failed), the recorder sheet and a meeting's detail, in light and dark; each picture is saved
// beside the test's data and its telling item is drawn in its appearance's colours.
TEST_F(AppRootTest, TheMeetingsScreenIsDrawnInItsStates) {
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    window->resize(1100, 720);
    auto *main = root->mainWindow();
    main->setSelectedSection(shell::MacSidebarSection::memory);
    main->openMemoryDestination(shell::rawValue(shell::MacMemoryDestination::meetings));
    auto *screen = qobject_cast<meetingscreens::MeetingsScreenModel *>(main->memoryScreen());
    ASSERT_TRUE(screen);
    // PELLIX_TEST_PICTURES keeps the pictures past the test's own data root.
    const QString folder = qEnvironmentVariable("PELLIX_TEST_PICTURES", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));

    const auto shoot = [&](const QString &name, const char *marker) {
        QQuickItem *item = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            item = test::findItem(window->contentItem(), marker);
            return item && item->isVisible() && item->width() > 0 && item->height() > 0;
        })) << name.toStdString();
        QImage light, dark;
        for (const char *scheme : {"light", "dark"}) {
            root->theme()->setColorSchemeSetting(QString::fromLatin1(scheme));
            ASSERT_TRUE(test::runUntil([&] { return root->theme()->dark() == (scheme[0] == 'd'); }));
            test::spinFor(std::chrono::milliseconds(80));
            const QImage picture = window->grabWindow();
            ASSERT_FALSE(picture.isNull());
            EXPECT_TRUE(picture.save(QDir(folder).filePath(QStringLiteral("meetings-%1-%2.png").arg(name, QLatin1String(scheme)))));
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const qreal dpr = picture.devicePixelRatio();
            (scheme[0] == 'd' ? dark : light) =
                picture.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toRect().intersected(picture.rect()));
        }
        EXPECT_NE(light, dark) << name.toStdString() << ": the appearance did not change it";
    };

    shoot(QStringLiteral("empty"), "meetings-empty");

    meetings::MeetingRecord done;
    done.id = text::makeUUIDString();
    done.title = QStringLiteral("Release sync");
    done.createdAt = QDateTime(QDate(2025, 3, 1), QTime(9, 30));
    done.duration = 725;
    done.engine = QStringLiteral("pocketsphinx");
    done.locale = QStringLiteral("en_US");
    done.segments = {{QStringLiteral("a"), QStringLiteral("we will ship the release on friday"), 0, 3, 0, true},
                     {QStringLiteral("b"), QStringLiteral("i will write the notes"), 5, 7, 1, true}};
    done.speakerNames = {{0, QStringLiteral("Ana")}};
    done.summary = meetings::MeetingSummary{QStringLiteral("The team agreed to ship on Friday; Bo writes the notes."),
                                            {QStringLiteral("Ship on Friday")},
                                            {{QStringLiteral("i1"), QStringLiteral("Write the release notes"), QStringLiteral("Bo"),
                                              QStringLiteral("tomorrow"), false}},
                                            {QStringLiteral("Who tells the customers?")},
                                            {},
                                            QStringLiteral("openai"),
                                            QStringLiteral("gpt-4o"),
                                            QDateTime::currentDateTimeUtc()};
    root->meetingsCoordinator()->save(done);
    meetings::MeetingRecord quiet = done;
    quiet.id = text::makeUUIDString();
    quiet.title = QStringLiteral("Hallway chat <b>bold?</b>");
    quiet.createdAt = done.createdAt.addDays(-1);
    quiet.summary.reset();
    quiet.segments = {};
    root->meetingsCoordinator()->save(quiet);
    auto failing = root->meetingsCoordinator()->summarise(quiet.id, QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    test::await(std::move(failing));
    ASSERT_TRUE(test::runUntil([&] { return screen->count() == 2; }));
    shoot(QStringLiteral("rows"), "meetings-list");
    EXPECT_TRUE(test::findItem(window->contentItem(), QStringLiteral("meeting-row-") + done.id));

    screen->openRecorder();
    shoot(QStringLiteral("sheet"), "meetings-recorder-sheet");
    screen->closeRecorder();

    screen->openMeeting(done.id);
    shoot(QStringLiteral("detail"), "meeting-detail");
    auto *summary = test::findItem(window->contentItem(), "meeting-detail-summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->property("text").toString(), done.summary->summary);
    EXPECT_EQ(test::findItem(window->contentItem(), "meeting-detail-audio")->property("text").toString(),
              QStringLiteral("Click a speaker label to rename it. The recording is kept at audio.m4a (") +
                  QLocale().formattedDataSize(0) + QStringLiteral(") on this device only."));
    // Speaker labels: the first voice in the accent colour, the second in the chart colour; the
    // rename field starts from the stored name or empty, never the default label, and a save
    // names every segment of that turn.
    auto *first = test::findItem(window->contentItem(), "meeting-speaker-0");
    auto *second = test::findItem(window->contentItem(), "meeting-speaker-1");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->property("text").toString(), QStringLiteral("Ana"));
    EXPECT_NE(first->property("color"), second->property("color"));
    auto *rename = window->findChild<QObject *>(QStringLiteral("meeting-rename-speaker"));
    ASSERT_TRUE(rename);
    QMetaObject::invokeMethod(rename, "openFor", Q_ARG(QVariant, 1), Q_ARG(QVariant, QString()));
    QQuickItem *name = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (name = test::findItem(window->contentItem(), "meeting-rename-speaker-name")); }));
    EXPECT_EQ(name->property("text").toString(), QString()) << "not the default label";
    shoot(QStringLiteral("rename-speaker"), "meeting-rename-speaker-name");
    name->setProperty("text", QStringLiteral("Bo"));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), "meeting-rename-speaker-save"), "clicked");
    // The transcript's rows are made again after the save: look the label up afresh.
    ASSERT_TRUE(test::runUntil([&] {
        auto *label = test::findItem(window->contentItem(), "meeting-speaker-1");
        return label && label->property("text").toString() == QStringLiteral("Bo");
    }));
    screen->detail()->askConsent();
    shoot(QStringLiteral("consent"), "meeting-detail-consent");

    // A meeting deleted while its detail is open leaves the placeholder.
    screen->openMeeting(quiet.id);
    EXPECT_EQ(screen->detail()->errorText(), meetings::MeetingsCoordinator::nothingTranscribed);
    test::await(root->meetingsCoordinator()->remove(quiet.id));
    shoot(QStringLiteral("missing"), "meeting-detail-missing");
    screen->closeMeeting();
    ASSERT_TRUE(test::runUntil([&] { return screen->count() == 1; }));
}

// System audio holds what this app plays: while it is recorded, read-aloud is cut off, and a
// microphone-only recording leaves it speaking.
TEST_F(AppRootTest, ReadAloudKeepsQuietWhileSystemAudioIsRecorded) {
    test::PulseDaemon daemon({.withSink = true});
    ASSERT_TRUE(daemon.isRunning()) << daemon.failure().toStdString();
    start();
    ASSERT_TRUE(root->voice() && root->voice()->speech);
    auto *speech = root->voice()->speech.get();
    auto *recorder = root->meetingRecorder();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString longText = QStringLiteral("This sentence is long enough to keep the speaker busy for several seconds of sound.");

    test::await(recorder->start(QStringLiteral("Mic only"), meetings::MeetingRecord::Source::microphone, QLocale()));
    ASSERT_TRUE(recorder->isRecording()) << recorder->message().toStdString();
    speech->speak(longText);
    ASSERT_TRUE(test::runUntil([&] { return speech->isSpeaking(); }));
    test::spinFor(std::chrono::milliseconds(700));
    EXPECT_TRUE(speech->isSpeaking());
    speech->stop();
    test::await(recorder->stop());

    test::await(recorder->start(QStringLiteral("Call"), meetings::MeetingRecord::Source::systemAudio, QLocale()));
    ASSERT_TRUE(recorder->isRecording()) << recorder->message().toStdString();
    QSignalSpy speaking(speech, &speech::SpeechOutputService::isSpeakingChanged);
    speech->speak(longText);
    ASSERT_TRUE(test::runUntil([&] { return speaking.count() >= 1; }));
    test::spinFor(std::chrono::milliseconds(700));  // the same wait the microphone's case kept speaking through
    EXPECT_FALSE(speech->isSpeaking());
    test::await(recorder->stop());
    QLocale::setDefault(QLocale::c());
}

// Without the user's consent to the default agent's provider, a finished meeting is filed and
// its detail asks for consent; agreeing grants it and the summary is made.
TEST_F(AppRootTest, AMeetingWaitsInItsDetailForConsentBeforeItsSummary) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        const QByteArray body = "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"{\\\"summary\\\": \\\"Agreed.\\\"}\"}}]}\n\n"
                                "data: [DONE]\n\n";
        return test::Reply::text(200, body, {{"Content-Type", "text/event-stream"}});
    });
    useOpenAIAt(server);
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-test-key"), QStringLiteral("openai")));
    start();
    if (auto agents = root->context().fetch(store::FetchDescriptor<store::AgentProfile>()); agents && !agents->empty()) {
        agents->front()->setProviderId(QStringLiteral("openai"));
        agents->front()->setModel(QStringLiteral("gpt-4o"));
        ASSERT_TRUE(root->context().save().has_value());
    }
    auto *main = root->mainWindow();
    main->setSelectedSection(shell::MacSidebarSection::memory);
    main->openMemoryDestination(shell::rawValue(shell::MacMemoryDestination::meetings));
    auto *screen = qobject_cast<meetingscreens::MeetingsScreenModel *>(main->memoryScreen());
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->consentNote().isEmpty());

    meetings::MeetingRecord record;
    record.id = text::makeUUIDString();
    record.title = QStringLiteral("Budget");
    record.createdAt = QDateTime::currentDateTimeUtc();
    record.duration = 30;
    record.engine = QStringLiteral("pocketsphinx");
    record.locale = QStringLiteral("en_US");
    record.segments = {{QStringLiteral("s"), QStringLiteral("we agree on the budget"), 0, 2, 0, true}};
    root->meetingScreens()->handOn(record);
    ASSERT_TRUE(screen->detail());
    EXPECT_TRUE(screen->detail()->asksConsent());
    EXPECT_FALSE(screen->detail()->consentBody().isEmpty());
    EXPECT_TRUE(root->meetingsCoordinator()->meeting(record.id).has_value());
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.requests().empty());

    screen->detail()->agreeToConsent();
    EXPECT_FALSE(screen->detail()->asksConsent());
    ASSERT_TRUE(test::runUntil([&] { return screen->detail()->hasSummary(); }, std::chrono::seconds(20)))
        << screen->detail()->errorText().toStdString();
    EXPECT_EQ(screen->detail()->summary(), QStringLiteral("Agreed."));
    EXPECT_TRUE(qobject_cast<budget::AIConsentManager *>(root->consentObject())->permits(QStringLiteral("openai")));
    test::await(root->meetingsCoordinator()->waitUntilIdle());
}

}  // namespace
