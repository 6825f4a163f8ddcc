// The assembled application: the real composition root over a private data root, with the
// keychain in memory and the providers' addresses pointed at loopback servers. Each test here
// is a promise the running application keeps only if the root wires the service in.
#include "approotenvironment.h"
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/meetingscreens/meetingscreens.h"
#include "Pellix_Mac/approotagents.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/agentscreens/agentscreens.h"
#include "Pellix_Mac/discussionscreens/discussionscreens.h"
#include "Pellix_Mac/approotvoice.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "agents/workflowstep.h"
#include "Pellix_Mac/chatwindow/messagerowactions.h"
#include "Pellix_Mac/memoryscreens/memoryscreens.h"
#include "Pellix_Mac/shell/sections.h"
#include "Pellix_Mac/desktopintegration/quickchatviewmodel.h"
#include "Pellix_Mac/settings/watchedfolderssectionviewmodel.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "PellixJS/jssandbox.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/cacheusageledger.h"
#include "budget/pricebook.h"
#include "budget/storemonthspend.h"
#include "budget/usagecostestimator.h"
#include "chat/chatviewmodel.h"
#include "chat/chatviewmodelregistry.h"
#include "discussion/discussionmodel.h"
#include "discussion/discussionreportgenerator.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "embedding/embeddingservice.h"
#include "imagegen/generatedimagestore.h"
#include "imagegen/imagegenerationservice.h"
#include "imagegen/imagegenproviderregistry.h"
#include "imagegen/localimagemodelmanager.h"
#include "local/localmodelcatalog.h"
#include "local/localmodelmanager.h"
#include "studio/translatorviewmodel.h"
#include "documenttext/documenttextextractor.h"
#include "knowledge/knowledgebaseservice.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "mathviews/mathviews.h"
#include "meetings/meetingrecorder.h"
#include "meetings/meetingscoordinator.h"
#include "memory/memorydigest.h"
#include "memory/vectormemoryservice.h"
#include "mcp/mcpstdiotrustmigration.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "platform/paths.h"
#include "network/curltransport.h"
#include "research/researchcoordinator.h"
#include "researchviews/researchscreenmodel.h"
#include "providerdefaults/modeldefaults.h"
#include "providerdefaults/providerids.h"
#include "sharedviews/knowledgesources.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/customprovider.h"
#include "store/chatmessage.h"
#include "store/standingagent.h"
#include "store/chatthread.h"
#include "store/knowledgebase.h"
#include "store/knowledgechunk.h"
#include "store/mcpserverconfig.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/persona.h"
#include "store/storevalue.h"
#include "diffusion/torchreference.h"
#include "guisupport/finditem.h"
#include "settingswindow.h"
#include "support/refusingmemorywrites.h"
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
#include "workruntime/workcopy.h"
#include "workruntime/workhost.h"
#include "workruntime/workmodelfactory.h"
#include "workruntime/workruntime.h"
#include "workviews/workchanges.h"
#include "workviews/workdetail.h"
#include "workviews/workprojectscolumn.h"
#include "chatviews/rowsmodel.h"
#include "../voicesession/socketpeer.h"
#include "speech/speechoutputservice.h"
#include "store/modelliveness.h"
#include "voicesession/voicesession.h"
#include "voice/voicemodecontroller.h"
#include "voiceviews/voicemodescreenmodel.h"
#include "Pellix_Mac/shell/singleinstance.h"
#include <future>
#include "speech/espeaksentencespeaker.h"
#include "pulsedaemon.h"
#include "Pellix_Mac/approotimagetools.h"
#include "imagetools/localtoolmodelmanager.h"
#include <QCryptographicHash>

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <thread>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickView>
#include <QSet>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTemporaryFile>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include <unistd.h>

using namespace pellix;

namespace {

class AppRootTest : public ::testing::Test {
protected:
    // Settings written before the root is made, as a user's earlier session left them.
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::unique_ptr<app::AppRoot> root;

    // The memory section's knowledge bases screen, opened in the root's window.
    memoryscreens::KnowledgeBasesViewModel *knowledgeBasesScreen() {
        auto *window = root->mainWindow();
        window->setSelectedSection(shell::MacSidebarSection::memory);
        window->openMemoryDestination(QStringLiteral("knowledgeBases"));
        return qobject_cast<memoryscreens::KnowledgeBasesViewModel *>(window->memoryScreen());
    }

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

    // The application's own window, as main() loads it.
    void loadWindow(QQmlApplicationEngine &engine) { test::loadAppWindow(engine, *root); }

    // Waits for the named item to show, then saves the window's picture as <name>.png where
    // PELLIX_SCREENSHOTS says (else the data root); the item, or null when it never showed.
    QQuickItem *shootWhenShown(QQuickWindow *window, const QString &name, const QString &marker) {
        const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QQuickItem *item = nullptr;
        EXPECT_TRUE(test::runUntil([&] {
            item = test::findItem(window->contentItem(), marker);
            return item && item->isVisible() && item->width() > 0;
        })) << marker.toStdString();
        test::spinFor(std::chrono::milliseconds(120));
        EXPECT_TRUE(window->grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
        return item;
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

    // llama-server as the custom provider "my-llama", its key kept before launch, consent given.
    void readyOnLlama(const test::LlamaServerPeer &peer) {
        ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                        ->saveKey(QStringLiteral("sk-local"), QStringLiteral("my-llama")));
        readyToSend();
        root->context().insert(store::CustomProvider::make(QStringLiteral("my-llama"), QStringLiteral("Llama"),
                                                           peer.baseUrl().toString() + QStringLiteral("/v1"), true,
                                                           store::currentDate()));
    }

    // The window's picture in light and dark, saved beside the test's data as <name>-<scheme>.png;
    // the marked item is drawn (more than one colour) and differs between the two.
    void shootBothSchemes(QQuickWindow *window, const QString &name, const QString &marker) {
        QQuickItem *item = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            item = test::findItem(window->contentItem(), marker);
            return item && item->isVisible() && item->width() > 0 && item->height() > 0;
        })) << name.toStdString();
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QImage parts[2];
        for (int dark = 0; dark < 2; ++dark) {
            root->theme()->setColorSchemeSetting(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            ASSERT_TRUE(test::runUntil([&] { return root->theme()->dark() == bool(dark); }));
            test::spinFor(std::chrono::milliseconds(80));
            const QImage picture = window->grabWindow();
            ASSERT_FALSE(picture.isNull());
            EXPECT_TRUE(picture.save(QDir(folder).filePath(name + (dark ? "-dark.png" : "-light.png"))));
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const qreal dpr = picture.devicePixelRatio();
            parts[dark] = picture.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toRect().intersected(picture.rect()));
            QSet<QRgb> seen;
            for (int y = 0; y < parts[dark].height(); ++y)
                for (int x = 0; x < parts[dark].width(); ++x) seen.insert(parts[dark].pixel(x, y));
            EXPECT_GE(seen.size(), 2) << name.toStdString() << ": nothing drawn";
        }
        EXPECT_NE(parts[0], parts[1]) << name.toStdString() << ": the appearance did not change it";
    }

    // server-everything over stdio, trusted and stored (not yet saved).
    std::shared_ptr<store::MCPServerConfig> everythingServer() {
        auto config = store::MCPServerConfig::make(QStringLiteral("Every Thing"), QStringLiteral("stdio"), test::McpPeers::node(),
                                                   QStringList{test::McpPeers::everythingScript(), QStringLiteral("stdio")},
                                                   std::nullopt);
        mcp::MCPLocalTrust::trust(*defaults, *config);
        root->context().insert(config);
        return config;
    }

    // The main window on the Agents section, with one of the list's sheets opened by its button.
    QObject *openAgentSheet(QQmlApplicationEngine &engine, const char *button, const char *sheetName) {
        root->mainWindow()->setSelectedSection(shell::MacSidebarSection::agents);
        loadWindow(engine);
        EXPECT_EQ(engine.rootObjects().size(), 1);
        if (engine.rootObjects().isEmpty()) return nullptr;
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        window->resize(1100, 720);
        QQuickItem *entry = nullptr;
        if (!test::runUntil([&] { return (entry = test::findItem(window->contentItem(), QString::fromLatin1(button))); }))
            return nullptr;
        QMetaObject::invokeMethod(entry, "clicked");
        QQuickItem *sheet = nullptr;
        test::runUntil([&] { return (sheet = test::findItem(window->contentItem(), QString::fromLatin1(sheetName))); });
        return sheet;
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

// Memories a restore brought in move to the selected embedder as background work, through the
// root's memory and embedding services: the background switch decides, not consent alone.
TEST_F(AppRootTest, ARestoresReembeddingIsBackgroundWork) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &request) {
        const auto body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
        nlohmann::json data = nlohmann::json::array();
        if (body.is_object() && body.contains("input"))
            for (std::size_t i = 0; i < body["input"].size(); ++i)
                data.push_back({{"index", i}, {"embedding", {0.6, 0.8, 0.0}}});
        return test::Reply::text(200, QByteArray::fromStdString(nlohmann::json{{"data", data}}.dump()),
                                 {{"Content-Type", "application/json"}});
    });
    defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("custom"));
    defaults->setValue(embedding::EmbeddingService::customBaseURLKey, server.url(QStringLiteral("/v1")));
    defaults->setValue(embedding::EmbeddingService::customModelKey, QStringLiteral("embed-model"));
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    ASSERT_TRUE(root->memory().memory);
    for (const char *text : {"The boat is called Otter.", "The spare key is under the flowerpot."}) {
        auto e = store::MemoryEntry::make();
        e->setId(text::makeUUIDString());
        e->setContent(QString::fromLatin1(text));
        e->setEmbedding(std::vector<float>{1, 0});
        e->setEmbeddingProvider(QStringLiteral("local"));
        root->context().insert(e);
    }
    ASSERT_TRUE(root->context().save().has_value());
    auto tags = [&] {
        QStringList out;
        if (auto rows = root->context().fetch(store::FetchDescriptor<store::MemoryEntry>()))
            for (const auto &e : *rows) out << e->embeddingProvider();
        out.sort();
        return out;
    };
    auto restore = [&] { return test::await(memory::BackupReembed::run(root->memory().memory, &root->context())); };

    // Consent given, the background switch off: nothing leaves the device.
    EXPECT_EQ(restore(), 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(tags(), (QStringList{QStringLiteral("local"), QStringLiteral("local")}));

    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    EXPECT_EQ(restore(), 2);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(tags(), (QStringList{QStringLiteral("custom"), QStringLiteral("custom")}));
}

