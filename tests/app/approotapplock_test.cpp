// The app lock as the root builds it, over a private data root: launched with the lock on it is
// locked and says so in the app-group file; the file is written for other processes and never
// read back here.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotvoice.h"

#include "approotenvironment.h"
#include "lock/applockintentgate.h"
#include "platform/appauthenticating.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/paths.h"
#include "support/testsupport.h"
#include "budget/aiconsentmanager.h"
#include "memory/memorydigest.h"
#include "ownservers/pairdetails.h"
#include "Pellix_Mac/sharingscreens/yourownserverviewmodel.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "testserver/scriptedserver.h"
#include "widgetdata/widgetreloadtrigger.h"

#include <QDBusConnection>
#include <QProcess>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <mutex>

using namespace pellix;

namespace {

// An authenticator that needs no user: it always answers success and keeps the reason of each
// request in order, so a test can check both what was asked and how often.
class AnswersSuccess final : public platform::AppAuthenticating {
public:
    QStringList reasons;
    platform::AppAuthAvailability availability() override { return platform::AppAuthAvailability::credentialOnly; }
    // There is no co_await in the body, so the result is there as soon as the body has run; the
    // stop token is ignored.
    QCoro::Task<platform::AppAuthResult> authenticate(QString reason, std::stop_token) override {
        reasons << reason;
        co_return platform::AppAuthResult::success;
    }
};

// The fixture keeps its own shared pointers to the defaults and the authenticator it hands to the
// root. A test can therefore change settings before the root is built and read the recorded
// reasons afterwards.
struct AppRootAppLockTest : ::testing::Test {
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::shared_ptr<AnswersSuccess> auth = std::make_shared<AnswersSuccess>();
    // Guards reloads, which the reload callback appends to and a test body reads; no test has to
    // know which thread the callback comes on.
    std::mutex mutex;
    QStringList reloads;

    void SetUp() override {
        // The trigger is static and the callback captures this fixture, so it must be replaced
        // before the fixture is destroyed, which TearDown does.
        widgetdata::WidgetReloadTrigger::setReload([this](const QString &kind) {
            std::lock_guard lock(mutex);
            reloads << kind;
        });
    }
    void TearDown() override {
        // The roots are locals of the test bodies and are gone by now, so a reload asked for
        // during their destruction still found the fixture alive.
        widgetdata::WidgetReloadTrigger::setReload(widgetdata::WidgetReloadTrigger::liveImplementation());
    }
    // The lock's starting state is decided while the root is built, so a test sets the lock's
    // defaults before calling this.
    std::unique_ptr<app::AppRoot> launch() {
        auto environment = test::privateEnvironment(defaults);
        environment.authenticator = auth;
        return test::makeRoot(std::move(environment));
    }
    // Opens the app-group defaults anew on each call instead of asking the root, so it shows what
    // another process would find there.
    static lock::AppLockSharedState published() {
        const auto group = platform::makeAppGroupDefaults();
        return lock::AppLockSharedState::read(group.get());
    }
};

}  // namespace

