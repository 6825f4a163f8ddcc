#pragma once

#include "design/peltokens.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQmlPropertyMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace pellix::design {

class PelTheme;

// QML's PelColor: every colour token by name, resolved for the current appearance and
// rewritten when it changes, so bindings repaint.
class PelColorMap : public QQmlPropertyMap {
    Q_OBJECT
    QML_NAMED_ELEMENT(PelColor)
    QML_SINGLETON
public:
    explicit PelColorMap(PelTheme *theme, QObject *parent = nullptr);
    static PelColorMap *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

private:
    void update();
    QPointer<PelTheme> m_theme;
};

// The theme a singleton of the module shares, from the engine that made it.
PelTheme *themeFor(QQmlEngine *engine);

class PelSpaceTokens : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PelSpace)
    QML_SINGLETON
    Q_PROPERTY(double xxs MEMBER m_xxs CONSTANT)
    Q_PROPERTY(double xs MEMBER m_xs CONSTANT)
    Q_PROPERTY(double s MEMBER m_s CONSTANT)
    Q_PROPERTY(double m MEMBER m_m CONSTANT)
    Q_PROPERTY(double l MEMBER m_l CONSTANT)
    Q_PROPERTY(double xl MEMBER m_xl CONSTANT)
    Q_PROPERTY(double xxl MEMBER m_xxl CONSTANT)
    Q_PROPERTY(double xxxl MEMBER m_xxxl CONSTANT)
    Q_PROPERTY(double x4 MEMBER m_x4 CONSTANT)
    Q_PROPERTY(double x5 MEMBER m_x5 CONSTANT)
    Q_PROPERTY(double gutter MEMBER m_gutter CONSTANT)
public:
    using QObject::QObject;
private:
    double m_xxs = PelSpace::xxs, m_xs = PelSpace::xs, m_s = PelSpace::s, m_m = PelSpace::m, m_l = PelSpace::l,
           m_xl = PelSpace::xl, m_xxl = PelSpace::xxl, m_xxxl = PelSpace::xxxl, m_x4 = PelSpace::x4,
           m_x5 = PelSpace::x5, m_gutter = PelSpace::gutter;
};

class PelRadiusTokens : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PelRadius)
    QML_SINGLETON
    Q_PROPERTY(double xs MEMBER m_xs CONSTANT)
    Q_PROPERTY(double s MEMBER m_s CONSTANT)
    Q_PROPERTY(double m MEMBER m_m CONSTANT)
    Q_PROPERTY(double l MEMBER m_l CONSTANT)
    Q_PROPERTY(double xl MEMBER m_xl CONSTANT)
    Q_PROPERTY(double xxl MEMBER m_xxl CONSTANT)
    Q_PROPERTY(double capsule MEMBER m_capsule CONSTANT)
public:
    using QObject::QObject;
    Q_INVOKABLE double inner(double outer, double padding) const { return PelRadius::inner(outer, padding); }
private:
    double m_xs = PelRadius::xs, m_s = PelRadius::s, m_m = PelRadius::m, m_l = PelRadius::l, m_xl = PelRadius::xl,
           m_xxl = PelRadius::xxl, m_capsule = PelRadius::capsule;
};

class PelSizeTokens : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PelSize)
    QML_SINGLETON
    Q_PROPERTY(double minTarget MEMBER m_minTarget CONSTANT)
    Q_PROPERTY(double controlHeight MEMBER m_controlHeight CONSTANT)
    Q_PROPERTY(double compactControlHeight MEMBER m_compactControlHeight CONSTANT)
    Q_PROPERTY(double iconTile MEMBER m_iconTile CONSTANT)
public:
    using QObject::QObject;
private:
    double m_minTarget = PelSize::minTarget, m_controlHeight = PelSize::controlHeight,
           m_compactControlHeight = PelSize::compactControlHeight, m_iconTile = PelSize::iconTile;
};

// QML's PelFont: the font tokens at the chosen text size.
class PelFontTokens : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PelFont)
    QML_SINGLETON
    Q_PROPERTY(QFont largeTitle READ largeTitle NOTIFY changed)
    Q_PROPERTY(QFont title1 READ title1 NOTIFY changed)
    Q_PROPERTY(QFont title2 READ title2 NOTIFY changed)
    Q_PROPERTY(QFont title3 READ title3 NOTIFY changed)
    Q_PROPERTY(QFont headline READ headline NOTIFY changed)
    Q_PROPERTY(QFont body READ body NOTIFY changed)
    Q_PROPERTY(QFont callout READ callout NOTIFY changed)
    Q_PROPERTY(QFont subheadline READ subheadline NOTIFY changed)
    Q_PROPERTY(QFont footnote READ footnote NOTIFY changed)
    Q_PROPERTY(QFont caption READ caption NOTIFY changed)
    Q_PROPERTY(QFont caption2 READ caption2 NOTIFY changed)
    Q_PROPERTY(QFont mono READ mono NOTIFY changed)
    Q_PROPERTY(QFont monoBody READ monoBody NOTIFY changed)
    Q_PROPERTY(double scale READ scale NOTIFY changed)