// The add-memory sheet made by the root's memory screens, over its memory service and store.
namespace {

std::vector<std::shared_ptr<store::MemoryEntry>> memoriesIn(store::ModelContext &context) {
    auto rows = context.fetch(store::FetchDescriptor<store::MemoryEntry>());
    return rows ? *rows : std::vector<std::shared_ptr<store::MemoryEntry>>{};
}

// Saves and waits for the sheet to close or fail; says whether it closed.
bool saveAndWait(memoryscreens::AddMemoryViewModel &sheet) {
    bool closed = false;
    QObject::connect(&sheet, &memoryscreens::AddMemoryViewModel::dismissed, [&] { closed = true; });
    sheet.save();
    EXPECT_TRUE(sheet.isSaving());
    EXPECT_FALSE(sheet.canSave()) << "one save at a time";
    EXPECT_TRUE(test::runUntil([&] { return !sheet.isSaving(); }));
    return closed;
}

}  // namespace

TEST_F(AppRootTest, TheAddMemorySheetStoresAPinnedMemoryAndClosesOnANearDuplicateToo) {
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    auto sheet = root->memoryScreens().makeAddMemory();
    sheet->setContent(QStringLiteral("My project uses strict concurrency everywhere"));
    sheet->setCategory(QStringLiteral("decision"));
    sheet->setTagsText(QStringLiteral("swift, project-x"));
    ASSERT_TRUE(saveAndWait(*sheet));
    auto stored = memoriesIn(root->context());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->content(), QStringLiteral("My project uses strict concurrency everywhere"));
    EXPECT_EQ(stored[0]->category(), QStringLiteral("decision"));
    EXPECT_EQ(stored[0]->tags(), (QStringList{QStringLiteral("swift"), QStringLiteral("project-x"), QStringLiteral("user_created")}));
    EXPECT_TRUE(stored[0]->isPinned());
    EXPECT_EQ(stored[0]->embeddingProvider(), QStringLiteral("local"));

    // The same text again is dropped by memory: not an error, the sheet closes.
    auto again = root->memoryScreens().makeAddMemory();
    again->setContent(QStringLiteral("My project uses strict concurrency everywhere"));
    EXPECT_TRUE(saveAndWait(*again));
    EXPECT_FALSE(again->showingError());
    EXPECT_EQ(memoriesIn(root->context()).size(), 1u);
}

TEST_F(AppRootTest, AFailedAddMemoryKeepsTheSheetsFieldsAndSaysWhy) {
    defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("openai"));
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();  // no OpenAI key
    auto sheet = root->memoryScreens().makeAddMemory();
    sheet->setContent(QStringLiteral("Remember the boat's name"));
    sheet->setCategory(QStringLiteral("fact"));
    sheet->setTagsText(QStringLiteral("boat"));
    EXPECT_FALSE(saveAndWait(*sheet));
    ASSERT_TRUE(sheet->showingError());
    EXPECT_TRUE(sheet->alertMessage().contains(QStringLiteral("OpenAI"))) << sheet->alertMessage().toStdString();
    EXPECT_TRUE(sheet->alertMessage().endsWith(QStringLiteral(". Your text is still here, so you can try again.")))
        << sheet->alertMessage().toStdString();
    EXPECT_TRUE(memoriesIn(root->context()).empty());
    sheet->dismissAlert();
    EXPECT_FALSE(sheet->showingError());
    EXPECT_EQ(sheet->content(), QStringLiteral("Remember the boat's name"));
    EXPECT_EQ(sheet->category(), QStringLiteral("fact"));
    EXPECT_EQ(sheet->tagsText(), QStringLiteral("boat"));
    EXPECT_TRUE(sheet->isPinned());
    EXPECT_TRUE(sheet->canSave());
}

// A sheet closed while its save waits on the embedder's answer: the memory is still stored.
TEST_F(AppRootTest, AnAddMemorySheetClosedMidSaveStillStoresTheMemory) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        const nlohmann::json body{{"data", {{{"index", 0}, {"embedding", {0.6, 0.8}}}}}};
        return test::Reply::text(200, QByteArray::fromStdString(body.dump()), {{"Content-Type", "application/json"}});
    });
    defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("custom"));
    defaults->setValue(embedding::EmbeddingService::customBaseURLKey, server.url(QStringLiteral("/v1")));
    defaults->setValue(embedding::EmbeddingService::customModelKey, QStringLiteral("embed-model"));
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    auto sheet = root->memoryScreens().makeAddMemory();
    sheet->setContent(QStringLiteral("The spare key is under the blue flowerpot"));
    sheet->save();
    ASSERT_TRUE(sheet->isSaving());
    sheet.reset();
    ASSERT_TRUE(test::runUntil([&] { return memoriesIn(root->context()).size() == 1; }));
    EXPECT_EQ(memoriesIn(root->context())[0]->embeddingProvider(), QStringLiteral("custom"));
    EXPECT_EQ(server.requests().size(), 1u);
}

// The memory browser the main window shows for its destination: it follows saves of any
// context, searches all memories, pins and deletes, and a hit deleted elsewhere leaves.
TEST_F(AppRootTest, TheMemoryBrowserFollowsTheStoreSearchesPinsAndDeletes) {
    start();
    auto *window = root->mainWindow();
    window->setSelectedSection(shell::MacSidebarSection::memory);
    window->setSelectedMemoryDestination(shell::MacMemoryDestination::browser);
    auto *browser = qobject_cast<memoryscreens::MemoryBrowserViewModel *>(window->memoryScreen());
    ASSERT_TRUE(browser);
    QAbstractItemModelTester entriesTester(browser->entries(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester resultsTester(browser->results(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(browser->showsEntries());
    EXPECT_EQ(browser->emptyTitle(), QStringLiteral("No Memories Yet"));

    // Stored through the memory service by another context: the list shows it after the save.
    auto other = root->context().container()->makeContext();
    ASSERT_TRUE(other.has_value());
    auto remember = [&](const QString &text, const QString &category) {
        chat::MemoryStoreRequest r;
        r.text = text;
        r.category = category;
        r.importance = 0.5;
        return test::await(root->memory().memory->store(r, other->get(), std::nullopt, {}));
    };
    auto boat = remember(QStringLiteral("The boat is called Otter and is moored at the north pier"), QStringLiteral("fact"));
    auto tea = remember(QStringLiteral("Prefers green tea in the morning"), QStringLiteral("preference"));
    ASSERT_TRUE(boat && tea);
    ASSERT_TRUE(test::runUntil([&] { return browser->entries()->count() == 2; }));
    EXPECT_EQ(browser->entriesHeader(), QStringLiteral("2 Memories"));
    browser->selectFilter(1);  // Facts
    EXPECT_EQ(browser->entries()->count(), 1);
    browser->selectFilter(0);

    // A search over all memories; its access counts reach the cards.
    browser->setSearchQuery(QStringLiteral("the boat Otter at the north pier"));
    browser->performSearch();
    EXPECT_TRUE(browser->isSearching());
    ASSERT_TRUE(test::runUntil([&] { return !browser->isSearching(); }));
    ASSERT_TRUE(browser->showsResults());
    EXPECT_EQ(browser->results()->index(0).data(memoryscreens::MemoryCardListModel::EntryIdRole).toString(), boat->id());
    ASSERT_TRUE(test::runUntil([&] {
        for (const auto &c : browser->entries()->cards())
            if (c.row.id == boat->id()) return c.row.accessCount == 1;
        return false;
    }));

    // Pinned from the card; then the hit is deleted elsewhere and leaves the results.
    browser->togglePin(boat->id());
    ASSERT_TRUE(test::runUntil([&] {
        for (const auto &c : browser->entries()->cards())
            if (c.row.id == boat->id()) return c.row.isPinned;
        return false;
    }));
    ASSERT_TRUE(root->memory().memory->forget(boat->id(), **other).has_value());
    ASSERT_TRUE(test::runUntil([&] { return !browser->showsResults(); }));
    EXPECT_TRUE(browser->showsEntries());
    EXPECT_EQ(browser->entries()->count(), 1);
    browser->deleteEntry(tea->id());
    ASSERT_TRUE(test::runUntil([&] { return browser->entries()->count() == 0; }));

    // Back starts the screen afresh.
    window->clearSelectedMemoryDestination();
    EXPECT_EQ(window->memoryScreen(), nullptr);
}

// The application's window: the memory section's settings lead to the browser, the map and the
// knowledge bases; Back leaves them.
TEST_F(AppRootTest, TheWindowsMemorySettingsOpenTheBrowserAndBackLeavesIt) {
    start();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    chat::MemoryStoreRequest r;
    r.text = QStringLiteral("The boat is called Otter");
    r.category = QStringLiteral("fact");
    auto stored = test::await(root->memory().memory->store(r, &root->context(), std::nullopt, {}));
    ASSERT_TRUE(stored);
    QQmlApplicationEngine engine;
    loadWindow(engine);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::memory);
    QQuickItem *browse = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (browse = test::findItem(window->contentItem(), "memory-open-browser")); }));
    EXPECT_EQ(test::findItem(window->contentItem(), "memory-count-line")->property("text").toString(),
              QStringLiteral("1 memory stored"));
    QMetaObject::invokeMethod(browse, "clicked");
    EXPECT_EQ(root->mainWindow()->selectedMemoryDestination(), shell::MacMemoryDestination::browser);
    QQuickItem *back = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (back = test::findItem(window->contentItem(), "memory-browser-back")); }));
    EXPECT_TRUE(test::runUntil([&] { return test::findItem(window->contentItem(), "memory-card-" + stored->id()); }));
    QMetaObject::invokeMethod(back, "clicked");
    EXPECT_EQ(root->mainWindow()->selectedMemoryDestination(), std::nullopt);
    EXPECT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), "memory-browser"); }));

    // The map: the memory is a dot of its day.
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), "memory-open-graph"), "clicked");
    EXPECT_EQ(root->mainWindow()->selectedMemoryDestination(), shell::MacMemoryDestination::graph);
    EXPECT_TRUE(test::runUntil([&] { return test::findItem(window->contentItem(), "memory-dot-" + stored->id()); }));
    // A dot's detail: the particulars of the memory, gone with it.
    auto *map = qobject_cast<memoryscreens::MemoryMapViewModel *>(root->mainWindow()->memoryScreen());
    ASSERT_TRUE(map);
    map->showDetail(stored->id());
    QQuickItem *content = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (content = test::findItem(window->contentItem(), "memory-detail-content")); }));
    EXPECT_EQ(content->property("text").toString(), QStringLiteral("The boat is called Otter"));
    QStringList labels;
    for (const auto &p : map->detail().value(QStringLiteral("particulars")).toList())
        labels << p.toMap().value(QStringLiteral("label")).toString() + u'=' + p.toMap().value(QStringLiteral("value")).toString();
    ASSERT_EQ(labels.size(), 2) << labels.join(u';').toStdString();
    EXPECT_TRUE(labels[0].startsWith(QStringLiteral("Created="))) << labels[0].toStdString();
    EXPECT_EQ(labels[1], QStringLiteral("Accessed=0 times"));
    ASSERT_TRUE(root->memory().memory->forget(stored->id(), root->context()).has_value());
    ASSERT_TRUE(test::runUntil([&] { return map->detail().isEmpty(); }));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), "memory-detail-done"), "clicked");
    EXPECT_FALSE(map->showingDetail());
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), "memory-map-back"), "clicked");
    EXPECT_EQ(root->mainWindow()->selectedMemoryDestination(), std::nullopt);

    // The knowledge bases, empty so far.
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), "memory-open-knowledge"), "clicked");
    QQuickItem *empty = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (empty = test::findItem(window->contentItem(), "knowledge-empty")); }));
    EXPECT_TRUE(empty->isVisible());
}

