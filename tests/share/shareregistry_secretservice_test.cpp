// The share registry and the pending create on a real Secret Service (run-with-keyring.sh),
// unlocked and locked: a locked keyring must never cost the stored keys and delete tokens.
#include "share/shareregistry.h"

#include "platform/keychaininteraction.h"
#include "platform/secretservicekeychainbackend.h"
#include "support/keyringcontrol.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace pellix;
using namespace pellix::share;

namespace {

TEST(ShareStoresSecretService, ALockedKeyringErasesNoRecordAndRefusesANewAttempt) {
    platform::KeychainInteraction::setPromptsAllowed(false);
    auto backend = std::make_shared<platform::SecretServiceKeychainBackend>(std::chrono::seconds(10));
    auto clock = std::make_shared<platform::SystemClock>();
    auto kv = std::make_shared<account::KeychainPlusStore>(account::KeychainPlusStore::serviceName(), backend, clock);
    EXPECT_TRUE(account::KeychainPlusStore::serviceName().endsWith(QLatin1String(".plus")));
    QTemporaryDir dir;
    ShareRegistry registry(kv, clock);
    PendingShareStore pending(kv, dir.path() + QStringLiteral("/PlusShare"));
    ASSERT_TRUE(registry.clear());
    ASSERT_TRUE(pending.clear());

    const ShareRecord record{QString(22, u'A'), QString(43, u'k'), QString(43, u't'), QStringLiteral("transcript"),
                             QStringLiteral("Trip"), clock->nowMs(), clock->nowMs() + 86'400'000};
    ASSERT_TRUE(registry.put(record, QStringLiteral("uid-1")));
    ASSERT_TRUE(registry.markImported(QString(22, u'B')));
    const PendingShareCreate attempt{QString(16, u'i'), QString(43, u'k'), 7, QStringLiteral("transcript"),
                                     QStringLiteral("Trip"), clock->nowMs(), QStringLiteral("uid-1")};
    ASSERT_TRUE(pending.put(attempt, QStringLiteral("AAAA")));

    ASSERT_TRUE(test::lockKeyring());
    EXPECT_FALSE(registry.get(record.id));
    EXPECT_FALSE(registry.all());
    EXPECT_FALSE(registry.bindTo(QStringLiteral("uid-2")));
    EXPECT_FALSE(registry.bindTo(std::nullopt));
    EXPECT_FALSE(registry.clear());
    EXPECT_FALSE(registry.pruneExpired());
    EXPECT_FALSE(pending.meta());
    EXPECT_FALSE(pending.clear());
    const PendingShareCreate other{QString(16, u'j'), QString(43, u'k'), 7, QStringLiteral("transcript"),
                                   QStringLiteral("Other"), clock->nowMs(), QStringLiteral("uid-1")};
    EXPECT_FALSE(pending.put(other, QStringLiteral("BBBB"))) << "an attempt that cannot be resumed is not made";

    ASSERT_TRUE(test::unlockKeyring(QStringLiteral(PELLIX_SHARE_UNLOCK)));
    EXPECT_EQ(registry.get(record.id).value(), record);
    EXPECT_EQ(registry.boundUid().value(), QStringLiteral("uid-1"));
    EXPECT_EQ(registry.wasImported(QString(22, u'B')).value(), true);
    EXPECT_EQ(pending.meta().value(), attempt);
    EXPECT_EQ(pending.blobBase64().value(), QStringLiteral("AAAA"));

    EXPECT_TRUE(registry.clear());
    EXPECT_TRUE(pending.clear());
    platform::KeychainInteraction::setPromptsAllowed(true);
}

}  // namespace