TEST_F(AppRootAppLockTest, LaunchedWithTheLockOnItIsLockedAndPublishesIt) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    defaults->setValue(lock::AppLockSettings::delayKey, 60);
    auto root = launch();
    ASSERT_TRUE(root->appLock());
    EXPECT_TRUE(root->appLock()->isLocked());
    EXPECT_TRUE(root->appLock()->isEnabled());
    // The shared state is written apart from the lock's own change; reading it without this wait
    // could find the old content or none.
    root->appLockWriter()->waitUntilWritten();
    // The fields are enabled, locked, the delay in seconds, and a last one left at its empty
    // value.
    EXPECT_EQ(published(), (lock::AppLockSharedState{true, true, 60, {}}));
    {
        // The scope frees the mutex before the unlock below, since that changes the shared state
        // again and a reload callback would need the mutex.
        std::lock_guard lock(mutex);
        // The whole list is compared, so a second reload of either widget, or another order, fails
        // as well.
        EXPECT_EQ(reloads, (QStringList{"MemoryDigestWidget", "StandingAgentWidget"}));
    }
    // The senders and the gate ask the root's controller.
    const auto registry = root->appLockRegistry();
    // Reads the same defaults object the root was given, so the checks below see the root's
    // settings.
    const lock::AppLockSettings settings(defaults);
    // This asks whether the lock is turned on, not whether it is locked now; the gate below asks
    // about the locked state and changes its answer after the unlock.
    EXPECT_TRUE(lock::NotificationContentPolicy::appLockEnabledNow(registry, settings));
    EXPECT_FALSE(lock::AppLockIntentGate::requireUnlocked(QStringLiteral("SearchMemoryIntent"),
                                                          QDateTime::currentMSecsSinceEpoch(), registry, settings));

    // Unlocked through the root's authenticator, the file follows.
    root->appLock()->appBecameActive();
    EXPECT_EQ(test::await(root->appLock()->unlock(true)), platform::AppAuthResult::success);
    // One entry means the launch and the activation did not prompt by themselves; only the
    // explicit unlock did.
    EXPECT_EQ(auth->reasons, QStringList{"Unlock Pellix"});
    root->appLockWriter()->waitUntilWritten();
    // Only the second field has changed: the lock stays enabled with its delay of 60, but is no
    // longer locked.
    EXPECT_EQ(published(), (lock::AppLockSharedState{true, false, 60, {}}));
    EXPECT_TRUE(lock::AppLockIntentGate::requireUnlocked(QStringLiteral("SearchMemoryIntent"),
                                                         QDateTime::currentMSecsSinceEpoch(), registry, settings));
    // Launch work is given time to finish before the root goes out of scope; the other tests end
    // the same way.
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

TEST_F(AppRootAppLockTest, EditingTheGroupFileWhileLockedChangesNothing) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    auto root = launch();
    // The root's own write has to land first, or it could come after the edit below and overwrite
    // it, and the test would prove nothing.
    root->appLockWriter()->waitUntilWritten();
    {
        const auto group = platform::makeAppGroupDefaults();
        // Each value here would open the lock if it were believed: not enabled, not locked, no
        // delay.
        group->setValue(lock::AppLockSharedState::defaultsKey,
                        QByteArray(R"({"enabled":false,"locked":false,"delaySeconds":0})"));
        // Pushes the edit out so that a separately opened handle can see it; a defaults object of
        // another type is left as it is.
        if (auto *file = dynamic_cast<platform::SettingsDefaults *>(group.get())) file->sync();
    }
    // Proves the edit took hold. Without this, the checks below could pass just because the file
    // had never changed.
    ASSERT_FALSE(published().enabled);
    // Going to the front and away again gives the lock the occasions on which it might look at its
    // state anew; it must stay locked through both.
    root->appLock()->appBecameActive();
    root->appLock()->appResignedActive();
    EXPECT_TRUE(root->appLock()->isLocked());
    const auto registry = root->appLockRegistry();
    const lock::AppLockSettings settings(defaults);
    EXPECT_TRUE(lock::NotificationContentPolicy::appLockEnabledNow(registry, settings));
    // With the lock on, the given text is replaced as a whole by a fixed sentence, so no word of
    // it is left.
    EXPECT_EQ(lock::NotificationContentPolicy::body(QStringLiteral("Your week: sailing"),
                                                    lock::NotificationContentPolicy::appLockEnabledNow(registry, settings)),
              QStringLiteral("Open Pellix to read it."));
    EXPECT_FALSE(lock::AppLockIntentGate::requireUnlocked(QStringLiteral("ChatThreadQuery"),
                                                          QDateTime::currentMSecsSinceEpoch(), registry, settings));
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

