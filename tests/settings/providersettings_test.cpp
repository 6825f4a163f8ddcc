#include "Pellix_Mac/settings/providersettingsviewmodel.h"
#include "Pellix_Mac/settings/customprovidereditorviewmodel.h"
#include "network/curltransport.h"
#include "store/customprovider.h"
#include "store/modelcontainer.h"
#include "support/heldkeychain.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QPointer>
#include <QTemporaryDir>

#include <mutex>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::settings;

namespace {

// A keychain that records every write in order and can refuse them. Called on the keychain
// lane; the test reads the fields once the view model has had its answer.
class RecordingKeychain final : public platform::SecretStorage {
public:
    std::optional<QString> getKey(const QString &account) override {
        std::lock_guard lock(mutex);
        if (!items.contains(account)) return std::nullopt;
        return items.value(account);
    }
    bool saveKey(const QString &value, const QString &account) override {
        std::lock_guard lock(mutex);
        writes.append({account, value});
        if (refuse) return false;
        items.insert(account, value);
        return true;
    }
    void deleteKey(const QString &account) override {
        std::lock_guard lock(mutex);
        deleted.append(account);
        items.remove(account);
    }
    // For a delete nobody waits for.
    QStringList deletedCopy() {
        std::lock_guard lock(mutex);
        return deleted;
    }
    std::mutex mutex;
    QHash<QString, QString> items;
    QList<std::pair<QString, QString>> writes;
    QStringList deleted;
    bool refuse = false;
};

}  // namespace

TEST(ProviderSettings, CommitsAreWrittenInTheOrderMadeAndRefusalsShown) {
    auto keychain = std::make_shared<RecordingKeychain>();
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) { return test::Reply::text(200, "{}"); });
    keychain->items.insert("ollama", server.url("/"));
    ProviderSettingsViewModel vm(keychain, std::make_shared<network::CurlTransport>());
    vm.loadKeys();
    ASSERT_TRUE(test::runUntil([&] { return !vm.isLoadingKeys(); }));
    EXPECT_TRUE(vm.isCheckingOllama()) << "the check follows the load";
    ASSERT_TRUE(test::runUntil([&] { return !vm.isCheckingOllama(); }));
    EXPECT_TRUE(vm.ollamaConnected());
    EXPECT_EQ(server.requests().back().target, "/api/tags");

    // Commits queued back to back land in the order made, whichever answer comes first.
    for (const char *text : {"s", "sk", "sk-", "sk-1"}) vm.commitKey("openai", QString::fromLatin1(text));
    ASSERT_TRUE(test::runUntil([&] { return !vm.isSavingKeys(); }));
    QStringList typed;
    for (const auto &[account, value] : keychain->writes)
        if (account == "openai") typed.append(value);
    EXPECT_EQ(typed, (QStringList{"s", "sk", "sk-", "sk-1"}));
    EXPECT_EQ(keychain->items.value("openai"), "sk-1");
    EXPECT_TRUE(vm.keyError("openai").isEmpty());

    keychain->refuse = true;
    vm.commitKey("anthropic", "sk-ant");
    ASSERT_TRUE(test::runUntil([&] { return !vm.isSavingKeys(); }));
    EXPECT_EQ(vm.keyError("anthropic"), keychainWriteFailedText());
    keychain->refuse = false;
    vm.commitKey("anthropic", "sk-ant-1");
    ASSERT_TRUE(test::runUntil([&] { return !vm.isSavingKeys(); }));
    EXPECT_TRUE(vm.keyError("anthropic").isEmpty()) << "a later write that lands clears the message";
    const auto writes = keychain->writes.size();
    vm.commitKey("anthropic", "sk-ant-1");
    EXPECT_FALSE(vm.isSavingKeys());
    EXPECT_EQ(keychain->writes.size(), writes) << "committing the text the field holds writes nothing";
}

