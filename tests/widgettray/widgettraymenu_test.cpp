// The tray's widget menu as the desktop shows it: a real QMenu under a QApplication, its refresh
// on its own timer, and its re-arming after a wake (logind on the private bus) and a clock jump.
#include "widgetdata/widgetstore.h"

#include "PellixWidgets_Mac/pellixwidgets.h"
#include "PellixWidgets_Mac/widgettraymenu.h"
#include "support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>

using namespace pellix;
using namespace pellix::widgetshost;

namespace {

constexpr Instant now0 = 1'800'000'000'000;

// A store with a digest and a standing agent's run, a lock state and a clock the test sets.
struct Host {
    test::WidgetStore store;
    lock::AppLockSharedState lock;
    Instant now = now0;
    // The clock follows real time from now on (the timer test), else it stands where it is set.
    std::optional<QElapsedTimer> running;
    std::vector<Instant> requestedAt;

    Host() {
        store.digest(QStringLiteral("c"),
                     QStringLiteral("Tom & Jerry met at the north pier on Sunday, sailed Otter past the lighthouse and "
                                    "agreed to repaint her hull before the spring regatta in April."),
                     10);
        auto t = store.thread(QStringLiteral("t"));
        t->appendMessage(store.message(store::MessageRole::assistant,
                                       QStringLiteral("Three meetings today; the first at nine with the harbour office."), 19));
        store.agent("Morning Brief", 20, QStringLiteral("t"));
        store.save();
    }
    Instant clock() const { return running ? now + running->elapsed() : now; }
    WidgetRequestServices services() {
        WidgetRequestServices s;
        s.openContainer = [this]() -> QCoro::Task<std::shared_ptr<store::ModelContainer>> {
            requestedAt.push_back(clock());
            std::shared_ptr<store::ModelContainer> container;
            if (auto opened = store::ModelContainer::open(store.path())) container = *opened;
            co_return container;
        };
        s.lockState = [this] { return lock; };
        s.now = [this] { return clock(); };
        return s;
    }
};

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9a, 0x9a, 0x9a));
    return p;
}

// The menu with both submenus opened beside it, as one picture.
QImage pictureOf(QMenu &menu) {
    std::vector<QPixmap> parts;
    for (QMenu *m : {&menu, menu.actions().at(0)->menu(), menu.actions().at(1)->menu()}) {
        m->ensurePolished();
        m->adjustSize();
        parts.push_back(m->grab());
    }
    int width = 0, height = 0;
    for (const QPixmap &p : parts) {
        width += int(p.width() / p.devicePixelRatio()) + 8;
        height = std::max(height, int(p.height() / p.devicePixelRatio()));
    }
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    int x = 0;
    for (const QPixmap &p : parts) {
        painter.drawPixmap(x, 0, p);
        x += int(p.width() / p.devicePixelRatio()) + 8;
    }
    return image;
}

const char *const systemBusOnly = "needs the private system bus of the WidgetTray entry";

}  // namespace

