/*
 * Checks the two secret stores used by backups: one held in memory, and KeychainBackupSecrets,
 * which passes reads and writes to a platform::SecretStorage on a thread other than the caller's.
 * A recording storage shows which thread makes the calls, and a real KeychainManager over an
 * in-memory backend shows that keys arrive and that failures come back.
 */
#include "backup/backupsecrets.h"

#include "platform/clock.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"

#include <QThread>

#include <gtest/gtest.h>

namespace pellix::backup {
namespace {

TEST(InMemoryBackupSecrets, readsBackWhatWasWrittenLastEmptyIncluded) {
    InMemoryBackupSecrets secrets;
    EXPECT_FALSE(secrets.read(QStringLiteral("openai")));
    EXPECT_TRUE(secrets.write(QStringLiteral("openai"), QStringLiteral("sk-1")));
    EXPECT_EQ(secrets.all(), (QMap<QString, QString>{{"openai", "sk-1"}}));
    EXPECT_TRUE(secrets.write(QStringLiteral("openai"), QStringLiteral("sk-2")));
    EXPECT_EQ(secrets.read(QStringLiteral("openai")), "sk-2");
    EXPECT_TRUE(secrets.write(QStringLiteral("anthropic"), QString()));
    // An empty secret is stored like any other: the read gives an optional holding an empty
    // string, not nullopt, and the entry counts toward the size of 2 below.
    EXPECT_EQ(secrets.read(QStringLiteral("anthropic")), QString());
    EXPECT_EQ(secrets.all().size(), 2);
}

// Counts where the keychain was called from.
class RecordingStorage final : public platform::SecretStorage {
public:
    // The calling thread is noted before the answer is chosen, so a lookup that finds nothing is
    // recorded as well.
    std::optional<QString> getKey(const QString &account) override {
        threads.push_back(QThread::currentThread());
        return account == QLatin1String("openai") ? std::optional<QString>(QStringLiteral("sk-x")) : std::nullopt;
    }
    bool saveKey(const QString &, const QString &) override {
        threads.push_back(QThread::currentThread());
        return true;
    }
    void deleteKey(const QString &) override {}
    // Filled on the other thread and read by the test without a lock. This works because read()
    // and write() return the storage's answer, so the call has ended by the time the test looks.
    // The pointers are only compared, never dereferenced.
    std::vector<QThread *> threads;
};

TEST(KeychainBackupSecrets, callsTheKeychainOnTheLaneNotTheCaller) {
    auto storage = std::make_shared<RecordingStorage>();
    KeychainBackupSecrets secrets(storage);
    EXPECT_EQ(secrets.read(QStringLiteral("openai")), "sk-x");
    EXPECT_FALSE(secrets.read(QStringLiteral("gemini")));
    EXPECT_TRUE(secrets.write(QStringLiteral("openai"), QStringLiteral("v")));
    // One storage call for each read or write. The size is asserted first because the loop below
    // would pass on an empty list.
    ASSERT_EQ(storage->threads.size(), 3u);
    for (QThread *t : storage->threads) EXPECT_NE(t, QThread::currentThread());
}

TEST(KeychainBackupSecrets, goesThroughTheApiKeyManager) {
    auto backend = std::make_shared<platform::InMemoryKeychainBackend>();
    auto manager = platform::KeychainManager::apiKeys(backend, std::make_shared<platform::SystemClock>());
    KeychainBackupSecrets secrets(manager);
    EXPECT_FALSE(secrets.read(QStringLiteral("openai")));
    EXPECT_TRUE(secrets.write(QStringLiteral("openai"), QStringLiteral("sk-live")));
    EXPECT_EQ(secrets.read(QStringLiteral("openai")), "sk-live");
    // Asking the manager directly shows that the key was saved under the plain account name.
    EXPECT_EQ(manager->getKey(QStringLiteral("openai")), "sk-live");
    // With the backend unavailable, write() reports the failure by returning false.
    backend->setAvailable(false);
    EXPECT_FALSE(secrets.write(QStringLiteral("anthropic"), QStringLiteral("sk-ant")));
}

}  // namespace
}  // namespace pellix::backup
