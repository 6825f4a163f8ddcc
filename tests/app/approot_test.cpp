// The assembled application: the real composition root over a private data root, with the
// keychain in memory and the providers' addresses pointed at loopback servers. Each test here
// is a promise the running application keeps only if the root wires the service in.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotagents.h"
#include "Pellix_Mac/agentscreens/agentscreens.h"
#include "Pellix_Mac/approotvoice.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/chatwindow/messagerowactions.h"
#include "Pellix_Mac/desktopintegration/quickchatviewmodel.h"
#include "Pellix_Mac/settings/watchedfolderssectionviewmodel.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "PellixJS/jssandbox.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/cacheusageledger.h"
#include "chat/chatviewmodel.h"
#include "chat/chatviewmodelregistry.h"
#include "discussion/discussionmodel.h"
#include "discussion/discussionreportgenerator.h"
#include "design/peldesignmodule.h"
#include "embedding/embeddingservice.h"
#include "knowledge/knowledgebaseservice.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "mathviews/mathviews.h"
#include "memory/memorydigest.h"
#include "memory/vectormemoryservice.h"
#include "mcp/mcpstdiotrustmigration.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "platform/paths.h"
#include "providerdefaults/modeldefaults.h"
#include "providerdefaults/providerids.h"
#include "sharedviews/knowledgesources.h"
#include "store/agentprofile.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/chatmessage.h"
#include "store/customprovider.h"
#include "store/standingagent.h"
#include "store/chatthread.h"
#include "store/knowledgebase.h"
#include "store/mcpserverconfig.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/persona.h"
#include "store/storevalue.h"
#include "guisupport/finditem.h"
#include "support/streamcollect.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"
#include "mcp/mcplocaltrust.h"
#include "tools/mcpclientmanager.h"
#include "peers/llama/llamaserverpeer.h"
#include "peers/mcp/mcppeer.h"
#include "text/textutil.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "toolapprovalviews/toolpermissionssettingsmodel.h"
#include "support/scriptedclient.h"
#include "work/workengine.h"
#include "work/workfileservice.h"
#include "work/workfolderaccess.h"
#include "work/workstore.h"
#include "../voicesession/socketpeer.h"
#include "speech/speechoutputservice.h"
#include "store/agentprofile.h"
#include "store/modelliveness.h"
#include "voicesession/voicesession.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pellix;

namespace {

class AppRootTest : public ::testing::Test {
protected:
    // Settings written before the root is made, as a user's earlier session left them.
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::unique_ptr<app::AppRoot> root;

    // The launch work the window starts holds the root's services until it ends.
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }

    void start() {
        app::AppRoot::Environment environment;
        environment.clock = std::make_shared<platform::SystemClock>();
        environment.defaults = defaults;
        environment.keychain = keychain;
        root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
    }

    void useOpenAIAt(const test::ScriptedServer &server) {
        defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
    }

    std::shared_ptr<store::ChatThread> chatWith(const QString &provider, const QString &model) {
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(QStringLiteral("Chat"));
        thread->setSelectedProviderId(provider);
        thread->setSelectedModel(model);
        root->context().insert(thread);
        EXPECT_TRUE(root->context().save().has_value());
        return thread;
    }

    // One reply of this month that cost about $2.50 (a million prompt tokens of gpt-4o).
    void spendThisMonth(const std::shared_ptr<store::ChatThread> &thread) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, QStringLiteral("earlier"),
                                          store::fromQDateTime(QDateTime::currentDateTimeUtc()), QStringLiteral("openai"),
                                          QStringLiteral("gpt-4o"), std::nullopt, std::nullopt, 1'000'000, 0);
        m->setThread(thread);
        root->context().insert(m);
        ASSERT_TRUE(root->context().save().has_value());
    }

    // An API key kept before launch, and consent given.
    // The application's window over this root, as main() loads it.
    void loadMainWindow(QQmlApplicationEngine &engine) {
        design::installDesign(engine);
        mathviews::installMathImageProvider(engine, root->mathImages());
        engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.get())}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/PellixApp/qml/Main.qml")));
    }

    void readyToSend(const QString &provider = QStringLiteral("openai")) {
        ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                        ->saveKey(QStringLiteral("sk-test-key"), provider));
        start();
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    }
};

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

// One streamed Anthropic reply of the text.
QByteArray anthropicStream(const QByteArray &text) {
    const QByteArray escaped = QByteArray::fromStdString(nlohmann::json(text.toStdString()).dump());
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":"
           "\"message\",\"role\":\"assistant\",\"content\":[],\"usage\":{\"input_tokens\":10,\"output_tokens\":1}}}\n\n"
           "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
           "{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
           "{\"type\":\"text_delta\",\"text\":" + escaped + "}}\n\n"
           "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
           "\"usage\":{\"output_tokens\":2}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

// The chat's memory is the root's one service: a reply's exchange is stored, and the chat's
// next request carries it.
TEST_F(AppRootTest, AReplyIsRememberedAndTheNextRequestCarriesIt) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, anthropicStream("The spare key is under the blue flowerpot."),
                                 {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), server.url(QStringLiteral("")));
    readyToSend(QStringLiteral("anthropic"));
    ASSERT_TRUE(root->memory().memory);
    auto thread = chatWith(QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4-5"));
    auto chat = root->chats().live(thread);
    const QString question = QStringLiteral("Where did I put the spare key?");

    chat->setInputText(question);
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return server.requests().size() >= 1 && !chat->isGenerating(); }));
    auto stored = [&] {
        return root->context().fetchCount(store::MemoryEntry::description(), {}).value_or(0);
    };
    ASSERT_TRUE(test::runUntil([&] { return stored() == 1; }));
    EXPECT_FALSE(server.requests().front().body.contains("blue flowerpot"));

    chat->setInputText(question);
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return server.requests().size() >= 2 && !chat->isGenerating(); }));
    EXPECT_TRUE(server.requests().back().body.contains("blue flowerpot"));
    test::runUntil([&] { return root->isLaunchWorkIdle(); });
}

