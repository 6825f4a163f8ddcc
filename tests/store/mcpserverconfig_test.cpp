/*
 * Exercises where a server record finds its environment pairs or headers: first in the secret
 * store under the record's id, then in the legacy envJSON text, then in the legacy env map. Legacy
 * pairs of stdio servers pass a name filter, both when read and when migrated into the secret
 * store. The fixture puts an in-memory storage beneath the real MCPSecretStore, so a test can
 * refuse writes, look at the entries and see which thread asked. Migration is tested first on
 * single records, then through the migrator that walks a context and saves it.
 */
#include "storefixture.h"

#include "platform/mcpsecretstore.h"
#include "store/mcpserverconfig.h"

#include "support/testsupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

using namespace pellix::store;
using pellix::store::test::StoreFixture;
using Pairs = QHash<QString, QString>;

namespace {

// The keychain as the secret store sees it, with a switch to refuse writes, counting the calls
// made on the main thread.
class MemorySecrets final : public pellix::platform::SecretStorage {
public:
    std::optional<QString> getKey(const QString &account) override {
        countThread();
        auto it = items.find(account);
        if (it == items.end()) return std::nullopt;
        return *it;
    }
    // A refused write leaves the earlier entry untouched, and reads and deletes still work while
    // refuse is set.
    bool saveKey(const QString &value, const QString &account) override {
        ++writes;
        countThread();
        if (refuse) return false;
        items.insert(account, value);
        return true;
    }
    void deleteKey(const QString &account) override { items.remove(account); }

    // Needs a living QCoreApplication, whose thread is taken as the main one. Reads and saves are
    // counted, deletes are not.
    void countThread() {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++mainThreadCalls;
    }

    QHash<QString, QString> items;
    bool refuse = false;
    int writes = 0;
    int mainThreadCalls = 0;
};

class MCPServerConfigTest : public StoreFixture {
protected:
    // Every call makes a record with an id of its own, so table rows don't see each other's
    // secrets although they share one storage.
    std::shared_ptr<MCPServerConfig> server(const char *type) {
        return MCPServerConfig::make("s", QString::fromLatin1(type), std::nullopt, QStringList{}, std::nullopt);
    }
    // ASSERT_TRUE needs a void function, and a failure here leaves only this helper, not the test
    // that called it.
    void storeSecret(const QString &id, const Pairs &p) { ASSERT_TRUE(secretStore.save(p, id)); }

    // Must stay declared before the two stores, since members are initialised in declaration order
    // and both stores take this pointer. Sharing it means that what one store writes the other can
    // load, and refuse acts on both.
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    pellix::platform::MCPSecretStore secretStore{secrets};
    std::shared_ptr<const pellix::platform::MCPSecretStore> sharedStore =
        std::make_shared<pellix::platform::MCPSecretStore>(secrets);
};

// Only API_TOKEN gets through the filter. The mixed and lower case names show that case is
// ignored, and GOPATH_EXTRA is caught by the prefix GOPATH rather than by a full name.
const QMap<QString, QString> risky = {{"Path", "/evil"},         {"dyld_insert_libraries", "x.dylib"},
                                      {"PYTHONPATH", "/p"},      {"GOPATH_EXTRA", "/g"},
                                      {"API_TOKEN", "t"},        {"LD_PRELOAD", "/x.so"},
                                      {"GLIBC_TUNABLES", "x"},   {"BASH_FUNC_ls%%", "() { evil; }"},
                                      {"gconv_path", "/tmp"}};

}  // namespace

TEST_F(MCPServerConfigTest, NewRecordKeepsItsArguments) {
    auto s = MCPServerConfig::make("Files", "stdio", QStringLiteral("/usr/bin/node"), QStringList{"a", "b"}, std::nullopt);
    EXPECT_EQ(s->id().size(), 36);
    EXPECT_TRUE(s->isEnabled());
    EXPECT_TRUE(s->env().isEmpty());
    // No text at all differs from "{}": a stored "{}" is a valid empty answer and would hide the
    // env map.
    EXPECT_EQ(s->envJSON(), std::nullopt);
    EXPECT_EQ(s->catalogId(), std::nullopt);
    EXPECT_EQ(s->name(), "Files");
    EXPECT_EQ(s->command(), std::optional<QString>("/usr/bin/node"));
    EXPECT_EQ(s->args(), (QStringList{"a", "b"}));
}

