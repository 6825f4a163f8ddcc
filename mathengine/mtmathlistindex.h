#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::mathengine {

class MTMathListIndex;
using MTMathListIndexPtr = std::shared_ptr<MTMathListIndex>;

// A position in a math list, possibly inside an atom's sub-list.
class MTMathListIndex {
public:
    enum SubIndexType : quint32 { kMTSubIndexTypeNone = 0, kMTSubIndexTypeNucleus = 1 };

    quint32 subIndexType = kMTSubIndexTypeNone;
    quint64 atomIndex = 0;
    MTMathListIndexPtr subIndex;

    static MTMathListIndexPtr level0Index(quint64 index);
    static MTMathListIndexPtr indexAtLocation(quint64 location, const MTMathListIndexPtr &subIndex, quint32 type);

    MTMathListIndexPtr levelUpWithSubIndex(const MTMathListIndexPtr &subIndex, quint32 type) const;
    MTMathListIndexPtr levelDown() const;
    MTMathListIndexPtr previous() const;
    MTMathListIndexPtr next() const;
    bool hasSubIndexOfType(quint32 type) const;
    bool isAtBeginningOfLine() const { return finalIndex() == 0; }
    bool isAtSameLevel(const MTMathListIndex &other) const;
    quint64 finalIndex() const;
    quint32 finalSubIndexType() const;
    bool isEqualToIndex(const MTMathListIndex &other) const;
    quint64 hash() const;
    QString description() const;
};

struct MTNSRange {
    quint64 location = 0;
    quint64 length = 0;
    bool operator==(const MTNSRange &) const = default;
};

// A run of positions: a start and a length counted at the start's innermost level.
class MTMathListRange;
using MTMathListRangePtr = std::shared_ptr<MTMathListRange>;

class MTMathListRange {
public:
    MTMathListRange(MTMathListIndexPtr start, quint64 length) : m_start(std::move(start)), m_length(length) {}
    static MTMathListRangePtr makeRange(const MTMathListIndexPtr &start, quint64 length = 1);
    static MTMathListRangePtr makeRangeForIndex(quint64 index);
    static MTMathListRangePtr makeRangeForRange(MTNSRange range);
    // The union of all, folded from the first; at least one range.
    static MTMathListRangePtr unionRanges(const std::vector<MTMathListRangePtr> &ranges);

    const MTMathListIndexPtr &start() const { return m_start; }
    quint64 length() const { return m_length; }
    MTMathListRangePtr subIndexRange() const;
    MTNSRange finalRange() const { return {m_start->finalIndex(), m_length}; }
    // The smallest range covering both; the starts must be at the same level.
    MTMathListRangePtr unionRange(const MTMathListRange &other) const;
    QString description() const;

private:
    MTMathListIndexPtr m_start;
    quint64 m_length;
};

}  // namespace pellix::mathengine
