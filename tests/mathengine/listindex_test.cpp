/*
 * Checks positions in a nested formula and the ranges built on them. An index is a location with
 * an optional sub-index of a given type below it, printed as [2, 1:[3]], and many checks compare
 * that printed form. A range is a starting index with a length, and joining ranges needs them on
 * the same level.
 */
#include "mathengine/mtexception.h"
#include "mathengine/mtmathlistindex.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

using namespace pellix::mathengine;
using I = MTMathListIndex;

TEST(MathListIndex, MovesThroughLevels) {
    EXPECT_EQ(I::level0Index(0)->previous(), nullptr);
    EXPECT_EQ(I::level0Index(0)->next()->description(), u"[1]");
    // For the nucleus type, next() moves the outer location, from [2, 1:[3]] to [3, 1:[3]]; for
    // type 2 it moves the inner one.
    auto nucleus = I::indexAtLocation(2, I::level0Index(3), I::kMTSubIndexTypeNucleus);
    EXPECT_EQ(nucleus->next()->description(), u"[3, 1:[3]]");
    auto other = I::indexAtLocation(2, I::level0Index(3), 2);
    EXPECT_EQ(other->next()->description(), u"[2, 2:[4]]");
    EXPECT_EQ(other->previous()->description(), u"[2, 2:[2]]");
    // An inner 0 does not borrow from the outer 2.
    EXPECT_EQ(I::indexAtLocation(2, I::level0Index(0), 2)->previous(), nullptr);

    auto deep = I::indexAtLocation(2, I::level0Index(0), 1);
    EXPECT_EQ(deep->description(), u"[2, 1:[0]]");
    EXPECT_EQ(deep->levelDown()->description(), u"[2]");
    EXPECT_EQ(I::level0Index(2)->levelDown(), nullptr);
    // The new level goes below the deepest one, and levelDown() takes just that one off again.
    auto up = deep->levelUpWithSubIndex(I::level0Index(5), 3);
    EXPECT_EQ(up->description(), u"[2, 1:[0, 3:[5]]]");
    EXPECT_TRUE(up->hasSubIndexOfType(3));
    EXPECT_FALSE(up->hasSubIndexOfType(4));
    EXPECT_EQ(up->finalIndex(), 5u);
    EXPECT_EQ(up->finalSubIndexType(), 3u);
    EXPECT_EQ(up->levelDown()->description(), u"[2, 1:[0]]");
    // The innermost location decides, here 0, not the outer 7.
    EXPECT_TRUE(I::indexAtLocation(7, I::level0Index(0), 1)->isAtBeginningOfLine());
}

TEST(MathListIndex, EqualityAndHash) {
    auto a = I::indexAtLocation(2, I::level0Index(3), 1), b = I::indexAtLocation(2, I::level0Index(3), 1);
    EXPECT_TRUE(a->isEqualToIndex(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqualToIndex(*I::indexAtLocation(2, I::level0Index(4), 1)));
    EXPECT_FALSE(a->isEqualToIndex(*I::level0Index(2)));
    // Same level means the same path down; the last locations, 3 and 9, do not matter.
    EXPECT_TRUE(a->isAtSameLevel(*I::indexAtLocation(2, I::level0Index(9), 1)));
    EXPECT_FALSE(a->isAtSameLevel(*I::level0Index(2)));
}

TEST(MathListRange, Unions) {
    // The union spans the gap: 2 and 4 to 5 give 2 to 5, a length of 4.
    auto u = MTMathListRange::makeRange(I::level0Index(2), 1)->unionRange(*MTMathListRange::makeRange(I::level0Index(4), 2));
    EXPECT_EQ(u->description(), u"([2], 4)");
    auto v = MTMathListRange::makeRange(I::level0Index(4), 2)->unionRange(*MTMathListRange::makeRange(I::level0Index(2), 1));
    EXPECT_EQ(v->description(), u"([2], 4)");
    EXPECT_EQ(MTMathListRange::makeRangeForIndex(5)->description(), u"([5], 1)");
    EXPECT_EQ(MTMathListRange::makeRangeForRange({3, 2})->finalRange(), (MTNSRange{3, 2}));
    EXPECT_EQ(MTMathListRange::unionRanges({MTMathListRange::makeRangeForIndex(1), MTMathListRange::makeRangeForIndex(7),
                                            MTMathListRange::makeRangeForIndex(3)})
                  ->description(),
              u"([1], 7)");
    auto nested = MTMathListRange::makeRange(I::indexAtLocation(1, I::level0Index(2), 1), 3);
    EXPECT_EQ(nested->subIndexRange()->description(), u"([2], 3)");
    EXPECT_EQ(MTMathListRange::makeRangeForIndex(1)->subIndexRange(), nullptr);
    EXPECT_THROW(nested->unionRange(*MTMathListRange::makeRangeForIndex(1)), MTException);
    EXPECT_THROW(MTMathListRange::unionRanges({}), MTException);
}