// Types that match neither exact text, such as "Stdio" or "web-search", are simply neither kind;
// nothing is normalised.
TEST_F(MCPServerConfigTest, ServerKindsCompareExactly) {
    struct Case {
        const char *type;
        bool mac, web;
    };
    for (auto c : {Case{"stdio", true, false}, Case{"Stdio", false, false}, Case{"web_search", false, true},
                   Case{"web-search", false, false}, Case{"http", false, false}, Case{"", false, false}}) {
        auto s = server(c.type);
        EXPECT_EQ(s->runsOnlyOnMac(), c.mac) << c.type;
        EXPECT_EQ(s->isNativeWebSearch(), c.web) << c.type;
    }
}

TEST_F(MCPServerConfigTest, PolicyNamesAndPrefixes) {
    namespace P = MCPStdioEnvPolicy;
    // The sizes pin both lists at 45 names and 19 prefixes, so adding or dropping an entry has to
    // be repeated here.
    EXPECT_EQ(P::blockedNames().size(), 36 + 5 + 4);
    EXPECT_EQ(P::blockedPrefixes().size(), 13 + 1 + 5);
    EXPECT_EQ(P::blockedNames().first(), "PATH");
    // Index 12 is the last of the first group of 13, so this also pins the order.
    EXPECT_EQ(P::blockedPrefixes().at(12), "GOPATH");
    struct Case {
        const char *name;
        bool blocked;
    };
    // Names match whole and prefixes match from the first character, both without regard to case.
    // So "home" is blocked but HOMEBREW_PREFIX is not, GOFLAGSX is blocked, and XLD_PRELOAD and
    // the bare "LD" are let through.
    for (auto c : {Case{"home", true}, Case{"LD_PRELOAD", true}, Case{"NPM_CONFIG_REGISTRY", true},
                   Case{"GIT_SSH_COMMAND", true}, Case{"PythonHome", true}, Case{"GOFLAGSX", true},
                   Case{"no_proxy", true}, Case{"GLIBC_TUNABLES", true}, Case{"Locpath", true},
                   Case{"HOSTALIASES", true}, Case{"BASH_FUNC_x%%", true}, Case{"HOMEBREW_PREFIX", false},
                   Case{"GIT_AUTHOR_NAME", false}, Case{"", false}, Case{"API_TOKEN", false},
                   Case{"LD", false}, Case{"XLD_PRELOAD", false},
                   // Variables that make git, Perl or Lua children load or run code.
                   Case{"GIT_SSH", true}, Case{"GIT_EXEC_PATH", true}, Case{"GIT_CONFIG_COUNT", true},
                   Case{"GIT_CONFIG_KEY_0", true}, Case{"git_config_value_12", true}, Case{"PERLLIB", true},
                   Case{"PERL5DB", true}, Case{"LUA_PATH", true}, Case{"LUA_CPATH_5_4", true},
                   Case{"LUA_INIT", true}, Case{"LUA_INIT_5_3", true}, Case{"LUA", false}})
        EXPECT_EQ(P::isBlocked(QString::fromLatin1(c.name)), c.blocked) << c.name;
    Pairs mixed;
    for (auto it = risky.cbegin(); it != risky.cend(); ++it) mixed.insert(it.key(), it.value());
    EXPECT_EQ(P::filteredSynced(mixed), (Pairs{{"API_TOKEN", "t"}}));
}

TEST_F(MCPServerConfigTest, ResolvedEnvPrecedence) {
    struct Case {
        const char *what;
        const char *type;
        std::optional<Pairs> keychain;
        QMap<QString, QString> env;
        std::optional<QString> envJSON;
        Pairs expected;
    };
    // PATH is a blocked name, put here to show that pairs from the secret store skip the filter
    // even on a stdio server.
    const Pairs stored = {{"PATH", "/trusted"}, {"K", "v"}};
    // The risky pairs copied into the hash type that resolvedEnv returns, for the row where
    // nothing is filtered.
    Pairs unfiltered;
    for (auto it = risky.cbegin(); it != risky.cend(); ++it) unfiltered.insert(it.key(), it.value());
    // A decodable envJSON wins outright and is never merged with env: {"A":"1"} beside B=2 gives A
    // alone, and "{}" gives nothing. One non-string member, as in {"A":1}, rejects the whole text,
    // so env answers with B=2.
    const Case table[] = {
        {"keychain wins, unfiltered", "stdio", stored, risky, std::nullopt, stored},
        {"legacy on stdio is filtered", "stdio", std::nullopt, risky, std::nullopt, {{"API_TOKEN", "t"}}},
        {"legacy on http is not", "http", std::nullopt, risky, std::nullopt, unfiltered},
        {"envJSON preferred", "http", std::nullopt, {{"B", "2"}}, QStringLiteral("{\"A\":\"1\"}"), {{"A", "1"}}},
        {"empty envJSON preferred", "http", std::nullopt, {{"B", "2"}}, QStringLiteral("{}"), {}},
        {"bad envJSON ignored", "http", std::nullopt, {{"B", "2"}}, QStringLiteral("not json"), {{"B", "2"}}},
        {"non-string member", "http", std::nullopt, {{"B", "2"}}, QStringLiteral("{\"A\":1}"), {{"B", "2"}}},
        {"envJSON filtered on stdio", "stdio", std::nullopt, {}, QStringLiteral("{\"LD_PRELOAD\":\"x\",\"A\":\"1\"}"), {{"A", "1"}}},
        {"nowhere", "stdio", std::nullopt, {}, std::nullopt, {}},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        auto s = server(c.type);
        if (c.keychain) storeSecret(s->id(), *c.keychain);
        s->setStoredEnv(c.env);
        s->setEnvJSON(c.envJSON);
        EXPECT_EQ(s->resolvedEnv(secretStore), c.expected);
    }
}

