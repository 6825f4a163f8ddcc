#include "design/peltheme.h"

#include "support/privatesessionbus.h"
#include "support/testsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <map>

using namespace pellix::design;
using namespace std::chrono_literals;

namespace {

// A desktop portal's Settings interface served on a private bus started by the test.
class PortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::map<std::pair<QString, QString>, QVariant> values;
    QDBusConnection *bus = nullptr;

public Q_SLOTS:
    QDBusVariant Read(const QString &ns, const QString &key, const QDBusMessage &message) {
        const auto it = values.find({ns, key});
        if (it == values.end()) {
            message.setDelayedReply(true);
            bus->send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                               QStringLiteral("Requested setting not found")));
            return {};
        }
        // The portal wraps the value in a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(it->second)));
    }

Q_SIGNALS:
    void SettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);
};

class PortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.start());
        server = bus.server.get();
        client = bus.client.get();
        settings.bus = server;
        ASSERT_TRUE(server->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        ASSERT_TRUE(server->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    }

    void emitChange(const QString &ns, const QString &key, const QVariant &value) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.freedesktop.portal.Settings"),
                                                 QStringLiteral("SettingChanged"));
        signal << ns << key << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(server->send(signal));
    }

    pellix::test::PrivateSessionBus bus{QStringLiteral("portal")};
    PortalSettings settings;
    QDBusConnection *server = nullptr, *client = nullptr;
};

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");

}  // namespace

TEST_F(PortalTest, ReadsTheDesktopSettingsAndFollowsTheirChanges) {
    settings.values[{kAppearance, QStringLiteral("color-scheme")}] = QVariant::fromValue(uint(1));
    settings.values[{kAppearance, QStringLiteral("contrast")}] = QVariant::fromValue(uint(0));
    settings.values[{QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")}] = false;

    PelTheme theme(nullptr, makeDesktopAppearanceSource(*client));
    ASSERT_TRUE(pellix::test::runUntil([&] { return theme.dark() && theme.reduceMotion(); }, 5s));
    EXPECT_FALSE(theme.increaseContrast());

    emitChange(kAppearance, QStringLiteral("contrast"), QVariant::fromValue(uint(1)));
    ASSERT_TRUE(pellix::test::runUntil([&] { return theme.increaseContrast(); }, 5s));
    EXPECT_EQ(theme.appearanceName(), QStringLiteral("highContrastDark"));

    emitChange(kAppearance, QStringLiteral("color-scheme"), QVariant::fromValue(uint(2)));
    ASSERT_TRUE(pellix::test::runUntil([&] { return !theme.dark(); }, 5s));

    // The application's own setting wins over the desktop.
    theme.setColorSchemeSetting(QStringLiteral("dark"));
    EXPECT_TRUE(theme.dark());
    emitChange(kAppearance, QStringLiteral("color-scheme"), QVariant::fromValue(uint(2)));
    pellix::test::spinFor(100ms);
    EXPECT_TRUE(theme.dark());
}

TEST_F(PortalTest, MissingKeysLeaveThePaletteInCharge) {
    PelTheme theme(nullptr, makeDesktopAppearanceSource(*client));
    QSignalSpy spy(&theme, &PelTheme::appearanceChanged);
    pellix::test::spinFor(300ms);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(theme.dark());  // the offscreen palette is light
    emitChange(QStringLiteral("org.example.other"), QStringLiteral("color-scheme"), QVariant::fromValue(uint(1)));
    pellix::test::spinFor(100ms);
    EXPECT_FALSE(theme.dark());
}

#include "pelportal_test.moc"
