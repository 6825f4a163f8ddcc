/*
 * Drives the computer-use settings view model over a policy kept in memory, first alone and then
 * inside the loaded QML pane. Edits travel from the view model through the policy into the
 * defaults, so most tests change one end and read the other. The desktop is replaced by hooks that
 * read the fixture's fields when called: a test sets a field, then refreshes or waits for the view
 * model's own check. The last test also draws the pane in light and dark and saves both pictures.
 */
#include "Pellix_Mac/settings/computerusesettingsviewmodel.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "guisupport/fieldface.h"
#include "support/testsupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>

using namespace pellix;
using pellix::test::findItem;
using namespace pellix::settings;
using toolapproval::ComputerUsePolicy;

namespace {

struct ComputerUseSettingsTest : ::testing::Test {
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    // Must stay below the defaults: members are initialised in the order they are declared, and
    // this one takes that pointer.
    std::shared_ptr<ComputerUsePolicy> policy = std::make_shared<ComputerUsePolicy>(defaults);
    bool trusted = false;
    int trustRequests = 0;
    std::optional<ComputerUseSettingsViewModel::App> front;

    // Each call gives a new view model on the same policy, so a second one stands for the pane
    // being opened again. The hooks point into the fixture, which has to outlive the result.
    std::unique_ptr<ComputerUseSettingsViewModel> make() {
        ComputerUseSettingsViewModel::Hooks hooks;
        hooks.isTrusted = [this] { return trusted; };
        hooks.requestTrust = [this] { ++trustRequests; };
        hooks.frontApp = [this] { return front; };
        // An app in front with this id is Pellix itself and does not replace the last used app.
        hooks.ownBundleId = QStringLiteral("pellix");
        return std::make_unique<ComputerUseSettingsViewModel>(policy, hooks);
    }
};

}  // namespace

TEST_F(ComputerUseSettingsTest, NothingStoredShowsOffEmptyListsAnd40) {
    auto vm = make();
    EXPECT_FALSE(vm->enabled());
    EXPECT_TRUE(vm->allowed().isEmpty());
    EXPECT_TRUE(vm->blocked().isEmpty());
    EXPECT_EQ(vm->budgetLabel(), QStringLiteral("Actions per run or chat session: 40"));
    EXPECT_EQ(vm->trustLabel(), QStringLiteral("Accessibility: not granted"));
    EXPECT_EQ(vm->lastAppTitle(), QStringLiteral("Last used app"));
    EXPECT_FALSE(vm->hasLastApp());
    EXPECT_FALSE(defaults->contains(ComputerUsePolicy::enabledKey)) << "showing the pane writes nothing";
    // Both setters write through to the policy at once; there is no separate step to save.
    vm->setEnabled(true);
    EXPECT_TRUE(policy->isEnabled());
    vm->setBudget(45);
    EXPECT_EQ(policy->maxActionsPerRun(), 45);
}

TEST_F(ComputerUseSettingsTest, AddingTrimsSpacesAndTabsAndTheStoredListHoldsEachOnce) {
    auto vm = make();
    // Set by property name, the way QML reaches it. The add reads the property and empties it
    // afterwards.
    vm->setProperty("newAllowed", QStringLiteral(" \torg.gnome.TextEditor  "));
    vm->addAllowed();
    EXPECT_EQ(vm->allowed(), QStringList{QStringLiteral("org.gnome.TextEditor")});
    EXPECT_EQ(vm->property("newAllowed").toString(), QString());
    // Nothing is left after trimming, so no entry is added.
    vm->setProperty("newAllowed", QStringLiteral("   "));
    vm->addAllowed();
    EXPECT_EQ(vm->allowed().size(), 1);
    vm->setProperty("newAllowed", QStringLiteral("org.gnome.TextEditor"));
    vm->addAllowed();
    vm->setProperty("newAllowed", QStringLiteral("a.first"));
    vm->addAllowed();
    // The open pane shows entries as they were typed, in order and with the repeated one, while
    // the policy keeps each id once and sorted. The two agree again when a new view model reads
    // the stored list.
    EXPECT_EQ(vm->allowed(), (QStringList{"org.gnome.TextEditor", "org.gnome.TextEditor", "a.first"}));
    EXPECT_EQ(policy->allowedApps(), (QStringList{"a.first", "org.gnome.TextEditor"}));
    EXPECT_EQ(make()->allowed(), (QStringList{"a.first", "org.gnome.TextEditor"})) << "a new pane reads the stored list";
    // Removal goes by value, so both shown copies go at once.
    vm->removeAllowed(QStringLiteral("org.gnome.TextEditor"));
    EXPECT_EQ(vm->allowed(), QStringList{QStringLiteral("a.first")});
    EXPECT_EQ(policy->allowedApps(), QStringList{QStringLiteral("a.first")});
    // A line break is not trimmed.
    vm->setProperty("newBlocked", QStringLiteral("x\n"));
    vm->addBlocked();
    EXPECT_EQ(policy->blockedApps(), QStringList{QStringLiteral("x\n")});
}