TEST(ProviderSettings, ASlowKeychainLeavesTheWindowTurningWhileKeysLoadAndSave) {
    auto keychain = std::make_shared<test::HeldKeychain>();
    keychain->set("openai", "sk-1");
    keychain->set("ollama", QStringLiteral("127.0.0.1:%1").arg(test::ScriptedServer::refusedPort()));
    ProviderSettingsViewModel vm(keychain, std::make_shared<network::CurlTransport>());

    vm.loadKeys();
    EXPECT_TRUE(vm.isLoadingKeys());
    ASSERT_TRUE(test::runUntil([&] { return keychain->callsStarted() > 0; }));
    EXPECT_TRUE(test::mainLoopTurnsWhileHeld([&] { return vm.isLoadingKeys(); }));
    EXPECT_TRUE(vm.key("openai").isEmpty());
    vm.commitKey("openai", "typed while loading");
    keychain->setOpen(true);
    ASSERT_TRUE(test::runUntil([&] { return !vm.isLoadingKeys(); }));
    EXPECT_EQ(vm.key("openai"), "sk-1") << "nothing of the field's own was committed before the load";

    keychain->setOpen(false);
    const int before = keychain->callsStarted();
    vm.commitKey("openai", "sk-2");
    EXPECT_TRUE(vm.isSavingKeys());
    ASSERT_TRUE(test::runUntil([&] { return keychain->callsStarted() > before; }));
    EXPECT_TRUE(test::mainLoopTurnsWhileHeld([&] { return vm.isSavingKeys(); }));
    keychain->setOpen(true);
    ASSERT_TRUE(test::runUntil([&] { return !vm.isSavingKeys(); }));
    EXPECT_EQ(keychain->value("openai"), "sk-2");
    EXPECT_TRUE(vm.keyError("openai").isEmpty());
}

TEST(ProviderSettings, NoStoredAddressGivesTheDefaultAndAnOfflineCheck) {
    auto keychain = std::make_shared<RecordingKeychain>();
    // The default is the endpoint setting's; a port nobody listens on, not an Ollama this machine runs.
    const QString fallback = QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort());
    ProviderSettingsViewModel vm(keychain, std::make_shared<network::CurlTransport>(), fallback);
    vm.loadKeys();
    ASSERT_TRUE(test::runUntil([&] { return !vm.isLoadingKeys() && !vm.isCheckingOllama(); }));
    EXPECT_EQ(vm.key("ollama"), fallback);
    EXPECT_FALSE(vm.ollamaConnected());
    // Shown, not stored: and closing the pane commits the text it showed, which writes nothing.
    vm.commitKey("ollama", vm.key("ollama"));
    EXPECT_FALSE(vm.isSavingKeys());
    EXPECT_FALSE(keychain->items.contains("ollama"));
    EXPECT_TRUE(keychain->writes.isEmpty());
    vm.commitKey("ollama", QStringLiteral("127.0.0.1:%1").arg(test::ScriptedServer::refusedPort()));
    ASSERT_TRUE(test::runUntil([&] { return !vm.isCheckingOllama() && !vm.isSavingKeys(); }));
    vm.checkOllama();
    ASSERT_TRUE(test::runUntil([&] { return !vm.isCheckingOllama(); }));
    EXPECT_FALSE(vm.ollamaConnected());
    EXPECT_EQ(ProviderSettingsViewModel::providerIcon("gemini"), "diamond.fill");
    EXPECT_EQ(ProviderSettingsViewModel::providerIcon("Gemini"), "server.rack");
}