// Every memory screen in the application's window, empty and filled, in light and dark: each
// picture is saved beside the test's data, and in each the screen's telling item is drawn in the
// colours of its appearance.
TEST_F(AppRootTest, TheMemoryScreensAreDrawnEmptyAndFilledInLightAndDark) {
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
    const QString folder = qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath());

    // The item's part of the picture: drawn means more than one colour in it.
    const auto region = [&](const QImage &picture, QQuickItem *item) {
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const qreal dpr = picture.devicePixelRatio();
        return picture.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toRect().intersected(picture.rect()));
    };
    const auto colours = [](const QImage &part) {
        QSet<QRgb> seen;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x) seen.insert(part.pixel(x, y));
        return seen.size();
    };
    struct Screen {
        std::optional<QString> destination;  // none: the memory settings
        QString marker;
        bool open = true;  // false: what is shown stays
    };
    const auto shoot = [&](const QString &name, const Screen &screen) {
        if (!screen.open) {
        } else if (screen.destination) {
            main->openMemoryDestination(*screen.destination);
        } else {
            main->clearSelectedMemoryDestination();
        }
        QQuickItem *item = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            item = test::findItem(window->contentItem(), screen.marker);
            return item && item->isVisible() && item->width() > 0 && item->height() > 0;
        })) << name.toStdString();
        QImage light, dark;
        for (const char *scheme : {"light", "dark"}) {
            root->theme()->setColorSchemeSetting(QString::fromLatin1(scheme));
            ASSERT_TRUE(test::runUntil([&] { return root->theme()->dark() == (scheme[0] == 'd'); }));
            test::spinFor(std::chrono::milliseconds(80));
            const QImage picture = window->grabWindow();
            ASSERT_FALSE(picture.isNull());
            EXPECT_TRUE(picture.save(QDir(folder).filePath(QStringLiteral("memory-%1-%2.png").arg(name, QLatin1String(scheme)))));
            (scheme[0] == 'd' ? dark : light) = region(picture, item);
        }
        EXPECT_GE(colours(light), 2) << name.toStdString() << ": nothing drawn in light";
        EXPECT_GE(colours(dark), 2) << name.toStdString() << ": nothing drawn in dark";
        EXPECT_NE(light, dark) << name.toStdString() << ": the appearance did not change it";
    };

    shoot(QStringLiteral("settings-empty"), {std::nullopt, QStringLiteral("memory-count-line")});
    EXPECT_EQ(test::findItem(window->contentItem(), "memory-count-line")->property("text").toString(),
              QStringLiteral("0 memories stored"));
    shoot(QStringLiteral("browser-empty"), {QStringLiteral("browser"), QStringLiteral("memory-empty-state")});
    shoot(QStringLiteral("map-empty"), {QStringLiteral("graph"), QStringLiteral("memory-map-empty")});
    shoot(QStringLiteral("knowledge-empty"), {QStringLiteral("knowledgeBases"), QStringLiteral("knowledge-empty")});

    chat::MemoryStoreRequest r;
    r.text = QStringLiteral("The boat is called Otter");
    r.category = QStringLiteral("fact");
    auto stored = test::await(root->memory().memory->store(r, &root->context(), std::nullopt, {}));
    ASSERT_TRUE(stored);
    auto base = store::KnowledgeBase::make(text::makeUUIDString(), QStringLiteral("Docs"), store::currentDate(),
                                           QStringLiteral("local"), 12, 2);
    root->context().insert(base);
    ASSERT_TRUE(root->context().save().has_value());

    shoot(QStringLiteral("settings-filled"), {std::nullopt, QStringLiteral("memory-count-line")});
    EXPECT_EQ(test::findItem(window->contentItem(), "memory-count-line")->property("text").toString(),
              QStringLiteral("1 memory stored"));
    shoot(QStringLiteral("browser-filled"), {QStringLiteral("browser"), QStringLiteral("memory-card-") + stored->id()});
    shoot(QStringLiteral("map-filled"), {QStringLiteral("graph"), QStringLiteral("memory-dot-") + stored->id()});
    shoot(QStringLiteral("knowledge-filled"), {QStringLiteral("knowledgeBases"), QStringLiteral("knowledge-row-") + base->id()});
    // The base's line stops short of its controls.
    QQuickItem *row = test::findItem(window->contentItem(), QStringLiteral("knowledge-row-") + base->id());
    QQuickItem *details = test::findItem(row, QStringLiteral("knowledge-details"));
    QQuickItem *add = test::findItem(row, QStringLiteral("knowledge-add-") + base->id());
    ASSERT_TRUE(details && add);
    EXPECT_LE(details->mapToScene({details->width(), 0}).x(), add->mapToScene({0, 0}).x());

    // The add-memory sheet over the browser.
    main->openMemoryDestination(QStringLiteral("browser"));
    auto *browser = qobject_cast<memoryscreens::MemoryBrowserViewModel *>(main->memoryScreen());
    ASSERT_TRUE(browser);
    browser->openAddMemory();
    shoot(QStringLiteral("add-memory"), {QStringLiteral("browser"), QStringLiteral("add-memory-sheet"), false});
}

