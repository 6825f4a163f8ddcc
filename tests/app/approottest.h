/*
 * Builds a real AppRoot for a test and offers helpers that prepare it, drive its windows and take
 * pictures of them. A test fills the defaults, the keychain and the environment hook first and
 * then calls start(), which passes them to the root. readyToSend() and readyOnLlama() store their
 * keys and start the root themselves, while helpers that touch the store or a window need a root
 * that is already started. At the end, TearDown waits for the launch work before the fixture lets
 * go of the root. The free functions below the class write provider replies in the form each API
 * sends them.
 */
#pragma once

// The fixture of the tests of the assembled application: the real composition root over a
// private data root, with the keychain in memory and the providers' addresses pointed at
// loopback servers.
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

// One class for the suite's files: gtest takes one fixture type per test suite.
class AppRootTest : public ::testing::Test {
protected:
    // Settings written before the root is made, as a user's earlier session left them.
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    // Shared between test and root: a key saved through another manager over this backend before
    // start() is there when the root looks for it.
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    // Null until start(). Declared after the defaults and the keychain, so it is destroyed before
    // the fixture lets go of them.
    std::unique_ptr<app::AppRoot> root;

    // The memory section's knowledge bases screen, opened in the root's window.
    memoryscreens::KnowledgeBasesViewModel *knowledgeBasesScreen() {
        // Needs a started root. The section is selected before the destination inside it is
        // opened; the cast gives null if another screen is showing.
        auto *window = root->mainWindow();
        window->setSelectedSection(shell::MacSidebarSection::memory);
        window->openMemoryDestination(QStringLiteral("knowledgeBases"));
        return qobject_cast<memoryscreens::KnowledgeBasesViewModel *>(window->memoryScreen());
    }

    // The launch work the window starts holds the root's services until it ends.
    void TearDown() override {
        // A test that never called start() has nothing to wait for. If the wait runs out, the test
        // fails but the teardown still goes on.
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }

    // What a test changes in the root's environment before the root is built.
    std::function<void(app::AppRoot::Environment &)> adjustEnvironment;

    // A second call makes a new root over the same defaults and keychain, as a relaunch would. The
    // new root is built before the old one is released, so a test that needs the old one gone
    // first has to reset it before the call.
    void start() {
        app::AppRoot::Environment environment;
        environment.clock = std::make_shared<platform::SystemClock>();
        environment.defaults = defaults;
        environment.keychain = keychain;
        // Runs after the standard parts are set, so the hook can replace any of them, and before
        // the environment is moved into the root, after which changes to it would have no effect.
        if (adjustEnvironment) adjustEnvironment(environment);
        root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
    }

    // The application's own window, as main() loads it.
    void loadWindow(QQmlApplicationEngine &engine) { test::loadAppWindow(engine, *root); }

