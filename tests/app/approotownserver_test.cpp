// Your own server as the root builds it: the root's sharing listener on 127.0.0.1, with
// llama-server as its Ollama, is the other computer; the root's own-server screen pairs with it
// by its pair details and by address and code, and forgets it again.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/sharingscreens/handoffsharingmodel.h"
#include "Pellix_Mac/sharingscreens/yourownserverviewmodel.h"

#include "approottest.h"
#include "Pellix_Mac/chatwindow/chatmodelpicker.h"
#include "chatviews/modelpickersheet.h"
#include "chatviews/rowsmodel.h"
#include "store/chatmessage.h"
#include "lan/lantransport.h"
#include "lan/savedlanserver.h"
#include "network/curltransport.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/defaults.h"
#include "providers/llmclientfactory.h"
#include "providers/modelfetchservice.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "support/freeport.h"
#include "support/streamcollect.h"
#include "support/testsupport.h"
#include "text/json.h"

#include <gtest/gtest.h>

using namespace pellix;
using sharingscreens::HandoffSharingModel;
using sharingscreens::YourOwnServerViewModel;
using test::freeLocalPort;

namespace {

// A root whose sharing listener (127.0.0.1 on port) offers llama-server, as its Ollama, to
// paired devices.
std::unique_ptr<app::AppRoot> sharingRoot(const std::shared_ptr<platform::Defaults> &defaults,
                                          const std::shared_ptr<platform::InMemoryKeychainBackend> &keychain,
                                          const test::LlamaServerPeer &ollama, quint16 port) {
    defaults->setValue(HandoffSharingModel::portKey, int(port));
    defaults->setValue(HandoffSharingModel::sharedModelKeysKey, QStringList{"ollama|" + ollama.modelName()});
    auto environment = test::privateEnvironment(defaults);
    environment.keychain = keychain;
    environment.sharingOllamaPort = ollama.port();
    environment.sharingLMStudioPort = freeLocalPort();
    environment.sharingLoopbackOnly = true;
    return test::makeRoot(std::move(environment));
}

// Sharing on with pairing open, and the root's own-server screen paired with it by its details.
void shareAndPairWithItself(app::AppRoot &root) {
    HandoffSharingModel &sharing = *root.sharing();
    YourOwnServerViewModel &own = *root.ownServers();
    sharing.setOn(true);
    ASSERT_TRUE(test::runUntil([&] { return sharing.isOn(); })) << sharing.failureText().toStdString();
    sharing.setPairingEnabled(true);
    sharing.regenerateCode();
    own.pairWithLink(sharing.pairingPayload());
    ASSERT_TRUE(test::runUntil([&] { return own.phase() == "paired" || own.phase() == "failed"; }));
    ASSERT_EQ(own.phase(), "paired") << own.message().toStdString();
}

}  // namespace

TEST(AppRootOwnServerTest, PairsByTheDetailsOrByAddressAfterTheFingerprintAndForgetUnpairs) {
    test::LlamaServerPeer ollama;
    ASSERT_TRUE(ollama.start()) << ollama.errorString().toStdString();
    const QString model = ollama.modelName();
    auto defaults = platform::makeUserDefaults();
    auto keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    const quint16 port = freeLocalPort();
    auto root = sharingRoot(defaults, keychain, ollama, port);
    HandoffSharingModel &sharing = *root->sharing();
    YourOwnServerViewModel &own = *root->ownServers();

    // By the pair details.
    ASSERT_NO_FATAL_FAILURE(shareAndPairWithItself(*root));
    ASSERT_EQ(own.pairedServersVariant().size(), 1);
    const QString serverId = own.pairedServersVariant().front().toMap().value("id").toString();
    ASSERT_TRUE(test::runUntil([&] { return sharing.deviceList().size() == 1; }));

    // The token is with the providers' keys under the server's id; with it the shared model is
    // listed over the pinned transport the client factory uses.
    const auto read = keychain->read(platform::KeychainManager::apiKeyService(), serverId);
    const std::optional<QString> token = QString::fromUtf8(read.data);
    ASSERT_TRUE(token->startsWith("px_")) << int(read.status);
    lan::SavedLANServerStore servers(defaults);
    const auto saved = servers.server(serverId);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(defaults->value(lan::SavedLANServerStore::defaultsKey).toString().contains(*token));
    auto curl = std::make_shared<network::CurlTransport>();
    lan::LANTransport pinned(curl, saved->spkiSHA256, saved->installId);
    network::HttpRequest list;
    list.url = QUrl(saved->baseURL + "/v1/models");
    list.headers.set("Authorization", "Bearer " + token->toLatin1());
    const auto listed = test::await(pinned.data(list));
    EXPECT_EQ(listed.response.status, 200);
    EXPECT_TRUE(listed.body.contains(model.toUtf8())) << listed.body.toStdString();

    // The chats list the server's shared models and stream its answer through the pinned path.
    const QStringList offered = test::await(root->modelFetch()->fetchModels(serverId, *token, std::nullopt));
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_TRUE(offered.filter(model).size() == 1) << offered.join(',').toStdString();
    EXPECT_TRUE(test::await(root->modelFetch()->fetchModels(serverId, "px_wrong", std::nullopt)).isEmpty());
    llm::LLMRequest ask;
    ask.model = offered.filter(model).front();
    ask.messages = {llm::LLMMessage{"user", "Say hello."}};
    ask.generation = llm::GenerationParams{};
    ask.generation->maxTokens = 8;
    const auto answer = test::await(test::collectStream(root->clientFactory()->make(serverId)->stream(ask, *token)));
    EXPECT_FALSE(answer.error);
    QString text;
    for (const auto &event : answer.values) text += event.tokenDelta;
    EXPECT_FALSE(text.trimmed().isEmpty());
    EXPECT_FALSE(answer.values.empty() || answer.values.back().isFailureNotice);

    // Forget unpairs at the sharing computer.
    own.forgetServer(serverId);
    test::await(own.settled());
    EXPECT_TRUE(own.pairedServersVariant().isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return sharing.deviceList().isEmpty(); }));
    EXPECT_EQ(test::await(pinned.data(list)).response.status, 401);

    // By address and code: the fingerprint is shown and the code waits for the confirmation.
    sharing.regenerateCode();
    const QString code = sharing.codeText();
    const auto pairsBefore = sharing.log().size();
    own.checkAddress(QStringLiteral("127.0.0.1:%1").arg(port), code);
    ASSERT_TRUE(test::runUntil([&] { return own.phase() == "confirm" || own.phase() == "failed"; }));
    ASSERT_EQ(own.phase(), "confirm") << own.message().toStdString();
    EXPECT_EQ(own.offeredFingerprint(), sharing.fingerprintShort());
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(sharing.log().size(), pairsBefore);  // nothing was asked yet
    EXPECT_EQ(sharing.codeText(), code);
    own.confirmFingerprint();
    ASSERT_TRUE(test::runUntil([&] { return own.phase() == "paired" || own.phase() == "failed"; }));
    EXPECT_EQ(own.phase(), "paired") << own.message().toStdString();
    EXPECT_TRUE(test::runUntil([&] { return sharing.deviceList().size() == 1; }));

    // A link handed to the application waits on the screen for the user's "Pair".
    sharing.regenerateCode();
    const QString link = sharing.pairingPayload();
    const auto devicesBefore = sharing.deviceList().size();
    root->handleArguments({link});
    EXPECT_EQ(own.pendingLink(), link);
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(sharing.deviceList().size(), devicesBefore);

    // A link that is not pair details is refused without a request.
    own.pairWithLink("https://example.com/?code=12345678");
    EXPECT_EQ(own.phase(), "failed");
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

