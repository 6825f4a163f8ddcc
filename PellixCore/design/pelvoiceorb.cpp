#include "design/pelvoiceorb.h"

#include <cmath>
#include <numbers>

namespace pellix::design {

PelVoiceOrb::PelVoiceOrb(Kind kind, double level, double size) : kind(kind), level(clampLevel(level)), size(size) {}

double PelVoiceOrb::clampLevel(double level) {
    if (std::isnan(level) || level < 0)
        return 0;
    return level > 1 ? 1 : level;
}

double PelVoiceOrb::coreDiameter() const { return 0.62 * size; }

double PelVoiceOrb::energy() const {
    return (kind == Kind::listening || kind == Kind::speaking) ? level : 0;
}

double PelVoiceOrb::outerHaloDiameter() const { return coreDiameter() * (1.62 + 0.55 * energy()); }
double PelVoiceOrb::innerHaloDiameter() const { return coreDiameter() * (1.3 + 0.3 * energy()); }
double PelVoiceOrb::symbolPointSize() const { return 0.42 * coreDiameter(); }
bool PelVoiceOrb::showsDots() const { return kind == Kind::thinking; }
double PelVoiceOrb::dotDiameter() const { return 0.07 * size; }
double PelVoiceOrb::dotRadius() const { return 0.82 * coreDiameter(); }

double PelVoiceOrb::dotAngle(int index, double angle, bool reduceMotion) {
    return index * 120.0 + (reduceMotion ? 0.0 : angle);
}

std::array<QPointF, 3> PelVoiceOrb::dotCentres(double angle, bool reduceMotion) const {
    std::array<QPointF, 3> out;
    for (int i = 0; i < 3; ++i) {
        const double rad = dotAngle(i, angle, reduceMotion) * std::numbers::pi / 180.0;
        // Straight up, turned clockwise on a y-down screen.
        out[std::size_t(i)] = QPointF(dotRadius() * std::sin(rad), -dotRadius() * std::cos(rad));
    }
    return out;
}

QString PelVoiceOrb::coreColor() const {
    switch (kind) {
    case Kind::muted: return QStringLiteral("textSecondary");
    case Kind::error: return QStringLiteral("statusDanger");
    default: return QStringLiteral("accentFill");
    }
}

QString PelVoiceOrb::haloColor() const {
    switch (kind) {
    case Kind::muted: return QString();
    case Kind::error: return QStringLiteral("statusDangerSoft");
    default: return QStringLiteral("accentSoft");
    }
}

QString PelVoiceOrb::symbol() const {
    switch (kind) {
    case Kind::ready: return QStringLiteral("mic.fill");
    case Kind::listening:
    case Kind::speaking: return QStringLiteral("waveform");
    case Kind::thinking: return QStringLiteral("sparkles");
    case Kind::paused: return QStringLiteral("pause.fill");
    case Kind::muted: return QStringLiteral("mic.slash.fill");
    case Kind::error: return QStringLiteral("exclamationmark");
    }
    return {};
}

bool PelVoiceOrb::startsSpin(Kind kindOnAppear, bool reduceMotion) {
    return kindOnAppear == Kind::thinking && !reduceMotion;
}

QString rawValue(PelVoiceOrb::Kind kind) {
    using K = PelVoiceOrb::Kind;
    switch (kind) {
    case K::ready: return QStringLiteral("ready");
    case K::listening: return QStringLiteral("listening");
    case K::thinking: return QStringLiteral("thinking");
    case K::speaking: return QStringLiteral("speaking");
    case K::paused: return QStringLiteral("paused");
    case K::muted: return QStringLiteral("muted");
    case K::error: return QStringLiteral("error");
    }
    return {};
}

PelVoiceOrb::Kind voiceOrbKindFrom(const QString &name) {
    using K = PelVoiceOrb::Kind;
    for (auto k : {K::ready, K::listening, K::thinking, K::speaking, K::paused, K::muted, K::error})
        if (rawValue(k) == name)
            return k;
    return K::ready;
}

}  // namespace pellix::design
