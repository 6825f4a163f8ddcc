#include "chat/chattoolapprovalbridge.h"
#include "chat/sharedtoolapprovalpolicy.h"

#include "async/sleep.h"
#include "async/taskhandle.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat;
using namespace std::chrono_literals;

namespace {

class FakePresenter : public ToolApprovalPresenting {
public:
    ToolApprovalDecision answer = ToolApprovalDecision::allowOnce;
    bool waitForStop = false;
    std::vector<ToolApprovalRequest> requests;

    QCoro::Task<ToolApprovalDecision> requestToolApproval(ToolApprovalRequest request, std::stop_token stop) override {
        requests.push_back(request);
        if (waitForStop) {
            const std::chrono::milliseconds forever = 60s;
            co_await async::sleepFor(forever, stop);
            co_return ToolApprovalDecision::allowOnce;  // even a late "allow" must not run the tool
        }
        co_return ToolApprovalDecision(answer);
    }
};

class FakePolicy : public ToolApprovalPolicy {
public:
    std::function<ToolVerdict(const QString &, ToolApprovalSession &)> verdict = [](const QString &,
                                                                                    ToolApprovalSession &) {
        return ToolVerdict::allow();
    };
    std::weak_ptr<FakePresenter> presenterRef;
    std::optional<ComputerUseReviewer> reviewer;
    QMap<QString, ToolServerInfo> servers;
    platform::InMemoryDefaults store;
    std::optional<QSet<QString>> storedTools;
    QMap<QString, QString> allowedServers;
    std::optional<std::optional<QSet<QString>>> lastOffered;

    ToolVerdict evaluate(const QString &name, const QString &, const std::optional<QSet<QString>> &offered,
                         ToolApprovalSession &session) override {
        lastOffered = offered;
        return verdict(name, session);
    }
    std::shared_ptr<ToolApprovalPresenting> presenter() const override { return presenterRef.lock(); }
    std::optional<ComputerUseReviewer> computerUseReviewer() const override { return reviewer; }
    std::optional<ToolServerInfo> server(const QString &name) const override {
        if (servers.contains(name)) return servers.value(name);
        return std::nullopt;
    }
    platform::Defaults &defaults() override { return store; }
    void setAlwaysAllowedTools(const QSet<QString> &names) override {
        storedTools = names;
        store.setValue(alwaysAllowedToolsKey, QStringList(names.begin(), names.end()));
    }
    QMap<QString, QString> alwaysAllowedServers() const override { return allowedServers; }
    void setAlwaysAllowedServers(const QMap<QString, QString> &s) override { allowedServers = s; }
};

struct Runs {
    QStringList names;
    int reviews = 0;
};

struct ApprovalBridge : ::testing::Test {
    std::shared_ptr<FakePolicy> policy = std::make_shared<FakePolicy>();
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    std::shared_ptr<Runs> runs = std::make_shared<Runs>();
    std::unique_ptr<ChatToolApprovalBridge> bridge;
    const PromptGuard guard{QStringLiteral("feedfacefeedfacefeedfacefeedface"), 60000};

    void SetUp() override {
        policy->presenterRef = presenter;
        ChatToolApprovalBridge::Dependencies deps;
        deps.toolPolicy = policy;
        std::shared_ptr<Runs> r = runs;
        deps.toolExecutor = [r](QString name, QString, std::stop_token) -> QCoro::Task<QString> {
            r->names << name;
            co_return QStringLiteral("RESULT of ") + name;
        };
        deps.summary.describe = [](const QString &name, const QString &) { return QStringLiteral("Run ") + name; };
        deps.summary.fullText = [](const QString &, const QString &args) { return std::optional<QString>(args); };
        deps.readsPrivateData = [](const QString &name) { return name == QLatin1String("read_notes"); };
        bridge = std::make_unique<ChatToolApprovalBridge>(std::move(deps));
    }

