#include "mcp/loginshellenvironment.h"
#include "mcp/mcpcommandresolver.h"
#include "mcp/mcperrors.h"
#include "mcp/mcpserverstatuscenter.h"
#include "mcp/mcptoolsanitizer.h"
#include "network/urlerror.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pellix::mcp;
using pellix::text::Json;

TEST(ToolSanitizer, LimitsCountCharactersAfterInvisiblesAreGone) {
    const QString exact(1200, 'a');
    EXPECT_EQ(MCPToolSanitizer::description(exact), exact);
    EXPECT_EQ(MCPToolSanitizer::description(exact + "b"), exact + QChar(0x2026));
    EXPECT_EQ(MCPToolSanitizer::description(exact + QString(50, QChar(0x200B))), exact) << "zero-width marks do not count";
    const QString accented = QString::fromUtf8("e\xCC\x81");  // one character, two code units
    QString clusters;
    for (int i = 0; i < 1201; ++i) clusters += accented;
    EXPECT_EQ(MCPToolSanitizer::description(clusters).size(), 1200 * accented.size() + 1) << "cut between clusters";
    EXPECT_EQ(MCPToolSanitizer::description("<<<fence>>>"), QString::fromUtf8("‹ ‹ ‹fence› › ›"));
}

TEST(ToolSanitizer, SchemaRewritesOnlyDescriptionAndTitleTexts) {
    const Json schema = {
        {"type", "object"},
        {"title", std::string(401, 't')},
        {"properties",
         {{"title", {{"type", "string"}, {"description", "Zero\xE2\x80\x8Bwidth"}, {"default", "<<<kept>>>"}}},
          {"n", {{"type", "integer"}, {"minimum", 0}, {"enum", {1, 2, nullptr, true}}}}}},
        {"description", {{"nested", "x"}}},
    };
    const Json out = MCPToolSanitizer::schema(schema);
    EXPECT_EQ(out["title"], std::string(400, 't') + "\xE2\x80\xA6");
    EXPECT_EQ(out["properties"]["title"]["description"], "Zerowidth");
    EXPECT_EQ(out["properties"]["title"]["default"], "<<<kept>>>");
    EXPECT_EQ(out["properties"]["n"], schema["properties"]["n"]);
    EXPECT_EQ(out["description"], schema["description"]);
    EXPECT_EQ(MCPToolSanitizer::schema(Json("<<<bare>>>")), Json("<<<bare>>>"));
    EXPECT_EQ(MCPToolSanitizer::schema(Json::array({"a", "b"})), Json::array({"a", "b"}));
}

TEST(ToolSanitizer, AnAbsurdlyDeepSchemaIsCutNotFollowed) {
    Json deep = "leaf";
    for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
    Json out = MCPToolSanitizer::schema(deep);
    int depth = 0;
    while (out.is_array()) {
        Json next = out[0];
        out = std::move(next);
        ++depth;
    }
    EXPECT_EQ(depth, MCPToolSanitizer::maxSchemaDepth + 1);
    EXPECT_TRUE(out.is_null());
}

TEST(DiscoveryTimeout, StoredValuesAreClampedAndOtherKindsGetTen) {
    pellix::platform::InMemoryDefaults defaults;
    EXPECT_EQ(MCPDiscoveryTimeout::seconds(defaults, "stdio"), 90);
    for (auto [stored, read] : std::initializer_list<std::pair<qint64, int>>{{0, 90}, {3, 5}, {1000, 600}, {-4, 5}, {120, 120}}) {
        defaults.setValue(MCPDiscoveryTimeout::stdioSecondsKey, stored);
        EXPECT_EQ(MCPDiscoveryTimeout::stdioSeconds(defaults), read) << stored;
    }
    MCPDiscoveryTimeout::setStdioSeconds(defaults, 2);
    EXPECT_EQ(defaults.intValue(MCPDiscoveryTimeout::stdioSecondsKey), 5);
    MCPDiscoveryTimeout::setStdioSeconds(defaults, 601);
    EXPECT_EQ(defaults.intValue(MCPDiscoveryTimeout::stdioSecondsKey), 600);
    for (const char *type : {"sse", "http", "web_search"}) EXPECT_EQ(MCPDiscoveryTimeout::seconds(defaults, type), 10);
}

TEST(ServerStatus, FailureSentencesNameTheServerAndMaskSecrets) {
    const auto timedOut = std::make_exception_ptr(pellix::network::URLError(pellix::network::URLErrorKind::timedOut));
    EXPECT_EQ(MCPServerStatusCenter::failureMessage("Files", "stdio", std::nullopt, 90, timedOut, {}),
              "“Files” did not answer within 90 s. The first run of `the command -y` downloads the package, which can "
              "take a while on a slow connection. Try again, or raise the start-up timeout below.");
    EXPECT_EQ(MCPServerStatusCenter::failureMessage("Web", "sse", std::nullopt, 10, timedOut, {}),
              "“Web” did not answer within 10 s. Check the URL and your connection.");
    EXPECT_EQ(MCPServerStatusCenter::failureMessage("Files", "stdio", QString("npx"), 90,
                                                    std::make_exception_ptr(StdioError::notRunning()), {}),
              "“Files”: Subprocess is not running.");
    EXPECT_EQ(MCPServerStatusCenter::failureMessage("Web", "sse", std::nullopt, 10,
                                                    std::make_exception_ptr(SSEError::rpcError("denied for hunter2secret")),
                                                    {"hunter2secret"}),
              "“Web” could not start: RPC Error: denied for [redacted]");
}

