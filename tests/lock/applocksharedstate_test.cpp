/*
 * Exercises the lock state that writers and readers exchange as JSON bytes under one key: its
 * exact encoding, what a reader concludes from missing or unreadable data, and when an unlocked
 * state turns locked. Readers take a store pointer that may be null and the current time as an
 * argument. The last two tests follow a published state through the writer, which stores it and
 * then signals two widget kinds, and a live reload to its receiver. Both set process-wide hooks
 * that capture locals, so they must undo that before ending.
 */
#include "lock/applocksharedstate.h"
#include "lock/applockintentgate.h"
#include "widgetdata/widgetreloadtrigger.h"

#include "support/testsupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using namespace pellix::lock;
using pellix::platform::InMemoryDefaults;

namespace {
constexpr Instant t = 1'800'000'000'123;
const QString key = AppLockSharedState::defaultsKey;
}  // namespace

TEST(AppLockSharedState, ExampleBytesAndRoundTripToTheMillisecond) {
    const AppLockSharedState front{true, false, 60, std::nullopt};
    EXPECT_EQ(front.encoded(), QByteArray(R"({"enabled":true,"locked":false,"delaySeconds":60})"));
    const AppLockSharedState away{true, false, 60, t};
    // The departure is written in seconds since the start of 2001 UTC, not 1970: 1,800,000,000.123
    // - 978,307,200 = 821,692,800.123. The odd 123 ms in t shows that the fraction survives.
    EXPECT_EQ(away.encoded(), QByteArray(R"({"enabled":true,"locked":false,"delaySeconds":60,"awaySince":821692800.123})"));
    InMemoryDefaults d;
    AppLockSharedState::write(away, &d);
    EXPECT_EQ(d.value(key).typeId(), QMetaType::QByteArray);
    EXPECT_EQ(AppLockSharedState::read(&d), away);
    // Through the INI file as well, where the bytes must stay bytes.
    QTemporaryDir dir;
    {
        pellix::platform::SettingsDefaults file(QDir(dir.path()).filePath(QStringLiteral("group.ini")));
        AppLockSharedState::write(away, &file);
    }
    pellix::platform::SettingsDefaults reopened(QDir(dir.path()).filePath(QStringLiteral("group.ini")));
    EXPECT_EQ(AppLockSharedState::read(&reopened), away);
}

