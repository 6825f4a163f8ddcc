/*
 * Checks how a memory pressure level is derived from two kernel texts and how a monitor reports
 * changes in it. The level comes from a pure function of the texts, and the monitor gets its
 * readings from a callback, so both run on made-up figures and by explicit polls.
 */
#include "platform/memorypressure.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::platform;
using Level = MemoryPressure::Level;

namespace {

TEST(MemoryPressure, LevelFromStallsOrElseFromWhatIsAvailable) {
    // MemAvailable over MemTotal gives the share in each name: 12 800 000 of 16 000 000 is 80 %, 1
    // 120 000 is 7 % and 480 000 is 3 %. The tiny MemFree must be ignored, or the 80 % case would
    // look critical.
    const QByteArray meminfo80 = "MemTotal:       16000000 kB\nMemFree: 100 kB\nMemAvailable:   12800000 kB\n";
    const QByteArray meminfo7 = "MemTotal:       16000000 kB\nMemAvailable:    1120000 kB\n";
    const QByteArray meminfo3 = "MemTotal:       16000000 kB\nMemAvailable:     480000 kB\n";
    const auto psi = [](const char *some, const char *full) {
        return QByteArray("some avg10=") + some + " avg60=0.00 avg300=0.00 total=1\nfull avg10=" + full +
               " avg60=0.00 avg300=0.00 total=1\n";
    };
    struct Case {
        const char *label;
        QByteArray pressure, meminfo;
        Level expected;
    };
    // Stall figures win whenever they can be read, even with 3 % left. In the last row neither
    // text is usable, and a total of 0 must not be divided by.
    const std::vector<Case> cases = {
        {"calm", psi("0.00", "0.00"), meminfo80, Level::normal},
        {"some tasks stall", psi("12.50", "3.00"), meminfo80, Level::warning},
        {"every task stalls", psi("40.00", "10.00"), meminfo80, Level::critical},
        {"stalls decide over a low share", psi("0.00", "0.00"), meminfo3, Level::normal},
        {"no stall figures: 7 % left", {}, meminfo7, Level::warning},
        {"no stall figures: 3 % left", {}, meminfo3, Level::critical},
        {"no stall figures: plenty left", {}, meminfo80, Level::normal},
        {"nothing readable", {}, {}, Level::normal},
        {"garbage", "some avg10=abc\n", "MemTotal: 0 kB\n", Level::normal},
    };
    for (const Case &c : cases) EXPECT_EQ(MemoryPressure::levelFrom(c.pressure, c.meminfo), c.expected) << c.label;
}

TEST(MemoryPressureMonitor, TellsSubscribersWhenThePressureRises) {
    std::vector<Level> readings = {Level::normal, Level::warning, Level::warning, Level::critical,
                                   Level::normal, Level::critical};
    std::size_t at = 0;
    // The hour keeps the timer out of the test, so only poll() takes readings. A seventh reading
    // would make at() throw.
    MemoryPressureMonitor monitor(std::chrono::hours(1), [&] { return readings.at(at++); });
    int told = 0, toldOther = 0;
    auto subscription = monitor.subscribe([&] { ++told; });
    auto other = monitor.subscribe([&] { ++toldOther; });
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        monitor.poll();
        seen.push_back(told);
    }
    // Once into warning, once more into critical; not again while it stays.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 1, 2}));
    other.reset();  // a dropped subscription hears nothing more
    // Falling back tells nobody but arms the monitor again, so the next critical reading counts as
    // a new rise.
    monitor.poll();  // back to normal
    monitor.poll();  // critical again
    EXPECT_EQ(told, 3);
    EXPECT_EQ(toldOther, 2);
    // With nobody listening the monitor stops reading.
    subscription.reset();
    monitor.poll();
    EXPECT_EQ(at, readings.size());
}

}  // namespace
