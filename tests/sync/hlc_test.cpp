/*
 * Checks hybrid logical clock stamps: their text form, their ordering, and how a clock moves on
 * local ticks and received stamps. The single-threaded clock cases share one settable wall time
 * and one list of persisted pairs, so each expected state follows from the steps before it. The
 * last test drives one clock from four threads and checks that neither the persisted pairs nor any
 * thread's own stamps repeat or go back.
 */
#include "sync/hlc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace pellix::sync;

namespace {

// The clocks made here capture this object's address, so it must outlive them and stay where it
// is. Changing now affects all of them at once.
struct FakeClock {
    std::int64_t now = 1000;
    std::vector<std::pair<std::int64_t, std::int64_t>> persisted;
    HlcClock make(std::optional<std::pair<std::int64_t, std::int64_t>> initial = std::nullopt) {
        return HlcClock(QStringLiteral("linux-0a1b2c3d4e5f"), [this] { return now; }, initial,
                        [this](std::int64_t l, std::int64_t c) { persisted.emplace_back(l, c); });
    }
};

}  // namespace

TEST(Hlc, TextFormAndParse) {
    EXPECT_EQ((Hlc{42, 7, QStringLiteral("mac-0a1b2c3d4e5f")}).encode(), QStringLiteral("0000000000042:00007:mac-0a1b2c3d4e5f"));
    EXPECT_EQ((Hlc{5, 0, QStringLiteral("n")}).encode(), QStringLiteral("0000000000005:00000:n"));
    // The 13 and 5 digits that encode pads to are not upper limits: 16 and 6 digits still parse.
    EXPECT_EQ(Hlc::parse(QStringLiteral("1234567890123456:123456:a_B-9")), (Hlc{1234567890123456, 123456, QStringLiteral("a_B-9")}));
    // The signed cases keep the usual field widths, so checking lengths and then converting to a
    // number would wrongly let them through.
    const char *bad[] = {"0000000000005:00000", "0000000000005:00000:n:x", "0000000000005::n", ":00000:n", "0000000000005:00000:",
                         "000000000005:00000:n", "00000000000005000:00000:n", "0000000000005:0000000:n",
                         "0000000000005:00000:nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "0000000000005:00000:a.b",
                         "0000000000005:00000:a b", "0000000000005:00000:\xC3\xA9", "-000000000005:00000:n",
                         "000000000000 5:00000:n", "0000000000005:+0000:n", "0000000000005:\xD9\xA1:n"};
    for (const char *b : bad) EXPECT_EQ(Hlc::parse(QString::fromUtf8(b)), std::nullopt) << b;
    // A node of 36 characters is still accepted, while the longer one in the list above is not.
    EXPECT_TRUE(Hlc::parse(QString(36, QLatin1Char('n')).prepend(QStringLiteral("0000000000005:00000:"))));
}

TEST(Hlc, OrderPlatformAndOldest) {
    EXPECT_LT((Hlc{1, 9, QStringLiteral("z")}), (Hlc{2, 0, QStringLiteral("a")}));
    EXPECT_LT((Hlc{1, 1, QStringLiteral("z")}), (Hlc{1, 2, QStringLiteral("a")}));
    // Nodes break ties by character code, where "B" (0x42) precedes "a" (0x61); a locale-aware
    // comparison could reverse this and make devices disagree.
    EXPECT_LT((Hlc{1, 1, QStringLiteral("B")}), (Hlc{1, 1, QStringLiteral("a")}));
    EXPECT_LT((Hlc{1, 1, QStringLiteral("a")}), (Hlc{1, 1, QStringLiteral("ab")}));
    EXPECT_EQ((Hlc{0, 0, QStringLiteral("mac-0a1b")}).platform(), QStringLiteral("mac"));
    EXPECT_EQ((Hlc{0, 0, QStringLiteral("node")}).platform(), QStringLiteral("node"));
    // An empty part before the first dash is skipped, not returned as the platform.
    EXPECT_EQ((Hlc{0, 0, QStringLiteral("-linux-x")}).platform(), QStringLiteral("linux"));
    EXPECT_EQ(Hlc::oldest(QStringLiteral("n")), (Hlc{0, 0, QStringLiteral("n")}));
    const QString id = HlcClock::newNodeId(QStringLiteral("linux"));
    // 18 is the 6 characters of "linux-" plus 12 generated ones.
    EXPECT_TRUE(id.startsWith(QStringLiteral("linux-")) && id.size() == 18) << id.toStdString();
    EXPECT_TRUE(Hlc::parse(QStringLiteral("0000000000000:00000:") + id));
    EXPECT_NE(id, HlcClock::newNodeId(QStringLiteral("linux")));
}