// Nothing stored reads as lock off; a value under the key that cannot be read reads as locked,
// so a damaged copy never shows content.
TEST(AppLockSharedState, NothingStoredReadsAsOffAndAnUnreadableValueAsLocked) {
    const AppLockSharedState off{};
    // What read puts in place of an unreadable value: enabled and locked, with no departure, so no
    // passage of time opens it.
    const AppLockSharedState damaged{true, true, 0, {}};
    EXPECT_EQ(AppLockSharedState::read(nullptr), off);
    InMemoryDefaults d;
    EXPECT_EQ(AppLockSharedState::read(&d), off);
    EXPECT_FALSE(AppLockSharedState::isContentLockedNow(&d, t));
    // The text itself would decode as lock off, so only its type can make this read as damaged.
    d.setValue(key, QStringLiteral(R"({"enabled":false,"locked":false,"delaySeconds":0})"));
    EXPECT_EQ(AppLockSharedState::read(&d), damaged) << "a text value is not the stored bytes";
    // An expected nullopt means the bytes are refused. Key order and unknown keys do not matter
    // and a null departure equals none, but a missing delay, a wrong type, a fractional delay or
    // an out-of-range departure rejects the whole value instead of falling back field by field.
    const std::vector<std::pair<QByteArray, std::optional<AppLockSharedState>>> cases{
        {R"({"enabled":true,"locked":true,"delaySeconds":60,"awaySince":null})", AppLockSharedState{true, true, 60, {}}},
        {R"({"locked":true,"enabled":true,"delaySeconds":5,"extra":[1]})", AppLockSharedState{true, true, 5, {}}},
        {R"({"enabled":false,"locked":false,"delaySeconds":0})", off},
        {R"({"enabled":true,"locked":true})", std::nullopt},
        {R"({"enabled":"yes","locked":true,"delaySeconds":60})", std::nullopt},
        {R"({"enabled":true,"locked":true,"delaySeconds":60.5})", std::nullopt},
        {R"({"enabled":true,"locked":true,"delaySeconds":60,"awaySince":"today"})", std::nullopt},
        {R"({"enabled":true,"locked":true,"delaySeconds":60,"awaySince":1e300})", std::nullopt},
        {R"([true])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[bytes, expected] : cases) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_EQ(AppLockSharedState::decoded(bytes), expected);
        d.setValue(key, bytes);
        EXPECT_EQ(AppLockSharedState::read(&d), expected.value_or(damaged));
        // Taking enabled as the expected answer works only because each enabled state in this
        // table, the damaged one included, is also locked. A row with enabled true and locked
        // false would need separate expectations.
        const bool locked = expected.value_or(damaged).enabled;
        EXPECT_EQ(AppLockSharedState::isContentLockedNow(&d, t), locked);
        EXPECT_EQ(AppLockSharedState::isContentLockedForLiveActivity(false, &d, t), locked);
        EXPECT_EQ(NotificationContentPolicy::appLockEnabledNow(&d), locked);
    }
}

TEST(AppLockSharedState, WriteIntoAnAbsentSuiteStoresNothing) {
    AppLockSharedState::write(AppLockSharedState{true, true, 0, {}}, nullptr);  // no crash, nothing to see
    EXPECT_FALSE(AppLockSharedState::isContentLockedNow(nullptr, t));
}

TEST(AppLockSharedState, ContentLockAndNextTransition) {
    const AppLockSharedState away{true, false, 60, t};
    EXPECT_FALSE(away.isContentLocked(t + 59'000));
    EXPECT_TRUE(away.isContentLocked(t + 60'000));
    EXPECT_TRUE(away.isContentLocked(t - 1)) << "a clock set back locks";
    EXPECT_EQ(away.nextLockTransition(t - 5'000), t + 60'000);
    EXPECT_EQ(away.nextLockTransition(t + 59'999), t + 60'000);
    // Only a transition still ahead is reported: at t + 60,000 the lock has already begun, so
    // there is none.
    EXPECT_FALSE(away.nextLockTransition(t + 60'000));
    EXPECT_FALSE(away.nextLockTransition(t + 61'000));
    const AppLockSharedState locked{true, true, 60, t};
    EXPECT_TRUE(locked.isContentLocked(t - 100'000'000));
    EXPECT_FALSE(locked.nextLockTransition(t - 1));
    EXPECT_FALSE((AppLockSharedState{false, false, 60, t}).nextLockTransition(t));
    EXPECT_FALSE((AppLockSharedState{true, false, 60, {}}).nextLockTransition(t));
    // A delay read from the file cannot overflow the sum.
    EXPECT_TRUE((AppLockSharedState{true, false, std::numeric_limits<qint64>::max(), t}).nextLockTransition(t));
}

TEST(AppLockSharedState, LiveActivityRule) {
    InMemoryDefaults d;
    // Unlocked and with no departure, this state counts as open by itself, so the lock reported
    // for an inactive activity comes from enabled alone.
    AppLockSharedState::write(AppLockSharedState{true, false, 3600, {}}, &d);
    EXPECT_TRUE(AppLockSharedState::isContentLockedForLiveActivity(false, &d, t)) << "inactive, lock on";
    EXPECT_FALSE(AppLockSharedState::isContentLockedForLiveActivity(true, &d, t)) << "active, unlocked, in front";
    AppLockSharedState::write(AppLockSharedState{true, true, 3600, {}}, &d);
    EXPECT_TRUE(AppLockSharedState::isContentLockedForLiveActivity(true, &d, t));
    AppLockSharedState::write(AppLockSharedState{false, false, 0, {}}, &d);
    EXPECT_FALSE(AppLockSharedState::isContentLockedForLiveActivity(false, &d, t));
    EXPECT_FALSE(AppLockSharedState::isContentLockedForLiveActivity(false, nullptr, t));
}

TEST(AppLockSharedStateWriter, WritesInOrderEachFollowedByBothReloads) {
    auto suite = std::make_shared<InMemoryDefaults>();
    std::mutex m;
    QStringList events;
    pellix::widgetdata::WidgetReloadTrigger::setReload([&](const QString &kind) {
        std::lock_guard lock(m);
        // Reading the suite inside the callback ties each signal to what was stored at that
        // moment: both events of the first publish show 60, so the second write came after them.
        const auto s = AppLockSharedState::read(suite.get());
        events << kind + QStringLiteral("@") + QString::number(s.delaySeconds);
    });
    AppLockSharedStateWriter writer([suite] { return suite; });
    writer.publish(AppLockSharedState{true, true, 60, {}});
    writer.publish(AppLockSharedState{true, true, 300, {}});
    // The events are read and the hook replaced only once the writer is done, since the callback
    // uses this function's locals.
    writer.waitUntilWritten();
    pellix::widgetdata::WidgetReloadTrigger::setReload(pellix::widgetdata::WidgetReloadTrigger::liveImplementation());
    EXPECT_EQ(events, (QStringList{"MemoryDigestWidget@60", "StandingAgentWidget@60", "MemoryDigestWidget@300",
                                   "StandingAgentWidget@300"}));
}

TEST(WidgetReloadTrigger, LiveFormReachesTheHostOnTheMainThread) {
    QObject host;
    QStringList got;
    bool onMain = true;
    pellix::widgetdata::WidgetReloadTrigger::setLiveReceiver(&host, [&](const QString &kind) {
        onMain = onMain && QThread::currentThread() == host.thread();
        got << kind;
    });
    // Joining first fixes the order of the two kinds. It also blocks the receiver's thread, so a
    // reload that waited for the receiver to run would hang here.
    std::thread([] { pellix::widgetdata::WidgetReloadTrigger::reload(QStringLiteral("MemoryDigestWidget")); }).join();
    pellix::widgetdata::WidgetReloadTrigger::reload(QStringLiteral("StandingAgentWidget"));
    EXPECT_TRUE(got.isEmpty()) << "posted, never run inside the caller";
    EXPECT_TRUE(pellix::test::runUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got, (QStringList{"MemoryDigestWidget", "StandingAgentWidget"}));
    EXPECT_TRUE(onMain);
    // The receiver captures locals by reference, so it must be dropped before they go.
    pellix::widgetdata::WidgetReloadTrigger::setLiveReceiver(nullptr, {});
}
