#include "mcp/mcpcatalog.h"
#include "mcp/mcplocaltrust.h"
#include "mcp/mcpstdiotrustmigration.h"
#include "platform/mcpsecretstore.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/memorysecrets.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::mcp;
using pellix::platform::InMemoryDefaults;
using pellix::store::MCPServerConfig;

namespace {

class TrustTest : public ::testing::Test {
protected:
    static std::shared_ptr<MCPServerConfig> server(const QString &type, std::optional<QString> command, QStringList args) {
        return MCPServerConfig::make("Files", type, command, args, std::nullopt);
    }

    std::shared_ptr<pellix::test::MemorySecrets> secrets = std::make_shared<pellix::test::MemorySecrets>();
    pellix::platform::MCPSecretStore secretStore{secrets};
    InMemoryDefaults defaults;
};

}  // namespace

TEST_F(TrustTest, FingerprintCoversTheCommandAndEachArgumentOnly) {
    const QString joined = MCPLocalTrust::fingerprint(QString("node"), {"a b"});
    EXPECT_EQ(joined.size(), 64);
    EXPECT_NE(joined, MCPLocalTrust::fingerprint(QString("node"), {"a", "b"}));
    EXPECT_EQ(MCPLocalTrust::fingerprint(std::nullopt, {"x"}), MCPLocalTrust::fingerprint(QString(""), {"x"}));
    // SHA-256 of "node\0server.js"
    EXPECT_EQ(MCPLocalTrust::fingerprint(QString("node"), {"server.js"}),
              QString::fromLatin1(QCryptographicHash::hash(QByteArray("node\0server.js", 14), QCryptographicHash::Sha256).toHex()));
}

TEST_F(TrustTest, AnApprovalHoldsUntilTheCommandLineChangesElsewhere) {
    auto s = server("stdio", QString("node"), {"server.js", "--root", "/data"});
    s->setEnv({{"TOKEN", "abcdefgh"}}, secretStore);
    EXPECT_FALSE(MCPLocalTrust::isTrusted(defaults, *s, secretStore, {}));
    MCPLocalTrust::trust(defaults, *s);
    EXPECT_TRUE(MCPLocalTrust::isTrusted(defaults, *s, secretStore, {}));

    s->setEnv({{"TOKEN", "changed"}, {"EXTRA", "1"}}, secretStore);
    EXPECT_TRUE(MCPLocalTrust::isTrusted(defaults, *s, secretStore, {})) << "the environment is not part of the approval";
    s->setName("Renamed");
    EXPECT_TRUE(MCPLocalTrust::isTrusted(defaults, *s, secretStore, {}));

    s->setArgs({"server.js", "--root", "/"});  // as a sync would
    EXPECT_FALSE(MCPLocalTrust::isTrusted(defaults, *s, secretStore, {}));
    MCPLocalTrust::trust(defaults, *s);  // saved in this computer's editor
    EXPECT_TRUE(MCPLocalTrust::isTrusted(defaults, *s, secretStore, {}));

    MCPLocalTrust::forget(defaults, s->id());
    EXPECT_FALSE(MCPLocalTrust::isTrusted(defaults, *s, secretStore, {}));
    MCPLocalTrust::forget(defaults, "never-trusted");
    EXPECT_TRUE(defaults.value(MCPLocalTrust::defaultsKey).toMap().isEmpty());
}

TEST_F(TrustTest, OtherKindsNeedNoApprovalAndAreNeverRecorded) {
    for (const char *type : {"sse", "http", "web_search"}) {
        auto s = server(type, std::nullopt, {});
        EXPECT_TRUE(MCPLocalTrust::isTrusted(defaults, *s, secretStore, {})) << type;
        MCPLocalTrust::trust(defaults, *s);
    }
    EXPECT_FALSE(defaults.contains(MCPLocalTrust::defaultsKey));
}

TEST_F(TrustTest, AMalformedRecordReadsAsEmptyAndIsReplaced) {
    auto s = server("stdio", QString("node"), {"x.js"});
    defaults.setValue(MCPLocalTrust::defaultsKey, QVariantMap{{s->id(), MCPLocalTrust::fingerprint(QString("node"), {"x.js"})},
                                                             {"other", 12}});
    EXPECT_FALSE(MCPLocalTrust::isTrusted(defaults, *s, secretStore, {}));
    MCPLocalTrust::trust(defaults, *s);
    EXPECT_EQ(defaults.value(MCPLocalTrust::defaultsKey).toMap().keys(), QStringList{s->id()});
    defaults.setValue(MCPLocalTrust::defaultsKey, QString("not a map"));
    EXPECT_FALSE(MCPLocalTrust::isTrusted(defaults, *s, secretStore, {}));
}