    // Waits for the named item to show, then saves the window's picture as <name>.png where
    // PELLIX_SCREENSHOTS says (else the data root); the item, or null when it never showed.
    QQuickItem *shootWhenShown(QQuickWindow *window, const QString &name, const QString &marker) {
        // Each fallback applies only when the variable is not set at all; one that is set but
        // empty gives an empty folder name. The system's temporary folder is the last resort.
        const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QQuickItem *item = nullptr;
        // An item can be visible before layout has given it a size, so a width above zero is part
        // of the condition. The search is repeated in each pass because the item may be created
        // only while waiting.
        EXPECT_TRUE(test::runUntil([&] {
            item = test::findItem(window->contentItem(), marker);
            return item && item->isVisible() && item->width() > 0;
        })) << marker.toStdString();
        // Being visible does not mean being fully drawn, so the event loop runs a little longer
        // before the picture is taken.
        test::spinFor(std::chrono::milliseconds(120));
        EXPECT_TRUE(window->grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
        return item;
    }

    // Goes into the shared defaults, so it belongs before start() if the root is to have this
    // address from the beginning. The /v1 is part of the stored address.
    void useOpenAIAt(const test::ScriptedServer &server) {
        defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
    }

    // Saved at once, so readers with their own context find the chat too. A failed save fails the
    // test, but the thread is still returned. The new UUID lets one test make several chats.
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
        // Dated now, so the reply counts towards the current month. With no output tokens the cost
        // is the input price alone: 1,000,000 tokens at $2.50 per million make $2.50.
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, QStringLiteral("earlier"),
                                          store::fromQDateTime(QDateTime::currentDateTimeUtc()), QStringLiteral("openai"),
                                          QStringLiteral("gpt-4o"), std::nullopt, std::nullopt, 1'000'000, 0);
        m->setThread(thread);
        root->context().insert(m);
        ASSERT_TRUE(root->context().save().has_value());
    }

    // An API key kept before launch, and consent given.
    void readyToSend(const QString &provider = QStringLiteral("openai")) {
        // Writes through a manager of its own over the shared backend, since there is no root yet.
        // A failed save returns from this helper only, leaving root null; the calling test goes on
        // unless it checks for fatal failures.
        ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                        ->saveKey(QStringLiteral("sk-test-key"), provider));
        start();
        // Consent belongs to the root's own manager and can therefore be given only after start().
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    }

    // llama-server as the custom provider "my-llama", its key kept before launch, consent given.
    void readyOnLlama(const test::LlamaServerPeer &peer) {
        // Has to come before readyToSend(), which starts the root. The key's name and the
        // provider's id below must be the same text, "my-llama", since that is what links the two.
        ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                        ->saveKey(QStringLiteral("sk-local"), QStringLiteral("my-llama")));
        readyToSend();
        // Needs the root's context, so it follows the start. The provider is inserted but not
        // saved here; a test that reads it through another context has to save first.
        root->context().insert(store::CustomProvider::make(QStringLiteral("my-llama"), QStringLiteral("Llama"),
                                                           peer.baseUrl().toString() + QStringLiteral("/v1"), true,
                                                           store::currentDate()));
    }

    // The window's picture in light and dark, saved beside the test's data as <name>-<scheme>.png;
    // the marked item is drawn (more than one colour) and differs between the two.
    void shootBothSchemes(QQuickWindow *window, const QString &name, const QString &marker) {
        QQuickItem *item = nullptr;
        // Width and height must both be above zero, because the item's rectangle is cut out of the
        // picture below.
        ASSERT_TRUE(test::runUntil([&] {
            item = test::findItem(window->contentItem(), marker);
            return item && item->isVisible() && item->width() > 0 && item->height() > 0;
        })) << name.toStdString();
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QImage parts[2];
        // Light is taken first and dark second, so the root is left in dark mode when the helper
        // returns.
        for (int dark = 0; dark < 2; ++dark) {
            root->theme()->setColorSchemeSetting(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            // Waits for the appearance to take effect before the picture; a picture taken too
            // early would show the old colours and make the two parts equal.
            ASSERT_TRUE(test::runUntil([&] { return root->theme()->dark() == bool(dark); }));
            test::spinFor(std::chrono::milliseconds(80));
            const QImage picture = window->grabWindow();
            ASSERT_FALSE(picture.isNull());
            EXPECT_TRUE(picture.save(QDir(folder).filePath(name + (dark ? "-dark.png" : "-light.png"))));
            // The item's rectangle is in scene units and the picture in device pixels. At a ratio
            // of 2, an item at (10, 20) of 100 by 30 is cut out at (20, 40) with 200 by 60.
            // Clipping to the picture matters because QImage::copy fills any area outside it with
            // blank pixels, which would count as a colour of their own.
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const qreal dpr = picture.devicePixelRatio();
            parts[dark] = picture.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toRect().intersected(picture.rect()));
            // Collects the distinct colours of the part. A flat area gives 1 and a part clipped to
            // nothing gives 0; both fail the check for at least 2.
            QSet<QRgb> seen;
            for (int y = 0; y < parts[dark].height(); ++y)
                for (int x = 0; x < parts[dark].width(); ++x) seen.insert(parts[dark].pixel(x, y));
            EXPECT_GE(seen.size(), 2) << name.toStdString() << ": nothing drawn";
        }
        // QImage compares size and content, so a layout that changes size between the schemes also
        // counts as a difference.
        EXPECT_NE(parts[0], parts[1]) << name.toStdString() << ": the appearance did not change it";
    }

    // server-everything over stdio, trusted and stored (not yet saved).
    std::shared_ptr<store::MCPServerConfig> everythingServer() {
        // The command is node; the script and the word "stdio" are its arguments, the latter
        // telling the server which transport to use.
        auto config = store::MCPServerConfig::make(QStringLiteral("Every Thing"), QStringLiteral("stdio"), test::McpPeers::node(),
                                                   QStringList{test::McpPeers::everythingScript(), QStringLiteral("stdio")},
                                                   std::nullopt);
        // Trust is recorded in the defaults and the config goes to the store, so both steps are
        // needed. The config is complete before it is trusted. It is returned unsaved, so the
        // caller decides when to save.
        mcp::MCPLocalTrust::trust(*defaults, *config);
        root->context().insert(config);
        return config;
    }

    // The main window on the Agents section, with one of the list's sheets opened by its button.
    QObject *openAgentSheet(QQmlApplicationEngine &engine, const char *button, const char *sheetName) {
        // Selected before the window loads, so that it opens on the right section from the start.
        root->mainWindow()->setSelectedSection(shell::MacSidebarSection::agents);
        loadWindow(engine);
        EXPECT_EQ(engine.rootObjects().size(), 1);
        // front() on an empty list is undefined, and the check above does not stop the helper, so
        // it returns null here.
        if (engine.rootObjects().isEmpty()) return nullptr;
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        window->resize(1100, 720);
        QQuickItem *entry = nullptr;
        // The assignment inside the condition keeps the item found in the last pass. If the button
        // never appears, the helper gives up with null instead of pressing nothing.
        if (!test::runUntil([&] { return (entry = test::findItem(window->contentItem(), QString::fromLatin1(button))); }))
            return nullptr;
        QMetaObject::invokeMethod(entry, "clicked");
        QQuickItem *sheet = nullptr;
        // The result of the wait is not looked at: when the sheet does not appear in time, the
        // pointer is still null, and the caller has to check for that.
        test::runUntil([&] { return (sheet = test::findItem(window->contentItem(), QString::fromLatin1(sheetName))); });
        return sheet;
    }
};


