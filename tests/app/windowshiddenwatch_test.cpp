// The out-of-sight signal over real windows on the offscreen platform.
#include "Pellix_Mac/shell/windowshiddenwatch.h"

#include "support/testsupport.h"

#include <QWindow>

#include <gtest/gtest.h>

using namespace pellix;

TEST(WindowsHiddenWatchTest, EveryWindowHiddenOrMinimisedIsToldOnce) {
    shell::WindowsHiddenWatch watch;
    int told = 0;
    auto subscription = watch.subscribe([&] { ++told; });
    QWindow a, b;
    a.resize(100, 100);
    b.resize(100, 100);
    a.show();
    b.show();
    // A fixed wait, because the point is that nothing is told; where a call is expected, runUntil
    // polls for it.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(told, 0);
    a.hide();
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(told, 0);  // one is still in sight
    b.setWindowStates(Qt::WindowMinimized);
    ASSERT_TRUE(test::runUntil([&] { return told == 1; }));
    b.hide();
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(told, 1);  // still the same moment
    // One window back in sight arms the watch again. b stays hidden, so hiding a alone takes the
    // count from 1 to 2.
    a.show();
    test::spinFor(std::chrono::milliseconds(50));
    a.hide();
    ASSERT_TRUE(test::runUntil([&] { return told == 2; }));
    // With the subscription gone, the same show and hide of a leaves the count at 2.
    subscription.reset();
    a.show();
    test::spinFor(std::chrono::milliseconds(50));
    a.hide();
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(told, 2);
}
