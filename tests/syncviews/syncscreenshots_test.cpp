// The sync screens and the phrase flow's sheet loaded offscreen over fixture runtimes, each form
// checked by its identifiers, with pictures in light and dark for a person to look at.
#include "syncservice/synccopy.h"
#include "syncviews/synclistsmodel.h"
#include "syncviews/syncviewmodel.h"

#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "guisupport/inlinescreen.h"
#include "support/testsupport.h"
#include "syncstates.h"

#include <QDir>
#include <QQmlContext>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Both modules are static QML plugins, and show() imports them by name as Pel and Pellix.Sync.
// Without these references nothing ties the plugins into the test binary, and those imports would
// not resolve.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_SyncPlugin)

using namespace pellix;
using namespace pellix::syncservice;
using namespace pellix::syncviews;
using Kind = SyncFlowState::Kind;
using Step = SyncFlowState::Step;
namespace Copy = pellix::syncservice::SyncCopy;

namespace {

// On, with three categories and a last sync.
SyncUiState on(SyncPhase phase) {
    // onState fills in availability, enabled and phase. The categories and a fixed time in
    // milliseconds (14 November 2023, 22:13:20 UTC) are added so the pictures do not change from
    // run to run. Usage stays unset, which the idle form relies on when it expects no usage block.
    auto s = syncviewstest::onState(phase);
    s.categories = {sync::SyncCategory::chats, sync::SyncCategory::agents, sync::SyncCategory::memory};
    s.lastSyncMs = 1'700'000'000'000;
    return s;
}

// One window is reused for a whole test, with one screen loaded in it at a time. The runtimes and
// models behind earlier screens stay in the vectors until TearDown, so references handed out by
// runtime() and screenFor() hold for the length of a test.
class SyncShots : public ::testing::Test {
protected:
    // Both calls must come before the first show(): the theme has to be provided and the design
    // installed in the engine before any QML that uses PelColor is loaded.
    void SetUp() override {
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
    }
    // Goes from user to used: the screen binds to a model, and a model from screenFor() is built
    // on a plain pointer to its runtime. Clearing the runtimes first would leave models pointing
    // at freed objects.
    void TearDown() override {
        screen.reset();
        models.clear();
        runtimes.clear();
    }
    // Each runtime sits behind its own unique_ptr, so the returned reference stays good when a
    // later call makes the vector grow. The phrase comes from 32 fixed bytes instead of random
    // ones.
    SyncRuntime &runtime(SyncUiState state) {
        runtimes.push_back(std::make_unique<SyncRuntime>(std::move(state), sync::SyncRecoveryPhrase::generate(QByteArray(32, '\x2b'))));
        return *runtimes.back();
    }
    // A screen over `shown` on the canvas, 720 by 860, the window sized to it.
    void show(const QByteArray &type, QObject *shown) {
        // The old screen goes before the context property changes. Otherwise its `model: shown`
        // binding would be evaluated again with the new object while it is being replaced.
        screen.reset();
        view.rootContext()->setContextProperty(QStringLiteral("shown"), shown);
        // `type` is pasted in as a QML type name: "SyncView" becomes `SyncView { anchors.fill:
        // parent; model: shown }`. `shown` must already be set, since the binding is evaluated
        // while the item is created.
        screen = std::make_unique<test::InlineScreen>(
            view, "import QtQuick\nimport Pel\nimport Pellix.Sync\nRectangle { width: 720; height: 860; color: PelColor.surfaceCanvas\n" + type +
                      " { anchors.fill: parent; model: shown } }",
            QUrl(QStringLiteral("qrc:/syncshot.qml")));
        // A failed ASSERT leaves this helper but not the test that called it, so the failure is
        // recorded with the QML error and the caller carries on.
        ASSERT_TRUE(screen->item()) << screen->errorString().toStdString();
        test::spinFor(std::chrono::milliseconds(100));
    }
    // The model is stored as a QObject and owned by the fixture. The cast back is sound because
    // the object was made as a SyncViewModel one line earlier.
    SyncViewModel &screenFor(SyncRuntime &r) {
        models.push_back(std::make_unique<SyncViewModel>(&r));
        auto &model = static_cast<SyncViewModel &>(*models.back());
        show("SyncView", &model);
        return model;
    }
    QQuickItem *find(const QString &name) const { return test::findItem(view.contentItem(), name); }
    // False for an item that does not exist as well as for a hidden one, and isVisible also counts
    // hidden parents. A test that must know the item is gone asks find() instead.
    bool shows(const char *name) const {
        auto *item = find(QString::fromLatin1(name));
        return item && item->isVisible();
    }
    // PELLIX_SHOTS_DIR wins, then PELLIX_DATA_ROOT, then the temporary folder. The name "sync-off"
    // gives sync-off-light.png and sync-off-dark.png. The test checks that the files are saved,
    // not what they look like.
    void shoot(const QString &name) {
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        for (const char *scheme : {"light", "dark"}) {
            theme.setColorSchemeSetting(QString::fromLatin1(scheme));
            test::spinFor(std::chrono::milliseconds(60));
            EXPECT_TRUE(view.grabWindow().save(QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name, QLatin1String(scheme)))));
        }
        // The loop ends on dark, so light is set again for whatever the test loads next.
        theme.setColorSchemeSetting(QStringLiteral("light"));
    }

    // Members are destroyed in reverse order, so the theme outlives the view and its engine.
    design::PelTheme theme{nullptr, nullptr};
    std::vector<std::unique_ptr<SyncRuntime>> runtimes;
    std::vector<std::unique_ptr<QObject>> models;
    QQuickView view;
    std::unique_ptr<test::InlineScreen> screen;
};

