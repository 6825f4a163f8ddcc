#include "shareviews/sharerelativedate.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <cmath>

namespace pellix::shareviews {

QString shareRelativeDate(const QDateTime &at, const QDateTime &now, const QLocale &locale) {
    const double seconds = double(now.msecsTo(at)) / 1000.0;
    const double magnitude = std::abs(seconds);
    // Days are counted by whole days from now, so a link expiring in 30 hours reads "tomorrow".
    struct Step {
        double below, unitSeconds;
        URelativeDateTimeUnit unit;
    };
    static const Step steps[] = {{60, 1, UDAT_REL_UNIT_SECOND}, {3600, 60, UDAT_REL_UNIT_MINUTE},
                                 {86400, 3600, UDAT_REL_UNIT_HOUR}, {60 * 86400.0, 86400, UDAT_REL_UNIT_DAY},
                                 {365 * 86400.0, 30 * 86400.0, UDAT_REL_UNIT_MONTH}};
    double offset = seconds / (365 * 86400.0);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_YEAR;
    for (const Step &s : steps)
        if (magnitude < s.below) {
            offset = seconds / s.unitSeconds;
            unit = s.unit;
            break;
        }
    offset = std::round(offset);
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale(locale.name().toLatin1().constData()), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE, status);
    if (U_FAILURE(status)) return locale.toString(at, QLocale::LongFormat);
    icu::UnicodeString text;
    formatter.format(offset == 0 ? 0.0 : offset, unit, text, status);
    if (U_FAILURE(status)) return locale.toString(at, QLocale::LongFormat);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

}  // namespace pellix::shareviews
