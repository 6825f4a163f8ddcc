#include "design/pelglass.h"

namespace pellix::design {

PelGlassRendering resolveGlassRendering(bool reduceTransparency, bool increaseContrast, bool osSupportsGlass) {
    if (reduceTransparency || increaseContrast)
        return PelGlassRendering::opaque;
    return osSupportsGlass ? PelGlassRendering::systemGlass : PelGlassRendering::material;
}

PelGlassLook glassLook(PelGlassKind kind, PelGlassRendering rendering, bool interactive) {
    const bool prominent = kind == PelGlassKind::prominent;
    switch (rendering) {
    case PelGlassRendering::systemGlass:
        // Stand-in for the platform glass: the translucent glass tokens, no border.
        return {rendering,
                prominent ? QStringLiteral("glassFillTint")
                          : (kind == PelGlassKind::clear ? QStringLiteral("glassFillClear") : QStringLiteral("glassFill")),
                QString(), interactive};
    case PelGlassRendering::material:
        // The translucent material: regular and clear alike.
        return {rendering, prominent ? QStringLiteral("accentFill") : QStringLiteral("glassFill"),
                QStringLiteral("borderHairline"), false};
    case PelGlassRendering::opaque:
        break;
    }
    return {PelGlassRendering::opaque, prominent ? QStringLiteral("accentFill") : QStringLiteral("glassFallback"),
            QStringLiteral("borderHairline"), false};
}

QString rawValue(PelGlassKind kind) {
    switch (kind) {
    case PelGlassKind::regular: return QStringLiteral("regular");
    case PelGlassKind::clear: return QStringLiteral("clear");
    case PelGlassKind::prominent: return QStringLiteral("prominent");
    }
    return {};
}

QString rawValue(PelGlassRendering rendering) {
    switch (rendering) {
    case PelGlassRendering::systemGlass: return QStringLiteral("systemGlass");
    case PelGlassRendering::material: return QStringLiteral("material");
    case PelGlassRendering::opaque: return QStringLiteral("opaque");
    }
    return {};
}

PelGlassKind glassKindFrom(const QString &name) {
    if (name == u"clear") return PelGlassKind::clear;
    if (name == u"prominent") return PelGlassKind::prominent;
    return PelGlassKind::regular;
}

}  // namespace pellix::design