TEST_F(SyncShots, TheScreenInEachForm) {
    // A default state already reads as signed out and not enabled, so nothing is set here.
    SyncUiState signedOut;
    screenFor(runtime(signedOut));
    EXPECT_TRUE(shows("sync.unavailable.signedout"));
    EXPECT_FALSE(shows("sync.turnon"));
    shoot(QStringLiteral("sync-signed-out"));

    SyncUiState serverOff;
    serverOff.availability = SyncAvailability::serverOff;
    screenFor(runtime(serverOff));
    EXPECT_TRUE(shows("sync.unavailable.serveroff"));
    shoot(QStringLiteral("sync-server-off"));

    SyncUiState off;
    // Available with enabled left at its default is the one form that offers to turn sync on.
    off.availability = SyncAvailability::available;
    screenFor(runtime(off));
    EXPECT_TRUE(shows("sync.intro"));
    EXPECT_TRUE(shows("sync.turnon"));
    EXPECT_FALSE(shows("sync.status"));
    shoot(QStringLiteral("sync-off"));

    screenFor(runtime(on(SyncPhase::idle)));
    EXPECT_TRUE(shows("sync.status"));
    EXPECT_TRUE(find(QStringLiteral("sync.syncnow"))->isEnabled());
    EXPECT_FALSE(shows("sync.unlock"));
    EXPECT_FALSE(shows("sync.usage"));
    shoot(QStringLiteral("sync-on-idle"));

    screenFor(runtime(on(SyncPhase::syncing)));
    EXPECT_FALSE(find(QStringLiteral("sync.syncnow"))->isEnabled());
    shoot(QStringLiteral("sync-syncing"));

    auto full = on(SyncPhase::quotaFull);
    // Used equals quota, 104,857,600 of 104,857,600 bytes, so the meter is drawn exactly full.
    full.usage = SyncUsage{104'857'600, 104'857'600, 1'204};
    screenFor(runtime(full));
    EXPECT_TRUE(shows("sync.usage"));
    shoot(QStringLiteral("sync-quota-full"));

    screenFor(runtime(on(SyncPhase::keyChanged)));
    EXPECT_TRUE(shows("sync.unlock"));
    shoot(QStringLiteral("sync-key-changed"));
}

TEST_F(SyncShots, TheListsEmptyAndFull) {
    // The fixture brings two conflicts and one record that is not synced, enough for both lists to
    // start with rows.
    auto fixture = SyncRuntime::makeFixture();
    SyncListsModel lists(fixture.get());
    show("SyncConflictsView", &lists);
    EXPECT_TRUE(shows("sync.conflict.1"));
    EXPECT_TRUE(shows("sync.conflict.2"));
    EXPECT_FALSE(shows("sync.conflicts.none"));
    shoot(QStringLiteral("sync-conflicts"));
    fixture->dismissAllConflicts();
    // The view hears of the dismissal through the model, so the event loop runs briefly before the
    // rows are looked up again.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(shows("sync.conflicts.none"));
    // Asks find() so that the row has to be gone, not just hidden.
    EXPECT_FALSE(find(QStringLiteral("sync.conflict.1")));
    shoot(QStringLiteral("sync-conflicts-empty"));

    // The same model serves the second list. Dismissing the conflicts left the record that is not
    // synced in place, so its row is still there.
    show("SyncNotSyncedView", &lists);
    EXPECT_TRUE(shows("sync.notsynced.screen"));
    EXPECT_FALSE(shows("sync.notsynced.none"));
    shoot(QStringLiteral("sync-not-synced"));
}

// Steps are driven on the runtime and the sheet has to follow. Each one starts from where the last
// left the flow, so a step cannot be moved or dropped alone; the waits are there because the sheet
// changes as events are handled.
TEST_F(SyncShots, TheFlowSheetAtEachStep) {
    SyncUiState off;
    off.availability = SyncAvailability::available;
    auto &r = runtime(off);
    screenFor(r);
    EXPECT_FALSE(shows("sync.flow"));

    r.startEnable();
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.choose"); }));
    EXPECT_GE(find(QStringLiteral("sync.flow"))->width(), 480);
    EXPECT_GE(find(QStringLiteral("sync.flow"))->height(), 560);
    shoot(QStringLiteral("sync-flow-choose"));

    r.chooseCategories(QStringList{QStringLiteral("chats")});
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.phrase"); }));
    // The phrase is covered unless its window is active, so the view must have the focus before
    // the words can be seen.
    view.requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return view.isActive(); }));
    ASSERT_TRUE(test::runUntil([&] { return !shows("sync.phrase.covered"); }));
    EXPECT_TRUE(shows("sync.phrase.word.24"));
    shoot(QStringLiteral("sync-flow-phrase"));
    // A second window takes the focus away, which is what brings the cover back.
    QQuickView other;
    other.resize(100, 100);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.phrase.covered"); }));
    // The grid is hidden by opacity, which isVisible does not reflect, so shows() could not tell.
    EXPECT_EQ(find(QStringLiteral("sync.phrase.grid"))->opacity(), 0.0);
    shoot(QStringLiteral("sync-flow-phrase-covered"));
    view.requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return !shows("sync.phrase.covered"); }));

    r.phraseWritten();
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.verify"); }));
    // Three wrong answers keep the flow on the verify step and add the error sentence.
    r.verifyAndConfirm(QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.verify.wrong"); }));
    EXPECT_EQ(find(QStringLiteral("sync.verify.wrong"))->property("text").toString(), Copy::verifyWrong);
    shoot(QStringLiteral("sync-flow-verify-wrong"));

    SyncFlowState working(Kind::enable, Step::working);
    // Setting the flow directly holds the working step still for the picture, with no work behind
    // it that could finish.
    r.setFlow(working);
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.working"); }));
    shoot(QStringLiteral("sync-flow-working"));

    SyncFlowState joining(Kind::join, Step::input);
    joining.error = Copy::errWordUnknown(3);
    r.setFlow(joining);
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.join.error"); }));
    shoot(QStringLiteral("sync-flow-join-error"));

    // Cancel closes the sheet through the runtime.
    ASSERT_TRUE(QMetaObject::invokeMethod(find(QStringLiteral("sync.flow.cancel")), "clicked"));
    // The runtime drops the flow at once, while the sheet may need some turns of the event loop to
    // leave, so the next check waits.
    EXPECT_FALSE(r.flow().has_value());
    EXPECT_TRUE(test::runUntil([&] { return !shows("sync.flow"); }));
}

