// The channel's state on a real Secret Service, started by run-with-keyring.sh (a private D-Bus
// session with an unlocked GNOME keyring).
#include "worksync/worksyncchannel.h"

#include "platform/secretservicekeychainbackend.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::worksync;

// Writes one large state as a single keychain value and has a channel read it back. With 50
// records, 50 seen entries, 100 answers and 20 pending decisions, it also exercises a value far
// larger than a typical secret.
TEST(WorkSyncStateSecretService, AFullStateRoundTripsThroughTheKeychain) {
    auto backend = std::make_shared<platform::SecretServiceKeychainBackend>();
    auto clock = std::make_shared<platform::SystemClock>();
    auto kv = std::make_shared<account::KeychainPlusStore>(QStringLiteral(PELLIX_BUNDLE_ID ".plus.work-test"), backend, clock);
    WorkSyncState state;
    state.cursor = QStringLiteral("e3-1200");
    state.node = QStringLiteral("linux-0a1b2c3d4e5f");
    for (int i = 0; i < 50; ++i) {
        const QString id = QStringLiteral("6f1c2a4e-1b2c-4d5e-8f90-%1").arg(i, 12, 10, QLatin1Char('0'));
        // Etag and terminal vary independently: i = 0 is terminal without an etag, 1 has an etag
        // only, 2 has neither and 3 has both, so each combination is stored.
        state.records[id] = {i % 2 ? std::optional<QString>(QStringLiteral("etag-%1").arg(i)) : std::nullopt,
                             QStringLiteral("1700000000000:00001:linux-0a1b2c3d4e5f"), QStringLiteral("k2"), QString(64, QLatin1Char('f')),
                             1'700'000'000'000 + i, i % 3 == 0, 1'700'000'000'500 + i};
        state.seen[id] = QStringLiteral("1700000000000:00001:linux-0a1b2c3d4e5f");
    }
    for (int i = 0; i < 100; ++i) state.answered.push_back(QStringLiteral("0b7e5c3a-9d21-4f6a-8e3b-%1").arg(i, 12, 10, QLatin1Char('0')));
    for (int i = 0; i < 20; ++i)
        state.pending.push_back({QStringLiteral("1b7e5c3a-9d21-4f6a-8e3b-%1").arg(i, 12, 10, QLatin1Char('0')),
                                 QStringLiteral("6f1c2a4e-1b2c-4d5e-8f90-%1").arg(i, 12, 10, QLatin1Char('0')), i + 1,
                                 i % 2 ? QStringLiteral("approve") : QStringLiteral("deny"), QString(64, QLatin1Char('e')), 1'700'000'000'000 + i});
    ASSERT_TRUE(kv->write(WorkSyncChannel::stateKey, state.toText()));

    // A channel over that store starts from exactly this state.
    WorkSyncChannel channel(nullptr, [] { return std::optional<sync::SyncKeyring>(); }, [] { return true; }, [] { return true; },
                            [] { return true; }, kv, std::make_shared<MemoryWorkViewStore>(), WorkSyncChannel::platformTag, clock);
    // This channel has no client and no key ring, so a matching state can only have come from the
    // store.
    EXPECT_EQ(channel.state(), state);
    // Forgetting removes the entry itself instead of writing an empty state, which also leaves the
    // keyring without this test's value.
    channel.forgetEverythingLocal();
    EXPECT_EQ(kv->read(WorkSyncChannel::stateKey), account::PlusStoreRead::none());
}
