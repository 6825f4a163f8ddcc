#include "text/relativedate.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <span>

namespace pellix::text {

QString relativeDateText(const QDateTime &at, const QDateTime &now, const QLocale &locale, RelativeDateForm form) {
    const double seconds = double(now.msecsTo(at)) / 1000.0;  // negative: in the past
    const double magnitude = std::abs(seconds);
    struct Step {
        double below, unitSeconds;
        URelativeDateTimeUnit unit;
    };
    static const Step withWeeks[] = {{60, 1, UDAT_REL_UNIT_SECOND},       {3600, 60, UDAT_REL_UNIT_MINUTE},
                                     {86400, 3600, UDAT_REL_UNIT_HOUR},   {7 * 86400.0, 86400, UDAT_REL_UNIT_DAY},
                                     {30 * 86400.0, 7 * 86400.0, UDAT_REL_UNIT_WEEK},
                                     {365 * 86400.0, 30 * 86400.0, UDAT_REL_UNIT_MONTH}};
    static const Step withoutWeeks[] = {{60, 1, UDAT_REL_UNIT_SECOND},     {3600, 60, UDAT_REL_UNIT_MINUTE},
                                        {86400, 3600, UDAT_REL_UNIT_HOUR}, {60 * 86400.0, 86400, UDAT_REL_UNIT_DAY},
                                        {365 * 86400.0, 30 * 86400.0, UDAT_REL_UNIT_MONTH}};
    const std::span<const Step> steps = form.weeks ? std::span<const Step>(withWeeks) : std::span<const Step>(withoutWeeks);
    double offset = seconds / (365 * 86400.0);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_YEAR;
    for (const Step &s : steps)
        if (magnitude < s.below) {
            offset = seconds / s.unitSeconds;
            unit = s.unit;
            break;
        }
    offset = form.nearest ? std::round(offset) : std::trunc(offset);
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale(locale.name().toLatin1().constData()), nullptr, UDAT_STYLE_LONG,
                                             form.sentenceStart ? UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE
                                                                : UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE,
                                             status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    formatter.format(offset == 0 ? 0.0 : offset, unit, text, status);  // no negative zero
    if (U_FAILURE(status)) return {};
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

}  // namespace pellix::text
