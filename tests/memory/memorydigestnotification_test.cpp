// The digest's announcement as the application posts it, to a notification service of the
// test's own on a private session bus (run-with-session-bus.sh).
#include "Pellix_Mac/digestnotificationposter.h"
#include "memory/memorydigest.h"
#include "memorystorefixture.h"
#include "text/textutil.h"
#include "tools/builtintimertool.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

using namespace pellix;
using namespace pellix::memory;

namespace {

// Records what it is asked to show.
class NotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Both lists grow together in Notify, so the same index in each belongs to one notification,
    // in order of arrival.
    QStringList summaries, bodies;

public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body, const QStringList &,
                const QVariantMap &, int) {
        summaries << summary;
        bodies << body;
        // Counted after the append, so the first id is 1. The notification specification never
        // hands out 0 as an id.
        return uint(bodies.size());
    }
};

// The whole path from notes to desktop notification, with only the model's answer and the lock
// setting faked. The hooks capture this and read reply and lockOn when they are called, so a test
// may change either after SetUp, as long as it does so before digesting.
struct DigestNotificationTest : memorytest::MemoryStoreFixture {
    // A second, named connection makes the service a bus peer of its own, apart from the shared
    // sessionBus() connection.
    QDBusConnection serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "digest-notifications");
    NotificationService service;
    std::unique_ptr<MemoryDigestService> digest;
    QString reply = QStringLiteral("- You keep bees on the roof");
    bool lockOn = false;

    void SetUp() override {
        memorytest::MemoryStoreFixture::SetUp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus (run-with-session-bus.sh)";
        ASSERT_TRUE(serviceBus.isConnected());
        MemoryExtractionService::Hooks h;
        // The explicit copy leaves the member intact for a later call, whatever co_return does
        // with an lvalue.
        h.completion = [this](QString, QString, QString, QString) -> QCoro::Task<QString> { co_return QString(reply); };
        h.backgroundProviderPermitted = [](const QString &) { return true; };
        // Naming a local model gives the extraction service a candidate to ask, although no
        // provider key is set up here.
        h.localModelForBackground = [] { return std::optional<QString>(QStringLiteral("pellix-tiny")); };
        // One scheduler is shared by the poster and the authorization hook, so permission is asked
        // of the same object that later posts. The hook's copy of the pointer keeps it alive
        // inside the digest service.
        auto notifications = std::make_shared<tools::FreedesktopNotificationScheduler>();
        MemoryDigestService::Dependencies d;
        d.memory = memory;
        d.extraction = std::make_shared<MemoryExtractionService>(defaults, std::move(h));
        d.defaults = defaults;
        d.clock = clock;
        d.postNotification = app::digestNotificationPoster(notifications);
        d.requestAuthorization = [notifications] { return notifications->ensureAuthorization(); };
        d.appLockEnabled = [this] { return lockOn; };
        digest = std::make_unique<MemoryDigestService>(std::move(d));
    }
    void TearDown() override {
        serviceBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        // Connections are kept by name, and connectToBus returns an existing one for a known name.
        // Dropping it here lets the next test open a fresh connection.
        QDBusConnection::disconnectFromBus(QStringLiteral("digest-notifications"));
    }
    bool authorized() { return pellix::test::await(digest->requestNotificationAuthorization()); }
    // The test's notification service takes the well-known name.
    void serve() {
        // The object is exported before the name is claimed, so a caller that sees the name finds
        // something to answer it. The interface name comes from the Q_CLASSINFO entry.
        ASSERT_TRUE(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                              QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    // Three notes, digested; the notification has reached the service.
    void digestThreeNotes() {
        for (const char *n : {"bees", "roof", "honey"}) {
            auto e = put(text::makeUUIDString(), vectorOf(QStringLiteral("x")));
            e->setContent(QString::fromLatin1(n));
        }
        ASSERT_TRUE(context->save().has_value());
        const auto outcome = pellix::test::await(digest->generateAndStore(context.get(), true));
        ASSERT_EQ(outcome.kind, MemoryDigestService::Outcome::Kind::generated);
        // The post crosses the bus, so a generated outcome does not yet mean that Notify has run.
        // The event loop has to turn until the body arrives.
        ASSERT_TRUE(pellix::test::runUntil([&] { return !service.bodies.isEmpty(); }));
    }
};

}  // namespace

TEST_F(DigestNotificationTest, TheDigestIsAnnouncedWithItsTitleAndBodyOnceTheServiceIsThere) {
    // Nobody owns the notification name yet, so authorization is refused. The second request must
    // look again, since an early refusal may not stick.
    EXPECT_FALSE(authorized());
    serve();
    EXPECT_TRUE(authorized());
    digestThreeNotes();
    // Comparing whole lists also proves that exactly one notification was posted.
    EXPECT_EQ(service.summaries, QStringList{MemoryDigestService::notificationTitle});
    EXPECT_EQ(service.bodies, QStringList{QStringLiteral("- You keep bees on the roof")});
}

// The body is cut by user-perceived characters: an emoji sequence at the 220th stays whole; with
// the lock on nothing of the digest is quoted.
struct DigestBodyTest : DigestNotificationTest, ::testing::WithParamInterface<bool> {};

TEST_P(DigestBodyTest, TheBodyKeepsAnEmojiWholeAndQuotesNothingWhileTheLockIsOn) {
    // One user-perceived character built from several UTF-16 units. After 219 letters it is the
    // 220th character, so a cut at 220 units would split it, while a cut by characters keeps it
    // and drops " and more".
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    reply = QString(219, QLatin1Char('b')) + family + QStringLiteral(" and more");
    lockOn = GetParam();
    serve();
    ASSERT_TRUE(authorized());
    digestThreeNotes();
    // With the lock on, the fixed sentence replaces the body completely, so not even the leading
    // letters may show.
    EXPECT_EQ(service.bodies, QStringList{lockOn ? QStringLiteral("Open Pellix to read it.")
                                                 : QString(219, QLatin1Char('b')) + family});
}

// Bool() runs the test with false and then true, matching the order in the suite's name.
INSTANTIATE_TEST_SUITE_P(LockOffAndOn, DigestBodyTest, ::testing::Bool());

#include "memorydigestnotification_test.moc"
