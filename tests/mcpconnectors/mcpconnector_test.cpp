/*
 * Checks the built-in connector catalogue and how one of its entries becomes a stored server
 * record. The first tests work on plain values: the table of entries, lookup by catalogue id, the
 * match between a record and its entry, and the header value made from a token. The later ones use
 * a store fixture with an in-memory keychain: they await the catalogue's add, then inspect the
 * returned record, the secret store and the keychain's write counters. Those counters run on
 * through a whole test, so an expected number is a total over the adds before it.
 */
#include "../store/storefixture.h"

#include "design/pelsymbols.h"
#include "mcpconnectors/mcpconnector.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "platform/mcpsecretstore.h"
#include "remotemcp/mcpremoteurlpolicy.h"
#include "store/mcpserverconfig.h"
#include "store/predicate.h"

#include "support/memorysecrets.h"
#include "support/testsupport.h"
#include "tools/mcpservercatalog.h"

#include <gtest/gtest.h>

using namespace pellix;
using mcpconnectors::MCPConnector;
using mcpconnectors::MCPConnectors;
using Kind = MCPConnector::Auth::Kind;

namespace {

// Searches by the short id, without the "connector:" prefix. An unknown id records a failure but
// does not stop the test: the caller goes on with a default entry, so later expectations may fail
// too and the message with the id is the one to read first.
MCPConnector entry(const char *id) {
    for (const auto &c : MCPConnectors::all())
        if (c.id == QLatin1String(id)) return c;
    ADD_FAILURE() << id;
    return {};
}

// The nine rows: ids, names, sign-in methods, HTTPS endpoints with their paths.
TEST(MCPConnectorCatalogue, NineEntriesWithTheirEndpointsAndSignIn) {
    // Rows are compared with the catalogue by position, so a new or moved entry needs the same
    // place in both.
    const struct {
        const char *id, *name, *path;
        Kind auth;
        const char *image;
    } rows[] = {
        {"deepwiki", "DeepWiki", "/mcp", Kind::none, "book"},
        {"context7", "Context7", "/mcp", Kind::none, "text.book.closed"},
        {"cloudflare-docs", "Cloudflare Docs", "/mcp", Kind::none, "cloud"},
        {"huggingface", "Hugging Face", "/mcp", Kind::none, "face.smiling"},
        {"linear", "Linear", "/mcp", Kind::oauth, "checklist"},
        {"notion", "Notion", "/mcp", Kind::oauth, "doc.text"},
        {"sentry", "Sentry", "/mcp", Kind::oauth, "ladybug"},
        {"vercel", "Vercel", "", Kind::oauth, "triangle"},
        {"github", "GitHub", "/mcp/", Kind::personalToken, "chevron.left.forwardslash.chevron.right"},
    };
    const auto &all = MCPConnectors::all();
    // Fatal, because the loop below takes its bound from the catalogue and would read past the end
    // of rows if the catalogue were longer.
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < all.size(); ++i) {
        const auto &c = all[i];
        // Puts the row's id into each failure message of this pass; the expectations alone would
        // not tell which entry is wrong.
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(c.id, QLatin1String(rows[i].id));
        EXPECT_EQ(c.name, QLatin1String(rows[i].name));
        EXPECT_EQ(c.catalogId(), QStringLiteral("connector:") + c.id);
        EXPECT_EQ(c.auth.kind, rows[i].auth);
        // Sign-in means OAuth alone: the personal token entry must answer false here, just like
        // the public ones.
        EXPECT_EQ(c.usesSignIn(), rows[i].auth == Kind::oauth);
        EXPECT_EQ(c.systemImage, QLatin1String(rows[i].image));
        EXPECT_EQ(c.url.scheme(), QStringLiteral("https"));
        EXPECT_FALSE(c.url.host().isEmpty());
        EXPECT_EQ(c.url.path(), QLatin1String(rows[i].path));
        EXPECT_EQ(c.docsURL.scheme(), QStringLiteral("https"));
        EXPECT_FALSE(c.summary.isEmpty());
    }
    // Scheme and host must be the whole address. This also rules out a port, a query or a
    // fragment, which the path check in the loop would not notice.
    EXPECT_EQ(entry("vercel").url.toString(), QStringLiteral("https://") + entry("vercel").url.host());
    // The slash has to survive the conversion to text, since a stored record keeps its address as
    // that text.
    EXPECT_TRUE(entry("github").url.toString().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(entry("github").auth.helpURL.endsWith(QStringLiteral("/settings/personal-access-tokens")));
    EXPECT_EQ(MCPConnectors::verifiedOn(), QStringLiteral("2026-10-03"));
}

// A symbol the icon font has no glyph for draws nothing: every connector and directory entry
// names one it has.
TEST(MCPConnectorCatalogue, EveryEntryHasAnIconThatDraws) {
    // A non-fatal check, so a single run lists each entry whose symbol is missing.
    for (const auto &c : MCPConnectors::all())
        EXPECT_TRUE(design::PelSymbols::contains(c.systemImage)) << c.name.toStdString() << ": " << c.systemImage.toStdString();
    // The loop variable hides the entry() helper inside this loop.
    for (const auto &entry : tools::MCPCatalog::all())
        EXPECT_TRUE(design::PelSymbols::contains(entry.iconSystemName))
            << entry.name.toStdString() << ": " << entry.iconSystemName.toStdString();
}

// The whole id must match, including prefix, case and spaces. "connector:GitHub" and
// "connector:github " both miss, and a bare "github" misses because the lookup does not add the
// prefix. Having no id is an ordinary miss, not an error.
TEST(MCPConnectorCatalogue, LooksUpByTheExactCatalogueId) {
    const MCPConnectors catalogue;
    const struct {
        std::optional<QString> id;
        const char *found;
    } cases[] = {
        {QStringLiteral("connector:github"), "github"},
        {QStringLiteral("connector:vercel"), "vercel"},
        {QStringLiteral("connector:GitHub"), nullptr},
        {QStringLiteral("github"), nullptr},
        {QStringLiteral("connector:"), nullptr},
        {QStringLiteral("connector:github "), nullptr},
        {std::nullopt, nullptr},
    };
    for (const auto &c : cases) {
        const auto found = catalogue.connector(c.id);
        SCOPED_TRACE(c.id.value_or(QStringLiteral("<none>")).toStdString());
        if (c.found) {
            // Fatal, because the next line dereferences the result.
            ASSERT_TRUE(found);
            EXPECT_EQ(found->id, QLatin1String(c.found));
        } else {
            EXPECT_FALSE(found);
        }
    }
}

// A record is the connector's only while it still points at the entry's endpoint.
TEST(MCPConnectorCatalogue, ARecordAtAnotherAddressIsAnOrdinaryServer) {
    const MCPConnectors catalogue;
    const auto linear = entry("linear");
    const QString id = linear.catalogId();
    EXPECT_TRUE(catalogue.isBuiltInConnector(id, linear.url.toString()));
    EXPECT_TRUE(catalogue.isBuiltInConnector(id, linear.url.toString().replace(QStringLiteral("https://mcp."),
                                                                               QStringLiteral("https://MCP."))));
    EXPECT_FALSE(catalogue.isBuiltInConnector(id, QStringLiteral("https://attacker.example/mcp")));
    // Host and path are the entry's own, so the scheme alone causes the mismatch.
    EXPECT_FALSE(catalogue.isBuiltInConnector(id, QStringLiteral("http://") + linear.url.host() + "/mcp"));
    EXPECT_FALSE(catalogue.isBuiltInConnector(id, std::nullopt));
    // The reverse case: a right address does not help when the id names no entry. Id and address
    // must both fit.
    EXPECT_FALSE(catalogue.isBuiltInConnector(QStringLiteral("connector:nothing"), linear.url.toString()));

    auto moved = store::MCPServerConfig::make(QStringLiteral("Linear"), QStringLiteral("http"), std::nullopt,
                                              QStringList{}, QStringLiteral("https://elsewhere.example/mcp"));
    moved->setCatalogId(id);
    EXPECT_FALSE(catalogue.connectorOf(*moved));
    EXPECT_FALSE(catalogue.usesOAuthConnector(*moved));
    // The answer follows the record's present address and is not fixed when the id is set: pointed
    // back at the entry, the same record is an OAuth connector again.
    moved->setSseURL(linear.url.toString());
    EXPECT_TRUE(catalogue.usesOAuthConnector(*moved));
}

// White space at the ends is dropped before "Bearer " goes in front, so the final line break in "
// ghp_abc\n" does no harm, while the one inside "ghp_a\nb" makes the result empty. Inside the
// token a tab is kept, but a carriage return or the 0x7f character is refused. A token of white
// space alone counts as none.
TEST(MCPConnectorCatalogue, AuthorizationValueRefusesWhatTheHeaderFilterWouldDrop) {
    const struct {
        std::optional<QString> token;
        std::optional<QString> value;
    } cases[] = {
        {QStringLiteral("  ghp_abc\n"), QStringLiteral("Bearer ghp_abc")},
        {QStringLiteral("\tghp_a\tb "), QStringLiteral("Bearer ghp_a\tb")},
        {std::nullopt, std::nullopt},
        {QStringLiteral(" \n\t "), std::nullopt},
        {QStringLiteral("ghp_a\nb"), std::nullopt},
        {QStringLiteral("ghp_a\rb"), std::nullopt},
        {QStringLiteral("ghp_a") + QChar(0x7f) + QStringLiteral("b"), std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(MCPConnectors::authorizationValue(c.token), c.value);
}

// secrets is layered over keychain, so a test can read a value back through the first and count
// the raw writes on the second.
class MCPConnectorAddTest : public store::test::StoreFixture {
protected:
    std::shared_ptr<test::MemorySecrets> keychain = std::make_shared<test::MemorySecrets>();
    // Must stay below keychain: members are initialised in the order of declaration, and this one
    // takes the pointer above.
    std::shared_ptr<platform::MCPSecretStore> secrets = std::make_shared<platform::MCPSecretStore>(keychain);
    MCPConnectors catalogue;

    // Waits for the asynchronous add to finish and returns its record, or null if the entry was
    // not added. Passing a store replaces the fixture's own for that one call.
    std::shared_ptr<store::MCPServerConfig> add(const char *id, std::optional<QString> token,
                                                std::shared_ptr<platform::MCPSecretStore> store = nullptr) {
        return test::await(catalogue.add(entry(id), std::move(token), *context, store ? store : secrets));
    }
    // A failed fetch gives 0, the same as an empty store.
    size_t storedCount() {
        auto rows = context->fetch(store::FetchDescriptor<store::MCPServerConfig>{});
        return rows ? rows->size() : 0;
    }
};

TEST_F(MCPConnectorAddTest, APaddedGitHubTokenGoesToTheKeychainOnlyAsABearerValue) {
    auto record = add("github", QStringLiteral("   ghp_secret123\n"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->serverType(), QStringLiteral("http"));
    EXPECT_EQ(record->sseURL(), entry("github").url.toString());
    EXPECT_EQ(record->catalogId(), QStringLiteral("connector:github"));
    EXPECT_TRUE(record->isEnabled());
    EXPECT_TRUE(record->env().isEmpty());
    EXPECT_FALSE(record->envJSON());
    // Compares the whole map, so an extra stored header would fail as well as a wrong value.
    EXPECT_EQ(secrets->load(record->id()), (QHash<QString, QString>{{"Authorization", "Bearer ghp_secret123"}}));
    // The keychain was written off the UI thread, and the store file never saw the token.
    EXPECT_EQ(keychain->writes, 1);
    EXPECT_EQ(keychain->mainThreadWrites, 0);
    reopen();
    // Reads the columns directly instead of through the record's accessors, and searches for the
    // token's prefix anywhere in them.
    EXPECT_EQ(rawInt("SELECT COUNT(*) FROM MCPServerConfig WHERE env LIKE '%ghp_%' OR envJSON LIKE '%ghp_%'"), 0);
    // Counted after reopening, so add must have saved the record and not just inserted it into the
    // context.
    EXPECT_EQ(storedCount(), 1u);
}

// A repeated add returns the existing record and leaves its secret alone: after "ghp_one" and then
// "ghp_two" the keychain still holds the first, with one write in total. Adding again is therefore
// no way to replace a token. Two entries added twice each leave two records.
TEST_F(MCPConnectorAddTest, AddingAStoredEntryReturnsTheRecordAndStoresNoToken) {
    auto first = add("deepwiki", std::nullopt);
    ASSERT_TRUE(first);
    auto again = add("deepwiki", QStringLiteral("ignored"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id(), first->id());
    auto github = add("github", QStringLiteral("ghp_one"));
    ASSERT_TRUE(github);
    auto githubAgain = add("github", QStringLiteral("ghp_two"));
    ASSERT_TRUE(githubAgain);
    EXPECT_EQ(githubAgain->id(), github->id());
    EXPECT_EQ(secrets->load(github->id())->value("Authorization"), QStringLiteral("Bearer ghp_one"));
    EXPECT_EQ(keychain->writes, 1);
    EXPECT_EQ(storedCount(), 2u);
}

// A token no header can carry, a missing or blank one, or a keychain that refuses: nothing stored.
TEST_F(MCPConnectorAddTest, UnusableTokensAndARefusingKeychainStoreNothing) {
    for (const auto &token : {std::optional<QString>{}, std::optional<QString>{QStringLiteral("  \n ")},
                              std::optional<QString>{QStringLiteral("ghp_a\nghp_b")}}) {
        EXPECT_FALSE(add("github", token));
    }
    // The token is judged before the keychain is reached, so three refused adds leave the counter
    // at 0.
    EXPECT_EQ(keychain->writes, 0);
    // With a good token and an unavailable backend, the add gets past the token check and fails at
    // the point of storing the secret.
    auto backend = std::make_shared<platform::InMemoryKeychainBackend>();
    backend->setAvailable(false);
    auto refusing = std::make_shared<platform::MCPSecretStore>(std::make_shared<platform::KeychainManager>(
        platform::MCPSecretStore::service(), platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly, false,
        backend, nullptr));
    EXPECT_FALSE(add("github", QStringLiteral("ghp_fine"), refusing));
    EXPECT_EQ(storedCount(), 0u);
    // An empty fetch is not enough here: a record left waiting in the context would be written by
    // the next save, without its secret.
    EXPECT_TRUE(context->insertedModels().empty());
}

// A surplus token does not make the add fail. The public entry and the OAuth entry are both
// stored, and the token is dropped without a keychain write.
TEST_F(MCPConnectorAddTest, ATokenForAPublicOrSignInEntryIsIgnored) {
    for (const char *id : {"deepwiki", "vercel"}) {
        auto record = add(id, QStringLiteral("ghp_ignored"));
        ASSERT_TRUE(record) << id;
        EXPECT_EQ(record->sseURL(), entry(id).url.toString());
        EXPECT_FALSE(secrets->load(record->id()));
    }
    EXPECT_EQ(keychain->writes, 0);
    EXPECT_EQ(storedCount(), 2u);
}

// A record carrying the catalogue id at another address does not count as added.
TEST_F(MCPConnectorAddTest, ARecordMovedElsewhereLeavesTheEntryAddable) {
    auto moved = store::MCPServerConfig::make(QStringLiteral("Linear"), QStringLiteral("http"), std::nullopt,
                                                          QStringList{}, QStringLiteral("https://elsewhere.example/mcp"));
    moved->setCatalogId(QStringLiteral("connector:linear"));
    context->insert(moved);
    ASSERT_TRUE(context->save());
    EXPECT_FALSE(catalogue.stored(entry("linear"), *context));
    auto added = add("linear", std::nullopt);
    ASSERT_TRUE(added);
    EXPECT_NE(added->id(), moved->id());
    // Two saved records now carry the same catalogue id. The lookup has to tell them apart by
    // address and return the new one, although the moved one was inserted first.
    EXPECT_EQ(catalogue.stored(entry("linear"), *context)->id(), added->id());
}

// Inserting and removing differ: a new record is invisible until it is saved, but a removed one
// disappears at once, before a save.
TEST_F(MCPConnectorAddTest, LiveServerFindsSavedRecordsOnly) {
    auto pending = store::MCPServerConfig::make(QStringLiteral("P"), QStringLiteral("http"), std::nullopt,
                                                            QStringList{}, QStringLiteral("https://a.example/mcp"));
    context->insert(pending);
    EXPECT_FALSE(mcpconnectors::liveMCPServer(*context, pending->id()));
    ASSERT_TRUE(context->save());
    auto found = mcpconnectors::liveMCPServer(*context, pending->id());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id(), pending->id());
    context->remove(found);
    EXPECT_FALSE(mcpconnectors::liveMCPServer(*context, pending->id()));
}

}  // namespace