// The memory settings the main window shows for its memory section: counts by embedder, the
// settings written through at once, custom providers as the store has them, the move to
// another embedder with its failures, and a search of at most five.
TEST_F(AppRootTest, TheMemorySettingsWriteThroughCountAndMigrate) {
    test::ScriptedServer server;  // OpenAI's model list, asked when OpenAI is chosen
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"object":"list","data":[{"id":"text-embedding-3-large"}]})",
                                 {{"Content-Type", "application/json"}});
    });
    useOpenAIAt(server);
    start();
    auto *window = root->mainWindow();
    window->setSelectedSection(shell::MacSidebarSection::memory);
    auto *settings = qobject_cast<memoryscreens::MemorySettingsViewModel *>(window->memorySettingsScreen());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->countLine(), QStringLiteral("0 memories stored"));
    EXPECT_TRUE(settings->providerRows().isEmpty());
    EXPECT_EQ(settings->entriesToMigrate(), 0);
    // A default installation.
    EXPECT_EQ(settings->selectedProviderIndex(), 0);
    EXPECT_FALSE(settings->showsModelRow());
    EXPECT_TRUE(settings->autoStore());
    EXPECT_TRUE(settings->smartExtraction());
    EXPECT_EQ(settings->sensitivityText(), QStringLiteral("45%"));
    EXPECT_TRUE(settings->explanationLines().front().contains(QStringLiteral("on-device")));
    EXPECT_FALSE(settings->explanationLines().join(u' ').contains(QStringLiteral("Apple")));

    // Saved elsewhere, shown here: one row per embedder, ordered by its tag.
    for (const char *tag : {"local", "openai", "contextual", "local"}) {
        auto e = store::MemoryEntry::make();
        e->setId(text::makeUUIDString());
        e->setContent(QStringLiteral("note %1").arg(QString::fromLatin1(tag)));
        e->setEmbedding(std::vector<float>{1, 0});
        e->setEmbeddingProvider(QString::fromLatin1(tag));
        root->context().insert(e);
    }
    ASSERT_TRUE(root->context().save().has_value());
    ASSERT_TRUE(test::runUntil([&] { return settings->memoryCount() == 4; }));
    EXPECT_EQ(settings->countLine(), QStringLiteral("4 memories stored"));
    QStringList rows;
    for (const auto &r : settings->providerRows())
        rows << r.toMap().value(QStringLiteral("label")).toString() + u'/' + r.toMap().value(QStringLiteral("count")).toString();
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Contextual/1 entries"), QStringLiteral("On-Device/2 entries"),
                                 QStringLiteral("Openai/1 entries")}));
    EXPECT_EQ(settings->entriesToMigrate(), 2);

    // Every change goes to its service at once.
    settings->setAutoStore(false);
    EXPECT_FALSE(root->memory().memory->autoStoreEnabled());
    EXPECT_FALSE(settings->explanationLines().join(u' ').contains(QStringLiteral("deduplication")));
    settings->setSmartExtraction(false);
    EXPECT_FALSE(root->memory().extraction->smartExtractionEnabled());
    for (const auto &[moved, reads] : std::vector<std::pair<double, float>>{{0.93, 0.8f}, {0.12, 0.2f}, {0.47, 0.45f}, {0.6, 0.6f}}) {
        settings->setSimilarityThreshold(moved);
        EXPECT_FLOAT_EQ(root->memory().memory->similarityThreshold(), reads) << moved;
    }
    settings->chooseProvider(2);  // OpenAI
    EXPECT_EQ(root->embedding()->selectedProvider(), embedding::EmbeddingProvider::openai);
    EXPECT_TRUE(settings->showsModelRow());
    EXPECT_EQ(settings->model(), QStringLiteral("text-embedding-3-small"));
    ASSERT_TRUE(test::runUntil([&] { return !settings->isFetchingModels(); }));
    EXPECT_EQ(settings->modelOptions(),
              (QStringList{QStringLiteral("text-embedding-3-small"), QStringLiteral("text-embedding-3-large")}));
    EXPECT_FALSE(settings->cloudExplanation().isEmpty());
    EXPECT_EQ(settings->entriesToMigrate(), 3);

    // Without consent the move is refused before anything is read: every entry failed, not
    // "0 migrated"; with consent but no key, each one fails and the first error is shown.
    settings->migrate();
    ASSERT_TRUE(test::runUntil([&] { return !settings->isMigrating(); }));
    EXPECT_TRUE(settings->migrationFailed());
    EXPECT_TRUE(settings->migrationStatus().startsWith(QStringLiteral("0 memories migrated, 3 failed: "))) << settings->migrationStatus().toStdString();
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    settings->migrate();
    ASSERT_TRUE(test::runUntil([&] { return !settings->isMigrating(); }));
    EXPECT_TRUE(settings->migrationStatus().contains(QStringLiteral("API key"))) << settings->migrationStatus().toStdString();

    // Custom: the enabled providers of the store, live; choosing one sets its address and
    // clears the model; None clears them.
    settings->chooseProvider(3);
    EXPECT_EQ(settings->customProviderOptions(), QVariantList{QStringLiteral("None")});
    EXPECT_TRUE(settings->showsNoCustomProvidersHint());
    EXPECT_FALSE(settings->showsModelRow());
    auto off = store::CustomProvider::make(QStringLiteral("p-off"), QStringLiteral("Off box"), QStringLiteral("http://127.0.0.1:9/v1"),
                                           false, store::currentDate());
    auto box = store::CustomProvider::make(QStringLiteral("p-box"), QStringLiteral("Box"), QStringLiteral("http://127.0.0.1:8/v1"),
                                           true, store::currentDate());
    root->context().insert(off);
    root->context().insert(box);
    ASSERT_TRUE(root->context().save().has_value());
    ASSERT_TRUE(test::runUntil([&] { return settings->customProviderOptions().size() == 2; }));
    EXPECT_EQ(settings->customProviderOptions(), (QVariantList{QStringLiteral("None"), QStringLiteral("Box")}));
    EXPECT_FALSE(settings->showsNoCustomProvidersHint());
    settings->chooseCustomProvider(1);
    EXPECT_EQ(root->embedding()->selectedCustomProviderId(), QStringLiteral("p-box"));
    EXPECT_EQ(root->embedding()->selectedCustomBaseURL(), QStringLiteral("http://127.0.0.1:8/v1"));
    settings->setModel(QStringLiteral("nomic"));
    EXPECT_EQ(root->embedding()->selectedCustomModel(), QStringLiteral("nomic"));
    EXPECT_EQ(settings->explanationLines().front(),
              QStringLiteral("Using Box (nomic) — an OpenAI-compatible provider you configured in Settings → Providers, e.g. Ollama."));
    settings->chooseCustomProvider(0);
    EXPECT_EQ(root->embedding()->selectedCustomProviderId(), std::nullopt);
    EXPECT_EQ(root->embedding()->selectedCustomBaseURL(), QString());
    EXPECT_EQ(root->embedding()->selectedCustomModel(), QString());
    EXPECT_FALSE(settings->showsModelRow());

    // Back on the device, the move succeeds; a search gives at most five.
    settings->chooseProvider(0);
    settings->migrate();
    ASSERT_TRUE(test::runUntil([&] { return !settings->isMigrating(); }));
    EXPECT_FALSE(settings->migrationFailed());
    EXPECT_EQ(settings->migrationStatus(), QStringLiteral("2 memories migrated"));
    ASSERT_TRUE(test::runUntil([&] { return settings->entriesToMigrate() == 0; }));
    for (int i = 0; i < 7; ++i) {
        chat::MemoryStoreRequest r;
        r.text = QStringLiteral("the otter boat number %1 is moored at the pier").arg(i);
        r.category = QStringLiteral("fact");
        ASSERT_TRUE(test::await(root->memory().memory->store(r, &root->context(), std::nullopt, {})));
    }
    settings->setSimilarityThreshold(0.2);
    settings->setSearchQuery(QStringLiteral("the otter boat moored at the pier"));
    settings->performSearch();
    ASSERT_TRUE(test::runUntil([&] { return !settings->isSearching(); }));
    EXPECT_EQ(settings->results()->count(), 5);
}

// The memory settings' backup: an export only the user can read, an import that says how many
// and what stopped it, a file too large refused unread, a clear the file refused said, and the
// digest on request.
TEST_F(AppRootTest, TheMemorySettingsExportImportClearAndTheDigest) {
    start();
    auto *window = root->mainWindow();
    window->setSelectedSection(shell::MacSidebarSection::memory);
    auto *settings = qobject_cast<memoryscreens::MemorySettingsViewModel *>(window->memorySettingsScreen());
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->canClearOrExport());
    EXPECT_TRUE(settings->memoriesFileFilters().front().contains(QStringLiteral("*.json")));
    for (const char *text : {"The boat is called Otter", "Tea in the morning, never coffee", "The spare key is under the pot"}) {
        chat::MemoryStoreRequest r;
        r.text = QString::fromLatin1(text);
        r.category = QStringLiteral("fact");
        r.tags = {QStringLiteral("home")};
        ASSERT_TRUE(test::await(root->memory().memory->store(r, &root->context(), std::nullopt, {})));
    }
    ASSERT_TRUE(test::runUntil([&] { return settings->canClearOrExport(); }));
    EXPECT_EQ(settings->clearConfirmation(), QStringLiteral("This will permanently delete all 3 stored memories. This cannot be undone."));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Pellix_Memories.json"));
    settings->exportTo(QUrl::fromLocalFile(file));
    EXPECT_EQ(settings->alertTitle(), QString());
    EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                               QFileDevice::WriteOther),
              QFileDevice::Permissions{}) << "private to the user";
    QFile exported(file);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(nlohmann::json::parse(exported.readAll().toStdString()).size(), 3u);
    settings->exportTo(QUrl::fromLocalFile(file + QStringLiteral("/inside-a-file.json")));
    EXPECT_EQ(settings->alertTitle(), QStringLiteral("Export Failed"));
    settings->dismissAlert();

    // A clear the file refused is said; the next one goes through.
    {
        auto refusal = root->context().container()->addWriteHook(std::make_shared<test::RefusingMemoryWrites>());
        settings->clearAll();
        ASSERT_TRUE(test::runUntil([&] { return !settings->alertTitle().isEmpty(); }));
        EXPECT_EQ(settings->alertTitle(), QStringLiteral("Couldn't Clear Memory"));
        settings->dismissAlert();
    }
    settings->clearAll();
    ASSERT_TRUE(test::runUntil([&] { return settings->memoryCount() == 0; }));
    EXPECT_EQ(settings->alertTitle(), QString());

    // Imported back, then again: the second adds nothing.
    const auto importAndWait = [&](const QString &path) {
        settings->importFrom(QUrl::fromLocalFile(path));
        EXPECT_TRUE(test::runUntil([&] { return !settings->alertTitle().isEmpty(); }));
        const QString message = settings->alertMessage();
        settings->dismissAlert();
        return message;
    };
    EXPECT_EQ(importAndWait(file), QStringLiteral("3 memories imported successfully."));
    EXPECT_EQ(importAndWait(file), QStringLiteral("0 memories imported successfully."));
    // An embedder that fails stops it, and the message says why: OpenAI allowed for this
    // background work, but no key.
    root->embedding()->setSelectedProvider(embedding::EmbeddingProvider::openai);
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    const QString refused = importAndWait(file);
    EXPECT_TRUE(refused.startsWith(QStringLiteral("0 memories imported successfully. The import stopped: "))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("OpenAI"))) << refused.toStdString();

    // Too large: refused before a byte is read.
    QFile big(dir.filePath(QStringLiteral("big.json")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(memoryscreens::MemorySettingsViewModel::maxImportBytes + 1));
    big.close();
    settings->importFrom(QUrl::fromLocalFile(big.fileName()));
    EXPECT_EQ(settings->alertTitle(), QStringLiteral("Import Failed"));
    settings->dismissAlert();

    // The digest on request: with no model for background work it says why.
    settings->generateDigest();
    EXPECT_TRUE(settings->isGeneratingDigest());
    ASSERT_TRUE(test::runUntil([&] { return !settings->isGeneratingDigest(); }));
    EXPECT_FALSE(settings->digestText().isEmpty());
    EXPECT_TRUE(settings->digestText().contains(QStringLiteral("No on-device model")) ||
                settings->digestText().contains(QStringLiteral("Not enough recent memories")))
        << settings->digestText().toStdString();
}

// "Generate digest now" on the downloaded tiny model: the root picks it for background work and
// the digest comes back through the in-process local client and is stored as a summary.
TEST_F(AppRootTest, TheDigestIsGeneratedNowOnTheDownloadedModel) {
    QString why;
    const QString server = test::LlamaServerPeer::findServer(&why);
    ASSERT_FALSE(server.isEmpty()) << why.toStdString();
    const QString tiny = test::LlamaServerPeer::ensureTinyModel(server, &why);
    ASSERT_FALSE(tiny.isEmpty()) << why.toStdString();
    start();
    const auto imported = test::await(root->localModels()->importLocalFile(tiny));
    ASSERT_TRUE(imported.has_value());
    root->localModels()->catalog()->setContextSize(2048, imported->id);
    for (const char *text : {"The boat is called Otter", "Tea in the morning, never coffee", "The spare key is under the pot"}) {
        chat::MemoryStoreRequest r;
        r.text = QString::fromLatin1(text);
        r.category = QStringLiteral("fact");
        ASSERT_TRUE(test::await(root->memory().memory->store(r, &root->context(), std::nullopt, {})));
    }
    auto *window = root->mainWindow();
    window->setSelectedSection(shell::MacSidebarSection::memory);
    auto *settings = qobject_cast<memoryscreens::MemorySettingsViewModel *>(window->memorySettingsScreen());
    ASSERT_TRUE(settings);
    settings->generateDigest();
    ASSERT_TRUE(test::runUntil([&] { return !settings->isGeneratingDigest(); }, test::localRunLimit));
    const QString shown = settings->digestText();
    EXPECT_FALSE(shown.contains(QStringLiteral("No on-device model"))) << shown.toStdString();
    auto summaries = root->context().fetch(store::FetchDescriptor<store::MemoryEntry>(
        store::Predicate::equal(QStringLiteral("category"), QStringLiteral("summary"))));
    ASSERT_TRUE(summaries.has_value());
    ASSERT_EQ(summaries->size(), 1u) << shown.toStdString();
    EXPECT_EQ(summaries->front()->content(), shown) << "the screen shows the stored digest";
}

