// The assembled application: the real composition root over a private data root, with the
// keychain in memory and the providers' addresses pointed at loopback servers. Each test here
// is a promise the running application keeps only if the root wires the service in.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotvoice.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/chatwindow/messagerowactions.h"
#include "Pellix_Mac/desktopintegration/quickchatviewmodel.h"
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
#include "store/agentprofile.h"
#include "store/chatmessage.h"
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
#include "text/textutil.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "toolapprovalviews/toolpermissionssettingsmodel.h"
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

// A stored discussion reopened through the root runs on the root's clients, key and consent.
TEST_F(AppRootTest, AReopenedDiscussionRunsThroughTheRoot) {
    test::ScriptedServer server;
    // Every reply names Ada, streamed or not.
    server.setHandler([](const test::ReceivedRequest &r) {
        if (nlohmann::json::parse(r.body.toStdString(), nullptr, false).value("stream", false)) {
            const nlohmann::json piece = {{"choices", {{{"index", 0}, {"delta", {{"content", "Ada"}}}, {"finish_reason", "stop"}}}}};
            return test::Reply::text(200, "data: " + QByteArray::fromStdString(piece.dump()) + "\n\ndata: [DONE]\n\n",
                                     {{"Content-Type", "text/event-stream"}});
        }
        const nlohmann::json reply = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "Ada"}}}}}}};
        return test::Reply::text(200, QByteArray::fromStdString(reply.dump()), {{"Content-Type", "application/json"}});
    });
    useOpenAIAt(server);
    start();
    QStringList ids;
    for (const QString &name : {QStringLiteral("Ada"), QStringLiteral("Ben")}) {
        auto agent = store::AgentProfile::make(text::makeUUIDString(), name, QStringLiteral("Expert"), QStringLiteral("openai"),
                                               QStringLiteral("gpt-4o"), false, std::nullopt, QString(), QString(), std::nullopt);
        root->context().insert(agent);
        ids << QStringLiteral("\"%1\"").arg(agent->id());
    }
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    thread->setUseMemory(false);
    thread->setDiscussionStateRaw(QStringLiteral("paused"));
    thread->setDiscussionConfigJSON(QStringLiteral("{\"orchestratorProviderId\":\"openai\",\"orchestratorModel\":\"gpt-4o\","
                                                   "\"maxTurns\":4,\"userInterventionInterval\":0,\"participatingAgentIds\":[%1],"
                                                   "\"customProviderEntries\":[]}")
                                        .arg(ids.join(u',')));
    ASSERT_TRUE(root->context().save().has_value());
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-test-discussion"), QStringLiteral("openai")));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();

    root->mainWindow()->reopenDiscussion(thread);
    ASSERT_TRUE(root->mainWindow()->selectedDiscussion());
    auto orchestrator = root->mainWindow()->selectedDiscussion()->orchestrator;
    orchestrator->resumeDiscussion(root->context());
    ASSERT_TRUE(orchestrator->isRunning());
    ASSERT_TRUE(test::runUntil([&] { return !server.requests().empty(); }));
    EXPECT_EQ(server.requests().front().header("Authorization"), QByteArray("Bearer sk-test-discussion"));

    ASSERT_TRUE(test::runUntil([&] { return !orchestrator->isRunning(); }, std::chrono::seconds(30)));
    EXPECT_EQ(thread->discussionState(), store::DiscussionState::completed);
    QStringList speakers;
    for (const auto &m : thread->messages())
        if (m->agentName()) speakers << *m->agentName();
    EXPECT_EQ(speakers, (QStringList{"Ada", "Ben", "Ada", "Ada", "Orchestrator"}));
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
    design::installDesign(engine);
    mathviews::installMathImageProvider(engine, root->mathImages());
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/PellixApp/qml/Main.qml")));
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
    design::installDesign(engine);
    mathviews::installMathImageProvider(engine, root->mathImages());
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/PellixApp/qml/Main.qml")));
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