// Smart extraction runs through the root's completion on a provider allowed in the background,
// and what it returns is what is remembered.
TEST_F(AppRootTest, FactsExtractedByABackgroundModelAreRemembered) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &request) {
        const QByteArray reply = request.body.contains("precise fact extractor")
                                     ? QByteArray(R"([{"text": "The user's boat is called Otter", "category": "fact"}])")
                                     : QByteArray("Your boat is called Otter, and it is moored at the north pier next to "
                                                  "the old lighthouse, as you told me when we planned the trip.");
        return test::Reply::text(200, anthropicStream(reply), {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), server.url(QStringLiteral("")));
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    readyToSend(QStringLiteral("anthropic"));
    ASSERT_TRUE(root->memory().extraction);
    auto thread = chatWith(QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4-5"));
    auto chat = root->chats().live(thread);
    chat->setInputText(QStringLiteral("What is my boat called?"));
    chat->sendMessage();
    auto facts = [&] {
        auto rows = root->context().fetch(store::FetchDescriptor<store::MemoryEntry>());
        return rows ? *rows : std::vector<std::shared_ptr<store::MemoryEntry>>{};
    };
    ASSERT_TRUE(test::runUntil([&] { return !facts().empty() && !chat->isGenerating(); }));
    const auto stored = facts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->content(), QStringLiteral("The user's boat is called Otter"));
    EXPECT_EQ(stored[0]->category(), QStringLiteral("fact"));
    bool askedTheBackgroundModel = false;
    for (const auto &r : server.requests()) askedTheBackgroundModel |= r.body.contains("claude-haiku-4-5");
    EXPECT_TRUE(askedTheBackgroundModel);
    test::runUntil([&] { return root->isLaunchWorkIdle(); });
}

// A model call a feature asks for by name goes through the root's completion, once consented.
TEST_F(AppRootTest, AnExplicitMemoryCompletionNeedsConsentAndReachesTheNamedModel) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, anthropicStream("Otter"), {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), server.url(QStringLiteral("")));
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-test-key"), QStringLiteral("anthropic")));
    start();
    ASSERT_TRUE(root->memory().extraction);
    auto ask = [&] {
        return test::await(root->memory().extraction->runCompletion(QStringLiteral("anthropic"), QStringLiteral("claude-opus-4-1"),
                                                                    QStringLiteral("Answer in one word."),
                                                                    QStringLiteral("What is my boat called?")));
    };
    EXPECT_THROW(ask(), budget::AIConsentManager::ConsentRequiredError);
    EXPECT_TRUE(server.requests().empty());
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    EXPECT_EQ(ask(), QStringLiteral("Otter"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].body.contains("claude-opus-4-1"));
    test::runUntil([&] { return root->isLaunchWorkIdle(); });
}

// The digest is the root's: forced, it writes through the background model and stores a summary.
TEST_F(AppRootTest, TheWeeklyDigestIsWrittenByTheBackgroundModelAndStored) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &request) {
        const QByteArray reply = request.body.contains("personal digests") ? QByteArray("- You sail a boat called Otter")
                                                                            : QByteArray("ok");
        return test::Reply::text(200, anthropicStream(reply), {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), server.url(QStringLiteral("")));
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    readyToSend(QStringLiteral("anthropic"));
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    ASSERT_TRUE(root->memory().digest);
    for (const char *note : {"Sails on Sundays", "Boat is called Otter", "Moored at the north pier"}) {
        auto e = store::MemoryEntry::make();
        e->setContent(QString::fromLatin1(note));
        root->context().insert(e);
    }
    ASSERT_TRUE(root->context().save().has_value());
    const auto outcome = test::await(root->memory().digest->generateAndStore(&root->context(), true));
    ASSERT_EQ(outcome.kind, memory::MemoryDigestService::Outcome::Kind::generated);
    EXPECT_EQ(outcome.digestText, QStringLiteral("- You sail a boat called Otter"));
    store::FetchDescriptor<store::MemoryEntry> summaries(
        store::Predicate::equal(QStringLiteral("category"), QStringLiteral("summary")));
    auto rows = root->context().fetch(summaries);
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->front()->content(), outcome.digestText);
}

