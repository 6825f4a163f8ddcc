#pragma once

#include <QPointF>
#include <QString>

#include <array>

namespace pellix::design {

// The figures of the voice orb for one state; QML only places what this computes.
struct PelVoiceOrb {
    enum class Kind { ready, listening, thinking, speaking, paused, muted, error };

    Kind kind;
    double level;  // clamped to 0...1
    double size;

    PelVoiceOrb(Kind kind, double level, double size);

    static double clampLevel(double level);

    double coreDiameter() const;
    double energy() const;
    double outerHaloDiameter() const;
    double innerHaloDiameter() const;
    double symbolPointSize() const;
    bool showsDots() const;
    double dotDiameter() const;
    double dotRadius() const;  // distance of a dot's centre from the orb's centre
    // Dot centres relative to the orb's centre, y downwards; angle in degrees, clockwise.
    std::array<QPointF, 3> dotCentres(double angle, bool reduceMotion) const;
    static double dotAngle(int index, double angle, bool reduceMotion);

    QString coreColor() const;  // token names; empty halo: none
    QString haloColor() const;
    QString symbol() const;
    // The spin starts only when the orb appears thinking with motion allowed.
    static bool startsSpin(Kind kindOnAppear, bool reduceMotion);
    static constexpr double spinPeriodSeconds = 2.4;
};

QString rawValue(PelVoiceOrb::Kind kind);
PelVoiceOrb::Kind voiceOrbKindFrom(const QString &name);  // unknown names are ready

}  // namespace pellix::design