TEST_F(ComputerUseSettingsTest, TheLastOtherAppAndTheTrustStateFollowTheRefresh) {
    auto vm = make();
    front = ComputerUseSettingsViewModel::App{QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator")};
    vm->refresh();
    EXPECT_EQ(vm->lastAppTitle(), QStringLiteral("Add Calculator"));
    front = ComputerUseSettingsViewModel::App{QStringLiteral("pellix"), QStringLiteral("Pellix")};
    vm->refresh();
    EXPECT_EQ(vm->lastAppTitle(), QStringLiteral("Add Calculator")) << "coming back to Pellix changes nothing";
    vm->addLastAppToBlocked();
    // The second add finds the app already listed and leaves one entry, unlike a typed id, which
    // is shown again.
    vm->addLastAppToBlocked();
    EXPECT_EQ(vm->blocked(), QStringList{QStringLiteral("org.gnome.Calculator")});

    trusted = true;
    // No refresh is called here: the view model has to notice the change by itself. Five seconds
    // leave room for two rounds of its check.
    EXPECT_TRUE(test::runUntil([&] { return vm->trusted(); }, std::chrono::seconds(5))) << "the 2-second check";
    EXPECT_EQ(vm->trustLabel(), QStringLiteral("Accessibility: granted"));
    vm->requestTrust();
    EXPECT_EQ(trustRequests, 1);
}

TEST_F(ComputerUseSettingsTest, SaysWhatTheDesktopCannotDo) {
    auto vm = make();
    // The three states in turn: both true gives no note, a false second value names the key that
    // could not be registered, and both false blames the desktop instead.
    vm->setShortcutState(true, true);
    EXPECT_TRUE(vm->shortcutNote().isEmpty());
    vm->setShortcutState(true, false);
    EXPECT_TRUE(vm->shortcutNote().startsWith(QStringLiteral("The kill-switch key (Ctrl+Alt+.) could not be registered")));
    vm->setShortcutState(false, false);
    EXPECT_TRUE(vm->shortcutNote().contains(QStringLiteral("Wayland")));
}

TEST_F(ComputerUseSettingsTest, ThePaneLoadsAndShowsTheViewModel) {
    // Declared before the view, so the theme is destroyed after the items that may still read it.
    design::PelTheme theme{nullptr, nullptr};
    design::PelTheme::provide(&theme);
    QQuickView view;
    design::installDesign(*view.engine());
    auto vm = make();
    vm->setProperty("newAllowed", QStringLiteral("org.gnome.TextEditor"));
    // Gives the allowed list one row, so there is a remove button to find below. The shortcut
    // state set next makes the note visible.
    vm->addAllowed();
    vm->setShortcutState(false, false);
    // Initial properties are applied while the root object is being created, so they have to be
    // set before the source is loaded.
    view.setInitialProperties({{"categories", QVariantList{QVariantMap{{"raw", "Computer Use"}, {"title", "Computer Use"}}}},
                               {"selected", "Computer Use"},
                               {"computerUse", QVariant::fromValue<QObject *>(vm.get())}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(860, 900);
    view.setSource(QUrl("qrc:/qt/qml/Pellix/Settings/qml/SettingsPanes.qml"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
    view.show();
    QQuickItem *trust = nullptr;
    // Looks again on each turn of the event loop, as the item need not exist the moment the view
    // is ready. The lambda leaves the found item in the outer pointer.
    ASSERT_TRUE(test::runUntil([&] {
        trust = findItem(view.rootObject(), QStringLiteral("computer-use-trust"));
        return trust != nullptr;
    }));
    EXPECT_EQ(trust->property("text").toString(), QStringLiteral("Accessibility: not granted"));
    // The object name ends in the app's id, which ties the button to its row.
    EXPECT_TRUE(findItem(view.rootObject(), QStringLiteral("computer-use-remove-allowed-org.gnome.TextEditor")));
    QQuickItem *note = findItem(view.rootObject(), QStringLiteral("computer-use-shortcut-note"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    // Every text names this desktop's keys, ids and machine, not another system's.
    const QRegularExpression otherSystem(QStringLiteral("\\b(Mac|macOS|Apple|Finder)\\b|com\\.apple|\u2318|\u2325"));
    int texts = 0;
    // A std::function because the lambda calls itself. It walks all child items, hidden ones too;
    // an item without a text property gives an empty string and is not counted.
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        const QString text = item->property("text").toString();
        if (!text.isEmpty()) ++texts;
        EXPECT_FALSE(otherSystem.match(text).hasMatch()) << text.toStdString();
        for (QQuickItem *child : item->childItems()) visit(child);
    };
    visit(view.rootObject());
    // Keeps the check from passing on an almost empty tree, where no text could break the rule.
    EXPECT_GT(texts, 10);
    QQuickItem *killHint = findItem(view.rootObject(), QStringLiteral("computer-use-kill-hint"));
    ASSERT_TRUE(killHint);
    EXPECT_TRUE(killHint->property("text").toString().startsWith(QStringLiteral("Press Ctrl+Alt+. (or the Stop button")));
    // The grab is asynchronous: its image stays null until a frame has been drawn, so the result
    // is held and the loop runs until the image arrives.
    auto grab = view.rootObject()->grabToImage();
    ASSERT_TRUE(grab);
    ASSERT_TRUE(test::runUntil([&] { return !grab->image().isNull(); }));
    // The first variable wins and the second is its fallback. With neither set the folder is
    // empty, which QDir takes as the current directory.
    const QString folder = qEnvironmentVariable("PELLIX_SETTINGS_SHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT"));
    EXPECT_TRUE(grab->saveToFile(QDir(folder).filePath(QStringLiteral("settings-computer-use.png"))));

    // In the dark the entry fields and the budget's spin box are dark too, their text readable.
    theme.setColorSchemeSetting(QStringLiteral("dark"));
    // Gives the colour change time to reach the items before the second picture is taken.
    test::spinFor(std::chrono::milliseconds(100));
    auto dark = view.rootObject()->grabToImage();
    ASSERT_TRUE(dark);
    ASSERT_TRUE(test::runUntil([&] { return !dark->image().isNull(); }));
    EXPECT_TRUE(dark->saveToFile(QDir(folder).filePath(QStringLiteral("settings-computer-use-dark.png"))));
    const auto inputs = test::inputFields(view.rootObject());
    // At least three fields must be found, or the loop below would prove nothing.
    EXPECT_GE(inputs.size(), 3);
    for (QQuickItem *input : inputs) {
        // The field's rectangle is mapped into the scene, which the grabbed root item fills, so it
        // marks the same place in the picture.
        const auto face = test::fieldFace(dark->image(), input->mapRectToScene(QRectF(0, 0, input->width(), input->height())));
        EXPECT_LT(face.face, 100) << input->objectName().toStdString();
        EXPECT_GT(face.ink, 90) << input->objectName().toStdString();
    }
}