// The delay rule driven by the application's own activation changes, on the root's clock.
TEST_F(AppRootAppLockTest, ActivationChangesApplyTheDelay) {
    struct Case {
        qint64 delaySeconds;
        qint64 awayMs;
        bool locked;
    };
    // With a delay of 60 s, 30,000 ms away stays open, while 60,000 ms equals the delay and
    // already locks. A delay of 0 locks even when no time has passed.
    for (const Case &c : {Case{60, 30'000, false}, Case{60, 60'000, true}, Case{0, 0, true}}) {
        // The sum only labels a failure, and it differs per case: 90000, 120000 and 0.
        SCOPED_TRACE(c.delaySeconds * 1000 + c.awayMs);
        defaults->setValue(lock::AppLockSettings::enabledKey, true);
        defaults->setValue(lock::AppLockSettings::delayKey, c.delaySeconds);
        // A new clock and a new root for each case, so no time away carries over; only the
        // defaults are shared, and both lock keys are rewritten above.
        auto clock = std::make_shared<platform::TestClock>();
        auto environment = test::privateEnvironment(defaults);
        environment.clock = clock;
        environment.authenticator = auth;
        auto root = test::makeRoot(std::move(environment));
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        // A root launched with the lock on starts locked, so it is opened first; otherwise a
        // locked result below would say nothing about the delay.
        ASSERT_EQ(test::await(root->appLock()->unlock(true)), platform::AppAuthResult::success);
        // Counted after the unlock, so the comparison below sees only what leaving and returning
        // add.
        const qint64 requests = root->appLock()->unlockRequest();
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        EXPECT_FALSE(root->appLock()->isAppActive());
        // The time passes between the two state changes, without any real waiting.
        clock->advance(std::chrono::milliseconds(c.awayMs));
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_EQ(root->appLock()->isLocked(), c.locked);
        // Coming back to a locked application raises exactly one new unlock request; coming back
        // within the delay raises none.
        EXPECT_EQ(root->appLock()->unlockRequest(), requests + (c.locked ? 1 : 0));
        ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }
}

// A pair link that arrives while locked waits: its sheet would open over the lock. It is
// offered once the lock lets go; one that arrives unlocked is offered at once.
TEST_F(AppRootAppLockTest, LinksThatArriveWhileLockedWaitForTheUnlock) {
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    auto root = launch();
    ASSERT_TRUE(root->appLock()->isLocked());
    ASSERT_TRUE(root->ownServers());
    ownservers::PairDetails details;
    details.name = QStringLiteral("Desk");
    details.addresses = {QStringLiteral("192.168.1.20")};
    details.port = 8765;
    details.code = QStringLiteral("12345678");
    // 32 equal bytes in URL-safe base64 without padding give 43 characters, so the fingerprint can
    // stand in a link.
    details.fingerprint = QString::fromLatin1(QByteArray(32, 'k').toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    details.installId = QStringLiteral("desk-1");
    const QString link = details.link();
    // Checks that the link parses. With a malformed link, the empty pending link below would be
    // explained by the parsing and not by the lock.
    ASSERT_TRUE(ownservers::PairDetails::fromLink(link));

    root->handleArguments({link});
    EXPECT_TRUE(root->ownServers()->pendingLink().isEmpty()) << "nothing opens behind the lock";
    root->appLock()->appBecameActive();
    ASSERT_EQ(test::await(root->appLock()->unlock(true)), platform::AppAuthResult::success);
    EXPECT_EQ(root->ownServers()->pendingLink(), link);

    // Unlocked, and only once: the held link is not offered again at the next unlock.
    root->ownServers()->pairWithLink(QStringLiteral("pellix://pair?code=1"));
    // The pending link has to be empty at this point, so that an offer repeated by the next unlock
    // would show.
    ASSERT_TRUE(root->ownServers()->pendingLink().isEmpty());
    root->appLock()->lockNow();
    ASSERT_EQ(test::await(root->appLock()->unlock(true)), platform::AppAuthResult::success);
    EXPECT_TRUE(root->ownServers()->pendingLink().isEmpty());
    // What is spent is the held copy, not the link: the same link arriving again while unlocked is
    // offered at once.
    root->handleArguments({link});
    EXPECT_EQ(root->ownServers()->pendingLink(), link);
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

TEST_F(AppRootAppLockTest, WithoutAnAuthenticatorTheLockCannotBeTurnedOn) {
    // Builds the root directly because launch() would put in the authenticator that always
    // succeeds.
    auto root = test::makeRoot(test::privateEnvironment(defaults));
    EXPECT_FALSE(root->appLock()->isLocked());
    // Turning the lock on is refused and the result is recorded as unavailable, so a user can't be
    // shut behind a lock that nothing can open.
    EXPECT_FALSE(test::await(root->appLock()->enable()));
    EXPECT_EQ(root->appLock()->lastResult(), platform::AppAuthResult::unavailable);
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

namespace {

// Records what it is asked to show, as the desktop's notification service would.
class RecordingNotifications final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList bodies;

public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    // Qt derives the D-Bus signature from these parameter types, so they must match the standard
    // Notify call even though only the body is used.
    uint Notify(const QString &, uint, const QString &, const QString &, const QString &body, const QStringList &,
                const QVariantMap &, int) {
        bodies << body;
        // The count after appending serves as the notification id: 1 for the first, 2 for the
        // second, and so never 0.
        return uint(bodies.size());
    }
};

// One streamed Anthropic reply carrying `text`.
QByteArray streamedReply(const QString &text) {
    // Builds one server-sent event: an event line, a data line with the JSON, and the blank line
    // that ends it.
    auto event = [](const char *name, const nlohmann::json &data) {
        return QByteArray("event: ") + name + "\ndata: " + QByteArray::fromStdString(data.dump()) + "\n\n";
    };
    // The events follow the order of a real stream: message start, one text block opened, filled
    // and closed, then the stop reason and the end. The whole text comes in a single delta.
    return event("message_start", {{"type", "message_start"},
                                   {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                                                {"content", nlohmann::json::array()},
                                                {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}})
        + event("content_block_start", {{"type", "content_block_start"}, {"index", 0},
                                        {"content_block", {{"type", "text"}, {"text", ""}}}})
        + event("content_block_delta", {{"type", "content_block_delta"}, {"index", 0},
                                        {"delta", {{"type", "text_delta"}, {"text", text.toStdString()}}}})
        + event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}})
        + event("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}},
                                  {"usage", {{"output_tokens", 5}}}})
        + event("message_stop", {{"type", "message_stop"}});
}

}  // namespace

