// The app lock on screen, through the root over a private data root with the application's own
// QML offscreen: the gate over the main and settings windows, the lock screen's PAM field on a
// PAM stack of the test's own (run-with-pam-wrapper.sh), sheets hidden under it.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/approottoolapproval.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "approotenvironment.h"
#include "budget/aiconsentmanager.h"
#include "settingswindow.h"
#include "guisupport/finditem.h"
#include "lockviews/applockscreenmodel.h"
#include "lockviews/applocksessionevents.h"
#include "lockviews/applocksettingsmodel.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/pamauthenticator.h"
#include "shareviews/shareflow.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "text/textutil.h"
#include "toolapproval/toolapprovalcoordinator.h"
#include "support/testsupport.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace pellix;
using lockviews::AppLockScreenModel;
using platform::AppAuthAvailability;
using platform::AppAuthResult;

namespace {

struct AppRootLockViewsTest : ::testing::Test {
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::unique_ptr<app::AppRoot> root;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;

    void SetUp() override {
        if (qgetenv("PAM_WRAPPER") != QByteArray("1"))
            GTEST_SKIP() << "needs the PAM stack of the AppRootLockViews entry";
    }
    void TearDown() override {
        if (root) {
            ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();

    // pam false: no authenticator at all, as on a computer where nothing can answer.
    void launch(bool lockOn, bool pam = true) {
        defaults->setValue(lock::AppLockSettings::enabledKey, lockOn);
        defaults->setValue(lock::AppLockSettings::delayKey, 60);
        auto environment = test::privateEnvironment(defaults);
        environment.clock = clock;
        if (pam)
            environment.authenticator = std::make_shared<platform::PamAuthenticator>(
                platform::PamAuthenticator::Options{QStringLiteral("pellix-matrix"), {}});
        root = test::makeRoot(std::move(environment));
        test::loadAppWindow(engine, *root);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        ASSERT_TRUE(window);
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(test::runUntil([&] { return window->isActive(); }));
    }
    AppLockScreenModel *screenModel() const { return qobject_cast<AppLockScreenModel *>(root->appLockScreenObject()); }
    QQuickItem *item(const char *name) const {
        return test::findItem(window->contentItem(), QString::fromLatin1(name));
    }
    // Becoming active raises the automatic request; with PAM its field comes up in the screen.
    void awaitField() {
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        ASSERT_TRUE(test::runUntil([&] { return screenModel()->fieldVisible(); }));
        QQuickItem *field = item("applock.field");
        ASSERT_TRUE(field);
        ASSERT_TRUE(test::runUntil([&] { return field->hasActiveFocus(); }));
    }
    // Kept where PELLIX_SCREENSHOTS names, else in the test's own data root; light, then dark.
    void shoot(const QString &name) {
        const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        for (const char *theme : {"light", "dark"}) {
            root->setAppTheme(QString::fromLatin1(theme));
            // Past the buttons' and the screen's fades.
            test::spinFor(std::chrono::milliseconds(250));
            const QString file = QDir(folder).filePath(name + QLatin1Char('-') + QLatin1String(theme) + ".png");
            EXPECT_TRUE(window->grabWindow().save(file)) << file.toStdString();
        }
        root->setAppTheme(QStringLiteral("system"));
    }
    void type(const QString &text, QWindow *into = nullptr) {
        QWindow *target = into ? into : window;
        for (const QChar ch : text) QTest::keyClick(target, ch.toLatin1());
        QTest::keyClick(target, Qt::Key_Return);
    }
    // Shots of another window than the main one.
    void shootWindow(QQuickWindow *of, const QString &name) {
        const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        for (const char *theme : {"light", "dark"}) {
            root->setAppTheme(QString::fromLatin1(theme));
            test::spinFor(std::chrono::milliseconds(100));
            const QString file = QDir(folder).filePath(name + QLatin1Char('-') + QLatin1String(theme) + ".png");
            EXPECT_TRUE(of->grabWindow().save(file)) << file.toStdString();
        }
        root->setAppTheme(QStringLiteral("system"));
    }
    static QQuickItem *in(QQuickWindow *of, const char *name) {
        return test::findItem(of->contentItem(), QString::fromLatin1(name));
    }
    // A window's gate is shut: its content invisible, its lock screen up.
    static bool gated(QQuickWindow *of) {
        QQuickItem *content = in(of, "applock-content");
        QQuickItem *screen = in(of, "applock.screen");
        return content && screen && !content->isVisible() && screen->isVisible();
    }
    // How many objects of the window's accessibility tree (what AT-SPI hands any program of the
    // user) lie inside `inside`.
    static int exposedWithin(QQuickWindow *of, QQuickItem *inside) {
        QAccessible::setActive(true);
        int count = 0;
        auto walk = [&](auto &self, QAccessibleInterface *node, int depth) -> void {
            if (!node || depth > 256) return;
            for (auto *up = qobject_cast<QQuickItem *>(node->object()); up; up = up->parentItem())
                if (up == inside) { ++count; break; }
            for (int i = 0; i < node->childCount(); ++i) self(self, node->child(i), depth + 1);
        };
        walk(walk, QAccessible::queryAccessibleInterface(of), 0);
        return count;
    }
    // Its content shown, its lock screen gone.
    static bool opened(QQuickWindow *of) {
        QQuickItem *content = in(of, "applock-content");
        QQuickItem *screen = in(of, "applock.screen");
        return content && screen && content->isVisible() && !screen->isVisible();
    }
};

}  // namespace

TEST_F(AppRootLockViewsTest, LaunchedLockedTheContentIsGoneUntilThePasswordIsTyped) {
    ASSERT_NO_FATAL_FAILURE(launch(true));
    ASSERT_TRUE(root->appLock()->isLocked());
    QQuickItem *content = item("applock-content");
    QQuickItem *screen = item("applock.screen");
    ASSERT_TRUE(content && screen);
    EXPECT_FALSE(content->isVisible()) << "nothing of the content is drawn";
    EXPECT_EQ(exposedWithin(window, content), 0) << "nothing of the content is in the accessibility tree";
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(item("applock.title")->property("text").toString(), QStringLiteral("Pellix is locked"));
    EXPECT_EQ(item("applock.message")->property("text").toString(),
              QStringLiteral("Use your password to open your chats."));
    EXPECT_EQ(item("applock.unlock")->property("text").toString(), QStringLiteral("Unlock"));
    EXPECT_FALSE(item("applock.turnoff")->isVisible());
    shoot(QStringLiteral("applock-screen"));

    // The wrong password: the keys reach the lock screen's field, not anything behind it.
    ASSERT_NO_FATAL_FAILURE(awaitField());
    EXPECT_EQ(screenModel()->automaticRequests(), 1);
    EXPECT_FALSE(item("applock.fieldprompt")->property("text").toString().isEmpty()) << "the module's own prompt";
    EXPECT_EQ(item("applock.field")->property("echoMode").toInt(), 2) << "masked";
    shoot(QStringLiteral("applock-field"));
    // Whatever takes the keys while locked (here an item that then goes, leaving them on the
    // window) gives them back to the question.
    {
        QQuickItem thief(window->contentItem());
        thief.forceActiveFocus();
    }
    ASSERT_TRUE(test::runUntil([&] { return item("applock.field")->hasActiveFocus(); }))
        << "the keys stayed on '" << (window->activeFocusItem() ? window->activeFocusItem()->objectName().toStdString() : "") << "'";
    // Coming back while the prompt is up does not double it; leaving raises none.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(screenModel()->automaticRequests(), 1);
    type(QStringLiteral("not-the-secret"));
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isAuthenticating() && root->appLock()->lastResult(); }))
        << "authenticating " << root->appLock()->isAuthenticating() << ", field shown " << screenModel()->fieldVisible()
        << ", focused " << item("applock.field")->hasActiveFocus() << ", field text '"
        << item("applock.field")->property("text").toString().toStdString() << "', focus on '"
        << (window->activeFocusItem() ? window->activeFocusItem()->objectName().toStdString() : std::string("none"))
        << "', screen shown " << screenModel()->showsScreen() << ", covered " << screenModel()->isCovered();
    EXPECT_EQ(root->appLock()->lastResult(), AppAuthResult::failed);
    EXPECT_TRUE(root->appLock()->isLocked());
    EXPECT_EQ(item("applock.message")->property("text").toString(), QStringLiteral("That did not work. Try again."));
    EXPECT_FALSE(content->isVisible());
    shoot(QStringLiteral("applock-failed"));

    // Unlock asks again; the right password opens the window.
    QMetaObject::invokeMethod(item("applock.unlock"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return screenModel()->fieldVisible(); }));
    ASSERT_TRUE(test::runUntil([&] { return item("applock.field")->hasActiveFocus(); }));
    type(QStringLiteral("pellix-test-secret"));
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isLocked(); }));
    EXPECT_TRUE(content->isVisible());
    EXPECT_TRUE(test::runUntil([&] { return !screen->isVisible(); })) << "the screen fades out";
    EXPECT_GT(exposedWithin(window, content), 0) << "open, the content is in the tree again";
    EXPECT_EQ(screenModel()->automaticRequests(), 1) << "the button's prompt is not an automatic one";
}

