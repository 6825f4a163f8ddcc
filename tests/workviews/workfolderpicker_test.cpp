// The folder picker against a desktop portal's file chooser served on a private bus.
#include "workviews/workfolderpicker.h"

#include "support/privatesessionbus.h"
#include "support/testsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

using namespace pellix::workviews;
using namespace std::chrono_literals;

namespace {

// The portal's FileChooser: records each OpenFile and answers on the request object the way
// the portal does, by a Response signal after the call's reply.
class FakeFileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    QDBusConnection *bus = nullptr;
    // First argument of the Response signal. In the portal's protocol 0 means the user chose, 1
    // that they cancelled and 2 that the dialog ended in some other way.
    uint response = 0;
    QStringList uris;
    std::optional<QString> announcedPath;  // an older portal's own request path
    QString title;
    QVariantMap options;
    QString sender;
    int calls = 0;

public Q_SLOTS:
    // Qt D-Bus fills in the trailing QDBusMessage, which is not part of the D-Bus signature, so
    // the caller sends three arguments. It gives the caller's bus name, from which the request
    // path is built.
    QDBusObjectPath OpenFile(const QString &, const QString &title, const QVariantMap &options, const QDBusMessage &message) {
        ++calls;
        this->title = title;
        this->options = options;
        sender = message.service();
        // Without an announced path this is the one the picker can work out for itself, from its
        // bus name and the handle_token it sent, before the reply arrives.
        const QString path = announcedPath.value_or(
            WorkFolderPicker::requestPath(message.service(), options.value(QStringLiteral("handle_token")).toString()));
        // The delay lets the method's reply go out before the signal. The path is captured by
        // value, while response and uris are read when the timer fires, so a test must leave them
        // unchanged until its answer has come.
        QTimer::singleShot(20, this, [this, path] {
            auto signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                     QStringLiteral("Response"));
            signal << response << QVariantMap{{QStringLiteral("uris"), uris}};
            bus->send(signal);
        });
        return QDBusObjectPath(path);
    }
};

class FolderPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.start());
        chooser.bus = bus.server.get();
    }
    // Kept out of SetUp so that a test can also run on a bus where nobody owns the portal's name.
    void servePortal() {
        ASSERT_TRUE(bus.server->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        ASSERT_TRUE(bus.server->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &chooser,
                                               QDBusConnection::ExportAllSlots));
    }

    pellix::test::PrivateSessionBus bus{QStringLiteral("chooser")};
    FakeFileChooser chooser;
};

}  // namespace

TEST_F(FolderPickerTest, SeveralFoldersComeBackFromOnePortalDialog) {
    servePortal();
    // The second URI needs its %20 decoded to a space, and the third is no local file, so two of
    // the three are expected in the signal.
    chooser.uris = {QStringLiteral("file:///home/me/Docs"), QStringLiteral("file:///home/me/Plans%20B"),
                    QStringLiteral("https://example.com/not-a-folder")};
    WorkFolderPicker picker(*bus.client);
    picker.setTitle(QStringLiteral("Choose the folders"));
    QSignalSpy chosen(&picker, &WorkFolderPicker::chosen), unavailable(&picker, &WorkFolderPicker::unavailable);
    picker.choose();
    picker.choose();  // one dialog at a time
    ASSERT_TRUE(pellix::test::runUntil([&] { return chosen.count() == 1; }, 5s));
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_EQ(chooser.title, "Choose the folders");
    EXPECT_EQ(chooser.options.value(QStringLiteral("multiple")), QVariant(true));
    EXPECT_EQ(chooser.options.value(QStringLiteral("directory")), QVariant(true));
    EXPECT_EQ(chooser.options.value(QStringLiteral("accept_label")), QVariant(QStringLiteral("Add")));
    EXPECT_EQ(chosen[0][0].value<QList<QUrl>>(),
              (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/me/Docs")), QUrl::fromLocalFile(QStringLiteral("/home/me/Plans B"))}));
    EXPECT_EQ(unavailable.count(), 0);

    // Open again: a new request, answered on its own object.
    chooser.uris = {QStringLiteral("file:///srv/data")};
    // The first answer must have freed the picker, or this call would be swallowed like the second
    // one above.
    picker.choose();
    ASSERT_TRUE(pellix::test::runUntil([&] { return chosen.count() == 2; }, 5s));
    EXPECT_EQ(chooser.calls, 2);
    EXPECT_EQ(chosen[1][0].value<QList<QUrl>>(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv/data"))});
}

TEST_F(FolderPickerTest, CancelGivesNothingAndAFailedDialogFallsBack) {
    servePortal();
    WorkFolderPicker picker(*bus.client);
    QSignalSpy chosen(&picker, &WorkFolderPicker::chosen), unavailable(&picker, &WorkFolderPicker::unavailable);
    chooser.response = 1;  // cancelled
    picker.choose();
    // A cancel emits nothing that could be waited for. The test waits for the call and then spins
    // 200 ms, well past the chooser's 20 ms delay, to give a wrong signal time to show.
    ASSERT_TRUE(pellix::test::runUntil([&] { return chooser.calls == 1; }, 5s));
    pellix::test::spinFor(200ms);
    EXPECT_EQ(chosen.count() + unavailable.count(), 0);

    chooser.response = 2;  // the portal could not show it
    picker.choose();
    ASSERT_TRUE(pellix::test::runUntil([&] { return unavailable.count() == 1; }, 5s));
    EXPECT_EQ(chosen.count(), 0);
}

// A portal that names a request object of its own is followed there.
TEST_F(FolderPickerTest, AnOlderPortalsOwnRequestPathIsFollowed) {
    servePortal();
    // This differs from what requestPath gives, so the Response would be missed there; the picker
    // has to take the path from OpenFile's reply.
    chooser.announcedPath = QStringLiteral("/org/freedesktop/portal/desktop/request/old/7");
    chooser.uris = {QStringLiteral("file:///home/me/Docs")};
    WorkFolderPicker picker(*bus.client);
    QSignalSpy chosen(&picker, &WorkFolderPicker::chosen);
    picker.choose();
    ASSERT_TRUE(pellix::test::runUntil([&] { return chosen.count() == 1; }, 5s));
    EXPECT_EQ(chosen[0][0].value<QList<QUrl>>(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/me/Docs"))});
}

TEST_F(FolderPickerTest, WithoutAPortalTheScreensOwnDialogIsAsked) {
    WorkFolderPicker picker(*bus.client);
    QSignalSpy unavailable(&picker, &WorkFolderPicker::unavailable);
    picker.choose();
    ASSERT_TRUE(pellix::test::runUntil([&] { return unavailable.count() == 1; }, 5s));
    // The failed request is let go: a later pick asks again.
    picker.choose();
    ASSERT_TRUE(pellix::test::runUntil([&] { return unavailable.count() == 2; }, 5s));

    // A connection name that was never opened gives a disconnected QDBusConnection. The count is
    // read right after choose() with no event loop in between, so unavailable has to be emitted
    // inside the call.
    WorkFolderPicker disconnected(QDBusConnection(QStringLiteral("no-such-bus")));
    QSignalSpy none(&disconnected, &WorkFolderPicker::unavailable);
    disconnected.choose();
    EXPECT_EQ(none.count(), 1);
}

#include "workfolderpicker_test.moc"
