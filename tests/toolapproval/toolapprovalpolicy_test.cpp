/*
 * Checks which tool calls the policy lets run, refuses or puts to the user, and what a finished
 * run leaves behind. evaluate gives a verdict without running anything; run asks the presenter or
 * the reviewer where needed, executes the tool body and wraps its result with the guard. Two kinds
 * of state feed later verdicts: the remembered answers in the defaults store, and the marks in the
 * session, which a run sets and reset clears. Tests therefore take a new session where an earlier
 * run could change the next verdict.
 */
#include "support/testsupport.h"
#include "toolapproval/toolapprovalpolicy.h"

#include <QVariantMap>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::toolapproval;
using R = ToolApprovalReason;

namespace {

// Tools reach this server through the name prefix GitHub_, while its remembered approval is filed
// under the id, with the name as the value.
const ToolServerInfo github{QStringLiteral("SRV-1"), QStringLiteral("GitHub"), std::nullopt};

struct PolicyFixture : ::testing::Test {
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    // Read at every classification, so a test can change it after the policy is built; true means
    // that the action must be approved first.
    bool classifierSays = true;
    ToolApprovalPolicy policy{defaults,
                              [](const QString &name) -> std::optional<ToolServerInfo> {
                                  if (name.startsWith(QLatin1String("GitHub_"))) return github;
                                  return std::nullopt;
                              },
                              [this](const QString &, const QString &) { return classifierSays; }};
    ToolApprovalSession session;
};

// Recorded presenter: answers with a fixed decision and remembers what it was asked.
class RecordingPresenter final : public ToolApprovalPresenting {
public:
    QCoro::Task<ToolApprovalDecision> requestToolApproval(ToolApprovalRequest request, std::stop_token) override {
        asked.push_back(request);
        co_return ToolApprovalDecision(answer);
    }
    ToolApprovalDecision answer = ToolApprovalDecision::allowOnce;
    std::vector<ToolApprovalRequest> asked;
};

struct PrecedenceRow {
    const char *why;
    const char *name;
    bool askEvery = false;
    bool tainted = false;
    bool stored = false;       // the tool name is always allowed
    bool serverStored = false; // GitHub is always allowed
    bool offeredOther = false; // offered names given, without this one
    // True asks for approval and false lets the action run. It matters only for computer-use
    // actions that no earlier check has settled.
    bool classifier = true;
    ToolVerdict expected;
};

}  // namespace

