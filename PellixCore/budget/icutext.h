#pragma once

#include <QString>

#include <unicode/unistr.h>

namespace pellix::budget::icutext {

inline QString toQString(const icu::UnicodeString &s) {
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

inline icu::UnicodeString fromQString(const QString &s) {
    return icu::UnicodeString(reinterpret_cast<const UChar *>(s.utf16()), static_cast<int32_t>(s.size()));
}

}  // namespace pellix::budget::icutext
