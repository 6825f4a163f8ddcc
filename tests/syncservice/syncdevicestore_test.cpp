/*
 * Checks which text the device store keeps for sync settings and the keyring, and how it reads
 * that text back. Most tests hold on to the key-value store under the SyncDeviceStore, so they can
 * look at the raw values or plant broken ones behind its back. Together they fix the stored
 * format, the account a ring belongs to, and what survives turning sync off.
 */
#include "sync/syncdevicestore.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::sync;
using account::MemoryPlusStore;

namespace {

// A keychain that answers reads but keeps no write (a locked collection).
class RefusingStore final : public account::PlusKeyValueStore {
public:
    account::PlusStoreRead read(const QString &key) override { return inner.read(key); }
    // Nothing reaches inner, so a read after a refused write finds no value.
    bool write(const QString &, const QString &) override { return false; }
    bool erase(const QString &key) override { return inner.erase(key); }
    MemoryPlusStore inner;
};

QString ringKey() { return QString::fromLatin1(SyncDeviceStore::keyringKey); }

}  // namespace

// A store without any values reads as sync being off, and a null user id finds no ring.
TEST(SyncDeviceStore, EmptyStoreReadsDefaults) {
    SyncDeviceStore store(std::make_shared<MemoryPlusStore>());
    EXPECT_EQ(store.enabledUid(), std::nullopt);
    EXPECT_TRUE(store.categories().isEmpty());
    EXPECT_FALSE(store.wifiOnly());
    EXPECT_EQ(store.keyring(QStringLiteral("u1")), std::nullopt);
    EXPECT_EQ(store.keyring(QString()), std::nullopt);
}

TEST(SyncDeviceStore, CategoriesAndWifiOnlyEncoding) {
    auto kv = std::make_shared<MemoryPlusStore>();
    SyncDeviceStore store(kv);
    const QString cats = QString::fromLatin1(SyncDeviceStore::categoriesKey);
    const QString wifi = QString::fromLatin1(SyncDeviceStore::wifiOnlyKey);

    // A QSet has no fixed order, yet the stored names are alphabetical, so the same choice gives
    // the same text each time.
    store.setCategories(QSet<SyncCategory>(SyncCategories::allCases.begin(), SyncCategories::allCases.end()));
    EXPECT_EQ(kv->get(cats), QStringLiteral("agents,chats,knowledgeBases,memory,settings"));
    store.setCategories({});
    // An empty choice is stored as an empty value; the key itself stays present.
    EXPECT_EQ(kv->get(cats), QString());
    EXPECT_TRUE(store.categories().isEmpty());

    // Parts that are empty, unknown or in the wrong case are dropped one by one, and the valid
    // ones are kept: chats and memory remain from these five.
    kv->put(cats, QStringLiteral("chats,,memory,gadgets,Chats"));
    EXPECT_EQ(store.categories(), (QSet<SyncCategory>{SyncCategory::chats, SyncCategory::memory}));
    kv->put(cats, QStringLiteral("Chats, memory"));  // no case folding, no trimming
    EXPECT_TRUE(store.categories().isEmpty());

    // Exactly "1" means on. Other text, even "true" or a 1 after a space, reads as off.
    for (const auto &[text, on] : std::vector<std::pair<QString, bool>>{
             {QStringLiteral("1"), true}, {QStringLiteral("0"), false}, {QStringLiteral("true"), false}, {QStringLiteral(" 1"), false}}) {
        kv->put(wifi, text);
        EXPECT_EQ(store.wifiOnly(), on) << text.toStdString();
    }
    store.setWifiOnly(true);
    EXPECT_EQ(kv->get(wifi), QStringLiteral("1"));
    store.setWifiOnly(false);
    EXPECT_EQ(kv->get(wifi), QStringLiteral("0"));
}

