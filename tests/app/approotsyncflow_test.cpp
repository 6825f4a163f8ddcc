// The phrase flow's sheet through the assembled root, over the reference account server: sync
// turned on by the screens' own controls, joined with a phrase typed wrong and then right, and a
// conflict from a second sync stack dismissed in the pane.
#include "Pellix_Mac/approot.h"
#include "../syncservice/syncdevice.h"
#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "syncsignin.h"
#include "guisupport/finditem.h"
#include "settingswindow.h"
#include "store/savedprompt.h"
#include "support/testsupport.h"
#include "syncservice/synccopy.h"
#include "syncservice/synchost.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;
namespace Copy = pellix::syncservice::SyncCopy;
using test::syncdevices::Device;

namespace {

// Fixture that holds one reference server, one assembled root and, for the tests that need it, a
// second device on the same account. SetUp fills the address, uid and token. A test then calls
// launchOnThePane before any item lookup, because window stays null until then and item() goes
// through it.
class AppRootSyncFlow : public ::testing::Test {
protected:
    // The uid and token are handed in here and later sign in the second device. The wrapper
    // matters because a fatal assertion inside a helper returns only from that helper, so without
    // it a failed start would not stop SetUp.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::startSyncPeer(peer, address, uid, token));
    }
    void TearDown() override {
        // The second device goes first, while the server is still up. The root is then given time
        // to finish its launch work before the members are destroyed. It can be null here, since
        // TearDown also runs when SetUp or the launch failed early.
        b.reset();
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    // The root signed in, its settings window on the sync pane showing the invitation.
    void launchOnThePane() {
        // The peer's deployment has to be set before the environment is moved into the root, which
        // is built from it.
        auto environment = test::privateEnvironment();
        environment.plusDeployment = peer.deployment();
        root = test::makeRoot(std::move(environment));
        test::loadAppWindow(engine, *root);
        ASSERT_TRUE(test::openSettingsPanes(engine));
        window = engine.rootObjects().front()->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
        ASSERT_TRUE(window);
        // Sign-in comes after the settings window is found, and the wait below covers the sync
        // row, which may take time to appear.
        ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
        ASSERT_TRUE(test::runUntil([&] { return item("sync-settings-row-holder"); }, test::untilTestTimeout()));
        ASSERT_TRUE(QMetaObject::invokeMethod(item("sync-settings-row-holder"), "opened"));
        ASSERT_TRUE(test::runUntil([&] { return shows("sync.intro"); }, test::untilTestTimeout()));
        // The lookups above work on a window that isn't shown, since an item's visible flag does
        // not depend on it. Exposure is needed for what follows, such as window activation and
        // real mouse clicks.
        window->show();
        ASSERT_TRUE(test::runUntil([&] { return window->isExposed(); })) << window->visibility();
    }
    // Asked of the root on each call and not cached, so it can be used only after launchOnThePane
    // has built the root.
    syncservice::SyncRuntime *runtime() const { return root->syncHost()->runtime(); }
    QQuickItem *item(const char *name) const { return test::findItem(window->contentItem(), QString::fromLatin1(name)); }
    QQuickItem *item(const QString &name) const { return test::findItem(window->contentItem(), name); }
    // False for an item that does not exist as well as for a hidden one, so it can be polled while
    // a screen is still being built.
    bool shows(const QString &name) const {
        auto *found = item(name);
        return found && found->isVisible();
    }
    bool shows(const char *name) const { return shows(QString::fromLatin1(name)); }
    // Presses a shown, enabled control.
    void press(const QString &name) {
        // The item is looked up again on every poll, so a control that is created or enabled late
        // is still found. Invoking clicked directly needs no mouse position, so a control scrolled
        // out of view can be pressed too.
        ASSERT_TRUE(test::runUntil([&] { return shows(name) && item(name)->isEnabled(); })) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(item(name), "clicked"));
    }
    void press(const char *name) { press(QString::fromLatin1(name)); }
    // Turns a switch as a person would: its state, then its signal.
    void flip(const QString &name, bool on) {
        // Unlike press, this does not wait: the control must already be visible. Setting checked
        // from code does not raise toggled on Qt Quick's own controls, so the signal is invoked by
        // hand, after the state, for handlers to read the new value.
        auto *control = item(name);
        ASSERT_TRUE(control && control->isVisible()) << name.toStdString();
        control->setProperty("checked", on);
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "toggled"));
    }
    void type(const QString &name, const QString &text) {
        auto *field = item(name);
        ASSERT_TRUE(field && field->isVisible()) << name.toStdString();
        // Replaces the whole text and sends no keys, so a second call on the same field corrects
        // it and does not append.
        field->setProperty("text", text);
    }
    // A click on the item, the pane scrolled to bring it into view.
    void tap(const char *name) {
        auto *target = item(name);
        ASSERT_TRUE(target && target->isVisible()) << name;
        if (auto *pane = item("sync.screen")) {
            // The target's position in content coordinates becomes the scroll offset, capped so
            // the pane cannot scroll past its end. With content 1000 high in a pane of 600 the cap
            // is 400: a target at 250 lands at the top, one at 700 lands 300 down. Content shorter
            // than the pane gives a cap of 0.
            const qreal y = target->mapToItem(pane->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
            const qreal most = std::max(0.0, pane->property("contentHeight").toReal() - pane->height());
            pane->setProperty("contentY", std::min(y, most));
            test::spinFor(50ms);
        }
        // Mapped to the scene only now, after the scroll, because a point taken earlier would miss
        // the moved item.
        QTest::mouseClick(window, Qt::LeftButton, {}, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
    // The shown banner holds this text.
    bool bannerSays(const QString &text) const {
        auto *banner = item("sync.banner");
        return banner && banner->isVisible() && holdsText(banner, text);
    }
    // Depth-first search for an exact match, not a substring. An item with no text property reads
    // as an empty string, so searching for empty text would match at once. Hidden children are
    // searched as well.
    static bool holdsText(QQuickItem *under, const QString &text) {
        if (under->property("text").toString() == text) return true;
        const auto children = under->childItems();
        return std::any_of(children.begin(), children.end(), [&](QQuickItem *child) { return holdsText(child, text); });
    }

    const QString address = QStringLiteral("syncflow@example.test");
    // Members are destroyed in reverse order, so the server declared here outlives the root, the
    // engine and the second device that use it.
    test::AccountServerPeer peer;
    QString uid, token;
    std::unique_ptr<app::AppRoot> root;
    // Declared after the root so that it is destroyed before it, as the loaded QML was given that
    // root.
    QQmlApplicationEngine engine;
    // Not owned here: it was found as a child of the engine's root object and lives as long as
    // that does.
    QQuickWindow *window = nullptr;
    std::unique_ptr<Device> b;
};

TEST_F(AppRootSyncFlow, TurningSyncOnThroughTheSheetsControls) {
    ASSERT_NO_FATAL_FAILURE(launchOnThePane());
    EXPECT_FALSE(shows("sync.flow"));
    press("sync.turnon");
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.choose"); }, test::untilTestTimeout()));
    auto *sheet = item("sync.flow");
    EXPECT_GE(sheet->width(), 480);
    EXPECT_GE(sheet->height(), 560);
    EXPECT_EQ(item("sync.flow.title")->property("text").toString(), Copy::chooseTitle);

    // All five start on; with none, Continue is off.
    const QStringList all{u"chats"_qs, u"agents"_qs, u"memory"_qs, u"knowledgeBases"_qs, u"settings"_qs};
    for (const auto &raw : all) EXPECT_TRUE(item(u"sync.choose."_qs + raw)->property("checked").toBool()) << raw.toStdString();
    // All five go off to reach the empty choice, then three come back on. Those three are what the
    // runtime's categories are compared with at the end.
    for (const auto &raw : all) ASSERT_NO_FATAL_FAILURE(flip(u"sync.choose."_qs + raw, false));
    EXPECT_FALSE(item("sync.choose.continue")->isEnabled());
    for (const auto &raw : {u"chats"_qs, u"agents"_qs, u"memory"_qs}) ASSERT_NO_FATAL_FAILURE(flip(u"sync.choose."_qs + raw, true));
    press("sync.choose.continue");

    // The phrase: 24 cells counted from 1, the warning, Copy.
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.phrase"); }));
    EXPECT_TRUE(shows("sync.phrase.warning"));
    QStringList words;
    for (int i = 1; i <= 24; ++i) {
        auto *cell = item(u"sync.phrase.word."_qs + QString::number(i));
        ASSERT_TRUE(cell) << i;
        // The cell's first child holds two texts in order, the number and then the word, so a
        // change to that nesting breaks this read.
        const auto texts = cell->childItems().front()->childItems();
        EXPECT_EQ(texts.at(0)->property("text").toString(), QString::number(i) + u'.');
        words << texts.at(1)->property("text").toString();
    }
    // No cell past the last one, so the loop above has seen the whole phrase.
    EXPECT_FALSE(item("sync.phrase.word.25"));
    EXPECT_EQ(words, runtime()->phraseWords());
    press("sync.phrase.copy");
    EXPECT_EQ(item("sync.phrase.copy")->property("text").toString(), u"Copied"_qs);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), words.join(u' '));

    // The words show only while the sheet's window is the active one.
    auto *grid = item("sync.phrase.grid");
    window->requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return window->isActive(); }));
    EXPECT_TRUE(test::runUntil([&] { return !shows("sync.phrase.covered") && grid->opacity() == 1.0; }));
    // An empty second window exists only to take activation away. Activation arrives
    // asynchronously, so each change is waited for before the cover is checked.
    QWindow elsewhere;
    elsewhere.resize(100, 100);
    elsewhere.show();
    elsewhere.requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return elsewhere.isActive() && !window->isActive(); }));
    EXPECT_TRUE(test::runUntil([&] { return shows("sync.phrase.covered") && grid->opacity() == 0.0; }));
    window->requestActivate();
    EXPECT_TRUE(test::runUntil([&] { return !shows("sync.phrase.covered") && grid->opacity() == 1.0; }));
    press("sync.phrase.wrote");

    // The check: a wrong word first, then the three asked for.
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.verify"); }));
    std::vector<int> positions;
    for (int row = 1; row <= 3; ++row) {
        auto *field = item(u"sync.verify.field."_qs + QString::number(row));
        ASSERT_TRUE(field) << row;
        const QString label = field->property("label").toString();
        ASSERT_TRUE(label.startsWith(u"Word number "_qs)) << label.toStdString();
        // The prefix is 12 characters long, so "Word number 7" yields 7. Positions count from 1
        // while the word list counts from 0, so that field gets words.at(6).
        positions.push_back(label.mid(12).toInt());
    }
    EXPECT_FALSE(item("sync.verify.confirm")->isEnabled());
    for (int row = 1; row <= 3; ++row) ASSERT_NO_FATAL_FAILURE(type(u"sync.verify.field."_qs + QString::number(row), words.at(positions[row - 1] - 1)));
    // All three fields were just filled correctly, so the overwritten second one is the only
    // possible cause of the refusal.
    ASSERT_NO_FATAL_FAILURE(type(u"sync.verify.field.2"_qs, u"notaword"_qs));
    press("sync.verify.confirm");
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.verify.wrong"); }));
    EXPECT_EQ(item("sync.verify.wrong")->property("text").toString(), Copy::verifyWrong);
    // Reuses the positions read earlier, so this also relies on the check asking for the same
    // three words after a wrong answer.
    ASSERT_NO_FATAL_FAILURE(type(u"sync.verify.field.2"_qs, words.at(positions[1] - 1)));
    press("sync.verify.confirm");
    // The flow ending is the runtime's sign of success. On a timeout the flow's own error text is
    // printed with the failure.
    ASSERT_TRUE(test::runUntil([&] { return !runtime()->flow(); }, test::untilTestTimeout())) << runtime()->flowMap().value(u"error"_qs).toString().toStdString();

    // The sheet closes on the runtime's word and the pane shows sync that is on.
    ASSERT_TRUE(test::runUntil([&] { return !shows("sync.flow") && bannerSays(Copy::enabledMsg); }, test::untilTestTimeout()));
    EXPECT_TRUE(Copy::enabledMsg.startsWith(u"Sync is on"_qs));
    EXPECT_TRUE(test::runUntil([&] { return shows("sync.status") && shows("sync.syncnow") && shows("sync.rotate"); }, test::untilTestTimeout()));
    EXPECT_FALSE(shows("sync.intro"));
    const QSet<sync::SyncCategory> chosen{sync::SyncCategory::chats, sync::SyncCategory::agents, sync::SyncCategory::memory};
    EXPECT_EQ(runtime()->state().categories, chosen);
    EXPECT_TRUE(item("sync.cat.chats")->property("checked").toBool());
    EXPECT_FALSE(item("sync.cat.settings")->property("checked").toBool());
}

