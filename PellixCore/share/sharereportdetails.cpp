/*
 * Strips key-like text from a report's details, trims what is left and cuts it to length.
 */
#include "share/sharereportdetails.h"

#include "share/sharereader.h"

#include <QRegularExpression>

namespace pellix::share {

std::optional<QString> ShareReportDetails::prepared(const std::optional<QString> &details) {
    if (!details) return std::nullopt;
    static const QRegularExpression fragment(QStringLiteral("#k=\\S*"));
    // The lookarounds demand a run of exactly 43, so a 44-character word stays whole.
    static const QRegularExpression keyShape(QStringLiteral("(?<![A-Za-z0-9_-])[A-Za-z0-9_-]{43}(?![A-Za-z0-9_-])"));
    QString text = *details;
    text.remove(fragment);
    text.remove(keyShape);
    text = ShareReader::trimmedText(text);
    if (text.isEmpty()) return std::nullopt;
    qsizetype end = 0;
    // Steps over surrogate pairs as one scalar, so 500 emoji end at index 1000 and no pair is
    // split.
    for (int scalars = 0; end < text.size() && scalars < maxScalars; ++scalars)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(end);
}

}  // namespace pellix::share