// Quitting while the lock screen asks for the password: the root's end takes the lock with it.
// Its prompt had kept the controller, and with it the writer of the widgets' copy, which then
// wrote during the process's exit into a removed folder and crashed.
TEST_F(AppRootLockViewsTest, QuittingWhileThePasswordIsAskedLeavesNothingOfTheLockBehind) {
    ASSERT_NO_FATAL_FAILURE(launch(true));
    ASSERT_NO_FATAL_FAILURE(awaitField());
    const std::weak_ptr<lock::AppLockSharedStateWriter> writer = root->appLockWriter();
    qDeleteAll(engine.rootObjects());
    root.reset();
    EXPECT_TRUE(writer.expired()) << "the lock outlived the root";
}

// A sheet opened before locking lies under the lock screen, hidden and out of reach, and is
// shown again after the unlock; the settings window is gated too.
TEST_F(AppRootLockViewsTest, SheetsAndTheSettingsWindowAreHiddenWhileLocked) {
    ASSERT_NO_FATAL_FAILURE(launch(true));
    ASSERT_NO_FATAL_FAILURE(awaitField());
    type(QStringLiteral("pellix-test-secret"));
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isLocked(); }));

    QQmlComponent component(&engine);
    component.setData("import QtQuick; import QtQuick.Controls; Popup { width: 120; height: 80; modal: true }", {});
    std::unique_ptr<QObject> sheet(component.createWithInitialProperties({{"parent", QVariant::fromValue(window->contentItem())}}));
    ASSERT_TRUE(sheet) << component.errorString().toStdString();
    QMetaObject::invokeMethod(sheet.get(), "open");
    auto *sheetItem = sheet->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(sheetItem);
    ASSERT_TRUE(test::runUntil([&] { return sheetItem->isVisible(); }));

    QQuickItem *panes = test::openSettingsPanes(engine);
    ASSERT_TRUE(panes);
    auto *settings = window->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
    ASSERT_TRUE(settings);

    // The share flow's sheet lies over the window's other sheets, still under the lock.
    share::ShareReviewSource shared;
    shared.kind = share::ShareKind::transcript;
    shared.defaultTitle = QStringLiteral("Notes");
    root->shareFlow()->request(shared);
    QQuickItem *shareSheet = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (shareSheet = item("share.sheet")) && shareSheet->isVisible(); }));

    root->appLock()->lockNow();
    EXPECT_FALSE(sheetItem->isVisible()) << "the sheet is hidden, not merely transparent";
    EXPECT_FALSE(shareSheet->isVisible()) << "the share sheet is hidden with the content";
    root->shareFlow()->close();
    EXPECT_FALSE(panes->isVisible()) << "the settings window's content is gated";
    QQuickItem *settingsScreen = test::findItem(settings->contentItem(), QStringLiteral("applock.screen"));
    ASSERT_TRUE(settingsScreen);
    EXPECT_TRUE(settingsScreen->isVisible());

    // "Lock now" while in front: the prompt comes up without a tap.
    ASSERT_TRUE(test::runUntil([&] { return screenModel()->fieldVisible(); }));
    EXPECT_EQ(screenModel()->automaticRequests(), 2);
    // Only the active window's lock screen holds the field; the other shows the prompt with its
    // button disabled, and the field moves with the activation.
    QQuickItem *settingsField = test::findItem(settings->contentItem(), QStringLiteral("applock.field"));
    QQuickItem *settingsUnlock = test::findItem(settings->contentItem(), QStringLiteral("applock.unlock"));
    ASSERT_TRUE(settingsField && settingsUnlock);
    settings->requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return settings->isActive() && settingsField->hasActiveFocus(); }));
    EXPECT_FALSE(item("applock.field")->isVisible());
    EXPECT_TRUE(item("applock.unlock")->isVisible());
    EXPECT_FALSE(item("applock.unlock")->isEnabled()) << "a question is already asked";
    window->requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return window->isActive() && item("applock.field")->hasActiveFocus(); }));
    EXPECT_FALSE(settingsField->isVisible());
    EXPECT_TRUE(settingsUnlock->isVisible());
    EXPECT_FALSE(settingsUnlock->isEnabled());
    EXPECT_FALSE(item("applock.unlock")->isVisible()) << "the field stands in for the button";
    type(QStringLiteral("pellix-test-secret"));
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isLocked(); }));
    EXPECT_TRUE(sheetItem->isVisible()) << "the sheet stayed open under the lock";
    EXPECT_TRUE(panes->isVisible());
    QMetaObject::invokeMethod(sheet.get(), "close");
}


