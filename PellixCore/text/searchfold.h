#pragma once

#include <QString>

#include <string>

namespace pellix::text {

// Text as user-visible search compares it: ICU's full case folding, then canonical
// decomposition with the nonspacing marks dropped, so "Straße" holds "STRASSE" and "Café"
// holds "cafe". Offsets into the result mean nothing in the original.
QString foldedForSearch(const QString &text);

// The same over UTF-8, appended to out: ASCII bytes are folded in place, only the runs
// between them are decoded (for the store's SQL function, which sees every row).
void appendFoldedUtf8(const char *utf8, qsizetype size, std::string &out);

// Whether text holds query, both folded as above.
bool containsFolded(const QString &text, const QString &query);

}  // namespace pellix::text
