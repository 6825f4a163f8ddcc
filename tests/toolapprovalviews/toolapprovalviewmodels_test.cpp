/*
 * Checks the models behind the approval sheet, the batch panel and the tool permission settings
 * without opening a window. The sheet and batch models are fed a request or a batch, and the tests
 * read back the texts, choices and rows a view would show. Every new request or batch replaces
 * what the model held before, and several checks depend on that. The settings model instead reads
 * a policy over in-memory defaults when it is built, and writes revocations back to that policy.
 */
#include "toolapprovalviews/toolapprovalbatchmodel.h"
#include "toolapprovalviews/toolapprovalsheetmodel.h"
#include "toolapprovalviews/toolpermissionssettingsmodel.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::toolapproval;
using namespace pellix::toolapprovalviews;

namespace {

// Builds a request whose tool, arguments and summary are fixed, so that tests vary just what the
// sheet reacts to: the right to allow always, the server and the full text.
ToolApprovalRequest request(bool canAlwaysAllow, std::optional<ToolServerInfo> server, std::optional<QString> fullText = {}) {
    return ToolApprovalRequest::make("GitHub_create_issue", R"({"title":"x"})", ToolApprovalReason::externalTool, canAlwaysAllow,
                                     "Chat", "Create Issue\ntitle: x", std::move(fullText), std::move(server));
}

const ToolServerInfo server{"SRV-1", "GitHub", std::nullopt};

}  // namespace

TEST(ToolApprovalSheetModel, OffersTheAnswersTheRequestAllows) {
    struct Row {
        bool canAlwaysAllow;
        std::optional<ToolServerInfo> server;
        QStringList expected;
    };
    // A server alone adds no choice, as the second row shows. "alwaysAllow" needs canAlwaysAllow,
    // and "alwaysAllowServer" needs both. The order matters too, since the lists are compared
    // whole.
    const std::vector<Row> table{
        {false, std::nullopt, {"allowOnce", "deny"}},
        {false, server, {"allowOnce", "deny"}},
        {true, std::nullopt, {"allowOnce", "alwaysAllow", "deny"}},
        {true, server, {"allowOnce", "alwaysAllow", "alwaysAllowServer", "deny"}},
    };
    ToolApprovalSheetModel model;
    // One model serves all rows, so choices left over from the row before would fail the
    // comparison. The last row leaves a request with a server in place, which the text check after
    // the loop reads.
    for (const Row &row : table) {
        model.setRequest(request(row.canAlwaysAllow, row.server));
        EXPECT_EQ(model.choices(), row.expected);
    }
    EXPECT_EQ(model.alwaysServerText(), "Always allow tools from GitHub");

    std::vector<ToolApprovalDecision> answered;
    model.onAnswer = [&](ToolApprovalDecision d) { answered.push_back(d); };
    // This request offers only "allowOnce" and "deny". Of the three answers given below, one
    // reaches the callback.
    model.setRequest(request(false, server));
    model.answer("alwaysAllow");  // not offered: ignored
    model.answer("deny");
    model.answer("nonsense");
    EXPECT_EQ(answered, std::vector<ToolApprovalDecision>{ToolApprovalDecision::deny});
}

TEST(ToolApprovalSheetModel, ShowsWhatItApprovesWithHiddenCharactersMadeVisible) {
    ToolApprovalSheetModel model;
    model.setRequest(request(true, ToolServerInfo{"S", QStringLiteral("Git\u202EbuH"), QStringLiteral("Community")},
                             QStringLiteral("delete()\u200B")));
    // A request with full text gets the wide sheet of 560; without it the sheet is 420 wide, as
    // the second request shows.
    EXPECT_EQ(model.sheetWidth(), 560);
    EXPECT_EQ(model.fullText(), "delete()\\u{200B}");
    EXPECT_EQ(model.serverLine(), "From Git\\u{202E}buH");
    EXPECT_EQ(model.maintainerLabel(), "Community");
    EXPECT_EQ(model.sourceLine(), "Chat wants to use a tool.");
    // Underscores become spaces and each word keeps one capital, so "GitHub" reads "Github" here.
    // The server line above shows the server's name with its own capitals.
    EXPECT_EQ(model.displayName(), "Github Create Issue");
    EXPECT_EQ(model.arguments(), R"({"title":"x"})");
    EXPECT_EQ(model.reasonText(), "This tool comes from a connected server. Pellix cannot check what it does.");
    model.setRequest(request(true, std::nullopt));
    EXPECT_EQ(model.sheetWidth(), 420);
    EXPECT_EQ(model.serverLine(), "");
}

// Blank-looking letters (Hangul fillers) and musical format marks render as nothing: a server
// could pass for another or hide a word in what is approved.
TEST(ToolApprovalSheetModel, ShowsBlankLookingCharactersToo) {
    ToolApprovalSheetModel model;
    ToolApprovalRequest r = request(true, ToolServerInfo{"S", QStringLiteral("GitHub\u3164"), std::nullopt});
    // U+1D173 lies above U+FFFF and takes two QChars in a QString. The escape must therefore go by
    // code point: looking at one QChar at a time would see two surrogates and never the mark
    // itself.
    r.arguments = QString::fromUcs4(U"{\"path\":\"/tmp\U0001D173/x\"}");
    r.summary = QStringLiteral("Create Issue\ntitle: \u115F");
    model.setRequest(r);
    EXPECT_EQ(model.serverLine(), "From GitHub\\u{3164}");
    EXPECT_EQ(model.arguments(), R"({"path":"/tmp\u{1D173}/x"})");
    // The line break in the summary stays as it is; only the filler is escaped.
    EXPECT_EQ(model.summary(), "Create Issue\ntitle: \\u{115F}");
}

