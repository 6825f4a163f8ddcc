// The application's file dialogs in its own window, offscreen over a private home folder: the
// watched-folder dialog starts at home (not in the program's working folder), a typed path is
// taken, and the next dialog for that purpose starts where the last choice was made.
#include "Pellix_Mac/approot.h"
#include "approotenvironment.h"
#include "budget/aiconsentmanager.h"
#include "design/peldialogfolders.h"
#include "settingswindow.h"
#include "support/privatehome.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

// Plays one user's trip through the watched-folder dialog against a real root and its QML window,
// finding the parts by object name. The fixture builds the root over the private home and grants
// consent; the test then loads the window, opens the knowledge base page and works the dialog
// twice. The first pass types a folder and accepts it, and the second only checks the starting
// folder, so the two must run in that order on the same root.
class AppRootDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isReady());
        root = test::makeRoot();
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    }
    // The wait uses EXPECT, not ASSERT, so a root that never goes idle fails the test but is still
    // destroyed here.
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        root.reset();
    }

    test::PrivateHome home;  // outlives the root
    std::unique_ptr<app::AppRoot> root;
};

}  // namespace

TEST_F(AppRootDialogsTest, TheWatchedFolderDialogStartsAtHomeAndTakesATypedPath) {
    ASSERT_TRUE(root->dialogFolders());
    EXPECT_FALSE(root->dialogFolders()->nativeDialogs()) << "no portal theme here: the built-in dialog";
    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    window->resize(1180, 760);
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::memory);
    root->mainWindow()->openMemoryDestination(QStringLiteral("knowledgeBases"));
    QQuickItem *section = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        section = test::findItem(window->contentItem(), QStringLiteral("watched-folders"));
        return section && section->isVisible();
    }));
    // Looks the part up afresh on each call, so it gives null while the dialog has not been made
    // and finds it once it has. This is why openDialog can poll with it.
    const auto part = [&](const char *name) { return section->findChild<QObject *>(QLatin1String(name)); };
    const auto openDialog = [&] {
        QMetaObject::invokeMethod(test::findItem(section, QStringLiteral("watched-folders-add")), "clicked");
        return test::runUntil([&] { return part("file-dialog") && part("file-dialog")->property("opened").toBool(); });
    };
    ASSERT_TRUE(openDialog());
    QObject *path = part("file-dialog-path");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->property("text").toString(), QDir::toNativeSeparators(home.path()));
    EXPECT_NE(path->property("text").toString(), QDir::toNativeSeparators(QDir::currentPath()));
    test::spinFor(std::chrono::milliseconds(100));
    // The folder for the picture is the first of these variables that is set, else the temporary
    // folder. The result of saving is not checked, so a missing picture does not fail the test.
    const QString shots = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    QDir().mkpath(shots);
    window->grabWindow().save(QDir(shots).filePath(QStringLiteral("watched-folder-dialog.png")));

    // Typed, entered with Return, chosen: the section adds that folder.
    const QString handbook = home.filePath(QStringLiteral("Documents/handbook"));
    // Setting the property alone does not enter the path; emitting accepted stands for Return. The
    // tilde must then become the home folder, so the field shows the full path in native form.
    path->setProperty("text", QStringLiteral("~/Documents/handbook"));
    QMetaObject::invokeMethod(path, "accepted");
    EXPECT_EQ(path->property("text").toString(), QDir::toNativeSeparators(handbook));
    QMetaObject::invokeMethod(part("file-dialog-accept"), "clicked");
    // Rows are polled because the folder may appear after the click. Only the end of the path is
    // compared, and on a timeout the section's own addError is printed.
    ASSERT_TRUE(test::runUntil([&] {
        for (const auto &row : section->property("section").value<QObject *>()->property("rows").toList())
            if (row.toMap().value(QStringLiteral("path")).toString().endsWith(QStringLiteral("Documents/handbook"))) return true;
        return false;
    })) << section->property("section").value<QObject *>()->property("addError").toString().toStdString();

    // The next one starts in the folder chosen last.
    ASSERT_TRUE(openDialog());
    EXPECT_EQ(path->property("text").toString(), QDir::toNativeSeparators(handbook));
    QMetaObject::invokeMethod(part("file-dialog-cancel"), "clicked");
}
