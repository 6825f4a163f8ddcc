// The key-value stores: the edge list on both, and the checked forms that tell a failure apart.
#include "account/pluskeyvaluestore.h"

#include "account/plusclock.h"
#include "platform/keychainlane.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::account;

namespace {

// The store's edge list, the same on every implementation.
void checkEdgeList(PlusKeyValueStore &store) {
    EXPECT_EQ(store.get(u"account.pendingEmail"_qs), std::nullopt);
    EXPECT_EQ(store.read(u"account.pendingEmail"_qs), PlusStoreRead::none());
    store.put(u"account.pendingEmail"_qs, u"a@example.test"_qs);
    EXPECT_EQ(store.get(u"account.pendingEmail"_qs), u"a@example.test"_qs);
    store.put(u"account.pendingEmail"_qs, u"b@example.test"_qs);
    EXPECT_EQ(store.get(u"account.pendingEmail"_qs), u"b@example.test"_qs);
    store.remove(u"account.pendingEmail"_qs);
    EXPECT_EQ(store.get(u"account.pendingEmail"_qs), std::nullopt);
    EXPECT_TRUE(store.erase(u"never.written"_qs));
    const QString text = u"Zoë 👩‍🚀\nsecond line\r\n\tthird"_qs;
    EXPECT_TRUE(store.write(u"multi"_qs, text));
    EXPECT_EQ(store.read(u"multi"_qs), PlusStoreRead::found(text));
    EXPECT_TRUE(store.write(u"empty"_qs, QString()));
    EXPECT_EQ(store.read(u"empty"_qs), PlusStoreRead::found(QString()));
}

TEST(MemoryPlusStore, EdgeListAndKeys) {
    MemoryPlusStore store({{u"seed"_qs, u"1"_qs}});
    checkEdgeList(store);
    EXPECT_EQ(store.keys(), (QSet<QString>{u"seed"_qs, u"multi"_qs, u"empty"_qs}));
    EXPECT_TRUE(MemoryPlusStore().keys().isEmpty());
}

class KeychainStore : public ::testing::Test {
protected:
    std::shared_ptr<platform::InMemoryKeychainBackend> backend = std::make_shared<platform::InMemoryKeychainBackend>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
};

TEST_F(KeychainStore, EdgeListOverTheInMemoryBackend) {
    KeychainPlusStore store(KeychainPlusStore::serviceName(), backend, clock);
    EXPECT_TRUE(KeychainPlusStore::serviceName().endsWith(u".plus"));
    EXPECT_FALSE(store.keychain()->cachesReads());
    checkEdgeList(store);
}

TEST_F(KeychainStore, ServicesApartAndOneServiceShared) {
    KeychainPlusStore a(u"svc.a"_qs, backend, clock), alsoA(u"svc.a"_qs, backend, clock), b(u"svc.b"_qs, backend, clock);
    a.put(u"k"_qs, u"1"_qs);
    EXPECT_EQ(alsoA.get(u"k"_qs), u"1"_qs);
    EXPECT_EQ(b.get(u"k"_qs), std::nullopt);
    alsoA.put(u"k"_qs, u"2"_qs);
    EXPECT_EQ(a.get(u"k"_qs), u"2"_qs);  // no cache: the other store's write is seen at once
}

TEST_F(KeychainStore, AnUnavailableKeychainReadsAsUnreadableAndWritesReportTheirFailure) {
    KeychainPlusStore store(u"svc"_qs, backend, clock);
    store.put(u"ledger"_qs, u"v1"_qs);
    backend->setAvailable(false);
    EXPECT_EQ(store.read(u"ledger"_qs), PlusStoreRead::failed());
    EXPECT_EQ(store.get(u"ledger"_qs), std::nullopt);  // the display form still reads it as absent
    EXPECT_FALSE(store.write(u"ledger"_qs, u"v2"_qs));
    EXPECT_FALSE(store.erase(u"ledger"_qs));
    backend->setAvailable(true);
    EXPECT_EQ(store.get(u"ledger"_qs), u"v1"_qs);
    // Data that is not UTF-8 cannot be read either: never taken for "never stored".
    backend->write(u"svc"_qs, u"bad"_qs, QByteArray("\xff\xfe"), platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(store.read(u"bad"_qs), PlusStoreRead::failed());
}

}  // namespace

namespace {

// Records the thread of each read it answers.
struct ThreadRecordingStore final : PlusKeyValueStore {
    MemoryPlusStore inner;
    std::vector<QThread *> threads;
    PlusStoreRead read(const QString &key) override {
        threads.push_back(QThread::currentThread());
        return inner.read(key);
    }
    bool write(const QString &key, const QString &value) override { return inner.write(key, value); }
    bool erase(const QString &key) override { return inner.erase(key); }
};

}  // namespace

// Each call runs on the keychain lane while the caller waits; a call made from the lane (a
// store over another lane store) runs there at once instead of waiting for itself.
TEST(KeychainLaneStore, CallsRunOnTheLaneAndNestedOnesDoNotWait) {
    auto recording = std::make_shared<ThreadRecordingStore>();
    KeychainLanePlusStore twice(std::make_shared<KeychainLanePlusStore>(recording));
    checkEdgeList(twice);
    ASSERT_FALSE(recording->threads.empty());
    QThread *lane = nullptr;
    platform::keychainLane().start([&lane] { lane = QThread::currentThread(); });
    platform::keychainLane().waitForDone();
    for (QThread *t : recording->threads) {
        EXPECT_NE(t, QThread::currentThread());
        EXPECT_EQ(t, lane);
    }
}
