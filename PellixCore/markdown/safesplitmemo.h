#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

namespace pellix::markdown {

// Where the stable-prefix scan of the previous update stopped, so that the next update reads
// only the bytes that are new.
struct SafeSplitMemo;

// The last safe split of bytes; goes on from resume when bytes still begin with the text that
// resume scanned, and leaves the memo of this scan in memo.
std::optional<qsizetype> scanSafeSplit(const QByteArray &bytes, const std::shared_ptr<const SafeSplitMemo> &resume,
                                       std::shared_ptr<const SafeSplitMemo> *memo);

}  // namespace pellix::markdown