// Turning the lock on or off asks for the password in a sheet of the settings, titled with the
// reason; a wrong one while turning it on is said in the sheet and asked again.
TEST_F(AppRootLockViewsTest, TurningTheLockOnOrOffAsksInASheetTitledWithTheReason) {
    ASSERT_NO_FATAL_FAILURE(launch(false));
    ASSERT_FALSE(root->appLock()->isEnabled());
    QQuickItem *panes = test::openSettingsPanes(engine);
    ASSERT_TRUE(panes);
    auto *settings = window->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
    ASSERT_TRUE(settings);
    settings->requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return settings->isActive(); }));
    panes->setProperty("selected", QStringLiteral("Privacy & Data"));
    QQuickItem *toggle = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (toggle = in(settings, "applock.toggle")); }));
    QObject *sheet = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (sheet = settings->findChild<QObject *>(QStringLiteral("applock.sheet"))); }));
    auto *sheetItem = sheet->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(sheetItem);
    auto sheetText = [&](const char *name) {
        QObject *found = sheet->findChild<QObject *>(QString::fromLatin1(name));
        return found ? found->property("text").toString() : QString();
    };
    auto sheetField = [&] { return sheet->findChild<QQuickItem *>(QStringLiteral("applock.sheet.field")); };
    // The section takes a new turn only once the last one has ended (two quick turns ask once).
    auto *section = qobject_cast<lockviews::AppLockSettingsModel *>(root->appLockSettingsObject());
    ASSERT_TRUE(section);
    const auto settled = [&] {
        return !sheet->property("opened").toBool() && !root->appLock()->isAuthenticating() && !section->working();
    };
    // The switch turned as a click turns it.
    auto turn = [&] {
        QMetaObject::invokeMethod(toggle, "toggle");
        QMetaObject::invokeMethod(toggle, "toggled");
    };

    // A wrong password: no lock yet, and the sheet asks again.
    turn();
    ASSERT_TRUE(test::runUntil([&] { return sheet->property("opened").toBool() && screenModel()->fieldVisible(); }));
    EXPECT_EQ(sheetText("applock.sheet.title"), QStringLiteral("Turn on app lock for Pellix"));
    EXPECT_FALSE(sheetText("applock.sheet.fieldprompt").isEmpty()) << "the module's own prompt";
    ASSERT_TRUE(test::runUntil([&] { return sheetField() && sheetField()->hasActiveFocus(); }));
    EXPECT_EQ(sheetField()->property("echoMode").toInt(), 2) << "masked";
    EXPECT_FALSE(in(window, "applock.screen")->isVisible()) << "no lock screen is up";
    shootWindow(settings, QStringLiteral("applock-sheet"));
    type(QStringLiteral("not-the-secret"), settings);
    // The sheet stays, says the password was wrong and asks again; Escape then gives up.
    ASSERT_TRUE(test::runUntil([&] {
        return sheetText("applock.sheet.retry") == QStringLiteral("That password did not work. Try again.") &&
               screenModel()->fieldVisible() && sheetField() && sheetField()->hasActiveFocus();
    }));
    EXPECT_TRUE(sheet->property("opened").toBool());
    EXPECT_EQ(sheetText("applock.sheet.title"), QStringLiteral("Turn on app lock for Pellix"));
    EXPECT_FALSE(root->appLock()->isEnabled());
    QQuickItem *note = in(settings, "applock.note");
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->isVisible());
    shootWindow(settings, QStringLiteral("applock-sheet-wrong-password"));
    QTest::keyClick(settings, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil(settled));
    EXPECT_FALSE(root->appLock()->isEnabled());
    EXPECT_FALSE(note->isVisible()) << "given up, not refused";

    // A wrong one and then the right one in the same sheet turns it on; the options show, the
    // content stays open.
    turn();
    ASSERT_TRUE(test::runUntil([&] { return sheet->property("opened").toBool() && sheetField() && sheetField()->hasActiveFocus(); }));
    type(QStringLiteral("not-the-secret"), settings);
    ASSERT_TRUE(test::runUntil([&] {
        return !sheetText("applock.sheet.retry").isEmpty() && screenModel()->fieldVisible() && sheetField() &&
               sheetField()->hasActiveFocus();
    }));
    // This time the sheet's own button answers, as Enter does, once something is typed.
    auto *confirm = sheet->findChild<QQuickItem *>(QStringLiteral("applock.sheet.confirm"));
    ASSERT_TRUE(confirm);
    EXPECT_TRUE(confirm->isVisible());
    EXPECT_FALSE(confirm->isEnabled()) << "nothing typed yet";
    for (const QChar ch : QStringLiteral("pellix-test-secret")) QTest::keyClick(settings, ch.toLatin1());
    ASSERT_TRUE(test::runUntil([&] { return confirm->isEnabled(); }));
    shootWindow(settings, QStringLiteral("applock-sheet-typed"));
    QMetaObject::invokeMethod(confirm, "clicked");
    ASSERT_TRUE(test::runUntil([&] { return root->appLock()->isEnabled(); }));
    ASSERT_TRUE(test::runUntil(settled));
    EXPECT_TRUE(sheetText("applock.sheet.retry").isEmpty());
    EXPECT_FALSE(root->appLock()->isLocked());
    ASSERT_TRUE(test::runUntil([&] { return in(settings, "applock.locknow")->isVisible(); }));
    shootWindow(settings, QStringLiteral("applock-section-on"));

    // Turning it off asks too; Escape cancels and keeps it on.
    turn();
    ASSERT_TRUE(test::runUntil([&] { return sheet->property("opened").toBool() && sheetField() && sheetField()->hasActiveFocus(); }));
    EXPECT_EQ(sheetText("applock.sheet.title"), QStringLiteral("Turn off app lock for Pellix"));
    QTest::keyClick(settings, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil(settled));
    EXPECT_TRUE(root->appLock()->isEnabled());
    turn();
    ASSERT_TRUE(test::runUntil([&] { return sheet->property("opened").toBool() && sheetField() && sheetField()->hasActiveFocus(); }));
    type(QStringLiteral("pellix-test-secret"), settings);
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isEnabled(); }));
}