TEST(ToolApprovalBatchModel, TitlesAndAnswersOfTheGatesBatch) {
    auto clock = std::make_shared<platform::TestClock>();
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    ComputerUseActivity activity;
    ChatToolApprovalGate gate(clock, std::make_shared<ComputerUsePolicy>(defaults), &activity);
    ToolApprovalBatchModel model(&gate);
    // Stays attached for the whole test and checks the row signals at every setBatch() below. In
    // Fatal mode the first broken model rule ends the run.
    QAbstractItemModelTester tester(&model.itemList(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    // One mac_ call among the two is enough for the computer-use title. The indexes 0 and 2 belong
    // to the calls; the list's rows are still 0 and 1.
    model.setBatch(ToolApprovalBatch{"B", {{0, "mac_open_app", R"({"name":"Files"})"}, {2, "mcp_write_file", "{}"}}});
    EXPECT_EQ(model.title(), "Pellix wants to use your computer");
    EXPECT_EQ(model.subtitle(), "Review these 2 actions before they run. Approving runs all of them.");
    EXPECT_EQ(model.hint(), "") << "no key fires the kill switch yet";
    model.setKillSwitchShortcut("Ctrl+Alt+.");
    EXPECT_EQ(model.hint(), "Ctrl+Alt+. stops everything at any time.");
    ASSERT_EQ(model.itemList().rowCount(), 2);
    const QModelIndex first = model.itemList().index(0);
    EXPECT_EQ(first.data(ToolCallListModel::DescriptionRole), "Open Files");
    // A tool without a description of its own gives an empty text, not its name.
    EXPECT_EQ(model.itemList().index(1).data(ToolCallListModel::DescriptionRole), "");
    EXPECT_EQ(model.itemList().index(1).data(ToolCallListModel::IsLastRole), true);

    // The root names a computer-use element from the latest snapshot.
    model.setDescriber([](const QString &name, const QString &) { return name + QStringLiteral(" Button \"Save\""); });
    model.setBatch(ToolApprovalBatch{"B2", {{0, "mac_act", "{}"}, {1, "mcp_write_file", "{}"}}});
    EXPECT_EQ(model.itemList().index(0).data(ToolCallListModel::DescriptionRole), "mac_act Button \"Save\"");
    EXPECT_EQ(model.itemList().index(1).data(ToolCallListModel::DescriptionRole), "");

    // The shortcut is still set, but the hint is empty because this batch has no computer-use
    // call. A single call also gets the singular wording.
    model.setBatch(ToolApprovalBatch{"C", {{0, "mcp_write_file", "{}"}}});
    EXPECT_EQ(model.title(), "Pellix wants to run a tool");
    EXPECT_EQ(model.subtitle(), "Review this action before it runs.");
    EXPECT_EQ(model.hint(), "");
    model.setReason("typed");
    model.setBatch(ToolApprovalBatch{"D", {{0, "mcp_write_file", "{}"}}});
    EXPECT_EQ(model.reason(), "") << "a reason does not carry over to the next batch";
}

TEST(ToolPermissionsSettingsModel, ListsRevokesAndTheSwitch) {
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    auto policy = std::make_shared<ToolApprovalPolicy>(defaults);
    {
        // This model lives only in the block. The one made later reads the switch as on because
        // the value was written to the shared defaults.
        ToolPermissionsSettingsModel empty(policy);
        EXPECT_TRUE(empty.showsEmptyLine());
        empty.setAskEvery(true);
        EXPECT_EQ(defaults->value(ToolApprovalPolicy::askBeforeEveryToolKey), QVariant(true));
    }
    // Added as Beta, then alpha, so the order expected below must come from sorting.
    policy->allowAlways(ToolServerInfo{"S2", "Beta", std::nullopt});
    policy->allowAlways(ToolServerInfo{"S1", "alpha", std::nullopt});
    policy->allowAlways("mcp_weather");
    policy->allowAlways("Zeta_tool");
    ToolPermissionsSettingsModel model(policy);
    EXPECT_TRUE(model.askEvery());
    EXPECT_FALSE(model.showsEmptyLine());
    ASSERT_EQ(model.allowedServers().size(), 2);
    EXPECT_EQ(model.allowedServers()[0].toMap().value("title"), "All tools from alpha") << "by name regardless of case";
    EXPECT_EQ(model.allowedServers()[1].toMap().value("accessibleLabel"), "Stop allowing all tools from Beta");
    ASSERT_EQ(model.allowed().size(), 2);
    // Tools sort by character code, where "Z" (90) comes before "m" (109). Servers sort by name
    // without regard to case.
    EXPECT_EQ(model.allowed()[0].toMap().value("name"), "Zeta_tool") << "upper case before lower case";
    EXPECT_EQ(model.allowed()[1].toMap().value("displayName"), "Look up the weather");

    policy->allowAlways("mcp_read_file");
    EXPECT_EQ(model.allowed().size(), 2) << "shows up only when the section is made again";

    model.revokeServer("S1");
    model.revokeServer("S2");
    model.revokeTool("Zeta_tool");
    model.revokeTool("mcp_weather");
    // mcp_read_file is not in this model's list, as it was allowed after the model was made.
    // Revoking it still reaches the policy, which ends up with no tools.
    model.revokeTool("mcp_read_file");
    EXPECT_TRUE(model.showsEmptyLine());
    EXPECT_TRUE(policy->alwaysAllowedTools().isEmpty());
}
