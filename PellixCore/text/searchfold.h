#pragma once

#include <QString>

namespace pellix::text {

// Text as user-visible search compares it: ICU's full case folding, then canonical
// decomposition with the nonspacing marks dropped, so "Straße" holds "STRASSE" and "Café"
// holds "cafe". Offsets into the result mean nothing in the original.
QString foldedForSearch(const QString &text);

// Whether text holds query, both folded as above.
bool containsFolded(const QString &text, const QString &query);

}  // namespace pellix::text
