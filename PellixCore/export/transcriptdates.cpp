/*
 * Formats dates through ICU's C API; the public methods differ only in the date and time styles
 * they hand to one shared helper. A formatter is opened and closed for each call, and an ICU error
 * gives an empty string.
 */
#include "export/transcriptdates.h"

#include <QLocale>

#include <unicode/udat.h>

#include <memory>

namespace pellix::exports {

namespace {

// ICU rather than QLocale: Qt's long date carries the weekday, the platform's long style does not.
QString formatWith(const TranscriptDates &d, UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, store::Date when) {
    const QByteArray locale = (d.localeName.isEmpty() ? QLocale().name() : d.localeName).toLatin1();
    const QString zone = d.timeZoneId;
    UErrorCode status = U_ZERO_ERROR;
    // A null zone id makes ICU use its default time zone. The deleter closes the formatter on
    // every return path.
    std::unique_ptr<UDateFormat, void (*)(UDateFormat *)> fmt(
        udat_open(timeStyle, dateStyle, locale.constData(), zone.isEmpty() ? nullptr : reinterpret_cast<const UChar *>(zone.utf16()),
                  zone.isEmpty() ? -1 : static_cast<int32_t>(zone.size()), nullptr, 0, &status),
        udat_close);
    if (U_FAILURE(status) || !fmt) return {};
    // UDate counts milliseconds as a double, so 1500 microseconds become 1.5.
    const UDate millis = static_cast<double>(store::toMicroseconds(when)) / 1000.0;
    UChar buf[256];
    const int32_t len = udat_format(fmt.get(), millis, buf, 256, nullptr, &status);
    // A result longer than the buffer sets an error status and ends here.
    if (U_FAILURE(status)) return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buf), len);
}

}  // namespace

QString TranscriptDates::exportTime(store::Date when) const { return formatWith(*this, UDAT_SHORT, UDAT_LONG, when); }

QString TranscriptDates::messageTime(store::Date when) const { return formatWith(*this, UDAT_SHORT, UDAT_NONE, when); }

QString TranscriptDates::mediumDate(store::Date when) const { return formatWith(*this, UDAT_NONE, UDAT_MEDIUM, when); }

QString TranscriptDates::shortDate(store::Date when) const { return formatWith(*this, UDAT_NONE, UDAT_SHORT, when); }

}  // namespace pellix::exports
