#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

namespace pellix::markdown {

// Where the stable-prefix scan of the previous update stopped, so that the next update reads
// only the bytes that are new.
struct SafeSplitMemo;

// The bytes the memo scanned (the text from its offset on, to the end of the text it was made
// for) and how many UTF-16 units of the text they encode; the next update encodes only the text
// after them. Taken from the memo when it is the only holder, copied otherwise.
QByteArray takeScannedBytes(std::shared_ptr<SafeSplitMemo> &memo);
qsizetype scannedChars(const SafeSplitMemo &memo);
QByteArrayView scannedBytes(const SafeSplitMemo &memo);
// The last line start after the memo's split (an offset in the whole text) where a list item or
// a table row opens for certain and every other reader is between blocks: the items or rows
// before it are settled. None when there is no such line.
std::optional<qsizetype> innerSplit(const SafeSplitMemo &memo);
// The last line start after the memo's split (an offset in the whole text) that goes on a
// paragraph, in a quote or not, with every other reader between blocks and no formula, code
// span or widget open: whether the lines before it are settled is the parser's to check.
std::optional<qsizetype> paragraphLineSplit(const SafeSplitMemo &memo);

// The last safe split (an offset in the whole text) of bytes, the text from offset base on; goes
// on from resume, whose bytes the caller has checked to begin bytes, and leaves the memo of this
// scan, taken from the split on, in memo, with chars (the UTF-16 length of bytes) less what lies
// before the split. From a base after 0 only a memo that starts there can scan: without one the
// answer is none.
std::optional<qsizetype> scanSafeSplit(QByteArray bytes, qsizetype base, qsizetype chars,
                                       const std::shared_ptr<SafeSplitMemo> &resume,
                                       std::shared_ptr<SafeSplitMemo> *memo);

// The UTF-16 length of text that toUtf8 gave these bytes (an unpaired surrogate became one
// replacement character). Not decoded: that would drop a byte order mark at the start.
qsizetype utf16Length(QByteArrayView utf8);

}  // namespace pellix::markdown
