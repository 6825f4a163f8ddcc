// The shared views as the assembled application wires them, over a private data root.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/settings/mcpserverlistmodel.h"
#include "approotenvironment.h"

#include "mcp/mcplocaltrust.h"
#include "peers/mcp/mcppeer.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "providerdefaults/modeloutputlimits.h"
#include "sharedviews/mcpserverstatusline.h"
#include "sharedviews/replylengthsettings.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "tools/mcpclientmanager.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using settings::MCPServerListModel;

namespace {

// Builds an application root for each test. The root is declared after the defaults, so it is
// destroyed first, while the defaults it was given still exist.
class SharedViewsRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::makeRoot(test::privateEnvironment(defaults));
    }
    void TearDown() override {
        // Launch work has to finish before the root is destroyed. The check on root covers a SetUp
        // that failed before making one.
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::unique_ptr<app::AppRoot> root;
};

// server-everything over stdio, started through a wrapper that notes each start.
TEST_F(SharedViewsRootTest, TheApprovalCardTrustsWhatItShowedAndStartsTheServerOnce) {
    const QString missing = test::McpPeers::missing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString starts = dir.filePath(QStringLiteral("starts"));
    // With sh -c, the arguments after the script become $0, $1 and $2: here the starts file, node
    // and the server's script. Each start appends one line, and exec then puts node in the shell's
    // place, so the server talks over the same stdin and stdout.
    const QString script = QStringLiteral("echo started >> \"$0\"; exec \"$1\" \"$2\" stdio");
    auto server = store::MCPServerConfig::make(QStringLiteral("Everything"), QStringLiteral("stdio"),
                                               QStringLiteral("/bin/sh"),
                                               QStringList{QStringLiteral("-c"), script, starts, test::McpPeers::node(),
                                                           QStringLiteral("/nonexistent/changed-before-the-press.js")},
                                               std::nullopt);
    root->context().insert(server);
    ASSERT_TRUE(root->context().save().has_value());

    auto *pane = qobject_cast<MCPServerListModel *>(root->mcpServers());
    ASSERT_NE(pane, nullptr);
    pane->reload();
    // Makes a new index on each call, as one kept from before could be stale once the model has
    // changed.
    auto role = [&](int r) { return pane->data(pane->index(0), r); };
    ASSERT_EQ(role(MCPServerListModel::nameRole).toString(), "Everything");
    EXPECT_TRUE(role(MCPServerListModel::needsApprovalRole).toBool()) << "untrusted: the card, not a start";

    sharedviews::MCPServerStatusLineModel line;
    line.setCenter(pane->statusCenter());
    line.setServerId(server->id());
    // Connected before anything starts, so a passing state such as "discovering" is recorded even
    // though the test later waits just for "ready". Repeats of the same kind in a row are noted
    // once.
    QStringList kinds;
    QObject::connect(&line, &sharedviews::MCPServerStatusLineModel::statusChanged, [&] {
        if (kinds.isEmpty() || kinds.back() != line.kind()) kinds << line.kind();
    });

    // The arguments change under the open card, as a restore would change them.
    const QString shown = role(MCPServerListModel::fingerprintRole).toString();
    // The list is a copy, so the change takes effect through setArgs. The fingerprint in shown was
    // taken before it and still stands for the old path.
    auto args = server->args();
    args.last() = test::McpPeers::everythingScript();
    server->setArgs(args);
    ASSERT_TRUE(root->context().save().has_value());
    pane->trustAndStart(0, shown);
    // A check that nothing happened needs time in which it could: a wrongly started wrapper would
    // create the file in these 100 ms.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(QFile::exists(starts)) << "what the card showed no longer runs: nothing starts";
    EXPECT_TRUE(role(MCPServerListModel::needsApprovalRole).toBool());
    EXPECT_TRUE(role(MCPServerListModel::commandLineRole).toString().contains(test::McpPeers::everythingScript()))
        << "the card shows the new command";

    // The fingerprint is read again from the changed card; approval holds for the exact command it
    // was taken from.
    const QString redrawn = role(MCPServerListModel::fingerprintRole).toString();
    pane->trustAndStart(0, redrawn);
    // The second press comes before the event loop runs again, so the first is still in progress.
    pane->trustAndStart(0, redrawn);
    ASSERT_TRUE(test::runUntil([&] { return line.kind() == "ready"; }, std::chrono::seconds(90)))
        << line.text().toStdString();
    EXPECT_TRUE(line.text().startsWith("Connected, ")) << line.text().toStdString();
    EXPECT_TRUE(line.text().endsWith(" tools"));
    EXPECT_TRUE(kinds.contains("discovering")) << kinds.join(',').toStdString();
    EXPECT_FALSE(role(MCPServerListModel::needsApprovalRole).toBool());
    // The approving flag may clear a little after the status turns ready, so it is waited for and
    // not checked at once.
    ASSERT_TRUE(test::runUntil([&] { return !role(MCPServerListModel::approvingRole).toBool(); }));
    QFile log(starts);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count('\n'), 1) << "a double press starts one process";

    // Gives whatever the invalidation leaves to the event loop 200 ms to run before the fixture
    // takes the root down.
    root->mcpManager()->invalidate(server->id());
    test::spinFor(std::chrono::milliseconds(200));
}

TEST_F(SharedViewsRootTest, TheReplyLengthOfThePrivacyPaneIsWhatARequestAsksFor) {
    auto *privacy = root->privacySettings();
    ASSERT_NE(privacy, nullptr);
    // The privacy settings hand out this model as a plain QObject property, so the cast also
    // proves its type.
    auto *lengths = qobject_cast<sharedviews::MaxReplyLengthSettingsModel *>(privacy->property("replyLengths").value<QObject *>());
    ASSERT_NE(lengths, nullptr);
    ASSERT_EQ(lengths->rowCount(), 4);
    EXPECT_EQ(lengths->data(lengths->index(1), sharedviews::MaxReplyLengthSettingsModel::modelIdRole), "claude-haiku-4-5");
    // The ½ is a numeric character but not a decimal digit; it is dropped and the digits around it
    // join to 2048. The returned text is what was kept of the input.
    EXPECT_EQ(lengths->edit(1, QStringLiteral("2½048")), "2048");
    // Read through the same defaults object the root was built on, which shows that the edit was
    // stored and not just displayed.
    EXPECT_EQ(providers::ModelOutputLimits::resolvedMaxTokens(*defaults, "claude-haiku-4-5", true), 2048);
    // An empty field removes the override, so the lookup gives nullopt and not a limit of 0.
    lengths->edit(1, QString());
    EXPECT_EQ(providers::ModelOutputLimits::userOverride(*defaults, "claude-haiku-4-5"), std::nullopt);
}

}  // namespace