// The tips, the ask panel and the tray's quick chat open on the lock screen; the password typed
// into the ask panel opens every window at once; an approval asked for behind the lock waits
// hidden and shows after; away past the delay every window locks again.
TEST_F(AppRootLockViewsTest, TheSmallWindowsOpenLockedAndUnlockTogether) {
    ASSERT_NO_FATAL_FAILURE(launch(true));
    ASSERT_NO_FATAL_FAILURE(awaitField());
    const app::ToolApprovalServices *tools = root->toolApproval();
    ASSERT_TRUE(tools && tools->askPanel && tools->tray);

    QMetaObject::invokeMethod(window, "showFeatureTips");
    QQuickWindow *tips = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (tips = window->findChild<QQuickWindow *>(QStringLiteral("feature-tips-window"))); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tips));
    EXPECT_TRUE(test::runUntil([&] { return gated(tips); }));

    // The ask panel opens on the lock screen with the question already asked; the password
    // typed there opens every window.
    tools->askPanel->show();
    QQuickView *ask = tools->askPanel->window();
    ASSERT_TRUE(ask);
    QStringList quickChatWarnings;
    QObject::connect(ask->engine(), &QQmlEngine::warnings, ask, [&](const QList<QQmlError> &errors) {
        for (const QQmlError &e : errors)
            if (e.url().fileName() == QLatin1String("QuickChat.qml")) quickChatWarnings << e.toString();
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ask));
    ASSERT_TRUE(test::runUntil([&] { return gated(ask) && ask->isActive(); }));
    QQuickItem *askField = in(ask, "applock.field");
    ASSERT_TRUE(askField);
    ASSERT_TRUE(test::runUntil([&] { return askField->isVisible() && askField->hasActiveFocus(); }));
    shootWindow(ask, QStringLiteral("applock-ask-panel"));
    type(QStringLiteral("pellix-test-secret"), ask);
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isLocked(); }));
    EXPECT_TRUE(test::runUntil([&] { return opened(window) && opened(tips) && opened(ask); }));
    tools->askPanel->hide();
    // Hidden, its view lets the chat go without a binding reading it after.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(quickChatWarnings.isEmpty()) << quickChatWarnings.join(u'\n').toStdString();

    // An approval asked for behind the lock: its panel is made but not shown until the unlock.
    root->appLock()->lockNow();
    std::optional<toolapproval::ToolApprovalDecision> decision;
    auto asking = [](std::shared_ptr<toolapproval::ToolApprovalCoordinator> c, toolapproval::ToolApprovalRequest r,
                     std::optional<toolapproval::ToolApprovalDecision> &out) -> QCoro::Task<void> {
        const std::stop_token never;
        out = co_await c->requestToolApproval(std::move(r), never);
    };
    auto request = toolapproval::ToolApprovalRequest::make(QStringLiteral("write_file"), QStringLiteral("{}"),
                                                           toolapproval::ToolApprovalReason::writesData, false,
                                                           QStringLiteral("Chat"), QStringLiteral("Write a file"),
                                                           std::nullopt, std::nullopt);
    auto approval = asking(tools->coordinator, std::move(request), decision);
    ASSERT_TRUE(test::runUntil([&] { return tools->requestPanel->panel() != nullptr; }));
    QQuickView *panel = tools->requestPanel->panel();
    EXPECT_TRUE(test::runUntil([&] { return !panel->isVisible(); }));
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(panel->isVisible()) << "no decision is shown, or pressed blind, behind the lock";
    window->requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return window->isActive() && screenModel()->fieldVisible(); }));
    ASSERT_TRUE(test::runUntil([&] { return item("applock.field")->hasActiveFocus(); }));
    type(QStringLiteral("pellix-test-secret"));
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isLocked(); }));
    ASSERT_TRUE(test::runUntil([&] { return panel->isVisible(); })) << "the approval shows after the unlock";
    EXPECT_FALSE(decision.has_value()) << "it waited for the person";
    tools->coordinator->answer(toolapproval::ToolApprovalDecision::deny);
    ASSERT_TRUE(test::runUntil([&] { return decision.has_value(); }));
    EXPECT_EQ(*decision, toolapproval::ToolApprovalDecision::deny);

    // Away 30 s of a 60 s delay stays open; away 60 s locks every window again.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    clock->advance(std::chrono::seconds(30));
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(root->appLock()->isLocked());
    EXPECT_TRUE(test::runUntil([&] { return opened(window) && opened(tips); }));
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    clock->advance(std::chrono::seconds(60));
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(root->appLock()->isLocked());
    EXPECT_TRUE(test::runUntil([&] { return gated(window) && gated(tips); }));

    // The tray's quick chat opens locked; Unlock in it asks again, and the password opens it.
    ASSERT_TRUE(test::runUntil([&] { return screenModel()->fieldVisible(); }));
    screenModel()->cancelField();
    ASSERT_TRUE(test::runUntil([&] { return !screenModel()->fieldVisible() && !root->appLock()->isAuthenticating(); }));
    tools->tray->toggleWindow();
    QQuickView *tray = tools->tray->window();
    ASSERT_TRUE(tray);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray));
    ASSERT_TRUE(test::runUntil([&] { return gated(tray) && tray->isActive(); }));
    QQuickItem *unlock = in(tray, "applock.unlock");
    ASSERT_TRUE(unlock && unlock->isVisible() && unlock->isEnabled());
    shootWindow(tray, QStringLiteral("applock-tray"));
    QMetaObject::invokeMethod(unlock, "clicked");
    QQuickItem *trayField = in(tray, "applock.field");
    ASSERT_TRUE(trayField);
    ASSERT_TRUE(test::runUntil([&] { return trayField->isVisible() && trayField->hasActiveFocus(); }));
    type(QStringLiteral("pellix-test-secret"), tray);
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isLocked(); }));
    EXPECT_TRUE(test::runUntil([&] { return opened(tray) && opened(window) && opened(tips); }));
    if (tray->isVisible()) tools->tray->toggleWindow();
    tips->close();

    // Closing the app takes the small windows down before the chats they show.
    EXPECT_EQ(tray->engine(), ask->engine());
    root.reset();
    EXPECT_TRUE(quickChatWarnings.isEmpty()) << quickChatWarnings.join(u'\n').toStdString();
}