// The embedding models of the chosen custom provider come from its own list; a provider the
// user turned off is asked nothing, and a list for a provider left meanwhile is dropped.
TEST_F(AppRootTest, TheMemorySettingsListTheModelsOfAProviderThatIsOn) {
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"object":"list","data":[{"id":"embed-a"},{"id":"embed-b"}]})",
                                 {{"Content-Type", "application/json"}});
    });
    start();
    auto box = store::CustomProvider::make(QStringLiteral("p-box"), QStringLiteral("Box"), server.url(QStringLiteral("/v1")),
                                           true, store::currentDate());
    root->context().insert(box);
    ASSERT_TRUE(root->context().save().has_value());
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::memory);
    auto *settings = qobject_cast<memoryscreens::MemorySettingsViewModel *>(root->mainWindow()->memorySettingsScreen());
    ASSERT_TRUE(settings);
    settings->chooseProvider(3);
    EXPECT_FALSE(settings->isFetchingModels()) << "no provider chosen yet";
    settings->chooseCustomProvider(1);
    EXPECT_TRUE(settings->isFetchingModels());
    ASSERT_TRUE(test::runUntil([&] { return !settings->isFetchingModels(); }));
    EXPECT_EQ(settings->modelOptions(), (QStringList{QStringLiteral("embed-a"), QStringLiteral("embed-b")}));
    settings->setModel(QStringLiteral("embed-custom"));
    EXPECT_EQ(settings->modelOptions().front(), QStringLiteral("embed-custom")) << "the current model stays first";
    const size_t asked = server.requests().size();
    EXPECT_GE(asked, 1u);

    // Turned off: nothing is sent to it.
    box->setIsEnabled(false);
    ASSERT_TRUE(root->context().save().has_value());
    test::spinFor(std::chrono::milliseconds(50));
    settings->fetchModels();
    EXPECT_FALSE(settings->isFetchingModels());
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(server.requests().size(), asked);

    // A list that comes back after the choice changed is dropped.
    box->setIsEnabled(true);
    ASSERT_TRUE(root->context().save().has_value());
    test::spinFor(std::chrono::milliseconds(50));
    settings->fetchModels();
    settings->chooseProvider(0);
    ASSERT_TRUE(test::runUntil([&] { return !settings->isFetchingModels(); }));
    EXPECT_TRUE(settings->modelOptions().isEmpty());
}

// The knowledge bases the memory section leads to: a base made with its embedder, documents
// added to it (one without text skipped), a provider that may not be used refused, and a
// delete asked first.
TEST_F(AppRootTest, KnowledgeBasesAreMadeFilledRefusedAndDeleted) {
    start();
    auto *screen = knowledgeBasesScreen();
    ASSERT_TRUE(screen);
    QAbstractItemModelTester tester(screen->bases(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(screen->bases()->count(), 0);
    EXPECT_TRUE(screen->documentFilters().front().contains(QStringLiteral("*.pdf")));
    EXPECT_TRUE(screen->documentFilters().front().contains(QStringLiteral("*.md")));

    screen->setNewName(QStringLiteral("   "));
    EXPECT_FALSE(screen->canCreate());
    screen->setNewProvider(2);
    screen->cancelNew();
    EXPECT_EQ(screen->newName(), QString());
    EXPECT_EQ(screen->newProvider(), 2) << "the provider stays for the next sheet";
    EXPECT_FALSE(screen->cloudExplanation().isEmpty());
    screen->setNewProvider(0);
    screen->setNewName(QStringLiteral("  Docs  "));
    screen->create();
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->count() == 1; }));
    const QString docs = screen->bases()->bases().front().id;
    EXPECT_EQ(screen->bases()->bases().front().name, QStringLiteral("Docs"));
    EXPECT_EQ(screen->bases()->index(0).data(memoryscreens::KnowledgeBaseListModel::DetailsRole).toString(),
              QStringLiteral("0 documents · 0 chunks · On-Device (Word Hashing)"));

    // Two readable files and one without text.
    QTemporaryDir dir;
    const auto write = [&](const QString &name, const QString &text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return QUrl::fromLocalFile(f.fileName());
    };
    QString longText, shortText;
    for (int i = 0; i < 90; ++i) longText += QStringLiteral("Otters hold hands while they sleep, sentence %1. ").arg(i);
    for (int i = 0; i < 40; ++i) shortText += QStringLiteral("The lighthouse keeper logs the tide, entry %1. ").arg(i);
    const int longChunks = int(knowledge::KnowledgeBaseService::chunk(longText, 900, 120).size());
    const int shortChunks = int(knowledge::KnowledgeBaseService::chunk(shortText, 900, 120).size());
    screen->importFiles({write(QStringLiteral("otters.txt"), longText), write(QStringLiteral("tides.md"), shortText),
                         write(QStringLiteral("empty.txt"), QString())},
                        docs);
    ASSERT_TRUE(test::runUntil([&] { return screen->importStatus().startsWith(QStringLiteral("Added")); }));
    EXPECT_EQ(screen->importStatus(), QStringLiteral("Added 2 documents · %1 chunks · Skipped (no readable text): empty.txt")
                                          .arg(longChunks + shortChunks));
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->bases().front().documentCount == 2; }));
    EXPECT_EQ(screen->bases()->bases().front().chunkCount, longChunks + shortChunks);

    // A base on OpenAI before cloud use is allowed stores nothing and says why.
    screen->setNewProvider(2);
    screen->setNewName(QStringLiteral("Cloud"));
    screen->create();
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->count() == 2; }));
    const QString cloud = screen->bases()->bases().front().id;
    screen->importFiles({write(QStringLiteral("more.txt"), shortText)}, cloud);
    ASSERT_TRUE(test::runUntil([&] { return screen->importStatus().startsWith(QStringLiteral("Added 0")); }));
    EXPECT_TRUE(screen->importStatus().startsWith(QStringLiteral("Added 0 documents · 0 chunks · "))) << screen->importStatus().toStdString();
    EXPECT_TRUE(screen->importStatus().contains(QStringLiteral("OpenAI"))) << screen->importStatus().toStdString();

    // Delete: asked first; cancelling keeps it.
    screen->askToDelete(docs);
    EXPECT_TRUE(screen->confirmingDelete());
    screen->cancelDelete();
    EXPECT_FALSE(screen->confirmingDelete());
    EXPECT_EQ(screen->bases()->count(), 2);
    screen->askToDelete(docs);
    screen->deletePending();
    EXPECT_FALSE(screen->confirmingDelete());
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->count() == 1; }));
    EXPECT_EQ(screen->bases()->bases().front().id, cloud);
}

// Picked documents are read on the pool, never the window's thread, and a hostile page (nested
// past the bound, closed by stray end tags) is skipped with the readable file beside it kept.
TEST_F(AppRootTest, KnowledgeImportsReadPickedFilesOnThePoolAndSkipHostileOnes) {
    start();
    auto *screen = knowledgeBasesScreen();
    ASSERT_TRUE(screen);
    screen->setNewProvider(0);
    screen->setNewName(QStringLiteral("Pages"));
    screen->create();
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->count() == 1; }));
    const QString pages = screen->bases()->bases().front().id;

    QTemporaryDir dir;
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QUrl::fromLocalFile(f.fileName());
    };
    QByteArray deep;
    for (int i = 0; i < 20000; ++i) deep += "<div>word ";
    for (int i = 0; i < 20000; ++i) deep += "</span>";
    screen->importFiles({write(QStringLiteral("deep.html"), deep),
                         write(QStringLiteral("tides.html"), "<p>The lighthouse keeper logs the tide.</p>")},
                        pages);
    ASSERT_TRUE(test::runUntil([&] { return screen->importStatus().startsWith(QStringLiteral("Added")); }, std::chrono::seconds(30)));
    EXPECT_EQ(screen->importStatus(), QStringLiteral("Added 1 document · 1 chunks · Skipped (no readable text): deep.html"));

    // The same screen over a reader that notes its thread.
    std::atomic<int> onPool = 0, onWindow = 0;
    knowledge::KnowledgeBaseService::Dependencies d;
    d.embedding = root->embedding();
    d.extractor = [&](const QString &path, std::stop_token) {
        (QThread::currentThread() == qApp->thread() ? onWindow : onPool) += 1;
        return documenttext::DocumentTextExtractor::extract(path);
    };
    auto knowledge = std::make_shared<knowledge::KnowledgeBaseService>(std::move(d));
    memoryscreens::KnowledgeBasesViewModel other({knowledge, root->embedding(), &root->context(), nullptr});
    other.importFiles({write(QStringLiteral("more.html"), "<p>More about tides.</p>")}, pages);
    ASSERT_TRUE(test::runUntil([&] { return other.importStatus().startsWith(QStringLiteral("Added")); }, std::chrono::seconds(30)));
    EXPECT_EQ(onPool, 1);
    EXPECT_EQ(onWindow, 0) << "a picked file was read on the window's thread";
}

