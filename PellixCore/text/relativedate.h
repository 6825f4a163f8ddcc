#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace pellix::text {

// How a relative date is counted and written.
struct RelativeDateForm {
    bool weeks = true;           // 7 to 30 days as weeks; without, days up to 60
    bool nearest = false;        // rounded to the nearest unit, else toward zero
    bool sentenceStart = true;   // capitalised as a sentence's start, else as within one
};

// `at` from `now` in ICU's long relative words in the locale, named where the language has a
// name ("Yesterday", "in 3 days", "5 minutes ago"). Empty when ICU cannot write it.
QString relativeDateText(const QDateTime &at, const QDateTime &now, const QLocale &locale, RelativeDateForm form = {});

}  // namespace pellix::text