// Nothing can answer (no password to ask for): the screen says so and offers to turn the lock
// off, which it does without asking only because nothing could be asked.
TEST_F(AppRootLockViewsTest, WithNothingToAskTheScreenOffersToTurnTheLockOff) {
    ASSERT_NO_FATAL_FAILURE(launch(true, false));
    ASSERT_TRUE(root->appLock()->isLocked());
    ASSERT_TRUE(test::runUntil([&] { return item("applock.turnoff")->isVisible(); }));
    // The automatic request found nothing to ask.
    EXPECT_EQ(root->appLock()->lastResult(), AppAuthResult::unavailable);
    EXPECT_EQ(item("applock.message")->property("text").toString(),
              QStringLiteral("This device has no passcode or password set, so it cannot unlock Pellix. Set one in the "
                             "system Settings, or turn app lock off."));
    EXPECT_FALSE(item("applock-content")->isVisible());
    shoot(QStringLiteral("applock-no-password"));
    QMetaObject::invokeMethod(item("applock.turnoff"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isEnabled() && !root->appLock()->isLocked(); }));
    EXPECT_TRUE(item("applock-content")->isVisible());
}

// "Hide windows when Pellix loses focus": away, the window shows the cover, not the lock screen,
// and its content leaves the accessibility tree; back, the cover goes.
TEST_F(AppRootLockViewsTest, TheCoverHidesTheWindowWhileAway) {
    ASSERT_NO_FATAL_FAILURE(launch(true));
    ASSERT_NO_FATAL_FAILURE(awaitField());
    type(QStringLiteral("pellix-test-secret"));
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isLocked(); }));
    QQuickItem *screen = item("applock.screen");
    ASSERT_TRUE(test::runUntil([&] { return !screen->isVisible(); })) << "the lock screen has faded out";
    QQuickItem *content = item("applock-content");
    ASSERT_TRUE(content);
    EXPECT_GT(exposedWithin(window, content), 0) << "open, the content is in the accessibility tree";
    root->appLock()->setPrivacyBlur(true);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    ASSERT_TRUE(test::runUntil([&] { return root->appLock()->isCovered(); }));
    QQuickItem *cover = item("applock.cover");
    ASSERT_TRUE(cover);
    EXPECT_TRUE(test::runUntil([&] { return cover->isVisible(); }));
    EXPECT_FALSE(screen->isVisible());
    EXPECT_EQ(exposedWithin(window, content), 0) << "covered, nothing of the content is exposed";
    shoot(QStringLiteral("applock-cover"));
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isCovered(); }));
    EXPECT_TRUE(test::runUntil([&] { return !cover->isVisible(); }));
    EXPECT_FALSE(root->appLock()->isLocked());
    EXPECT_GT(exposedWithin(window, content), 0);
}

