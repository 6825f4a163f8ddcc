#pragma once

#include "design/pelcolortable.h"

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace pellix::design {

// The four appearances a colour set distinguishes, in the order they are matched.
enum class PelAppearanceName { aqua, darkAqua, accessibilityHighContrastAqua, accessibilityHighContrastDarkAqua };

// The appearance being drawn: its best match among the four names (none when it matches none).
std::optional<PelAppearanceName> bestMatch(bool dark, bool increaseContrast);

struct PelHexMode {
    QString name;
    std::uint32_t hex;
    double alpha;
};

struct PelHexSetEntry;

// One colour token: a colour and an alpha per appearance.
struct PelHexSet {
    std::uint32_t light;
    std::uint32_t dark;
    std::uint32_t highContrastLight;
    std::uint32_t highContrastDark;
    double lightAlpha;
    double darkAlpha;
    double highContrastLightAlpha;
    double highContrastDarkAlpha;

    friend bool operator==(const PelHexSet &, const PelHexSet &) = default;

    std::array<PelHexMode, 4> modes() const;
    QColor resolve(std::optional<PelAppearanceName> match) const;

    // Every token with its path name, in table order; built once and shared.
    static const std::vector<PelHexSetEntry> &all();

#define PEL_DECLARE_TOKEN(token, path, l, d, hl, hd, la, da, hla, hda) static const PelHexSet token;
    PEL_COLOR_TOKENS(PEL_DECLARE_TOKEN)
#undef PEL_DECLARE_TOKEN
};

struct PelHexSetEntry {
    QString name;
    PelHexSet set;
};

#define PEL_DEFINE_TOKEN(token, path, l, d, hl, hd, la, da, hla, hda) \
    inline constexpr PelHexSet PelHexSet::token{l, d, hl, hd, la, da, hla, hda};
PEL_COLOR_TOKENS(PEL_DEFINE_TOKEN)
#undef PEL_DEFINE_TOKEN

// An opaque sRGB colour from a #RRGGBB text; malformed text gives black.
QColor colorFromHex(const QString &hex);

}  // namespace pellix::design
