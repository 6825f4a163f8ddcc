#include "shareviews/sharerelativedate.h"

#include "text/relativedate.h"

namespace pellix::shareviews {

QString shareRelativeDate(const QDateTime &at, const QDateTime &now, const QLocale &locale) {
    // Days are counted to the nearest whole day from now, so a link expiring in 30 hours reads
    // "tomorrow".
    const QString words = text::relativeDateText(at, now, locale, {.weeks = false, .nearest = true, .sentenceStart = false});
    return words.isEmpty() ? locale.toString(at, QLocale::LongFormat) : words;
}

}  // namespace pellix::shareviews
