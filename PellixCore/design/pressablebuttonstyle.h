#pragma once

#include <QEasingCurve>

namespace pellix::design {

// The standard pressed look of custom buttons, applied by the view layer.
struct PressableButtonStyle {
    static constexpr double pressedScale = 0.96;
    static constexpr double pressedOpacity = 0.85;
    static constexpr int animationMs = 120;
    static QEasingCurve curve() { return QEasingCurve(QEasingCurve::OutQuad); }

    static double scale(bool pressed) { return pressed ? pressedScale : 1.0; }
    static double opacity(bool pressed) { return pressed ? pressedOpacity : 1.0; }
};

}  // namespace pellix::design
