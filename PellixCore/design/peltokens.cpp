#include "design/peltokens.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace pellix::design {

double PelRadius::inner(double outer, double padding) {
    return std::max(0.0, outer - padding);
}

double pointSize(PelTextStyle style) {
    switch (style) {
    case PelTextStyle::largeTitle: return 26;
    case PelTextStyle::title1: return 22;
    case PelTextStyle::title2: return 17;
    case PelTextStyle::title3: return 15;
    case PelTextStyle::headline: return 13;
    case PelTextStyle::body: return 13;
    case PelTextStyle::callout: return 12;
    case PelTextStyle::subheadline: return 11;
    case PelTextStyle::footnote: return 10;
    case PelTextStyle::caption: return 10;
    case PelTextStyle::caption2: return 10;
    }
    return 13;
}

PelFontWeight defaultWeight(PelTextStyle style) {
    return style == PelTextStyle::headline ? PelFontWeight::bold : PelFontWeight::regular;
}

double PelAnimation::settleSeconds() const {
    if (kind != Kind::spring)
        return duration;
    if (response <= 0)
        return 0;
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = std::clamp(dampingFraction, 0.01, 1.0);
    // Envelope e^(-zeta*omega*t) below 1 %; a critically damped spring needs its (1 + wt) term too.
    if (zeta >= 1.0)
        return 6.64 / omega;
    return std::log(100.0) / (zeta * omega);
}

std::optional<PelAnimation> PelMotion::resolve(std::optional<PelAnimation> animation, bool reduceMotion) {
    if (reduceMotion)
        return reduced;
    return animation;
}

std::optional<PelAnimation> PelMotion::named(const QString &name) {
    if (name == u"smooth") return smooth;
    if (name == u"snappy") return snappy;
    if (name == u"bouncy") return bouncy;
    if (name == u"reduced") return reduced;
    return std::nullopt;
}

namespace {

struct TypeSizeRow {
    PelTypeSize size;
    const char16_t *name;
    double scale;
};

constexpr std::array<TypeSizeRow, 12> typeSizes{{
    {PelTypeSize::xSmall, u"xSmall", 0.82},
    {PelTypeSize::small, u"small", 0.88},
    {PelTypeSize::medium, u"medium", 0.94},
    {PelTypeSize::large, u"large", 1.0},
    {PelTypeSize::xLarge, u"xLarge", 1.12},
    {PelTypeSize::xxLarge, u"xxLarge", 1.24},
    {PelTypeSize::xxxLarge, u"xxxLarge", 1.35},
    {PelTypeSize::accessibility1, u"accessibility1", 1.65},
    {PelTypeSize::accessibility2, u"accessibility2", 1.95},
    {PelTypeSize::accessibility3, u"accessibility3", 2.35},
    {PelTypeSize::accessibility4, u"accessibility4", 2.75},
    {PelTypeSize::accessibility5, u"accessibility5", 3.1},
}};

}  // namespace

namespace {

QPalette systemPalette() {
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::palette() : QPalette();
}

QColor primaryAt(double opacity) {
    QColor c = systemPalette().color(QPalette::WindowText);
    c.setAlphaF(float(opacity));
    return c;
}

}  // namespace

QColor Surface::base() { return systemPalette().color(QPalette::Window); }
QColor Surface::card() { return systemPalette().color(QPalette::Base); }
QColor Surface::subtle() { return primaryAt(0.05); }
QColor Surface::hairline() { return primaryAt(0.08); }
QColor Surface::stroke() { return primaryAt(0.14); }

bool isAccessibilitySize(PelTypeSize size) {
    return size >= PelTypeSize::accessibility1;
}

double typeScale(PelTypeSize size) {
    return typeSizes[std::size_t(size)].scale;
}

QString typeSizeName(PelTypeSize size) {
    return QString::fromUtf16(typeSizes[std::size_t(size)].name);
}

std::optional<PelTypeSize> typeSizeFromName(const QString &name) {
    for (const auto &row : typeSizes)
        if (name == QStringView(row.name))
            return row.size;
    return std::nullopt;
}

}  // namespace pellix::design
