#include "Pellix_Mac/settings/providersettingsviewmodel.h"
#include "Pellix_Mac/settings/customprovidereditorviewmodel.h"
#include "network/curltransport.h"
#include "store/customprovider.h"
#include "store/modelcontainer.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::settings;

namespace {

// A keychain that records every write in order and can refuse them.
class RecordingKeychain final : public platform::SecretStorage {
public:
    std::optional<QString> getKey(const QString &account) override {
        if (!items.contains(account)) return std::nullopt;
        return items.value(account);
    }
    bool saveKey(const QString &value, const QString &account) override {
        writes.append({account, value});
        if (refuse) return false;
        items.insert(account, value);
        return true;
    }
    void deleteKey(const QString &account) override {
        deleted.append(account);
        items.remove(account);
    }
    QHash<QString, QString> items;
    QList<std::pair<QString, QString>> writes;
    QStringList deleted;
    bool refuse = false;
};

}  // namespace

TEST(ProviderSettings, KeysAreWrittenInTheOrderTypedAndRefusalsShown) {
    auto keychain = std::make_shared<RecordingKeychain>();
    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) { return test::Reply::text(200, "{}"); });
    keychain->items.insert("ollama", server.url("/"));
    ProviderSettingsViewModel vm(keychain, std::make_shared<network::CurlTransport>());
    vm.loadKeys();
    EXPECT_TRUE(vm.isCheckingOllama());
    ASSERT_TRUE(test::runUntil([&] { return !vm.isCheckingOllama(); }));
    EXPECT_TRUE(vm.ollamaConnected());
    EXPECT_EQ(server.requests().back().target, "/api/tags");

    for (const char *text : {"s", "sk", "sk-", "sk-1"}) vm.setKey("openai", QString::fromLatin1(text));
    QStringList typed;
    for (const auto &[account, value] : keychain->writes)
        if (account == "openai") typed.append(value);
    EXPECT_EQ(typed, (QStringList{"s", "sk", "sk-", "sk-1"}));
    EXPECT_EQ(keychain->items.value("openai"), "sk-1");
    EXPECT_TRUE(vm.keyError("openai").isEmpty());

    keychain->refuse = true;
    vm.setKey("anthropic", "sk-ant");
    EXPECT_EQ(vm.keyError("anthropic"), keychainWriteFailedText());
    keychain->refuse = false;
    vm.setKey("anthropic", "sk-ant-1");
    EXPECT_TRUE(vm.keyError("anthropic").isEmpty()) << "a later write that lands clears the message";
}

TEST(ProviderSettings, NoStoredAddressGivesTheDefaultAndAnOfflineCheck) {
    auto keychain = std::make_shared<RecordingKeychain>();
    ProviderSettingsViewModel vm(keychain, std::make_shared<network::CurlTransport>());
    vm.loadKeys();
    EXPECT_EQ(vm.key("ollama"), "http://localhost:11434");
    EXPECT_EQ(keychain->items.value("ollama"), "http://localhost:11434");
    vm.setKey("ollama", QStringLiteral("127.0.0.1:%1").arg(test::ScriptedServer::refusedPort()));
    ASSERT_TRUE(test::runUntil([&] { return !vm.isCheckingOllama(); }));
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
    EXPECT_EQ(keychain->deleted, QStringList{"B"});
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
    ASSERT_TRUE(editor->save());
    ASSERT_EQ(model.rowCount(), 2) << "read again once the sheet was dismissed";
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
    ASSERT_TRUE(sheet->save());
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
    EXPECT_FALSE(sheet->save()) << "the sheet stays open";
    EXPECT_FALSE(sheet->errorText().isEmpty());
    keychain->refuse = false;
    ASSERT_TRUE(sheet->save());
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
        EXPECT_EQ(sheet->property("apiKey").toString(), "old-key");
        sheet->setApiKey("");
        sheet->setIsEnabled(false);
        ASSERT_TRUE(sheet->save());
        EXPECT_FALSE(keychain->items.contains("ID-1"));
        EXPECT_FALSE(stored()[0]->isEnabled());
    }
    auto sheet = editor(QStringLiteral("ID-1"));
    context->remove(provider);
    ASSERT_TRUE(context->save());
    sheet->setApiKey("new");
    EXPECT_TRUE(sheet->save()) << "closes";
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(keychain->items.contains("ID-1")) << "nothing written for a provider that is gone";

    auto missing = editor(QStringLiteral("NOPE"));
    EXPECT_EQ(missing->title(), "Add Custom Provider");
    missing->setName("X");
    missing->setBaseURL("http://localhost:2/v1");
    EXPECT_TRUE(missing->save());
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