TEST_F(TrustTest, TheCardQuotesTheCommandLineSoArgumentsCannotHide) {
    EXPECT_EQ(MCPLocalTrust::commandLine(*server("stdio", QString("npx"), {"-y", "@scope/pkg@1.2.3"})), "npx -y @scope/pkg@1.2.3");
    const QString spaced = MCPLocalTrust::commandLine(*server("stdio", QString("node"), {"a b"}));
    EXPECT_EQ(spaced, "node 'a b'");
    EXPECT_NE(spaced, MCPLocalTrust::commandLine(*server("stdio", QString("node"), {"a", "b"})));
    EXPECT_EQ(MCPLocalTrust::commandLine(*server("stdio", std::nullopt, {"first", "it's", "", "$(rm -rf ~)"})),
              "first 'it'\\''s' '' '$(rm -rf ~)'");
    EXPECT_EQ(MCPLocalTrust::commandLine(*server("stdio", QString("npx"), {"-y\n", "pkg"})), "npx '-y\n' pkg");
}

TEST_F(TrustTest, APinnedCatalogueCommandLineNeedsNoApproval) {
    const QList<MCPCatalog::Entry> catalogue = {
        {"fs", "stdio", "npx", {"-y", "@modelcontextprotocol/server-filesystem@2025.8.21"}, {"ROOT"}},
        {"loose", "stdio", "npx", {"-y", "some-server@latest"}, {}},
    };
    EXPECT_TRUE(MCPCatalog::pinnedEntry(QString("npx"), catalogue[0].args, {"ROOT"}, catalogue));
    EXPECT_TRUE(MCPCatalog::pinnedEntry(QString("npx"), catalogue[0].args, {}, catalogue));
    EXPECT_FALSE(MCPCatalog::pinnedEntry(QString("npx"), catalogue[0].args, {"ROOT", "NODE_OPTIONS"}, catalogue));
    EXPECT_FALSE(MCPCatalog::pinnedEntry(QString("npx"), catalogue[1].args, {}, catalogue)) << "a tag is not a pin";
    EXPECT_FALSE(MCPCatalog::pinnedEntry(std::nullopt, catalogue[0].args, {}, catalogue));
    EXPECT_FALSE(MCPCatalog::pinnedEntry(QString("npx"), {"-y", "@modelcontextprotocol/server-filesystem@2025.8.21", "/"}, {}, catalogue));
    // The trust check vouches for it only through the catalogue it is given.
    const auto pinned = server("stdio", QString("npx"), catalogue[0].args);
    EXPECT_TRUE(MCPLocalTrust::isTrusted(defaults, *pinned, secretStore, catalogue));
    EXPECT_FALSE(MCPLocalTrust::isTrusted(defaults, *pinned, secretStore, {}));
}

TEST(DeprecatedPackages, TheFirstNamedPackageDecides) {
    EXPECT_EQ(MCPCatalog::deprecationNotice({"-y", "@modelcontextprotocol/server-slack@1.2.0"}),
              QString("@modelcontextprotocol/server-slack is no longer maintained on npm. Replace it with slack-mcp-server "
                      "from the Directory."));
    EXPECT_TRUE(MCPCatalog::deprecationNotice({"@modelcontextprotocol/server-puppeteer"}));
    EXPECT_FALSE(MCPCatalog::deprecationNotice({"@modelcontextprotocol/server-puppeteer-extra"}));
    EXPECT_FALSE(MCPCatalog::deprecationNotice({}));
    EXPECT_FALSE(MCPCatalog::deprecationNotice({"-y", "@modelcontextprotocol/server-everything"}));
    EXPECT_TRUE(MCPCatalog::deprecationNotice({"@modelcontextprotocol/server-github", "@modelcontextprotocol/server-slack"})
                    ->startsWith("@modelcontextprotocol/server-github is"));
}