// Focus left in the composer takes no keys behind the lock: nothing typed lands in the draft and
// Enter sends nothing.
TEST_F(AppRootLockViewsTest, KeysTypedWhileLockedReachNoComposer) {
    ASSERT_NO_FATAL_FAILURE(launch(true));
    ASSERT_NO_FATAL_FAILURE(awaitField());
    type(QStringLiteral("pellix-test-secret"));
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isLocked(); }));

    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    auto thread = store::ChatThread::make();
    thread->setId(text::makeUUIDString());
    thread->setTitle(QStringLiteral("Chat"));
    root->context().insert(thread);
    ASSERT_TRUE(root->context().save().has_value());
    root->mainWindow()->selectThread(thread->id());
    chatwindow::MacChatView *chat = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (chat = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen())); }));
    QQuickItem *composer = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (composer = item("message-field")) && composer->isVisible(); }));
    composer->forceActiveFocus();
    ASSERT_TRUE(test::runUntil([&] { return composer->hasActiveFocus(); }));
    // Open, the keys do reach it.
    QTest::keyClick(window, 'x');
    ASSERT_TRUE(test::runUntil([&] { return chat->inputText() == QStringLiteral("x"); }));
    chat->setInputText(QString());

    root->appLock()->lockNow();
    EXPECT_FALSE(composer->hasActiveFocus());
    // With no question asked the keys fall on the lock screen: Enter sends nothing.
    ASSERT_TRUE(test::runUntil([&] { return item("applock.field")->hasActiveFocus(); }));
    screenModel()->cancelField();
    ASSERT_TRUE(test::runUntil([&] { return !screenModel()->fieldVisible() && !root->appLock()->isAuthenticating(); }));
    EXPECT_FALSE(item("applock.field")->hasActiveFocus()) << "a field with no question takes no keys";
    type(QStringLiteral("hello"));
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(chat->inputText().isEmpty()) << chat->inputText().toStdString();
    EXPECT_TRUE(thread->messages().empty()) << "nothing was sent";
    EXPECT_TRUE(root->appLock()->isLocked());
    EXPECT_FALSE(composer->hasActiveFocus());

    // With the chat screen behind it, the lock screen's question still ends with each answer: a
    // wrong one fails, the right one opens the window, and neither reaches the composer.
    QMetaObject::invokeMethod(item("applock.unlock"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return screenModel()->fieldVisible() && item("applock.field")->hasActiveFocus(); }));
    type(QStringLiteral("not-the-secret"));
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isAuthenticating(); }));
    EXPECT_EQ(root->appLock()->lastResult(), AppAuthResult::failed);
    EXPECT_EQ(item("applock.message")->property("text").toString(), QStringLiteral("That did not work. Try again."));
    QMetaObject::invokeMethod(item("applock.unlock"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return screenModel()->fieldVisible() && item("applock.field")->hasActiveFocus(); }));
    type(QStringLiteral("pellix-test-secret"));
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isLocked(); }));
    EXPECT_TRUE(chat->inputText().isEmpty()) << chat->inputText().toStdString();
    EXPECT_TRUE(thread->messages().empty());
}

