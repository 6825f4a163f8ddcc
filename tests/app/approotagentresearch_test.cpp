// The agent list's Deep Research entry in the assembled application: the real root over a
// private data root, its window on the Agents section.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "Pellix_Mac/shell/sections.h"

#include "approotenvironment.h"
#include "settingswindow.h"
#include "budget/aiconsentmanager.h"
#include "design/peltheme.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "support/testsupport.h"

#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

// Root and consent are prepared before the test body runs, so the body can load a window straight
// away. A local QML engine in the body is destroyed before TearDown and before this fixture's
// root, so its bindings don't outlive the objects they read.
class AppRootAgentResearchTest : public ::testing::Test {
protected:
    std::unique_ptr<app::AppRoot> root;

    void SetUp() override {
        root = test::makeRoot();
        // Consent given, as after the first launch: the window shows its sections.
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    }
    // Launch work started by the root may still be running when the body ends. The wait lets it
    // finish while the root exists; the null check covers a SetUp that ended before assigning it.
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }
};

}  // namespace

TEST_F(AppRootAgentResearchTest, DeepResearchOpensTheRootsResearchScreenInASheet) {
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::agents);
    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    window->resize(1100, 760);

    QQuickItem *entry = nullptr;
    // The lambda assigns and tests in one expression: the wait ends on the first non-null item,
    // and entry then holds it.
    ASSERT_TRUE(test::runUntil([&] { return (entry = test::findItem(window->contentItem(), QStringLiteral("agent-list-research"))); }));
    EXPECT_TRUE(entry->isVisible());
    EXPECT_EQ(entry->property("label").toString(), QStringLiteral("Deep Research"));
    EXPECT_FALSE(test::findItem(window->contentItem(), QStringLiteral("research-sheet")));

    QMetaObject::invokeMethod(entry, "clicked");
    QQuickItem *sheet = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (sheet = test::findItem(window->contentItem(), QStringLiteral("research-sheet"))); }));
    QQuickItem *screen = test::findItem(sheet, QStringLiteral("research-screen"));
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->property("model").value<QObject *>(), root->researchScreenObject());
    EXPECT_TRUE(test::findItem(screen, QStringLiteral("research-question")));
    // The sheet covers the window, at least its minimum size where the window has room.
    QQuickItem *card = sheet->childItems().isEmpty() ? nullptr : sheet->childItems().back();
    ASSERT_TRUE(card);
    EXPECT_GE(card->width(), 640);
    EXPECT_GE(card->height(), 600);

    // Drawn offscreen, in light and dark: the card is painted and the schemes differ.
    const QString pictures = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    QImage shots[2];
    // Index 0 is light and index 1 is dark, so the two grabs can be compared afterwards.
    for (int dark = 0; dark < 2; ++dark) {
        root->theme()->setColorSchemeSetting(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        ASSERT_TRUE(test::runUntil([&] { return root->theme()->dark() == bool(dark); }));
        // The theme's flag can flip before a frame has been drawn with the new colours, so the
        // event loop runs a little longer before the grab.
        test::spinFor(std::chrono::milliseconds(80));
        shots[dark] = window->grabWindow();
        EXPECT_TRUE(shots[dark].save(QDir(pictures).filePath(dark ? QStringLiteral("research-sheet-dark.png")
                                                                   : QStringLiteral("research-sheet-light.png"))));
    }
    // The probe sits at the horizontal middle, 20 above the card's bottom edge. For a 640 by 600
    // card that is (320, 580) in the card, mapped to scene coordinates before it indexes the
    // grabbed picture.
    const QPoint inCard = card->mapToScene(QPointF(card->width() / 2, card->height() - 20)).toPoint();
    EXPECT_NE(shots[0].pixel(inCard), shots[1].pixel(inCard));

    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("research-sheet-done")), "clicked");
    EXPECT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), QStringLiteral("research-sheet")); }));
}