// A watched folder's base shows on the knowledge bases screen as the folder's: marked watched,
// neither deleted nor filled from there, while the user's own base beside it still is.
TEST_F(AppRootTest, AWatchedFoldersBaseIsMarkedAndKeptFromTheKnowledgeScreen) {
    QTemporaryDir docs;
    {
        QFile f(docs.filePath(QStringLiteral("handbook.md")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Holidays are 25 days a year.");
    }
    start();
    root->mainWindowShown();  // the folders start with the launch work
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    auto *screen = knowledgeBasesScreen();
    ASSERT_TRUE(screen);
    screen->setNewName(QStringLiteral("Mine"));
    screen->create();
    ASSERT_TRUE(test::runUntil([&] { return screen->bases()->count() == 1; }));
    const QString mine = screen->bases()->bases().front().id;

    const auto folder = root->knowledgeIndex()->addFolder(docs.path(), embedding::EmbeddingProvider::local);
    ASSERT_TRUE(folder.has_value()) << folder.error().toStdString();
    test::await(root->knowledgeIndex()->waitUntilIdle());
    const auto row = [&](const QString &id) {
        for (int i = 0; i < screen->bases()->rowCount(); ++i)
            if (screen->bases()->index(i).data(memoryscreens::KnowledgeBaseListModel::BaseIdRole).toString() == id)
                return screen->bases()->index(i);
        return QModelIndex();
    };
    ASSERT_TRUE(test::runUntil([&] { return row(folder->knowledgeBaseId).isValid(); }));
    EXPECT_TRUE(row(folder->knowledgeBaseId).data(memoryscreens::KnowledgeBaseListModel::IsWatchedRole).toBool());
    EXPECT_FALSE(row(mine).data(memoryscreens::KnowledgeBaseListModel::IsWatchedRole).toBool());

    screen->askToDelete(folder->knowledgeBaseId);
    EXPECT_FALSE(screen->confirmingDelete());
    screen->deletePending();
    QTemporaryFile extra;  // outside the folder: its watcher must not see it
    ASSERT_TRUE(extra.open());
    extra.write("The lighthouse keeper logs the tide.");
    extra.close();
    screen->importFiles({QUrl::fromLocalFile(extra.fileName())}, folder->knowledgeBaseId);
    EXPECT_EQ(screen->importStatus(), QString());
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(screen->importStatus(), QString()) << "nothing was imported";
    ASSERT_TRUE(row(folder->knowledgeBaseId).isValid()) << "the folder's base stays";
    EXPECT_EQ(root->knowledgeIndex()->folderForKnowledgeBase(folder->knowledgeBaseId)->id, folder->id);

    // Forgetting the folder gives the screen a base of the user's own or none.
    root->knowledgeIndex()->forget(folder->id);
    test::await(root->knowledgeIndex()->waitUntilIdle());
    ASSERT_TRUE(test::runUntil([&] {
        const auto r = row(folder->knowledgeBaseId);
        return !r.isValid() || !r.data(memoryscreens::KnowledgeBaseListModel::IsWatchedRole).toBool();
    }));
    screen->askToDelete(mine);
    EXPECT_TRUE(screen->confirmingDelete());
    screen->cancelDelete();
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

    // The month's spend, read from the store as the cap reads it, counts the speaker choices.
    qint64 choices = 0;
    for (const auto &r : server.requests())
        choices += !nlohmann::json::parse(r.body.toStdString(), nullptr, false).value("stream", false);
    EXPECT_EQ(choices, 2);
    budget::StoreMonthSpend spend(root->context().container(), nullptr, budget::EmptyPriceBook::instance());
    const double expected = budget::UsageCostEstimator::estimateCost(QStringLiteral("openai"), QStringLiteral("gpt-4o"),
                                                                     1000 * choices, 0, llm::CacheUsage::none(),
                                                                     budget::EmptyPriceBook::instance());
    EXPECT_GT(expected, 0);
    EXPECT_NEAR(spend.spendSince(0), expected, 1e-12);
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
    // On a loaded machine a stall can cost the utterance (capture keeps its newest frames): ask again.
    bool saved = false;
    for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
        std::thread feeder([&] { daemon.feedMicrophone(mic); });
        saved = test::runUntil([&] { return thread->messages().size() >= 2; }, std::chrono::seconds(15));
        feeder.join();
    }
    ASSERT_TRUE(saved) << "no answered turn was saved: " << thread->messages().size() << " messages, state "
                       << voice::rawValue(start->runtime()->state()).toStdString() << ", notice "
                       << start->runtime()->notice().value_or(QString()).toStdString() << ", error "
                       << start->runtime()->errorMessage().value_or(QString()).toStdString() << ", requests "
                       << server.requests().size() << ", lines " << start->runtime()->lines().size();
    const auto messages = thread->messages();
    EXPECT_EQ(messages[0]->role(), store::MessageRole::user);
    EXPECT_FALSE(messages[0]->content().isEmpty());
    EXPECT_EQ(messages[0]->providerType(), QStringLiteral("voice"));
    EXPECT_EQ(messages[0]->providerModel(), QStringLiteral("On this device"));
    EXPECT_EQ(messages[1]->content(), QStringLiteral("It is sunny and warm today."));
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

namespace {

// A scripted model reply with one tool call, and one with text only.
test::ScriptedLLMClient::Reply scriptedCall(const QString &name, const QString &args) {
    llm::LLMEvent e;
    e.extra().toolCalls = std::vector<llm::LLMToolCall>{{QStringLiteral("c"), name, args}};
    return test::ScriptedLLMClient::Reply{{e, test::ScriptedLLMClient::stop()}, nullptr, false};
}
test::ScriptedLLMClient::Reply scriptedSay(const QString &t) {
    return test::ScriptedLLMClient::Reply{{test::ScriptedLLMClient::text(t), test::ScriptedLLMClient::stop()}, nullptr, false};
}

}  // namespace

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

    const auto call = scriptedCall;
    const auto say = scriptedSay;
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
    EXPECT_EQ(test::await(engine->undo(*id, run->changes[0].id, false)), work::WorkFileService::UndoResult::undone());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), QByteArray("old\n"));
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
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 's'));
    }
    const QString hard = chosen.filePath(QStringLiteral("h.txt"));
    ASSERT_EQ(::link(QFile::encodeName(secret).constData(), QFile::encodeName(hard).constData()), 0);
    const work::WorkFolder folder{QStringLiteral("6c0f8c52-0000-4000-8000-000000000003"), QStringLiteral("Docs"),
                                  root->workFolders()->makeBookmark(chosen.path()), chosen.path()};
    const work::WorkProject project{QStringLiteral("p-hard"), QStringLiteral("Project"), 1, {folder}};
    root->workStore()->saveProjects({project});

    const auto call = scriptedCall;
    const auto say = scriptedSay;
    auto client = std::make_shared<test::ScriptedLLMClient>();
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
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::waitingApproval; }));
    const QString link = QStringLiteral("That path goes through a symbolic link; Work Mode never follows links.");
    auto run = *engine->run(*id);
    ASSERT_EQ(run.steps.size(), 3u);
    EXPECT_EQ(run.steps[0].status, work::WorkStepStatus::failed);
    EXPECT_EQ(run.steps[0].resultExcerpt, link);
    EXPECT_EQ(run.steps[1].status, work::WorkStepStatus::failed) << "no approval asked for a key given twice";
    EXPECT_EQ(run.steps[1].resultExcerpt, QStringLiteral("The tool's arguments cannot be used: a key appears twice."));
    ASSERT_TRUE(run.approval);
    EXPECT_EQ(run.approval->tool, QStringLiteral("work_delete_file"));
    EXPECT_EQ(run.approval->detail, QStringLiteral("Delete Docs/h.txt\nA copy is kept so the run can be undone."))
        << "the card shows nothing of the outside file";
    EXPECT_EQ(engine->decide(*id, run.approval->id, true, work::WorkDecisionSource::mac),
              work::WorkDecisionResult::applied(work::WorkApprovalResolution::approved));
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::completed; }));
    run = *engine->run(*id);
    EXPECT_EQ(run.steps[2].status, work::WorkStepStatus::failed);
    EXPECT_EQ(run.steps[2].resultExcerpt, link);
    EXPECT_TRUE(run.changes.empty()) << "nothing to undo, so nothing an undo could copy in";
    EXPECT_FALSE(QFileInfo::exists(chosen.filePath(QStringLiteral("n.txt"))));
    EXPECT_TRUE(QFileInfo::exists(hard));
    QFile kept(secret);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(3000, 's'));
    const QDir copies(root->workStore()->directory());
    QDirIterator it(copies.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(QByteArray(100, 's'))) << it.filePath().toStdString();
    }
    engine->deleteRun(*id);
}