// Remember This on the chat screen the root builds saves into the root's memory.
TEST_F(AppRootTest, RememberThisOnTheRootsChatScreenSavesAPinnedMemory) {
    start();
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    auto answer = [&](const QString &text) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, text,
                                          store::fromQDateTime(QDateTime::currentDateTimeUtc()), QStringLiteral("openai"),
                                          QStringLiteral("gpt-4o"), std::nullopt, std::nullopt, 0, 0);
        m->setThread(thread);
        root->context().insert(m);
        EXPECT_TRUE(root->context().save().has_value());
        return m->id();
    };
    const QString first = answer(QStringLiteral("Your spare key is under the blue flowerpot."));
    const QString second = answer(QStringLiteral("The violin lesson moved to Thursday at five."));
    root->mainWindow()->selectThread(thread->id());
    auto *screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen());
    ASSERT_TRUE(screen);
    auto *rows = screen->rowActions();
    auto memories = [&] { return root->context().fetchCount(store::MemoryEntry::description(), {}).value_or(-1); };
    auto remember = [&](const QString &id) {
        rows->trigger(QStringLiteral("remember"), id);
        ASSERT_TRUE(rows->rememberTask());
        ASSERT_TRUE(test::runUntil([&] { return rows->rememberTask()->isDone(); }));
    };

    remember(first);
    ASSERT_EQ(memories(), 1);
    auto saved = root->context().fetch(store::FetchDescriptor<store::MemoryEntry>());
    ASSERT_TRUE(saved && saved->size() == 1);
    EXPECT_TRUE(saved->front()->isPinned());
    EXPECT_TRUE(saved->front()->isUserCreated());
    EXPECT_EQ(saved->front()->category(), QStringLiteral("user"));
    EXPECT_EQ(saved->front()->sourceThreadId(), thread->id());
    remember(first);  // the same answer again is a near-duplicate
    EXPECT_EQ(memories(), 1);

    thread->setUseMemory(false);
    rows->trigger(QStringLiteral("remember"), second);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(rows->rememberBlockedMessageId(), second);
    EXPECT_EQ(memories(), 1);
    rows->rememberMessage(second, true);  // Allow once
    ASSERT_TRUE(test::runUntil([&] { return rows->rememberTask()->isDone(); }));
    EXPECT_EQ(memories(), 2);
    EXPECT_EQ(thread->useMemory(), std::optional<bool>(false));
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

// A discussion's report through the root: its clients and key, consent and cap, then its
// decisions in the root's memory and its PDF in the export folder.
TEST_F(AppRootTest, ADiscussionReportIsGeneratedFiledAndDrawnThroughTheRoot) {
    test::ScriptedServer server;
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
    auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, QStringLiteral("Let us ship in May."),
                                      store::fromQDateTime(QDateTime::currentDateTimeUtc()), std::nullopt, std::nullopt,
                                      std::nullopt, QStringLiteral("Alex (CEO)"));
    m->setThread(thread);
    root->context().insert(m);
    ASSERT_TRUE(root->context().save().has_value());
    auto generator = root->makeReportGenerator();
    const QStringList agents{QStringLiteral("Alex (CEO)")};

    // No consent yet: nothing is sent.
    auto refused = test::await(generator->generateReport(thread, agents, QStringLiteral("openai"), QStringLiteral("gpt-4o"), {}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(refused.agentContributions.front().summary, "Participated in the discussion.");

    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-test-report"), QStringLiteral("openai")));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    auto report = test::await(generator->generateReport(thread, agents, QStringLiteral("openai"), QStringLiteral("gpt-4o"), {}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().header("Authorization"), QByteArray("Bearer sk-test-report"));
    EXPECT_EQ(report.executiveSummary, "Agreed.");
    EXPECT_EQ(report.agentContributions.front().messageCount, 1);

    test::await(generator->saveDecisions(report, thread, &root->context()));
    auto memories = root->context().fetch(store::FetchDescriptor<store::MemoryEntry>());
    ASSERT_EQ(memories->size(), 1u);
    EXPECT_EQ(memories->front()->content(), QStringLiteral("Decision (from \u201CChat\u201D): Ship in May"));

    const auto pdf = generator->renderPDF(report, thread->title(), agents, std::nullopt);
    ASSERT_TRUE(pdf);
    EXPECT_TRUE(QFileInfo(*pdf).fileName() == QStringLiteral("DiscussionReport_Chat.pdf"));
    EXPECT_GT(QFileInfo(*pdf).size(), 1000);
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
    EXPECT_EQ(SQLite::Database(path.toStdString()).execAndGet("PRAGMA user_version").getInt(), 10);
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".v2.backup")));
    auto threads = root->context().fetch(store::FetchDescriptor<store::ChatThread>(
        store::Predicate::equal(QStringLiteral("id"), QStringLiteral("THREAD-1"))));
    ASSERT_TRUE(threads.has_value());
    ASSERT_EQ(threads->size(), 1u);
    QStringList contents;
    for (const auto &m : (*threads)[0]->messages()) contents << m->content();
    EXPECT_EQ(contents, (QStringList{QStringLiteral("message 1"), QStringLiteral("message 2"), QStringLiteral("message 3")}));
}

TEST_F(AppRootTest, AStoreOfANewerVersionIsLeftAsItIsAndTheAlertShown) {
    const QString path = placeStoreOfVersion(10);
    SQLite::Database(path.toStdString(), SQLite::OPEN_READWRITE).exec("PRAGMA journal_mode=DELETE; PRAGMA user_version=11");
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
    loadMainWindow(engine);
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
    loadMainWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    QObject *window = engine.rootObjects().front();
    QMetaObject::invokeMethod(window, "showSettings");
    auto *settings = window->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
    ASSERT_TRUE(settings);
    QQuickItem *panes = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (panes = test::findItem(settings->contentItem(), "settings-panes")); }));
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

}  // namespace

// Embeddings reach the app: on the device with no model installed, and the cloud only as the
// consent and the background switch allow.
TEST_F(AppRootTest, TheEmbeddingServiceEmbedsOnDeviceAndKeepsBackgroundWorkOnIt) {
    start();
    ASSERT_TRUE(root->embedding());
    embedding::EmbeddingService &service = *root->embedding();
    const auto vector = test::await(service.embed(QStringLiteral("A note to remember"), embedding::EmbeddingProvider::contextual));
    EXPECT_EQ(vector.provider, embedding::EmbeddingProvider::local);
    EXPECT_EQ(vector.vector.size(), 512u);
    EXPECT_FALSE(service.availableProviders().contains(embedding::EmbeddingProvider::contextual));

    const auto refusal = [&](std::optional<embedding::Origin> origin) -> QString {
        try {
            (void)test::await(service.embed(QStringLiteral("text"), embedding::EmbeddingProvider::openai, origin));
        } catch (const embedding::EmbeddingError &e) {
            return e.errorDescription();
        }
        return {};
    };
    EXPECT_TRUE(refusal(embedding::Origin::interactive).contains(QStringLiteral("Allow cloud AI first")));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    EXPECT_TRUE(refusal(std::nullopt).startsWith(QStringLiteral("This runs in the background")));
    // Allowed now: it stops at the missing key, before any request.
    EXPECT_EQ(refusal(embedding::Origin::interactive),
              QStringLiteral("API key for OpenAI is required for embedding generation."));
}

