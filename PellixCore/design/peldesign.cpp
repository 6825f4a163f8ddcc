#include "design/peldesign.h"

#include <algorithm>
#include <cmath>

#include "design/pelbuttonstyle.h"
#include "design/pelglass.h"
#include "design/pelstatus.h"
#include "design/pelsymbols.h"
#include "design/peltokens.h"
#include "design/pelvoiceorb.h"

#include <QLocale>
#include <QVariantList>

#include <algorithm>

namespace pellix::design {

PelDesign::PelDesign(QObject *parent) : QObject(parent) {
    PelSymbols::loadFont();
}

bool PelDesign::osSupportsGlass() const { return currentOSSupportsGlass; }

QString PelDesign::symbolFont() const { return PelSymbols::fontFamily(); }

QVariantMap PelDesign::glassLook(const QString &kind, bool reduceTransparency, bool increaseContrast,
                                 bool interactive) const {
    const auto rendering = resolveGlassRendering(reduceTransparency, increaseContrast, currentOSSupportsGlass);
    const auto look = pellix::design::glassLook(glassKindFrom(kind), rendering, interactive);
    return {{QStringLiteral("rendering"), rawValue(look.rendering)},
            {QStringLiteral("fill"), look.fill},
            {QStringLiteral("border"), look.border},
            {QStringLiteral("interactive"), look.interactive}};
}

QString PelDesign::glassRendering(bool reduceTransparency, bool increaseContrast, bool osSupportsGlass) const {
    return rawValue(resolveGlassRendering(reduceTransparency, increaseContrast, osSupportsGlass));
}

QVariantMap PelDesign::statusLook(const QString &status) const {
    const auto l = pellix::design::statusLook(statusFrom(status));
    return {{QStringLiteral("foreground"), l.foreground},
            {QStringLiteral("soft"), l.soft},
            {QStringLiteral("symbol"), l.symbol},
            {QStringLiteral("spokenName"), l.spokenName}};
}

namespace {
// QML hands over undefined, null or a value; only a real value counts as present.
bool present(const QVariant &v) {
    return v.isValid() && !v.isNull();
}
}  // namespace

bool PelDesign::bannerShowsAction(const QVariant &actionTitle, bool hasAction) const {
    return pellix::design::bannerShowsAction(present(actionTitle) ? actionTitle.toString() : QString(), hasAction);
}

QString PelDesign::bannerMessageColor(const QVariant &title) const {
    return pellix::design::bannerMessageColor(present(title));
}

QVariantMap PelDesign::buttonLook(const QString &role) const {
    const auto l = PelButtonStyle::look(buttonRoleFrom(role));
    return {{QStringLiteral("label"), l.label},
            {QStringLiteral("fill"), l.fill},
            {QStringLiteral("pressedFill"), l.pressedFill},
            {QStringLiteral("border"), l.border}};
}

double PelDesign::buttonOpacity(bool enabled, bool pressed) const {
    return PelButtonStyle::opacity(enabled, pressed);
}

QVariantMap PelDesign::chipLook(bool selected) const {
    if (selected)
        return {{QStringLiteral("label"), QStringLiteral("textOnAccent")},
                {QStringLiteral("fill"), QStringLiteral("accentFill")},
                {QStringLiteral("border"), QStringLiteral("transparent")}};
    return {{QStringLiteral("label"), QStringLiteral("textPrimary")},
            {QStringLiteral("fill"), QStringLiteral("surfaceInset")},
            {QStringLiteral("border"), QStringLiteral("borderHairline")}};
}

double PelDesign::circleControlFrame(double size) const {
    return std::max(size, PelSize::minTarget);
}

bool PelDesign::listRowVertical(const QString &typeSize) const {
    return isAccessibilitySize(typeSizeFromName(typeSize).value_or(PelTypeSize::large));
}

double PelDesign::emptyStateWidth(double available) const {
    return std::clamp(available, 0.0, kEmptyStateMaxWidth);
}

QVariantMap PelDesign::orbGeometry(const QString &kind, double level, double size, double angle,
                                   bool reduceMotion) const {
    const PelVoiceOrb orb(voiceOrbKindFrom(kind), level, size);
    QVariantList dots;
    if (orb.showsDots()) {
        const auto centres = orb.dotCentres(angle, reduceMotion);
        for (int i = 0; i < 3; ++i)
            dots.append(QVariantMap{{QStringLiteral("x"), centres[std::size_t(i)].x()},
                                    {QStringLiteral("y"), centres[std::size_t(i)].y()},
                                    {QStringLiteral("angle"), PelVoiceOrb::dotAngle(i, angle, reduceMotion)}});
    }
    return {{QStringLiteral("core"), orb.coreDiameter()},
            {QStringLiteral("innerHalo"), orb.innerHaloDiameter()},
            {QStringLiteral("outerHalo"), orb.outerHaloDiameter()},
            {QStringLiteral("symbolSize"), orb.symbolPointSize()},
            {QStringLiteral("dotDiameter"), orb.dotDiameter()},
            {QStringLiteral("dotRadius"), orb.dotRadius()},
            {QStringLiteral("energy"), orb.energy()},
            {QStringLiteral("showsDots"), orb.showsDots()},
            {QStringLiteral("coreColor"), orb.coreColor()},
            {QStringLiteral("haloColor"), orb.haloColor()},
            {QStringLiteral("symbol"), orb.symbol()},
            {QStringLiteral("level"), orb.level},
            {QStringLiteral("dots"), dots}};
}

bool PelDesign::orbStartsSpin(const QString &kind, bool reduceMotion) const {
    return PelVoiceOrb::startsSpin(voiceOrbKindFrom(kind), reduceMotion);
}

double PelDesign::clampLevel(double level) const {
    return PelVoiceOrb::clampLevel(level);
}

QString PelDesign::symbol(const QString &systemName) const {
    return PelSymbols::glyph(systemName);
}

QString PelDesign::upperCased(const QString &text) const {
    return QLocale().toUpper(text);
}

double PelDesign::plusRowOpacity(bool enabled, bool pressed) const {
    if (!enabled) return 0.45;
    return pressed ? 0.6 : 1.0;
}

double PelDesign::plusMeterFillWidth(double fraction, double width) const {
    double share = fraction;
    if (std::isnan(share) || share < 0) share = 0;
    if (share >= 1) share = 1;
    return std::max(share * width, 6.0);
}

QString PelDesign::plusIntroMessageColor(const QVariant &title) const {
    return present(title) ? QStringLiteral("textSecondary") : QStringLiteral("textPrimary");
}

}  // namespace pellix::design