namespace {

// A chat's own model picker after pairing: the paired server is a row under "Your servers",
// choosing it lists the models it shares, and a message sent on one streams its answer.
class AppRootServersRowTest : public AppRootTest {};

TEST_F(AppRootServersRowTest, ThePickersServerRowListsTheSharedModelAndTheChatAnswersThroughIt) {
    test::LlamaServerPeer ollama;
    ASSERT_TRUE(ollama.start()) << ollama.errorString().toStdString();
    const QString model = ollama.modelName();
    root = sharingRoot(defaults, keychain, ollama, freeLocalPort());
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    HandoffSharingModel &sharing = *root->sharing();
    YourOwnServerViewModel &own = *root->ownServers();
    ASSERT_NO_FATAL_FAILURE(shareAndPairWithItself(*root));
    const QVariantMap paired = own.pairedServersVariant().front().toMap();
    const QString serverId = paired.value("id").toString();

    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    QQmlApplicationEngine engine;
    loadWindow(engine);
    root->mainWindow()->selectThread(thread->id());
    chatwindow::MacChatView *screen = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen())); }));
    chatwindow::ChatModelPicker *picker = screen->modelPicker();
    picker->setShowingModelPicker(true);
    chatviews::ModelPickerSheet *sheet = picker->sheet();
    ASSERT_TRUE(sheet);
    std::optional<QVariantMap> row;
    for (const QVariantMap &r : sheet->providerRows()->rows())
        if (r.value("id") == serverId) row = r;
    ASSERT_TRUE(row) << "the paired server has a row";
    EXPECT_EQ(row->value("name").toString(), paired.value("name").toString());
    EXPECT_EQ(row->value("section").toString(), "Your servers");
    EXPECT_TRUE(row->value("ready").toBool());

    // The row, as a tap on it chooses it: the shared model is offered.
    sheet->selectProvider(serverId);
    ASSERT_TRUE(test::runUntil([&] { return picker->availableModels().filter(model).size() == 1; }))
        << picker->availableModels().join(',').toStdString();
    ASSERT_EQ(sheet->content(), "models");
    const QString offered = picker->availableModels().filter(model).front();
    sheet->selectModel(offered);
    EXPECT_EQ(thread->selectedProviderId(), serverId);
    EXPECT_EQ(thread->selectedModel(), offered);
    EXPECT_EQ(picker->chipName(), offered);

    const auto requestsBefore = sharing.log().size();
    screen->setInputText(QStringLiteral("Say hello."));
    screen->chatViewModel().sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return screen->chatViewModel().isGenerating(); }));
    ASSERT_TRUE(test::runUntil([&] { return !screen->chatViewModel().isGenerating(); }, test::localRunLimit));
    auto messages = root->context().fetch(store::FetchDescriptor<store::ChatMessage>{});
    ASSERT_TRUE(messages.has_value());
    QString answer, answerId;
    for (const auto &m : *messages)
        if (m->role() == store::MessageRole::assistant) {
            answer = m->content();
            answerId = m->id();
        }
    EXPECT_FALSE(answer.trimmed().isEmpty());
    EXPECT_TRUE(test::runUntil([&] { return sharing.log().size() > requestsBefore; }))
        << "the answer came through the sharing computer";
    // The reply is badged as the user's own server, as a custom server's is.
    const QVariantMap answerRow = screen->rowActions()->row(answerId);
    EXPECT_EQ(answerRow.value("badgeLabel").toString().toStdString(), "Your server");
    EXPECT_EQ(answerRow.value("badgeSymbol").toString().toStdString(), "server.rack");
}

}  // namespace