TEST_F(SyncShots, EachScreenStartsAfreshAndKeepsWhatWasTypedWhileItStays) {
    SyncUiState off;
    off.availability = SyncAvailability::available;
    auto &r = runtime(off);
    screenFor(r);
    const auto text = [&](const char *name) { return find(QString::fromLatin1(name))->property("text").toString(); };

    // Back from the check, the phrase screen is new: Copy reads as before, the check is empty.
    r.startEnable();
    r.chooseCategories(QStringList{QStringLiteral("memory")});
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.phrase"); }));
    ASSERT_TRUE(QMetaObject::invokeMethod(find(QStringLiteral("sync.phrase.copy")), "clicked"));
    // The label changes as part of the click, so there is no wait here.
    EXPECT_EQ(text("sync.phrase.copy"), QStringLiteral("Copied"));
    r.phraseWritten();
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.verify"); }));
    find(QStringLiteral("sync.verify.field.1"))->setProperty("text", QStringLiteral(" word"));
    find(QStringLiteral("sync.verify.field.2"))->setProperty("text", QStringLiteral("two"));
    find(QStringLiteral("sync.verify.field.3"))->setProperty("text", QStringLiteral(" \t "));
    EXPECT_FALSE(find(QStringLiteral("sync.verify.confirm"))->isEnabled()) << "spaces and a tab are blank";
    find(QStringLiteral("sync.verify.field.3"))->setProperty("text", QStringLiteral("three"));
    EXPECT_TRUE(find(QStringLiteral("sync.verify.confirm"))->isEnabled());
    ASSERT_TRUE(QMetaObject::invokeMethod(find(QStringLiteral("sync.verify.back")), "clicked"));
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.phrase"); }));
    // Proof that the screen was built anew: one kept from before would still read "Copied".
    EXPECT_EQ(text("sync.phrase.copy"), Copy::phraseCopy);
    r.phraseWritten();
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.verify"); }));
    for (const char *field : {"sync.verify.field.1", "sync.verify.field.2", "sync.verify.field.3"}) EXPECT_TRUE(text(field).isEmpty()) << field;
    EXPECT_FALSE(find(QStringLiteral("sync.verify.confirm"))->isEnabled());
    r.cancelFlow();

    // While the runtime works on a join, the screen stays with its text and switch, its action off.
    r.startJoin();
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.flow.join"); }));
    find(QStringLiteral("sync.join.field"))->setProperty("text", QStringLiteral("  able baker "));
    auto *reveal = find(QStringLiteral("sync.join.reveal"));
    reveal->setProperty("checked", true);
    // In Qt Quick Controls `toggled` stands for a user's action and does not come from setting
    // `checked`, so the test sends it itself.
    ASSERT_TRUE(QMetaObject::invokeMethod(reveal, "toggled"));
    // Revealing swaps the masked line for a text edit under the same object name. The field is
    // therefore looked up again each time, while the switch can be kept in `reveal`.
    ASSERT_TRUE(test::runUntil([&] { return find(QStringLiteral("sync.join.field"))->inherits("QQuickTextEdit"); }));
    EXPECT_TRUE(find(QStringLiteral("sync.join.action"))->isEnabled());
    r.setBusy(true);
    EXPECT_FALSE(find(QStringLiteral("sync.join.action"))->isEnabled());
    EXPECT_TRUE(shows("sync.flow.join"));
    EXPECT_EQ(text("sync.join.field"), QStringLiteral("  able baker "));
    EXPECT_TRUE(find(QStringLiteral("sync.join.reveal"))->property("checked").toBool());
    r.setBusy(false);
    EXPECT_TRUE(find(QStringLiteral("sync.join.action"))->isEnabled());
    // Hidden again, the masked field holds the same text.
    reveal->setProperty("checked", false);
    ASSERT_TRUE(QMetaObject::invokeMethod(reveal, "toggled"));
    // Echo mode 2 is TextInput's Password mode.
    ASSERT_TRUE(test::runUntil([&] { return find(QStringLiteral("sync.join.field"))->property("echoMode").toInt() == 2; }));
    // The leading and trailing spaces survive both swaps, so the text is carried over as typed and
    // not trimmed.
    EXPECT_EQ(text("sync.join.field"), QStringLiteral("  able baker "));
}

}  // namespace
