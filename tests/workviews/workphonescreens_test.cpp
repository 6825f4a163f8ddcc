// The follower's screens, the settings row and the share card drawn offscreen over preview
// runtimes: found by their identifiers, driven through their buttons, saved light and dark.
#include "workphonefixture.h"

#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "support/testsupport.h"
#include "workviews/workphonerunview.h"
#include "workviews/workprojectscolumn.h"
#include "workviews/worksettingsentries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

using namespace pellix;
using namespace pellix::workviews;
using namespace pellix::workviews::test;
using pellix::test::findItem;
using workruntime::WorkAvailability;
using S = work::WorkRunState;

namespace {

// Holds one theme, engine and window per test, and one QML item at a time. A test loads an item
// with show, looks inside it with find, shows and text, and presses its buttons with click.
class WorkScreens : public ::testing::Test {
public:
    void SetUp() override {
        theme.setReduceMotionSetting(QStringLiteral("on"));
        // The theme is a member handed out by plain pointer, so TearDown has to take it back
        // before the fixture is destroyed.
        design::PelTheme::provide(&theme);
        design::installDesign(qml);
        // With PELLIX_SHOTS_DIR set the pictures stay in that folder; otherwise they go to the
        // temporary directory, which is removed with the fixture.
        out = qEnvironmentVariableIsSet("PELLIX_SHOTS_DIR") ? qEnvironmentVariable("PELLIX_SHOTS_DIR") : temp.path();
        QDir().mkpath(out);
        window.resize(560, 700);
        window.show();
    }
    void TearDown() override {
        // The item goes first, while the theme its bindings may read is still provided.
        item.reset();
        design::PelTheme::provide(nullptr);
    }