namespace {

// A knowledge base "KB1" holding handbook.txt, imported through the root's service.
void importHandbook(app::AppRoot &root) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("handbook.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Holidays are 25 days a year.\n");
    file.close();
    auto base = store::KnowledgeBase::make(QStringLiteral("KB1"), QStringLiteral("Handbook"), store::currentDate(),
                                           QStringLiteral("local"), 0, 0);
    root.context().insert(base);
    ASSERT_TRUE(root.context().save().has_value());
    const auto text = root.knowledge()->extractText(file.fileName());
    ASSERT_TRUE(text.has_value());
    const auto imported = test::await(root.knowledge()->importTextChecked(
        *text, QStringLiteral("handbook.txt"), QStringLiteral("KB1"), &root.context(), embedding::Origin::interactive));
    EXPECT_EQ(imported.added, 1);
    EXPECT_EQ(base->documentCount(), 1);
}

}  // namespace

// A document imported into a knowledge base and attached to a chat reaches the model: the
// reply request carries its excerpt in the prompt, and the chat keeps the citation.
TEST_F(AppRootTest, AnAttachedKnowledgeBaseGroundsTheReply) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) { return test::Reply::text(500, "{}"); });
    useOpenAIAt(server);
    readyToSend();
    ASSERT_TRUE(root->knowledge());
    knowledge::KnowledgeBaseService &kb = *root->knowledge();
    importHandbook(*root);

    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    kb.setSelectedKnowledgeBase(QStringLiteral("KB1"), thread->id());
    EXPECT_EQ(defaults->value(QStringLiteral("kb.thread.") + thread->id()).toString(), QStringLiteral("KB1"));
    auto chat = root->chats().live(thread);
    chat->setInputText(QStringLiteral("How many holidays do I get?"));
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return !server.requests().empty(); }));
    test::runUntil([&] { return !chat->isGenerating(); });
    const QByteArray body = server.requests().front().body;
    EXPECT_TRUE(body.contains("- (handbook.txt) Holidays are 25 days a year.")) << body.toStdString();
    ASSERT_EQ(chat->lastKnowledgeSources().size(), 1);
    EXPECT_EQ(chat->lastKnowledgeSources().front().sourceName, QStringLiteral("handbook.txt"));
    EXPECT_GE(chat->lastKnowledgeSources().front().score, 0.2f);

    // Other formats are read by the document reader: markup gone, references decoded.
    QTemporaryDir pages;
    QFile page(pages.filePath(QStringLiteral("hours.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><body><p>Caf&#233; opens at <b>nine</b>.</p><script>hidden()</script></body></html>");
    page.close();
    const auto read = kb.extractText(page.fileName());
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->contains(QStringLiteral("Caf\u00e9 opens at"))) << read->toStdString();
    EXPECT_TRUE(read->contains(QStringLiteral("nine"))) << read->toStdString();
    EXPECT_FALSE(read->contains(QStringLiteral("hidden"))) << read->toStdString();

    // Deleting the base detaches it from the chat.
    kb.deleteKnowledgeBase(QStringLiteral("KB1"), root->context());
    EXPECT_FALSE(defaults->contains(QStringLiteral("kb.thread.") + thread->id()));
}

// A watched folder through the running application: added once the launch work has bound the
// store, indexed beside the store file, found by search with its file, rescanned at the next launch.
TEST_F(AppRootTest, AWatchedFolderIsIndexedAndRescannedAtLaunch) {
    QTemporaryDir docs;
    const QString notes = docs.filePath(QStringLiteral("Notes"));
    ASSERT_TRUE(QDir().mkpath(notes));
    const auto write = [&](const QString &name, const QByteArray &text) {
        QFile f(QDir(notes).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(QStringLiteral("handbook.md"), "Holidays are 25 days a year.");
    start();
    knowledge::KnowledgeIndexCoordinator *index = root->knowledgeIndex();
    ASSERT_TRUE(index);
    root->mainWindowShown();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    const auto folder = index->addFolder(notes, embedding::EmbeddingProvider::local);
    ASSERT_TRUE(folder.has_value()) << folder.error().toStdString();
    test::await(index->waitUntilIdle());
    EXPECT_EQ(index->lastReports().value(folder->id).added, 1);
    const QString file = QFileInfo(root->context().container()->path()).dir().filePath(
        QStringLiteral("knowledge-index/") + folder->id + QStringLiteral(".json"));
    EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    // The knowledge screen's section shows it.
    ASSERT_TRUE(root->watchedFolders());
    ASSERT_EQ(root->watchedFolders()->rows().size(), 1);
    EXPECT_TRUE(root->watchedFolders()->rows().front().toMap().value("status").toString().startsWith("1 file"));

    const auto results = test::await(root->knowledge()->search(QStringLiteral("holidays"), folder->knowledgeBaseId,
                                                               QStringLiteral("local"), 3, &root->context(), {}));
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.front().folderId, folder->id);
    EXPECT_EQ(results.front().fileURL, QUrl::fromLocalFile(QDir(notes).filePath(QStringLiteral("handbook.md"))));
    // The chat's source chip finds the cited file beneath the folder's root, and nowhere else.
    ASSERT_TRUE(root->knowledgeSourceFiles());
    chat::KnowledgeCitation citation{QStringLiteral("handbook.md"), QUrl::fromLocalFile(docs.filePath("elsewhere.md")), folder->id};
    const auto found = root->knowledgeSourceFiles()->resolve(citation);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, QDir(notes).filePath(QStringLiteral("handbook.md")));
    citation.sourceName = QStringLiteral("../Notes/handbook.md");
    EXPECT_FALSE(root->knowledgeSourceFiles()->resolve(citation).has_value());

    // The next launch rescans: a file written meanwhile is indexed.
    root.reset();
    write(QStringLiteral("benefits.md"), "Lunch is on the house.");
    start();
    root->mainWindowShown();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    test::await(root->knowledgeIndex()->waitUntilIdle());
    EXPECT_EQ(root->knowledgeIndex()->folder(folder->id)->files.keys(),
              (QStringList{QStringLiteral("benefits.md"), QStringLiteral("handbook.md")}));
}