TEST(ProviderSettings, CustomProvidersAreListedAndDeletedWithTheirKeys) {
    QTemporaryDir dir;
    auto container = *store::ModelContainer::open(dir.filePath("default.store"));
    auto context = std::move(*container->makeContext());
    auto keychain = std::make_shared<RecordingKeychain>();
    const auto now = store::currentDate();
    context->insert(store::CustomProvider::make("B", "Beta", "http://api.example.com/v1", true, now - std::chrono::hours(1)));
    context->insert(store::CustomProvider::make("A", "Alpha", "http://localhost:1234/v1", false, now));
    ASSERT_TRUE(context->save());
    keychain->items.insert("B", "key-b");

    CustomProviderListModel model(context.get(), keychain);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.reload();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), CustomProviderListModel::nameRole).toString(), "Beta") << "oldest first, not by name";
    EXPECT_TRUE(model.data(model.index(0), CustomProviderListModel::clearTextWarningRole).toBool())
        << "plain http to a public host is warned about";
    EXPECT_FALSE(model.data(model.index(1), CustomProviderListModel::clearTextWarningRole).toBool());
    ASSERT_TRUE(model.remove(0));
    EXPECT_EQ(model.rowCount(), 1);
    ASSERT_TRUE(test::runUntil([&] { return !keychain->deletedCopy().isEmpty(); }));
    EXPECT_EQ(keychain->deletedCopy(), QStringList{"B"});
    auto left = context->fetch(store::FetchDescriptor<store::CustomProvider>{});
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front()->id(), "A");

    // The list owns the editor it hands out until the sheet closes, then lists what was saved.
    QPointer<QObject> sheet = model.editorFor(-1);
    auto *editor = qobject_cast<CustomProviderEditorViewModel *>(sheet.data());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->parent(), &model);
    editor->setName("Gamma");
    editor->setBaseURL("http://localhost:5678/v1");
    editor->save();
    ASSERT_EQ(model.rowCount(), 2) << "no key to write: dismissed at once and read again";
    EXPECT_EQ(model.data(model.index(1), CustomProviderListModel::nameRole).toString(), "Gamma");
    ASSERT_TRUE(test::runUntil([&] { return sheet.isNull(); }));
    QPointer<QObject> cancelled = model.editorFor(0);
    QMetaObject::invokeMethod(cancelled, "cancel");
    ASSERT_TRUE(test::runUntil([&] { return cancelled.isNull(); }));
    EXPECT_EQ(model.rowCount(), 2);
}

#include <QRegularExpression>

namespace {

class CustomEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        container = *store::ModelContainer::open(dir.filePath("default.store"));
        context = std::move(*container->makeContext());
    }
    std::unique_ptr<CustomProviderEditorViewModel> editor(std::optional<QString> id = std::nullopt) {
        return std::make_unique<CustomProviderEditorViewModel>(context.get(), keychain, transport, std::move(id));
    }
    // Whether Save closed the sheet once the keychain answered.
    static bool saveAndWait(CustomProviderEditorViewModel &sheet) {
        bool closed = false;
        auto connection = QObject::connect(&sheet, &CustomProviderEditorViewModel::dismissed, [&] { closed = true; });
        sheet.save();
        const bool answered = test::runUntil([&] { return !sheet.isKeychainBusy(); });
        QObject::disconnect(connection);
        return answered && closed;
    }
    std::vector<std::shared_ptr<store::CustomProvider>> stored() {
        auto other = *container->makeContext();
        auto all = other->fetch(store::FetchDescriptor<store::CustomProvider>{});
        if (!all) return {};
        return *all;
    }
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<RecordingKeychain> keychain = std::make_shared<RecordingKeychain>();
    std::shared_ptr<network::CurlTransport> transport = std::make_shared<network::CurlTransport>();
};

}  // namespace

TEST_F(CustomEditorTest, AddingTrimsTheFieldsAndKeysTheKeyByAFreshUpperCaseId) {
    auto sheet = editor();
    EXPECT_EQ(sheet->title(), "Add Custom Provider");
    sheet->setName(" \t ");
    sheet->setBaseURL("   ");
    EXPECT_FALSE(sheet->canSave());
    EXPECT_FALSE(sheet->canTest());
    sheet->setName("  LM Studio ");
    sheet->setBaseURL("  http://localhost:1234/v1/ ");
    sheet->setApiKey(" key ");
    EXPECT_TRUE(sheet->clearTextWarning().isEmpty()) << "this computer: no warning";
    ASSERT_TRUE(saveAndWait(*sheet));
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->name(), "LM Studio");
    EXPECT_EQ(rows[0]->baseURL(), "http://localhost:1234/v1/") << "trimmed, slash kept";
    EXPECT_TRUE(rows[0]->isEnabled());
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(rows[0]->id()).hasMatch());
    EXPECT_EQ(keychain->items.value(rows[0]->id()), " key ") << "the key is stored as typed";
}