// Follows one record through a refused write, a successful one, a deletion and an empty set; each
// step starts from the state the last one left.
TEST_F(MCPServerConfigTest, SetEnvAndDeleteSecrets) {
    auto s = server("stdio");
    s->setStoredEnv(QMap<QString, QString>{{"OLD", "1"}});
    s->setEnvJSON(QStringLiteral("{\"OLD\":\"1\"}"));
    secrets->refuse = true;
    // The legacy values may be cleared only once the new pairs are stored. Clearing them on a
    // refused write would lose the old pairs with nothing in their place.
    EXPECT_FALSE(s->setEnv(Pairs{{"K", "v"}}, secretStore));
    EXPECT_EQ(s->env(), (QMap<QString, QString>{{"OLD", "1"}}));
    EXPECT_TRUE(s->envJSON().has_value());
    secrets->refuse = false;
    EXPECT_TRUE(s->setEnv(Pairs{{"PATH", "/mine"}}, secretStore));
    EXPECT_TRUE(s->env().isEmpty());
    EXPECT_EQ(s->envJSON(), std::nullopt);
    EXPECT_EQ(s->resolvedEnv(secretStore), (Pairs{{"PATH", "/mine"}})) << "values the user set here are not filtered";
    s->setStoredEnv(QMap<QString, QString>{{"LEGACY", "x"}});
    // Deleting removes the stored entry only. The legacy map set just above stays, and with no
    // entry to override it, it is what resolvedEnv finds.
    s->deleteSecrets(secretStore);
    EXPECT_FALSE(secrets->items.contains(s->id()));
    EXPECT_EQ(s->resolvedEnv(secretStore), (Pairs{{"LEGACY", "x"}})) << "legacy values become effective again";
    // Setting no pairs succeeds, clears the legacy values and leaves no entry behind, not even an
    // empty one.
    EXPECT_TRUE(s->setEnv(Pairs{}, secretStore));
    EXPECT_TRUE(s->env().isEmpty());
    EXPECT_FALSE(secrets->items.contains(s->id()));
}