    QString call(const QString &name, std::optional<PromptGuard> g = std::nullopt, std::stop_token stop = {}) {
        return test::await(bridge->runToolCall(name, QStringLiteral("{\"a\":1}"), QSet<QString>{name}, g, stop));
    }

    void installReviewer(std::optional<QString> answer) {
        std::shared_ptr<Runs> r = runs;
        policy->reviewer = [r, answer](QString, QString, std::stop_token) -> QCoro::Task<std::optional<QString>> {
            ++r->reviews;
            co_return answer;
        };
    }
};

const ToolVerdict needs = ToolVerdict::needsApproval({QStringLiteral("It sends data out.")}, true);

enum class Reviewer { none, refuses, approves };

struct VerdictCase {
    const char *name;
    QString tool;
    ToolVerdict verdict;
    bool hasPresenter;
    Reviewer reviewer;
    ToolApprovalDecision decision;
    QString expected;  // "RESULT" stands for the executor's result
    bool runs;
    bool prompted;
};

class VerdictPaths : public ApprovalBridge, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictPaths, resultTextRunAndPrompt) {
    const VerdictCase &c = GetParam();
    policy->verdict = [v = c.verdict](const QString &, ToolApprovalSession &) { return v; };
    if (!c.hasPresenter) presenter.reset();
    else presenter->answer = c.decision;
    if (c.reviewer == Reviewer::refuses) installReviewer(QStringLiteral("Refused: looks risky"));
    if (c.reviewer == Reviewer::approves) installReviewer(std::nullopt);

