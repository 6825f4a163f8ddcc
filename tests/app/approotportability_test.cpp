// Chat import and the vault export in the assembled application: an export file goes into the
// root's store, and the store's chats come out as a vault, both through the root.
#include "Pellix_Mac/approot.h"

#include "approotenvironment.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/predicate.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

// Takes one ChatGPT export through a single root in five steps: a scan, an import, the same import
// again, then the imported chat exported as a ZIP and as a folder. The order matters: the scan
// must leave the store as it was, or the first import would not count a new conversation, and both
// exports pick the chat by the id the import gave it. Each task is awaited to its end before the
// next begins.
TEST(AppRootPortability, ImportsAChatExportAndExportsTheVault) {
    auto root = test::makeRoot();
    QTemporaryDir dir(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath())).filePath("portability-XXXXXX"));
    const QString exportFile = QStringLiteral(PELLIX_APP_TEST_CHATIMPORT_FIXTURES "/chatgpt.json");

    const auto scanned = test::await(root->scanChatExport(exportFile));
    ASSERT_TRUE(scanned) << scanned.error().message().toStdString();
    EXPECT_EQ(scanned->summary(), "1 new chat with 2 messages; 1 edited or regenerated alternative not imported.");

    const auto imported = test::await(root->importChatExport(exportFile));
    ASSERT_TRUE(imported) << imported.error().message().toStdString();
    EXPECT_EQ(imported->newConversations, 1);
    auto threads = root->context().fetch(store::FetchDescriptor<store::ChatThread>(
        store::Predicate::equal(QStringLiteral("id"), QStringLiteral("chatgpt-c-1"))));
    ASSERT_TRUE(threads && threads->size() == 1);
    EXPECT_EQ(threads->front()->folder(), "Imported from ChatGPT");
    EXPECT_EQ(threads->front()->messages().size(), 2);
    // The chat is recognised when the same file comes in a second time: it counts as already
    // imported.
    const auto again = test::await(root->importChatExport(exportFile));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->alreadyImported, 1);

    vaultexport::ObsidianExportOptions options;
    options.threadIds = QSet<QString>{QStringLiteral("chatgpt-c-1")};
    const QString zip = dir.filePath("vault.zip");
    const auto exported = test::await(root->exportVault(vaultexport::ObsidianDestination::zip(zip), options));
    ASSERT_TRUE(exported) << exported.error().message().toStdString();
    EXPECT_EQ(exported->notes, 1);
    // A ZIP with no entries is just its 22-byte end record, so a larger file holds at least one
    // entry.
    EXPECT_TRUE(QFileInfo(zip).size() > 22);
    const QString folder = dir.filePath("vault");
    const auto written = test::await(root->exportVault(vaultexport::ObsidianDestination::folder(folder), options));
    ASSERT_TRUE(written);
    // The part in brackets matches the first eight characters of the chat's id without its
    // hyphens: chatgpt-c-1 gives chatgptc.
    QFile note(QDir(folder).filePath("Trip plan (chatgptc).md"));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(note.readAll());
    EXPECT_TRUE(text.contains("folder: \"Imported from ChatGPT\"\n"));
    EXPECT_TRUE(text.contains("\nLisbon.\n"));
    EXPECT_FALSE(text.contains("Porto."));
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

}  // namespace
