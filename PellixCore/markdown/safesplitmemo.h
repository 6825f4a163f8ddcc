#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

namespace pellix::markdown {

// Where the stable-prefix scan of the previous update stopped, so that the next update reads
// only the bytes that are new.
struct SafeSplitMemo;

// Whether bytes still begin with what memo scanned.
bool resumes(const std::shared_ptr<const SafeSplitMemo> &memo, QByteArrayView bytes);

// The last safe split (an offset in the whole text) of bytes, the text from offset base on; goes
// on from resume when bytes still begin with what resume scanned, and leaves the memo of this
// scan, taken from the split on, in memo. From a base after 0 only a memo that starts there can
// scan: without one the answer is none.
std::optional<qsizetype> scanSafeSplit(const QByteArray &bytes, qsizetype base,
                                       const std::shared_ptr<const SafeSplitMemo> &resume,
                                       std::shared_ptr<const SafeSplitMemo> *memo);

}  // namespace pellix::markdown
