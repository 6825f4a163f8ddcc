#include "lan/provideraddressbook.h"
#include "lan/savedlanserver.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::lan;
using pellix::platform::InMemoryDefaults;
using pellix::platform::SettingsDefaults;

namespace {

TEST(ProviderAddressBook, ReplaceAllPersistsAndReloads) {
    QTemporaryDir dir;
    const QString file = dir.filePath("defaults.ini");
    {
        auto defaults = std::make_shared<SettingsDefaults>(file);
        ProviderAddressBook book(defaults);
        book.replaceAll({{"a", "http://192.168.1.2:8080/v1"}, {"b", "https://api.example.com/v1"}}, {"b"});
        defaults->sync();
    }
    ProviderAddressBook reread(std::make_shared<SettingsDefaults>(file));
    EXPECT_EQ(reread.entries(), (QList<ProviderAddress>{{"a", "http://192.168.1.2:8080/v1"},
                                                        {"b", "https://api.example.com/v1"}}));
    EXPECT_EQ(reread.baseURL("a"), QString("http://192.168.1.2:8080/v1"));
    EXPECT_FALSE(reread.baseURL("c"));
    EXPECT_TRUE(reread.isTurnedOff("b"));
    EXPECT_FALSE(reread.isTurnedOff("a"));
}

TEST(ProviderAddressBook, ReplaceAllDropsWhatIsNoLongerGiven) {
    auto defaults = std::make_shared<InMemoryDefaults>();
    ProviderAddressBook book(defaults);
    book.replaceAll({{"a", "http://nas:1/"}, {"b", "http://nas:2/"}}, {"a"});
    book.replaceAll({{"b", "http://nas:3/"}}, {});
    EXPECT_FALSE(book.baseURL("a"));
    EXPECT_EQ(book.baseURL("b"), QString("http://nas:3/"));
    EXPECT_FALSE(book.isTurnedOff("a"));
    ProviderAddressBook reread(defaults);
    EXPECT_EQ(reread.entries(), (QList<ProviderAddress>{{"b", "http://nas:3/"}}));
    EXPECT_TRUE(reread.turnedOff().isEmpty());
}

TEST(ProviderAddressBook, UnreadableStoredValueGivesAnEmptyBook) {
    for (const char *stored : {"not json", "[1,2]", R"({"version":2,"entries":[{"id":"a","baseURL":"x"}]})",
                               R"({"version":1,"entries":[{"id":7,"baseURL":"x"},{"id":"ok","baseURL":"http://nas/"}]})"}) {
        auto defaults = std::make_shared<InMemoryDefaults>();
        defaults->setValue(ProviderAddressBook::defaultsKey, QString::fromUtf8(stored));
        ProviderAddressBook book(defaults);
        EXPECT_FALSE(book.baseURL("a")) << stored;
        // Entries that are well formed survive beside broken ones.
        EXPECT_EQ(book.baseURL("ok").has_value(), QByteArray(stored).contains("\"ok\"")) << stored;
    }
}

SavedLANServer sampleServer(const QString &id, bool trusts) {
    return {.id = id, .name = "Studio", .baseURL = "https://100.101.102.103:8443", .installId = "ABC-123",
            .spkiSHA256 = "q83vEjRWeJASNFZ4kBI0VniQEjRWeJASNFZ4kBI0Vng", .trustsNetwork = trusts,
            .pairedAt = 1'734'567'890'123};
}

TEST(SavedLANServerStore, SavesUnderItsKeyAndReloads) {
    auto defaults = std::make_shared<InMemoryDefaults>();
    SavedLANServerStore store(defaults);
    store.save(sampleServer("lan.one", true));
    store.save(sampleServer("lan.two", false));
    ASSERT_TRUE(defaults->contains("lan.savedServers.v1"));

    SavedLANServerStore reread(defaults);
    ASSERT_EQ(reread.all().size(), 2);
    EXPECT_EQ(reread.server("lan.one"), sampleServer("lan.one", true));
    EXPECT_EQ(reread.server("lan.two"), sampleServer("lan.two", false));
    EXPECT_FALSE(reread.server("lan.three"));
}

TEST(SavedLANServerStore, SaveReplacesInPlaceAndRemoveForgets) {
    auto defaults = std::make_shared<InMemoryDefaults>();
    SavedLANServerStore store(defaults);
    store.save(sampleServer("a", false));
    store.save(sampleServer("b", false));
    auto changed = sampleServer("a", true);
    changed.name = "Renamed";
    store.save(changed);
    ASSERT_EQ(store.all().size(), 2);
    EXPECT_EQ(store.all()[0], changed);
    store.remove("a");
    store.remove("missing");
    SavedLANServerStore reread(defaults);
    ASSERT_EQ(reread.all().size(), 1);
    EXPECT_EQ(reread.all()[0].id, "b");
}

TEST(SavedLANServerStore, UnreadableStoredValueGivesNoServers) {
    for (const char *stored : {"{", R"({"version":1})", R"({"version":9,"servers":[{"id":"a"}]})",
                               R"({"version":1,"servers":[{"name":"no id"},3]})"}) {
        auto defaults = std::make_shared<InMemoryDefaults>();
        defaults->setValue(SavedLANServerStore::defaultsKey, QString::fromUtf8(stored));
        EXPECT_TRUE(SavedLANServerStore(defaults).all().isEmpty()) << stored;
    }
}

}  // namespace
