/*
 * Checks the built-in catalogue of MCP servers: its order and contents, how a version pin is read
 * from an npx command line, and how a config is built from an entry and matched back to one. The
 * tests look entries up by id, turn them into configs with MCPCatalog::makeConfig or write configs
 * by hand, and pass both kinds to MCPLocalTrust::isTrusted. The fixture is built anew for each
 * test, so defaults and secrets stored by one do not reach the next.
 */
#include "mcp/mcplocaltrust.h"
#include "platform/defaults.h"
#include "platform/mcpsecretstore.h"
#include "store/mcpserverconfig.h"
#include "support/memorysecrets.h"
#include "tools/mcpservercatalog.h"

#include <gtest/gtest.h>

using namespace pellix::tools;
using pellix::store::MCPServerConfig;

namespace {

// The result refers into what MCPCatalog::all() returns, so that list has to outlive the call.
const MCPCatalogEntry &byId(const QString &id) {
    for (const auto &e : MCPCatalog::all())
        if (e.id == id) return e;
    // A mistyped id ends the test with an exception that names it, instead of going on with an
    // empty entry.
    throw std::runtime_error("no entry " + id.toStdString());
}

class CatalogTest : public ::testing::Test {
protected:
    pellix::platform::InMemoryDefaults defaults;
    pellix::platform::MCPSecretStore secretStore{std::make_shared<pellix::test::MemorySecrets>()};
};

}  // namespace

TEST_F(CatalogTest, DirectoryOrderCategoriesAndPins) {
    QStringList ids;
    for (const auto &e : MCPCatalog::all()) ids << e.id;
    // QStringList equality compares positions too, so reordering the catalogue fails here even
    // when no entry changes.
    EXPECT_EQ(ids, QStringList({"filesystem", "github", "brave-search", "memory", "sequential-thinking", "puppeteer",
                                "slack", "deepwiki", "context7"}));
    EXPECT_EQ(MCPCatalog::categories(),
              QStringList({"Automation", "Developer", "Files", "Memory", "Productivity", "Reasoning", "Search"}));
    // The 6 here and the 3 below add up to the nine ids listed above.
    EXPECT_EQ(MCPCatalog::macOnlyCount(), 6);
    EXPECT_EQ(MCPCatalog::entries(false).size(), 3);
    EXPECT_EQ(byId("memory").args, QStringList({"-y", "@modelcontextprotocol/server-memory@2026.8.31"}));
    EXPECT_EQ(byId("memory").packagePin(), "2026.8.31");
    EXPECT_EQ(byId("slack").packagePin(), "1.3.0");
    EXPECT_EQ(byId("slack").maintainerLabel, "Community-maintained (not from Slack)");
    EXPECT_FALSE(byId("github").isPinned());
    // Ties the two properties together in both directions: a desktop entry without an exact
    // version fails, and so does a pinned entry that needs no desktop.
    for (const auto &e : MCPCatalog::all()) EXPECT_EQ(e.isPinned(), e.requiresDesktop()) << e.id.toStdString();
    EXPECT_EQ(MCPCatalogEntry::transportFrom("http"), MCPCatalogEntry::Transport::http);
    EXPECT_FALSE(MCPCatalogEntry::transportFrom("HTTP"));
}

TEST_F(CatalogTest, PackagePinRules) {
    struct Case {
        QString command;
        QStringList args;
        std::optional<QString> pin;
    };
    const std::vector<Case> cases = {
        {"npx", {"-y", "@scope/pkg@1.2.3"}, "1.2.3"},
        {"npx", {"-y", "pkg@1.2.3-beta.1"}, "1.2.3-beta.1"},
        {"npx", {"-y", "@scope/pkg"}, std::nullopt},       // the leading "@" is not a version mark
        {"npx", {"-y", "pkg@latest"}, std::nullopt},
        {"npx", {"-y", "pkg", "other@1.2.3"}, std::nullopt},  // only the first operand counts
        {"/usr/bin/npx", {"pkg@1.2.3"}, std::nullopt},
    };
    for (const auto &c : cases) {
        MCPCatalogEntry e;
        e.command = c.command;
        e.args = c.args;
        // The arguments are printed on failure, since the loop would not otherwise show which row
        // was wrong.
        EXPECT_EQ(e.packagePin(), c.pin) << c.args.join(' ').toStdString();
    }
}

TEST_F(CatalogTest, MakeConfigAndRecognition) {
    auto deepwiki = MCPCatalog::makeConfig(byId("deepwiki"), defaults);
    EXPECT_TRUE(deepwiki->isEnabled());
    EXPECT_EQ(deepwiki->serverType(), "http");
    auto github = MCPCatalog::makeConfig(byId("github"), defaults);
    EXPECT_FALSE(github->isEnabled());
    // The placeholders have to be stored before resolvedEnv can read them back through the same
    // secret store.
    ASSERT_TRUE(github->setEnv(MCPCatalog::placeholderPairs(byId("github")), secretStore));
    EXPECT_EQ(github->resolvedEnv(secretStore), (QHash<QString, QString>{{"Authorization", ""}}));

    auto memory = MCPCatalog::makeConfig(byId("memory"), defaults);
    EXPECT_FALSE(memory->isEnabled());
    EXPECT_EQ(memory->catalogId(), "memory");
    // The entry list is empty, so this result cannot come from a pinned match. The hand-written
    // config with the same command and arguments fails the same call further down.
    EXPECT_TRUE(pellix::mcp::MCPLocalTrust::isTrusted(defaults, *memory, secretStore, {}));

    // Recognised by package key even without a catalogue id, whatever the version.
    auto handMade = MCPServerConfig::make("mine", "stdio", QString("npx"),
                                          QStringList{"-y", "@modelcontextprotocol/server-memory"}, std::nullopt);
    ASSERT_TRUE(MCPCatalog::entry(*handMade));
    EXPECT_EQ(MCPCatalog::entry(*handMade)->id, "memory");
    // With only a flag there is no package operand to recognise, so no entry is found.
    auto flagsOnly = MCPServerConfig::make("x", "stdio", QString("npx"), QStringList{"-y"}, std::nullopt);
    EXPECT_FALSE(MCPCatalog::entry(*flagsOnly));

    // The connection side's trust check knows the pinned entries it is given.
    const auto pinned = MCPCatalog::trustCheckEntries();
    auto exact = MCPServerConfig::make("m", "stdio", QString("npx"), byId("memory").args, std::nullopt);
    EXPECT_TRUE(pellix::mcp::MCPLocalTrust::isTrusted(defaults, *exact, secretStore, pinned));
    EXPECT_FALSE(pellix::mcp::MCPLocalTrust::isTrusted(defaults, *exact, secretStore, {}));
    // The package alone was enough for MCPCatalog::entry above, but here the missing version makes
    // the check fail even with the pinned list.
    auto unpinned = MCPServerConfig::make("m", "stdio", QString("npx"),
                                          QStringList{"-y", "@modelcontextprotocol/server-memory"}, std::nullopt);
    EXPECT_FALSE(pellix::mcp::MCPLocalTrust::isTrusted(defaults, *unpinned, secretStore, pinned));
    // The environment key names count as well as the command and arguments: the same slack
    // arguments with the key OTHER match nothing.
    EXPECT_EQ(MCPCatalog::pinnedEntry(QString("npx"), byId("slack").args, {"SLACK_MCP_XOXP_TOKEN"})->id, "slack");
    EXPECT_FALSE(MCPCatalog::pinnedEntry(QString("npx"), byId("slack").args, {"OTHER"}));
}
