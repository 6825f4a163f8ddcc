// The host's timelines on an injected clock and lock state, and the tray menu's lines.
#include "widgetstore.h"

#include "PellixWidgets_Mac/pellixwidgets.h"
#include "PellixWidgets_Mac/widgettraymenu.h"
#include "support/testsupport.h"

using namespace pellix;
using namespace pellix::widgetshost;
using test::at;

namespace {

// Instants are milliseconds since the epoch, whereas the store's dates are built from seconds;
// now0 is 1'800'000'000 seconds and so lies well after the at() dates.
constexpr Instant now0 = 1'800'000'000'000;
constexpr Instant hour = 3'600'000;

// Stands in for the widgets' host: a saved store with one digest and one agent, plus the folder,
// lock and clock that a test may set. The functions made by services() hold a pointer to this
// object and read those fields when called, so a change made later still counts, and the Host must
// outlive them.
struct Host {
    test::WidgetStore store;
    bool folderAvailable = true;
    lock::AppLockSharedState lock;
    Instant now = now0;

    Host() {
        store.digest("c", QStringLiteral("the digest"), 10);
        store.agent("Brief", 20);
        store.save();
    }
    WidgetRequestServices services() {
        WidgetRequestServices s;
        // This lambda is a coroutine, and it reaches the host through the closure, which is not
        // copied into the coroutine's frame. The closure must therefore live until the task ends.
        // The tests await inside the same expression that creates the services, so the temporary
        // is still alive.
        s.openContainer = [this]() -> QCoro::Task<std::shared_ptr<store::ModelContainer>> {
            std::shared_ptr<store::ModelContainer> container;
            // Without the folder the task still completes, with a null container rather than an
            // error.
            if (folderAvailable)
                if (auto opened = store::ModelContainer::open(store.path())) container = *opened;
            co_return container;
        };
        s.lockState = [this] { return lock; };
        s.now = [this] { return now; };
        return s;
    }
};

}  // namespace