// Quick ask grounded in a knowledge base: the excerpt goes with the instructions and the
// answer comes back with its source.
TEST_F(AppRootTest, QuickAskAnswersFromAKnowledgeBaseWithItsCitations) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"id":"c1","object":"chat.completion","model":"gpt-4o","choices":[{"index":0,)"
                                      R"("message":{"role":"assistant","content":"You get 25 days."},"finish_reason":"stop"}],)"
                                      R"("usage":{"prompt_tokens":5,"completion_tokens":4,"total_tokens":9}})",
                                 {{"Content-Type", "application/json"}});
    });
    useOpenAIAt(server);
    readyToSend();
    importHandbook(*root);
    auto quick = root->quickChat();
    quick->setGroundingKBId(QStringLiteral("KB1"));
    quick->setDraft(QStringLiteral("How many holidays do I get?"));
    quick->send();
    ASSERT_TRUE(test::runUntil([&] { return !quick->isSending(); }));
    EXPECT_TRUE(quick->errorMessage().isEmpty()) << quick->errorMessage().toStdString();
    ASSERT_FALSE(server.requests().empty());
    const QByteArray body = server.requests().front().body;
    EXPECT_TRUE(body.contains("- (handbook.txt) Holidays are 25 days a year.")) << body.toStdString();
    ASSERT_EQ(quick->lastCitations().size(), 1);
    EXPECT_EQ(quick->lastCitations().front().sourceName, QStringLiteral("handbook.txt"));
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
    existing.close();
    const work::WorkFolder folder{QStringLiteral("6c0f8c52-0000-4000-8000-000000000001"), QStringLiteral("Notes"),
                                  root->workFolders()->makeBookmark(chosen.path()), chosen.path()};
    ASSERT_TRUE(folder.bookmark);
    store->saveProjects({work::WorkProject{QStringLiteral("p"), QStringLiteral("Project"), 1, {folder}}});

    const auto projects = store->loadProjects();
    ASSERT_EQ(projects.size(), 1u);
    auto opened = root->workFolders()->open(projects[0].folders[0]);
    ASSERT_TRUE(opened);
    const work::WorkRoot workRoot{folder.id, folder.name, opened->url, opened->handle};
    const QString runId = QStringLiteral("0b5e2f1c-1111-4222-8333-444455556666");
    const work::WorkFileService files(work::WorkSandbox({workRoot}), store, runId, [] { return std::int64_t(1); });
    const auto outcome = files.execute(QStringLiteral("work_write_file"),
                                       QStringLiteral("{\"path\":\"Notes/notes.md\",\"content\":\"new\\n\"}"), 1);
    ASSERT_TRUE(outcome.ok) << outcome.summary.toStdString();
    ASSERT_TRUE(outcome.change);
    EXPECT_EQ(store->readDiff(runId, outcome.change->id).value(),
              QStringLiteral("--- Notes/notes.md\n+++ Notes/notes.md\n@@ -1,1 +1,1 @@\n-old\n+new\n"));
    EXPECT_EQ(files.undo(*outcome.change, false), work::WorkFileService::UndoResult::undone());
    QFile after(chosen.filePath(QStringLiteral("notes.md")));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), QByteArray("old\n"));
    opened->stop();
}