TEST_F(AppRootSyncFlow, JoiningWithAMisspeltWordThenAConflictDismissedInThePane) {
    // The second device turns sync on before the root launches, so the account already has a
    // phrase for the root to join with.
    b = std::make_unique<Device>(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), token, uid);
    const QString phrase = b->enable();
    ASSERT_EQ(phrase.split(u' ').size(), 24);
    ASSERT_NO_FATAL_FAILURE(launchOnThePane());

    press("sync.join");
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.join"); }));
    EXPECT_EQ(item("sync.flow.title")->property("text").toString(), Copy::joinTitle);
    auto *field = item("sync.join.field");
    EXPECT_EQ(field->property("echoMode").toInt(), 2) << "masked";  // TextInput.Password
    EXPECT_FALSE(item("sync.join.action")->isEnabled());
    // Text made only of whitespace counts as empty and leaves the action off.
    ASSERT_NO_FATAL_FAILURE(type(u"sync.join.field"_qs, u"  \n\t "_qs));
    EXPECT_FALSE(item("sync.join.action")->isEnabled());
    QStringList misspelt = phrase.split(u' ');
    // Index 2 is the third word, which is why the error below names word 3.
    misspelt[2] = misspelt[2] + u"qq"_qs;
    ASSERT_NO_FATAL_FAILURE(type(u"sync.join.field"_qs, misspelt.join(u' ')));
    press("sync.join.action");
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.join.error"); }, test::untilTestTimeout()));
    EXPECT_EQ(item("sync.join.error")->property("text").toString(), u"Word 3 is not a recovery word. Check the spelling."_qs);

    // Shown in full, the same text; corrected there, with spaces around it.
    ASSERT_NO_FATAL_FAILURE(flip(u"sync.join.reveal"_qs, true));
    // Revealing swaps in a different item under the same name. The old pointer is only compared
    // from here on, never followed, and the field is looked up anew.
    ASSERT_TRUE(test::runUntil([&] { return item("sync.join.field") && item("sync.join.field") != field; }));
    EXPECT_EQ(item("sync.join.field")->property("text").toString(), misspelt.join(u' '));
    ASSERT_NO_FATAL_FAILURE(type(u"sync.join.field"_qs, u"  "_qs + phrase + u"\n"_qs));
    press("sync.join.action");
    ASSERT_TRUE(test::runUntil([&] { return !shows("sync.flow") && bannerSays(Copy::joinedMsg); }, test::untilTestTimeout()));
    // Waits for the idle phase as well as the banner, so the prompt exchange starts from a
    // finished join.
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.syncnow") && runtime()->state().phase == syncservice::SyncPhase::idle; }, test::untilTestTimeout()));

    // A prompt from B, edited on both sides: this side keeps both and notes it.
    b->addPrompt(u"both"_qs, u"First draft"_qs);
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    // Reads the root's own store on each call, and gives null both when the fetch fails and when
    // no row matches, so it can be polled until the prompt arrives.
    const auto fetchPrompt = [&] {
        auto rows = root->context().fetch(store::FetchDescriptor<store::SavedPrompt>(store::Predicate::equal(u"id"_qs, u"both"_qs)));
        return rows && !rows->empty() ? rows->front() : nullptr;
    };
    press("sync.syncnow");
    ASSERT_TRUE(test::runUntil([&] { return fetchPrompt() != nullptr; }, test::untilTestTimeout()));
    // Both sides edit while the root's sync is held: cycles the join set off can still be queued
    // here on a loaded machine, and one run between the two edits would push this side's edit
    // first (the conflict would then be B's) or bring B's in before it (no conflict at all).
    // Held, whichever of the root's cycles runs next meets both edits.
    test::await(root->syncHost()->pauseForRestore());
    {
        auto rows = b->context->fetch(store::FetchDescriptor<store::SavedPrompt>(store::Predicate::equal(u"id"_qs, u"both"_qs)));
        ASSERT_TRUE(rows && rows->size() == 1);
        rows->front()->setContent(u"Edited on B"_qs);
        ASSERT_TRUE(b->context->save().has_value());
    }
    // B's edit reaches the server while the root is held. The root's edit is then saved locally
    // only, so both changes start from the same synced draft.
    ASSERT_EQ(b->cycle()->outcome, syncengine::SyncOutcome::done());
    fetchPrompt()->setContent(u"Edited here"_qs);
    ASSERT_TRUE(root->context().save().has_value());
    // Has to come before the press below, so that the requested sync runs with the hold lifted.
    test::await(root->syncHost()->resumeAfterRestore());
    press("sync.syncnow");
    ASSERT_TRUE(test::runUntil([&] { return runtime()->state().conflicts == 1; }, test::untilTestTimeout()));
    // The row's title is waited for separately, since the pane can catch up later than the
    // runtime's count.
    ASSERT_TRUE(test::runUntil([&] { return item("sync.conflicts.row")->property("title").toString() == Copy::conflictsCount(1); }));

    tap("sync.conflicts.row");
    // The list must be non-empty as well as the screen shown, because the next line takes its
    // first entry to build the row's name.
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.conflicts.screen") && !runtime()->conflicts().empty(); }, test::untilTestTimeout()));
    const QString row = u"sync.conflict."_qs + QString::number(runtime()->conflicts().front().id);
    ASSERT_TRUE(test::runUntil([&] { return shows(row); }));
    press(row + u".dismiss"_qs);
    // The dismissed row must be gone from the item tree, not merely hidden, and the runtime's list
    // must be empty too.
    EXPECT_TRUE(test::runUntil([&] { return shows("sync.conflicts.none") && !item(row); }, test::untilTestTimeout()));
    EXPECT_TRUE(runtime()->conflicts().empty());
}

}  // namespace