// Both providers must agree on the lock and on the refresh time. That time is an hour ahead unless
// a lock falls due sooner, so a widget does not go on showing its content long after the lock has
// set in.
TEST(WidgetTimelinesTest, TheRefreshIsTheEarlierOfTheHourAndThePendingLock) {
    struct Case {
        const char *name;
        lock::AppLockSharedState lock;
        bool locked;
        Instant refresh;
    };
    // The delay is in seconds, the away time T in milliseconds. For 300 and now0 - 100'000 the
    // lock is due at now0 + 200'000, before the hour. For 14'400 it is due at now0 + 14'399'000,
    // so the hour wins. With T in the future, now0 + 120'000 plus 60'000 gives now0 + 180'000, and
    // the state already counts as locked.
    const std::vector<Case> cases = {
        {"lock off", {false, false, 60, now0 - 1000}, false, now0 + hour},
        {"engaged", {true, true, 60, {}}, true, now0 + hour},
        {"T + D within the hour", {true, false, 300, now0 - 100'000}, false, now0 + 200'000},
        {"T + D beyond the hour", {true, false, 14'400, now0 - 1000}, false, now0 + hour},
        {"away time in the future", {true, false, 60, now0 + 120'000}, true, now0 + 180'000},
        {"in use", {true, false, 60, {}}, false, now0 + hour},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        host.lock = c.lock;
        const auto digest = test::await(MemoryDigestTimelineProvider::timeline(host.services()));
        const auto agent = test::await(StandingAgentTimelineProvider::timeline(host.services()));
        EXPECT_EQ(digest.refreshAfter, c.refresh);
        EXPECT_EQ(agent.refreshAfter, c.refresh);
        EXPECT_EQ(digest.entry.date, now0);
        EXPECT_EQ(digest.entry.data.isLocked, c.locked);
        EXPECT_EQ(agent.entry.data.isLocked, c.locked);
        EXPECT_EQ(digest.entry.data.summary, c.locked ? std::nullopt : std::optional(QStringLiteral("the digest")));
        EXPECT_EQ(agent.entry.data.agentName, c.locked ? std::nullopt : std::optional(QStringLiteral("Brief")));
        // The snapshot shows what the timeline shows.
        EXPECT_EQ(test::await(MemoryDigestTimelineProvider::snapshot(host.services())), digest.entry);
        EXPECT_EQ(test::await(StandingAgentTimelineProvider::snapshot(host.services())), agent.entry);
    }
}

// The missing container is decided before the lock: the lock is engaged here, yet the entry is the
// default one with its flag false. The refresh stays at the hour, so a folder that appears later
// is picked up by then.
TEST(WidgetTimelinesTest, WithoutTheFolderTheEntryIsEmptyAndUnlockedEvenWhileLocked) {
    Host host;
    host.folderAvailable = false;
    host.lock = {true, true, 0, {}};
    const auto digest = test::await(MemoryDigestTimelineProvider::timeline(host.services()));
    EXPECT_EQ(digest.entry, (MemoryDigestEntry{now0, {}}));
    EXPECT_EQ(digest.refreshAfter, now0 + hour);
    const auto agent = test::await(StandingAgentTimelineProvider::timeline(host.services()));
    EXPECT_EQ(agent.entry, (StandingAgentEntry{now0, {}}));
}

// The placeholder takes only a time, no services, so neither the store nor the lock can influence
// it.
TEST(WidgetTimelinesTest, PlaceholdersAreFixedAndNeverLocked) {
    EXPECT_EQ(MemoryDigestTimelineProvider::placeholder(now0),
              (MemoryDigestEntry{now0, {QStringLiteral("Your weekly digest will appear here."), std::nullopt, false}}));
    EXPECT_EQ(StandingAgentTimelineProvider::placeholder(now0),
              (StandingAgentEntry{now0,
                                  {QStringLiteral("Morning Brief"), store::Date(std::chrono::milliseconds(now0)),
                                   QStringLiteral("Today's summary will appear here."), false}}));
    const auto widgets = PellixWidgetsBundle::widgets();
    ASSERT_EQ(widgets.size(), 2);
    EXPECT_EQ(widgets[0].kind, "MemoryDigestWidget");
    EXPECT_EQ(widgets[0].displayName, "Memory Digest");
    EXPECT_EQ(widgets[1].kind, "StandingAgentWidget");
    EXPECT_EQ(widgets[1].description, "Shows your most recently completed Standing Agent run.");
}

TEST(WidgetTrayMenuTest, BodyLinesArePlainWrappedAndCut) {
    using Body = widgetdata::PelWidgetBody;
    // A placeholder is one line, whatever its length.
    EXPECT_EQ(WidgetTrayMenu::bodyLines(Body{QStringLiteral("No digest yet — open Pellix to generate one."), true}),
              QStringList{"No digest yet — open Pellix to generate one."});
    // An empty text gives one empty line, not an empty list.
    EXPECT_EQ(WidgetTrayMenu::bodyLines(Body{QString(), false}), QStringList{QString()});
    // The ampersand is doubled because a menu text takes a single one as the mark of a shortcut
    // key. The line feed becomes a space, and the tags stay as literal text.
    EXPECT_EQ(WidgetTrayMenu::bodyLines(Body{QStringLiteral("Tom & Jerry\nmet <b>here</b>"), false}),
              QStringList{"Tom && Jerry met <b>here</b>"});

    // The phrase has 18 characters, so 28 rounds give 504, far more than four lines of 60 can
    // hold.
    QString words;
    while (words.size() < 500) words += QStringLiteral("lorem ipsum dolor ");
    const QStringList lines = WidgetTrayMenu::bodyLines(Body{words, false});
    ASSERT_EQ(lines.size(), 4);
    for (const QString &line : lines) {
        // The limit includes the ellipsis on the last line, so room for it has to be found within
        // the 60 characters.
        EXPECT_LE(line.size(), 60) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QLatin1Char(' ')));
    }
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("…")));
    // Wrapped at word boundaries: the lines rejoin into the text's start.
    QString rejoined = lines.join(QLatin1Char(' '));
    // Removes the ellipsis, which is one character and not part of the source text.
    rejoined.chop(1);
    EXPECT_TRUE(words.startsWith(rejoined));

    // A word longer than a line is cut at the width; four lines exactly are not marked.
    const QStringList cut = WidgetTrayMenu::bodyLines(Body{QString(130, QLatin1Char('a')), false});
    // 130 characters without a space split into 60, 60 and 10.
    EXPECT_EQ(cut, (QStringList{QString(60, 'a'), QString(60, 'a'), QString(10, 'a')}));
    // With the three joining spaces the text has 243 characters, more than 4 × 60. The spaces fall
    // at the breaks and are dropped, so it still fits and gets no ellipsis.
    const QString four = QStringList{QString(60, 'a'), QString(60, 'b'), QString(60, 'c'), QString(60, 'd')}.join(' ');
    EXPECT_EQ(WidgetTrayMenu::bodyLines(Body{four, false}).last(), QString(60, 'd'));
}