    const QString result = call(c.tool);
    const QString expected =
        c.expected == QLatin1String("RESULT") ? QStringLiteral("RESULT of ") + c.tool : c.expected;
    EXPECT_EQ(result, expected);
    EXPECT_EQ(runs->names.contains(c.tool), c.runs);
    if (presenter) EXPECT_EQ(presenter->requests.size(), c.prompted ? 1u : 0u);
    EXPECT_EQ(policy->lastOffered, std::optional<QSet<QString>>(QSet<QString>{c.tool}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictPaths,
    ::testing::Values(
        VerdictCase{"allowRunsAtOnce", "web_search", ToolVerdict::allow(), true, Reviewer::none,
                    ToolApprovalDecision::deny, "RESULT", true, false},
        VerdictCase{"rejectReturnsTheReason", "web_search", ToolVerdict::reject("Blocked by \"policy\"\n"), true,
                    Reviewer::none, ToolApprovalDecision::allowOnce,
                    "{\"error\": \"Blocked by \\\"policy\\\"\\n\"}", false, false},
        VerdictCase{"noPresenter", "web_search", needs, false, Reviewer::none, ToolApprovalDecision::allowOnce,
                    "{\"error\": \"'web_search' needs your approval and no approval prompt is available, so it was "
                    "not run.\"}",
                    false, false},
        VerdictCase{"allowOnce", "web_search", needs, true, Reviewer::none, ToolApprovalDecision::allowOnce,
                    "RESULT", true, true},
        VerdictCase{"deny", "web_search", needs, true, Reviewer::none, ToolApprovalDecision::deny,
                    "{\"error\": \"The user declined to run 'web_search'.\"}", false, true},
        VerdictCase{"denyEscapesAQuoteInTheName", "we\"ird", needs, true, Reviewer::none, ToolApprovalDecision::deny,
                    "{\"error\": \"The user declined to run 'we\\\"ird'.\"}", false, true},
        VerdictCase{"reviewerRefusalIsTheResultVerbatim", "mac_act", needs, true, Reviewer::refuses,
                    ToolApprovalDecision::allowOnce, "Refused: looks risky", false, false},
        VerdictCase{"reviewerApprovalRuns", "mac_open_app", needs, true, Reviewer::approves,
                    ToolApprovalDecision::deny, "RESULT", true, false},
        VerdictCase{"observeScreenGoesToThePrompt", "mac_observe_screen", needs, true, Reviewer::refuses,
                    ToolApprovalDecision::allowOnce, "RESULT", true, true},
        VerdictCase{"computerUseWithoutReviewerIsPrompted", "mac_act", needs, true, Reviewer::none,
                    ToolApprovalDecision::deny, "{\"error\": \"The user declined to run 'mac_act'.\"}", false, true},
        VerdictCase{"reviewerIgnoredForOtherTools", "web_search", needs, true, Reviewer::refuses,
                    ToolApprovalDecision::allowOnce, "RESULT", true, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ApprovalBridge, allowedResultComesBackFencedWithTheBoundary) {
    const QString result = call(QStringLiteral("web_search"), guard);
    EXPECT_EQ(result, guard.wrapToolResult(QStringLiteral("web_search"), QStringLiteral("RESULT of web_search")));
    EXPECT_TRUE(result.contains(guard.boundary));
}

TEST_F(ApprovalBridge, reviewerTextIsNotFenced) {
    policy->verdict = [](const QString &, ToolApprovalSession &) { return needs; };
    installReviewer(QStringLiteral("No."));
    EXPECT_EQ(call(QStringLiteral("mac_act"), guard), QStringLiteral("No."));
    EXPECT_EQ(runs->reviews, 1);
}

TEST_F(ApprovalBridge, theRequestCarriesTheCallAndItsContext) {
    policy->verdict = [](const QString &, ToolApprovalSession &) { return needs; };
    policy->servers.insert(QStringLiteral("gh_issue"), {QStringLiteral("S1"), QStringLiteral("GitHub"), std::nullopt});
    call(QStringLiteral("gh_issue"));
    ASSERT_EQ(presenter->requests.size(), 1u);
    const auto &r = presenter->requests[0];
    EXPECT_EQ(r.id.size(), 36);
    EXPECT_EQ(r.toolName, QStringLiteral("gh_issue"));
    EXPECT_EQ(r.arguments, QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(r.reason.text, QStringLiteral("It sends data out."));
    EXPECT_TRUE(r.canAlwaysAllow);
    EXPECT_EQ(r.source, QStringLiteral("Chat"));
    EXPECT_EQ(r.summary, QStringLiteral("Run gh_issue"));
    EXPECT_EQ(r.fullText, QStringLiteral("{\"a\":1}"));
    ASSERT_TRUE(r.server.has_value());
    EXPECT_EQ(r.server->id, QStringLiteral("S1"));
}

struct AlwaysCase {
    const char *name;
    QString tool;
    bool verdictOffers;
    bool hasServer;
    ToolApprovalDecision decision;
    bool offered;
    QStringList storedTools;  // empty: nothing stored
    bool storesServer;
};

class AlwaysAllow : public ApprovalBridge, public ::testing::WithParamInterface<AlwaysCase> {};

TEST_P(AlwaysAllow, offerAndWhatIsStored) {
    const AlwaysCase &c = GetParam();
    policy->verdict = [offers = c.verdictOffers](const QString &, ToolApprovalSession &) {
        return ToolVerdict::needsApproval({QStringLiteral("why")}, offers);
    };
    policy->store.setValue(ToolApprovalPolicy::alwaysAllowedToolsKey, QStringList{QStringLiteral("earlier_tool")});
    if (c.hasServer)
        policy->servers.insert(c.tool, {QStringLiteral("S9"), QStringLiteral("Files"), QStringLiteral("Acme")});
    presenter->answer = c.decision;

    EXPECT_EQ(call(c.tool), QStringLiteral("RESULT of ") + c.tool) << "runs once whatever is stored";
    ASSERT_EQ(presenter->requests.size(), 1u);
    EXPECT_EQ(presenter->requests[0].canAlwaysAllow, c.offered);
    if (c.storedTools.isEmpty()) {
        EXPECT_FALSE(policy->storedTools.has_value());
    } else {
        ASSERT_TRUE(policy->storedTools.has_value());
        EXPECT_EQ(*policy->storedTools, QSet<QString>(c.storedTools.begin(), c.storedTools.end()));
    }
    if (c.storesServer) {
        EXPECT_EQ(policy->allowedServers, (QMap<QString, QString>{{QStringLiteral("S9"), QStringLiteral("Files")}}));
        EXPECT_EQ(policy->store.value(ToolApprovalPolicy::alwaysAllowedServersKey).toMap(),
                  (QVariantMap{{QStringLiteral("S9"), QStringLiteral("Files")}}));
    } else {
        EXPECT_TRUE(policy->allowedServers.isEmpty());
        EXPECT_FALSE(policy->store.contains(ToolApprovalPolicy::alwaysAllowedServersKey));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlwaysAllow,
    ::testing::Values(
        AlwaysCase{"alwaysAllowAddsToTheStoredList", "gh_issue", true, false, ToolApprovalDecision::alwaysAllow, true,
                   {"earlier_tool", "gh_issue"}, false},
        AlwaysCase{"workFileToolNeverOffered", "work_write_file", true, false, ToolApprovalDecision::alwaysAllow,
                   false, {}, false},
        AlwaysCase{"actingComputerUseNeverOffered", "mac_run_shortcut", true, true,
                   ToolApprovalDecision::alwaysAllowServer, false, {}, false},
        AlwaysCase{"verdictWithoutOfferStoresNothing", "gh_issue", false, true, ToolApprovalDecision::alwaysAllow,
                   false, {}, false},
        AlwaysCase{"serverAllowStoresTheServer", "fs_read", true, true, ToolApprovalDecision::alwaysAllowServer, true,
                   {}, true},
        AlwaysCase{"serverAllowWithoutServerStoresNothing", "fs_read", true, false,
                   ToolApprovalDecision::alwaysAllowServer, true, {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ApprovalBridge, cancellingDuringTheApprovalIsADenial) {
    policy->verdict = [](const QString &, ToolApprovalSession &) { return needs; };
    presenter->waitForStop = true;
    std::optional<QString> result;
    std::shared_ptr<ChatToolApprovalBridge> shared(std::move(bridge));
    const async::TaskHandle task = async::spawnOnMain([shared, &result](std::stop_token stop) -> QCoro::Task<void> {
        auto call = shared->runToolCall(QStringLiteral("web_search"), QStringLiteral("{}"), std::nullopt, std::nullopt,
                                        stop);
        result = co_await std::move(call);
    });
    ASSERT_TRUE(test::runUntil([&] { return !presenter->requests.empty(); }));
    task.cancel();
    ASSERT_TRUE(test::runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(result, QStringLiteral("{\"error\": \"The user declined to run 'web_search'.\"}"));
    EXPECT_TRUE(runs->names.isEmpty());
}

TEST_F(ApprovalBridge, cancellingDuringTheReviewIsADenial) {
    policy->verdict = [](const QString &, ToolApprovalSession &) { return needs; };
    std::shared_ptr<Runs> r = runs;
    policy->reviewer = [r](QString, QString, std::stop_token stop) -> QCoro::Task<std::optional<QString>> {
        ++r->reviews;
        const std::chrono::milliseconds forever = 60s;
        co_await async::sleepFor(forever, stop);
        co_return std::nullopt;  // "approved", but too late
    };
    std::optional<QString> result;
    std::shared_ptr<ChatToolApprovalBridge> shared(std::move(bridge));
    const async::TaskHandle task = async::spawnOnMain([shared, &result](std::stop_token stop) -> QCoro::Task<void> {
        auto call = shared->runToolCall(QStringLiteral("mac_act"), QStringLiteral("{}"), std::nullopt, std::nullopt,
                                        stop);
        result = co_await std::move(call);
    });
    ASSERT_TRUE(test::runUntil([&] { return runs->reviews == 1; }));
    task.cancel();
    ASSERT_TRUE(test::runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(result, QStringLiteral("{\"error\": \"The user declined to run 'mac_act'.\"}"));
    EXPECT_TRUE(runs->names.isEmpty());
}

TEST_F(ApprovalBridge, privateDataTaintsTheSessionForLaterNetworkTools) {
    policy->verdict = [](const QString &name, ToolApprovalSession &session) {
        if (name == QLatin1String("web_fetch") && session.sawPrivateData()) return needs;
        return ToolVerdict::allow();
    };
    presenter.reset();
    EXPECT_EQ(call(QStringLiteral("web_fetch")), QStringLiteral("RESULT of web_fetch"));
    EXPECT_FALSE(bridge->session()->sawPrivateData());
    call(QStringLiteral("read_notes"));
    EXPECT_TRUE(bridge->session()->sawPrivateData());
    EXPECT_EQ(call(QStringLiteral("web_fetch")), ChatToolApprovalBridge::noPromptError(QStringLiteral("web_fetch")));
    EXPECT_EQ(runs->names, (QStringList{"web_fetch", "read_notes"}));
}

TEST_F(ApprovalBridge, outsideTextIsNotedForLaterComputerUse) {
    presenter.reset();
    call(QStringLiteral("mcp_calculator"));
    EXPECT_FALSE(bridge->session()->sawOutsideText());
    call(QStringLiteral("mcp_fetch_url"));
    EXPECT_TRUE(bridge->session()->sawOutsideText());
    EXPECT_FALSE(bridge->session()->sawPrivateData()) << "a page is outside text, not private data";
}

TEST_F(ApprovalBridge, errorResultEscapesControlCharacters) {
    EXPECT_EQ(ChatToolApprovalBridge::errorResult(QStringLiteral("a\\b\t\r")),
              QStringLiteral("{\"error\": \"a\\\\b\\t\\r\"}"));
}

}  // namespace

namespace {

class AnsweringPresenter final : public toolapproval::ToolApprovalPresenting {
public:
    QCoro::Task<toolapproval::ToolApprovalDecision> requestToolApproval(toolapproval::ToolApprovalRequest request,
                                                                        std::stop_token) override {
        asked.push_back(request.toolName);
        co_return toolapproval::ToolApprovalDecision::deny;
    }
    std::vector<QString> asked;
};

}  // namespace

// With the shared policy installed, the bridge hands each call over whole: the policy asks,
// taints the chat's session and fences the result, even when the chat made no guard.
TEST(ChatToolApprovalBridgeShared, CallsGoThroughTheSharedPolicy) {
    auto shared = std::make_shared<toolapproval::ToolApprovalPolicy>(std::make_shared<platform::InMemoryDefaults>());
    auto presenter = std::make_shared<AnsweringPresenter>();
    shared->setPresenter(presenter);
    ChatToolApprovalBridge bridge({std::make_shared<SharedToolApprovalPolicy>(shared), nullptr,
                                   [](QString name, QString, std::stop_token) -> QCoro::Task<QString> {
                                       co_return QStringLiteral("contents of ") + name;
                                   },
                                   {}, {}});
    EXPECT_EQ(test::await(bridge.runToolCall("mcp_write_file", "{}", std::nullopt, std::nullopt, {})),
              "{\"error\": \"The user declined to run 'mcp_write_file'.\"}");
    EXPECT_EQ(presenter->asked, std::vector<QString>{"mcp_write_file"});

    shared->allowAlways("mcp_read_file");
    const QString read = test::await(bridge.runToolCall("mcp_read_file", "{}", std::nullopt, std::nullopt, {}));
    EXPECT_TRUE(read.contains("contents of mcp_read_file"));
    EXPECT_NE(read, "contents of mcp_read_file") << "fenced";
    EXPECT_TRUE(bridge.session()->sawPrivateData());
    shared->allowAlways("mcp_web_search");
    EXPECT_TRUE(test::await(bridge.runToolCall("mcp_web_search", "{}", std::nullopt, std::nullopt, {})).startsWith("{\"error\""))
        << "after private data the network tool is asked about again";
}