TEST(HlcClock, TickAndReceiveOnAFakeClock) {
    FakeClock f;
    HlcClock clock = f.make();
    EXPECT_TRUE(f.persisted.empty());
    EXPECT_EQ(clock.tick(), (Hlc{1000, 0, clock.node()}));
    EXPECT_EQ(clock.tick(), (Hlc{1000, 1, clock.node()}));
    EXPECT_EQ(clock.tick(), (Hlc{1000, 2, clock.node()}));

    // The counter stops at 99,999, so the next tick carries into the time: 1000 becomes 1001 and
    // the counter restarts at 0.
    HlcClock full = f.make(std::pair{1000, 99'999});
    EXPECT_EQ(full.tick(), (Hlc{1001, 0, full.node()}));
    f.now = 500;  // the wall clock went back
    EXPECT_EQ(full.tick(), (Hlc{1001, 1, full.node()}));

    f.now = 1'000'000;
    HlcClock skew = f.make();
    skew.receive(Hlc{f.now + 2 * 86'400'000, 5, QStringLiteral("x")});
    EXPECT_TRUE(skew.skewDetected());
    // A remote time two days ahead is cut to one day (86,400,000 ms) past the wall clock, while
    // its counter still counts: 5 + 1 = 6.
    EXPECT_EQ(skew.state(), (std::pair<std::int64_t, std::int64_t>{f.now + 86'400'000, 6}));

    HlcClock ahead = f.make(std::pair{2'000'000, 4});  // l >= pt, remote older than both
    ahead.receive(Hlc{10, 50, QStringLiteral("x")});
    EXPECT_EQ(ahead.state(), (std::pair<std::int64_t, std::int64_t>{2'000'000, 5}));
    EXPECT_FALSE(ahead.skewDetected());
    HlcClock behind = f.make(std::pair{10, 4});  // the wall clock alone is ahead
    behind.receive(Hlc{10, 50, QStringLiteral("x")});
    EXPECT_EQ(behind.state(), (std::pair<std::int64_t, std::int64_t>{f.now, 0}));
    HlcClock same = f.make(std::pair{f.now + 5, 4});  // equal to the remote: max counter + 1
    same.receive(Hlc{f.now + 5, 9, QStringLiteral("x")});
    EXPECT_EQ(same.state(), (std::pair<std::int64_t, std::int64_t>{f.now + 5, 10}));
    HlcClock remote = f.make();  // the remote alone is ahead
    remote.receive(Hlc{f.now + 7, 3, QStringLiteral("x")});
    EXPECT_EQ(remote.state(), (std::pair<std::int64_t, std::int64_t>{f.now + 7, 4}));
    // The carry applies to receive as well: 99,999 + 1 does not fit, so the time goes from now + 7
    // to now + 8.
    HlcClock overflow = f.make();
    overflow.receive(Hlc{f.now + 7, 99'999, QStringLiteral("x")});
    EXPECT_EQ(overflow.state(), (std::pair<std::int64_t, std::int64_t>{f.now + 8, 0}));

    // One persist per step, with the new pair.
    EXPECT_EQ(f.persisted.size(), 3u + 2u + 6u);
    // All the clocks append to the same list, so its last entry belongs to the clock that moved
    // last.
    EXPECT_EQ(f.persisted.back(), overflow.state());
}

TEST(HlcClock, FourThreadsGetStrictlyIncreasingStamps) {
    // Dividing by 64 makes 64 readings in a row share one time, which forces the counter to
    // separate stamps.
    std::atomic<std::int64_t> wall{0};
    std::atomic<int> persists{0};
    std::int64_t lastL = -1, lastC = -1;
    bool monotonic = true;
    HlcClock clock(QStringLiteral("linux-000000000000"), [&] { return wall.fetch_add(1) / 64; }, std::nullopt,
                   [&](std::int64_t l, std::int64_t c) {  // under the clock's lock
                       if (std::pair{l, c} <= std::pair{lastL, lastC}) monotonic = false;
                       lastL = l;
                       lastC = c;
                       ++persists;
                   });
    constexpr int perThread = 100'000;
    // Sized before the threads start and never resized, so each thread can append to its own inner
    // vector without a lock.
    std::vector<std::vector<Hlc>> issued(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Odd rounds receive and even ones tick, so both paths compete for the clock. Each
                // persists once, giving 4 * 100,000 calls in total.
                if (i % 2) clock.receive(Hlc{i / 8, i % 7, QStringLiteral("peer")});
                else issued[std::size_t(t)].push_back(clock.tick());
            }
        });
    // The flag and the stamp lists are plain data, so they are read only after every thread has
    // ended.
    for (auto &th : threads) th.join();
    EXPECT_EQ(persists.load(), 4 * perThread);
    EXPECT_TRUE(monotonic);
    for (const auto &stamps : issued)
        for (std::size_t i = 1; i < stamps.size(); ++i) ASSERT_LT(stamps[i - 1], stamps[i]);
}
