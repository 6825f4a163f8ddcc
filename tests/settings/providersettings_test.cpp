#include "Pellix_Mac/settings/providersettingsviewmodel.h"
#include "network/curltransport.h"
#include "store/customprovider.h"
#include "store/modelcontainer.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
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
    context->insert(store::CustomProvider::make("B", "Beta", "http://api.example.com/v1", true, now));
    context->insert(store::CustomProvider::make("A", "Alpha", "http://localhost:1234/v1", false, now));
    ASSERT_TRUE(context->save());
    keychain->items.insert("B", "key-b");

    CustomProviderListModel model(context.get(), keychain);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.reload();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), CustomProviderListModel::nameRole).toString(), "Alpha");
    EXPECT_FALSE(model.data(model.index(0), CustomProviderListModel::clearTextWarningRole).toBool());
    EXPECT_TRUE(model.data(model.index(1), CustomProviderListModel::clearTextWarningRole).toBool())
        << "plain http to a public host is warned about";
    ASSERT_TRUE(model.remove(1));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(keychain->deleted, QStringList{"B"});
    auto left = context->fetch(store::FetchDescriptor<store::CustomProvider>{});
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front()->id(), "A");
}
