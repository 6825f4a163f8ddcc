// The agents' key ring and ledger on a real Secret Service (run-with-keyring.sh), unlocked and
// locked: a locked keyring must never cost the stored keys or decisions.
#include "cloudagents/agentdevicekeystore.h"
#include "cloudagents/agentlocalstore.h"
#include "cloudagents/agentsconsent.h"

#include "platform/keychaininteraction.h"
#include "platform/secretservicekeychainbackend.h"
#include "support/keyringcontrol.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace pellix;
using namespace pellix::cloudagents;

namespace {

TEST(AgentStoresSecretService, ALockedKeyringKeepsTheRingAndTheLedger) {
    // Prompts are switched off by a static call and not on one object, so the end of the test has
    // to turn them back on.
    platform::KeychainInteraction::setPromptsAllowed(false);
    auto backend = std::make_shared<platform::SecretServiceKeychainBackend>(std::chrono::seconds(10));
    auto clock = std::make_shared<platform::SystemClock>();
    auto ringStore = std::make_shared<account::KeychainPlusStore>(AgentDeviceKeyStore::serviceName(), backend, clock);
    // The ledger, the owner uid and the consent share this one service, while the key ring has its
    // own. Both are locked together below.
    auto state = std::make_shared<account::KeychainPlusStore>(AgentLocalStore::serviceName(), backend, clock);
    EXPECT_TRUE(AgentDeviceKeyStore::serviceName().endsWith(QLatin1String(".plus.agents")));
    EXPECT_TRUE(AgentLocalStore::serviceName().endsWith(QLatin1String(".plus.agents.state")));
    QTemporaryDir dir;
    AgentDeviceKeyStore keys(ringStore, clock);
    AgentLocalStore local(dir.path(), state, clock);
    AgentsConsent consent(state, clock);
    // A real keyring outlives the process, so entries left by an earlier run could break the exact
    // count of two keys below.
    ASSERT_TRUE(keys.wipe());
    local.wipe();

    const auto id = keys.deviceId();
    ASSERT_TRUE(id);
    ASSERT_TRUE(keys.rotate());
    // The first use makes one key, and rotate() adds a second and retires the first. The pair is
    // copied now because the ring cannot be read once the keyring is locked.
    const auto opening = *keys.openingKeys();
    ASSERT_EQ(opening.size(), 2);
    const QString item = QStringLiteral("00000000-0000-4000-8000-000000000001");
    ASSERT_TRUE(local.setLedger(item, AgentLedgerState::approved));
    ASSERT_TRUE(local.setOwnerUid(QStringLiteral("uid-1")));
    consent.accept(QStringLiteral("uid-1"));
    EXPECT_TRUE(consent.isAccepted(QStringLiteral("uid-1")));

    ASSERT_TRUE(test::lockKeyring());
    EXPECT_FALSE(keys.deviceId());
    EXPECT_FALSE(keys.current());
    EXPECT_FALSE(keys.openingKeys());
    EXPECT_FALSE(keys.rotate());
    EXPECT_FALSE(local.setLedger(QStringLiteral("00000000-0000-4000-8000-000000000002"), AgentLedgerState::denied));
    EXPECT_FALSE(local.claimPerform(item));
    // Unreadable is kept apart from none, so a caller can tell a locked keyring from a device
    // without an owner.
    EXPECT_EQ(local.ownerUid().status, account::PlusStoreRead::Status::unreadable);
    EXPECT_FALSE(consent.isAccepted(QStringLiteral("uid-1")));

    ASSERT_TRUE(test::unlockKeyring(QStringLiteral(PELLIX_CLOUDAGENTS_UNLOCK)));
    EXPECT_EQ(keys.deviceId(), id);
    const auto reopened = keys.openingKeys();
    ASSERT_TRUE(reopened);
    const auto &after = *reopened;
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].scalar, opening[0].scalar);
    EXPECT_EQ(after[1].scalar, opening[1].scalar);
    // The decision refused while locked was dropped, not saved up for the unlock.
    EXPECT_FALSE(local.ledger(QStringLiteral("00000000-0000-4000-8000-000000000002")));
    // The claim refused while locked did not use up the one claim this approval allows, so it
    // succeeds now and fails the second time.
    EXPECT_TRUE(local.claimPerform(item));
    EXPECT_FALSE(local.claimPerform(item));
    EXPECT_EQ(local.ownerUid(), account::PlusStoreRead::found(QStringLiteral("uid-1")));
    EXPECT_TRUE(consent.isAccepted(QStringLiteral("uid-1")));

    EXPECT_TRUE(keys.wipe());
    local.wipe();
    consent.clear();
    platform::KeychainInteraction::setPromptsAllowed(true);
}

}  // namespace