// Checks 1-9 in order: each row shows a check deciding although a later one would decide otherwise.
TEST_F(PolicyFixture, PrecedenceOfTheChecksInOrder) {
    // The flags stand in the order of the fields above. The second argument of needsApproval says
    // whether the answer may be remembered. Take the tainted GitHub_create_issue, with only the
    // taint and the stored server set: check 6 would allow it, but check 4 comes first and asks,
    // without an offer to remember, since a remembered answer does not count under taint.
    const std::vector<PrecedenceRow> table{
        {"1 offered names beat every rule", "mcp_calculator", true, true, true, false, true, true,
         ToolVerdict::reject("Tool 'mcp_calculator' was not offered in this request, so it was not run.")},
        {"2 ask-every beats the always-allowed store", "mcp_web_search", true, false, true, false, false, true,
         ToolVerdict::needsApproval(R::askEveryTime, false)},
        {"2 ask-every beats the harmless calculator", "mcp_calculator", true, false, false, false, false, true,
         ToolVerdict::needsApproval(R::askEveryTime, false)},
        {"2 ask-every beats the computer-use rule", "mac_act", true, false, false, false, false, false,
         ToolVerdict::needsApproval(R::askEveryTime, false)},
        {"3 computer use: classifier says ask", "mac_act", false, false, true, false, false, true,
         ToolVerdict::needsApproval(R::writesData, false)},
        {"3 computer use: classifier says run", "mac_open_app", false, false, false, false, false, false, ToolVerdict::allow()},
        {"3 computer use after private data always asks", "mac_act", false, true, false, false, false, false,
         ToolVerdict::needsApproval(R::writesData, false)},
        {"3 no network: the taint does not matter", "mcp_calculator", false, true, false, false, false, true, ToolVerdict::allow()},
        {"4 taint beats the always-allowed store", "mcp_web_search", false, true, true, false, false, true,
         ToolVerdict::needsApproval(R::networkAfterPrivateData, false)},
        {"4 taint beats an always-allowed server", "GitHub_create_issue", false, true, false, true, false, true,
         ToolVerdict::needsApproval(R::networkAfterPrivateData, false)},
        {"4 an unknown name counts as a network tool", "weather_lookup", false, true, false, false, false, true,
         ToolVerdict::needsApproval(R::networkAfterPrivateData, false)},
        {"5 Work writes beat the always-allowed store", "work_delete_file", false, false, true, false, false, true,
         ToolVerdict::needsApproval(R::writesData, false)},
        {"6 stored tool", "mcp_write_file", false, false, true, false, false, true, ToolVerdict::allow()},
        {"6 stored server", "GitHub_create_issue", false, false, false, true, false, true, ToolVerdict::allow()},
        {"7 a server's tool", "GitHub_create_issue", false, false, false, false, false, true,
         ToolVerdict::needsApproval(R::externalTool, true)},
        {"8 a name nobody knows", "weather_lookup", false, false, false, false, false, true,
         ToolVerdict::needsApproval(R::externalTool, true)},
        {"8 side effects", "mcp_write_file", false, false, false, false, false, true, ToolVerdict::needsApproval(R::writesData, true)},
        {"8 side effects beat network", "mcp_generate_image", false, false, false, false, false, true,
         ToolVerdict::needsApproval(R::writesData, true)},
        {"8 private data, the observer judged like any built-in", "mac_observe_screen", false, false, false, false, false, true,
         ToolVerdict::needsApproval(R::readsPrivateData, true)},
        {"9 any destination", "mcp_fetch_url", false, false, false, false, false, true,
         ToolVerdict::needsApproval(R::arbitraryNetwork, true)},
        {"9 otherwise allowed", "mcp_weather", false, false, false, false, false, true, ToolVerdict::allow()},
    };
    for (const PrecedenceRow &row : table) {
        SCOPED_TRACE(row.why);
        // Each row needs its own store and policy, or remembered names would leak into later rows:
        // mcp_write_file is stored in the row for check 6 and must ask again in a row for check 8.
        defaults = std::make_shared<platform::InMemoryDefaults>();
        ToolApprovalPolicy p(defaults, [](const QString &name) -> std::optional<ToolServerInfo> {
            if (name.startsWith(QLatin1String("GitHub_"))) return github;
            return std::nullopt;
        }, [&](const QString &, const QString &) { return row.classifier; });
        p.setAskBeforeEveryTool(row.askEvery);
        // Goes through the setter because allowAlways drops names such as work_delete_file and
        // mac_act, and their rows would then never put the stored flag to the test.
        if (row.stored) p.setAlwaysAllowedTools({QString::fromLatin1(row.name)});
        if (row.serverStored) p.allowAlways(github);
        ToolApprovalSession s;
        if (row.tainted) s.notePrivateDataRead();
        // Left empty, no list is checked. Only the first row fills it, with a set that lacks
        // mcp_calculator, and the call is rejected although that harmless tool is also stored.
        std::optional<QSet<QString>> offered;
        if (row.offeredOther) offered = QSet<QString>{QStringLiteral("mcp_weather")};
        EXPECT_EQ(p.evaluate(QString::fromLatin1(row.name), QStringLiteral("{}"), offered, s), row.expected);
    }
}

// An empty set means that nothing was offered, while nullopt means that there is no list to check
// against. Treating the two alike would either let every tool through an empty offer or refuse all
// calls made without a list.
TEST_F(PolicyFixture, AnEmptyOfferRefusesEverythingAndNoOfferChecksNothing) {
    EXPECT_EQ(policy.evaluate("mcp_calculator", "{}", QSet<QString>{}, session).kind, ToolVerdict::Kind::reject);
    EXPECT_EQ(policy.evaluate("mcp_calculator", "{}", std::nullopt, session), ToolVerdict::allow());
}