// The weekly digest's notification with the lock on, to a notification service of the test's on
// the private session bus its ctest entry starts (run-with-session-bus.sh).
TEST_F(AppRootAppLockTest, TheDigestsNotificationQuotesNothingWhileTheLockIsOn) {
    if (qEnvironmentVariable("PELLIX_PRIVATE_SESSION_BUS") != QLatin1String("1"))
        GTEST_SKIP() << "needs the private session bus of the AppRootAppLockNotification entry";
    QDBusConnection serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "applock-notifications");
    RecordingNotifications service;
    // The object is registered before the name is claimed, so a caller that finds the name also
    // finds something to answer it.
    ASSERT_TRUE(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                          QDBusConnection::ExportAllSlots));
    // Fails if the name is already owned, as it would be on a desktop session with a running
    // notification service.
    ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, streamedReply(QStringLiteral("- You sail a boat called Otter")),
                                 {{"Content-Type", "text/event-stream"}});
    });
    defaults->setValue(QStringLiteral("providers.endpoint.anthropic"), server.url(QStringLiteral("")));
    defaults->setValue(QStringLiteral("allowCloudModelsForBackgroundTasks"), true);
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    auto keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    // The key goes into the same backend object that the root is given below, so it is already
    // there when the root starts.
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-test-key"), QStringLiteral("anthropic")));
    auto environment = test::privateEnvironment(defaults);
    environment.keychain = keychain;
    environment.authenticator = auth;
    auto root = test::makeRoot(std::move(environment));
    // Consent, notification permission and saved memories are all set up before the digest is
    // asked for.
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    ASSERT_TRUE(root->memory().digest);
    ASSERT_TRUE(test::await(root->memory().digest->requestNotificationAuthorization()));
    for (const char *note : {"Sails on Sundays", "Boat is called Otter", "Moored at the north pier"}) {
        auto e = store::MemoryEntry::make();
        e->setContent(QString::fromLatin1(note));
        root->context().insert(e);
    }
    ASSERT_TRUE(root->context().save().has_value());
    const auto outcome = test::await(root->memory().digest->generateAndStore(&root->context(), true));
    // Checked first, so that a digest that was never generated fails here and not as a
    // notification that didn't come.
    ASSERT_EQ(outcome.kind, memory::MemoryDigestService::Outcome::Kind::generated);
    // The service lives on this thread, so its D-Bus calls are delivered by the event loop; a
    // blocking wait would keep Notify from ever running.
    ASSERT_TRUE(test::runUntil([&] { return !service.bodies.isEmpty(); }));
    // The reply named the boat, yet the one notification carries only the fixed sentence.
    EXPECT_EQ(service.bodies, QStringList{"Open Pellix to read it."});
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    // The root goes while the service can still answer it; then the name is given up before the
    // object behind it.
    root.reset();
    serviceBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("applock-notifications"));
}

