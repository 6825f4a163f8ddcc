#include "design/pelhexset.h"

#include "text/textutil.h"

namespace pellix::design {

std::optional<PelAppearanceName> bestMatch(bool dark, bool increaseContrast) {
    if (increaseContrast)
        return dark ? PelAppearanceName::accessibilityHighContrastDarkAqua
                    : PelAppearanceName::accessibilityHighContrastAqua;
    return dark ? PelAppearanceName::darkAqua : PelAppearanceName::aqua;
}

std::array<PelHexMode, 4> PelHexSet::modes() const {
    return {{{QStringLiteral("light"), light, lightAlpha},
             {QStringLiteral("dark"), dark, darkAlpha},
             {QStringLiteral("highContrastLight"), highContrastLight, highContrastLightAlpha},
             {QStringLiteral("highContrastDark"), highContrastDark, highContrastDarkAlpha}}};
}

namespace {

QColor fromHex(std::uint32_t hex, double alpha) {
    return QColor::fromRgbF(float(((hex >> 16) & 0xFF) / 255.0), float(((hex >> 8) & 0xFF) / 255.0),
                            float((hex & 0xFF) / 255.0), float(alpha));
}

}  // namespace

QColor PelHexSet::resolve(std::optional<PelAppearanceName> match) const {
    if (!match)
        return fromHex(light, lightAlpha);
    switch (*match) {
    case PelAppearanceName::darkAqua:
        return fromHex(dark, darkAlpha);
    case PelAppearanceName::accessibilityHighContrastAqua:
        return fromHex(highContrastLight, highContrastLightAlpha);
    case PelAppearanceName::accessibilityHighContrastDarkAqua:
        return fromHex(highContrastDark, highContrastDarkAlpha);
    case PelAppearanceName::aqua:
        break;
    }
    return fromHex(light, lightAlpha);
}

const std::vector<PelHexSetEntry> &PelHexSet::all() {
    static const std::vector<PelHexSetEntry> entries = [] {
        std::vector<PelHexSetEntry> list;
#define PEL_LIST_TOKEN(token, path, l, d, hl, hd, la, da, hla, hda) \
    list.push_back({QStringLiteral(path), PelHexSet::token});
        PEL_COLOR_TOKENS(PEL_LIST_TOKEN)
#undef PEL_LIST_TOKEN
        return list;
    }();
    return entries;
}

namespace {

bool isAlphanumeric(QChar c) {
    return c.isLetterOrNumber() || c.isMark();
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Reads leading hex digits after an optional 0x, stopping at the first other character.
std::uint64_t scanHex(const QString &s) {
    qsizetype i = 0;
    if (s.size() >= 3 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X') && hexDigit(s[2]) >= 0)
        i = 2;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < s.size(); ++i) {
        const int d = hexDigit(s[i]);
        if (d < 0)
            break;
        if (value > (UINT64_MAX >> 4))
            overflow = true;
        value = (value << 4) | std::uint64_t(d);
    }
    return overflow ? UINT64_MAX : value;
}

}  // namespace

QColor colorFromHex(const QString &hex) {
    qsizetype begin = 0;
    qsizetype end = hex.size();
    while (begin < end && !isAlphanumeric(hex[begin]))
        ++begin;
    while (end > begin && !isAlphanumeric(hex[end - 1]))
        --end;
    const QString trimmed = hex.mid(begin, end - begin);
    const std::uint64_t value = scanHex(trimmed);
    if (text::graphemeCount(trimmed) != 6)
        return QColor::fromRgbF(0, 0, 0, 1);
    return QColor::fromRgbF(float(((value >> 16) & 0xFF) / 255.0), float(((value >> 8) & 0xFF) / 255.0),
                            float((value & 0xFF) / 255.0), 1);
}

}  // namespace pellix::design