// The menu itself: each widget a submenu with its title, its lines disabled, "&" shown as itself,
// and "Open Pellix" opening the app; light and dark pictures of it saved for a person to look at.
TEST(WidgetTrayMenuWidget, TheMenuShowsBothWidgetsLightAndDark) {
    Host host;
    int opened = 0;
    WidgetTrayMenu tray(host.services(), [&] { ++opened; });
    ASSERT_TRUE(tray.menu());
    tray.start();
    ASSERT_TRUE(test::runUntil([&] { return tray.timelinesApplied() == 2; }));

    const QList<QAction *> top = tray.menu()->actions();
    ASSERT_EQ(top.size(), 2);
    const QList<WidgetTrayMenu::MenuRow> rows = tray.rows();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        QMenu *sub = top[i]->menu();
        ASSERT_TRUE(sub);
        EXPECT_EQ(sub->title(), rows[i].title);
        EXPECT_EQ(sub->accessibleName(), rows[i].accessibleName);
        const QList<QAction *> items = sub->actions();
        ASSERT_EQ(items.size(), rows[i].lines.size() + 2);  // the lines, a separator, "Open Pellix"
        for (int l = 0; l < rows[i].lines.size(); ++l) {
            EXPECT_EQ(items[l]->text(), rows[i].lines[l]);
            EXPECT_FALSE(items[l]->isEnabled());
        }
        EXPECT_TRUE(items[items.size() - 2]->isSeparator());
        EXPECT_EQ(items.last()->text(), QStringLiteral("Open Pellix"));
        items.last()->trigger();
        EXPECT_EQ(opened, i + 1);
    }
    // The doubled "&" reads as one on screen, and no mnemonic is made of it.
    const QList<QAction *> digest = top[0]->menu()->actions();
    EXPECT_EQ(digest.first()->iconText(), QStringLiteral("Tom & Jerry met at the north pier on Sunday, sailed Otter"));
    const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QPalette before = QApplication::palette();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QImage pictures[2];
    for (int dark = 0; dark < 2; ++dark) {
        // The desktop's scheme reaches the menu through the application's palette.
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        QCoreApplication::processEvents();
        pictures[dark] = pictureOf(*tray.menu());
        ASSERT_FALSE(pictures[dark].isNull());
        EXPECT_TRUE(pictures[dark].save(QDir(folder).filePath(dark ? "widget-tray-menu-dark.png" : "widget-tray-menu-light.png")));
        QSet<QRgb> colours;
        for (int y = 0; y < pictures[dark].height(); y += 2)
            for (int x = 0; x < pictures[dark].width(); x += 2) colours.insert(pictures[dark].pixel(x, y));
        EXPECT_GT(colours.size(), 8) << "nothing drawn";
    }
    EXPECT_NE(pictures[0], pictures[1]) << "the scheme did not reach the menu";
    QApplication::setPalette(before);
}

