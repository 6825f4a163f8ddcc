#include "lan/provideraddressbook.h"
#include "lan/providerlocality.h"
#include "lan/savedlanserver.h"

#include <QHash>

#include <gtest/gtest.h>

using namespace pellix::lan;
using pellix::platform::InMemoryDefaults;

namespace {

struct LocalityCase {
    const char *name;
    const char *providerId;
    std::optional<const char *> ollamaEntry;  // the keychain's "ollama" entry
    std::optional<const char *> baseURL;      // the address book's URL for the id
    std::optional<bool> savedTrusts;          // a saved server under the id, and its trust flag
    bool expected;
};

void PrintTo(const LocalityCase &c, std::ostream *os) { *os << c.name; }

class ProviderLocalityTable : public testing::TestWithParam<LocalityCase> {};

TEST_P(ProviderLocalityTable, Decides) {
    const auto &c = GetParam();
    auto book = std::make_shared<ProviderAddressBook>(std::make_shared<InMemoryDefaults>());
    if (c.baseURL) book->replaceAll({{c.providerId, QString::fromUtf8(*c.baseURL)}, {"other", "http://10.0.0.1/"}}, {});
    auto servers = std::make_shared<SavedLANServerStore>(std::make_shared<InMemoryDefaults>());
    if (c.savedTrusts) servers->save({.id = c.providerId, .trustsNetwork = *c.savedTrusts});
    // A trusting server under another id must not lend its trust.
    servers->save({.id = "elsewhere", .trustsNetwork = true});
    QHash<QString, QString> keychain{{"openai", "sk-not-an-address"}};
    if (c.ollamaEntry) keychain.insert("ollama", QString::fromUtf8(*c.ollamaEntry));
    ProviderLocality locality(
        [keychain](const QString &account) -> std::optional<QString> {
            if (!keychain.contains(account)) return std::nullopt;
            return keychain.value(account);
        },
        book, servers);
    EXPECT_EQ(locality.isLocalNetwork(QString::fromUtf8(c.providerId)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Ollama, ProviderLocalityTable, testing::Values(
    LocalityCase{"no entry means the default local server", "ollama", std::nullopt, {}, {}, true},
    LocalityCase{"empty entry means the default local server", "ollama", "", {}, {}, true},
    LocalityCase{"blank entry", "ollama", "  \n", {}, {}, true},
    LocalityCase{"bare host and port", "ollama", "192.168.1.20:11434", {}, {}, true},
    LocalityCase{"localhost with port", "ollama", "localhost:11434", {}, {}, true},
    LocalityCase{"scheme and trailing slash", "ollama", "http://10.0.0.5:11434/", {}, {}, true},
    LocalityCase{"bracketed IPv6", "ollama", "http://[fe80::1]:11434", {}, {}, true},
    LocalityCase{"IPv6 with a zone", "ollama", "http://[fe80::1%25en0]:11434", {}, {}, true},
    LocalityCase{"IPv4-mapped public address", "ollama", "http://[::ffff:8.8.8.8]:11434", {}, {}, false},
    LocalityCase{"public name", "ollama", "https://ollama.example.com", {}, {}, false},
    LocalityCase{"public address", "ollama", "8.8.8.8:11434", {}, {}, false},
    LocalityCase{"number that is a public address", "ollama", "134744072:11434", {}, {}, false},
    LocalityCase{"shared range without a saved server", "ollama", "100.100.1.1:11434", {}, {}, false},
    LocalityCase{"shared range with a trusting saved server", "ollama", "100.100.1.1", {}, true, true},
    LocalityCase{"no host", "ollama", "http://", {}, {}, false},
    LocalityCase{"address book is not read for ollama", "ollama", "8.8.8.8", "http://127.0.0.1/", {}, false}));

INSTANTIATE_TEST_SUITE_P(AddressBook, ProviderLocalityTable, testing::Values(
    LocalityCase{"no address", "custom", {}, {}, {}, false},
    LocalityCase{"local address", "custom", {}, "http://192.168.1.9:1234/v1", {}, true},
    LocalityCase{"loopback name", "custom", {}, "http://localhost:8080/v1", {}, true},
    LocalityCase{"mDNS name", "custom", {}, "https://studio.local:8443", {}, true},
    LocalityCase{"single label", "custom", {}, "http://nas:8080", {}, true},
    LocalityCase{"public name", "custom", {}, "https://api.example.com/v1", {}, false},
    LocalityCase{"credentials before a public host", "custom", {}, "http://192.168.1.1@evil.example.com/", {}, false},
    LocalityCase{"no scheme, so no host", "custom", {}, "192.168.1.9:1234/v1", {}, false},
    LocalityCase{"empty URL", "custom", {}, "", {}, false},
    LocalityCase{"shared range, no saved server", "lan.x", {}, "https://100.64.1.1:8443", {}, false},
    LocalityCase{"shared range, saved server not trusting", "lan.x", {}, "https://100.64.1.1:8443", false, false},
    LocalityCase{"shared range, saved server trusting", "lan.x", {}, "https://100.64.1.1:8443", true, true},
    LocalityCase{"mesh name, saved server trusting", "lan.x", {}, "https://box.tail9.ts.net", true, true},
    LocalityCase{"mesh IPv6, saved server trusting", "lan.x", {}, "https://[fd7a:115c:a1e0::5]:8443", true, true},
    LocalityCase{"trust does not make a public host local", "lan.x", {}, "https://8.8.8.8", true, false},
    LocalityCase{"hex address that is loopback", "custom", {}, "http://0x7f000001:8080/", {}, true},
    LocalityCase{"key of a cloud provider is not an address", "openai", {}, {}, {}, false}));

}  // namespace