// Work mode's engine: the root's one engine plans and runs over the root's store, bookmarks and
// shared policy; a write waits for approval, lands, and is undone; a deletion the person put
// into always-allow by hand still waits.
TEST_F(AppRootTest, WorkModeRunsAGoalThroughTheRootsEngineUnderTheSharedPolicy) {
    start();
    const auto engine = root->workEngine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->store(), root->workStore());
    EXPECT_EQ(engine->config().stepLimit, 30);
    EXPECT_EQ(engine->config().approvalTimeout, 86400.0);
    EXPECT_EQ(engine->config().maxConsecutiveRefusals, 5);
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

    const auto call = [](const QString &name, const QString &args) {
        llm::LLMEvent e;
        e.extra().toolCalls = std::vector<llm::LLMToolCall>{{QStringLiteral("c"), name, args}};
        return test::ScriptedLLMClient::Reply{{e, test::ScriptedLLMClient::stop()}, nullptr, false};
    };
    const auto say = [](const QString &t) {
        return test::ScriptedLLMClient::Reply{{test::ScriptedLLMClient::text(t), test::ScriptedLLMClient::stop()}, nullptr, false};
    };
    auto client = std::make_shared<test::ScriptedLLMClient>();
    client->replies = {say(QStringLiteral("1. Rewrite the notes")),
                       call(QStringLiteral("work_write_file"), QStringLiteral("{\"path\":\"Notes/notes.md\",\"content\":\"new\\n\"}")),
                       call(QStringLiteral("work_delete_file"), QStringLiteral("{\"path\":\"Notes/notes.md\"}"))};
    const auto model = std::make_shared<work::LLMWorkModel>(QStringLiteral("scripted"), QStringLiteral("m"), client, QString(), QString());
    const auto id = engine->startRun(project, QStringLiteral("Rewrite the notes"), QStringLiteral("scripted"), QStringLiteral("m"), model);
    ASSERT_TRUE(id);
    const auto state = [&] { return engine->run(*id)->state; };
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::planReady; }));
    engine->beginExecution(*id);
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::waitingApproval; }));
    EXPECT_EQ(engine->decide(*id, engine->run(*id)->approval->id, true, work::WorkDecisionSource::mac),
              work::WorkDecisionResult::applied(work::WorkApprovalResolution::approved));
    ASSERT_TRUE(test::runUntil([&] { return engine->run(*id)->steps.size() == 2 && state() == work::WorkRunState::waitingApproval; }));
    QFile after(chosen.filePath(QStringLiteral("notes.md")));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), QByteArray("new\n"));
    after.close();
    EXPECT_EQ(engine->run(*id)->approval->tool, QStringLiteral("work_delete_file")) << "a deletion always waits";
    engine->stop(*id);
    const auto run = root->workStore()->loadRun(*id);
    ASSERT_TRUE(run && run->changes.size() == 1);
    EXPECT_EQ(run->state, work::WorkRunState::stopped);
    EXPECT_EQ(engine->undo(*id, run->changes[0].id, false), work::WorkFileService::UndoResult::undone());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), QByteArray("old\n"));
    engine->deleteRun(*id);
    EXPECT_FALSE(root->workStore()->loadRun(*id));
}

namespace {

QByteArray sseEvent(const nlohmann::json &j) { return "data: " + QByteArray::fromStdString(j.dump()) + "\n\n"; }

// One streamed reply: optional text, optional tool call, the finish with usage.
test::Reply streamedReply(const char *content, const char *toolName = nullptr, const char *arguments = "{}") {
    test::Reply r = test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    if (*content) r.chunk(sseEvent({{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}));
    if (toolName)
        r.chunk(sseEvent({{"choices",
                           {{{"index", 0},
                             {"delta",
                              {{"tool_calls",
                                {{{"index", 0}, {"id", "call_1"}, {"type", "function"},
                                  {"function", {{"name", toolName}, {"arguments", arguments}}}}}}}}}}}}));
    r.chunk(sseEvent({{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", toolName ? "tool_calls" : "stop"}}}},
                      {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 4}, {"total_tokens", 15}}}}) +
            "data: [DONE]\n\n");
    r.endChunks();
    return r;
}

}  // namespace

// An autonomous run through the root: the model's call reaches the real calculator, a writing
// call waits for the user, and the run's tokens are counted.
TEST_F(AppRootTest, AnAutonomousRunUsesTheAppsToolsAndWaitsForApproval) {
    test::ScriptedServer server;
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
    ASSERT_TRUE(test::runUntil([&] { return engine->pendingApprovalStep() != nullptr; }));
    ASSERT_EQ(engine->steps().size(), 2u);
    EXPECT_TRUE(engine->steps()[0]->resultJSON().value_or(QString()).contains(QStringLiteral("42")))
        << engine->steps()[0]->resultJSON().value_or(QString()).toStdString();
    EXPECT_EQ(engine->pendingApprovalStep()->toolName(), QStringLiteral("mcp_write_file"));
    EXPECT_EQ(engine->currentRun()->status(), store::AutonomousAgentRunStatus::pendingApproval);
    EXPECT_EQ(engine->currentRun()->totalTokens(), 30);
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/never-written")));

    engine->deny(QStringLiteral("No files."), root->context());
    EXPECT_EQ(engine->currentRun()->status(), store::AutonomousAgentRunStatus::failed);
    EXPECT_EQ(server.requests().size(), 2u);
}

