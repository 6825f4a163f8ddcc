#include "design/pelqmltokens.h"

#include "design/pelhexset.h"
#include "design/peltheme.h"

#include <QEasingCurve>
#include <QQmlEngine>
#include <QtQml/qqml.h>

#include <cmath>

namespace pellix::design {

PelTheme *themeFor(QQmlEngine *engine) {
    const int id = qmlTypeId("Pel", 1, 0, "PelTheme");
    if (engine && id >= 0)
        if (auto *theme = engine->singletonInstance<PelTheme *>(id))
            return theme;
    return nullptr;
}

PelColorMap::PelColorMap(PelTheme *theme, QObject *parent) : QQmlPropertyMap(this, parent), m_theme(theme) {
    update();
    if (theme)
        connect(theme, &PelTheme::appearanceChanged, this, &PelColorMap::update);
}

PelColorMap *PelColorMap::create(QQmlEngine *qmlEngine, QJSEngine *) {
    return new PelColorMap(themeFor(qmlEngine));
}

void PelColorMap::update() {
    const auto match = m_theme ? m_theme->match() : std::optional(PelAppearanceName::aqua);
    QVariantHash values;
#define PEL_MAP_TOKEN(token, path, l, d, hl, hd, la, da, hla, hda) \
    values.insert(QStringLiteral(#token), QVariant::fromValue(PelHexSet::token.resolve(match)));
    PEL_COLOR_TOKENS(PEL_MAP_TOKEN)
#undef PEL_MAP_TOKEN
    insert(values);
}

PelFontTokens::PelFontTokens(PelTheme *theme, QObject *parent) : QObject(parent), m_theme(theme) {
    if (theme)
        connect(theme, &PelTheme::typeSizeChanged, this, &PelFontTokens::changed);
}

PelFontTokens *PelFontTokens::create(QQmlEngine *qmlEngine, QJSEngine *) {
    return new PelFontTokens(themeFor(qmlEngine));
}

double PelFontTokens::scale() const {
    return m_theme ? m_theme->typeScale() : 1.0;
}

namespace {

QFont::Weight qtWeight(PelFontWeight weight) {
    switch (weight) {
    case PelFontWeight::regular: return QFont::Normal;
    case PelFontWeight::medium: return QFont::Medium;
    case PelFontWeight::semibold: return QFont::DemiBold;
    case PelFontWeight::bold: return QFont::Bold;
    case PelFontWeight::heavy: return QFont::Black;
    }
    return QFont::Normal;
}

std::optional<PelFontWeight> weightFrom(const QString &name) {
    if (name == u"regular") return PelFontWeight::regular;
    if (name == u"medium") return PelFontWeight::medium;
    if (name == u"semibold") return PelFontWeight::semibold;
    if (name == u"bold") return PelFontWeight::bold;
    if (name == u"heavy") return PelFontWeight::heavy;
    return std::nullopt;
}

std::optional<PelTextStyle> styleFrom(const QString &name) {
    static const std::pair<const char16_t *, PelTextStyle> rows[] = {
        {u"largeTitle", PelTextStyle::largeTitle}, {u"title1", PelTextStyle::title1},
        {u"title2", PelTextStyle::title2},         {u"title3", PelTextStyle::title3},
        {u"headline", PelTextStyle::headline},     {u"body", PelTextStyle::body},
        {u"callout", PelTextStyle::callout},       {u"subheadline", PelTextStyle::subheadline},
        {u"footnote", PelTextStyle::footnote},     {u"caption", PelTextStyle::caption},
        {u"caption2", PelTextStyle::caption2},
    };
    for (const auto &[n, s] : rows)
        if (name == QStringView(n))
            return s;
    return std::nullopt;
}

}  // namespace

QFont PelFontTokens::make(const PelFontSpec &spec, double scale) {
    QFont font;
    if (spec.design == PelFontDesign::monospaced) {
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
    }
    font.setPixelSize(int(std::lround(pointSize(spec.style) * scale)));
    font.setWeight(qtWeight(spec.weight));
    return font;
}

QFont PelFontTokens::styled(const QString &style, const QString &weight) const {
    const auto s = styleFrom(style).value_or(PelTextStyle::body);
    return make({s, weightFrom(weight).value_or(defaultWeight(s)), PelFontDesign::standard}, scale());
}

QFont PelFontTokens::system(double size, const QString &weight) const {
    QFont font;
    font.setPixelSize(std::max(1, int(std::lround(size * scale()))));
    font.setWeight(qtWeight(weightFrom(weight).value_or(PelFontWeight::regular)));
    return font;
}

AppFontTokens::AppFontTokens(PelTheme *theme, QObject *parent) : QObject(parent), m_theme(theme) {
    if (theme)
        connect(theme, &PelTheme::typeSizeChanged, this, &AppFontTokens::changed);
}

AppFontTokens *AppFontTokens::create(QQmlEngine *qmlEngine, QJSEngine *) {
    return new AppFontTokens(themeFor(qmlEngine));
}

double AppFontTokens::scale() const { return m_theme ? m_theme->typeScale() : 1.0; }
QFont AppFontTokens::largeTitle() const { return PelFontTokens::make(AppFont::largeTitle, scale()); }
QFont AppFontTokens::title() const { return PelFontTokens::make(AppFont::title, scale()); }
QFont AppFontTokens::headline() const { return PelFontTokens::make(AppFont::headline, scale()); }
QFont AppFontTokens::body() const { return PelFontTokens::make(AppFont::body, scale()); }
QFont AppFontTokens::callout() const { return PelFontTokens::make(AppFont::callout, scale()); }
QFont AppFontTokens::caption() const { return PelFontTokens::make(AppFont::caption, scale()); }
QFont AppFontTokens::overline() const { return PelFontTokens::make(AppFont::overline, scale()); }
QFont AppFontTokens::mono() const { return PelFontTokens::make(AppFont::mono, scale()); }

namespace {

// The older animations have no reduce-motion rule.
std::optional<PelAnimation> legacyMotion(const QString &name) {
    if (name == u"quick") return Motion::quick;
    if (name == u"standard") return Motion::standard;
    if (name == u"expressive") return Motion::expressive;
    if (name == u"fade") return Motion::fade;
    return std::nullopt;
}

std::optional<PelAnimation> motionFor(const QString &name, bool reduceMotion) {
    if (auto legacy = legacyMotion(name))
        return legacy;
    return PelMotion::resolve(PelMotion::named(name), reduceMotion);
}

}  // namespace

int PelMotionTokens::durationMs(const PelAnimation &animation) {
    return int(std::lround(animation.settleSeconds() * 1000));
}

int PelMotionTokens::easingType(const PelAnimation &animation) {
    switch (animation.kind) {
    case PelAnimation::Kind::linear: return QEasingCurve::Linear;
    case PelAnimation::Kind::easeInOut: return QEasingCurve::InOutQuad;
    case PelAnimation::Kind::spring: break;
    }
    // An under-damped spring overshoots; a (nearly) critically damped one glides in.
    return animation.dampingFraction < 0.8 ? QEasingCurve::OutBack : QEasingCurve::OutCubic;
}

double PelMotionTokens::overshootOf(const PelAnimation &animation) {
    if (easingType(animation) != QEasingCurve::OutBack)
        return 0;
    // Peak overshoot of a spring: e^(-pi*zeta/sqrt(1-zeta^2)), scaled to OutBack's parameter.
    const double z = animation.dampingFraction;
    return 17.0 * std::exp(-M_PI * z / std::sqrt(1 - z * z));
}

int PelMotionTokens::duration(const QString &name, bool reduceMotion) const {
    const auto a = motionFor(name, reduceMotion);
    return a ? durationMs(*a) : 0;
}

int PelMotionTokens::easing(const QString &name, bool reduceMotion) const {
    const auto a = motionFor(name, reduceMotion);
    return a ? easingType(*a) : int(QEasingCurve::Linear);
}

double PelMotionTokens::overshoot(const QString &name, bool reduceMotion) const {
    const auto a = motionFor(name, reduceMotion);
    return a ? overshootOf(*a) : 0;
}

}  // namespace pellix::design