TEST(SyncDeviceStore, KeyringBelongsToItsAccount) {
    auto kv = std::make_shared<MemoryPlusStore>();
    SyncDeviceStore store(kv);
    // A ring with two keys, so that the round trip below covers more than the current one.
    const auto ring = *SyncKeyring::create(QByteArray(32, 'a')).rotated(QStringLiteral("k2"), QByteArray(32, 'b'));
    ASSERT_TRUE(store.saveKeyring(ring, QStringLiteral("userA")));
    // The value is the user id, a bar, then the ring's JSON in Base64. The id in front is what
    // keeps userB from reading the ring of userA.
    EXPECT_TRUE(kv->get(ringKey())->startsWith(QStringLiteral("userA|")));
    const auto back = store.keyring(QStringLiteral("userA"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->storageJSON().canonicalBytes(), ring.storageJSON().canonicalBytes());
    EXPECT_EQ(store.keyring(QStringLiteral("userB")), std::nullopt);
    EXPECT_EQ(store.keyring(QString()), std::nullopt);

    const auto good = *kv->get(ringKey());
    // Each value breaks at a later stage of reading: no bar, then text that is not Base64, then
    // valid Base64 around JSON that is cut off. All of them read as no ring.
    for (const QString &broken : {QStringLiteral("userA"), QStringLiteral("userA|%%%"),
                                  QStringLiteral("userA|") + QString::fromLatin1(QByteArray("{\"current\":").toBase64())}) {
        kv->put(ringKey(), broken);
        EXPECT_EQ(store.keyring(QStringLiteral("userA")), std::nullopt) << broken.toStdString();
    }
    kv->put(ringKey(), good);

    // A bar inside the user id: the ring still comes back, and only for that id.
    ASSERT_TRUE(store.saveKeyring(ring, QStringLiteral("a|b")));
    // The stored text begins with "a|b|", so a reader that split at the first bar would take "a"
    // for the owner. The second check makes sure that "a" gets nothing.
    EXPECT_TRUE(store.keyring(QStringLiteral("a|b")).has_value());
    EXPECT_EQ(store.keyring(QStringLiteral("a")), std::nullopt);
}

TEST(SyncDeviceStore, EnableDisableAndClear) {
    auto kv = std::make_shared<MemoryPlusStore>();
    SyncDeviceStore store(kv);
    // Set before sync is enabled, to show further down that neither enable nor disable changes it.
    store.setWifiOnly(true);
    ASSERT_TRUE(store.saveKeyring(SyncKeyring::create(), QStringLiteral("u1")));
    store.enable(QStringLiteral("u1"), {SyncCategory::chats});
    EXPECT_EQ(store.enabledUid(), QStringLiteral("u1"));
    EXPECT_EQ(store.categories(), QSet<SyncCategory>{SyncCategory::chats});
    EXPECT_TRUE(store.wifiOnly());

    // With false just the enabled account is forgotten. The ring and the categories stay, so sync
    // can be turned on again from what is stored; with true the ring goes as well.
    store.disable(false);
    EXPECT_EQ(store.enabledUid(), std::nullopt);
    EXPECT_TRUE(store.keyring(QStringLiteral("u1")).has_value());
    EXPECT_EQ(store.categories(), QSet<SyncCategory>{SyncCategory::chats});
    store.disable(true);
    EXPECT_EQ(store.keyring(QStringLiteral("u1")), std::nullopt);
    EXPECT_TRUE(store.wifiOnly());

    store.enable(QStringLiteral("u1"), {SyncCategory::memory});
    store.clearAll();
    // Looks at the raw keys, because the getters answer with defaults and could not tell a removed
    // value from an empty one. The Wi-Fi setting that disable kept is gone here too.
    EXPECT_TRUE(kv->keys().isEmpty());
}

TEST(SyncDeviceStore, RefusedWriteIsReported) {
    auto kv = std::make_shared<RefusingStore>();
    SyncDeviceStore store(kv);
    // The return value is how a caller learns that the ring was not kept, so it must not be
    // ignored.
    EXPECT_FALSE(store.saveKeyring(SyncKeyring::create(), QStringLiteral("u1")));
    EXPECT_EQ(store.keyring(QStringLiteral("u1")), std::nullopt);
}
