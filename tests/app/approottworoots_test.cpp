// Two applications over two private data roots: root A, in a child process this test starts,
// shares llama-server (as its Ollama) on 127.0.0.1; root B, in the test, pairs with A's pair
// details, lists A's shared model, chats through it, and forgets A again.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/sharingscreens/handoffsharingmodel.h"
#include "Pellix_Mac/sharingscreens/yourownserverviewmodel.h"

#include "approotenvironment.h"
#include "budget/aiconsentmanager.h"
#include "lan/lantransport.h"
#include "lan/savedlanserver.h"
#include "network/curltransport.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "providers/llmclientfactory.h"
#include "providers/modelfetchservice.h"
#include "support/freeport.h"
#include "support/streamcollect.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace pellix;
using sharingscreens::HandoffSharingModel;
using sharingscreens::YourOwnServerViewModel;

namespace {

constexpr const char *childFolder = "PELLIX_TEST_SHARING_ROOT_FOLDER";

QString readWhole(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeWhole(const QString &path, const QString &text) {
    QSaveFile f(path);  // whole or not at all, for the other process reading it
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(text.toUtf8());
    f.commit();
}

}  // namespace

// Root A: runs only as the child the test below starts. It writes its pair details, model and
// device count to the folder it is given, and ends when "stop" appears there.
TEST(AppRootTwoRoots, SharingRootInAChildProcess) {
    const QString folder = qEnvironmentVariable(childFolder);
    if (folder.isEmpty()) GTEST_SKIP() << "root A of AppRootTwoRoots.BPairsWithAInAnotherProcess";
    test::LlamaServerPeer ollama;
    ASSERT_TRUE(ollama.start()) << ollama.errorString().toStdString();
    auto defaults = platform::makeUserDefaults();
    defaults->setValue(HandoffSharingModel::portKey, qEnvironmentVariableIntValue("PELLIX_TEST_SHARING_PORT"));
    defaults->setValue(HandoffSharingModel::sharedModelKeysKey, QStringList{"ollama|" + ollama.modelName()});
    auto environment = test::privateEnvironment(defaults);
    environment.sharingOllamaPort = ollama.port();
    environment.sharingLMStudioPort = test::freeLocalPort();
    environment.sharingLoopbackOnly = true;
    auto root = test::makeRoot(std::move(environment));
    HandoffSharingModel &sharing = *root->sharing();
    sharing.setOn(true);
    ASSERT_TRUE(test::runUntil([&] { return sharing.isOn(); })) << sharing.failureText().toStdString();
    sharing.setPairingEnabled(true);
    sharing.regenerateCode();
    const auto report = [&] {
        writeWhole(folder + QStringLiteral("/devices"), QString::number(sharing.deviceList().size()));
    };
    QTimer tick;  // the device list is read as the screen reads it
    QObject::connect(&tick, &QTimer::timeout, report);
    tick.start(100);
    report();
    writeWhole(folder + QStringLiteral("/model"), ollama.modelName());
    writeWhole(folder + QStringLiteral("/name"), sharing.machineName());
    writeWhole(folder + QStringLiteral("/details"), sharing.pairingPayload());
    test::runUntil([&] { return QFile::exists(folder + QStringLiteral("/stop")); }, std::chrono::minutes(5));
}

TEST(AppRootTwoRoots, BPairsWithAInAnotherProcess) {
    QTemporaryDir folder, rootA;
    ASSERT_TRUE(folder.isValid() && rootA.isValid());
    const quint16 port = test::freeLocalPort();
    QProcess a;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childFolder, folder.path());
    environment.insert("PELLIX_DATA_ROOT", rootA.path());
    environment.insert("PELLIX_TEST_SHARING_PORT", QString::number(port));
    // A sharded run's shard would leave the child's one test to another shard.
    for (const char *name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"}) environment.remove(name);
    a.setProcessEnvironment(environment);
    a.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    a.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AppRootTwoRoots.SharingRootInAChildProcess"});
    const auto stopA = qScopeGuard([&] {
        writeWhole(folder.filePath("stop"), "stop");
        if (!a.waitForFinished(20000)) a.kill();
    });
    ASSERT_TRUE(test::runUntil([&] { return QFile::exists(folder.filePath("details")) || a.state() == QProcess::NotRunning; },
                               std::chrono::minutes(2)));
    ASSERT_TRUE(QFile::exists(folder.filePath("details"))) << a.readAllStandardOutput().toStdString();
    const QString details = readWhole(folder.filePath("details"));
    const QString model = readWhole(folder.filePath("model"));
    const auto devicesAtA = [&] { return readWhole(folder.filePath("devices")).toInt(); };
    EXPECT_EQ(devicesAtA(), 0);

    auto keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    auto environmentB = test::privateEnvironment();
    environmentB.keychain = keychain;
    environmentB.sharingLoopbackOnly = true;
    auto root = test::makeRoot(std::move(environmentB));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    YourOwnServerViewModel &own = *root->ownServers();
    own.pairWithLink(details);
    ASSERT_TRUE(test::runUntil([&] { return own.phase() == "paired" || own.phase() == "failed"; }));
    ASSERT_EQ(own.phase(), "paired") << own.message().toStdString();
    const QVariantMap paired = own.pairedServersVariant().front().toMap();
    EXPECT_EQ(paired.value("name").toString(), readWhole(folder.filePath("name")));
    const QString serverId = paired.value("id").toString();
    EXPECT_TRUE(test::runUntil([&] { return devicesAtA() == 1; }));

    // B's chats list A's shared model and stream A's answer.
    const auto read = keychain->read(platform::KeychainManager::apiKeyService(), serverId);
    const QString token = QString::fromUtf8(read.data);
    ASSERT_FALSE(token.isEmpty());
    const QStringList offered = test::await(root->modelFetch()->fetchModels(serverId, token, std::nullopt));
    ASSERT_EQ(offered.filter(model).size(), 1) << offered.join(',').toStdString();
    llm::LLMRequest ask;
    ask.model = offered.filter(model).front();
    ask.messages = {llm::LLMMessage{"user", "Say hello."}};
    ask.generation = llm::GenerationParams{};
    ask.generation->maxTokens = 8;
    const auto answer = test::await(test::collectStream(root->clientFactory()->make(serverId)->stream(ask, token)));
    EXPECT_FALSE(answer.error);
    QString text;
    for (const auto &event : answer.values) text += event.tokenDelta;
    EXPECT_FALSE(text.trimmed().isEmpty());

    // Forget in B unpairs at A: the token no longer opens anything there.
    own.forgetServer(serverId);
    test::await(own.settled());
    EXPECT_TRUE(own.message().isEmpty()) << own.message().toStdString();
    EXPECT_TRUE(own.pairedServersVariant().isEmpty());
    EXPECT_TRUE(test::runUntil([&] { return devicesAtA() == 0; }));
}
