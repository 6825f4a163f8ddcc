/*
 * Builds and walks positions in nested math lists. A position is a chain of nodes, each naming an
 * atom and, where it goes deeper, the kind of sub-list and the position inside it. The chain
 * operations recurse towards the innermost node and build new nodes on the way back, so existing
 * chains are not modified, though results may share their tails. Ranges pair a start chain with a
 * length at its innermost level, and merging them relies on the level test and the final index.
 */
#include "mtmathlistindex.h"

#include "mtexception.h"

namespace pellix::mathengine {

namespace {
constexpr auto kSource = "MTMathListIndex";
}

MTMathListIndexPtr MTMathListIndex::level0Index(quint64 index) {
    auto i = std::make_shared<MTMathListIndex>();
    i->atomIndex = index;
    return i;
}

MTMathListIndexPtr MTMathListIndex::indexAtLocation(quint64 location, const MTMathListIndexPtr &subIndex,
                                                    quint32 type) {
    auto i = level0Index(location);
    i->subIndexType = type;
    i->subIndex = subIndex;
    return i;
}

// Attaches sub at the innermost node, keeping the path above it: [3] with sub [0] and type 1
// becomes [3, 1:[0]].
MTMathListIndexPtr MTMathListIndex::levelUpWithSubIndex(const MTMathListIndexPtr &sub, quint32 type) const {
    if (subIndexType == kMTSubIndexTypeNone) return indexAtLocation(atomIndex, sub, type);
    return indexAtLocation(atomIndex, subIndex ? subIndex->levelUpWithSubIndex(sub, type) : sub, subIndexType);
}

// Removes the innermost level. A null result from the recursion means the node below was the last
// one, so this node becomes the new end: [3, 1:[0]] gives [3]. A plain [3] gives null.
MTMathListIndexPtr MTMathListIndex::levelDown() const {
    if (subIndexType == kMTSubIndexTypeNone) return nullptr;
    auto down = subIndex ? subIndex->levelDown() : nullptr;
    return down ? indexAtLocation(atomIndex, down, subIndexType) : level0Index(atomIndex);
}

// Steps back within the innermost list and never leaves it: [3, 1:[2]] gives [3, 1:[1]], but [3,
// 1:[0]] gives null. The check for 0 also keeps the unsigned index from wrapping.
MTMathListIndexPtr MTMathListIndex::previous() const {
    if (subIndexType == kMTSubIndexTypeNone) return atomIndex > 0 ? level0Index(atomIndex - 1) : nullptr;
    auto prev = subIndex ? subIndex->previous() : nullptr;
    return prev ? indexAtLocation(atomIndex, prev, subIndexType) : nullptr;
}

MTMathListIndexPtr MTMathListIndex::next() const {
    if (subIndexType == kMTSubIndexTypeNone) return level0Index(atomIndex + 1);
    // A nucleus position moves on by whole atoms and keeps its inner part, so [3, 1:[0]] gives [4,
    // 1:[0]]. Other types step inside: [3, 2:[0]] gives [3, 2:[1]].
    if (subIndexType == kMTSubIndexTypeNucleus) return indexAtLocation(atomIndex + 1, subIndex, subIndexType);
    return indexAtLocation(atomIndex, subIndex ? subIndex->next() : nullptr, subIndexType);
}

bool MTMathListIndex::hasSubIndexOfType(quint32 type) const {
    if (subIndexType == type) return true;
    return subIndex && subIndex->hasSubIndexOfType(type);
}

// True when both chains end in the same list. Atom indexes must agree on the way down but may
// differ at the end: [3, 1:[0]] matches [3, 1:[5]], not [4, 1:[0]].
bool MTMathListIndex::isAtSameLevel(const MTMathListIndex &other) const {
    if (subIndexType != other.subIndexType) return false;
    if (subIndexType == kMTSubIndexTypeNone) return true;
    if (atomIndex != other.atomIndex) return false;
    if (!subIndex || !other.subIndex) return !subIndex && !other.subIndex;
    return subIndex->isAtSameLevel(*other.subIndex);
}

quint64 MTMathListIndex::finalIndex() const {
    return subIndexType == kMTSubIndexTypeNone || !subIndex ? atomIndex : subIndex->finalIndex();
}

quint32 MTMathListIndex::finalSubIndexType() const {
    // Stops one node before the end, because the last node has no sub-list and its type would say
    // nothing.
    return subIndex && subIndex->subIndex ? subIndex->finalSubIndexType() : subIndexType;
}

bool MTMathListIndex::isEqualToIndex(const MTMathListIndex &other) const {
    if (atomIndex != other.atomIndex || subIndexType != other.subIndexType) return false;
    if (!subIndex || !other.subIndex) return !subIndex && !other.subIndex;
    return subIndex->isEqualToIndex(*other.subIndex);
}

// Uses the same fields as isEqualToIndex, so equal chains hash alike; [3] gives 2883. Overflow
// wraps, which is well defined for unsigned values.
quint64 MTMathListIndex::hash() const {
    return (atomIndex * 31 + subIndexType) * 31 + (subIndex ? subIndex->hash() : 0);
}

QString MTMathListIndex::description() const {
    if (!subIndex) return QStringLiteral("[%1]").arg(atomIndex);
    return QStringLiteral("[%1, %2:%3]").arg(atomIndex).arg(subIndexType).arg(subIndex->description());
}

MTMathListRangePtr MTMathListRange::makeRange(const MTMathListIndexPtr &start, quint64 length) {
    return std::make_shared<MTMathListRange>(start, length);
}

MTMathListRangePtr MTMathListRange::makeRangeForIndex(quint64 index) {
    return makeRange(MTMathListIndex::level0Index(index), 1);
}

MTMathListRangePtr MTMathListRange::makeRangeForRange(MTNSRange range) {
    return makeRange(MTMathListIndex::level0Index(range.location), range.length);
}

// Drops the outermost level and keeps the length: ([3, 1:[2]], 4) becomes ([2], 4).
MTMathListRangePtr MTMathListRange::subIndexRange() const {
    if (m_start->subIndexType == MTMathListIndex::kMTSubIndexTypeNone || !m_start->subIndex) return nullptr;
    return makeRange(m_start->subIndex, m_length);
}

MTMathListRangePtr MTMathListRange::unionRange(const MTMathListRange &other) const {
    if (!m_start->isAtSameLevel(*other.m_start))
        MTRaiseInconsistency(QStringLiteral("Cannot union ranges at different levels: %1, %2")
                                 .arg(description(), other.description()),
                             kSource);
    const MTNSRange a = finalRange(), b = other.finalRange();
    // A gap between the ranges is covered too: (0, 1) and (5, 1) give location 0, end 6 and so
    // length 6.
    const quint64 location = std::min(a.location, b.location);
    const quint64 end = std::max(a.location + a.length, b.location + b.length);
    const MTMathListIndexPtr start = location == a.location ? m_start : other.m_start;
    if (location != a.location && location != b.location)
        MTRaiseInconsistency(QStringLiteral("Union range does not start at either range"), kSource);
    return makeRange(start, end - location);
}

MTMathListRangePtr MTMathListRange::unionRanges(const std::vector<MTMathListRangePtr> &ranges) {
    if (ranges.empty()) MTRaiseInconsistency(QStringLiteral("Need to union at least one range"), kSource);
    MTMathListRangePtr result = ranges.front();
    // Each range is checked against the running union, so all must be at one level. A single range
    // is returned as the same object.
    for (size_t i = 1; i < ranges.size(); ++i) result = result->unionRange(*ranges[i]);
    return result;
}

QString MTMathListRange::description() const {
    return QStringLiteral("(%1, %2)").arg(m_start->description()).arg(m_length);
}

}  // namespace pellix::mathengine
