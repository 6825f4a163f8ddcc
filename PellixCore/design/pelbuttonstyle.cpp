#include "design/pelbuttonstyle.h"

namespace pellix::design {

PelButtonLook PelButtonStyle::look(PelButtonRole role) {
    const QString clear = QStringLiteral("transparent");
    switch (role) {
    case PelButtonRole::primary:
        return {QStringLiteral("textOnAccent"), QStringLiteral("accentFill"), QStringLiteral("accentPressed"), clear};
    case PelButtonRole::secondary:
        return {QStringLiteral("textPrimary"), QStringLiteral("surfaceInset"), QStringLiteral("surfaceInset"),
                QStringLiteral("borderHairline")};
    case PelButtonRole::tertiary:
        return {QStringLiteral("textLink"), clear, clear, clear};
    case PelButtonRole::destructive:
        return {QStringLiteral("statusDanger"), QStringLiteral("statusDangerSoft"), QStringLiteral("statusDangerSoft"),
                clear};
    case PelButtonRole::plus:
        return {QStringLiteral("plusGoldOn"), QStringLiteral("plusGold"), QStringLiteral("plusGold"), clear};
    }
    return look(PelButtonRole::primary);
}

QString PelButtonStyle::fill(PelButtonRole role, bool pressed) {
    const auto l = look(role);
    return pressed ? l.pressedFill : l.fill;
}

double PelButtonStyle::opacity(bool enabled, bool pressed) {
    if (!enabled)
        return 0.45;
    return pressed ? 0.88 : 1.0;
}

QString rawValue(PelButtonRole role) {
    switch (role) {
    case PelButtonRole::primary: return QStringLiteral("primary");
    case PelButtonRole::secondary: return QStringLiteral("secondary");
    case PelButtonRole::tertiary: return QStringLiteral("tertiary");
    case PelButtonRole::destructive: return QStringLiteral("destructive");
    case PelButtonRole::plus: return QStringLiteral("plus");
    }
    return {};
}

PelButtonRole buttonRoleFrom(const QString &name) {
    for (auto r : {PelButtonRole::primary, PelButtonRole::secondary, PelButtonRole::tertiary,
                   PelButtonRole::destructive, PelButtonRole::plus})
        if (rawValue(r) == name)
            return r;
    return PelButtonRole::primary;
}

}  // namespace pellix::design