// A standing agent due at launch runs through the app's model call and tools; its result lands
// in its own thread with the tokens it cost.
TEST_F(AppRootTest, ADueStandingAgentRunsAtLaunchAndDeliversToItsThread) {
    test::ScriptedServer server;
    auto completion = [](const char *content) {
        return test::Reply::text(200,
                                 QByteArray(R"({"id":"c1","object":"chat.completion","model":"gpt-4o","choices":[{"index":0,)"
                                            R"("message":{"role":"assistant","content":)") +
                                     QByteArray::fromStdString(nlohmann::json(content).dump()) +
                                     R"(},"finish_reason":"stop"}],"usage":{"prompt_tokens":50,"completion_tokens":5,"total_tokens":55}})",
                                 {{"Content-Type", "application/json"}});
    };
    server.enqueue(completion(R"({"tool": "mcp_calculator", "arguments": {"expression": "19*3"}})"));
    server.enqueue(completion("Today's number is 57."));
    useOpenAIAt(server);
    // Unwatched work may use a cloud model only when the user allowed that.
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    readyToSend();
    auto agent = store::StandingAgent::make(text::makeUUIDString(), QStringLiteral("Numbers"), QStringLiteral("Work out 19*3."),
                                            QStringLiteral("openai"), QStringLiteral("gpt-4o"), true,
                                            store::StandingAgentFrequency::daily, 9, std::nullopt, std::nullopt,
                                            store::currentDate(), std::nullopt, QStringLiteral("number"), QStringLiteral("#FF9500"));
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());

    root->mainWindowShown();
    ASSERT_TRUE(test::runUntil([&] { return agent->lastRunAt().has_value() || agent->lastFailureReason().has_value(); }));
    ASSERT_FALSE(agent->lastFailureReason().has_value()) << agent->lastFailureReason()->toStdString();
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(server.requests()[1].body.contains(R"(\"result\")")) << server.requests()[1].body.toStdString();
    ASSERT_TRUE(agent->targetThreadId().has_value());
    auto threads = root->context().fetch(store::FetchDescriptor<store::ChatThread>(
        store::Predicate::equal(QStringLiteral("id"), store::StoreValue(*agent->targetThreadId()))));
    ASSERT_TRUE(threads && threads->size() == 1);
    const auto messages = threads->front()->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]->content(), QStringLiteral("Today's number is 57."));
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
    thread->setModeRaw(QStringLiteral("workflow"));
    thread->setDiscussionConfigJSON(QStringLiteral(
        R"([{"id":"s1","taskDescription":"Outline","dependsOn":[],"status":"pending"},)"
        R"({"id":"s2","taskDescription":"Draft","dependsOn":[],"status":"pending"}])"));
    ASSERT_TRUE(root->context().save().has_value());
    auto chat = root->chats().live(thread);
    ASSERT_NE(chat->workflowOrchestrator(), nullptr);
    chat->setInputText(QStringLiteral("Go"));
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == 2 && !chat->isGenerating(); }));
    ASSERT_TRUE(test::runUntil([&] { return thread->discussionConfigJSON()->count(QStringLiteral("completed")) == 2; }));
    EXPECT_TRUE(server.requests()[1].body.contains("- [s1]: Outline ready.")) << server.requests()[1].body.toStdString();
    QStringList texts;
    for (const auto &m : thread->messages()) texts << m->content();
    EXPECT_TRUE(texts.contains(QStringLiteral("**Step Completed:** Draft\n\nDraft written."))) << texts.join('|').toStdString();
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

// A server's tool in an autonomous run waits for the user; approved, it runs on the real server
// (server-everything over stdio) and the run goes on with its answer.
TEST_F(AppRootTest, AnAutonomousRunParksAServersToolUntilApproved) {
    const QString missing = test::McpPeers::missing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    test::ScriptedServer server;
    server.enqueue(streamedReply("", "EveryThing_echo", R"({"message":"hello from the run"})"));
    server.enqueue(streamedReply("It echoed."));
    useOpenAIAt(server);
    readyToSend();
    auto config = store::MCPServerConfig::make(QStringLiteral("Every Thing"), QStringLiteral("stdio"), test::McpPeers::node(),
                                               QStringList{test::McpPeers::everythingScript(), QStringLiteral("stdio")},
                                               std::nullopt);
    mcp::MCPLocalTrust::trust(*defaults, *config);
    root->context().insert(config);
    auto agent = store::AgentProfile::make();
    agent->setId(text::makeUUIDString());
    agent->setName(QStringLiteral("Scout"));
    agent->setProviderId(QStringLiteral("openai"));
    agent->setModel(QStringLiteral("gpt-4o"));
    agent->setEnabledMCPServers(QStringList{config->id()});
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());

    auto engine = root->agents()->makeAutonomousEngine();
    engine->start(QStringLiteral("Say hello through the server."), *agent, 5, root->context());
    ASSERT_TRUE(test::runUntil([&] { return engine->pendingApprovalStep() != nullptr; }, std::chrono::seconds(90)))
        << engine->errorText().toStdString();
    EXPECT_TRUE(engine->pendingApprovalStep()->isWrite());
    engine->approve(root->context());
    ASSERT_TRUE(test::runUntil([&] { return engine->currentRun()->status() == store::AutonomousAgentRunStatus::completed; },
                               std::chrono::seconds(60)));
    const QString result = engine->steps()[0]->resultJSON().value_or(QString());
    EXPECT_TRUE(result.contains(QStringLiteral("hello from the run"))) << result.toStdString();
    root->mcpManager()->invalidate(config->id());
    test::spinFor(std::chrono::milliseconds(200));
}

// A standing agent run by hand on a custom provider served by llama-server: the root's model
// call reaches the server's address, and the reply's usage is counted on its message.
TEST_F(AppRootTest, AStandingAgentOnLlamaServerDeliversItsReplyWithItsTokens) {
    test::LlamaServerPeer peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-local"), QStringLiteral("my-llama")));
    readyToSend();
    root->context().insert(store::CustomProvider::make(QStringLiteral("my-llama"), QStringLiteral("Llama"),
                                                       peer.baseUrl().toString() + QStringLiteral("/v1"), true,
                                                       store::currentDate()));
    auto agent = store::StandingAgent::make(text::makeUUIDString(), QStringLiteral("Poet"), QStringLiteral("Write one line."),
                                            QStringLiteral("my-llama"), peer.modelName(), true,
                                            store::StandingAgentFrequency::daily, 9, std::nullopt, std::nullopt,
                                            store::currentDate(), std::nullopt, QStringLiteral("pencil"), QStringLiteral("#FF9500"));
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());

    const bool delivered = test::await(root->agents()->standing->run(agent->id(), &root->context(),
                                                                     agents::StandingAgentRunner::Trigger::manual),
                                       std::chrono::minutes(3));
    // The tiny model's words are random; an empty reply is the one other honest outcome.
    if (!delivered) {
        ASSERT_EQ(agent->lastFailureReason(), agents::StandingAgentRunner::emptyReplyFailure);
        return;
    }
    ASSERT_TRUE(agent->targetThreadId().has_value());
    auto threads = root->context().fetch(store::FetchDescriptor<store::ChatThread>(
        store::Predicate::equal(QStringLiteral("id"), store::StoreValue(*agent->targetThreadId()))));
    ASSERT_TRUE(threads && threads->size() == 1);
    const auto reply = threads->front()->messages().back();
    EXPECT_FALSE(reply->content().trimmed().isEmpty());
    EXPECT_EQ(reply->providerType(), QStringLiteral("my-llama"));
    EXPECT_GT(reply->totalTokens().value_or(0), 0);
}