TEST_F(MCPServerConfigTest, MigrationMovesFilteredLegacyPairsOnce) {
    struct Case {
        const char *what;
        const char *type;
        QMap<QString, QString> env;
        std::optional<QString> envJSON;
        std::optional<Pairs> existing;
        bool refuse;
        // The expected return value: true when the legacy fields were cleared, even if nothing was
        // worth moving.
        bool changed;
        std::optional<Pairs> keychainAfter;
    };
    // What moves is the effective set, not every stored pair: A=1 hidden behind an envJSON of "{}"
    // is dropped with it. If nothing is left after filtering, no entry is written but the legacy
    // fields are still cleared. An existing entry is never overwritten or merged, so K stays and A
    // goes. For headers a tab in the value is allowed, while CR, LF, NUL, an empty name or a space
    // in the name drops that pair.
    const Case table[] = {
        {"nothing", "stdio", {}, std::nullopt, std::nullopt, false, false, std::nullopt},
        {"empty envJSON", "stdio", {}, QStringLiteral("{}"), std::nullopt, false, true, std::nullopt},
        {"env hidden by empty envJSON", "stdio", {{"A", "1"}}, QStringLiteral("{}"), std::nullopt, false, true, std::nullopt},
        {"undecodable envJSON", "http", {}, QStringLiteral("[1]"), std::nullopt, false, true, std::nullopt},
        {"moved through the filter", "stdio", risky, std::nullopt, std::nullopt, false, true, Pairs{{"API_TOKEN", "t"}}},
        // Headers of remote servers follow header rules, not the environment filter.
        {"http headers keep any token name", "http",
         {{"Authorization", "Bearer x"}, {"Path", "/p"}, {"Home", "h"}, {"LD_PRELOAD", "/x.so"}}, std::nullopt,
         std::nullopt, false, true, Pairs{{"Authorization", "Bearer x"}, {"Path", "/p"}, {"Home", "h"}, {"LD_PRELOAD", "/x.so"}}},
        {"sse headers without token names or with control characters are dropped", "sse",
         {{"X-Key", "k\tv"}, {"Bad Name", "x"}, {"X-Split", "a\r\nEvil: 1"}, {"", "e"}, {"X-Nul", QString(QChar(0))}},
         std::nullopt, std::nullopt, false, true, Pairs{{"X-Key", "k\tv"}}},
        {"only blocked pairs", "stdio", {{"LD_PRELOAD", "/x.so"}}, std::nullopt, std::nullopt, false, true, std::nullopt},
        {"existing entry wins", "stdio", {{"A", "1"}}, std::nullopt, Pairs{{"K", "kept"}}, false, true, Pairs{{"K", "kept"}}},
        {"keychain refuses", "stdio", {{"A", "1"}}, std::nullopt, std::nullopt, true, false, std::nullopt},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        auto s = server(c.type);
        if (c.existing) storeSecret(s->id(), *c.existing);
        s->setStoredEnv(c.env);
        s->setEnvJSON(c.envJSON);
        // Set only after the existing entry is stored, because refusing would make that save fail
        // too.
        secrets->refuse = c.refuse;
        EXPECT_EQ(s->migrateLegacySecrets(secretStore), c.changed);
        secrets->refuse = false;
        EXPECT_EQ(secretStore.load(s->id()), c.keychainAfter);
        if (c.changed) {
            EXPECT_TRUE(s->env().isEmpty());
            EXPECT_EQ(s->envJSON(), std::nullopt);
            EXPECT_FALSE(s->migrateLegacySecrets(secretStore)) << "a migrated record is not migrated again";
        } else {
            // After a refusal both legacy fields must be as they were, so that a later run can try
            // again.
            EXPECT_EQ(s->env(), c.env);
            EXPECT_EQ(s->envJSON(), c.envJSON);
        }
    }
}

TEST_F(MCPServerConfigTest, MigratorCountsAndSaves) {
    auto legacy = server("stdio");
    legacy->setStoredEnv(QMap<QString, QString>{{"TOKEN", "t"}, {"LD_PRELOAD", "/x.so"}});
    auto clean = server("http");
    context->insert(legacy);
    context->insert(clean);
    ASSERT_TRUE(context->save().has_value());
    // Records whose pairs the keychain refuses keep them for the next start.
    auto remote = server("sse");
    remote->setStoredEnv(QMap<QString, QString>{{"X-Api-Key", "k"}});
    context->insert(remote);
    ASSERT_TRUE(context->save().has_value());
    secrets->refuse = true;
    secrets->mainThreadCalls = 0;
    // Zero although two records hold legacy pairs: a record whose write was refused doesn't count
    // as migrated.
    EXPECT_EQ(pellix::test::await(MCPSecretMigrator::migrate(*context, sharedStore)), 0);
    EXPECT_EQ(secrets->mainThreadCalls, 0) << "the keychain is asked on its lane";
    EXPECT_EQ(remote->env().value("X-Api-Key"), "k");
    secrets->refuse = false;
    // The two are legacy and remote; clean has no legacy pairs and isn't counted.
    EXPECT_EQ(pellix::test::await(MCPSecretMigrator::migrate(*context, sharedStore)), 2);
    // Checked before the loads below, which run on this thread and would raise the count
    // themselves.
    EXPECT_EQ(secrets->mainThreadCalls, 0);
    EXPECT_FALSE(context->hasChanges()) << "saved";
    // Read with plain SQL to show that the cleared map reached the file and not just the object in
    // memory; an empty map is stored as "{}".
    EXPECT_EQ(rawText("SELECT env FROM MCPServerConfig WHERE id = '" + legacy->id().toStdString() + "'"), "{}");
    // The migrator wrote through sharedStore and this reads through secretStore, which works
    // because both wrap the same storage. LD_PRELOAD was filtered out on the way.
    EXPECT_EQ(secretStore.load(legacy->id()), (Pairs{{"TOKEN", "t"}}));
    EXPECT_EQ(secretStore.load(remote->id()), (Pairs{{"X-Api-Key", "k"}}));
    EXPECT_EQ(pellix::test::await(MCPSecretMigrator::migrate(*context, sharedStore)), 0) << "harmless at every start";
}