TEST_F(PolicyFixture, TheAlwaysAllowedStoreAndTheNeverStoredTools) {
    // Added in reverse alphabetical order, so the sorted list expected below cannot be mere
    // insertion order.
    policy.allowAlways("mcp_write_file");
    policy.allowAlways("mcp_fetch_url");
    // These calls must leave the store as it was. A remembered answer would not decide for these
    // tools anyway: a stored work_delete_file still asks at check 5, and a stored mac_act still
    // goes by the classifier at check 3.
    for (const char *never : {"work_write_file", "work_edit_file", "work_delete_file", "work_move_file", "mac_act",
                              "mac_open_app", "mac_run_shortcut"})
        policy.allowAlways(QString::fromLatin1(never));
    EXPECT_EQ(defaults->value(ToolApprovalPolicy::alwaysAllowedToolsKey).toStringList(),
              (QStringList{"mcp_fetch_url", "mcp_write_file"}))
        << "stored sorted; computer-use actions and Work writes never";
    policy.allowAlways(github);
    EXPECT_EQ(defaults->value(ToolApprovalPolicy::alwaysAllowedServersKey).toMap(), (QVariantMap{{"SRV-1", "GitHub"}}));

    policy.revoke("mcp_fetch_url");
    EXPECT_EQ(policy.alwaysAllowedTools(), QSet<QString>{"mcp_write_file"});
    policy.revokeServer("SRV-1");
    EXPECT_TRUE(policy.alwaysAllowedServers().isEmpty());
    // Puts one entry back into each store, so that revokeAll has something to clear in both.
    policy.allowAlways("mcp_read_file");
    policy.allowAlways(github);
    policy.revokeAll();
    EXPECT_TRUE(policy.alwaysAllowedTools().isEmpty());
    EXPECT_TRUE(policy.alwaysAllowedServers().isEmpty());

    // A number where the server name belongs must not count as an approval, and a flag without a
    // value must read as off.
    defaults->setValue(ToolApprovalPolicy::alwaysAllowedServersKey, QVariantMap{{"SRV-1", 5}});
    defaults->setValue(ToolApprovalPolicy::askBeforeEveryToolKey, QVariant());
    EXPECT_TRUE(policy.alwaysAllowedServers().isEmpty()) << "malformed reads as empty";
    EXPECT_FALSE(policy.askBeforeEveryTool());
}

namespace {
// Takes its strings by value, so the coroutine owns copies and does not depend on the caller's.
// The text names the tool, which shows that the body ran for the right call.
QCoro::Task<QString> echo(QString name, QString, std::stop_token) { co_return QStringLiteral("ran ") + name; }
}  // namespace

// The six private-data tools, a project-file read and any tool of unknown traits taint the
// session; a harmless tool does not. Taint is set even when the tool fails.
TEST_F(PolicyFixture, TaintByThePrivateDataToolsAndByUnknownOnes) {
    // No presenter is set in this test, so a tool that needed approval would be refused before its
    // body ran. Remembering the names lets each one through, and GitHub_list_issues passes by way
    // of its server.
    policy.setAlwaysAllowedTools(QSet<QString>{"mcp_query_calendar", "mcp_search_contacts", "mcp_read_clipboard", "mcp_read_file",
                                               "mcp_list_directory", "mac_observe_screen", "work_read_file", "weather_lookup"});
    const PromptGuard guard{PromptGuard::makeBoundary()};
    for (const char *name : {"mcp_query_calendar", "mcp_search_contacts", "mcp_read_clipboard", "mcp_read_file",
                             "mcp_list_directory", "mac_observe_screen", "work_read_file", "weather_lookup",
                             "GitHub_list_issues"}) {
        SCOPED_TRACE(name);
        // With a shared session the first tool's mark would satisfy the check for all the others,
        // and it would also make weather_lookup ask, as an unknown name counts as a network tool.
        auto s = std::make_shared<ToolApprovalSession>();
        policy.allowAlways(github);
        // The error text comes from the tool itself, so it is wrapped like any other result; the
        // policy's own refusals come back bare.
        const QString out = test::await(policy.run(QString::fromLatin1(name), "{}", std::nullopt, s, "Chat",
                                                   ToolApprovalPolicy::Interaction::interactive, guard,
                                                   [](QString, QString, std::stop_token) -> QCoro::Task<QString> {
                                                       co_return QStringLiteral("{\"error\": \"failed\"}");
                                                   }));
        EXPECT_TRUE(s->sawPrivateData());
        EXPECT_EQ(out, guard.wrapToolResult(QString::fromLatin1(name), "{\"error\": \"failed\"}"));
        EXPECT_EQ(policy.evaluate("mcp_web_search", "{}", std::nullopt, *s), ToolVerdict::needsApproval(R::networkAfterPrivateData, false));
        EXPECT_EQ(policy.evaluate("mcp_calculator", "{}", std::nullopt, *s), ToolVerdict::allow());
    }
    auto clean = std::make_shared<ToolApprovalSession>();
    test::await(policy.run("mcp_calculator", "{}", std::nullopt, clean, "Chat", ToolApprovalPolicy::Interaction::interactive,
                           guard, echo));
    EXPECT_FALSE(clean->sawPrivateData());
    // Set by hand, because the calculator run left no mark and reset would have nothing to clear.
    clean->notePrivateDataRead();
    clean->reset();
    EXPECT_FALSE(clean->sawPrivateData());
}

