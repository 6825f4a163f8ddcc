// The sync screens through the assembled root: the settings row only with an installed sync
// runtime, and the pane it opens, over the reference account server.
#include "accountviews/plusview.h"
#include "deploymentsettingsfixture.h"
#include "emaillinksignin.h"
#include "guisupport/spokentree.h"
#include "syncservice/synccopy.h"
#include "syncservice/synchost.h"
#include "syncviews/syncsettingsentries.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;
namespace Copy = pellix::syncservice::SyncCopy;

namespace {

// Launches the application against a peer account server and reads the settings window's items by
// name to see when sync is offered. One test launches with an empty deployment and expects neither
// host nor row. The other walks a single path: the row, the pane, the sign-in, turning sync on,
// choosing categories and the phrase. Each step waits for the item that the step before brings up,
// because the screens follow the runtime with a delay. The launcher, engine, root, panes and peer
// are inherited from the base fixture.
class AppRootSyncScreens : public test::DeploymentSettingsTest {
protected:
    // Searches again on each call, so it can be polled while the pane swaps its contents. Null
    // means either no settings window or no such item. front() needs a loaded root object, so
    // launch() must have succeeded first.
    QQuickItem *settingsItem(const char *name) const {
        auto *window = engine.rootObjects().front()->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
        return window ? test::findItem(window->contentItem(), QString::fromLatin1(name)) : nullptr;
    }
    QQuickWindow *settingsWindow() const {
        return engine.rootObjects().front()->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
    }
    // False for a missing item as well as for a hidden one, so a false answer does not prove that
    // the item is absent; comparing settingsItem() with nullptr does.
    bool shows(const char *name) const {
        auto *item = settingsItem(name);
        return item && item->isVisible();
    }

};

TEST_F(AppRootSyncScreens, WithoutASyncRuntimeThereIsNoRow) {
    // A deployment without the tier's server: no tier, no sync runtime, no row.
    ASSERT_NO_FATAL_FAILURE(launch(account::PlusDeployment{}));
    EXPECT_EQ(root->syncHost(), nullptr);
    EXPECT_EQ(root->syncSettings(), nullptr);
    // An absence sends no signal to wait for. The 200 ms give a late row the chance to appear, so
    // the checks below do not pass just because the window was still being built.
    test::spinFor(200ms);
    EXPECT_EQ(settingsItem("sync.settings.row"), nullptr);
    EXPECT_FALSE(shows("sync-settings-row-holder"));
}

TEST_F(AppRootSyncScreens, TheRowOpensThePaneWhichFollowsTheSignIn) {
    ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString();
    ASSERT_NO_FATAL_FAILURE(launch(peer.deployment()));
    ASSERT_NE(root->syncHost(), nullptr);
    auto *entries = root->syncSettings();
    ASSERT_NE(entries, nullptr);
    // Compares pointers: the Plus settings must hand out the root's own entries object, not a
    // second one with its own state.
    EXPECT_EQ(qobject_cast<accountviews::PlusSettingsEntries *>(root->plusSettingsObject())->sync(), entries);
    ASSERT_TRUE(entries->showsRow());
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.settings.row"); }));
    auto *row = settingsItem("sync.settings.row");
    EXPECT_EQ(row->property("title").toString(), Copy::settingsTitle);
    EXPECT_EQ(row->property("subtitle").toString(), Copy::settingsSubtitle);

    // The row's press selects the sync pane.
    auto *holder = settingsItem("sync-settings-row-holder");
    ASSERT_TRUE(holder);
    // Emits the holder's signal by name instead of sending a mouse press. invokeMethod returns
    // false when no such signal exists, so a renamed one fails here and not as a timeout later.
    ASSERT_TRUE(QMetaObject::invokeMethod(holder, "opened"));
    EXPECT_EQ(panes->property("selected").toString(), u"Sync");
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.screen"); }));
    EXPECT_TRUE(shows("sync.unavailable.signedout"));
    EXPECT_FALSE(shows("sync.turnon"));

    // Signed in, the invitation to turn sync on.
    const QString address = QStringLiteral("syncscreens@example.test");
    ASSERT_TRUE(peer.control(QStringLiteral("users"), {{"email", address.toStdString()}}));
    ASSERT_NO_FATAL_FAILURE(test::openEmailLink(*root, peer, address));
    // The pane stays open during the sign-in and has to change by itself; nothing reopens it here.
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.intro"); }, test::untilTestTimeout()));
    EXPECT_FALSE(shows("sync.unavailable.signedout"));
    auto *turnOn = settingsItem("sync.turnon");
    ASSERT_TRUE(turnOn && turnOn->isVisible());
    // Read as a screen reader meets it: in words, none of them an identifier.
    auto tree = test::spokenTree(settingsWindow());
    EXPECT_TRUE(test::spokenNames(tree).contains(Copy::turnOn)) << test::spokenNames(tree).join(u" | ").toStdString();
    EXPECT_TRUE(test::spokenNames(tree).contains(Copy::title)) << test::spokenNames(tree).join(u" | ").toStdString();
    EXPECT_TRUE(test::identifierNames(tree).isEmpty()) << test::identifierNames(tree).join(u", ").toStdString();
    ASSERT_TRUE(QMetaObject::invokeMethod(turnOn, "clicked"));
    // flow() is an optional that is empty until a flow has begun, so it is polled after the click
    // instead of being read at once.
    EXPECT_TRUE(test::runUntil([&] { return root->syncHost()->runtime()->flow().has_value(); }, test::untilTestTimeout()));

    // The flow's steps read the same way: the categories to choose, then the phrase word by word.
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.choose.continue"); }, test::untilTestTimeout()));
    // The tree from the step before still describes the intro, so it is read again for each new
    // step.
    tree = test::spokenTree(settingsWindow());
    for (const QString &words : {Copy::cancel, Copy::continueLabel, Copy::categoryTitle(sync::SyncCategory::chats)})
        EXPECT_TRUE(test::spokenNames(tree).contains(words)) << words.toStdString() << " in " << test::spokenNames(tree).join(u" | ").toStdString();
    EXPECT_TRUE(test::identifierNames(tree).isEmpty()) << test::identifierNames(tree).join(u", ").toStdString();
    ASSERT_TRUE(QMetaObject::invokeMethod(settingsItem("sync.choose.continue"), "clicked"));
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.phrase.grid"); }, test::untilTestTimeout()));
    const QStringList words = root->syncHost()->runtime()->phraseWords();
    // Fatal because front() and back() below need a filled list, and because the last word is
    // looked up as number 24.
    ASSERT_EQ(words.size(), 24);
    tree = test::spokenTree(settingsWindow());
    // Spoken positions count from 1: words[0] is read as word 1 and words[23] as word 24.
    for (const QString &spoken : {Copy::phraseAccessibility, Copy::phraseWord(1, words.front()), Copy::phraseWord(24, words.back())})
        EXPECT_TRUE(test::spokenNames(tree).contains(spoken)) << spoken.toStdString();
    EXPECT_TRUE(test::identifierNames(tree).isEmpty()) << test::identifierNames(tree).join(u", ").toStdString();
}

}  // namespace