TEST(ServerStatus, StatusesReplaceEachOtherAndFailuresAreRedacted) {
    MCPServerStatusCenter center;
    QSignalSpy changed(&center, &MCPServerStatusCenter::statusesChanged);
    center.set(MCPServerStatusCenter::Discovering{"Starting npx…", 90}, "a", {});
    center.set(MCPServerStatusCenter::Failed{"key s3cr3tvalue leaked"}, "a", {"s3cr3tvalue"});
    EXPECT_EQ(center.status("a"), MCPServerStatusCenter::Status(MCPServerStatusCenter::Failed{"key [redacted] leaked"}));
    center.set(MCPServerStatusCenter::Ready{4}, "a", {"s3cr3tvalue"});
    center.set(MCPServerStatusCenter::Failed{""}, "b", {"s3cr3tvalue"});
    EXPECT_EQ(center.status("b"), MCPServerStatusCenter::Status(MCPServerStatusCenter::Failed{""}));
    EXPECT_EQ(changed.count(), 4);
    center.clear("none");
    center.clear("a");
    EXPECT_EQ(changed.count(), 5);
    EXPECT_FALSE(center.status("a"));
}

TEST(LoginShellPath, MarkersMergingAndComposition) {
    using namespace LoginShellEnvironment;
    EXPECT_EQ(parseMarkedPath("Welcome!\n__PEL_PATH_BEGIN__/a:/b__PEL_PATH_END__ bye"), QString("/a:/b"));
    EXPECT_EQ(parseMarkedPath("__PEL_PATH_BEGIN__/a:/b"), std::nullopt);
    EXPECT_EQ(parseMarkedPath("__PEL_PATH_BEGIN__  \n __PEL_PATH_END__"), std::nullopt);
    EXPECT_EQ(mergePaths({"/a::/b", "/b:/c"}), "/a:/b:/c");
    EXPECT_EQ(compose(std::nullopt, "/usr/bin:/bin", {"/usr/local/bin"}), "/usr/bin:/bin:/usr/local/bin");
    EXPECT_EQ(compose(QString("/s:/usr/bin"), "/usr/bin:/bin", {"/s", "/f"}), "/s:/usr/bin:/bin:/f");
}

TEST(LoginShellPath, FallbacksKeepOrderAndPickTheNewestNvmNode) {
    const QString home = "/home/u";
    const QStringList existing = {"/usr/local/bin", home + "/.local/bin", "/snap/bin",
                                  home + "/.nvm/versions/node/v20.10.0/bin", home + "/.nvm/versions/node/v20/bin"};
    const auto exists = [&](const QString &p) { return existing.contains(p); };
    const auto list = [&](const QString &dir) -> QStringList {
        if (dir == home + "/.nvm/versions/node") return {"v18.17.1", "v20.3.0", "system", "v20.10.0", "v20.10"};
        return {};
    };
    EXPECT_EQ(LoginShellEnvironment::fallbackDirectories(home, exists, list),
              (QStringList{"/usr/local/bin", "/snap/bin", home + "/.local/bin", home + "/.nvm/versions/node/v20.10.0/bin"}));
    const auto tie = [&](const QString &) -> QStringList { return {"v20", "v20.0.0"}; };
    EXPECT_EQ(LoginShellEnvironment::fallbackDirectories(home, exists, tie).last(), home + "/.nvm/versions/node/v20/bin");
}

TEST(CommandResolver, SearchesThePathAndExpandsOnlyLeadingTildes) {
    QStringList tested;
    const auto record = [&](const QString &p) {
        tested.append(p);
        return p == "/y/node";
    };
    EXPECT_EQ(MCPCommandResolver::resolve("node", "/x::/y", record), QString("/y/node"));
    EXPECT_EQ(tested, (QStringList{"/x/node", "/y/node"}));
    tested.clear();
    EXPECT_EQ(MCPCommandResolver::resolve("~/bin/server", "/x", record), std::nullopt);
    EXPECT_EQ(tested, QStringList{QDir::homePath() + "/bin/server"}) << "a path is tested alone";
    EXPECT_EQ(MCPCommandResolver::expandTilde({"~", "~/data", "a~b", "~root/x", "-y"}),
              (QStringList{QDir::homePath(), QDir::homePath() + "/data", "a~b", "~root/x", "-y"}));
}

TEST(StdioErrors, DescriptionsGuideTheUser) {
    EXPECT_TRUE(StdioError::commandNotFound("npx").description().contains("Node.js is not installed or not on your PATH"));
    EXPECT_EQ(StdioError::commandNotFound("uvx").description(),
              "Couldn't find “uvx”. Check the command in the server settings, or use its full path.");
    EXPECT_EQ(StdioError::timedOut("tools/list", 2).description(), "The server did not answer “tools/list” within 2 seconds.");
    const QString tail = "  " + QString(500, 'e') + "\n";
    const QString early = StdioError::exitedEarly("srv", 3, tail).description();
    EXPECT_EQ(early, "“srv” quit straight away (exit code 3). It said: " + QString(400, 'e'));
    EXPECT_EQ(StdioError::exitedEarly("srv", 1, " \n").description(), "“srv” quit straight away (exit code 1).");
}