TEST_F(PolicyFixture, RunAsksDeniesRemembersAndRefusesUnattended) {
    const PromptGuard guard{PromptGuard::makeBoundary()};
    auto s = std::make_shared<ToolApprovalSession>();
    // The session is captured by reference, so assigning a new one to s below changes what the
    // later runs use.
    auto run = [&](const QString &name, ToolApprovalPolicy::Interaction i, const QString &args = "{}") {
        return test::await(policy.run(name, args, std::nullopt, s, "Chat", i, guard, echo));
    };
    using I = ToolApprovalPolicy::Interaction;

    EXPECT_EQ(run("mcp_write_file", I::interactive),
              "{\"error\": \"'mcp_write_file' needs your approval and no approval prompt is available, so it was not run.\"}");

    // The policy holds its presenter weakly, so this local variable must live as long as questions
    // are expected.
    auto presenter = std::make_shared<RecordingPresenter>();
    policy.setPresenter(presenter);
    presenter->answer = ToolApprovalDecision::deny;
    EXPECT_EQ(run("mcp_write_file", I::interactive), "{\"error\": \"The user declined to run 'mcp_write_file'.\"}");
    ASSERT_EQ(presenter->asked.size(), 1u);
    EXPECT_EQ(presenter->asked[0].reason, R::writesData);
    EXPECT_TRUE(presenter->asked[0].canAlwaysAllow);
    EXPECT_EQ(presenter->asked[0].source, "Chat");
    EXPECT_EQ(presenter->asked[0].id.size(), 36);

    // This answer both runs the tool now and stores its name, so the next run passes at check 6.
    // That leaves two questions in all: the declined one and this one.
    presenter->answer = ToolApprovalDecision::alwaysAllow;
    EXPECT_EQ(run("mcp_write_file", I::interactive), guard.wrapToolResult("mcp_write_file", "ran mcp_write_file"));
    EXPECT_TRUE(policy.alwaysAllowedTools().contains("mcp_write_file"));
    EXPECT_EQ(run("mcp_write_file", I::interactive), guard.wrapToolResult("mcp_write_file", "ran mcp_write_file"));
    EXPECT_EQ(presenter->asked.size(), 2u) << "the remembered answer asks no more";

    // The answer goes further than the request offered, and it is the policy that must not store
    // it, whatever the presenter returns.
    presenter->answer = ToolApprovalDecision::alwaysAllow;
    run("work_delete_file", I::interactive);
    EXPECT_FALSE(presenter->asked.back().canAlwaysAllow);
    EXPECT_FALSE(policy.alwaysAllowedTools().contains("work_delete_file"));

    // Stores the server's id instead of the tool's name, which covers the server's other tools as
    // well.
    presenter->answer = ToolApprovalDecision::alwaysAllowServer;
    run("GitHub_list_issues", I::interactive);
    EXPECT_EQ(presenter->asked.back().server, github);
    EXPECT_EQ(policy.alwaysAllowedServers().value("SRV-1"), "GitHub");

    EXPECT_EQ(run("mcp_create_event", I::unattended),
              "{\"error\": \"'mcp_create_event' needs your approval, and this run is unattended, so it was not run.\"}");
    policy.revokeAll();
    // The GitHub run marked the old session as having seen private data, and revokeAll clears only
    // the store. With both renewed, the file read is judged on its own traits, and it may run
    // unattended.
    auto fresh = std::make_shared<ToolApprovalSession>();
    s = fresh;
    EXPECT_EQ(run("mcp_read_file", I::unattended), guard.wrapToolResult("mcp_read_file", "ran mcp_read_file"));
    // The file read marked the previous session, in which this fetch would count as network use
    // after private data.
    s = std::make_shared<ToolApprovalSession>();
    EXPECT_EQ(run("mcp_fetch_url", I::unattended, R"({"url":"https://example.org/a"})"),
              guard.wrapToolResult("mcp_fetch_url", "ran mcp_fetch_url"));
    EXPECT_TRUE(run("mcp_fetch_url", I::unattended, R"({"url":"http://example.org/a"})").startsWith("{\"error\""));
    // The same tool was refused as unattended above; with approval already given elsewhere it runs
    // without a question.
    EXPECT_EQ(run("mcp_create_event", I::alreadyApproved), guard.wrapToolResult("mcp_create_event", "ran mcp_create_event"));
}

// With ask-before-every-tool on, a computer-use action goes to the reviewer; its refusal passes
// unchanged and the tool does not run.
TEST_F(PolicyFixture, ComputerUseActionsGoToTheReviewer) {
    const PromptGuard guard{PromptGuard::makeBoundary()};
    std::vector<QString> reviewed;
    policy.setComputerUseReviewer([&](QString name, QString, std::stop_token) -> QCoro::Task<std::optional<QString>> {
        reviewed.push_back(name);
        co_return QStringLiteral("{\"error\":\"no\"}");
    });
    policy.setAskBeforeEveryTool(true);
    auto presenter = std::make_shared<RecordingPresenter>();
    policy.setPresenter(presenter);
    bool ran = false;
    const QString out = test::await(policy.run("mac_act", "{}", std::nullopt, nullptr, "Chat",
                                               ToolApprovalPolicy::Interaction::interactive, guard,
                                               [&](QString, QString, std::stop_token) -> QCoro::Task<QString> {
                                                   ran = true;
                                                   co_return QString();
                                               }));
    EXPECT_EQ(out, "{\"error\":\"no\"}");
    EXPECT_FALSE(ran);
    EXPECT_EQ(reviewed, std::vector<QString>{"mac_act"});
    // With a null session the marks go to the policy's fallback session, which is where the
    // observer's private-data mark is looked up below. The one question counted for the presenter
    // is this call's, as mac_act went to the reviewer alone.
    test::await(policy.run("mac_observe_screen", "{}", std::nullopt, nullptr, "Chat", ToolApprovalPolicy::Interaction::interactive,
                           guard, echo));
    EXPECT_EQ(reviewed.size(), 1u) << "the observer is never sent to the reviewer";
    EXPECT_EQ(presenter->asked.size(), 1u);
    EXPECT_TRUE(policy.fallbackSession()->sawPrivateData());
}

// A result that carries text from outside (the web, a document, a program, a server) may steer
// the model: afterwards every computer-use action is put to the user, even in an allowed app.
// Outside text is no private data, so the network tools keep their own verdicts.
TEST_F(PolicyFixture, OutsideTextPutsComputerUseToTheUser) {
    classifierSays = false;  // the frontmost app is allowed
    const PromptGuard guard{PromptGuard::makeBoundary()};
    // The second value says whether mac_act must ask after the tool has run. The clipboard, GitHub
    // and weather_lookup rows also mark private data, which makes mac_act ask by itself; rows such
    // as mcp_web_search and mcp_weather show that outside text is enough.
    const std::vector<std::pair<const char *, bool>> table{
        {"mcp_fetch_url", true},       {"mcp_web_search", true},   {"mcp_weather", true},
        {"mcp_extract_pdf_text", true}, {"mcp_describe_image", true}, {"mac_run_shortcut", true},
        {"GitHub_list_issues", true},  {"weather_lookup", true},   {"mcp_read_clipboard", true},
        {"mcp_calculator", false},     {"mcp_unit_converter", false}, {"mcp_summarize_text", false},
        {"mcp_write_file", false},     {"mcp_timer_reminder", false}, {"mac_open_app", false},
    };
    for (const auto &[name, outside] : table) {
        SCOPED_TRACE(name);
        auto s = std::make_shared<ToolApprovalSession>();
        // With approval taken as given, tools such as mcp_write_file run without a presenter, so
        // each row gets as far as the marks that follow a run.
        test::await(policy.run(QString::fromLatin1(name), "{}", std::nullopt, s, "Chat",
                               ToolApprovalPolicy::Interaction::alreadyApproved, guard, echo));
        EXPECT_EQ(policy.evaluate("mac_act", R"({"action":"press"})", std::nullopt, *s),
                  outside ? ToolVerdict::needsApproval(R::writesData, false) : ToolVerdict::allow());
    }

    auto s = std::make_shared<ToolApprovalSession>();
    test::await(policy.run("mcp_web_search", "{}", std::nullopt, s, "Chat", ToolApprovalPolicy::Interaction::alreadyApproved,
                           guard, echo));
    EXPECT_FALSE(s->sawPrivateData());
    // Under a private-data mark the reason would be networkAfterPrivateData, with no offer to
    // remember. The ordinary verdict shows that the search marked outside text only.
    EXPECT_EQ(policy.evaluate("mcp_fetch_url", "{}", std::nullopt, *s), ToolVerdict::needsApproval(R::arbitraryNetwork, true));
    EXPECT_EQ(policy.evaluate("mcp_web_search", "{}", std::nullopt, *s), ToolVerdict::allow());
    // reset must clear the outside-text mark too, after which the classifier decides again and
    // lets the action run.
    s->reset();
    EXPECT_EQ(policy.evaluate("mac_act", "{}", std::nullopt, *s), ToolVerdict::allow());
}

// Remembered answers stand for a person who is there: an unattended run judges an always-allowed
// tool or server as if nothing were remembered.
TEST_F(PolicyFixture, UnattendedRunsIgnoreTheRememberedAnswers) {
    const PromptGuard guard{PromptGuard::makeBoundary()};
    // Every tool in the table below is remembered, by its name or by its server, so a refusal
    // there comes from the run being unattended.
    policy.setAlwaysAllowedTools({"mcp_fetch_url", "mcp_write_file", "weather_lookup"});
    policy.allowAlways(github);
    using I = ToolApprovalPolicy::Interaction;
    struct Row {
        const char *name;
        const char *args;
        bool runsUnattended;
    };
    // The first fetch fails the unattended rule for its http scheme and the second for its query.
    // The third is a plain https page and runs because the rule allows it, not because the tool is
    // remembered.
    const std::vector<Row> table{
        {"mcp_fetch_url", R"({"url":"http://169.254.169.254/latest"})", false},
        {"mcp_fetch_url", R"({"url":"https://example.org/a?q=secret"})", false},
        {"mcp_fetch_url", R"({"url":"https://example.org/a"})", true},  // the unattended fetch rule still applies
        {"mcp_write_file", "{}", false},
        {"weather_lookup", "{}", false},
        {"GitHub_create_issue", "{}", false},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(std::string(row.name) + " " + row.args);
        const QString name = QString::fromLatin1(row.name);
        // Each run gets its own session, since weather_lookup and the GitHub tool mark theirs, and
        // that mark would make the interactive run below ask despite the remembered answer.
        const QString out = test::await(policy.run(name, row.args, std::nullopt, std::make_shared<ToolApprovalSession>(),
                                                   "Agent", I::unattended, guard, echo));
        if (row.runsUnattended) EXPECT_EQ(out, guard.wrapToolResult(name, "ran " + name));
        else
            EXPECT_EQ(out, QStringLiteral("{\"error\": \"'") + name +
                               QStringLiteral("' needs your approval, and this run is unattended, so it was not run.\"}"));
        // With a person present the remembered answer still holds (no prompt is set, so asking would fail).
        EXPECT_EQ(test::await(policy.run(name, row.args, std::nullopt, std::make_shared<ToolApprovalSession>(), "Chat",
                                         I::interactive, guard, echo)),
                  guard.wrapToolResult(name, "ran " + name));
    }
    // The unattended runs ignored the remembered answers but did not remove them.
    EXPECT_EQ(policy.evaluate("mcp_write_file", "{}", std::nullopt, session), ToolVerdict::allow());
}