TEST_F(CustomEditorTest, ARefusedKeyIsShownAndTheRetryUpdatesTheSameProvider) {
    auto sheet = editor();
    sheet->setName("Remote");
    sheet->setBaseURL("http://api.example.com/v1");
    EXPECT_FALSE(sheet->clearTextWarning().isEmpty()) << "plain http off this network";
    sheet->setApiKey("sk-1");
    keychain->refuse = true;
    EXPECT_FALSE(saveAndWait(*sheet)) << "the sheet stays open";
    EXPECT_FALSE(sheet->errorText().isEmpty());
    keychain->refuse = false;
    ASSERT_TRUE(saveAndWait(*sheet));
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(keychain->items.value(rows[0]->id()), "sk-1");
}

TEST_F(CustomEditorTest, EditingClearingTheKeyAndADeletedProvider) {
    auto provider = store::CustomProvider::make("ID-1", "Old", "http://localhost:1/v1", true, store::currentDate());
    context->insert(provider);
    ASSERT_TRUE(context->save());
    keychain->items.insert("ID-1", "old-key");
    {
        auto sheet = editor(QStringLiteral("ID-1"));
        EXPECT_EQ(sheet->title(), "Edit Provider");
        EXPECT_TRUE(sheet->isKeychainBusy());
        EXPECT_FALSE(sheet->canSave()) << "saving before the key is read would delete it";
        ASSERT_TRUE(test::runUntil([&] { return !sheet->isKeychainBusy(); }));
        EXPECT_EQ(sheet->property("apiKey").toString(), "old-key");
        sheet->setApiKey("");
        sheet->setIsEnabled(false);
        ASSERT_TRUE(saveAndWait(*sheet));
        EXPECT_FALSE(keychain->items.contains("ID-1"));
        EXPECT_FALSE(stored()[0]->isEnabled());
    }
    auto sheet = editor(QStringLiteral("ID-1"));
    ASSERT_TRUE(test::runUntil([&] { return !sheet->isKeychainBusy(); }));
    context->remove(provider);
    ASSERT_TRUE(context->save());
    sheet->setApiKey("new");
    EXPECT_TRUE(saveAndWait(*sheet)) << "closes";
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(keychain->items.contains("ID-1")) << "nothing written for a provider that is gone";

    auto missing = editor(QStringLiteral("NOPE"));
    EXPECT_EQ(missing->title(), "Add Custom Provider");
    missing->setName("X");
    missing->setBaseURL("http://localhost:2/v1");
    EXPECT_TRUE(saveAndWait(*missing));
    EXPECT_TRUE(stored().empty());
}

TEST_F(CustomEditorTest, TestConnectionUsesTheTextAsTypedWhenItStarted) {
    test::ScriptedServer server;
    server.enqueue(test::Reply::text(401, ""));
    auto sheet = editor();
    sheet->setBaseURL(server.url("/v1"));
    sheet->setApiKey("sk-a");
    sheet->testConnection();
    EXPECT_TRUE(sheet->isTesting());
    EXPECT_FALSE(sheet->canTest()) << "one test at a time";
    sheet->setApiKey("sk-b");
    ASSERT_TRUE(test::runUntil([&] { return !sheet->isTesting(); }));
    EXPECT_EQ(sheet->testMessage(), "Server returned status 401");
    EXPECT_FALSE(sheet->testSucceeded());
    EXPECT_EQ(server.requests().back().header("Authorization"), QByteArray("Bearer sk-a"));
}