// The refresh runs on the row's own timer at the moment its timeline named: the lock engages
// 2 s from now on a clock that follows real time, and the next timeline, asked by the timer
// alone, shows both rows locked.
TEST(WidgetTrayMenuWidget, TheRefreshFiresOnItsTimerWhenTheLockEngages) {
    Host host;
    host.lock = {true, false, 60, now0 - 60'000 + 2000};
    host.running.emplace();
    host.running->start();
    WidgetTrayMenu tray(host.services(), [] {});
    tray.start();
    ASSERT_TRUE(test::runUntil([&] { return tray.timelinesApplied() == 2; }));
    const Instant engages = now0 + 2000;
    for (const QString &kind : {MemoryDigestWidget::declaration().kind, StandingAgentWidget::declaration().kind})
        EXPECT_EQ(tray.refreshAfter(kind), engages);
    EXPECT_NE(tray.rows()[0].iconName, QStringLiteral("system-lock-screen"));

    ASSERT_TRUE(test::runUntil([&] { return tray.timelinesApplied() == 4; }, std::chrono::seconds(20)));
    // One request per row by the timer, each at or after the moment named, none early.
    ASSERT_EQ(host.requestedAt.size(), 4u);
    EXPECT_GE(host.requestedAt[2], engages);
    EXPECT_GE(host.requestedAt[3], engages);
    for (const WidgetTrayMenu::MenuRow &row : tray.rows()) {
        EXPECT_EQ(row.iconName, QStringLiteral("system-lock-screen")) << row.kind.toStdString();
        ASSERT_EQ(row.lines.size(), 1);
        EXPECT_TRUE(row.lines[0].startsWith(QStringLiteral("Locked."))) << row.lines[0].toStdString();
    }
    EXPECT_EQ(tray.menu()->actions().at(0)->menu()->actions().at(0)->text(), tray.rows()[0].lines[0]);
}

namespace {

class Ping final : public QObject {
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void ping() { ++count; }
};

void emitSignal(QDBusConnection &bus, const QString &path, const QString &interface, const QString &name, QVariantList args = {}) {
    auto message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(args);
    ASSERT_TRUE(bus.send(message));
}

}  // namespace

// logind's wake (PrepareForSleep(false)) from the name's owner asks for a timeline that fell due
// while asleep; the sleep itself, a wake before anything is due, and another connection's wake
// ask for nothing.
TEST(WidgetTrayMenuWidget, AWakeFromLogindReArmsTheTimelines) {
    if (qEnvironmentVariable("PELLIX_PRIVATE_SYSTEM_BUS") != QLatin1String("1")) GTEST_SKIP() << systemBusOnly;
    QDBusConnection owner = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("widgettray-owner"));
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("widgettray-stranger"));
    ASSERT_TRUE(owner.isConnected() && stranger.isConnected());
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.freedesktop.login1")));
    Ping ping;
    ASSERT_TRUE(QDBusConnection::systemBus().connect(QString(), QStringLiteral("/test"), QStringLiteral("com.pellix.Test"),
                                                     QStringLiteral("Ping"), &ping, SLOT(ping())));

    Host host;
    WidgetTrayMenu tray(host.services(), [] {});
    tray.watchWakeAndClock();
    tray.start();
    ASSERT_TRUE(test::runUntil([&] { return tray.timelinesApplied() == 2; }));
    const Instant due = tray.refreshAfter(MemoryDigestWidget::declaration().kind);
    EXPECT_EQ(due, now0 + 3'600'000);
    const QString path = QStringLiteral("/org/freedesktop/login1");
    const QString manager = QStringLiteral("org.freedesktop.login1.Manager");

    // Nothing due yet: the wake only re-arms. A ping sent after by the same connection shows the
    // signals before it arrived.
    emitSignal(owner, path, manager, QStringLiteral("PrepareForSleep"), {false});
    emitSignal(owner, QStringLiteral("/test"), QStringLiteral("com.pellix.Test"), QStringLiteral("Ping"));
    ASSERT_TRUE(test::runUntil([&] { return ping.count == 1; }));
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(tray.timelinesApplied(), 2);

    // Asleep past the hour: going to sleep and a stranger's wake ask for nothing, the owner's does.
    host.now = due + 1;
    emitSignal(owner, path, manager, QStringLiteral("PrepareForSleep"), {true});
    emitSignal(stranger, path, manager, QStringLiteral("PrepareForSleep"), {false});
    emitSignal(owner, QStringLiteral("/test"), QStringLiteral("com.pellix.Test"), QStringLiteral("Ping"));
    emitSignal(stranger, QStringLiteral("/test"), QStringLiteral("com.pellix.Test"), QStringLiteral("Ping"));
    ASSERT_TRUE(test::runUntil([&] { return ping.count == 3; }));
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(tray.timelinesApplied(), 2);
    emitSignal(owner, path, manager, QStringLiteral("PrepareForSleep"), {false});
    ASSERT_TRUE(test::runUntil([&] { return tray.timelinesApplied() == 4; }));
    EXPECT_EQ(tray.refreshAfter(MemoryDigestWidget::declaration().kind), due + 1 + 3'600'000);
    EXPECT_EQ(tray.refreshAfter(StandingAgentWidget::declaration().kind), due + 1 + 3'600'000);

    owner.unregisterService(QStringLiteral("org.freedesktop.login1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("widgettray-owner"));
    QDBusConnection::disconnectFromBus(QStringLiteral("widgettray-stranger"));
}

// A clock that jumps ahead past the refresh (seen by the clock check, here every 20 ms) asks for
// new timelines at once; a clock that stands still does not.
TEST(WidgetTrayMenuWidget, AClockJumpReArmsTheTimelines) {
    if (qEnvironmentVariable("PELLIX_PRIVATE_SYSTEM_BUS") != QLatin1String("1")) GTEST_SKIP() << systemBusOnly;
    Host host;
    WidgetTrayMenu tray(host.services(), [] {});
    tray.watchWakeAndClock(std::chrono::milliseconds(20));
    tray.start();
    ASSERT_TRUE(test::runUntil([&] { return tray.timelinesApplied() == 2; }));
    test::spinFor(std::chrono::milliseconds(200));  // some ten checks of a standing clock
    EXPECT_EQ(tray.timelinesApplied(), 2);

    host.now = now0 + 2 * 3'600'000;
    ASSERT_TRUE(test::runUntil([&] { return tray.timelinesApplied() == 4; }));
    EXPECT_EQ(tray.refreshAfter(MemoryDigestWidget::declaration().kind), host.now + 3'600'000);
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(tray.timelinesApplied(), 4) << "one jump, one refresh";
}

#include "widgettraymenu_test.moc"