namespace {

// A signal as a connection of the test's sends it.
void emitSignal(QDBusConnection &bus, const char *path, const char *interface, const char *name, QVariantList args = {}) {
    auto message = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface), QString::fromLatin1(name));
    message.setArguments(args);
    ASSERT_TRUE(bus.send(message));
}

// Receives the stranger's ping on the connection the root listens on: what the stranger sent
// before it has been handled by then.
class Ping final : public QObject {
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void ping() { ++count; }
};

}  // namespace

// logind and the screen saver on a private bus standing in for both buses: the connection owning
// the name is heard, another connection sending the same signal changes nothing.
TEST_F(AppRootLockViewsTest, SleepAndScreenSignalsCountOnlyFromTheNamesOwner) {
    if (qEnvironmentVariable("PELLIX_PRIVATE_SYSTEM_BUS") != QLatin1String("1"))
        GTEST_SKIP() << "needs the private buses of the AppRootLockViewsSession entry";
    ASSERT_NO_FATAL_FAILURE(launch(true));
    ASSERT_NO_FATAL_FAILURE(awaitField());
    type(QStringLiteral("pellix-test-secret"));
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isLocked(); }));

    QDBusConnection owner = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("lockviews-owner"));
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("lockviews-stranger"));
    ASSERT_TRUE(owner.isConnected() && stranger.isConnected());
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    Ping ping;
    ASSERT_TRUE(QDBusConnection::systemBus().connect(stranger.baseService(), QStringLiteral("/test"), QStringLiteral("com.pellix.Test"),
                                                     QStringLiteral("Ping"), &ping, SLOT(ping())));
    const char *manager = "/org/freedesktop/login1";
    const char *managerInterface = "org.freedesktop.login1.Manager";

    // Another connection's sleep and wake, a long while apart: nothing.
    emitSignal(stranger, manager, managerInterface, "PrepareForSleep", {true});
    clock->advance(std::chrono::seconds(120));
    emitSignal(stranger, manager, managerInterface, "PrepareForSleep", {false});
    emitSignal(stranger, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
    emitSignal(stranger, "/test", "com.pellix.Test", "Ping");
    ASSERT_TRUE(test::runUntil([&] { return ping.count == 1; }));
    EXPECT_TRUE(root->appLock()->isAppActive());
    EXPECT_FALSE(root->appLock()->isLocked());

    // The owner's: sleep, then wake past the delay, locks.
    emitSignal(owner, manager, managerInterface, "PrepareForSleep", {true});
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isAppActive(); }));
    clock->advance(std::chrono::seconds(61));
    emitSignal(owner, manager, managerInterface, "PrepareForSleep", {false});
    ASSERT_TRUE(test::runUntil([&] { return root->appLock()->isLocked(); }));
    ASSERT_TRUE(test::runUntil([&] { return screenModel()->fieldVisible(); })) << "the wake asks at once";
    type(QStringLiteral("pellix-test-secret"));
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isLocked(); }));

    // The screen saver for 30 s keeps it open; our session locked for a minute locks it.
    emitSignal(owner, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isAppActive(); }));
    clock->advance(std::chrono::seconds(30));
    emitSignal(owner, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {false});
    ASSERT_TRUE(test::runUntil([&] { return root->appLock()->isAppActive(); }));
    EXPECT_FALSE(root->appLock()->isLocked());
    const QString session = lockviews::AppLockSessionEvents::sessionPath(qEnvironmentVariable("XDG_SESSION_ID"));
    EXPECT_EQ(session, QStringLiteral("/org/freedesktop/login1/session/_37"));
    emitSignal(owner, session.toLatin1().constData(), "org.freedesktop.login1.Session", "Lock");
    ASSERT_TRUE(test::runUntil([&] { return !root->appLock()->isAppActive(); }));
    clock->advance(std::chrono::seconds(60));
    emitSignal(owner, session.toLatin1().constData(), "org.freedesktop.login1.Session", "Unlock");
    ASSERT_TRUE(test::runUntil([&] { return root->appLock()->isLocked(); }));

    owner.unregisterService(QStringLiteral("org.freedesktop.login1"));
    owner.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
    QDBusConnection::disconnectFromBus(QStringLiteral("lockviews-owner"));
    QDBusConnection::disconnectFromBus(QStringLiteral("lockviews-stranger"));
}

#include "approotlockviews_test.moc"