// A standing agent whose custom server cannot be reached: the client's failure text is recorded
// as the failure, never delivered as the agent's result.
TEST_F(AppRootTest, AStandingAgentWhoseServerFailsRecordsTheFailure) {
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-local"), QStringLiteral("gone")));
    readyToSend();
    root->context().insert(store::CustomProvider::make(
        QStringLiteral("gone"), QStringLiteral("Gone"),
        QStringLiteral("http://127.0.0.1:%1/v1").arg(test::ScriptedServer::refusedPort()), true, store::currentDate()));
    auto agent = store::StandingAgent::make(text::makeUUIDString(), QStringLiteral("Lost"), QStringLiteral("Report."),
                                            QStringLiteral("gone"), QStringLiteral("m"), true,
                                            store::StandingAgentFrequency::daily, 9, std::nullopt, std::nullopt,
                                            store::currentDate(), std::nullopt, QStringLiteral("x"), QStringLiteral("#FF9500"));
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());
    EXPECT_FALSE(test::await(root->agents()->standing->run(agent->id(), &root->context(),
                                                           agents::StandingAgentRunner::Trigger::manual)));
    ASSERT_TRUE(agent->lastFailureReason().has_value());
    EXPECT_FALSE(agent->lastFailureReason()->isEmpty());
    EXPECT_FALSE(agent->targetThreadId().has_value());
    EXPECT_FALSE(agent->lastRunAt().has_value());
}

// The agent detail's Edit opens the editor over the root's store and model lists: the provider's
// list comes from its server with the stored key, and Save renames the agent.
TEST_F(AppRootTest, TheAgentDetailEditsTheSelectedAgent) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &request) {
        if (request.target.endsWith("/models"))
            return test::Reply::text(200, R"({"data":[{"id":"gpt-a"},{"id":"gpt-b"}]})", {{"Content-Type", "application/json"}});
        return test::Reply::text(404, "{}");
    });
    useOpenAIAt(server);
    readyToSend();
    auto agent = store::AgentProfile::make(text::makeUUIDString(), QStringLiteral("Reviewer"), QStringLiteral("Review."),
                                           QStringLiteral("openai"), QStringLiteral("gpt-b"), true, QStringList{},
                                           QStringLiteral("globe"), QStringLiteral("#FF3B30"), std::nullopt);
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::agents);
    root->mainWindow()->setSelectedAgent(agent);

    QQmlApplicationEngine engine;
    loadMainWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    QObject *window = engine.rootObjects().front();
    QObject *pane = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (pane = window->findChild<QObject *>(QStringLiteral("agent-detail"))); }));
    pane->setProperty("showingEditor", true);
    QObject *sheet = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (sheet = window->findChild<QObject *>(QStringLiteral("agent-editor-sheet"))); }));
    auto *editor = qobject_cast<agentscreens::AgentEditorViewModel *>(sheet->property("editor").value<QObject *>());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->title(), "Edit Agent");
    ASSERT_TRUE(test::runUntil([&] { return !editor->isFetchingModels(); }));
    EXPECT_EQ(editor->availableModels(), (QStringList{"gpt-a", "gpt-b"}));
    EXPECT_EQ(editor->modelArea(), "picker");
    bool sawKey = false;
    for (const auto &r : server.requests())
        sawKey |= r.header("Authorization").value_or(QByteArray()) == QByteArray("Bearer sk-test-key");
    EXPECT_TRUE(sawKey);
    editor->setName(QStringLiteral(" Senior Reviewer "));
    editor->setModel(QStringLiteral("gpt-a"));
    QMetaObject::invokeMethod(sheet->findChild<QObject *>(QStringLiteral("agent-editor-save")), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !pane->property("showingEditor").toBool(); })) << "Save closes the sheet";
    EXPECT_EQ(agent->name(), "Senior Reviewer");
    EXPECT_EQ(agent->model(), "gpt-a");
}

// The Agents section lists the stored agents through the root; a click selects one for the detail.
TEST_F(AppRootTest, TheAgentsSectionListsAndSelectsAgents) {
    readyToSend();
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::agents);
    QQmlApplicationEngine engine;
    loadMainWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    QObject *window = engine.rootObjects().front();
    QObject *listView = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (listView = window->findChild<QObject *>(QStringLiteral("agent-list"))); }));
    auto *list = root->agentScreens()->agentList();
    const auto stored = root->context().fetch(store::FetchDescriptor<store::AgentProfile>());
    ASSERT_TRUE(stored.has_value());
    ASSERT_FALSE(stored->empty());
    ASSERT_TRUE(test::runUntil([&] { return list->agentsModel()->rowCount() == int(stored->size()); }));
    const QString id = stored->front()->id();
    QObject *row = nullptr;
    auto *content = qobject_cast<QQuickWindow *>(window)->contentItem();
    ASSERT_TRUE(test::runUntil([&] { return (row = test::findItem(content, QStringLiteral("agent-row-") + id)); }));
    list->selectAgent(id);
    EXPECT_EQ(root->mainWindow()->detailRoute().screen, QStringLiteral("MacAgentDetailView"));
    EXPECT_TRUE(row->property("selected").toBool());
}