public:
    explicit PelFontTokens(PelTheme *theme, QObject *parent = nullptr);
    static PelFontTokens *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    static QFont make(const PelFontSpec &spec, double scale);

    QFont largeTitle() const { return make(PelFont::largeTitle, scale()); }
    QFont title1() const { return make(PelFont::title1, scale()); }
    QFont title2() const { return make(PelFont::title2, scale()); }
    QFont title3() const { return make(PelFont::title3, scale()); }
    QFont headline() const { return make(PelFont::headline, scale()); }
    QFont body() const { return make(PelFont::body, scale()); }
    QFont callout() const { return make(PelFont::callout, scale()); }
    QFont subheadline() const { return make(PelFont::subheadline, scale()); }
    QFont footnote() const { return make(PelFont::footnote, scale()); }
    QFont caption() const { return make(PelFont::caption, scale()); }
    QFont caption2() const { return make(PelFont::caption2, scale()); }
    QFont mono() const { return make(PelFont::mono, scale()); }
    QFont monoBody() const { return make(PelFont::monoBody, scale()); }
    double scale() const;

    // A text style with a weight of its own ("footnote", "semibold"), as several components need.
    Q_INVOKABLE QFont styled(const QString &style, const QString &weight) const;
    // The system font at a fixed size (symbols and glyphs), scaled with the text size.
    Q_INVOKABLE QFont system(double pointSize, const QString &weight) const;

Q_SIGNALS:
    void changed();

private:
    QPointer<PelTheme> m_theme;
};

// The older token set, for the screens that still use it.
class SpacingTokens : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Spacing)
    QML_SINGLETON
    Q_PROPERTY(double xs MEMBER m_xs CONSTANT)
    Q_PROPERTY(double sm MEMBER m_sm CONSTANT)
    Q_PROPERTY(double md MEMBER m_md CONSTANT)
    Q_PROPERTY(double lg MEMBER m_lg CONSTANT)
    Q_PROPERTY(double xl MEMBER m_xl CONSTANT)
    Q_PROPERTY(double xxl MEMBER m_xxl CONSTANT)
public:
    using QObject::QObject;
private:
    double m_xs = Spacing::xs, m_sm = Spacing::sm, m_md = Spacing::md, m_lg = Spacing::lg, m_xl = Spacing::xl,
           m_xxl = Spacing::xxl;
};

class RadiusTokens : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Radius)
    QML_SINGLETON
    Q_PROPERTY(double sm MEMBER m_sm CONSTANT)
    Q_PROPERTY(double md MEMBER m_md CONSTANT)
    Q_PROPERTY(double lg MEMBER m_lg CONSTANT)
    Q_PROPERTY(double xl MEMBER m_xl CONSTANT)
    Q_PROPERTY(double pill MEMBER m_pill CONSTANT)
public:
    using QObject::QObject;
private:
    double m_sm = Radius::sm, m_md = Radius::md, m_lg = Radius::lg, m_xl = Radius::xl, m_pill = Radius::pill;
};

class AppFontTokens : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppFont)
    QML_SINGLETON
    Q_PROPERTY(QFont largeTitle READ largeTitle NOTIFY changed)
    Q_PROPERTY(QFont title READ title NOTIFY changed)
    Q_PROPERTY(QFont headline READ headline NOTIFY changed)
    Q_PROPERTY(QFont body READ body NOTIFY changed)
    Q_PROPERTY(QFont callout READ callout NOTIFY changed)
    Q_PROPERTY(QFont caption READ caption NOTIFY changed)
    Q_PROPERTY(QFont overline READ overline NOTIFY changed)
    Q_PROPERTY(QFont mono READ mono NOTIFY changed)
public:
    explicit AppFontTokens(PelTheme *theme, QObject *parent = nullptr);
    static AppFontTokens *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    QFont largeTitle() const;
    QFont title() const;
    QFont headline() const;
    QFont body() const;
    QFont callout() const;
    QFont caption() const;
    QFont overline() const;
    QFont mono() const;
Q_SIGNALS:
    void changed();
private:
    double scale() const;
    QPointer<PelTheme> m_theme;
};

// QML's PelMotion: durations and the token animations as a duration and an easing curve.
class PelMotionTokens : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PelMotion)
    QML_SINGLETON
    Q_PROPERTY(double instant MEMBER m_instant CONSTANT)
    Q_PROPERTY(double fast MEMBER m_fast CONSTANT)
    Q_PROPERTY(double base MEMBER m_base CONSTANT)
    Q_PROPERTY(double slow MEMBER m_slow CONSTANT)
public:
    using QObject::QObject;
    // Milliseconds of the named animation after the reduce-motion rule; the older set's names
    // ("quick", "standard", "expressive", "fade") are accepted too and ignore reduce motion.
    Q_INVOKABLE int duration(const QString &name, bool reduceMotion) const;
    // A QEasingCurve::Type value.
    Q_INVOKABLE int easing(const QString &name, bool reduceMotion) const;
    Q_INVOKABLE double overshoot(const QString &name, bool reduceMotion) const;

    static int durationMs(const PelAnimation &animation);
    static int easingType(const PelAnimation &animation);
    static double overshootOf(const PelAnimation &animation);

private:
    double m_instant = PelMotion::instant, m_fast = PelMotion::fast, m_base = PelMotion::base, m_slow = PelMotion::slow;
};

}  // namespace pellix::design
