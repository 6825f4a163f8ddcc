// Parts of the main window's screens through the assembled root, offscreen: Image Studio's
// provider chips all show whole at the window's narrowest and at a common width, and the buttons
// of Search Everything and of the knowledge bases' watched folders are the design's own.
// Pictures go where PELLIX_SHOTS_DIR says.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "approotenvironment.h"
#include "budget/aiconsentmanager.h"
#include "guisupport/finditem.h"
#include "settingswindow.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// Loads the real main window on an assembled root and checks laid-out items by their object names.
// The fixture starts the root, grants consent and loads the window; a test then switches section
// through the main window's view model and waits with shown() for the item it needs. Geometry is
// compared in scene coordinates, which sceneRect provides, so items with different parents can be
// measured against each other.
QRectF sceneRect(QQuickItem *item) { return QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height())); }

// Every item under `under` whose objectName starts with `prefix`.
void collect(QQuickItem *under, const QString &prefix, QList<QQuickItem *> &out) {
    if (!under) return;
    if (under->objectName().startsWith(prefix)) out.append(under);
    for (auto *child : under->childItems()) collect(child, prefix, out);
}

// The design's button (module Pel), not the stock control.
bool isDesignButton(QQuickItem *item) { return item && QString::fromLatin1(item->metaObject()->className()).startsWith(u"PelButton"); }

class AppRootScreenParts : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::makeRoot();
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        // The window is loaded from the root, so the root has to exist by now. If one of the
        // assertions below fails, GoogleTest skips the test body but still runs TearDown.
        test::loadAppWindow(engine, *root);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        ASSERT_TRUE(window);
    }
    void TearDown() override {
        // Launch work is allowed to finish before the members are destroyed, so it does not run
        // into a root that is going away.
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }
    // Polls because a section's items may be created and sized some time after the switch. When
    // the wait runs out it returns the last match, which may still be hidden, or null if there was
    // none.
    QQuickItem *shown(const QString &name) {
        QQuickItem *found = nullptr;
        (void)test::runUntil([&] {
            found = test::findItem(window->contentItem(), name);
            return found && found->isVisible() && found->width() > 0;
        });
        return found;
    }
    void shoot(const QString &name) {
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        EXPECT_TRUE(window->grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
    }

    // Declared before the engine so that it is destroyed after it: the loaded QML uses the root's
    // objects until the engine is gone.
    std::unique_ptr<app::AppRoot> root;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
};

}  // namespace

TEST_F(AppRootScreenParts, ImageStudiosProviderChipsAllShowWhole) {
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::imageStudio);
    for (int width : {900, 1180}) {
        SCOPED_TRACE(width);
        window->resize(width, 760);
        auto *strip = shown(QStringLiteral("provider-chips"));
        ASSERT_TRUE(strip);
        // On the second width the strip is already visible, so shown() returns at once, possibly
        // with the old layout. This gives the resize time to settle.
        test::spinFor(300ms);
        QList<QQuickItem *> chips;
        // The strip's own name, "provider-chips", does not start with "provider-chip-", so it is
        // not collected as one of its chips.
        collect(strip, QStringLiteral("provider-chip-"), chips);
        // With no chips found, the loop below would check nothing and pass.
        ASSERT_GE(chips.size(), 4);
        const QRectF bounds = sceneRect(strip);
        EXPECT_LE(bounds.right(), window->width() + 0.5);
        for (qsizetype i = 0; i < chips.size(); ++i) {
            const QRectF chip = sceneRect(chips[i]);
            const std::string name = chips[i]->objectName().toStdString();
            EXPECT_TRUE(chips[i]->isVisible()) << name;
            EXPECT_GE(chip.left(), bounds.left() - 0.5) << name;
            EXPECT_LE(chip.right(), bounds.right() + 0.5) << name << " ends at " << chip.right() << ", the row at " << bounds.right();
            EXPECT_LE(chip.bottom(), bounds.bottom() + 0.5) << name;
            for (qsizetype j = i + 1; j < chips.size(); ++j) {
                const QRectF overlap = chip.intersected(sceneRect(chips[j]));
                // Neighbours may share an edge or a fraction of a pixel: an overlap 0.4 wide and
                // 30 high passes, one 3 wide and 30 high fails.
                EXPECT_TRUE(overlap.width() < 1 || overlap.height() < 1) << name << " and " << chips[j]->objectName().toStdString();
            }
        }
        shoot(QStringLiteral("imagestudio-providers-%1").arg(width));
    }
}

TEST_F(AppRootScreenParts, SearchEverythingAndWatchedFoldersUseTheDesignsButtons) {
    window->resize(1180, 760);
    root->mainWindow()->setShowingGlobalSearch(true);
    auto *done = shown(QStringLiteral("global-search-done"));
    ASSERT_TRUE(done);
    EXPECT_TRUE(isDesignButton(done)) << done->metaObject()->className();
    EXPECT_EQ(done->property("text").toString(), u"Done");
    shoot(QStringLiteral("global-search-done"));
    // Emits the button's signal directly, without a mouse event, so the result does not depend on
    // where the button lies.
    QMetaObject::invokeMethod(done, "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !root->mainWindow()->showingGlobalSearch(); }));

    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::memory);
    root->mainWindow()->openMemoryDestination(QStringLiteral("knowledgeBases"));
    auto *add = shown(QStringLiteral("watched-folders-add"));
    ASSERT_TRUE(add);
    EXPECT_TRUE(isDesignButton(add)) << add->metaObject()->className();
    EXPECT_EQ(add->property("text").toString(), QStringLiteral("Add Folder\u2026"));
    shoot(QStringLiteral("knowledge-add-folder"));
}
