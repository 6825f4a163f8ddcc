#pragma once

#include "store/storevalue.h"

#include <QString>

namespace pellix::exports {

// The dates of a transcript in the user's locale, as the platform's date formatter writes them:
// the export time with the long date and short time styles, a message's time with the short
// time style alone. Locale and time zone default to the user's; tests pass fixed ones.
struct TranscriptDates {
    QString localeName;  // an ICU locale id such as "en_GB"; empty = QLocale()'s
    QString timeZoneId;  // an Olson id such as "Europe/London"; empty = the system's

    QString exportTime(store::Date when) const;
    QString messageTime(store::Date when) const;
    // A date alone, in the medium or short style.
    QString mediumDate(store::Date when) const;
    QString shortDate(store::Date when) const;
};

}  // namespace pellix::exports
