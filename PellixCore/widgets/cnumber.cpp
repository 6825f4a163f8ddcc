#include "widgets/cnumber.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace pellix::widgets {

namespace {
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}
}  // namespace

std::optional<double> cStrtodWhole(const QString &text, bool requireFinite) {
    if (text.isEmpty()) return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    // strtod skips leading white space, which the whole-text rule does not allow.
    const char first = utf8.front();
    if (first == '\0' || first == ' ' || first == '\t' || first == '\n' || first == '\r' || first == '\v'
        || first == '\f')
        return std::nullopt;
    char *end = nullptr;
    const double value = strtod_l(utf8.constData(), &end, cLocale());
    if (end != utf8.constData() + utf8.size()) return std::nullopt;
    if (requireFinite && !std::isfinite(value)) return std::nullopt;
    return value;
}

bool isUnsupportedScalar(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

QString replaceUnsupported(const QString &text) {
    QString out = text;
    // Every unsupported scalar is in the BMP, so a unit-wise pass is exact.
    for (QChar &ch : out)
        if (isUnsupportedScalar(ch.unicode())) ch = QLatin1Char(' ');
    return out;
}

}  // namespace pellix::widgets
