/*
 * Loads small QML scenes and checks two pieces of server UI: a status line bound to a status
 * centre, and a card that shows a command for approval. The status test sets statuses on the
 * centre from C++ and reads the line's properties straight afterwards, so updates have to arrive
 * without a turn of the event loop. The card test passes a server configuration through
 * MCPStdioApprovalCard and hands the resulting command line to QML. Both check that text from
 * outside is displayed as plain text.
 */
#include "viewfixture.h"

#include "mcp/mcpserverstatuscenter.h"
#include "sharedviews/mcpserverstatusline.h"
#include "sharedviews/mcpstdioapproval.h"
#include "store/mcpserverconfig.h"
#include "testserver/scriptedserver.h"

#include <QtQml/qqmlextensionplugin.h>

// The QML modules are static plugins here; these imports make the linker keep them, and without
// them the engine may not find their types.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_SharedViewsPlugin)

using namespace pellix;
using Center = mcp::MCPServerStatusCenter;

namespace {

class MCPViewsTest : public sharedviewstest::ViewFixture {
protected:
    Center center;
};

TEST_F(MCPViewsTest, TheStatusLineFollowsTheCentreAndTakesNoSpaceWithoutAStatus) {
    // The outer height never drops below 20, so the scene keeps a size while the line has none: a
    // line of height 0 gives max(20, 16) = 20, and one of 30 gives 46.
    auto *line = show("Rectangle { color: PelColor.surfaceContent; width: 276; height: Math.max(20, l.height + 16)\n"
                      "MCPServerStatusLine { id: l; objectName: \"line\"; x: 8; y: 8; width: 260; "
                      "center: statusCenter; serverId: \"S\" } }",
                      {{"statusCenter", QVariant::fromValue<QObject *>(&center)}});
    ASSERT_TRUE(line);
    auto *shown = find("line");
    EXPECT_EQ(shown->height(), 0);
    EXPECT_FALSE(shown->isVisible());

    struct Case {
        Center::Status status;
        const char *kind, *text, *id;
    };
    // Covers the wording as well as the kinds: only a count of 1 takes the singular "tool", while
    // 0 and 2 take "tools". The failure text is passed through unchanged.
    const Case cases[] = {
        {Center::Discovering{"Starting npx…", 90}, "discovering", "Starting npx… waiting up to 90 s.", "mcp-status-discovering"},
        {Center::Ready{1, {}}, "ready", "Connected, 1 tool", "mcp-status-ready"},
        {Center::Ready{0, {}}, "ready", "Connected, 0 tools", "mcp-status-ready"},
        {Center::Ready{2, {}}, "ready", "Connected, 2 tools", "mcp-status-ready"},
        {Center::Failed{"login.failed"}, "failed", "login.failed", "mcp-status-failed"},
    };
    // The same line item goes through all the statuses in turn, so each one must replace the last
    // without a clear() between them.
    for (const auto &c : cases) {
        center.set(c.status, "S", {});
        EXPECT_EQ(shown->property("kind").toString(), c.kind);
        EXPECT_EQ(shown->property("text").toString(), c.text);
        ASSERT_TRUE(find(c.id)) << c.id;
        EXPECT_TRUE(find(c.id)->isVisible());
        EXPECT_GT(shown->height(), 0);
    }
    // The line is bound to server S, so it must still show the last failure from the table after T
    // gets one.
    center.set(Center::Failed{"Other"}, "T", {});
    EXPECT_EQ(shown->property("text").toString(), "login.failed") << "another server's status";

    // A long failure wraps instead of being cut; markup is shown as written.
    center.set(Center::Failed{QStringLiteral("“x” could not start: <b>bold</b> ") + QString(40, u'w') + " end"}, "S", {});
    // Gives the layout a turn, since lineCount is only meaningful once the new text has been laid
    // out.
    test::spinFor(std::chrono::milliseconds(20));
    auto *text = find("mcp-status-text");
    EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_GT(text->property("lineCount").toInt(), 1);
    shoot("mcp-status-line-failed");
    center.set(Center::Discovering{"Starting npx…", 90}, "S", {});
    shoot("mcp-status-line-discovering");

    center.clear("S");
    EXPECT_EQ(shown->height(), 0);
}

TEST_F(MCPViewsTest, TheCardShowsTheCommandAsItRunsAndAsksOnce) {
    // Stands in for an image host and records requests, so a fetch caused by the markup in the
    // last but one argument would be noticed.
    test::ScriptedServer images;
    auto server = store::MCPServerConfig::make(
        "S", "stdio", QStringLiteral("/home/u/<b></b><!--x-->npx"),
        QStringList{"-y", "s", "", "-c", "rm -rf ~", QStringLiteral("<img src=\"%1\">").arg(images.url("/img")),
                    QStringLiteral("a\u202Eb")},
        std::nullopt);
    const auto card = sharedviews::MCPStdioApprovalCard::of(*server);
    // Each argument stays recognizable as one word: plain ones such as -y are bare, the empty one
    // becomes '', and "rm -rf ~" is quoted as a whole. The right-to-left override U+202E is
    // written out as a visible escape, so it cannot reorder the line on screen.
    EXPECT_EQ(card.commandLine, QStringLiteral("'/home/u/<b></b><!--x-->npx' -y s '' -c 'rm -rf ~' '<img src=\"%1\">' "
                                               "'a\\u{202E}b'")
                                    .arg(images.url("/img")));
    EXPECT_EQ(card.accessibleName(), "Command: " + card.commandLine);

    // The alias lifts busy to the root item, where the test can set it from C++.
    show("Rectangle { color: PelColor.surfaceContent; width: 436; height: c.implicitHeight + 16\n"
         "property alias busy: c.busy\n"
         "MCPStdioApprovalCard { id: c; x: 8; y: 8; width: 420; commandLine: cardLine } }",
         {{"cardLine", card.commandLine}});
    auto *command = find("mcp-stdio-command");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->property("text").toString(), card.commandLine);
    EXPECT_EQ(command->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_TRUE(command->property("selectByMouse").toBool());
    EXPECT_EQ(command->property("readOnly").toBool(), true);
    auto *trust = find("mcp-stdio-trust-and-start");
    ASSERT_TRUE(trust);
    EXPECT_TRUE(trust->isEnabled());
    shoot("mcp-stdio-approval-card");
    // An image load would happen asynchronously, so the empty request list means something only
    // after this wait.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(images.requests().empty()) << "no address in the command is fetched";
    screen->root->setProperty("busy", true);
    EXPECT_FALSE(trust->isEnabled()) << "while this server's approval runs";
}

}  // namespace