namespace {

// The window's content as main() shows it, at a size of its own.
bool showContent(QQuickView &view, shell::MainWindowViewModel *window, QSize size) {
    design::installDesign(*view.engine());
    view.setInitialProperties({{QStringLiteral("window"), QVariant::fromValue(window)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(size);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Shell/qml/ContentView.qml")));
    if (view.status() != QQuickView::Ready) return false;
    view.show();
    return true;
}

// Through the visual tree: delegates have no QObject parent.
QQuickItem *findNamed(QQuickItem *item, const QString &name) {
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findNamed(child, name)) return found;
    return nullptr;
}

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
    const auto config = everythingServer();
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
    readyOnLlama(peer);
    auto agent = store::StandingAgent::make(text::makeUUIDString(), QStringLiteral("Poet"), QStringLiteral("Write one line."),
                                            QStringLiteral("my-llama"), peer.modelName(), true,
                                            store::StandingAgentFrequency::daily, 9, std::nullopt, std::nullopt,
                                            store::currentDate(), std::nullopt, QStringLiteral("pencil"), QStringLiteral("#FF9500"));
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());

    const bool delivered = test::await(root->agents()->standing->run(agent->id(), &root->context(),
                                                                     agents::StandingAgentRunner::Trigger::manual),
                                       test::localRunLimit);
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

// Work mode's runtime: the root installs it over its engine and store, the sidebar shows Work
// with its two screens, and a project's run is planned, approved, shown and undone through it.
TEST_F(AppRootTest, WorkModeShowsInTheSidebarAndRunsThroughTheRootsRuntime) {
    start();
    const auto runtime = root->workRuntime();
    ASSERT_TRUE(runtime && root->workHost() && root->workModels());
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
    root->workHost()->appBecameActive();
    EXPECT_TRUE(window->visibleSections().contains(shell::MacSidebarSection::work));

    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    QFile notes(chosen.filePath(QStringLiteral("notes.md")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("old\n");
    notes.close();
    const auto project = runtime->createProject(QStringLiteral("Notes"), {chosen.path()});
    ASSERT_EQ(project.folders.size(), 1u);
    EXPECT_TRUE(project.folders[0].bookmark) << "the root's folder access makes bookmarks";
    EXPECT_EQ(root->workStore()->loadProjects().size(), 1u);
    const QString folderName = project.folders[0].name;
    auto *column = qobject_cast<workviews::WorkProjectsColumnModel *>(window->workProjectsColumn());
    ASSERT_TRUE(column) << "the Work section's column has its model";
    ASSERT_EQ(column->rows().count(), 1);
    EXPECT_EQ(column->rows().rows()[0].value(QStringLiteral("subtitle")).toString(), QStringLiteral("1 folder \u00B7 0 runs"));
    EXPECT_EQ(column->selectedProjectId(), project.id);
    {
        // The window's Work section shows the column with the project's row.
        QQuickView view;
        ASSERT_TRUE(showContent(view, window, QSize(1100, 700)));
        ASSERT_TRUE(test::runUntil([&] { return findNamed(view.rootObject(), QStringLiteral("work-project-") + project.id); }));
    }

    auto client = std::make_shared<test::ScriptedLLMClient>();
    const auto say = [](const QString &t) {
        return test::ScriptedLLMClient::Reply{{test::ScriptedLLMClient::text(t), test::ScriptedLLMClient::stop()}, nullptr, false};
    };
    llm::LLMEvent write;
    write.extra().toolCalls = std::vector<llm::LLMToolCall>{
        {QStringLiteral("c"), QStringLiteral("work_write_file"),
         QStringLiteral("{\"path\":\"%1/notes.md\",\"content\":\"new\\n\"}").arg(folderName)}};
    client->replies = {say(QStringLiteral("1. Rewrite the notes")),
                       test::ScriptedLLMClient::Reply{{write, test::ScriptedLLMClient::stop()}, nullptr, false},
                       say(QStringLiteral("Rewrote the notes."))};
    runtime->startRun(QStringLiteral("Rewrite the notes"), QStringLiteral("scripted"), QStringLiteral("m"),
                      std::make_shared<work::LLMWorkModel>(QStringLiteral("scripted"), QStringLiteral("m"), client, QString(), QString()));
    ASSERT_TRUE(runtime->selectedRunId());
    const QString id = *runtime->selectedRunId();
    const auto state = [&] { return runtime->run(id) ? runtime->run(id)->state : work::WorkRunState::failed; };
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::planReady; }));
    runtime->beginRun(id);
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::waitingApproval; }));
    runtime->decide(id, true);
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::completed; }));
    const auto run = *runtime->run(id);
    ASSERT_EQ(run.changes.size(), 1u);
    EXPECT_TRUE(runtime->diff(id, run.changes[0]).endsWith(QStringLiteral("-old\n+new\n")));
    runtime->undo(id, run.changes[0].id, false);
    ASSERT_TRUE(test::runUntil([&] { return runtime->banner() == workruntime::WorkCopy::undone; }));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("old\n"));
    notes.close();

    // The root's model factory: without consent a plan on a server elsewhere is refused before
    // anything is sent, while a server on this machine needs none and is asked.
    test::ScriptedServer server;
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
    EXPECT_EQ(plan(QStringLiteral("far-server"), QStringLiteral("https://models.example.com/v1")),
              budget::AIConsentManager::ConsentRequiredError(QStringLiteral("far-server")).errorDescription());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_NE(plan(QStringLiteral("my-server"), server.url(QStringLiteral("/v1"))),
              budget::AIConsentManager::ConsentRequiredError(QStringLiteral("my-server")).errorDescription());
    EXPECT_FALSE(server.requests().empty()) << "the server on this machine was asked without consent";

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

    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    QFile notes(chosen.filePath(QStringLiteral("notes.md")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("old\n");
    notes.close();
    const auto runtime = root->workRuntime();
    const auto project = runtime->createProject(QStringLiteral("Notes"), {chosen.path()});
    ASSERT_TRUE(pane->hasProject());
    const QString args = QStringLiteral(R"({"path":"%1/notes.md","content":"new\n"})").arg(project.folders.at(0).name);
    server.enqueue(streamedReply("1. Rewrite the notes"));
    server.enqueue(streamedReply("", "work_write_file", args.toUtf8().constData()));
    server.enqueue(streamedReply("Rewrote the notes."));

    QQuickView view;
    ASSERT_TRUE(showContent(view, window, QSize(1400, 760)));
    const auto findIn = findNamed;
    ASSERT_TRUE(test::runUntil([&] { return findIn(view.rootObject(), QStringLiteral("work.detail")); }));
    const auto shoot = [&](const QString &name) {
        test::runUntil([] { return false; }, std::chrono::milliseconds(150));
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        EXPECT_TRUE(view.grabWindow().save(QDir(folder).filePath(name)));
    };

    pane->setGoal(QStringLiteral("Rewrite the notes"));
    pane->setAgentId(agent->id());  // the launch seeds agents of its own
    ASSERT_TRUE(pane->canMakePlan());
    pane->makePlan();
    ASSERT_TRUE(runtime->selectedRunId());
    const QString id = *runtime->selectedRunId();
    const auto state = [&] { return runtime->run(id) ? runtime->run(id)->state : work::WorkRunState::failed; };
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::planReady; })) << pane->error().toStdString();
    EXPECT_EQ(pane->planLines(), QStringList{QStringLiteral("1. Rewrite the notes")});
    pane->runPlan();
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::waitingApproval; })) << pane->error().toStdString();
    EXPECT_TRUE(pane->hasApproval());
    shoot(QStringLiteral("work-app-approval.png"));
    pane->approve();
    ASSERT_TRUE(test::runUntil([&] { return state() == work::WorkRunState::completed; })) << pane->error().toStdString();
    EXPECT_EQ(pane->summary(), QStringLiteral("Rewrote the notes."));
    EXPECT_EQ(server.requests().size(), 3u);

    auto &changes = pane->changes();
    const QString changeId = runtime->run(id)->changes.at(0).id;
    changes.toggleDiff(changeId);
    EXPECT_TRUE(changes.changes().at(0).toMap().value(QStringLiteral("diff")).toString().endsWith(QStringLiteral("-old\n+new\n")));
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
    pane->newRun();
    pane->setGoal(QStringLiteral("Rewrite again"));
    pane->makePlan();
    const QString again = runtime->selectedRunId().value_or(QString());
    ASSERT_NE(again, id);
    const auto stateOf = [&] { return runtime->run(again) ? runtime->run(again)->state : work::WorkRunState::failed; };
    ASSERT_TRUE(test::runUntil([&] { return stateOf() == work::WorkRunState::planReady; }));
    pane->runPlan();
    ASSERT_TRUE(test::runUntil([&] { return stateOf() == work::WorkRunState::waitingApproval; }));
    pane->approve();
    ASSERT_TRUE(test::runUntil([&] { return stateOf() == work::WorkRunState::completed; }));
    const QString second = runtime->run(again)->changes.at(0).id;
    const QByteArray edited("my own words\r\nkept\n");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
    notes.write(edited);
    notes.close();
    changes.undo(second);
    ASSERT_TRUE(test::runUntil([&] { return pane->banner() == workruntime::WorkCopy::undoRefused; }));
    changes.restoreAnyway(second);
    ASSERT_TRUE(test::runUntil([&] { return pane->banner() == workruntime::WorkCopy::undone; }));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("old\n"));
    notes.close();
    ASSERT_TRUE(changes.changes().at(0).toMap().value(QStringLiteral("hasAside")).toBool());
    ASSERT_TRUE(test::runUntil([&] { return findIn(view.rootObject(), QStringLiteral("work-save-mine-") + second); }));
    shoot(QStringLiteral("work-app-restored.png"));
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("notes (mine).md"));
    ASSERT_TRUE(changes.saveAside(second, QUrl::fromLocalFile(target)));
    QFile mine(target);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), edited);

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
    loadWindow(engine);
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
    loadWindow(engine);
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
    // One slot with the model's whole context.
    test::LlamaServerPeer::Options options;
    options.parallelSlots = 1;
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

namespace {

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
    EXPECT_TRUE(context.save().has_value());
    return agent;
}

}  // namespace

