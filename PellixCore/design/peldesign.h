#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace pellix::design {

// QML's PelDesign: the decisions the components draw by, so QML holds only layout.
class PelDesign : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool osSupportsGlass READ osSupportsGlass CONSTANT)
    Q_PROPERTY(QString symbolFont READ symbolFont CONSTANT)
    Q_PROPERTY(double emptyStateMaxWidth READ emptyStateMaxWidth CONSTANT)
public:
    explicit PelDesign(QObject *parent = nullptr);

    bool osSupportsGlass() const;
    QString symbolFont() const;
    static constexpr double kEmptyStateMaxWidth = 440;
    double emptyStateMaxWidth() const { return kEmptyStateMaxWidth; }

    // {rendering, fill, border, interactive}; fill and border are colour token names.
    Q_INVOKABLE QVariantMap glassLook(const QString &kind, bool reduceTransparency, bool increaseContrast,
                                      bool interactive) const;
    Q_INVOKABLE QString glassRendering(bool reduceTransparency, bool increaseContrast, bool osSupportsGlass) const;
    // {foreground, soft, symbol, spokenName}
    Q_INVOKABLE QVariantMap statusLook(const QString &status) const;
    Q_INVOKABLE bool bannerShowsAction(const QVariant &actionTitle, bool hasAction) const;
    Q_INVOKABLE QString bannerMessageColor(const QVariant &title) const;
    // {label, fill, pressedFill, border}
    Q_INVOKABLE QVariantMap buttonLook(const QString &role) const;
    Q_INVOKABLE double buttonOpacity(bool enabled, bool pressed) const;
    // {label, fill, border}
    Q_INVOKABLE QVariantMap chipLook(bool selected) const;
    // Side of the frame and hit circle of a circle control.
    Q_INVOKABLE double circleControlFrame(double size) const;
    Q_INVOKABLE bool listRowVertical(const QString &typeSize) const;
    Q_INVOKABLE double emptyStateWidth(double available) const;
    // {core, innerHalo, outerHalo, symbolSize, dotDiameter, dotRadius, energy, showsDots, coreColor,
    //  haloColor, symbol, level, dots: [{x, y, angle}...]} with dot centres relative to the orb's centre.
    Q_INVOKABLE QVariantMap orbGeometry(const QString &kind, double level, double size, double angle,
                                        bool reduceMotion) const;
    Q_INVOKABLE bool orbStartsSpin(const QString &kind, bool reduceMotion) const;
    Q_INVOKABLE double clampLevel(double level) const;
    Q_INVOKABLE QString symbol(const QString &systemName) const;
    Q_INVOKABLE QString upperCased(const QString &text) const;
    // The account screens' row buttons: 1.0, 0.6 while pressed, 0.45 disabled (disabled wins).
    Q_INVOKABLE double plusRowOpacity(bool enabled, bool pressed) const;
    // A usage meter's fill on a track of `width`: the fraction clamped to 0...1 (not a number
    // counts as 0), never narrower than 6.
    Q_INVOKABLE double plusMeterFillWidth(double fraction, double width) const;
    // An introduction's message: secondary under a title, primary without one.
    Q_INVOKABLE QString plusIntroMessageColor(const QVariant &title) const;
};

}  // namespace pellix::design