// An OpenAI-compatible answer ("Forty-two." unless told) that reports promptTokens used, streamed
// or not as the request asked.
inline test::Reply billedOpenAIAnswer(bool stream, const std::string &model, qint64 promptTokens,
                                      const std::string &content = "Forty-two.") {
    // No completion tokens, so the total equals promptTokens and the cost a test expects depends
    // on that one number. A call with 1,000 reports 1,000, 0 and 1,000.
    const nlohmann::json usage = {{"prompt_tokens", promptTokens}, {"completion_tokens", 0}, {"total_tokens", promptTokens}};
    if (!stream) {
        // The whole answer as one object, with the text under "message". The extra pair of braces
        // around the choice makes "choices" an array with one object in it; without it, nlohmann
        // would build a plain object.
        const nlohmann::json reply = {
            {"id", "r1"}, {"object", "chat.completion"}, {"model", model},
            {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}},
            {"usage", usage}};
        return test::Reply::text(200, QByteArray::fromStdString(reply.dump()), {{"Content-Type", "application/json"}});
    }
    // Streamed, the text stands under "delta" instead of "message".
    const nlohmann::json text = {{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}};
    // The closing chunk has an empty delta and carries both the finish reason and the usage, so a
    // client that stops reading after the text never sees the token counts.
    const nlohmann::json end = {{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}},
                                {"usage", usage}};
    // Server-sent events: each chunk follows "data: " and ends with a blank line, and the [DONE]
    // line closes the stream. All of it goes out as one body.
    return test::Reply::text(200,
                             "data: " + QByteArray::fromStdString(text.dump()) + "\n\ndata: " +
                                 QByteArray::fromStdString(end.dump()) + "\n\ndata: [DONE]\n\n",
                             {{"Content-Type", "text/event-stream"}});
}

// One streamed Anthropic reply of the text.
inline QByteArray anthropicStream(const QByteArray &text) {
    // dump() adds the surrounding quotes and escapes what is inside, so Say "hi" becomes "Say
    // \"hi\"". That is why the text is inserted below without quotes of its own. Input that is not
    // valid UTF-8 makes dump() throw.
    const QByteArray escaped = QByteArray::fromStdString(nlohmann::json(text.toStdString()).dump());
    // The events keep the order of the Messages API: the message opens, one text block at index 0
    // opens, gets its whole text in a single delta and closes, then the stop reason follows and
    // the message ends. The output count in message_delta is cumulative, so the reply reports 10
    // input and 2 output tokens, not 1 + 2. Only the body is returned; the caller wraps it in a
    // reply with its content type.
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


