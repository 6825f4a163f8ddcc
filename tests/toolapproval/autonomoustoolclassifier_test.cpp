#include "toolapproval/autonomoustoolclassifier.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::toolapproval;
using C = AutonomousToolClassifier;

namespace {

const C::FrontmostAppAllowed allowedApp = [] { return true; };
const C::FrontmostAppAllowed otherApp = [] { return false; };
// A server that offers a tool under a name the catalogue also lists.
const C::ServerRoute serverOffersReadFile = [](const QString &name) {
    return name == QLatin1String("mcp_read_file") || name == QLatin1String("files_read");
};

struct Case {
    const char *name;
    QStringList prior;
    C::FrontmostAppAllowed front;
    C::ServerRoute route;
    bool approval;
};

}  // namespace

TEST(AutonomousToolClassifier, ApprovalWithoutAndWithTheRunsTaint) {
    const std::vector<Case> cases{
        {"mcp_calculator", {}, {}, {}, false},
        {"mcp_read_file", {}, {}, {}, false},
        {"mac_observe_screen", {}, {}, {}, false},
        {"mcp_write_file", {}, {}, {}, true},
        {"mcp_generate_image", {}, {}, {}, true},
        {"mac_open_app", {}, allowedApp, {}, true},
        {"mac_run_shortcut", {}, allowedApp, {}, true},
        {"work_write_file", {}, {}, {}, true},
        {"github_create_issue", {}, {}, {}, true},
        {"MCP_CALCULATOR", {}, {}, {}, true},
        {"mac_act", {}, {}, {}, true},
        {"mac_act", {}, otherApp, {}, true},
        {"mac_act", {}, allowedApp, {}, false},
        // Origin: the server's "mcp_read_file" is that server's tool.
        {"mcp_read_file", {}, {}, serverOffersReadFile, true},
        {"mcp_calculator", {}, {}, serverOffersReadFile, false},
        // The taint: network after private data, however it was read.
        {"mcp_web_search", {"mcp_calculator", "mcp_translate"}, {}, {}, false},
        {"mcp_web_search", {"mcp_read_clipboard"}, {}, {}, true},
        {"mcp_fetch_url", {"mcp_list_directory"}, {}, {}, true},
        {"mcp_weather", {}, {}, {}, false},
        {"mcp_read_file", {"mcp_read_clipboard"}, {}, {}, false},
        // A tool outside the catalogue counts as a private read; so does a server's tool with a
        // built-in's name, which an approved step would otherwise let pass as harmless.
        {"mcp_fetch_url", {"github_read_issue"}, {}, {}, true},
        {"mcp_fetch_url", {"mcp_calculator"}, {}, serverOffersReadFile, false},
        {"mcp_fetch_url", {"files_read"}, {}, serverOffersReadFile, true},
        // Computer-use actions ask once anything outside could have steered the model.
        {"mac_act", {"mcp_calculator"}, allowedApp, {}, false},
        {"mac_act", {"mac_observe_screen"}, allowedApp, {}, true},
        {"mac_act", {"mcp_web_search"}, allowedApp, {}, true},
        {"mac_act", {"mcp_extract_pdf_text"}, allowedApp, {}, true},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(C::requiresApproval(name, QStringLiteral("{}"), c.prior, c.front, c.route), c.approval)
            << c.name << " after " << c.prior.join(',').toStdString();
        // The arguments never change the answer.
        EXPECT_EQ(C::requiresApproval(name, QStringLiteral(R"({"path":"/etc/passwd"})"), c.prior, c.front, c.route),
                  c.approval)
            << c.name;
        if (c.prior.isEmpty()) {
            EXPECT_EQ(C::requiresApproval(name, QStringLiteral("{}"), c.front, c.route), c.approval) << c.name;
        }
    }
}

TEST(AutonomousToolClassifier, WritingAndTheBuiltInNames) {
    const std::vector<std::pair<const char *, bool>> writes{
        {"mac_act", true},           {"github_create_issue", true}, {"MCP_CALCULATOR", true},
        {"mac_observe_screen", false}, {"mcp_read_file", false},    {"mcp_fetch_url", false},
        {"mcp_write_file", true},    {"mcp_timer_reminder", true},  {"work_read_file", true},
    };
    for (const auto &[name, write] : writes) EXPECT_EQ(C::isWrite(QString::fromLatin1(name)), write) << name;
    EXPECT_TRUE(C::isWrite(QStringLiteral("mcp_read_file"), serverOffersReadFile));

    EXPECT_EQ(C::builtInToolNames().size(), 22);
    EXPECT_TRUE(C::builtInToolNames().contains(QStringLiteral("mac_observe_screen")));
    EXPECT_FALSE(C::builtInToolNames().contains(QStringLiteral("mac_act")));
    int notWriting = 0;
    for (const QString &n : C::builtInToolNames()) notWriting += !C::isWrite(n);
    EXPECT_EQ(notWriting, 15);
}