// The Agents section's Autonomous Agents sheet over the root: a run set up there parks a server's
// tool (server-everything's echo over stdio) until approved and completes; a second run's call
// is denied with a reason; the list then shows both. Each screen is drawn in light and dark.
TEST_F(AppRootTest, TheAutonomousAgentsSheetRunsApprovesAndDenies) {
    const QString missing = test::McpPeers::missing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    test::ScriptedServer server;
    server.enqueue(streamedReply("Echo it first.", "EveryThing_echo", R"({"message":"hello from the sheet"})"));
    server.enqueue(streamedReply("It echoed."));
    server.enqueue(streamedReply("", "EveryThing_echo", "{\"message\":\"\xE2\x80\xAE" "evil\"}"));
    useOpenAIAt(server);
    readyToSend();
    const auto config = everythingServer();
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
    shootBothSchemes(window, QStringLiteral("autonomous-setup"), QStringLiteral("autonomous-setup-sheet"));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("autonomous-start")), "clicked");
    ASSERT_TRUE(setup->run());
    // The pushed view starts the run when it shows.
    ASSERT_TRUE(test::runUntil([&] { return setup->run()->canAnswer(); }, std::chrono::seconds(90)))
        << setup->run()->errorMessage().toStdString();
    EXPECT_EQ(setup->run()->pendingToolName(), QStringLiteral("EveryThing_echo"));
    shootBothSchemes(window, QStringLiteral("autonomous-approval"), QStringLiteral("autonomous-approval-card"));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("autonomous-approve")), "clicked");
    auto &first = setup->run()->engine();
    ASSERT_TRUE(test::runUntil([&] { return first.currentRun()->status() == store::AutonomousAgentRunStatus::completed; },
                               std::chrono::seconds(60)));
    EXPECT_TRUE(first.steps()[0]->resultJSON().value_or(QString()).contains(QStringLiteral("hello from the sheet")));
    shootBothSchemes(window, QStringLiteral("autonomous-run"), QStringLiteral("autonomous-run-view"));

    // Back to the form, and a second Start is a run of its own.
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("autonomous-run-back")), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !setup->run(); }));
    setup->start();
    ASSERT_TRUE(setup->run());
    ASSERT_TRUE(test::runUntil([&] { return setup->run()->canAnswer(); }, std::chrono::seconds(60)));
    // The card shows the server's override as an escape, not as a reversal of what follows it.
    QQuickItem *arguments = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        arguments = test::findItem(window->contentItem(), QStringLiteral("tool-call-arguments"));
        return arguments && arguments->property("text").toString().contains(QStringLiteral("evil"));
    }));
    EXPECT_TRUE(arguments->property("text").toString().contains(QStringLiteral("\\u{202E}evil")));
    setup->run()->askToDeny();
    setup->run()->setDenyReason(QStringLiteral("Not that one"));
    setup->run()->confirmDeny();
    EXPECT_EQ(setup->run()->engine().currentRun()->status(), store::AutonomousAgentRunStatus::failed);
    EXPECT_FALSE(setup->run()->hasPendingStep());
    runs->closeSetup();

    const int statusRole = runs->runsModel()->roleNames().key("statusWord");
    ASSERT_TRUE(test::runUntil([&] { return runs->runsModel()->rowCount() == 2; }));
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
    QPointer<agentscreens::AutonomousRunsViewModel> runs = root->agentScreens()->makeAutonomousRuns();
    runs->showSetup();
    auto *setup = runs->setup();
    setup->setGoal(QStringLiteral("Think."));
    const auto started = [&](test::Reply reply) -> agentscreens::AutonomousRunViewModel * {
        server.enqueue(std::move(reply));
        setup->start();
        setup->run()->shown();
        return setup->run();
    };
    enum class Ending { stop, killSwitch, leave };
    size_t asked = 0;
    for (const Ending ending : {Ending::stop, Ending::killSwitch, Ending::leave}) {
        auto *run = started(thinkingForever());
        // Ended once its request is out, so no later run is handed this one's reply.
        ++asked;
        ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == asked; }));
        EXPECT_TRUE(run->showsThinking());
        const auto record = run->engine().currentRun();
        if (ending == Ending::stop) run->stop();
        if (ending == Ending::killSwitch) root->notificationCenter()->post(shell::AppNotifications::computerUseKillSwitch);
        if (ending == Ending::leave) setup->back();
        ASSERT_TRUE(test::runUntil([&] { return record->status() == store::AutonomousAgentRunStatus::failed; }))
            << int(ending);
    }

    auto *waiting = started(streamedReply("", "mcp_write_file", R"({"path":"/tmp/never-written-by-agents","content":"x"})"));
    ASSERT_TRUE(test::runUntil([&] { return waiting->canAnswer(); }))
        << waiting->errorMessage().toStdString();
    const auto record = waiting->engine().currentRun();
    root->notificationCenter()->post(shell::AppNotifications::computerUseKillSwitch);
    setup->back();
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(record->status(), store::AutonomousAgentRunStatus::pendingApproval);
    // Reopened from the list, it still asks.
    runs->reload();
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
    QPointer<agentscreens::StandingAgentsViewModel> list =
        qobject_cast<agentscreens::StandingAgentsViewModel *>(sheet->property("list").value<QObject *>());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->agentsModel()->rowCount(), 2);
    shootBothSchemes(window, QStringLiteral("standing-list"), QStringLiteral("standing-row-") + made[0]->id());
    // The editor's folder picker lists the watched folders; the chosen one becomes the trigger.
    QTemporaryDir docs;
    ASSERT_TRUE(docs.isValid());
    const auto folder = root->knowledgeIndex()->addFolder(docs.path(), embedding::EmbeddingProvider::local);
    ASSERT_TRUE(folder.has_value()) << folder.error().toStdString();
    list->edit(made[0]->id());
    auto *editor = list->editor();
    ASSERT_EQ(editor->folderOptions().size(), 2);
    EXPECT_EQ(editor->folderOptions()[1].toMap().value("label").toString(), folder->folderName());
    EXPECT_FALSE(editor->folderNote().contains(QStringLiteral("add a watched folder")));
    editor->setTriggerFolderId(folder->id);
    shootBothSchemes(window, QStringLiteral("standing-editor"), QStringLiteral("standing-editor-sheet"));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("standing-editor-save")), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !list->editor(); })) << "Save closes the editor";
    EXPECT_EQ(agents::FolderTrigger::folderId(*defaults, made[0]->id()), std::optional<QString>(folder->id));
    root->knowledgeIndex()->forget(folder->id);
    test::await(root->knowledgeIndex()->waitUntilIdle());

    list->runNow(made[0]->id());
    EXPECT_EQ(list->runningAgentId(), made[0]->id());
    list->runNow(made[1]->id());
    EXPECT_EQ(list->runningAgentId(), made[0]->id()) << "one manual run at a time";
    ASSERT_TRUE(test::runUntil([&] { return root->agents()->standing->isRunning(made[0]->id()); }));
    QMetaObject::invokeMethod(test::findItem(window->contentItem(), QStringLiteral("standing-done")), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !list; })) << "the sheet closed mid-run";
    // Opened again while the run goes on, the sheet still shows it and still runs no second one.
    auto *again = root->agentScreens()->makeStandingAgents();
    EXPECT_EQ(again->runningAgentId(), made[0]->id());
    again->runNow(made[1]->id());
    ASSERT_TRUE(test::runUntil([&] { return !root->agents()->standing->isRunning(made[0]->id()); }, std::chrono::seconds(30)));
    EXPECT_GT(made[0]->lastRunAt().value_or(lastHour), lastHour) << made[0]->lastFailureReason().value_or("").toStdString();
    EXPECT_EQ(made[1]->lastRunAt(), lastHour) << "the second Run now was not queued";
    ASSERT_TRUE(test::runUntil([&] { return again->runningAgentId().isEmpty(); }));

    // Deleting an agent while it runs waits for its run: the row goes only once the run is over.
    again->runNow(made[1]->id());
    ASSERT_TRUE(test::runUntil([&] { return root->agents()->standing->isRunning(made[1]->id()); }));
    again->deleteAgent(made[1]->id());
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
    for (int i = 0; i < rows->rowCount(); ++i)
        if (rows->index(i, 0).data(nameRole).toString() == QStringLiteral("Data Analyst")) analyst = rows->index(i, 0).data(idRole).toString();
    ASSERT_FALSE(analyst.isEmpty());
    market->add(analyst);
    bool stored = false;
    const auto agents = root->context().fetch(store::FetchDescriptor<store::AgentProfile>());
    for (const auto &a : *agents) stored |= a->name() == "Data Analyst";
    EXPECT_TRUE(stored);
    shootBothSchemes(window, QStringLiteral("marketplace"), QStringLiteral("template-row-Data Analyst"));
    market->setSearchText(QStringLiteral("nothing like this"));
    shootBothSchemes(window, QStringLiteral("marketplace-no-results"), QStringLiteral("template-no-results"));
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
              QStringLiteral("Click a speaker label to rename it. The recording is kept at audio.m4a (0 bytes) on this "
                             "device only."));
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

// A discussion set up in the sheet starts through the root and its turns land in the window's
// live screen; the sheet and the screen are drawn.
TEST_F(AppRootTest, ADiscussionStartedFromTheSheetRunsInTheLiveScreen) {
    test::ScriptedServer server;
    // The report's reply waits this long, so its progress can be drawn.
    auto reportDelay = std::make_shared<std::atomic<int>>(0);
    server.setHandler([reportDelay](const test::ReceivedRequest &r) {
        const auto body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        // The sheet's model list: none, so the model stays as typed.
        if (!body.is_object()) return test::Reply::text(200, R"({"data":[]})", {{"Content-Type", "application/json"}});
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
    EXPECT_FALSE(sheet->canStart());
    sheet->setTopicTitle(QStringLiteral("Launch <img src=x>"));
    sheet->setInitialPrompt(QStringLiteral("Pick a date"));
    for (const auto &id : ids) sheet->toggleAgent(id);
    sheet->setMaxTurns(3);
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
    EXPECT_EQ(live->discussion().thread, main->selectedDiscussion()->thread);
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
    EXPECT_EQ(spoken().mid(0, 2), (QStringList{"Ada: Ada speaks", "Ben: Ben speaks"}));
    EXPECT_EQ(server.requests().back().header("Authorization"), QByteArray("Bearer sk-test-key"));
    ASSERT_TRUE(test::runUntil([&] { return live->panel() == QStringLiteral("complete"); }, std::chrono::seconds(30)));
    shoot(QStringLiteral("live-complete"), QStringLiteral("live-discussion-complete"));
    EXPECT_EQ(main->selectedDiscussion()->thread->discussionState(), store::DiscussionState::completed);
    // The report: made by the orchestrator's model through the root, stored, drawn.
    auto *reportButton = test::findItem(window->contentItem(), QStringLiteral("live-discussion-report"));
    ASSERT_TRUE(reportButton);
    reportDelay->store(1500);
    ASSERT_TRUE(QMetaObject::invokeMethod(reportButton, "clicked"));
    shoot(QStringLiteral("report-generating"), QStringLiteral("discussion-report-generating"));
    shoot(QStringLiteral("report"), QStringLiteral("discussion-report-body"));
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
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->revokeConsent();
    report->regenerate();
    shoot(QStringLiteral("report-refused"), QStringLiteral("discussion-report-try-again"));
    EXPECT_TRUE(discussion::DiscussionReport::fromJSON(main->selectedDiscussion()->thread->reportDataJSON().value_or(QString())));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    QMetaObject::invokeMethod(reportSheet, "close");
    ASSERT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), QStringLiteral("discussion-report-sheet")); }));

    // The title is drawn as text, never as markup.
    auto *title = test::findItem(window->contentItem(), QStringLiteral("live-discussion-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("textFormat").toInt(), int(Qt::PlainText));

    // Read again as a replay; Reopen makes it live with a new orchestrator.
    const auto thread = main->selectedDiscussion()->thread;
    const auto firstOrchestrator = main->selectedDiscussion()->orchestrator;
    main->setSelectedDiscussion(std::nullopt);
    main->setSelectedReplay(thread);
    EXPECT_EQ(main->detailRoute().screen, QStringLiteral("MacGroupChatReplayView"));
    ASSERT_TRUE(root->discussionScreens()->replayScreen());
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
    root->mainWindow()->selectThread(thread->id());
    auto *screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->canConfigureWorkflow());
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
    EXPECT_EQ(sheet->saveTitle(), "Start");
    ASSERT_TRUE(sheet->save());

    EXPECT_EQ(thread->mode(), store::ThreadMode::workflow);
    ASSERT_TRUE(agents::WorkflowSteps::fromJSON(thread->discussionConfigJSON()));
    EXPECT_NE(root->chats().live(thread)->workflowOrchestrator(), nullptr) << "the chat runs the new pipeline";
    EXPECT_EQ(screen->workflowPills().size(), 3);
    shoot(QStringLiteral("strip"), QStringLiteral("workflow-step-strip"));
    ASSERT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), QStringLiteral("workflow-setup-sheet")); }));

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
    auto *sheet = root->discussionScreens()->makeSetupSheet();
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
    live->appeared();
    ASSERT_TRUE(test::runUntil([&] { return live->panel() == QStringLiteral("composer"); }, std::chrono::minutes(1)));
    live->skipTurn();
    ASSERT_TRUE(test::runUntil([&] { return live->panel() == QStringLiteral("complete"); }, test::localRunLimit));
    live->refreshMessages();
    QStringList speakers;
    for (const auto &r : live->messagesModel()->rows())
        if (r.agentName && r.providerModel == peer.modelName()) speakers << *r.agentName;
    EXPECT_TRUE(speakers.contains(QStringLiteral("Ada"))) << speakers.join(u',').toStdString();
    EXPECT_EQ(root->mainWindow()->selectedDiscussion()->thread->discussionState(), store::DiscussionState::completed);
}