    // Replaces the current item with one made from a QML file in the resources. The width comes
    // from the window, so the window must be resized before the call; the height is not filled in,
    // so the full screens get theirs from the caller. Returns null, with the failure recorded,
    // when no item could be made.
    QQuickItem *show(const char *file, QVariantMap properties) {
        item.reset();
        QQmlComponent component(&qml, QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Work/qml/") + QString::fromLatin1(file)));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        properties.insert(QStringLiteral("width"), window.width());
        // Initial properties are set before the component's creation completes, so its bindings
        // find the entries or column from the start.
        item.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
        EXPECT_TRUE(item) << component.errorString().toStdString();
        if (!item) return nullptr;
        // This sets the visual parent, which is what gets the item drawn; the unique_ptr keeps the
        // ownership.
        item->setParentItem(window.contentItem());
        return item.get();
    }
    QQuickItem *find(const char *name) const { return findItem(item.get(), QString::fromLatin1(name)); }
    // isVisible also takes the ancestors into account. An absent item and a hidden one both give
    // false, so a check that something is not shown accepts either.
    bool shows(const char *name) const {
        auto *found = find(name);
        return found && found->isVisible();
    }
    bool waitShown(const char *name) {
        return pellix::test::runUntil([&] { return shows(name); }, std::chrono::seconds(5));
    }
    // Writes two pictures, for example work-row-0-light.png and work-row-0-dark.png for row-0, and
    // goes back to light so that the next step starts from the same scheme.
    void shoot(const QString &name) {
        for (const char *scheme : {"light", "dark"}) {
            theme.setColorSchemeSetting(QString::fromLatin1(scheme));
            // Behind a view that draws no canvas of its own (the projects column).
            window.setColor(QLatin1String(scheme) == u"dark" ? QColor(0x12, 0x16, 0x20) : QColor(0xF4, 0xF6, 0xFA));
            // Gives the scheme change time to reach the scene before the window is grabbed.
            pellix::test::spinFor(std::chrono::milliseconds(120));
            const QImage shot = window.grabWindow();
            ASSERT_FALSE(shot.isNull());
            const QString file = QDir(out).filePath(QStringLiteral("work-") + name + QLatin1Char('-') + QLatin1String(scheme) + ".png");
            EXPECT_TRUE(shot.save(file)) << file.toStdString();
        }
        theme.setColorSchemeSetting(QStringLiteral("light"));
    }
    QString text(const char *name) const {
        auto *found = find(name);
        return found ? found->property("text").toString() : QString();
    }
    // Emits the item's clicked signal directly, with no mouse event, so the press does not depend
    // on where the item lies in the window.
    void click(const char *name) {
        auto *button = find(name);
        ASSERT_TRUE(button) << name;
        QMetaObject::invokeMethod(button, "clicked");
    }
    // The Work pane's stack once its transition ended.
    bool settled(int depth) {
        // Depth 1 is the list alone and depth 2 the list with a run page on it. The depth can
        // change before the transition is over, so busy must have dropped too.
        auto *stack = find("work-stack");
        return stack && pellix::test::runUntil([&] { return stack->property("depth").toInt() == depth && !stack->property("busy").toBool(); },
                                               std::chrono::seconds(5));
    }

    design::PelTheme theme{nullptr, nullptr};
    QQmlEngine qml;
    QQuickWindow window;
    QTemporaryDir temp;
    QString out;
    std::unique_ptr<QQuickItem> item;
};

}  // namespace

TEST_F(WorkScreens, TheRowSaysHowManyWaitAndTheListShowsWhatItCan) {
    window.resize(560, 120);
    WorkSettingsEntries none(preview({}), true);
    show("WorkSettingsRow.qml", {{"entries", QVariant::fromValue(&none)}});
    ASSERT_TRUE(shows("work.settings.row"));
    EXPECT_EQ(find("work.settings.row")->property("subtitle").toString(), u"Follow runs from your other computers");
    shoot(QStringLiteral("row-0"));
    WorkSettingsEntries two(preview({waitingView(QStringLiteral("r1")), waitingView(QStringLiteral("r2"), QStringLiteral("Reports"))}), true);
    show("WorkSettingsRow.qml", {{"entries", QVariant::fromValue(&two)}});
    EXPECT_EQ(find("work.settings.row")->property("subtitle").toString(), u"2 waiting for you");
    shoot(QStringLiteral("row-2"));
    WorkSettingsEntries hidden(preview({}, WorkAvailability::hidden), true);
    show("WorkSettingsRow.qml", {{"entries", QVariant::fromValue(&hidden)}});
    EXPECT_FALSE(shows("work.settings.row"));

    window.resize(560, 700);
    WorkSettingsEntries needsSync(preview({}, WorkAvailability::needsSync), true);
    show("WorkSettingsScreen.qml", {{"entries", QVariant::fromValue(&needsSync)}, {"height", 700}});
    ASSERT_TRUE(waitShown("work.needssync"));
    EXPECT_FALSE(shows("work.list"));
    shoot(QStringLiteral("list-needs-sync"));

    WorkSettingsEntries empty(preview({}), true);
    show("WorkSettingsScreen.qml", {{"entries", QVariant::fromValue(&empty)}, {"height", 700}});
    // An available runtime without runs still gets the list page, with its note, its empty state
    // and its refresh button, rather than a message in its place.
    ASSERT_TRUE(waitShown("work.list"));
    EXPECT_TRUE(shows("work.maconly"));
    EXPECT_TRUE(shows("work.empty"));
    EXPECT_TRUE(shows("work-refresh"));
    shoot(QStringLiteral("list-empty"));

    auto odd = completedView(QStringLiteral("r3"));
    // Markup in a project name must appear as typed, so the title is checked below for both its
    // text and its plain text format.
    odd.project = QStringLiteral("<b>Reports</b>");
    WorkSettingsEntries three(preview({waitingView(QStringLiteral("r1")), placeholderView(QStringLiteral("r2")), odd}), true);
    show("WorkSettingsScreen.qml", {{"entries", QVariant::fromValue(&three)}, {"height", 700}});
    ASSERT_TRUE(waitShown("work-run-row-r3"));
    EXPECT_FALSE(shows("work.empty"));
    EXPECT_TRUE(shows("work-run-row-r1") && shows("work-run-row-r2"));
    // The view model refreshes when onScreen is set. The test never sets it here, so the QML has
    // to do so from being shown.
    auto *list = qvariant_cast<QObject *>(find("work.screen")->property("model"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->property("onScreen").toBool()) << "the stack's first page in a shown window";
    // The part's identifier does not name the run, so it is searched for inside the row.
    auto *title = findItem(find("work-run-row-r3"), QStringLiteral("work.run.title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), u"<b>Reports</b>");
    EXPECT_EQ(title->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_TRUE(findItem(find("work-run-row-r2"), QStringLiteral("work.run.refreshing"))->isVisible());
    shoot(QStringLiteral("list-three"));
}

TEST_F(WorkScreens, TheRunPageAnswersAndShowsEachKindOfRun) {
    auto newer = waitingView(QStringLiteral("r4"));
    newer.needsNewerVersion = true;
    auto failed = runView(QStringLiteral("r5"), S::failed);
    failed.error = QStringLiteral("The assistant could not be reached.");
    auto runtime = preview({waitingView(QStringLiteral("r1")), placeholderView(QStringLiteral("r2")),
                            completedView(QStringLiteral("r3")), newer, failed});
    WorkSettingsEntries entries(runtime, true);
    show("WorkSettingsScreen.qml", {{"entries", QVariant::fromValue(&entries)}, {"height", 700}});
    ASSERT_TRUE(waitShown("work-run-row-r1"));

    // This helper and the next return once the stack is still at the expected depth, so the
    // following click meets no page in mid-transition.
    auto open = [&](const char *row) {
        click(row);
        return settled(2);
    };
    auto back = [&] {
        click("work-back");
        return settled(1);
    };

    ASSERT_TRUE(open("work-run-row-r1"));
    ASSERT_TRUE(waitShown("work-approval-card"));
    EXPECT_EQ(text("work.run.navtitle"), u"Docs");
    EXPECT_TRUE(shows("work.goal") && shows("work.plan") && shows("work.steps"));
    EXPECT_FALSE(shows("work.approval.sent"));
    EXPECT_EQ(text("work.approval.title"), u"Write summary.md");
    EXPECT_TRUE(shows("work.approval.detail"));
    EXPECT_EQ(text("work.approval.note"), u"Waiting for the computer that runs it.");
    auto *page = find("work.run");
    // Taken from the page rather than built here, since the point is that the QML tells its own
    // model that it is on screen.
    auto *model = qvariant_cast<WorkPhoneRunViewModel *>(page->property("page"));
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->onScreen()) << "the current page of a shown window";
    shoot(QStringLiteral("run-card"));
    // The answer is finished through the event loop, so the sent line is waited for; the card must
    // be gone by then, as the two never show together.
    click("work-approve");
    ASSERT_TRUE(waitShown("work.approval.sent"));
    EXPECT_FALSE(shows("work-approval-card"));
    shoot(QStringLiteral("run-sent"));
    ASSERT_TRUE(back());

    ASSERT_TRUE(open("work-run-row-r2"));
    ASSERT_TRUE(waitShown("work.refreshing"));
    EXPECT_FALSE(shows("work.goal"));
    // The placeholder carries no project, so the title falls back to the general one.
    EXPECT_EQ(text("work.run.navtitle"), u"Work Mode");
    shoot(QStringLiteral("run-refreshing"));
    ASSERT_TRUE(back());

    ASSERT_TRUE(open("work-run-row-r4"));
    ASSERT_TRUE(waitShown("work.newer"));
    shoot(QStringLiteral("run-newer"));
    ASSERT_TRUE(back());

    ASSERT_TRUE(open("work-run-row-r3"));
    ASSERT_TRUE(waitShown("work.summary"));
    EXPECT_TRUE(shows("work.changes"));
    EXPECT_FALSE(shows("work-approval-card") || shows("work.approval.sent"));
    shoot(QStringLiteral("run-completed"));
    ASSERT_TRUE(back());

    ASSERT_TRUE(open("work-run-row-r5"));
    ASSERT_TRUE(waitShown("work.error"));
    EXPECT_FALSE(shows("work.summary"));
    shoot(QStringLiteral("run-error"));
    ASSERT_TRUE(back());
}

TEST_F(WorkScreens, TheShareCardOnOffAndNeedingSync) {
    // The field on is the switch's starting state. Each case flips it once, so share-on ends off
    // and the other two end on.
    struct Case {
        const char *shot;
        bool on;
        WorkAvailability availability;
    } cases[] = {{"share-on", true, WorkAvailability::available},
                 {"share-off", false, WorkAvailability::available},
                 {"share-needs-sync", false, WorkAvailability::needsSync}};
    for (const auto &c : cases) {
        workruntime::WorkFixtureData fixture;
        fixture.availability = c.availability;
        fixture.shareOn = c.on;
        fixture.projects = {work::WorkProject{QStringLiteral("p1"), QStringLiteral("Docs"), 1, {}}};
        // Built here because preview makes a viewer and leaves shareOn alone, while this card is
        // drawn for a runner with a chosen switch state.
        auto runtime = std::make_shared<workruntime::WorkRuntime>(std::move(fixture), workruntime::WorkRuntime::Role::runner);
        WorkProjectsColumnModel column(runtime);
        window.resize(320, 520);
        show("WorkProjectsColumn.qml", {{"column", QVariant::fromValue(&column)}, {"height", 520}});
        ASSERT_TRUE(waitShown("work-share-toggle")) << c.shot;
        EXPECT_EQ(find("work-share-toggle")->property("checked").toBool(), c.on) << c.shot;
        EXPECT_EQ(shows("work.share.needssync"), c.availability == WorkAvailability::needsSync) << c.shot;
        shoot(QString::fromLatin1(c.shot));
        QMetaObject::invokeMethod(find("work-share-toggle"), "toggle");
        // The control is flipped first and its signal sent after it, the two together standing in
        // for one press.
        QMetaObject::invokeMethod(find("work-share-toggle"), "toggled");
        EXPECT_EQ(runtime->shareSwitchOn(), !c.on) << c.shot;
        EXPECT_EQ(find("work-share-toggle")->property("checked").toBool(), !c.on) << "it shows the runtime's switch";
        item.reset();  // before its model
    }
}
