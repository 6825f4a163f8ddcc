#pragma once

#include <QString>

namespace pellix::design {

enum class PelGlassKind { regular, clear, prominent };
enum class PelGlassRendering { systemGlass, material, opaque };

PelGlassRendering resolveGlassRendering(bool reduceTransparency, bool increaseContrast, bool osSupportsGlass);
// No Linux desktop offers a system glass effect: material and opaque are what we draw.
inline constexpr bool currentOSSupportsGlass = false;

// What a glass surface is filled and outlined with, as colour token names.
struct PelGlassLook {
    PelGlassRendering rendering;
    QString fill;
    QString border;  // empty: no border
    bool interactive;
    friend bool operator==(const PelGlassLook &, const PelGlassLook &) = default;
};

PelGlassLook glassLook(PelGlassKind kind, PelGlassRendering rendering, bool interactive);

QString rawValue(PelGlassKind kind);
QString rawValue(PelGlassRendering rendering);
PelGlassKind glassKindFrom(const QString &name);

}  // namespace pellix::design
