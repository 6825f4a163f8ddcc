#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace pellix::shareviews {

// `at` from `now` in the locale's long relative words, named where the language has a name
// ("tomorrow", "in 3 days", "yesterday"), for the middle of a sentence.
QString shareRelativeDate(const QDateTime &at, const QDateTime &now, const QLocale &locale = QLocale());

}  // namespace pellix::shareviews
