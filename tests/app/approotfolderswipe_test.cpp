// The folders sheet over the root's window, driven by the pointer: a swipe along a folder's row
// deletes the folder, and the banner's Undo puts back exactly the chats it held.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/chatlibrary/chatfolderssheet.h"
#include "Pellix_Mac/shell/chatlistviewmodel.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "approotenvironment.h"
#include "settingswindow.h"
#include "budget/aiconsentmanager.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// Deletes a folder with a real pointer drag and takes it back with a real click, then compares the
// chats' folders before and after. The test files its chats in the root's store first, loads the
// window, and opens the folders sheet through the chat list's model. From then on it reads results
// from three places: the chat objects it still holds, the sheet's folder list, and the context,
// which must have no unsaved changes. Undo only has something to restore after the swipe, so the
// steps depend on their order.
class AppRootFolderSwipeTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::unique_ptr<app::AppRoot> root;

    void SetUp() override {
        root = test::makeRoot(test::privateEnvironment(defaults));
    }
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }
    // Stores one chat and saves it at once, so later checks for unsaved changes see only what the
    // sheet did. A folder of nullopt means the chat is unfiled. The returned object is the one
    // inserted, so the test can read its folder directly afterwards.
    std::shared_ptr<store::ChatThread> chat(const QString &title, std::optional<QString> folder) {
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(title);
        thread->setFolder(folder);
        root->context().insert(thread);
        EXPECT_TRUE(root->context().save().has_value());
        return thread;
    }
    // A press near the row's trailing edge dragged leftwards across most of it, then let go.
    static void swipeLeft(QQuickWindow *window, QQuickItem *row) {
        // Ten pixels in from the right edge at half height, mapped to scene coordinates because
        // QTest takes positions relative to the window.
        const QPointF start = row->mapToScene(QPointF(row->width() - 10, row->height() / 2));
        QTest::mousePress(window, Qt::LeftButton, {}, start.toPoint());
        const int steps = 20;
        // The travel is split into 20 moves, 8 ms apart, so that it arrives as a drag; a press and
        // release without moves between would not. For a row 300 wide at the window's left edge
        // the pointer goes from x = 290 to 290 - 270 = 20, 13.5 a step, and ends still inside the
        // row.
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(window, (start - QPointF(row->width() * 0.9 * i / steps, 0)).toPoint(), 8);
        }
        // The same point as the last move, where i equals steps, so letting go adds no travel.
        QTest::mouseRelease(window, Qt::LeftButton, {}, (start - QPointF(row->width() * 0.9, 0)).toPoint(), 8);
    }
};

TEST_F(AppRootFolderSwipeTest, ASwipeDeletesAFolderAndUndoRefilesExactlyItsChats) {
    // Three chats are in the folder to be deleted; the one in Home and the unfiled one are there
    // to show that neither the deletion nor Undo touches others.
    const auto a = chat(QStringLiteral("Plan"), QStringLiteral("Work"));
    const auto b = chat(QStringLiteral("Budget"), QStringLiteral("Work"));
    const auto c = chat(QStringLiteral("Minutes"), QStringLiteral("Work"));
    const auto home = chat(QStringLiteral("Garden"), QStringLiteral("Home"));
    const auto loose = chat(QStringLiteral("Loose"), std::nullopt);

    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    window->resize(1100, 720);
    shell::ChatListViewModel *chats = nullptr;
    // The single equals sign is meant: each try stores what findChild returns and the wait ends
    // once it is not null.
    ASSERT_TRUE(test::runUntil([&] { return (chats = window->findChild<shell::ChatListViewModel *>()); }));
    chats->setShowingManageFolders(true);
    auto *sheet = qobject_cast<chatlibrary::ChatFoldersSheet *>(root->mainWindow()->foldersSheet());
    ASSERT_TRUE(sheet);

    QQuickItem *row = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // The width has to be above zero because swipeLeft works out its whole path from it; a row
        // not yet laid out would give no travel.
        row = test::findItem(window->contentItem(), QStringLiteral("folder-row-Work"));
        return row && row->isVisible() && row->width() > 0;
    }));
    swipeLeft(window, row);
    // The chats make two folders, Work and Home, so a count of one means a folder has gone. The
    // checks below show it was Work.
    ASSERT_TRUE(test::runUntil([&] { return sheet->folders()->count() == 1; })) << "the swipe deleted nothing";
    // Deleting the folder only unfiles its chats.
    for (const auto &t : {a, b, c}) EXPECT_FALSE(t->folder().has_value()) << t->title().toStdString();
    EXPECT_EQ(home->folder(), std::optional(QStringLiteral("Home")));
    EXPECT_FALSE(root->context().hasChanges()) << "saved at once";

    // Meanwhile one of them is filed elsewhere: Undo leaves that one where it now is.
    c->setFolder(QStringLiteral("Home"));
    ASSERT_TRUE(root->context().save().has_value());
    QQuickItem *undo = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        undo = test::findItem(window->contentItem(), QStringLiteral("folders-undo-button"));
        return undo && undo->isVisible();
    }));
    const QPointF centre = undo->mapToScene(QPointF(undo->width() / 2, undo->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    // The banner's text going empty is taken as the sign that Undo has finished, so the folders
    // are compared only after it.
    ASSERT_TRUE(test::runUntil([&] { return sheet->undoText().isEmpty(); }));
    EXPECT_EQ(a->folder(), std::optional(QStringLiteral("Work")));
    EXPECT_EQ(b->folder(), std::optional(QStringLiteral("Work")));
    EXPECT_EQ(c->folder(), std::optional(QStringLiteral("Home")));
    EXPECT_EQ(home->folder(), std::optional(QStringLiteral("Home")));
    // After the swipe this chat was as unfiled as the two from Work, so an Undo that gathered up
    // every unfiled chat would be caught here.
    EXPECT_FALSE(loose->folder().has_value());
    EXPECT_FALSE(root->context().hasChanges());
    QStringList rows;
    for (const auto &f : sheet->folders()->folders()) rows << f.name + QLatin1Char('=') + QString::number(f.count);
    // Work went from 3 to 2 because Minutes stayed in Home, which went from 1 to 2. The lists are
    // compared whole, so the order, Home before Work, counts too.
    EXPECT_EQ(rows, (QStringList{"Home=2", "Work=2"}));
}

}  // namespace