namespace {

// The title the desktop's media controls read from our MPRIS player, asked by another program.
QString mprisTitle() {
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"),
                {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                 QStringLiteral("org.mpris.MediaPlayer2.pellix.instance%1").arg(QCoreApplication::applicationPid()),
                 QStringLiteral("--object-path"), QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("--method"),
                 QStringLiteral("org.freedesktop.DBus.Properties.Get"), QStringLiteral("org.mpris.MediaPlayer2.Player"),
                 QStringLiteral("Metadata")});
    // The call is answered on this thread: wait by turning the event loop, not by blocking it.
    if (!test::runUntil([&] { return gdbus.state() == QProcess::NotRunning; }, std::chrono::seconds(10))) return {};
    // Also reached when gdbus could not be started; the output is then empty and the fallback text
    // below is returned.
    const QString out = QString::fromUtf8(gdbus.readAllStandardOutput());
    // gdbus prints the entry as 'xesam:title': <'Sailing plans'>, which yields Sailing plans. A
    // title with an apostrophe is printed in double quotes and would not match, so the titles used
    // here have none.
    const QRegularExpression title(QStringLiteral("'xesam:title': <'([^']*)'>"));
    const auto match = title.match(out);
    // The raw output is put into the result, so a failed comparison shows what the player really
    // answered.
    return match.hasMatch() ? match.captured(1) : QStringLiteral("(none in: %1)").arg(out);
}

}  // namespace

// A voice conversation's media controls on the private session bus of the AppRootAppLockNotification
// entry: the chat's title while the lock would show the content, "Voice conversation" while the
// lock is on and the application is not in front, and back when it returns within the delay.
TEST_F(AppRootAppLockTest, TheMediaControlsNameTheChatOnlyWhileTheLockWouldShowIt) {
    if (qEnvironmentVariable("PELLIX_PRIVATE_SESSION_BUS") != QLatin1String("1"))
        GTEST_SKIP() << "needs the private session bus of the AppRootAppLockNotification entry";
    defaults->setValue(lock::AppLockSettings::enabledKey, true);
    defaults->setValue(lock::AppLockSettings::delayKey, 60);
    auto root = launch();
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_EQ(test::await(root->appLock()->unlock(true)), platform::AppAuthResult::success);
    ASSERT_TRUE(root->voice());
    auto headset = root->voice()->headset([] {});
    headset->activate(QStringLiteral("Sailing plans"));
    EXPECT_EQ(mprisTitle(), QStringLiteral("Sailing plans"));
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    // Shows that the neutral title below comes from being away and not from the lock having
    // closed.
    ASSERT_FALSE(root->appLock()->isLocked()) << "within the delay: only away";
    EXPECT_EQ(mprisTitle(), QStringLiteral("Voice conversation"));
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // No second unlock is needed, because the return comes well within the 60 seconds.
    EXPECT_EQ(mprisTitle(), QStringLiteral("Sailing plans"));
    // With the lock off the title stays while away.
    root->appLock()->disable();
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    // The same step away that hid the title before now leaves it, so it is the enabled lock
    // together with being away that hides it.
    EXPECT_EQ(mprisTitle(), QStringLiteral("Sailing plans"));
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    headset->deactivate();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

#include "approotapplock_test.moc"