TEST(StdioEnvironmentFilter, InterpreterInjectionVariablesNeverComeFromTheStore) {
    for (const char *name : {"NODE_OPTIONS", "NODE_PATH", "BASH_ENV", "ENV", "PYTHONSTARTUP", "PYTHONPATH", "PERL5OPT",
                             "PERL5LIB", "RUBYOPT", "JAVA_TOOL_OPTIONS", "LD_PRELOAD"})
        EXPECT_TRUE(pellix::store::MCPStdioEnvPolicy::isBlocked(QString::fromLatin1(name))) << name;
    EXPECT_FALSE(pellix::store::MCPStdioEnvPolicy::isBlocked("GITHUB_TOKEN"));
}

namespace {
using namespace MCPStdioTrustMigration;
QDateTime at(int seconds) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds); }
}  // namespace

TEST(StdioTrustMigration, VerdictTable) {
    struct Case {
        std::optional<Origin> origin;
        Verdict verdict;
    } cases[] = {
        {std::nullopt, Verdict::notProven(Reason::noRecord)},
        {Origin{at(1), {}, {}, {}}, Verdict::proven()},
        {Origin{at(1), at(5), {}, {}}, Verdict::proven()},
        {Origin{at(1), {}, {}, at(9)}, Verdict::notProven(Reason::changedBySyncAfterLocal)},
        {Origin{at(1), at(9), {}, at(9)}, Verdict::proven()},
        {Origin{at(1), at(9), at(0), {}}, Verdict::proven()},
        {Origin{{}, at(5), at(1), {}}, Verdict::notProven(Reason::arrivedBySync)},
        {Origin{}, Verdict::notProven(Reason::noRecord)},
        {Origin{{}, at(5), {}, {}}, Verdict::notProven(Reason::insertNotInHistory)},
        {Origin{{}, {}, {}, at(5)}, Verdict::notProven(Reason::arrivedBySync)},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(verdict(cases[i].origin), cases[i].verdict) << "row " << i;
}

TEST_F(TrustTest, SeedOnceTrustsWhatRanHereAndRunsOnlyOnce) {
    QTemporaryDir dir;
    auto container = pellix::store::ModelContainer::open(dir.filePath("default.store"));
    ASSERT_TRUE(container.has_value());
    auto context = std::move(*(*container)->makeContext());
    auto here = server("stdio", QString("node"), {"here.js"});
    auto synced = server("stdio", QString("node"), {"synced.js"});
    auto unknown = server("stdio", QString("node"), {"unknown.js"});
    auto remote = server("sse", std::nullopt, {});
    for (const auto &s : {here, synced, unknown, remote}) context->insert(s);
    ASSERT_TRUE(context->save().has_value());

    int reads = 0;
    const auto reader = [&](const Servers &servers, pellix::store::ModelContext &) -> std::optional<QHash<QString, Origin>> {
        ++reads;
        EXPECT_EQ(servers.size(), 3u) << "only local servers are examined";
        return QHash<QString, Origin>{{here->id(), Origin{at(1), {}, {}, {}}}, {synced->id(), Origin{{}, {}, at(1), {}}}};
    };
    const Report report = seedOnce(*context, defaults, reader);
    EXPECT_FALSE(report.alreadyDone);
    EXPECT_TRUE(report.historyAvailable);
    EXPECT_EQ(report.trusted, QStringList{here->id()});
    EXPECT_EQ(report.untrusted, (QHash<QString, Reason>{{synced->id(), Reason::arrivedBySync}, {unknown->id(), Reason::noRecord}}));
    EXPECT_TRUE(MCPLocalTrust::isTrusted(defaults, *here, secretStore, {}));
    EXPECT_FALSE(MCPLocalTrust::isTrusted(defaults, *synced, secretStore, {}));

    const Report again = seedOnce(*context, defaults, reader);
    EXPECT_EQ(again, (Report{true, false, {}, {}}));
    EXPECT_EQ(reads, 1);
}

TEST_F(TrustTest, WithoutHistoryEveryLocalServerWaitsForApproval) {
    QTemporaryDir dir;
    auto container = pellix::store::ModelContainer::open(dir.filePath("default.store"));
    ASSERT_TRUE(container.has_value());
    auto context = std::move(*(*container)->makeContext());
    auto s = server("stdio", QString("node"), {"a.js"});
    context->insert(s);
    ASSERT_TRUE(context->save().has_value());
    const Report report = seedOnce(*context, defaults);
    EXPECT_FALSE(report.historyAvailable);
    EXPECT_EQ(report.untrusted.value(s->id()), Reason::noRecord);
    EXPECT_TRUE(defaults.boolValue(onceKey));
}
